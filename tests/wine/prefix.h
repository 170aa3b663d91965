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

// A folder holding `wine`, a link to the real wine64 loader, to put first on
// the search path: the tests run the 64-bit Wine natively (the 32-bit one
// goes through an emulator on machines without 32-bit support).
inline fs::path WineBin(const fs::path& where, const fs::path& wine64) {
  fs::create_directories(where);
  std::error_code ignored;
  fs::remove(where / "wine", ignored);
  fs::create_symlink(wine64, where / "wine");
  return where;
}

}  // namespace wine_tests

// In a test: the loader, or the test is skipped, saying why.
#define PELGAR_NEED_WINE64(variable)                                                     \
  const std::optional<std::filesystem::path> variable##_found = wine_tests::Wine64();    \
  if (!variable##_found) GTEST_SKIP() << "wine64 is not installed (tools/deps.sh test)"; \
  const std::filesystem::path variable = *variable##_found
