// The whole program with recording stand-ins for the child programs and
// the desktop: the fixture of the installation-sequence tests.
#pragma once

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "os/desktop.h"
#include "program_fixture.h"

namespace testing_support {

namespace fs = std::filesystem;

class InstallTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    fs::create_directories(Record());
    fs::create_directories(Desktop());
    fs::create_directories(Games());
    os::OverrideDesktop({[this] { return desktop_; },
                         [this](const std::string& path) { opened_.push_back(path); }});
  }
  void TearDown() override {
    os::OverrideDesktop({});
    ProgramTest::TearDown();
  }

  fs::path Record() const { return Dir() / "record"; }
  std::string Desktop() const { return (Dir() / "Desktop").string(); }
  std::string Games() const { return (Dir() / "games").string(); }

  // A stand-in program that records how it was started, then runs `tail`
  // (shell built-ins only where it can: some tests empty the search path).
  void StandIn(const fs::path& path, const std::string& tail = "exit 0") const {
    WriteFile(path, "#!/bin/sh\nd='" + Record().string() +
                        "'\n"
                        "n=${0##*/}\n"
                        "echo \"$n\" >> \"$d/order\"\n"
                        "printf '%s\\0' \"$0\" \"$@\" > \"$d/$n.argv\"\n"
                        "pwd > \"$d/$n.cwd\"\n"
                        "printf '%s' \"${PELGAR_TEST_MARK-unset}\" > \"$d/$n.env\"\n"
                        "ls -l /proc/$$/fd/ > \"$d/$n.fds\" 2>&1\n" +
                        tail + "\n");
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }
  std::vector<std::string> Order() const {
    std::vector<std::string> order;
    std::istringstream in(ReadFile(Record() / "order"));
    for (std::string line; std::getline(in, line);) order.push_back(line);
    return order;
  }
  std::vector<std::string> Argv(const std::string& name) const {
    std::vector<std::string> argv;
    const std::string raw = ReadFile(Record() / (name + ".argv"));
    for (size_t at = 0; at < raw.size();) {
      const size_t end = raw.find('\0', at);
      argv.push_back(raw.substr(at, end - at));
      at = end + 1;
    }
    return argv;
  }

  // The arguments a stand-in received after its own name.
  std::vector<std::string> Arguments(const std::string& name) const {
    std::vector<std::string> argv = Argv(name);
    if (!argv.empty()) argv.erase(argv.begin());
    return argv;
  }

  // Starts, picks `language`, browses to `folder` for a simple product and
  // leaves the options as `russian` and `shortcut` say (the shortcut as the
  // settings offer it, unless told otherwise).
  void Prepare(const std::string& settings, const std::string& folder, int language = 0,
               bool russian = false, bool shortcut = true) {
    WriteIni(settings);
    Start();
    ChooseLanguage(language);
    backend_.folders.push_back(folder);
    backend_.answers.push_back(ui::Answer::Yes);
    Installer().browse_button.Click();
    Installer().russian_option.UserSetChecked(russian);
    Installer().shortcut_option.UserSetChecked(shortcut && Installer().shortcut_option.checked());
  }
  // Presses Install and runs the loop until the sequence is over.
  void Install() {
    Installer().install_button.Click();
    EXPECT_TRUE(backend_.RunUntil([this] { return !Installer().installing(); }))
        << "the installation never ended";
  }
  std::string ExitCaption() { return os::ToUtf8(Installer().exit_button.text()); }

  std::optional<std::string> desktop_ = Desktop();
  std::vector<std::string> opened_;
};

inline const char* kSettings =
    "[main]\nfname=MyMod\nitype=simple\n[link]\nflink=System/Run\nfdesc=My mod\n"
    "fparam=-window\n[run]\nfrun=readme.txt\n";

}  // namespace testing_support
