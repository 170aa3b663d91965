// One step of the installation, and the step that runs a child program:
// what the sequence (installer/Sequence.h) runs one after another.  The
// steps for a container and for the registry file differ by system (see
// installer/SystemSteps.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/error.h"
#include "os/files.h"
#include "os/process.h"
#include "os/text.h"

namespace installer {

// The command line of an extraction container:
//   <program> e -o"<destination>" -y
os::Command ContainerCommand(const std::string& program, const std::string& destination);
// The registry import: reg import Pelgar.reg
os::Command RegistryCommand();
// Any command of the registry tool ("reg export <key> <file> /y"): the
// arguments as they are, and the line Windows is given, each argument
// that holds a blank or a quote quoted as Windows programs read it.  The
// import, the exports before it and the uninstall's deletes and imports
// all come from here.
os::Command RegistryToolCommand(std::vector<std::string> arguments);

// What a running step has done so far.
struct StepProgress {
  std::uint64_t done = 0;   // bytes written
  std::uint64_t total = 0;  // bytes the step will write; 0: not known
  // `done` grows with what its programs say through pipes too, even while
  // they wait (os::kBytesWrittenCountsPipes): it does not tell idleness.
  bool counts_pipes = false;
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
// The same for what TypeOf has told.
std::optional<std::string> NotAProgram(os::FileType type, bool russian);

// What bears a program's bare name where it is looked for first: the
// installer's own folder, then the working folder (on Windows with ".exe"
// added to a name without an extension, as the system adds it).  Whatever
// stands there is the program, as the system would take it; a folder of
// that name is not passed over.  The path and what it is; kNone when
// neither holds the name (the search path may).
struct ProgramPlace {
  std::string path;
  os::FileType type = os::FileType::kNone;
};
ProgramPlace WhereLookedFirst(const std::string& program);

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
// that file exists as the step comes.  What bears the program's name where
// it is looked for first and is no program (a folder, a FIFO) stops the
// sequence, said in the language `russian` gives.
class ProgramStep final : public Step {
 public:
  explicit ProgramStep(os::Command command, std::string only_if = {}, bool russian = false)
      : command_(std::move(command)), only_if_(std::move(only_if)), russian_(russian) {}
  const std::string& name() const override { return command_.program; }
  bool WillRun() override;
  os::Result<bool, CannotStart> Begin() override;
  StepOutcome Run() override;
  void Cancel() override { child_->Terminate(); }
  StepProgress Progress() override {
    return {child_->BytesWritten(), 0, os::kBytesWrittenCountsPipes};
  }

 private:
  os::Command command_;
  std::string only_if_;
  bool russian_;
  std::unique_ptr<os::Child> child_;
};

// "Installation failed: <program> cannot be started: <reason>"
os::Text CannotStartText(bool russian, const std::string& program, const std::string& reason);

}  // namespace installer
