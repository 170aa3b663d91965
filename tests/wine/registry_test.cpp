// The registry step with the real Wine: a value from a package's registry
// file lands in a real prefix, found from a destination inside it.  Slow the
// first time (Wine creates the prefix, under the build folder, once).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "../unit/fixture.h"
#include "os/process.h"
#include "os/wine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

TEST(RealWine, RegistryFileLandsInThePrefixOfTheDestination) {
  const fs::path prefix = PELGAR_WINE_PREFIX;
  setenv("WINEDEBUG", "-all", 1);
  if (!fs::exists(prefix / "system.reg")) {
    fs::create_directories(prefix);
    // The server writes the registry files when it ends: wait for that, or
    // the new prefix has no system.reg yet.
    ASSERT_EQ(std::system(("WINEPREFIX='" + prefix.string() +
                           "' wineboot -i >/dev/null 2>&1 && WINEPREFIX='" + prefix.string() +
                           "' wineserver -w")
                              .c_str()),
              0);
  }
  const fs::path destination = prefix / "drive_c" / "Games" / "Мой мод";
  fs::create_directories(destination);
  const auto found = os::FindWinePrefix(destination.string());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, fs::canonical(prefix).string());
  const std::string wine = os::FindWine(found);
  ASSERT_FALSE(wine.empty()) << "no wine on the search path";
  EXPECT_EQ(os::WindowsPath(destination.string(), found), "C:\\Games\\Мой мод");

  // A value of this run only, so that an earlier run cannot pass for it.
  const std::string token = "run-" + std::to_string(std::random_device{}());
  TempDir package;
  WriteFile(package.path() / "Pelgar.reg",
            "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Pelgar Test]\r\n\"Installed\"=\"" +
                token + "\"\r\n");
  const fs::path previous = fs::current_path();
  fs::current_path(package.path());
  const os::ProcessResult r =
      os::RunAndWait(os::WineCommand(wine, found, "reg", {"import", "Pelgar.reg"}));
  fs::current_path(previous);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0);
  // The registry reaches its file when the prefix's server ends.
  ASSERT_EQ(std::system(("WINEPREFIX='" + prefix.string() + "' wineserver -w").c_str()), 0);
  const std::string user = ReadFile(prefix / "user.reg");
  const size_t key = user.find("[Software\\\\Pelgar Test]");
  ASSERT_NE(key, std::string::npos);
  EXPECT_NE(user.find("\"Installed\"=\"" + token + "\"", key), std::string::npos);
}

}  // namespace
