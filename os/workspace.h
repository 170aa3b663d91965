// What a packer keeps beside the output while it makes a package: a lock
// that lets one packer at a time make it, and a temporary folder of its
// own that becomes the output once whole.  Both are removed whatever ends
// the packer: a refusal, a failure, or what ends a program from outside
// (POSIX: SIGINT, SIGTERM, SIGHUP, SIGQUIT and the like, after which the
// packer ends by that signal; Windows: Ctrl+C, Ctrl+Break, the console
// closing, the user logging off, after which it ends with the code of an
// interrupted program, STATUS_CONTROL_C_EXIT).  A packer killed outright
// (SIGKILL, TerminateProcess) leaves its temporary; the next packer of the
// same output removes it, since the lock it takes tells that no packer is
// at work on it.  Nothing else beside the output is touched.
//
// Paths as os/content.h takes them (UTF-8 on Windows).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "os/error.h"

namespace os {

class Workspace {
 public:
  // Reserves the output (given without separators at the end): missing
  // folders above it are made, as mkdir -p would, and the lock
  // ".<name>.pelgar-pack-lock" beside it is taken (POSIX: flock; Windows:
  // the file opened for no one else to open, removed when it is closed).
  // Then the temporaries a killed packer of this output left are removed.
  // Fails, with a line for the user, when another packer holds the lock.
  static os::Result<std::unique_ptr<Workspace>, std::string> Reserve(const std::string& output);

  // Removes what is still there of the packer's own: the temporary unless
  // it was placed, the lock, and the folders above made for an output
  // that was not placed.
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  // Makes the temporary "<output>.pelgar-pack-XXXXXX" beside the output.
  os::Result<std::string> MakeTemporary();
  // Renames the temporary into place: the output is then whole, or (0
  // aside) the error number.
  int Place();
  // Removes the temporary and what it holds.
  void Discard();

 private:
  explicit Workspace(std::string output) : output_(std::move(output)) {}

  std::string output_;
  std::string lock_;
  std::intptr_t lock_handle_ = -1;
  std::vector<std::string> made_;  // folders above the output made here, outer first
  bool placed_ = false;
};

}  // namespace os
