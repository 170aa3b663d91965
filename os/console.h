// The console an unattended install reports to, and the user's interrupt.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace os {

// Prepares a run without windows.  Windows: a program of the window
// subsystem has no console of its own; this attaches it to the console of
// the program that started it, if any, so that standard output and error
// reach it (as UTF-8), and initialises COM for the shell link object, as the
// window backend does at start-up.  POSIX: standard input, output and error
// that were closed are opened on /dev/null, so that no file opened later
// takes their numbers (a log on 2 would get every line twice); and a write
// into a pipe nobody reads any more fails as a write, instead of ending the
// program (SIGPIPE ignored; child programs get it back at its default).
void StartConsoleProgram();

// The program's arguments (argv[1] on) as UTF-8 text: as they are on POSIX,
// from the wide command line on Windows, where argv holds them in the ANSI
// code page (a name in another script would arrive as question marks).
std::vector<std::string> ArgumentsAsUtf8(int argc, char** argv);

// Opens a log file for appending, creating it when missing, without ever
// waiting: a FIFO no program reads from is refused at once (ENXIO).
// nullptr and errno when it cannot be opened.
std::FILE* OpenLogFile(const std::string& path);

// Calls `handler` when the user interrupts the program: SIGINT, SIGTERM or
// SIGHUP on POSIX; Ctrl+C, Ctrl+Break or the console closing on Windows.
// The handler runs in a signal handler (or the console's own thread) and may
// only set a flag.
void OnInterrupt(void (*handler)());

}  // namespace os
