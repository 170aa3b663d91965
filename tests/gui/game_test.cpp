// The game found for the player, in the real windows: the folder picker
// opens at it with the games and prefixes in its side panel, and a refused
// folder says why in the installer window.
#include "window_fixture.h"

namespace {

using namespace gui_testing;

class GameWindowTest : public WindowTest {
 protected:
  // A stand-in home with Gothic II in GOG's folder of a plain ~/.wine.
  gchar** HomeWithTheGame() {
    home_ = Dir() / "home";
    game_ = home_ / ".wine/drive_c/GOG Games/Gothic II";
    WriteFile(home_ / ".wine/system.reg", "WINE REGISTRY Version 2\n");
    WriteFile(game_ / "System/Gothic2.exe", "MZ");
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "HOME", home_.c_str(), TRUE);
    env = g_environ_setenv(env, "XDG_CONFIG_HOME", (home_ / ".config").c_str(), TRUE);
    env = g_environ_setenv(env, "XDG_DATA_HOME", (home_ / ".local/share").c_str(), TRUE);
    return env;
  }
  void TearDown() override {
    WindowTest::TearDown();
    g_strfreev(env_);
  }
  // The refusal line's text while it shows; "" when it does not.
  std::string Refusal() {
    nodes_ = Snapshot(pid_);
    const Node* line = Find(nodes_, "InstallerWindow", "refusal_label");
    return line != nullptr && line->showing ? line->name : "";
  }
  fs::path home_;
  fs::path game_;
  gchar** env_ = nullptr;
};

TEST_F(GameWindowTest, ThePickerOpensAtTheGameAndOkTakesIt) {
  WriteFile(Ini(), "[main]\nitype=g2notr\n");
  env_ = HomeWithTheGame();
  OpenInstaller(false, env_);
  Click(*Find(nodes_, "InstallerWindow", "browse_button"));
  const Node* ok = nullptr;
  const bool shows = WaitFor([&] {
    nodes_ = Snapshot(pid_);
    if (FindRole(nodes_, "file chooser") == nullptr) return false;
    ok = FindNamed(nodes_, "push button", "_OK");
    if (ok == nullptr) ok = FindNamed(nodes_, "push button", "OK");
    return ok != nullptr;
  });
  std::string buttons;
  for (const Node& n : nodes_)
    if (n.role == "push button") buttons += n.name + "|" + std::to_string(n.showing) + "\n";
  ASSERT_TRUE(shows) << "no folder chooser with OK:\n" << buttons;
  // The side panel offers the game and its prefix by their names.
  std::string shown;
  for (const Node& n : nodes_) {
    if (n.showing && !n.name.empty()) shown += n.role + ":" + n.name + "\n";
  }
  // (The path bar's are toggle buttons, the folder's entries table cells.)
  EXPECT_NE(shown.find("\nlabel:Gothic II\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\nlabel:.wine\n"), std::string::npos) << shown;
  // It shows the folder the game is in, hidden folders on the way shown.
  EXPECT_NE(shown.find("\ntable cell:Gothic II\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\ntoggle button:.wine\n"), std::string::npos) << shown;
  // Nothing is chosen until the user confirms.
  EXPECT_EQ(Find(nodes_, "InstallerWindow", "destination_edit")->text, "");
  // OK at once takes the game it opened at.
  Click(*ok);
  ASSERT_TRUE(WaitFor([&] {
    nodes_ = Snapshot(pid_);
    const Node* edit = Find(nodes_, "InstallerWindow", "destination_edit");
    return edit != nullptr && edit->text == game_.string();
  })) << "OK did not take the game the picker opened at";
  EXPECT_TRUE(Find(nodes_, "InstallerWindow", "install_button")->enabled);
  EXPECT_EQ(Refusal(), "");
}

TEST_F(GameWindowTest, ARefusedFolderSaysWhyInEitherLanguageUntilAGoodOne) {
  const fs::path bad = Dir() / "not the game";
  WriteFile(bad / "Gothic2.exe", "MZ");  // the right name in the wrong place
  const struct {
    bool russian;
    std::string line;
  } kCases[] = {
      {false, "No Gothic2.exe in the System folder of " + bad.string() + "."},
      {true, "В папке System в " + bad.string() + " нет Gothic2.exe."},
  };
  for (const auto& c : kCases) {
    WindowTest::TearDown();
    pid_ = 0;
    WriteFile(Ini(), "[main]\nitype=g2notr\n");
    g_strfreev(env_);
    env_ = HomeWithTheGame();
    OpenInstaller(c.russian, env_);
    Browse(bad);
    ASSERT_TRUE(WaitFor([&] { return Refusal() == c.line; })) << "shown: " << Refusal();
    EXPECT_FALSE(Find(nodes_, "InstallerWindow", "install_button")->enabled);
    // For the eye: the line over the page (build/dev/screenshots).
    g_object_unref(Screenshot(XWindow(489, 289), c.russian ? "refusal-ru.png" : "refusal.png"));
    // It lies over the bottom of the welcome page, inside the window.
    const Node* line = Find(nodes_, "InstallerWindow", "refusal_label");
    const Node* page = Find(nodes_, "InstallerWindow", "welcome_page");
    EXPECT_EQ(line->x, page->x);
    EXPECT_EQ(line->w, page->w) << "a long folder makes the line no wider";
    EXPECT_EQ(line->y + line->h, page->y + page->h);
    Browse(game_);
    ASSERT_TRUE(WaitFor([&] { return Refusal().empty(); })) << "still shown: " << Refusal();
    EXPECT_TRUE(Find(nodes_, "InstallerWindow", "install_button")->enabled);
  }
}

}  // namespace
