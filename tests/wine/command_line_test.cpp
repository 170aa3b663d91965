// A Windows container run through the real Wine receives the command line
// Windows gives it, byte for byte: a program that records its
// GetCommandLineW stands in for the container, in the prefix the Wine
// tests share (see prefix.h).
#include <gtest/gtest.h>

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

}  // namespace
