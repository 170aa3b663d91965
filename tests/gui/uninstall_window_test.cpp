// The launcher's "Uninstall" (pelgar --uninstall FOLDER --ask) in the real
// program: the question, the uninstall window with its strip while the files
// are compared and moved, and the result, read through the accessibility bus.
#include <fcntl.h>
#include <unistd.h>

#include "window_fixture.h"

namespace gui_testing {
namespace {

class UninstallWindowTest : public WindowTest {
 protected:
  fs::path Game() const { return Dir() / "game"; }

  // An installation that replaced Data/own.txt, added Data/Mod/new.txt and
  // wrote a big file the user changed since: comparing it with its line
  // takes the seconds in which the window is read.
  void RecordAnInstallation() {
    WriteFile(Game() / "Data/own.txt", "the mod's");
    WriteFile(Game() / ".pelgar/1/kept/1", "the game's");
    WriteFile(Game() / "Data/Mod/new.txt", "new");
    const fs::path big = Game() / "Data/Mod/big.dat";
    const int fd = open(big.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{6} << 30), 0);  // holes: no room taken
    close(fd);
    WriteFile(Game() / ".pelgar/1/record.txt",
              "pelgar-record\t1\nproduct\tMod\norder\t1\nfolder\tData/Mod\nnew\tData/Mod/new.txt\n"
              "keep\tData/own.txt\t1\nnew\tData/Mod/big.dat\nfile\tData/Mod/big.dat\t6442450944\t"
              "00000001\n");
  }
};

TEST_F(UninstallWindowTest, AsksShowsTheStripAndTellsTheResult) {
  RecordAnInstallation();
  Launch(nullptr, "./Pelgar", {"--uninstall", Game().string(), "--ask"});
  ASSERT_TRUE(WaitFor([&] { return !AlertText().empty(); })) << DescribeWindows();
  EXPECT_EQ(AlertText(), "Uninstall Mod from " + Game().string() +
                             "? Files to be removed: 2, originals to be put back: 1.");
  const Node* yes = WarningButton("Yes");
  ASSERT_NE(yes, nullptr);
  Click(*yes);
  // While the big file is read, the window says what is undone, and its
  // bar moves.
  WaitForWindow("UninstallWindow");
  const Node* text = Find(nodes_, "UninstallWindow", "uninstall_progress_text");
  ASSERT_NE(text, nullptr) << DescribeWindows();
  EXPECT_EQ(text->text, "Uninstalling Mod");
  EXPECT_NE(Find(nodes_, "UninstallWindow", "uninstall_progress_bar"), nullptr);
  EXPECT_EQ(ReadFile(Game() / "Data/own.txt"), "the mod's") << "nothing moved while comparing";
  // Then the result: what was done, and the file kept (the bus shows its
  // line end as a space).
  std::string result;
  ASSERT_TRUE(WaitFor([&] { return !(result = AlertText()).empty(); }, 60000)) << DescribeWindows();
  EXPECT_EQ(result, "Mod was uninstalled from " + Game().string() +
                        ": files removed: 1, originals put back: 1. Kept, changed since it was "
                        "installed: " +
                        (Game() / "Data/Mod/big.dat").string());
  nodes_ = Snapshot(pid_);
  const Node* window = Find(nodes_, "UninstallWindow", "UninstallWindow");
  EXPECT_TRUE(window == nullptr || !window->showing) << "the window goes before the result";
  EXPECT_EQ(ReadFile(Game() / "Data/own.txt"), "the game's");
  EXPECT_FALSE(fs::exists(Game() / "Data/Mod/new.txt"));
  EXPECT_TRUE(fs::exists(Game() / "Data/Mod/big.dat"));
  DismissAlert();
  int status = -1;
  ASSERT_EQ(waitpid(pid_, &status, 0), pid_);
  pid_ = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace gui_testing
