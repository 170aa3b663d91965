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

// The same silent installer into a game folder, which it cannot be looked
// into: the folder is compared before and after it, and --uninstall takes
// away what it added and names what it changed, with how to get it back.
TEST_F(RealWine, AnotherToolsInstallerIsUndoneByComparingTheFolder) {
  if (std::system("command -v makensis >/dev/null") != 0) GTEST_SKIP() << "no makensis";
  setenv("WINEPREFIX", prefix_.c_str(), 1);
  const fs::path package = package_.path();
  fs::copy_file(PELGAR_BINARY, package / "Pelgar");
  WriteFile(package / "Pelgar.ini", "[main]\nfname=MyMod\nitype=gothic\n");
  WriteFile(package / "data.bin", std::string(300000, 'd'));
  WriteFile(package / "Game.ini", "[Game]\nmodded=1\n");
  const fs::path game = package / "Gothic";
  WriteFile(game / "System" / "Gothic.exe", "the game");
  WriteFile(game / "System" / "Game.ini", "[Game]\n");
  WriteFile(package / "setup.nsi",
            "OutFile \"" + (package / "main_container.exe").string() +
                "\"\nRequestExecutionLevel user\nSilentInstall silent\n!include FileFunc.nsh\n"
                "Function .onInit\n${GetParameters} $R0\n${GetOptions} $R0 \"-o\" $INSTDIR\n"
                "FunctionEnd\nSection\nSetOutPath $INSTDIR\\Data\nFile \"" +
                (package / "data.bin").string() + "\"\nSetOutPath $INSTDIR\\System\nFile \"" +
                (package / "Game.ini").string() + "\"\nSectionEnd\n");
  ASSERT_EQ(
      std::system(("makensis -V1 '" + (package / "setup.nsi").string() + "' >/dev/null").c_str()),
      0);
  const auto run = [&](const std::string& args) {
    const int status = std::system(
        ("cd '" + package.string() + "' && timeout -s KILL 120 ./Pelgar " + args + " >out.txt 2>&1")
            .c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  ASSERT_EQ(run("--unattended --no-shortcut --destination '" + game.string() + "'"), 0)
      << ReadFile(package / "out.txt");
  ASSERT_TRUE(fs::exists(game / "Data" / "data.bin"));
  EXPECT_EQ(run("--uninstall '" + game.string() + "'"), 0) << ReadFile(package / "out.txt");
  const std::string out = ReadFile(package / "out.txt");
  EXPECT_FALSE(fs::exists(game / "Data")) << "what it added, and the folder it made";
  EXPECT_NE(out.find("Not restored, changed by the installer: " +
                     (game / "System" / "Game.ini").string()),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("reinstall the game or take them from a backup"), std::string::npos) << out;
  EXPECT_EQ(ReadFile(game / "System" / "Gothic.exe"), "the game");
  EXPECT_FALSE(fs::exists(game / ".pelgar"));
  EXPECT_EQ(WaitForTheServer(), 0);
}

}  // namespace
