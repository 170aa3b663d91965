// Installing without windows: the command line's --unattended mode.  It
// reads the settings file, decides the destination by the same rules as
// Browse, and runs the same Sequence as Install, driven by a plain loop.
#pragma once

#include <cstdio>

#include "installer/CommandLine.h"

namespace installer {

// The exit codes of an unattended install.
enum ExitCode : int {
  kInstalled = 0,
  kStepFailed = 1,
  kCannotInstallAsAsked = 2,  // wrong arguments, or the package cannot go there
  kInterrupted = 3,
};

// Installs as `options` say, writing one line per step and every message to
// `out` (and, with options.log, to that file, appended, with times).
int RunUnattended(const UnattendedOptions& options, std::FILE* out);

// Undoes an installation (or lists those recorded) as `options` say, writing
// every message to `out`; the exit codes are those of an install: 0 done,
// 1 something could not be removed or put back, 2 nothing to undo there or
// it may not be undone (yet).
int RunUninstall(const UninstallOptions& options, std::FILE* out);

// Asks the running unattended install to stop as Cancel stops it; safe from
// a signal handler.
void InterruptUnattended();

}  // namespace installer
