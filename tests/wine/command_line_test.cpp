// A Windows container run through the real Wine receives the command line
// Windows gives it, byte for byte: a program that records its
// GetCommandLineW stands in for the container, in the prefix the Wine
// tests share (see prefix.h).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../unit/fixture.h"
#include "installer/Sequence.h"
#include "installer/WindowsPackage.h"
#include "os/module.h"
#include "os/process.h"
#include "prefix.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;

using RealWine = wine_tests::RealWineTest;

TEST_F(RealWine, ContainerGetsTheCommandLineWindowsGives) {
  const fs::path& prefix = prefix_;
  const TempDir& package = package_;
  // Outside a prefix Wine uses the user's default one: this one.
  setenv("WINEPREFIX", prefix.c_str(), 1);
  fs::copy_file(PELGAR_COMMAND_LINE_RECORDER, package.path() / "main_container.exe");
  os::OverrideExecutablePath((package.path() / "Pelgar").string());
  const fs::path previous = fs::current_path();
  fs::current_path(package.path());

  const fs::path games = prefix / "drive_c" / "Games";
  const fs::path outside = package.path() / "Мои игры" / "My Mod";
  const struct {
    fs::path destination;
    std::string line;
  } cases[] = {
      {games / "My Mod", "main_container.exe e -o\"C:\\Games\\My Mod\" -y"},
      {games / "Мой \"мод\"", "main_container.exe e -o\"C:\\Games\\Мой \"мод\"\" -y"},
      {games, "main_container.exe e -o\"C:\\Games\" -y"},
      {prefix / "drive_c", "main_container.exe e -o\"C:\\\" -y"},
      {outside, "main_container.exe e -o\"Z:" +
                    [&] {
                      std::string z = outside.string();
                      for (char& c : z) c = c == '/' ? '\\' : c;
                      return z;
                    }() +
                    "\" -y"},
  };
  // Wine reads paths in its locale's character set: in the C locale, as
  // where no language is set, the Cyrillic names arrive whole too.
  const char* const user_locale = std::getenv("LC_ALL");
  const std::string kept = user_locale != nullptr ? user_locale : "";
  for (const char* locale : {"C.UTF-8", "C"})
    for (const auto& c : cases) {
      setenv("LC_ALL", locale, 1);
      SCOPED_TRACE(std::string(locale) + ": " + c.destination.string());
      fs::create_directories(c.destination);
      fs::remove(package.path() / "command_line.txt");
      const installer::ContainerPlan plan = installer::PlanContainer(
          installer::ContainerCommand("main_container.exe", c.destination.string()),
          c.destination.string(), false);
      ASSERT_EQ(plan.action, installer::ContainerPlan::Action::kRun) << os::ToUtf8(plan.failure);
      const os::ProcessResult r = os::RunAndWait(plan.command);
      EXPECT_TRUE(r.started);
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(ReadFile(package.path() / "command_line.txt"), c.line);
    }
  if (user_locale != nullptr) {
    setenv("LC_ALL", kept.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
  fs::current_path(previous);
  os::OverrideExecutablePath("");
  unsetenv("WINEPREFIX");
}

// The exact-line starter is built for each architecture: a 32-bit prefix
// (which cannot run a 64-bit program) gets the 32-bit one, a 64-bit prefix
// the 64-bit one, each seen starting a container of the prefix's own kind.
// The 32-bit prefix is made once beside the shared one with the 32-bit Wine.
TEST_F(RealWine, EachPrefixGetsTheStarterOfItsArchitecture) {
  const fs::path wine32 = wine64_.parent_path() / "wine";
  if (access(wine32.c_str(), X_OK) != 0) GTEST_SKIP() << "the 32-bit Wine is not installed";
  const fs::path prefix32 = prefix_.string() + "-32";
  if (!fs::exists(prefix32 / "system.reg")) {
    fs::create_directories(prefix32);
    ASSERT_EQ(wine_tests::InPrefix(
                  prefix32, "WINEARCH=win32 '" + wine32.string() + "' wineboot -i >/dev/null 2>&1"),
              0);
    ASSERT_EQ(wine_tests::InPrefix(prefix32,
                                   "'" + (wine64_.parent_path() / "wineserver").string() + "' -w"),
              0);
  }
  const fs::path& package = package_.path();
  os::OverrideExecutablePath((package / "Pelgar").string());
  const fs::path previous = fs::current_path();
  fs::current_path(package);
  const struct {
    const char* prefix_kind;
    fs::path prefix;
    fs::path wine;
    const char* recorder;
    unsigned machine;  // of the starter: IMAGE_FILE_MACHINE_*
  } cases[] = {
      {"64-bit", prefix_, wine64_, PELGAR_COMMAND_LINE_RECORDER, 0x8664},
      {"32-bit", prefix32, wine32, PELGAR_COMMAND_LINE_RECORDER32, 0x014C},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix_kind);
    fs::remove(package / "bin" / "wine");
    fs::create_symlink(c.wine, package / "bin" / "wine");
    fs::remove(package / "main_container.exe");
    fs::copy_file(c.recorder, package / "main_container.exe");
    fs::remove(package / "command_line.txt");
    const fs::path destination = c.prefix / "drive_c" / "Games" / "Mod";
    fs::create_directories(destination);
    const installer::ContainerPlan plan = installer::PlanContainer(
        installer::ContainerCommand("main_container.exe", destination.string()),
        destination.string(), false);
    ASSERT_EQ(plan.action, installer::ContainerPlan::Action::kRun) << os::ToUtf8(plan.failure);
    ASSERT_NE(plan.starter, nullptr);
    const std::string starter = ReadFile(plan.starter->path());
    ASSERT_GT(starter.size(), 0x40u);
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(starter.at(at)); };
    const size_t pe = byte(0x3C) | byte(0x3D) << 8;
    EXPECT_EQ(starter.substr(pe, 4), std::string("PE\0\0", 4));
    EXPECT_EQ(byte(pe + 4) | byte(pe + 5) << 8, c.machine);
    const os::ProcessResult r = os::RunAndWait(plan.command);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(ReadFile(package / "command_line.txt"),
              "main_container.exe e -o\"C:\\Games\\Mod\" -y");
  }
  fs::current_path(previous);
  os::OverrideExecutablePath("");
}

}  // namespace
