// A program that undoes an installation runs from the folder it is to
// remove: the copy of the installer kept with the installation's record.
// Windows removes no program's file, nor the folder that holds it, while
// the program runs.  So that program hands its work to a copy of itself in
// the user's temporary folder: the copy runs with the same arguments and
// waits until its starter has ended before it removes the starter's file;
// the starter ends with the copy's exit code once the copy says it, so that
// a script that waits for it reads the outcome.  What is left of the copy
// in the temporary folder is marked for removal when the system restarts
// (where the user may ask for that) and removed by the next such copy.
// Elsewhere a running program's file can be removed: nothing is copied and
// nothing waits.
#pragma once

#include <functional>

#include "os/error.h"

namespace os {

// Whether this system needs the copy (Windows).
#ifdef _WIN32
inline constexpr bool kRemovesOnlyIdlePrograms = true;
#else
inline constexpr bool kRemovesOnlyIdlePrograms = false;
#endif

// Copies the running program into a folder of its own in the temporary
// folder and starts the copy there with this program's arguments; returns
// the exit code the copy tells (ReleaseStarter), or the one it ended with
// when it ended without telling.  Fails, having started nothing, when the
// copy cannot be made or started.
Result<int> RunFromTemporaryCopy();

// Runs `removal` once the program that started this one (RunFromTemporaryCopy)
// has ended, at ReleaseStarter; at once when this program was not started so.
void AfterStarterEnds(std::function<void()> removal);

// At the end of the program: tells the starter (if any) `exit_code`, waits
// for it to end, runs what AfterStarterEnds held back, and marks this copy
// and its folder for removal.  Nothing when no starter waits.
void ReleaseStarter(int exit_code);

}  // namespace os
