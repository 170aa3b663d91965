// The three steps of making a package: what is asked is judged and read
// (nothing written), the package is written, and the result is checked as
// the installers will read it.  MakePackage (pack/Package.h) runs them in
// turn.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "os/error.h"
#include "pack/Package.h"
#include "pack/Zip.h"

namespace pack {

// What is to be written, all of it read and judged.
struct Plan {
  Options options;     // --link and --run as the content folders name them
  std::string output;  // the package folder, without separators at the end
  std::vector<std::pair<std::string, std::vector<ZipEntry>>> containers;  // name, entries
  std::vector<std::pair<std::string, std::string>> copies;  // name in the package, bytes
  std::string settings;                                     // the settings file's bytes
  std::string notes;  // for the report: what was changed on the way ("note: ..." lines)
};

// Everything read and judged before anything is written: the pages are
// copied with the files they refer to (check/PageReferences.h) found
// beside them, and a banner that is not a JPEG is converted to one, since
// the Windows installer reads no other kind.  Fails with every reason
// found, one "pelgar-pack: ..." line each.
os::Result<Plan, std::string> Judge(const Options& options);

}  // namespace pack
namespace os {
class Workspace;
}
namespace pack {

// Writes the package into the workspace's temporary (os/workspace.h) and places it at the
// output once whole.  The outcome's report tells what each container
// holds; exit code 2 and an error when it could not be written (nothing is
// left).
Outcome Write(const Plan& plan, os::Workspace& workspace);

// The checker's findings on the written package, for each installer it
// ships, added to the outcome (exit code 1 on an error).
void CheckWritten(const Plan& plan, Outcome& outcome);

// File names in the package beside those the installers look for.
inline constexpr const char* kSettingsFile = "Pelgar.ini";
inline constexpr const char* kWindowsInstaller = "Pelgar.exe";
inline constexpr const char* kLinuxInstaller = "Pelgar";

inline bool HasWindows(Target t) { return t != Target::Linux; }
inline bool HasLinux(Target t) { return t != Target::Windows; }

}  // namespace pack
