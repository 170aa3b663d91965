// The installation sequence, apart from any window: the ordered steps for a
// package and the user's options (installer/Step.h), the rule that stops it,
// and the running of its steps one after another.  The installer
// window drives it from its message loop and shows its progress; a plain
// loop can drive it just as well (see Sequence::Loop).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "installer/PackageFiles.h"
#include "installer/Record.h"
#include "installer/Step.h"
#include "os/error.h"
#include "os/files.h"
#include "os/process.h"
#include "os/text.h"
#include "os/thread.h"
#include "os/uninstall_entry.h"
#include "settings/Settings.h"

namespace installer {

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
    // A step that changes nothing in the destination (nor writes, where
    // its written bytes tell it) for this many seconds is ended and fails
    // (unattended: no one is there to answer a program that waits); 0:
    // never.
    int idle_limit_s = 0;
    // The destination must hold nothing (unattended without --overwrite):
    // decided once the destination's lock is held, so that of two
    // installations into one empty folder only the first goes ahead.
    bool only_into_empty = false;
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
  // Each system makes the container and registry steps its own way (see
  // installer/SystemSteps.h).  `settings` gives the language of the steps'
  // own texts.
  static std::vector<std::unique_ptr<Step>> StepsFor(const Options& options,
                                                     const settings::Settings& settings,
                                                     RecordWriter* record = nullptr);

  // Creates the destination when missing (fails when it cannot be), undoes
  // an earlier installation of the same product there (telling so as a
  // notice), begins the installation's record (installer/Record.h), tests
  // that this user may write in it (fails, still Ready, when not), then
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
  // "Installing: <name> (<n> of <count>)"
  static os::Text StepText(bool russian, const std::string& name, size_t number, size_t count);
  // "Installing: <name> (<n> of <count>), <figure> written"
  static os::Text ProgressText(bool russian, const std::string& name, size_t number, size_t count,
                               StepProgress progress);

 private:
  os::Status BeginRecord();
  // The entry in the system's list of installed programs, recorded and
  // written; a list that cannot be written is told as a notice.
  os::Status AddUninstallEntry(const std::string& destination, const std::string& product);
  os::UninstallEntry UninstallEntryValues() const;
  os::Status Write(const RecordLine& line);  // into the record, when there is one
  // A record that holds no change removed (nothing to undo); whether it was.
  bool DiscardUnchangedRecord();
  // Why the steps may not write into the destination ("this user may not
  // write in the folder"), asked before the first one runs; none when they
  // may, or when no step that writes there will run.
  std::optional<os::Text> WriteRefusal() const;
  // Whether a step that writes into the destination (a container) will run.
  bool WritesIntoDestination() const;
  os::Status RunNext();
  os::Status StepEnded();
  os::Status TakeOutcome();
  void Sample();
  void WatchIdle(const StepProgress& p);  // against idle_limit_s
  os::Status Finish();
  os::Status Fail(os::Error error);  // stops the sequence as failed, with `error`
  void Stop(State state);

  Loop& loop_;
  const settings::Settings& settings_;
  Options options_;
  Reports reports_;
  State state_ = State::Ready;
  std::vector<std::unique_ptr<Step>> steps_;
  size_t next_ = 0;                       // the next step to begin
  Step* running_ = nullptr;               // the step whose Run runs
  Step* ended_ = nullptr;                 // the step whose outcome is taken next
  size_t number_ = 0;                     // its number among the steps that ran, from 1
  size_t count_ = 0;                      // the steps expected to run when it started
  os::FolderLock lock_;                   // the destination's, while the sequence lives
  std::unique_ptr<RecordWriter> record_;  // outlives the steps, which write into it
  std::string uninstaller_;               // the installer's copy kept with the record, or ""
  std::string uninstall_entry_;           // the entry's name, once recorded, or ""
  bool entry_written_ = false;            // and in the system's list
  bool made_destination_ = false;         // the destination was made by an installation
  std::unique_ptr<os::Thread> worker_;
  StepOutcome outcome_;  // written by the worker before it posts
  int timer_ = 0;
  bool cancelling_ = false;
  bool idle_ended_ = false;  // the step was ended by the idle limit
  std::uint64_t idle_done_ = 0;
  size_t idle_step_ = 0;  // the number_ idle_done_ was seen for
  std::chrono::steady_clock::time_point idle_since_;
  os::FolderChanges changes_;  // the destination's, with an idle limit
  bool held_ = false;
  bool ended_while_held_ = false;
  // Shared with the worker's posted callback, which may outlive us.
  std::shared_ptr<Sequence*> alive_;
};

}  // namespace installer
