// The installation sequence, apart from any window: the ordered steps for a
// package and the user's options, the rule that stops it, its texts in both
// languages, and the running of its steps one after another.  The installer
// window drives it from its message loop and shows its progress; a plain
// loop can drive it just as well (see Sequence::Loop).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "installer/PackageFiles.h"
#include "os/error.h"
#include "os/process.h"
#include "os/text.h"
#include "os/thread.h"
#include "settings/Settings.h"

namespace installer {

// The command line of an extraction container:
//   <program> e -o"<destination>" -y
os::Command ContainerCommand(const std::string& program, const std::string& destination);
// The registry import: reg import Pelgar.reg
os::Command RegistryCommand();

// What a running step has done so far.
struct StepProgress {
  std::uint64_t done = 0;   // bytes written
  std::uint64_t total = 0;  // bytes the step will write; 0: not known
};

// How a step ended.
struct StepOutcome {
  int exit_code = 0;  // a child program's; anything but 0 stops the sequence
  // The step's own failure, worded for the user: it stops the sequence and
  // reaches the error box as it is.
  std::optional<os::Error> error;
};

// A step's Begin fails so when what it runs is there but cannot be started
// (not executable, a folder, a file the system cannot run): the sequence
// stops with CannotStartText.  One that is not there at all is skipped.
struct CannotStart {
  std::string program;
  std::string reason;  // the system's
};

// Why what stands at `path` cannot be a program: it is a folder, a FIFO, a
// device or a socket (links followed), in the user's language; nullopt for
// a regular file or nothing at all.  Told without opening it.  A container
// that is one stops the installation at its step (CannotStart); the
// package checker reports it so.
std::optional<std::string> NotAProgram(const std::string& path, bool russian);

// One step of the installation: a child program, an extraction done by the
// installer itself, a command run through Wine.  The Sequence calls:
//   Begin()     on the loop's thread: starts the work (child programs must
//               be started from that thread, see os::Child).  False: there
//               is nothing to run (a container the package does not ship),
//               and the step is skipped without a word.  CannotStart: it is
//               there and cannot be run, and the sequence stops.
//   Run()       then, on a worker thread of its own: returns when the work
//               has ended.  An error in its outcome is the step's failure
//               and reaches the user in the error box with its own message.
//   Cancel()    on the loop's thread while Run runs: end the work and
//               everything it started, soon; Run then returns (its outcome
//               is not looked at).  Called once at most.
//   Progress()  on the loop's thread while Run runs, at most 4 times a
//               second: cheap (never a walk of the destination's files).
// And before any of these, when the sequence starts:
//   WillRun()   whether the step will run, as far as can be known then (a
//               container the package does not ship will not): the steps
//               are numbered among those that will.
// And after Begin:
//   Notice()    what the user must be told although the step does not fail
//               (a registry file that is not applied), or nothing.
class Step {
 public:
  virtual ~Step() = default;
  virtual bool WillRun() { return true; }
  virtual std::optional<os::Text> Notice() const { return std::nullopt; }
  // The program or file the texts name: "data_container.exe".
  virtual const std::string& name() const = 0;
  virtual os::Result<bool, CannotStart> Begin() = 0;
  virtual StepOutcome Run() = 0;
  virtual void Cancel() = 0;
  virtual StepProgress Progress() = 0;
};

// A step that runs a child program to its end; with `only_if`, only when
// that file exists as the step comes.
class ProgramStep final : public Step {
 public:
  explicit ProgramStep(os::Command command, std::string only_if = {})
      : command_(std::move(command)), only_if_(std::move(only_if)) {}
  const std::string& name() const override { return command_.program; }
  bool WillRun() override;
  os::Result<bool, CannotStart> Begin() override;
  StepOutcome Run() override;
  void Cancel() override { child_->Terminate(); }
  StepProgress Progress() override { return {child_->BytesWritten(), 0}; }

 private:
  os::Command command_;
  std::string only_if_;
  std::unique_ptr<os::Child> child_;
};

class Sequence {
 public:
  // What drives a sequence: the window's message loop, or a plain one.
  class Loop {
   public:
    virtual ~Loop() = default;
    // Runs `callback` on the driving thread soon; callable from any thread.
    // The error it returns must reach the user (the window's error box).
    virtual void Post(std::function<os::Status()> callback) = 0;
    virtual int StartTimer(int ms, std::function<void()> callback) = 0;
    virtual void StopTimer(int id) = 0;
  };

  enum class State { Ready, Running, Finished, Failed, Cancelled };

  // What the driver is told, on its thread.
  struct Reports {
    // The destination exists; the steps are about to run.
    std::function<void()> started;
    // A step begins: "Installing: <name> (<n> of <count>)", in the user's
    // language (the unattended mode prints it as its line for the step).
    std::function<void(const os::Text& text)> step;
    // The step running and what it has done: at its start and then at most
    // 4 times a second, in the user's language.  `fraction`: the share done,
    // when the step knows its total.
    std::function<void(const os::Text& text, std::optional<double> fraction)> progress;
    // Something was not done and the sequence goes on: the user is told
    // (a registry file not applied, a shortcut not written).
    std::function<void(const os::Text& text)> notice;
    // Every step has run; the file to open has not been opened yet.
    std::function<void()> installed;
    // The sequence is over (state() says how); not after Finished.
    std::function<void()> stopped;
  };

  struct Options {
    std::string destination;
    bool russian_version = false;  // the Russian container too
    bool shortcut = false;         // the desktop shortcut
    bool open_when_done = true;    // open `frun` at the end
  };

  // `settings` (kept by reference, it must outlive the sequence): fname,
  // flink, fdesc, fparam and frun as read for this installation, and the
  // language of the texts as it is when each text is made.
  Sequence(Loop& loop, const settings::Settings& settings, Options options, Reports reports);
  ~Sequence();
  Sequence(const Sequence&) = delete;
  Sequence& operator=(const Sequence&) = delete;

  // The steps for the options, in their order: the containers (main, data,
  // then russian when asked for), then the registry import, which runs when
  // Pelgar.reg is in the working folder by then.
  // A Windows container that this system cannot start is extracted or run
  // through Wine (see installer/WindowsPackage.h).  `settings` gives the
  // language of the steps' own texts.
  static std::vector<std::unique_ptr<Step>> StepsFor(const Options& options,
                                                     const settings::Settings& settings);

  // Creates the destination when missing (fails when it cannot be), then
  // runs the steps.  A failure stops the sequence and is returned, here or
  // by a callback it posts, on the loop's thread.
  os::Status Start();

  // Ends the running step and everything it started, and stops the
  // sequence; it reports `stopped` once the step is over.  Between steps it
  // stops at once.
  void Cancel();
  // While held, the next step is not begun (the user is being asked whether
  // to stop); Resume goes on, and returns a failure met as it does.
  void Hold() { held_ = true; }
  os::Status Resume();

  State state() const { return state_; }
  bool running() const { return state_ == State::Running; }
  const std::string& destination() const { return options_.destination; }

  bool russian() const { return settings::Russian(settings_); }
  // Texts in the sequence's language.
  os::Text StopQuestion() const;   // asked before Cancel stops a step
  os::Text StoppedNotice() const;  // told once it has
  // "Installation failed: <program> ended with exit code <code>"
  static os::Text FailureText(bool russian, const std::string& program, int exit_code);
  // Whether a step that ended so stops the sequence, and with what: its own
  // error, or FailureText for any exit code but 0 (a Windows program that
  // crashed ends with one such as 0xC0000005, below 0 as a signed number).
  static std::optional<os::Error> FailureOf(bool russian, const std::string& program,
                                            const StepOutcome& outcome);
  // "Installation failed: <program> cannot be started: <reason>"
  static os::Text CannotStartText(bool russian, const std::string& program,
                                  const std::string& reason);
  // "Installing: <name> (<n> of <count>)"
  static os::Text StepText(bool russian, const std::string& name, size_t number, size_t count);
  // "Installing: <name> (<n> of <count>), <figure> written"
  static os::Text ProgressText(bool russian, const std::string& name, size_t number, size_t count,
                               StepProgress progress);

 private:
  os::Status RunNext();
  os::Status StepEnded();
  os::Status TakeOutcome();
  void Sample();
  os::Status Finish();
  os::Status Fail(os::Error error);  // stops the sequence as failed, with `error`
  void Stop(State state);

  Loop& loop_;
  const settings::Settings& settings_;
  Options options_;
  Reports reports_;
  State state_ = State::Ready;
  std::vector<std::unique_ptr<Step>> steps_;
  size_t next_ = 0;          // the next step to begin
  Step* running_ = nullptr;  // the step whose Run runs
  size_t number_ = 0;        // its number among the steps that ran, from 1
  size_t count_ = 0;         // the steps expected to run when it started
  std::unique_ptr<os::Thread> worker_;
  StepOutcome outcome_;  // written by the worker before it posts
  int timer_ = 0;
  bool cancelling_ = false;
  bool held_ = false;
  bool ended_while_held_ = false;
  // Shared with the worker's posted callback, which may outlive us.
  std::shared_ptr<Sequence*> alive_;
};

}  // namespace installer
