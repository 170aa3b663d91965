// The real Wine prefix the Wine tests share: made once under the build
// folder with wine64 (which runs natively), its drive_c kept in a folder
// beside it behind a link, as players keep games on another disk.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "../unit/fixture.h"

namespace wine_tests {

namespace fs = std::filesystem;

// The wine64 loader, or nothing where it is not installed.
inline std::optional<fs::path> Wine64() {
  for (const char* candidate : {"/usr/lib/wine/wine64", "/usr/bin/wine64", "/usr/local/bin/wine64"})
    if (access(candidate, X_OK) == 0) return fs::path(candidate);
  return std::nullopt;
}

// Runs a shell command with the prefix set and Wine's messages off.
inline int InPrefix(const fs::path& prefix, const std::string& command) {
  return std::system(("WINEDEBUG=-all WINEPREFIX='" + prefix.string() + "' " + command).c_str());
}

// Makes the prefix when it is not there yet, and moves its drive_c behind
// a link.  The server writes the registry files when it ends: wait for it.
inline ::testing::AssertionResult MakePrefix(const fs::path& prefix, const fs::path& wine64) {
  if (!fs::exists(prefix / "system.reg")) {
    fs::create_directories(prefix);
    if (InPrefix(prefix, "'" + wine64.string() + "' wineboot -i >/dev/null 2>&1") != 0 ||
        InPrefix(prefix, "'" + (wine64.parent_path() / "wineserver").string() + "' -w") != 0)
      return ::testing::AssertionFailure() << "wineboot could not make " << prefix;
  }
  const fs::path drive_c = prefix / "drive_c";
  const fs::path moved = prefix.string() + "-drive_c";
  if (!fs::is_symlink(drive_c)) {
    fs::remove_all(moved);
    fs::rename(drive_c, moved);
    fs::create_directory_symlink(moved, drive_c);
  }
  return ::testing::AssertionSuccess();
}

// A test with the shared prefix made, and `wine` on the search path the
// real wine64 loader: the tests run the 64-bit Wine natively (the 32-bit
// one goes through an emulator on machines without 32-bit support).
// Skipped, saying why, where wine64 is not installed.
class RealWineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<fs::path> found = Wine64();
    if (!found) GTEST_SKIP() << "wine64 is not installed (tools/deps.sh test installs it)";
    wine64_ = *found;
    ASSERT_TRUE(MakePrefix(prefix_, wine64_));
    const fs::path bin = package_.path() / "bin";
    fs::create_directories(bin);
    fs::create_symlink(wine64_, bin / "wine");
    old_path_ = std::getenv("PATH");
    setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
  }
  void TearDown() override {
    if (!old_path_.empty()) setenv("PATH", old_path_.c_str(), 1);
  }
  // Waits until the prefix's server has ended and written the registry.
  int WaitForTheServer() const {
    return InPrefix(prefix_, "'" + (wine64_.parent_path() / "wineserver").string() + "' -w");
  }

  const fs::path prefix_ = PELGAR_WINE_PREFIX;
  fs::path wine64_;
  testing_support::TempDir package_;  // the package folder
  std::string old_path_;
};

}  // namespace wine_tests
