// Wine and Proton: the prefix a Windows game on this system lives in, the
// Wine that may run in it, and Windows programs started through it.
//
// A prefix is a folder holding a Windows system's registry (system.reg) and
// its drive C: (drive_c).  Plain Wine, Lutris and Bottles keep the game
// inside one; Steam keeps a Proton game in <library>/steamapps/common and
// its prefix in <library>/steamapps/compatdata/<app id>/pfx.  A prefix made
// by one Proton build is only ever touched by that build: another Wine would
// upgrade it and can break the game.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/process.h"

namespace os {

struct WinePrefix {
  std::string path;       // the prefix folder, without a trailing separator
  std::string steam_app;  // a Proton prefix: the Steam app id; else ""
  std::string compat;     // a Proton prefix: compatdata/<app id>; else ""
};

// The prefix a destination (an absolute path, which need not exist yet)
// belongs to:
// - an ancestor folder drive_c whose parent holds system.reg (that parent);
// - a folder below <library>/steamapps/common/<installdir>, where
//   <library>/steamapps/appmanifest_<id>.acf names that installdir and
//   compatdata/<id>/pfx exists in that library or in one its Steam lists
//   in libraryfolders.vdf (that pfx).
// Nothing otherwise.  The path is looked at as given (with "." and ".."
// folded) and with its links resolved, so a prefix is found whether its
// drive_c, a folder above it, or one below it is a link.
std::optional<WinePrefix> FindWinePrefix(const std::string& destination);

// A destination below <library>/steamapps/common/<folder> whose prefix
// cannot be told, and what is missing; nothing for any other destination.
struct MissingSteamPrefix {
  std::string steamapps;  // <library>/steamapps
  std::string folder;     // the game's folder below common/
  // The manifest names the folder, and no library has its prefix: the
  // <library>/steamapps/compatdata/<id>/pfx looked for.  "": no
  // appmanifest_<id>.acf in `steamapps` names the folder.
  std::string pfx;
};
std::optional<MissingSteamPrefix> FindMissingSteamPrefix(const std::string& destination);

// The Wine program to run in a prefix, or "" when there is none that may:
// - a Proton prefix: the Proton build its compatdata/<id>/config_info names
//   by absolute paths (<proton>/files/bin/wine, or dist/bin/wine of older
//   builds), never the system's Wine;
// - any other prefix, or none: "wine" on the search path (then "wine64").
std::string FindWine(const std::optional<WinePrefix>& prefix);

// The Windows path Wine gives a Linux path: below the prefix's drive_c,
// "C:\..."; anything else through drive Z:, which Wine maps to "/".
std::string WindowsPath(const std::string& path, const std::optional<WinePrefix>& prefix);

// A Windows program started through `wine` (from FindWine), in the prefix
// when there is one (WINEPREFIX set), with the arguments given.  The
// command's line reads as a user would type it.
Command WineCommand(const std::string& wine, const std::optional<WinePrefix>& prefix,
                    const std::string& program, const std::vector<std::string>& arguments);

// A file in a folder of its own that only this user may enter, removed
// with the folder when the object ends.
class TemporaryFile {
 public:
  // Writes `bytes` as <new folder>/<name>; nothing when it cannot be done
  // (`why_not` says why).
  static std::unique_ptr<TemporaryFile> Write(const std::string& name, std::string_view bytes,
                                              std::string* why_not);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// A Windows program started through Wine with exactly the command line
// Windows gives it: its GetCommandLine returns `line` (the bare name it is
// known by, then its arguments) byte for byte, where Wine by itself would
// quote each argument that holds a blank or a quote.  A small Windows
// program of ours, carried inside this one, starts it: written to a
// temporary folder while the command lives (`starter`), for the prefix's
// architecture (its system.reg; the user's default prefix, WINEPREFIX or
// ~/.wine, outside one).  Nothing when it cannot be written (`why_not`).
struct ExactLineCommand {
  Command command;
  std::shared_ptr<const TemporaryFile> starter;  // keep while the command runs
};
std::optional<ExactLineCommand> WineCommandWithLine(const std::string& wine,
                                                    const std::optional<WinePrefix>& prefix,
                                                    const std::string& program,
                                                    const std::string& line, std::string* why_not);

// Starts a command in `folder` without waiting for it: a game started at
// the end of an installation runs on after the installer ends.  False when
// it cannot be started.
bool StartDetached(const Command& command, const std::string& folder);

}  // namespace os
