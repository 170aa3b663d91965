// What the container program's exit code says.  The installer reports a
// container's failure as "... ended with exit code N"; the packaging guide
// lists these for the packager.
#pragma once

namespace container {

enum class Exit : int {
  kDone = 0,            // everything extracted (or, started without arguments, the notice shown)
  kCannotWrite = 1,     // the destination refused a folder or a file (permissions, disk full)
  kDamaged = 2,         // the archive is missing, damaged or truncated, or uses a method not read
  kUnsafeEntry = 3,     // a name that would land outside the folder or that Windows cannot hold;
                        // nothing was written
  kBadCommandLine = 7,  // not "e -o<folder> [-y]" (or x)
};

}  // namespace container
