// Child programs: started from a command, watched while they run, awaited
// to their end, and ended early on request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace os {

// A child program's command: the bare program name and its arguments, and
// the same as one command line of text (what Windows is given, and what
// messages and tests show).
struct Command {
  std::string program;
  std::vector<std::string> arguments;
  std::string line;
  // Variables set for the child on top of our environment (POSIX: a Wine
  // prefix; Windows children need none).
  std::vector<std::pair<std::string, std::string>> environment = {};
  // Its standard output and error go nowhere (POSIX; a Windows child
  // inherits neither): a command whose exit code says all, such as the
  // registry tool's query for a key that may well be missing.
  bool quiet = false;
};

struct ProcessResult {
  bool started = false;  // false: not found, or found and not startable
  // When it was found and cannot be started (not executable, a folder, a
  // file the system cannot run): the system's reason, else empty.
  std::string start_failure;
  int exit_code = 0;  // for a child ended by a signal: 128 + the signal's number
  bool signalled = false;
};

// A running child program and everything it starts: on Linux a process
// group apart from ours (children started one after another share one, and
// it still holds what an earlier one left running), on Windows a job
// object.  The child inherits our environment and working directory and
// none of our open files besides standard output and error; its standard
// input is empty (a container answers nothing).  A bare program name is
// looked up in the installer's own folder, then the working directory, then
// the system's search path.
//
// If the installer dies outright, the child and what it started die with it
// (Linux: a guard process that ends the child's group as Terminate does
// once the installer is gone; Windows: a job object that ends its
// processes when its last handle closes).
class Child {
 public:
  // nullptr when the program is not there, or is there and cannot be
  // started (not executable, a folder, a file the system cannot run); then
  // `why_not`, when given, receives the system's reason (empty when it is
  // not there at all).
  static std::unique_ptr<Child> Start(const Command& command, std::string* why_not = nullptr);
  // A child still running is terminated and awaited.
  virtual ~Child() = default;

  // Blocks until the child has ended, and after Terminate until nothing it
  // started is left; once.  May run on any thread.
  virtual ProcessResult Wait() = 0;
  // Ends the child and everything it started, without blocking; safe from
  // any thread while Wait runs.  Linux: SIGTERM to the group (what an
  // earlier child left running in it too), SIGKILL to what is left 3 s
  // later; Windows: the job is terminated.
  virtual void Terminate() = 0;
  // Bytes written so far by the child and what it started (from the
  // system's I/O accounting, never by looking at files; while Wait runs, its
  // thread reads the accounting and this call only returns the figure).
  virtual std::uint64_t BytesWritten() = 0;
};

// Whether BytesWritten counts what goes into pipes and sockets too (Linux:
// a Wine program's talk with its server, which goes on while the program
// waits for an answer), so that it cannot tell that a child has gone idle.
#ifdef _WIN32
inline constexpr bool kBytesWrittenCountsPipes = false;
#else
inline constexpr bool kBytesWrittenCountsPipes = true;
#endif

// Where a program would be found as Child::Start looks for it (a bare name
// in the installer's own folder, the working directory, then the system's
// search path), or "" when it is nowhere.
std::string FindProgram(const std::string& program);

// Starts the program and waits for it, without a time limit, on the calling
// thread.
ProcessResult RunAndWait(const Command& command);

#ifndef _WIN32
// Tests: false finds what a child started from every process's parent, as
// on a kernel that keeps no children lists.
void OverrideChildrenLists(bool read);
#endif

}  // namespace os
