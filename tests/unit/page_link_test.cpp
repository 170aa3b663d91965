// A click on a welcome page's link, as the installer window takes it from
// either kind of page: web links to the browser, the package's own files
// to their applications, programs and other schemes asked about first,
// files elsewhere refused; the question and the refusal in both languages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "os/desktop.h"
#include "program_fixture.h"

namespace {

using testing_support::ProgramTest;
using testing_support::WriteFile;
namespace fs = std::filesystem;

class PageLinkTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    os::OverrideOpenUri([this](const std::string& uri) -> os::Status {
      opened_.push_back(uri);
      return {};
    });
  }
  void TearDown() override {
    os::OverrideOpenUri({});
    ProgramTest::TearDown();
  }
  std::string Uri(const std::string& name) const { return "file://" + (Dir() / name).string(); }

  std::vector<std::string> opened_;
};

TEST_F(PageLinkTest, WebLinksOpenFilesOpenProgramsAreAskedAboutOthersRefused) {
  WriteFile(Dir() / "readme.txt", "read me");
  WriteFile(Dir() / "docs" / "manual.htm", "<p>manual</p>");
  for (const char* name : {"setup.exe", "SETUP.EXE", "game.desktop", "install.bat", "patch.reg"})
    WriteFile(Dir() / name, "x");
  WriteFile(Dir() / "run", "#!/bin/sh\n");
  chmod((Dir() / "run").c_str(), 0755);
  mkfifo((Dir() / "pipe").c_str(), 0644);
  fs::create_symlink("/etc/hostname", Dir() / "link.txt");
  const std::string outside_question =
      "The welcome page links to a file outside the installer's "
      "folder, which is not opened:\n";
  enum Seen { kOpened, kAsked, kRefused, kNothing };
  const struct {
    const char* name;
    std::string uri;
    Seen seen;
    std::string opened_or_text;  // what is opened, or the start of the box's text
  } cases[] = {
      {"a web page", "https://example.org/a?b#c", kOpened, "https://example.org/a?b#c"},
      {"a web page, scheme in capitals", "HTTP://Example.org/", kOpened, "http://Example.org/"},
      {"a mail address, scheme in mixed case", "MailTo:a@example.org", kOpened,
       "mailto:a@example.org"},
      {"a text file of the package", Uri("readme.txt"), kOpened, Uri("readme.txt")},
      {"a page in a folder of the package", Uri("docs/manual.htm"), kOpened,
       Uri("docs/manual.htm")},
      {"a folder of the package", Uri("docs"), kOpened, Uri("docs")},
      {"a file URI in capitals", "FILE://" + (Dir() / "readme.txt").string(), kOpened,
       "FILE://" + (Dir() / "readme.txt").string()},
      {"a Windows program", Uri("setup.exe"), kAsked,
       "The welcome page links to a program:\n" + (Dir() / "setup.exe").string()},
      {"a Windows program in capitals", Uri("SETUP.EXE"), kAsked,
       "The welcome page links to a program"},
      {"a launcher", Uri("game.desktop"), kAsked, "The welcome page links to a program"},
      {"a batch file", Uri("install.bat"), kAsked, "The welcome page links to a program"},
      {"a registry file", Uri("patch.reg"), kAsked, "The welcome page links to a program"},
      {"an executable script without a name's ending", Uri("run"), kAsked,
       "The welcome page links to a program"},
      {"another scheme", "steam://run/65540", kAsked,
       "The welcome page links to something that is not a web page:\nsteam://run/65540"},
      {"the system's shell", "file:///bin/sh", kRefused, outside_question + "/bin/sh"},
      {"up out of the package", Uri("docs/../../x.txt"), kRefused, outside_question},
      {"escaped up out of the package", Uri("%2e%2e/x.txt"), kRefused, outside_question},
      {"a link to a file elsewhere", Uri("link.txt"), kRefused, outside_question},
      {"a named pipe in the package", Uri("pipe"), kRefused, outside_question},
      {"a file on another host", "file://example.org/share/x.txt", kRefused, outside_question},
      {"a file of the package that is not there", Uri("missing.txt"), kRefused,
       "The file the welcome page links to is not there:\n" + (Dir() / "missing.txt").string()},
      {"a script link", "javascript:alert(1)", kNothing, ""},
      {"nothing", "", kNothing, ""},
  };
  WriteIni("[main]\nlanguage=0\n");
  Start();
  Installer().window.Show();
  for (const auto& c : cases) {
    for (const bool yes : {false, true}) {
      SCOPED_TRACE(c.name + std::string(yes ? ", answered Yes" : ", answered No"));
      if (c.seen != kAsked && yes) continue;
      opened_.clear();
      backend_.boxes.clear();
      if (c.seen == kAsked) backend_.answers.push_back(yes ? ui::Answer::Yes : ui::Answer::No);
      Installer().welcome_page.FollowLink(c.uri);
      switch (c.seen) {
        case kOpened:
          EXPECT_TRUE(backend_.boxes.empty());
          EXPECT_EQ(opened_, std::vector<std::string>{c.opened_or_text});
          break;
        case kAsked:
          ASSERT_EQ(backend_.boxes.size(), 1u);
          EXPECT_EQ(backend_.boxes[0].buttons, ui::Buttons::YesNo);
          EXPECT_TRUE(backend_.boxes[0].text.starts_with(c.opened_or_text))
              << backend_.boxes[0].text;
          // Nothing is started unless the user says so.
          EXPECT_EQ(opened_, yes ? std::vector<std::string>{c.uri} : std::vector<std::string>{});
          break;
        case kRefused:
          EXPECT_TRUE(opened_.empty());
          ASSERT_EQ(backend_.Errors().size(), 1u);
          EXPECT_TRUE(backend_.Errors()[0].starts_with(c.opened_or_text)) << backend_.Errors()[0];
          break;
        case kNothing:
          EXPECT_TRUE(opened_.empty());
          EXPECT_TRUE(backend_.boxes.empty());
          break;
      }
    }
  }
}

// The question and the refusal in Russian when Russian was chosen.
TEST_F(PageLinkTest, QuestionsAndRefusalsAreInTheUsersLanguage) {
  WriteFile(Dir() / "setup.exe", "x");
  WriteIni("[main]\nlanguage=1\n");
  Start();
  Installer().window.Show();
  backend_.answers.push_back(ui::Answer::No);
  Installer().welcome_page.FollowLink(Uri("setup.exe"));
  ASSERT_EQ(backend_.boxes.size(), 1u);
  EXPECT_TRUE(backend_.boxes[0].text.starts_with("Страница приветствия ссылается на программу:\n"))
      << backend_.boxes[0].text;
  backend_.boxes.clear();
  Installer().welcome_page.FollowLink("file:///bin/sh");
  ASSERT_EQ(backend_.Errors().size(), 1u);
  EXPECT_TRUE(backend_.Errors()[0].starts_with(
      "Страница приветствия ссылается на файл вне папки установщика"))
      << backend_.Errors()[0];
  EXPECT_TRUE(opened_.empty());
}

// An application that cannot be started is reported in the error box.
TEST_F(PageLinkTest, AFailedOpeningIsReported) {
  os::OverrideOpenUri([](const std::string& uri) -> os::Status {
    return os::Error(os::Utf8("Cannot open " + uri + ": no application"));
  });
  WriteIni("[main]\nlanguage=0\n");
  Start();
  Installer().window.Show();
  Installer().welcome_page.FollowLink("https://example.org/");
  ASSERT_EQ(backend_.Errors().size(), 1u);
  EXPECT_EQ(backend_.Errors()[0], "Cannot open https://example.org/: no application.");
}

}  // namespace
