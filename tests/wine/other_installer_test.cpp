// Another tool's installer as a container, run by the real program through
// the real Wine, unattended: an NSIS installer that shows its wizard
// (ignoring e -o"<folder>" -y) is ended at the idle limit and the install
// fails saying why, although Wine talks to its server all the while; one
// whose script reads -o and runs silently installs as it always did.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../unit/fixture.h"
#include "prefix.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteFile;

using RealWine = wine_tests::RealWineTest;

TEST_F(RealWine, AnotherToolsWizardIsEndedUnattendedAndASilentOneInstalls) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "a wizard needs a display";
  if (std::system("command -v makensis >/dev/null") != 0) GTEST_SKIP() << "no makensis";
  setenv("WINEPREFIX", prefix_.c_str(), 1);  // outside a prefix, the user's default one
  const fs::path package = package_.path();
  fs::copy_file(PELGAR_BINARY, package / "Pelgar");
  WriteFile(package / "Pelgar.ini", "[main]\nfname=MyMod\nitype=simple\n");
  WriteFile(package / "data.bin", std::string(300000, 'd'));
  const std::string head =
      "OutFile \"" + (package / "main_container.exe").string() + "\"\nRequestExecutionLevel user\n";
  const std::string section = "Section\nSetOutPath $INSTDIR\nFile \"" +
                              (package / "data.bin").string() + "\"\nSectionEnd\n";
  const struct {
    const char* name;
    std::string script;
    int code;
    const char* said;
    bool installed;
  } cases[] = {
      {"a wizard that waits for its Next button",
       head + "InstallDir \"$TEMP\\elsewhere\"\nPage directory\nPage instfiles\n" + section, 1,
       "Installation failed: main_container.exe changed nothing in the destination for 5 s and "
       "was ended",
       false},
      {"a silent script that reads -o",
       head +
           "SilentInstall silent\n!include FileFunc.nsh\nFunction .onInit\n"
           "${GetParameters} $R0\n${GetOptions} $R0 \"-o\" $INSTDIR\nFunctionEnd\n" +
           section,
       0, "Installed into", true},
  };
  const fs::path games = package / "games";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(games);
    fs::create_directories(games);
    WriteFile(package / "setup.nsi", c.script);
    ASSERT_EQ(
        std::system(("makensis -V1 '" + (package / "setup.nsi").string() + "' >/dev/null").c_str()),
        0);
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(("cd '" + package.string() +
                                    "' && timeout -s KILL 120 ./Pelgar --unattended --no-shortcut "
                                    "--idle-limit 5 --destination '" +
                                    games.string() + "' >out.txt 2>&1")
                                       .c_str());
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string out = ReadFile(package / "out.txt");
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), c.code) << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    EXPECT_EQ(fs::exists(games / "MyMod" / "data.bin"), c.installed) << out;
    if (c.code == 1) {
      EXPECT_LT(took, std::chrono::seconds(60)) << "ended at the limit, not waited for";
    }
  }
  EXPECT_EQ(WaitForTheServer(), 0);
}

}  // namespace
