// Install: the installation sequence with real child programs (recording
// stand-ins for the containers and the registry tool).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "install_fixture.h"

namespace {

using testing_support::ReadFile;
using testing_support::WriteFile;
namespace fs = std::filesystem;

using SequenceTest = testing_support::InstallTest;
using testing_support::kSettings;

TEST_F(SequenceTest, RunsEverythingInOrderAndFinishes) {
  for (const char* name :
       {"main_container.exe", "data_container.exe", "russian_container.exe", "reg"}) {
    StandIn(Dir() / name);
  }
  WriteFile(Dir() / "Pelgar.reg", "REGEDIT4\n");
  Prepare(kSettings, Games(), 0, /*russian=*/true);
  Install();

  const std::string dest = Games() + "/MyMod";
  EXPECT_TRUE(backend_.boxes.empty()) << backend_.boxes[0].text;
  EXPECT_TRUE(fs::is_directory(dest));
  EXPECT_EQ(Order(), (std::vector<std::string>{"main_container.exe", "data_container.exe",
                                               "russian_container.exe", "reg"}));
  for (const char* name : {"main_container.exe", "data_container.exe", "russian_container.exe"}) {
    EXPECT_EQ(Argv(name),
              (std::vector<std::string>{(Dir() / name).string(), "e", "-o" + dest, "-y"}));
  }
  EXPECT_EQ(Argv("reg"),
            (std::vector<std::string>{(Dir() / "reg").string(), "import", "Pelgar.reg"}));
  EXPECT_TRUE(fs::exists(Desktop() + "/MyMod.lnk"));
  EXPECT_EQ(opened_, std::vector<std::string>{dest + "/readme.txt"});
  EXPECT_EQ(ExitCaption(), "Finish");
  auto& f = Installer();
  for (ui::Control* c :
       {&f.browse_button, &f.install_button, &f.russian_option, &f.shortcut_option}) {
    EXPECT_FALSE(c->enabled()) << c->def().name;
  }
  EXPECT_TRUE(f.exit_button.enabled());
}

TEST_F(SequenceTest, OptionsLeftOutAndNothingBesideTheInstaller) {
  StandIn(Dir() / "russian_container.exe");
  Prepare("[main]\nfname=MyMod\nitype=simple\nlanguage=1\n[link]\nflink=Run\n", Games(), 1,
          /*russian=*/false, /*shortcut=*/false);
  Install();
  EXPECT_TRUE(backend_.boxes.empty());
  EXPECT_FALSE(fs::exists(Record() / "order"));  // no russian container, no registry step
  EXPECT_TRUE(fs::is_empty(Desktop()));
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(ExitCaption(), "Закрыть");
}

TEST_F(SequenceTest, FailedStepStopsTheSequence) {
  const struct {
    const char* tail;
    int language;
    const char* message;
    const char* button;
  } cases[] = {
      {"exit 2", 0, "Installation failed: main_container.exe ended with exit code 2.", "Cancel"},
      {"exit 255", 1, "Ошибка установки: main_container.exe завершился с кодом 255.", "Отмена"},
      {"kill -9 $$", 0, "Installation failed: main_container.exe ended with exit code 137.",
       "Cancel"},
  };
  for (const auto& c : cases) {
    fs::remove_all(Record());
    fs::create_directories(Record());
    StandIn(Dir() / "main_container.exe", c.tail);
    StandIn(Dir() / "data_container.exe");
    Prepare(kSettings, Games(), c.language);
    Install();
    EXPECT_EQ(backend_.Errors(), std::vector<std::string>{c.message});
    EXPECT_EQ(Order(), std::vector<std::string>{"main_container.exe"});
    EXPECT_EQ(ExitCaption(), c.button);
    EXPECT_FALSE(fs::exists(Desktop() + "/MyMod.lnk"));
    EXPECT_TRUE(opened_.empty());
    EXPECT_FALSE(Installer().browse_button.enabled());
  }
}

TEST_F(SequenceTest, DestinationThatCannotBeCreated) {
  StandIn(Dir() / "main_container.exe");
  WriteFile(Dir() / "afile/MyMod", "a file in the way");
  const struct {
    std::string folder;
    const char* message;
  } cases[] = {
      {(Dir() / "afile").string(), "I/O error 183."},
      {(Dir() / "missing").string(), "Invalid filename."},
  };
  for (const auto& c : cases) {
    Prepare(kSettings, c.folder);
    Install();
    EXPECT_EQ(backend_.Errors(), std::vector<std::string>{c.message}) << c.folder;
    EXPECT_EQ(ExitCaption(), "Exit");
    EXPECT_FALSE(Installer().install_button.enabled());
    EXPECT_FALSE(fs::exists(Record() / "order"));
  }
}

TEST_F(SequenceTest, ReadOnlyParentIsAccessDenied) {
  chmod(Games().c_str(), 0555);
  Prepare(kSettings, Games());
  EXPECT_AS_NOBODY({
    Install();
    return backend_.Errors() == std::vector<std::string>{"File access denied."};
  });
}

TEST_F(SequenceTest, DestinationEndingInASeparator) {
  StandIn(Dir() / "main_container.exe");
  Prepare("[main]\nitype=simple\n", Games());  // no product name
  Install();
  EXPECT_EQ(Argv("main_container.exe")[2], "-o" + Games() + "/");
  EXPECT_EQ(installer::ContainerCommand("main_container.exe", "/games/").line,
            "main_container.exe e -o\"/games/\" -y");
  EXPECT_EQ(installer::RegistryCommand().line, "reg import Pelgar.reg");
}

TEST_F(SequenceTest, OddDestinationReachesTheChildIntact) {
  StandIn(Dir() / "main_container.exe");
  const std::string odd = (Dir() / "a \"q\" $HOME `id` ; & | Игры\nline").string();
  fs::create_directories(odd);
  Prepare("[main]\nfname=My $(mod)\nitype=simple\n", odd);
  Install();
  EXPECT_TRUE(backend_.boxes.empty());
  EXPECT_EQ(Argv("main_container.exe"),
            (std::vector<std::string>{(Dir() / "main_container.exe").string(), "e",
                                      "-o" + odd + "/My $(mod)", "-y"}));
  EXPECT_TRUE(fs::is_directory(odd + "/My $(mod)"));
}

TEST_F(SequenceTest, ChildInheritsEnvironmentAndFolderButNoOpenFiles) {
  StandIn(Dir() / "main_container.exe");
  const fs::path marker = Dir() / "inherit-me";
  WriteFile(marker, "");
  const int fd = open(marker.c_str(), O_RDONLY);  // deliberately without close-on-exec
  setenv("PELGAR_TEST_MARK", "seen", 1);
  Prepare(kSettings, Games());
  Install();
  unsetenv("PELGAR_TEST_MARK");
  close(fd);
  EXPECT_EQ(ReadFile(Record() / "main_container.exe.env"), "seen");
  EXPECT_EQ(ReadFile(Record() / "main_container.exe.cwd"), Dir().string() + "\n");
  const std::string fds = ReadFile(Record() / "main_container.exe.fds");
  EXPECT_EQ(fds.find("inherit-me"), std::string::npos) << fds;
  EXPECT_NE(fds.find("0 ->"), std::string::npos) << fds;
}

TEST_F(SequenceTest, ProgramsAreLookedUpBesideTheInstallerThenHereThenOnThePath) {
  testing_support::TempDir here;
  testing_support::TempDir on_path;
  const std::string old_path = getenv("PATH");
  setenv("PATH", (on_path.path().string() + ":" + old_path).c_str(), 1);
  StandIn(Dir() / "main_container.exe");
  StandIn(here.path() / "main_container.exe", "exit 3");  // shadowed by the installer's own
  StandIn(here.path() / "data_container.exe");
  StandIn(on_path.path() / "data_container.exe", "exit 4");  // shadowed by the working folder's
  StandIn(on_path.path() / "reg");
  WriteFile(here.path() / "Pelgar.reg", "");
  Prepare(kSettings, Games());
  fs::current_path(here.path());
  Install();
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_TRUE(backend_.boxes.empty()) << backend_.boxes[0].text;
  EXPECT_EQ(Argv("main_container.exe")[0], (Dir() / "main_container.exe").string());
  EXPECT_EQ(Argv("data_container.exe")[0], (here.path() / "data_container.exe").string());
  EXPECT_EQ(Argv("reg")[0], (on_path.path() / "reg").string());
}

TEST_F(SequenceTest, NoDesktopFolderMeansNoShortcutAndTheSequenceGoesOn) {
  desktop_.reset();
  Prepare(kSettings, Games());
  Install();
  EXPECT_TRUE(backend_.boxes.empty());
  EXPECT_EQ(ExitCaption(), "Finish");
  EXPECT_TRUE(fs::is_empty(Desktop()));
  EXPECT_EQ(opened_.size(), 1U);
}

TEST_F(SequenceTest, UnreadableSettingsStopInstallBeforeAnythingIsDisabled) {
  Prepare(kSettings, Games());
  chmod(Ini().c_str(), 0);
  EXPECT_AS_NOBODY({
    Install();
    return backend_.Errors().size() == 1 && Installer().browse_button.enabled() &&
           Installer().install_button.enabled() && !fs::exists(Games() + "/MyMod");
  });
}

TEST_F(SequenceTest, ExitEndsTheProgramAtEveryStage) {
  Prepare(kSettings, Games());
  EXPECT_THROW(Installer().exit_button.Click(), ui::ProcessEnded);  // ready
  Install();
  ASSERT_EQ(ExitCaption(), "Finish");
  try {
    Installer().exit_button.Click();  // finished
    FAIL();
  } catch (const ui::ProcessEnded& e) {
    EXPECT_EQ(e.code, 0);
  }
}

}  // namespace
