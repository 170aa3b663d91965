// What only a real window shows, stage by stage through an installation:
// what is on screen and readable through the accessibility bus, what the
// user can and cannot press, where the focus goes, and what kind of box
// asks or tells.  The package is LongInstallTest's: a first container that
// runs until told to end, a second one that ends at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <thread>
#include <vector>

#include "window_fixture.h"

namespace {

using namespace gui_testing;  // NOLINT(google-build-using-namespace)

// A control as a stage should show it.
struct Shown {
  const char* id;
  bool showing;
  bool enabled;      // sensitive: the user can press it
  const char* name;  // its caption; nullptr: not compared
};

// The box that asks or tells, as the accessibility bus shows it.
struct Box {
  int count = 0;     // boxes showing
  std::string kind;  // its accessible name: its kind ("Error"), else its title
  bool modal = false;
  std::string text;                  // its message
  std::vector<std::string> buttons;  // its buttons' captions, left to right
};

class StagesTest : public LongInstallTest {
 protected:
  void SetUp() override {
    LongInstallTest::SetUp();
    // A shortcut to offer, so that the option is one the user can press.
    WriteFile(Ini(), "[main]\nfname=MyMod\nitype=simple\npageE=PelgarE.htm\n[link]\nflink=Run\n");
  }

  // Every control of the table as the window shows it now.
  void ExpectStage(const std::string& stage, const char* window,
                   const std::vector<Shown>& controls) {
    nodes_ = Snapshot(pid_);
    for (const Shown& s : controls) {
      const Node* n = Find(nodes_, window, s.id);
      ASSERT_NE(n, nullptr) << stage << ": " << s.id;
      EXPECT_EQ(n->showing, s.showing) << stage << ": " << s.id << " showing";
      EXPECT_EQ(n->enabled, s.enabled) << stage << ": " << s.id << " can be pressed";
      if (s.name != nullptr) {
        EXPECT_EQ(n->name, s.name) << stage << ": " << s.id;
      }
    }
  }

  bool WindowShowing(const char* window) {
    const Node* n = Find(nodes_, window, window);
    return n != nullptr && n->showing;
  }

  Box ReadBox() {
    nodes_ = Snapshot(pid_);
    Box box;
    for (const Node& n : nodes_) {
      if (!n.window.empty() || !n.showing) continue;  // the installer's own windows
      if (n.role == "alert") {
        ++box.count;
        box.kind = n.name;
        box.modal = n.Has("modal");
      } else if (n.role == "label" && !n.text.empty()) {
        box.text = n.text;
      } else if (n.role == "push button") {
        std::string caption = n.name;
        std::erase(caption, '_');  // a mnemonic's mark
        box.buttons.push_back(caption);
      }
    }
    return box;
  }

  Box WaitForBox() {
    Box box;
    WaitFor([&] {
      box = ReadBox();
      return box.count > 0 && !box.buttons.empty();
    });
    return box;
  }

  // The installer window's control that has the focus after each of the
  // keys, pressed one at a time.
  std::vector<std::string> FocusAfter(const std::string& xwin,
                                      std::initializer_list<const char*> keys) {
    std::vector<std::string> order;
    for (const char* key : keys) {
      Xdo({"windowfocus", "--sync", xwin, "key", key});
      std::string focused;
      WaitFor(
          [&] {
            nodes_ = Snapshot(pid_);
            focused.clear();
            for (const Node& n : nodes_) {
              if (n.window == "InstallerWindow" && n.Has("focused")) focused = n.id;
            }
            return !focused.empty() && (order.empty() || focused != order.back());
          },
          2000);
      order.push_back(focused);
    }
    return order;
  }
};

// The whole way through: language window, installer window before and
// after a destination, a step running, Cancel's question (above a window
// that cannot be pressed meanwhile), No, and Finish.
TEST_F(StagesTest, EachStageShowsWhatTheUserCanPress) {
  Launch();
  WaitForWindow("LanguageWindow");
  ExpectStage("language window", "LanguageWindow",
              {{"prompt_label", true, true, "Please select a language."},
               {"language_list", true, true, "English"},
               {"ok_button", true, true, "OK"}});
  EXPECT_FALSE(WindowShowing("InstallerWindow"));

  ChooseLanguage(false);
  WaitForWindow("InstallerWindow");
  EXPECT_FALSE(WindowShowing("LanguageWindow"));
  ExpectStage("no destination yet", "InstallerWindow",
              {{"welcome_page", true, true, nullptr},
               {"install_button", true, false, "Install"},
               {"destination_edit", true, true, nullptr},
               {"exit_button", true, true, "Exit"},
               {"browse_button", true, true, "Browse"},
               {"shortcut_option", true, true, "Create shortcut"},
               {"russian_option", true, false, "Russian version"},
               {"install_progress", false, true, nullptr}});
  EXPECT_TRUE(Find(nodes_, "InstallerWindow", "shortcut_option")->checked);
  // Shown, never typed into: the destination comes from the folder picker.
  EXPECT_FALSE(Find(nodes_, "InstallerWindow", "destination_edit")->Has("editable"));

  ASSERT_NO_FATAL_FAILURE(ChooseDestination());
  ExpectStage("destination chosen", "InstallerWindow",
              {{"install_button", true, true, "Install"},
               {"exit_button", true, true, "Exit"},
               {"browse_button", true, true, "Browse"},
               {"shortcut_option", true, true, nullptr},
               {"russian_option", true, false, nullptr}});
  EXPECT_EQ(Find(nodes_, "InstallerWindow", "destination_edit")->text, Destination());
  // Tab and Shift+Tab go through the controls the user can press in the
  // designed order (from the destination, which a click focuses and
  // nothing more), past the one that cannot be pressed.
  Click(*Find(nodes_, "InstallerWindow", "destination_edit"));
  EXPECT_EQ(
      FocusAfter(XWindow(489, 289),
                 {"Tab", "Tab", "Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab"}),
      (std::vector<std::string>{"install_button", "exit_button", "shortcut_option", "exit_button",
                                "install_button", "destination_edit", "browse_button"}));

  ASSERT_NO_FATAL_FAILURE(PressInstall());
  const std::vector<Shown> running = {{"install_button", true, false, "Install"},
                                      {"exit_button", true, true, "Cancel"},
                                      {"browse_button", true, false, "Browse"},
                                      {"shortcut_option", true, false, nullptr},
                                      {"russian_option", true, false, nullptr},
                                      {"install_progress", true, true, nullptr},
                                      {"install_progress_text", true, true, nullptr},
                                      {"install_progress_bar", true, true, nullptr}};
  const auto expect_running = [&](const std::string& stage) {
    ExpectStage(stage, "InstallerWindow", running);
    // The strip lies over the bottom of the page, inside its box.
    const Node* page = Find(nodes_, "InstallerWindow", "welcome_page");
    const Node* strip = Find(nodes_, "InstallerWindow", "install_progress");
    ASSERT_TRUE(page != nullptr && strip != nullptr);
    EXPECT_GE(strip->x, page->x) << stage;
    EXPECT_LE(strip->x + strip->w, page->x + page->w) << stage;
    EXPECT_LE(strip->y + strip->h, page->y + page->h) << stage;
    EXPECT_GT(strip->y, page->y + page->h / 2) << stage;
    EXPECT_GT(strip->w, page->w * 9 / 10) << stage;
    const Node* text = Find(nodes_, "InstallerWindow", "install_progress_text");
    EXPECT_EQ(text->text.rfind("Installing: main_container.exe (1 of 2), ", 0), 0u)
        << stage << ": " << text->text;
  };
  expect_running("step running");

  Click(*Find(nodes_, "InstallerWindow", "exit_button"));
  Box question = WaitForBox();
  EXPECT_EQ(question.count, 1);
  EXPECT_TRUE(question.modal);
  // A plain question: no message kind (the alert is named by its title).
  EXPECT_EQ(question.kind, "Pelgar Installer");
  EXPECT_EQ(question.text, "Stop the installation? What has been installed so far stays in " +
                               Destination() + ".");
  EXPECT_EQ(question.buttons, (std::vector<std::string>{"No", "Yes"}));
  // The window under the question cannot be pressed: Cancel pressed again
  // asks no second question.
  Click(*Find(nodes_, "InstallerWindow", "exit_button"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(ReadBox().count, 1) << "the window under the question took a press";

  Answer("No");
  ASSERT_TRUE(WaitFor([&] { return ReadBox().count == 0; }));
  expect_running("after No");

  WriteFile(Record() / "go", "");
  ASSERT_TRUE(WaitFor([&] {
    nodes_ = Snapshot(pid_);
    const Node* b = Find(nodes_, "InstallerWindow", "exit_button");
    return b != nullptr && b->name == "Finish";
  }));
  ExpectStage("finished", "InstallerWindow",
              {{"install_button", true, false, "Install"},
               {"exit_button", true, true, "Finish"},
               {"browse_button", true, false, "Browse"},
               {"shortcut_option", true, false, nullptr},
               {"russian_option", true, false, nullptr},
               {"install_progress", false, true, nullptr}});
  EXPECT_EQ(Find(nodes_, "InstallerWindow", "destination_edit")->text, Destination());
  EXPECT_EQ(ReadBox().count, 0);
}

// The boxes that tell: the notice after Cancel + Yes and the error box of a
// failed step are error boxes with OK alone, and the window under them is
// left with only its one button to press.
TEST_F(StagesTest, StoppedAndFailedInstallationsTellInAnErrorBox) {
  const struct {
    const char* how;
    bool cancel;  // Cancel + Yes; else the second container fails
    const char* text_start;
    const char* button_after;
  } cases[] = {
      {"cancelled", true, "The installation was stopped and is incomplete.", "Exit"},
      {"failed", false, "Installation failed: data_container.exe ended with exit code 3.",
       "Cancel"},
  };
  for (const auto& c : cases) {
    fs::remove_all(Record());
    fs::create_directories(Record());
    fs::remove_all(Dir() / "target");
    if (!c.cancel) {
      WriteFile(Record() / "go", "");  // the first container ends at once
      WriteFile(Dir() / "data_container.exe", "#!/bin/sh\nexit 3\n");
    }
    InstallUntilRunning();
    if (c.cancel) {
      Click(*Find(nodes_, "InstallerWindow", "exit_button"));
      ASSERT_EQ(WaitForBox().count, 1) << c.how;
      Answer("Yes");
      ASSERT_TRUE(WaitFor([&] { return ReadBox().text.rfind(c.text_start, 0) == 0; })) << c.how;
    }
    const Box box = WaitForBox();
    EXPECT_EQ(box.count, 1) << c.how;
    EXPECT_TRUE(box.modal) << c.how;
    EXPECT_EQ(box.kind, "Error") << c.how;
    EXPECT_EQ(box.text.rfind(c.text_start, 0), 0u) << c.how << ": " << box.text;
    EXPECT_EQ(box.buttons, std::vector<std::string>{"OK"}) << c.how;
    DismissAlert();
    ExpectStage(c.how, "InstallerWindow",
                {{"install_button", true, false, "Install"},
                 {"exit_button", true, true, c.button_after},
                 {"browse_button", true, false, "Browse"},
                 {"shortcut_option", true, false, nullptr},
                 {"russian_option", true, false, nullptr},
                 {"install_progress", false, true, nullptr}});
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
}

}  // namespace
