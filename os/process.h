// Child programs: started from a command and awaited to their end.
#pragma once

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
};

struct ProcessResult {
  bool started = false;  // false: not found or not startable
  int exit_code = 0;     // for a child ended by a signal: 128 + the signal's number
  bool signalled = false;
};

// Starts the program and waits for it, without a time limit, on the calling
// thread.  The child inherits our environment and working directory and none
// of our open files besides standard output and error; its standard input is
// empty (a container answers nothing).  A bare program name is looked up in
// the installer's own folder, then the working directory, then the system's
// search path.
ProcessResult RunAndWait(const Command& command);

}  // namespace os
