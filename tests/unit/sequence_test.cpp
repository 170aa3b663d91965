// Install: the installation sequence with real child programs (recording
// stand-ins for the containers and the registry tool).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "install_fixture.h"
#include "texts/Texts.h"

namespace {

using testing_support::ReadFile;
using testing_support::WriteFile;
namespace fs = std::filesystem;

using SequenceTest = testing_support::InstallTest;
using testing_support::kSettings;

// The result of one lnkinfo run, for tests that check a shortcut file through a reader other than
// the installer's own code.
struct Shortcut {
  // Stays -1 when lnkinfo can't be started, so a check for 0 fails instead of passing with no
  // report.
  int status = -1;
  std::string fields;  // lnkinfo's report
};

// Runs lnkinfo, found on PATH, and waits for it. No shell is involved, so the file name arrives as
// one argument whatever characters it holds. The status is the raw wait status, which is 0 just
// when the program exits normally with code 0.
Shortcut ReadShortcut(const std::string& file) {
  gchar* argv[] = {const_cast<gchar*>("lnkinfo"), const_cast<gchar*>(file.c_str()), nullptr};
  gchar* out = nullptr;
  Shortcut s;
  if (g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr,
                   &s.status, nullptr)) {
    // Only a successful spawn fills `out`. Building a std::string from the null pointer it starts
    // as would be undefined, so the copy stays inside the branch; g_free below accepts null.
    s.fields = out;
  }
  g_free(out);
  return s;
}

TEST_F(SequenceTest, RunsEverythingInOrderAndFinishes) {
  for (const char* name :
       {"main_container.exe", "data_container.exe", "russian_container.exe", "reg"}) {
    StandIn(Dir() / name);
  }
  // The registry step needs this file as well as the reg program.
  // OptionsLeftOutAndNothingBesideTheInstaller supplies the program without the file, and there
  // the step is left out.
  WriteFile(Dir() / "Pelgar.reg", "REGEDIT4\n");
  Prepare(kSettings, Games(), 0, /*russian=*/true);
  Install();

  const std::string dest = Games() + "/MyMod";
  // The streamed text is evaluated only when the check fails, and then there is at least one box,
  // so index 0 exists.
  EXPECT_TRUE(backend_.boxes.empty()) << backend_.boxes[0].text;
  EXPECT_TRUE(fs::is_directory(dest));
  // The whole list is compared, so a step that runs twice, or one that shouldn't run, fails here
  // just as a wrong order does.
  EXPECT_EQ(Order(), (std::vector<std::string>{"main_container.exe", "data_container.exe",
                                               "russian_container.exe", "reg"}));
  for (const char* name : {"main_container.exe", "data_container.exe", "russian_container.exe"}) {
    // "-o" and the destination form a single argument with no space or quotes between them.
    EXPECT_EQ(Argv(name),
              (std::vector<std::string>{(Dir() / name).string(), "e", "-o" + dest, "-y"}));
  }
  EXPECT_EQ(Argv("reg"),
            (std::vector<std::string>{(Dir() / "reg").string(), "import", "Pelgar.reg"}));
  // The shortcut, decoded by an independent reader: the four fields.
  const Shortcut shortcut = ReadShortcut(Desktop() + "/MyMod.lnk");
  EXPECT_EQ(shortcut.status, 0) << shortcut.fields;
  for (const std::string& line :
       {"Local path\t\t\t: " + dest + "/System/Run", "Working directory\t\t: " + dest + "/System/",
        std::string("Description\t\t\t: My mod"),
        std::string("Command line arguments\t\t: -window")}) {
    // The added newline ties the match to the end of the line: "/System/Run" wouldn't be found in
    // a report that says "/System/Run.exe".
    EXPECT_NE(shortcut.fields.find(line + "\n"), std::string::npos) << line << "\n"
                                                                    << shortcut.fields;
  }
  EXPECT_EQ(opened_, std::vector<std::string>{dest + "/readme.txt"});
  EXPECT_EQ(ExitCaption(), "Finish");
  auto& f = Installer();
  // After Finish nothing can be chosen or started again; the exit button is the one control
  // checked here that must stay enabled.
  for (ui::Control* c :
       {&f.browse_button, &f.install_button, &f.russian_option, &f.shortcut_option}) {
    EXPECT_FALSE(c->enabled()) << c->def().name;
  }
  EXPECT_TRUE(f.exit_button.enabled());
}

// A package written on Windows: flink and frun separate folders with "\"
// and need not match the letter case of what the containers install.
// The product's folder already there in another letter case is the
// destination, as on Windows: no second folder beside it.
TEST_F(SequenceTest, TheProductFolderInAnotherLetterCaseIsTheDestination) {
  StandIn(Dir() / "main_container.exe");
  fs::create_directories(Games() + "/MYMOD");
  Prepare(kSettings, Games());
  Install();
  EXPECT_TRUE(backend_.boxes.empty()) << backend_.boxes[0].text;
  EXPECT_EQ(Argv("main_container.exe"),
            (std::vector<std::string>{(Dir() / "main_container.exe").string(), "e",
                                      "-o" + Games() + "/MYMOD", "-y"}));
  EXPECT_FALSE(fs::exists(Games() + "/MyMod"));
}

// A package written on Windows: flink and frun separate folders with "\"
// and need not match the letter case of what the containers install.
TEST_F(SequenceTest, ShortcutAndRunFileFoundAsWindowsFindsThem) {
  StandIn(Dir() / "main_container.exe",
          "mkdir -p \"${2#-o}/SYSTEM\" && : > \"${2#-o}/SYSTEM/Run.EXE\" && "
          ": > \"${2#-o}/ReadMe.TXT\"");
  Prepare(
      "[main]\nfname=MyMod\nitype=simple\n[link]\nflink=System\\run.exe\n[run]\n"
      "frun=.\\readme.txt\n",
      Games());
  Install();
  EXPECT_TRUE(backend_.boxes.empty()) << backend_.boxes[0].text;
  const std::string dest = Games() + "/MyMod";
  const Shortcut shortcut = ReadShortcut(Desktop() + "/MyMod.lnk");
  EXPECT_NE(shortcut.fields.find("Local path\t\t\t: " + dest + "/SYSTEM/Run.EXE\n"),
            std::string::npos)
      << shortcut.fields;
  // The "." from ".\readme.txt" stays in the path. The separator is turned round and the name
  // takes the letter case found on disk, but the path is not otherwise shortened.
  EXPECT_EQ(opened_, std::vector<std::string>{dest + "/./ReadMe.TXT"});
}

// In the window: what is not done is told in a box, and the installation
// goes on to Finish; a Steam game whose prefix cannot be told is refused in
// the error box before anything is made or run.
TEST_F(SequenceTest, WindowTellsWhatIsNotDoneAndRefusesAnUnknownSteamPrefix) {
  StandIn(Dir() / "main_container.exe");
  WriteFile(Dir() / "Pelgar.reg", "REGEDIT4\n");  // and no reg program anywhere
  // Copied into a string because setenv may invalidate the pointer that getenv returned, and the
  // value is needed again after Install.
  const std::string old_path = std::getenv("PATH");
  // A PATH with one folder that doesn't exist hides any reg or Wine program of the machine running
  // the test. It is put back right after Install, since the environment is shared by the tests
  // that follow in this process.
  setenv("PATH", (Dir() / "nowhere").c_str(), 1);
  Prepare(kSettings, Games());
  Install();
  setenv("PATH", old_path.c_str(), 1);
  const std::string dest = Games() + "/MyMod";
  // ASSERT rather than EXPECT: with no box, the test must stop before boxes[0] is read.
  ASSERT_EQ(backend_.boxes.size(), 1u);
  EXPECT_EQ(backend_.boxes[0].text, "The registry file " + (Dir() / "Pelgar.reg").string() +
                                        " was not applied: " + dest +
                                        " is in no Wine prefix, and there is no reg program to "
                                        "apply it.");
  EXPECT_EQ(backend_.boxes[0].buttons, ui::Buttons::Ok);
  // The registry step was not done, yet the later shortcut step was: a missing reg program doesn't
  // stop the sequence.
  EXPECT_TRUE(fs::exists(Desktop() + "/MyMod.lnk"));
  EXPECT_EQ(ExitCaption(), "Finish");
}

TEST_F(SequenceTest, SteamGameWithoutAKnownPrefixIsRefusedInTheErrorBox) {
  // The least that reads as a Windows program: "MZ" at the start, the header's offset 0x40 at
  // 0x3C, and "PE" with two zero bytes at that offset. The length 4 is passed explicitly because a
  // string built from the bare literal would end at its first zero byte.
  std::string pe(0x400, '\0');
  pe[0] = 'M';
  pe[1] = 'Z';
  pe[0x3C] = 0x40;
  pe.replace(0x40, 4, std::string("PE\0\0", 4));
  WriteFile(Dir() / "main_container.exe", pe);  // runs through Wine
  // Laid out like a Steam library, but with no appmanifest file in steamapps, so nothing links the
  // folder MyMod to a game's id.
  const fs::path common = Dir() / "lib/steamapps/common";
  fs::create_directories(common);
  Prepare(kSettings, common.string());
  Install();
  ASSERT_EQ(backend_.boxes.size(), 1u);
  EXPECT_EQ(backend_.boxes[0].icon, ui::Icon::Error);
  EXPECT_EQ(backend_.boxes[0].text,
            "The installation did not start: " + (common / "MyMod").string() +
                " is a Steam game's folder, and its Wine prefix cannot be told: no "
                "appmanifest_<id>.acf in " +
                (Dir() / "lib/steamapps").string() + " names the folder MyMod.");
  EXPECT_FALSE(fs::exists(common / "MyMod"));
}

TEST_F(SequenceTest, OptionsLeftOutAndNothingBesideTheInstaller) {
  // The container is there, so it is the option turned off in Prepare, not a missing file, that
  // keeps it from running.
  StandIn(Dir() / "russian_container.exe");
  StandIn(Dir() / "reg");  // but no Pelgar.reg
  Prepare("[main]\nfname=MyMod\nitype=simple\nlanguage=1\n[link]\nflink=Run\n", Games(), 1,
          /*russian=*/false, /*shortcut=*/false);
  Install();
  EXPECT_TRUE(backend_.boxes.empty());
  EXPECT_FALSE(fs::exists(Record() / "order"));  // no russian container, no registry step
  EXPECT_TRUE(fs::is_empty(Desktop()));
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(ExitCaption(), "Закрыть");
}

TEST_F(SequenceTest, DestinationEndingInASeparator) {
  StandIn(Dir() / "main_container.exe");
  Prepare("[main]\nitype=simple\n", Games());  // no product name
  Install();
  const std::vector<std::string> argv = Argv("main_container.exe");
  ASSERT_EQ(argv.size(), 4U);
  // With no fname nothing follows the separator, so the destination is the chosen folder plus "/".
  EXPECT_EQ(argv[2], "-o" + Games() + "/");
  // The command's line quotes the folder for reading, while the argument the child receives,
  // checked above, holds no quotes.
  EXPECT_EQ(installer::ContainerCommand("main_container.exe", "/games/").line,
            "main_container.exe e -o\"/games/\" -y");
  EXPECT_EQ(installer::RegistryCommand().line, "reg import Pelgar.reg");
}

TEST_F(SequenceTest, OddDestinationReachesTheChildIntact) {
  StandIn(Dir() / "main_container.exe");
  // Quotes, a variable, backquotes, separators, non-ASCII letters and a line break: a shell
  // anywhere on the way would expand or split this name. The product name adds $(mod) for the same
  // reason.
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

// A product name or folder the steps would not receive as asked is refused
// before anything is made or run; what a Linux program receives intact
// installs as it always has.
struct PathRow {
  bool windows_container;  // run through Wine: the folder becomes a Windows path
  const char* fname;
  const char* folder;                // below games/, made first
  std::optional<texts::Id> refusal;  // none: it installs
  const char* why;
};
class PathRefusalTest : public testing_support::InstallTest,
                        public testing::WithParamInterface<PathRow> {};

TEST_P(PathRefusalTest, RefusedBeforeAnythingRunsOrInstalledAsBefore) {
  const PathRow& row = GetParam();
  SCOPED_TRACE(std::string(row.why) + ": " + row.fname + " in " + row.folder);
  if (row.windows_container) {
    WriteFile(Dir() / "main_container.exe", testing_support::TinyPe() + "no archive here");
  } else {
    StandIn(Dir() / "main_container.exe");
  }
  const std::string picked = Games() + "/" + row.folder;
  fs::create_directories(picked);
  Prepare(std::string("[main]\nfname=") + row.fname + "\nitype=simple\n", picked);
  if (!row.refusal) {
    Install();
    EXPECT_TRUE(backend_.boxes.empty()) << backend_.boxes[0].text;
    EXPECT_EQ(Order(), std::vector<std::string>{"main_container.exe"});
    EXPECT_TRUE(fs::is_directory(picked + "/" + row.fname));
    return;
  }
  Installer().install_button.Click();
  ASSERT_EQ(backend_.boxes.size(), 1U);
  const std::string shown =
      *row.refusal == texts::Id::kFolderWindowsCannotHold ? picked + "/" + row.fname : row.fname;
  EXPECT_EQ(backend_.boxes[0].text,
            os::ToUtf8(texts::Say(false, *row.refusal, {os::Native(shown)})));
  EXPECT_FALSE(fs::exists(Record() / "order")) << "nothing ran";
  EXPECT_TRUE(fs::is_empty(picked)) << "nothing was made";
  EXPECT_FALSE(fs::exists(Dir() / "escaped"));
  EXPECT_FALSE(fs::exists(Dir().parent_path() / "escaped"));
}

using texts::Id;
INSTANTIATE_TEST_SUITE_P(
    Destinations, PathRefusalTest,
    testing::ValuesIn(std::vector<PathRow>{
        {false, "../../escaped", "picked", Id::kNameLeavesFolder, "two levels above the folder"},
        {false, "a/../../x", "picked", Id::kNameLeavesFolder, "above it through a subfolder"},
        {true, "..\\..\\escaped", "picked", Id::kNameLeavesFolder, "\\ is Wine's separator"},
        {false, "/MyMod", "picked", std::nullopt, "a doubled separator stays inside"},
        {false, "Mod..v2", "picked", std::nullopt, "dots inside a name are a name"},
        {false, "..\\..\\x", "picked", std::nullopt, "one Linux name for a Linux program"},
        {false, "CON", "My \"Best\" Mods", std::nullopt, "a Linux program takes any name"},
        {false, "MyMod", "back\\slash", std::nullopt, "a Linux name may hold \\"},
        {true, "MyMod", "My \"Best\" Mods", Id::kFolderWindowsCannotHold, "a quote ends -o"},
        {true, "MyMod", "back\\slash", Id::kFolderWindowsCannotHold, "\\ would cut the name"},
        {true, "MyMod", "trail\\", Id::kFolderWindowsCannotHold, "a trailing \\ too"},
        {true, "MyMod", "a\" b", Id::kFolderWindowsCannotHold, "a lone quote"},
        {true, "MyMod", "aux.d", Id::kFolderWindowsCannotHold, "a device name in the path"},
        {true, "My\"Mod", "picked", Id::kNameWindowsCannotHold, "a quote in the name"},
        {true, "CON", "picked", Id::kNameWindowsCannotHold, "the console, not a folder"},
        {true, "Mod.", "picked", Id::kNameWindowsCannotHold, "Windows drops the dot"},
    }));

// The failure names the step that failed, whichever steps before it did not
// run because the package does not ship them.
TEST_F(SequenceTest, FailureNamesTheStepThatFailed) {
  struct Row {
    std::vector<std::pair<std::string, int>> programs;  // stand-ins and their exit codes
    const char* named;
    const char* why;
  } rows[] = {
      {{{"main_container.exe", 0}, {"reg", 4}}, "reg", "no data container, the registry fails"},
      {{{"data_container.exe", 3}}, "data_container.exe", "a lone data container fails"},
      {{{"main_container.exe", 0}, {"data_container.exe", 5}}, "data_container.exe", "both ran"},
      {{{"main_container.exe", 6}, {"data_container.exe", 0}}, "main_container.exe", "the first"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    for (const char* name : {"main_container.exe", "data_container.exe", "reg", "Pelgar.reg"})
      fs::remove(Dir() / name);
    int failing = 0;
    for (const auto& [name, code] : row.programs) {
      StandIn(Dir() / name, "exit " + std::to_string(code));
      if (code != 0) failing = code;
    }
    WriteFile(Dir() / "Pelgar.reg", "REGEDIT4\n");
    backend_.boxes.clear();
    Prepare(kSettings, Games(), 0, false, false);
    Install();
    ASSERT_EQ(backend_.boxes.size(), 1U);
    EXPECT_EQ(backend_.boxes[0].text, std::string("Installation failed: ") + row.named +
                                          " ended with exit code " + std::to_string(failing) + ".");
  }
}

// While another installation holds the destination, Install tells so in
// the error box and runs nothing; once it is released, it installs.
TEST_F(SequenceTest, AFolderAnotherInstallationHoldsIsRefused) {
  StandIn(Dir() / "main_container.exe");
  const std::string dest = Games() + "/MyMod";
  fs::create_directories(dest);
  auto other = std::make_unique<os::FolderLock>();
  ASSERT_TRUE(other->Take(Games() + "/./MyMod/"));  // another spelling of the folder
  Prepare(kSettings, Games(), 0, false, false);
  Installer().install_button.Click();
  ASSERT_EQ(backend_.boxes.size(), 1U);
  EXPECT_EQ(backend_.boxes[0].text, "Nothing was installed: another installation into " + dest +
                                        " is running. Wait until it ends.");
  EXPECT_FALSE(fs::exists(Record() / "order"));
  other.reset();
  backend_.boxes.clear();
  Prepare(kSettings, Games(), 0, false, false);
  Install();
  EXPECT_TRUE(backend_.boxes.empty()) << backend_.boxes[0].text;
  EXPECT_EQ(Order(), std::vector<std::string>{"main_container.exe"});
}

// Install into a folder this user may not write in (root's, the installer
// run as nobody): the error box says so and what to do, before any step;
// the destination stays as it was.
TEST_F(SequenceTest, AFolderThisUserMayNotWriteInIsRefusedInTheErrorBox) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder nobody may not write in";
  StandIn(Dir() / "main_container.exe");
  const std::string dest = Games() + "/MyMod";
  fs::create_directories(dest);
  Prepare(kSettings, Games(), 0, false, false);
  EXPECT_AS_NOBODY({
    Installer().install_button.Click();
    return backend_.boxes.size() == 1 &&
           backend_.boxes[0].text ==
               "Nothing was installed: this user may not write in the folder " + dest +
                   " (Permission denied). Choose another folder, or run the installer as a user "
                   "who may write there." &&
           !fs::exists(Record() / "order") && fs::is_empty(dest);
  });
}

// A Pelgar.reg that is no file is not handed to the registry tool (a FIFO
// would hold it until someone writes, a device for ever): told, and the
// installation goes on to Finish.
TEST_F(SequenceTest, ARegistryFileThatIsNoFileIsToldNotRead) {
  StandIn(Dir() / "main_container.exe");
  StandIn(Dir() / "reg", "cat Pelgar.reg > /dev/null");
  struct Row {
    const char* why;
    std::function<void(const fs::path&)> make;
  } rows[] = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
      {"a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove(Dir() / "Pelgar.reg");
    fs::remove(Record() / "order");
    row.make(Dir() / "Pelgar.reg");
    backend_.boxes.clear();
    Prepare(kSettings, Games(), 0, false, false);
    Install();
    ASSERT_EQ(backend_.boxes.size(), 1U);
    EXPECT_EQ(backend_.boxes[0].text, "The registry file " + (Dir() / "Pelgar.reg").string() +
                                          " was not applied: it is a FIFO, a device or a socket, "
                                          "not a file.");
    EXPECT_EQ(Order(), std::vector<std::string>{"main_container.exe"}) << "reg never started";
    EXPECT_EQ(ExitCaption(), "Finish");
  }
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
  // Shows that the list of open files was really recorded; an empty record would also lack
  // "inherit-me" and pass the check above.
  EXPECT_NE(fds.find("0 ->"), std::string::npos) << fds;
}

// Each program is found where Windows would find a bare name, and is given
// its resolved full path as argument zero (self-extracting programs open it
// to find their payload).  Compiled stand-ins record what they were given
// and which file the system started: a script cannot show its argument zero.
TEST_F(SequenceTest, ProgramsAreLookedUpBesideTheInstallerThenHereThenOnThePath) {
  testing_support::TempDir here;
  testing_support::TempDir on_path;
  const std::string old_path = getenv("PATH");
  // Put in front of the old PATH, so a reg program installed on the machine can't be found first.
  setenv("PATH", (on_path.path().string() + ":" + old_path).c_str(), 1);
  setenv("PELGAR_TEST_RECORD", Record().c_str(), 1);
  // `found` is where the lookup must stop, and `shadowed` holds the places that come later in the
  // search. Each of those gets a copy too, so a wrong order starts a copy with another path and
  // shows in the checks at the end. For instance, data_container.exe is missing beside the
  // installer, so the copy in the current folder must win over the one on PATH.
  const struct {
    const char* name;
    fs::path found;
    std::vector<fs::path> shadowed;
  } cases[] = {
      {"main_container.exe", Dir(), {here.path(), on_path.path()}},
      {"data_container.exe", here.path(), {on_path.path()}},
      {"reg", on_path.path(), {}},
  };
  for (const auto& c : cases) {
    fs::copy_file(PELGAR_RECORDING_STANDIN, c.found / c.name);
    for (const fs::path& folder : c.shadowed)
      fs::copy_file(PELGAR_RECORDING_STANDIN, folder / c.name);
  }
  WriteFile(here.path() / "Pelgar.reg", "");
  Prepare(kSettings, Games());
  // Changed after Prepare and before Install, so that the lookups made by Install see `here` as
  // the current folder.
  fs::current_path(here.path());
  Install();
  setenv("PATH", old_path.c_str(), 1);
  unsetenv("PELGAR_TEST_RECORD");
  EXPECT_EQ(backend_.Errors(), std::vector<std::string>{});
  EXPECT_EQ(Order(), (std::vector<std::string>{"main_container.exe", "data_container.exe", "reg"}));
  for (const auto& c : cases) {
    const std::string path = (c.found / c.name).string();
    const std::vector<std::string> argv = Argv(c.name);
    ASSERT_FALSE(argv.empty()) << c.name;
    EXPECT_EQ(argv[0], path) << c.name;
    // This is the file the system started, while argv[0] is only what the program was told; both
    // must be the same full path.
    EXPECT_EQ(ReadFile(Record() / (std::string(c.name) + ".exe")), path) << c.name;
  }
}

// Exit, Cancel's caption aside, and Finish end the process with exit code 0
// at every stage.
TEST_F(SequenceTest, ExitEndsTheProgramWithCodeZeroAtEveryStage) {
  const struct {
    const char* stage;
    std::function<void()> reach;
    const char* caption;
  } cases[] = {
      {"language just chosen",
       [this] {
         Start();
         ChooseLanguage(0);
       },
       "Exit"},
      {"destination chosen", [this] { Prepare(kSettings, Games()); }, "Exit"},
      {"finished",
       [this] {
         Prepare(kSettings, Games());
         Install();
       },
       "Finish"},
      {"after a failed step",
       [this] {
         StandIn(Dir() / "main_container.exe", "exit 1");
         Prepare(kSettings, Games());
         Install();
       },
       "Cancel"},
  };
  for (const auto& c : cases) {
    c.reach();
    EXPECT_EQ(ExitCaption(), c.caption) << c.stage;
    // On the headless backend the end of the process is the exception ui::ProcessEnded, so the
    // line after Click is reached only if the program did not end.
    try {
      Installer().exit_button.Click();
      ADD_FAILURE() << c.stage << ": the process goes on";
    } catch (const ui::ProcessEnded& e) {
      EXPECT_EQ(e.code, 0) << c.stage;
    }
  }
}

// --- While a step runs ----------------------------------------------------------

// Whether a process is there and not a zombie.
bool Alive(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The program's name stands in parentheses and may itself contain ")" or spaces, so the last ")"
  // is taken. The state letter is two places on: in "123 (sh) S 1" the ")" is at index 7 and the
  // "S" at 9. Text without a ")" counts as not running.
  const size_t end = stat.rfind(')');
  return end != std::string::npos && stat.size() > end + 2 && stat[end + 2] != 'Z';
}

pid_t PidIn(const fs::path& file) { return static_cast<pid_t>(std::atoi(ReadFile(file).c_str())); }

// Holds an installation inside its first step. LongContainer scripts that step,
// InstallUntilRunning presses Install and notes the two pids, and the step then ends through the
// file "go" or by being stopped. Tests that go round more than once empty Record() first, because
// a leftover "go" would end the container early and a leftover child.pid would end the wait too
// soon.
class RunningStepTest : public SequenceTest {
 protected:
  // main_container.exe writes `megabytes`, starts a child of its own and
  // runs until the file "go" appears; data_container.exe ends at once.
  void LongContainer(int megabytes = 0) {
    // The payload is written before either pid file, so all its bytes are out once the test sees
    // the step running. main.pid comes before child.pid, which is why waiting for the second is
    // enough. After "go", the last line ends the sleeping child.
    StandIn(Dir() / "main_container.exe", "head -c " + std::to_string(megabytes << 20) +
                                              " /dev/zero > \"${2#-o}/payload\"\n"
                                              "echo $$ > \"$d/main.pid\"\n"
                                              "sleep 60 & echo $! > \"$d/child.pid\"\n"
                                              "while [ ! -e \"$d/go\" ]; do sleep 0.05; done\n"
                                              "kill $!");
    StandIn(Dir() / "data_container.exe");
  }
  // Presses Install and runs the loop until the long container is running.
  void InstallUntilRunning() {
    backend_.answers.clear();  // what Prepare left for a warning not given
    Installer().install_button.Click();
    ASSERT_TRUE(backend_.RunUntil([this] { return fs::exists(Record() / "child.pid"); }));
    main_ = PidIn(Record() / "main.pid");
    child_ = PidIn(Record() / "child.pid");
  }
  bool RunToTheEnd(int ms = 20000) {
    return backend_.RunUntil([this] { return !Installer().installing(); }, ms);
  }
  std::string Strip() { return os::ToUtf8(Installer().install_progress.text()); }

  pid_t main_ = 0;
  pid_t child_ = 0;
};

TEST_F(RunningStepTest, ProgressShowsTheStepAndWhatItHasWritten) {
  const struct {
    int language;
    // LongContainer(3) writes 3 << 20 = 3145728 bytes, shown as 3.0, so a MB here is 2^20 bytes;
    // counted in millions it would be 3.1. Two steps are counted because there is no Russian
    // container or registry file. The Russian text uses a decimal comma.
    const char* text;
  } cases[] = {
      {0, "Installing: main_container.exe (1 of 2), 3.0 MB written"},
      {1, "Установка: main_container.exe (1 из 2), записано 3,0 МБ"},
  };
  for (const auto& c : cases) {
    fs::remove_all(Record());
    fs::create_directories(Record());
    fs::remove_all(Games() + "/MyMod");
    LongContainer(3);
    Prepare(kSettings, Games(), c.language);
    EXPECT_FALSE(Installer().install_progress.visible());
    InstallUntilRunning();
    EXPECT_TRUE(Installer().install_progress.visible());
    // Sampled by the timer: the figure catches up with what was written.
    EXPECT_TRUE(backend_.RunUntil([&] { return Strip() == c.text; }, 5000)) << Strip();
    EXPECT_FALSE(Installer().install_progress.progress().has_value());  // total unknown
    WriteFile(Record() / "go", "");
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_FALSE(Installer().install_progress.visible());
    EXPECT_EQ(Order(), (std::vector<std::string>{"main_container.exe", "data_container.exe"}));
  }
}

TEST_F(RunningStepTest, CancelYesEndsTheStepAndEverythingItStarted) {
  const struct {
    int language;
    const char* question;
    const char* notice;
    const char* button;
  } cases[] = {
      {0, "Stop the installation? What has been installed so far stays in ",
       "The installation was stopped and is incomplete. What was installed so far is in ", "Exit"},
      {1, "Прервать установку? Уже установленное останется в ",
       "Установка прервана и не завершена. Уже установленное осталось в ", "Выход"},
  };
  for (const auto& c : cases) {
    fs::remove_all(Record());
    fs::create_directories(Record());
    opened_.clear();
    LongContainer();
    Prepare(kSettings, Games(), c.language);
    InstallUntilRunning();
    // Boxes are counted from here, since earlier ones may already be in the list.
    const size_t boxes = backend_.boxes.size();
    // Queued before the click, because the question is asked and answered inside it.
    backend_.answers.push_back(ui::Answer::Yes);
    const auto pressed = std::chrono::steady_clock::now();
    Installer().exit_button.Click();
    ASSERT_TRUE(RunToTheEnd(4000));
    // Neither process ignores SIGTERM, so the end must come well before the three seconds after
    // which os::Child sends SIGKILL.
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(1));
    EXPECT_FALSE(Alive(main_));
    EXPECT_FALSE(Alive(child_));
    const std::string destination = Games() + "/MyMod.";
    ASSERT_EQ(backend_.boxes.size(), boxes + 2);
    EXPECT_EQ(backend_.boxes[boxes].text, c.question + destination);
    EXPECT_EQ(backend_.boxes[boxes].buttons, ui::Buttons::YesNo);
    EXPECT_EQ(backend_.boxes[boxes + 1].text, c.notice + destination);
    EXPECT_EQ(Installer().sequence()->state(), installer::Sequence::State::Cancelled);
    // The second container must not start once the first has been stopped.
    EXPECT_EQ(Order(), std::vector<std::string>{"main_container.exe"});
    EXPECT_TRUE(fs::is_empty(Desktop()));
    EXPECT_TRUE(opened_.empty());
    EXPECT_EQ(ExitCaption(), c.button);
    EXPECT_FALSE(Installer().install_progress.visible());
    EXPECT_THROW(Installer().exit_button.Click(), ui::ProcessEnded);  // exits as before
  }
}

TEST_F(RunningStepTest, CancelNoGoesOnEvenWhenTheStepEndsWhileAsking) {
  LongContainer();
  Prepare(kSettings, Games());
  InstallUntilRunning();
  backend_.answers.push_back(ui::Answer::No);
  // The step ends while the question is open, and the loop runs under it:
  // the next step waits for the answer.
  std::vector<std::string> order_while_asking;
  backend_.OnQuestion = [&](const std::string&) {
    WriteFile(Record() / "go", "");
    // The condition is never true, so the loop runs for the full 500 ms. That gives the installer
    // time to notice that the step has ended and, if it were going to, to start the next one.
    backend_.RunUntil([] { return false; }, 500);
    order_while_asking = Order();
  };
  Installer().exit_button.Click();
  // Click returns only after the question is answered, so the order noted in the callback is ready
  // here.
  EXPECT_EQ(order_while_asking, std::vector<std::string>{"main_container.exe"});
  ASSERT_TRUE(RunToTheEnd());
  EXPECT_EQ(Order(), (std::vector<std::string>{"main_container.exe", "data_container.exe"}));
  EXPECT_EQ(ExitCaption(), "Finish");
  EXPECT_EQ(backend_.boxes.size(), 1u);  // the question only
  EXPECT_TRUE(fs::exists(Desktop() + "/MyMod.lnk"));
}

TEST_F(RunningStepTest, ClosedOrAskedToEndDuringAStepStopsWithoutAskingThenEnds) {
  // Outside a step nothing changes: a close request is ignored, an end
  // request ends at once.
  LongContainer();
  Prepare(kSettings, Games());
  Installer().window.RequestClose();
  int ended = 0;
  app_->RequestEnd([&] { ++ended; });
  EXPECT_EQ(ended, 1);
  EXPECT_TRUE(backend_.boxes.empty());

  // The two requests finish differently. A closed window ends the program itself, so ProcessEnded
  // comes out of the loop; an end request only calls its callback once the step is over, and the
  // loop returns normally.
  for (const bool close : {true, false}) {
    fs::remove_all(Record());
    fs::create_directories(Record());
    Prepare(kSettings, Games());
    InstallUntilRunning();
    const size_t boxes = backend_.boxes.size();
    ended = 0;
    if (close) {
      Installer().window.RequestClose();
      try {
        RunToTheEnd(4000);
        ADD_FAILURE() << "the program did not end";
      } catch (const ui::ProcessEnded& e) {
        EXPECT_EQ(e.code, 0);
      }
    } else {
      // No answer is queued, since neither way of ending may ask a question.
      app_->RequestEnd([&] { ++ended; });
      EXPECT_EQ(ended, 0);  // not before the step is over
      ASSERT_TRUE(RunToTheEnd(4000));
      EXPECT_EQ(ended, 1);
    }
    EXPECT_FALSE(Alive(main_)) << close;
    EXPECT_FALSE(Alive(child_)) << close;
    EXPECT_EQ(backend_.boxes.size(), boxes) << close;  // nothing asked, nothing told
    EXPECT_EQ(Order(), std::vector<std::string>{"main_container.exe"});
  }
}

}  // namespace
