// Browse: the folder picker's prompt and the install-type rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "os/files.h"
#include "program_fixture.h"
#include "shell/BrowseFolder.h"

namespace {

using testing_support::ProgramTest;
using testing_support::WriteFile;
namespace fs = std::filesystem;

// The separator the installer joins with, and a path written with "/" in
// the system's own separators: the same rules are tested on both systems.
#ifdef _WIN32
constexpr const char* kSeparator = "\\";
std::string Native(std::string path) {
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}
// A folder the picker returns that ends in a separator.
const std::string kRoot = "C:\\";
#else
constexpr const char* kSeparator = "/";
std::string Native(std::string path) { return path; }
const std::string kRoot = "/";
#endif

class DestinationTest : public ProgramTest {
 protected:
  // Starts with these settings and the English captions shown.
  void StartWith(const std::string& main_section) {
    WriteIni("[main]\n" + main_section);
    Start();
    Installer().window.Show();
  }
  // Presses Browse with the picker answering `folder` ("" cancels).
  void Browse(const std::string& folder) {
    backend_.folders.push_back(folder);
    Installer().browse_button.Click();
  }
  std::string destination_edit() { return Installer().destination_edit.text().bytes; }
  bool InstallEnabled() { return Installer().install_button.enabled(); }
  std::string Games() const { return (Dir() / "games").string(); }
};

TEST_F(DestinationTest, InstallTypeRules) {
  const struct {
    const char* name;
    const char* itype;
    std::vector<const char*> files;  // below the chosen folder; a trailing "/" makes a folder
    const char* destination;         // what follows the chosen folder in destination_edit
    bool install;
  } cases[] = {
      {"simple", "simple", {}, "/MyMod", true},
      {"gothic", "gothic", {"System/Gothic.exe"}, "", true},
      {"gothic mod", "gothic", {"System/GothicMod.exe"}, "", true},
      {"gothic without its exe", "gothic", {"System/Gothic2.exe", "Gothic.exe"}, "", false},
      {"gothic exe in other letter case", "gothic", {"system/GOTHIC.EXE"}, "", true},
      {"gothic exe is a folder", "gothic", {"System/Gothic.exe/"}, "", false},
      // Found in another letter case, a folder is still not the game's file.
      {"gothic exe is a folder in other letter case", "gothic", {"system/GOTHIC.EXE/"}, "", false},
      {"g2notr", "g2notr", {"System/Gothic2.exe"}, "", true},
      {"g2notr exe not below System", "g2notr", {"Gothic2.exe"}, "", false},
      {"g2notr exe in other letter case", "g2notr", {"SYSTEM/gothic2.Exe"}, "", true},
      {"goth3c", "goth3c", {"Gothic3.exe"}, "", true},
      {"goth3c exe below System", "goth3c", {"System/Gothic3.exe"}, "", false},
      {"goth3c exe in other letter case", "goth3c", {"GOTHIC3.EXE"}, "", true},
      {"type simple in other letter case", "Simple", {"System/Gothic.exe"}, "", false},
      {"type gothic in other letter case", "Gothic", {"System/Gothic.exe"}, "", false},
      {"type g2notr in other letter case", "G2NOTR", {"System/Gothic2.exe"}, "", false},
      {"type goth3c in other letter case", "Goth3C", {"Gothic3.exe"}, "", false},
      {"no type", "", {}, "", false},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove_all(Games(), ec);
    fs::create_directory(Games());
    for (std::string f : c.files) {
      if (f.back() == '/') {
        fs::create_directories(Games() + "/" + f);
      } else {
        WriteFile(Games() + "/" + f, "exe");
      }
    }
    StartWith(std::string("fname=MyMod\nitype=") + c.itype + "\n");
    Browse(Games());
    EXPECT_EQ(destination_edit(), Games() + Native(c.destination)) << c.name;
    EXPECT_EQ(InstallEnabled(), c.install) << c.name;
    EXPECT_TRUE(backend_.boxes.empty())  // no warning for these
        << c.name << (backend_.boxes.empty() ? "" : ": " + backend_.boxes[0].text);
  }
}

TEST_F(DestinationTest, ARefusedFolderSaysWhyUntilAGoodOneIsTaken) {
  const std::string good = Games() + Native("/good");
  const std::string bad = Games() + Native("/bad");
  for (const char* exe : {"System/Gothic.exe", "System/Gothic2.exe", "Gothic3.exe"})
    WriteFile(good + Native("/" + std::string(exe)), "exe");
  WriteFile(bad + Native("/Gothic2.exe"), "exe");  // the right name in the wrong place
  const struct {
    const char* settings;
    std::vector<std::string> picks;   // in turn; "" cancels
    std::optional<std::string> line;  // after the last pick; none: hidden
    const char* why;
  } kCases[] = {
      {"itype=g2notr\n",
       {bad},
       "No Gothic2.exe in the System folder of " + bad + ".",
       "which executable, where, and the folder"},
      {"itype=g2notr\nlanguage=1\n",
       {bad},
       "В папке System в " + bad + " нет Gothic2.exe.",
       "in Russian"},
      {"itype=gothic\n",
       {bad},
       "No GothicMod.exe or Gothic.exe in the System folder of " + bad + ".",
       "both of Gothic's names"},
      {"itype=goth3c\nlanguage=1\n",
       {bad},
       "В " + bad + " нет Gothic3.exe.",
       "Gothic 3's lies in the folder itself"},
      {"itype=g2notr\n",
       {bad, bad},
       "No Gothic2.exe in the System folder of " + bad + ".",
       "it stays while the folder stays refused"},
      {"itype=g2notr\n", {bad, good}, std::nullopt, "a good folder takes it away"},
      {"itype=g2notr\n", {bad, ""}, std::nullopt, "a cancelled picker took no folder"},
      {"itype=simple\nfname=M\n", {bad}, std::nullopt, "a standalone product refuses nothing"},
      {"itype=other\n", {bad}, std::nullopt, "nor does an unknown type"},
  };
  for (const auto& c : kCases) {
    StartWith(c.settings);
    for (const std::string& pick : c.picks) Browse(pick);
    const ui::Control& line = Installer().refusal_label;
    EXPECT_EQ(line.visible(), c.line.has_value()) << c.why;
    if (c.line) {
      EXPECT_EQ(os::ToUtf8(line.text()), *c.line) << c.why;
    }
  }
}

TEST_F(DestinationTest, CancelledPicks) {
  const struct {
    const char* itype;
    const char* destination;
  } cases[] = {{"simple", "/MyMod"}, {"gothic", ""}, {"g2notr", ""}, {"goth3c", ""}};
  fs::create_directories(Games() + "/System");
  WriteFile(Games() + "/System/Gothic.exe", "");
  WriteFile(Games() + "/System/Gothic2.exe", "");
  WriteFile(Games() + "/Gothic3.exe", "");
  for (const auto& c : cases) {
    StartWith(std::string("fname=MyMod\nitype=") + c.itype + "\n");
    Browse(Games());
    EXPECT_TRUE(InstallEnabled()) << c.itype;
    Browse("");  // a second Browse, cancelled
    EXPECT_EQ(destination_edit(), Native(c.destination)) << c.itype;
    EXPECT_FALSE(InstallEnabled()) << c.itype;
  }
}

TEST_F(DestinationTest, RootAndEmptyProductNameJoinWithoutNormalising) {
  StartWith("fname=MyMod\nitype=simple\n");
  Browse(kRoot);
  EXPECT_EQ(destination_edit(), kRoot + kSeparator + "MyMod");
  EXPECT_TRUE(InstallEnabled());

  // No product name: the emptiness test looks into the chosen folder itself.
  WriteFile(Games() + "/old.txt", "");
  StartWith("itype=simple\n");
  backend_.answers.push_back(ui::Answer::Yes);
  Browse(Games());
  EXPECT_EQ(destination_edit(), Games() + kSeparator);
  EXPECT_EQ(backend_.boxes.size(), 1U);
}

TEST_F(DestinationTest, WarningForANonEmptySimpleDestination) {
  WriteFile(Games() + "/MyMod/readme.txt", "");
  fs::create_directories(Dir() / "other");
  StartWith("fname=MyMod\nitype=simple\n");

  // Yes changes nothing.
  backend_.answers.push_back(ui::Answer::Yes);
  Browse(Games());
  ASSERT_EQ(backend_.boxes.size(), 1U);
  const auto& box = backend_.boxes[0];
  EXPECT_EQ(box.caption, "Warning");
  EXPECT_EQ(box.text, "Directory you have selected is not empty. Do you want to continue?");
  EXPECT_EQ(box.buttons, ui::Buttons::YesNo);
  EXPECT_EQ(box.icon, ui::Icon::None);
  EXPECT_EQ(box.owner, &Installer().window);
  EXPECT_EQ(destination_edit(), Games() + Native("/MyMod"));
  EXPECT_TRUE(InstallEnabled());
  EXPECT_EQ(backend_.folder_requests.size(), 1U);

  // No opens the picker again at once; the second answer stands.
  backend_.answers.push_back(ui::Answer::No);
  backend_.folders = {Games(), (Dir() / "other").string()};
  Installer().browse_button.Click();
  EXPECT_EQ(backend_.folder_requests.size(), 3U);
  EXPECT_EQ(backend_.boxes.size(), 2U);
  EXPECT_EQ(destination_edit(), Native((Dir() / "other/MyMod").string()));
  EXPECT_TRUE(installer::shared.destination_empty);
}

TEST_F(DestinationTest, NoWarningForGameTypesOrHiddenContent) {
  WriteFile(Games() + "/System/Gothic2.exe", "");
  StartWith("itype=g2notr\n");
  Browse(Games());
  EXPECT_TRUE(backend_.boxes.empty());
  EXPECT_FALSE(installer::shared.destination_empty);

  // A hidden entry counts as content.
  WriteFile(Games() + "/MyMod/.hidden", "");
  StartWith("fname=MyMod\nitype=simple\n");
  backend_.answers.push_back(ui::Answer::Yes);
  Browse(Games());
  EXPECT_EQ(backend_.boxes.size(), 1U);
}

TEST_F(DestinationTest, FolderThatCannotBeListedCountsAsEmpty) {
  WriteFile(Games() + "/MyMod/readme.txt", "");
  chmod((Games() + "/MyMod").c_str(), 0);
  StartWith("fname=MyMod\nitype=simple\n");
  const std::string games = Games();
  EXPECT_AS_NOBODY({
    backend_.folders.push_back(games);
    Installer().browse_button.Click();
    return backend_.boxes.empty() && installer::shared.destination_empty;
  });
}

TEST_F(DestinationTest, PromptFollowsTypeNameAndLanguage) {
  const struct {
    const char* itype;
    int language;
    std::optional<std::string> prompt;
  } cases[] = {
      {"simple", 0, "Select a destination directory where 'My Mod' will be installed."},
      {"simple", 1, "Выбор директории для установки 'My Mod'."},
      {"gothic", 0, "Please, show the path to 'Gothic' directory."},
      {"gothic", 1, "Укажите путь к установленной игре 'Готика'."},
      {"g2notr", 0, "Please, show the path to 'Gothic 2: Night of The Raven' directory."},
      {"g2notr", 1, "Укажите путь к установленной игре 'Готика 2: Ночь Ворона'."},
      {"goth3c", 0, "Please, show the path to 'Gothic 3' directory."},
      {"goth3c", 1, "Укажите путь к установленной игре 'Готика 3'."},
      {"GOTHIC", 1, std::nullopt},
      {"", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    StartWith("fname=My Mod\nitype=" + std::string(c.itype) +
              "\nlanguage=" + std::to_string(c.language) + "\n");
    Browse("");
    ASSERT_EQ(backend_.folder_requests.size(), 1U);
    const auto& request = backend_.folder_requests[0];
    EXPECT_EQ(request.prompt, c.prompt) << c.itype << c.language;
    EXPECT_EQ(request.root, "");
    EXPECT_EQ(request.initial_path, "");
    EXPECT_EQ(request.owner, &Installer().window);
  }
}

TEST_F(DestinationTest, LanguageIsRefreshedByThePickerAlone) {
  WriteFile(Games() + "/MyMod/readme.txt", "");
  StartWith("fname=MyMod\nitype=simple\nlanguage=0\n");
  WriteIni("[main]\nfname=MyMod\nitype=simple\nlanguage=1\n");  // changed while running
  backend_.answers.push_back(ui::Answer::Yes);
  Browse(Games());
  ASSERT_EQ(backend_.folder_requests.size(), 1U);
  EXPECT_EQ(backend_.folder_requests[0].prompt, "Выбор директории для установки 'MyMod'.");
  ASSERT_EQ(backend_.boxes.size(), 1U);
  EXPECT_EQ(backend_.boxes[0].caption, "Внимание");
  EXPECT_EQ(backend_.boxes[0].text,
            "Выбранная Вами директория содержит файлы. Вы хотите продолжить?");
  EXPECT_EQ(os::ToUtf8(Installer().browse_button.text()), "Browse");  // captions stay English
}

TEST_F(DestinationTest, UnusualPathsAreKeptAsTheyAre) {
  const std::string odd = (Dir() / "My \"odd\" $HOME `x` Игры").string();
  fs::create_directories(odd);
  const std::string long_path = "/nonexistent/" + std::string(4000, 'a');
  const struct {
    const char* fname;
    std::string folder;
  } cases[] = {{"Мой мод \"1\"", odd}, {"MyMod", long_path}};
  for (const auto& c : cases) {
    StartWith(std::string("itype=simple\nfname=") + c.fname + "\n");
    Browse(c.folder);
    EXPECT_EQ(destination_edit(), c.folder + "/" + c.fname);
    EXPECT_TRUE(InstallEnabled());
    EXPECT_TRUE(backend_.boxes.empty());
  }
}

// Browse through the system's own joining ("\\" on Windows): the product
// folder is joined without normalising, a second Browse that is cancelled
// leaves only the product name, and an unrecognised type takes the folder
// as picked and never enables Install.
TEST_F(DestinationTest, BrowseJoinsAsTheSystemJoins) {
  fs::create_directories(Games());
  const struct {
    const char* why;
    const char* settings;
    std::vector<std::string> picks;  // one Browse each; "" cancels
    std::string destination;
    bool install;
  } cases[] = {
      {"empty fname", "fname=\nitype=simple\n", {Games()}, Games() + kSeparator, true},
      {"a drive root", "fname=MyMod\nitype=simple\n", {kRoot}, kRoot + kSeparator + "MyMod", true},
      {"a second Browse cancelled",
       "fname=MyMod\nitype=simple\n",
       {Games(), ""},
       std::string(kSeparator) + "MyMod",
       false},
      {"an unrecognised type", "fname=MyMod\nitype=Simple\n", {Games()}, Games(), false},
      {"an unrecognised type at a root", "fname=MyMod\nitype=\n", {kRoot}, kRoot, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    StartWith(c.settings);
    for (const std::string& folder : c.picks) Browse(folder);
    EXPECT_EQ(destination_edit(), c.destination);
    EXPECT_EQ(InstallEnabled(), c.install);
    EXPECT_TRUE(backend_.boxes.empty());
  }
}

}  // namespace

// A path relative to the destination as a Windows package writes it.
TEST_F(DestinationTest, PathBelowTheDestinationAsWindowsFindsIt) {
  const std::string dest = (Dir() / "dest").string();
  WriteFile(Dir() / "dest/System/Gothic.EXE", "");
  WriteFile(Dir() / "dest/Data/readme.txt", "");
  WriteFile(Dir() / "dest/data2/ReadMe.txt", "");
  const struct {
    const char* relative;
    std::string found;
  } cases[] = {
      {"System/Gothic.EXE", dest + "/System/Gothic.EXE"},
      {"System\\Gothic.exe", dest + "/System/Gothic.EXE"},
      {"SYSTEM\\gothic.exe", dest + "/System/Gothic.EXE"},
      {"data\\README.TXT", dest + "/Data/readme.txt"},
      {"Data2/readme.txt", dest + "/data2/ReadMe.txt"},
      // Not there: the rest as written, with "/" between the parts.
      {"System\\Missing\\Game.exe", dest + "/System/Missing/Game.exe"},
      {"Nowhere\\a.exe", dest + "/Nowhere/a.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(os::FindPathBelow(dest, c.relative), c.found) << c.relative;
}
