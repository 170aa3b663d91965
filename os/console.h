// The console an unattended install reports to, and the user's interrupt.
#pragma once

namespace os {

// Prepares a run without windows.  Windows: a program of the window
// subsystem has no console of its own; this attaches it to the console of
// the program that started it, if any, so that standard output and error
// reach it (as UTF-8), and initialises COM for the shell link object, as the
// window backend does at start-up.  POSIX: nothing to do.
void StartConsoleProgram();

// Calls `handler` when the user interrupts the program: SIGINT, SIGTERM or
// SIGHUP on POSIX; Ctrl+C, Ctrl+Break or the console closing on Windows.
// The handler runs in a signal handler (or the console's own thread) and may
// only set a flag.
void OnInterrupt(void (*handler)());

}  // namespace os
