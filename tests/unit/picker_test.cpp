// Browse with games on the machine: the picker opens at the game found,
// with the games and prefixes at hand, and the destination is still only
// what the user confirms.
#include <gtest/gtest.h>
#include <sys/time.h>

#include "os/games.h"
#include "program_fixture.h"
#include "shell/BrowseFolder.h"

namespace {

using testing_support::ProgramTest;
using testing_support::WriteFile;
namespace fs = std::filesystem;

class PickerTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    home_ = Dir() / "home";
    fs::create_directories(home_);
    os::OverrideGameSearchHome(home_.string());
  }
  void TearDown() override {
    os::OverrideGameSearchHome("");
    ProgramTest::TearDown();
  }
  // A Wine prefix holding Gothic II at `game` below its drive C:.
  fs::path WineGame(const fs::path& prefix, const std::string& game) {
    WriteFile(prefix / "system.reg", "WINE REGISTRY Version 2\n");
    WriteFile(prefix / "drive_c" / game / "System/Gothic2.exe", "MZ");
    return prefix / "drive_c" / game;
  }
  void Browse(const std::string& itype, const std::string& answer) {
    WriteIni("[main]\nfname=Mod\nitype=" + itype + "\n");
    Start();
    Installer().window.Show();
    backend_.folders.push_back(answer);
    Installer().browse_button.Click();
  }
  fs::path home_;
};

TEST_F(PickerTest, OpensAtTheGameFound) {
  const fs::path wine = home_ / ".wine";
  const fs::path game = WineGame(wine, "GOG Games/Gothic II");
  const struct {
    const char* itype;
    std::string initial;
    std::vector<std::string> shortcuts;
    bool show_hidden;
    const char* why;
  } kCases[] = {
      {"g2notr",
       game.string(),
       {game.string(), wine.string()},
       true,
       "the game selected, ~/.wine shown though hidden, game and prefix in the side panel"},
      {"gothic",
       "",
       {wine.string()},
       false,
       "no Gothic: the picker opens as before, the prefix still at hand"},
      {"simple", "", {}, false, "a standalone product looks for nothing"},
  };
  for (const auto& c : kCases) {
    Browse(c.itype, "");
    ASSERT_EQ(backend_.folder_requests.size(), 1U) << c.why;
    const auto& request = backend_.folder_requests[0];
    EXPECT_EQ(request.initial_path, c.initial) << c.why;
    EXPECT_EQ(request.shortcuts, c.shortcuts) << c.why;
    EXPECT_EQ(request.show_hidden, c.show_hidden) << c.why;
  }
}

TEST_F(PickerTest, MostRecentFirstAndNothingChosenUnconfirmed) {
  const fs::path older = WineGame(home_ / ".wine", "Games/Gothic II");
  const fs::path newer = WineGame(home_ / "Games/gothic-ii", "Games/Gothic II");
  const timeval old_time[2] = {{1000000000, 0}, {1000000000, 0}};
  for (const fs::path& p : {older, older / "System"}) lutimes(p.c_str(), old_time);
  Browse("g2notr", "");
  ASSERT_EQ(backend_.folder_requests.size(), 1U);
  EXPECT_EQ(backend_.folder_requests[0].initial_path, newer.string())
      << "the one written last is where the picker opens";
  EXPECT_EQ(Installer().destination_edit.text().bytes, "")
      << "a cancelled picker leaves the destination empty, as before";
  EXPECT_FALSE(Installer().install_button.enabled()) << "and Install off";
}

TEST(HiddenFolders, TheWayToTheGameIsShown) {
  const struct {
    const char* path;
    bool hidden;
  } kCases[] = {
      {"/home/p/.wine/drive_c/Games/G", true},
      {"/home/p/.local/share/Steam/steamapps/common/G", true},
      {"/home/p/Games/gothic-ii/drive_c/G", false},
      {"/home/p/../p/Games/G", false},  // ".." is no hidden folder
      {"C:\\Games\\.hidden\\G", true},
      {"", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(shell::PassesHiddenFolder(c.path), c.hidden) << c.path;
}

}  // namespace
