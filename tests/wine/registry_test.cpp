// The registry step with the real Wine: a value from a package's registry
// file lands in a real prefix, found from a destination inside it, where
// the prefix's drive_c is a link (see prefix.h).  Slow the first time
// (Wine creates the prefix, under the build folder, once).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "../unit/fixture.h"
#include "installer/Sequence.h"
#include "installer/WindowsPackage.h"
#include "os/process.h"
#include "os/wine.h"
#include "prefix.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteFile;

using RealWine = wine_tests::RealWineTest;

TEST_F(RealWine, RegistryFileLandsInAPrefixReachedThroughALinkedDriveC) {
  const fs::path& prefix = prefix_;
  ASSERT_TRUE(fs::is_symlink(prefix / "drive_c"));
  const fs::path destination = prefix / "drive_c" / "Games" / "Мой мод";
  fs::create_directories(destination);
  const auto found = os::FindWinePrefix(destination.string());
  ASSERT_TRUE(found) << "the prefix is not found through its linked drive_c";
  EXPECT_EQ(found->path, fs::canonical(prefix).string());
  EXPECT_EQ(os::WindowsPath(destination.string(), found), "C:\\Games\\Мой мод");

  // A value of this run only, so that an earlier run cannot pass for it.
  const std::string token = "run-" + std::to_string(std::random_device{}());
  WriteFile(package_.path() / "Pelgar.reg",
            "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Pelgar Test]\r\n\"Installed\"=\"" +
                token + "\"\r\n");
  const installer::RegistryPlan plan =
      installer::PlanRegistry(installer::RegistryCommand(), destination.string(), false);
  ASSERT_EQ(plan.action, installer::RegistryPlan::Action::kRun) << os::ToUtf8(plan.notice);
  const fs::path previous = fs::current_path();
  fs::current_path(package_.path());
  const os::ProcessResult r = os::RunAndWait(plan.command);
  fs::current_path(previous);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0);
  // The registry reaches its file when the prefix's server ends.
  ASSERT_EQ(WaitForTheServer(), 0);
  const std::string user = ReadFile(prefix / "user.reg");
  const size_t key = user.find("[Software\\\\Pelgar Test]");
  ASSERT_NE(key, std::string::npos);
  EXPECT_NE(user.find("\"Installed\"=\"" + token + "\"", key), std::string::npos);
}

}  // namespace
