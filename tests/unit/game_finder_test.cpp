// The game finder on fake home folders: Steam (native and Flatpak, two
// libraries more), Proton, Lutris, Heroic and plain Wine prefixes, and
// folders that only look like a game.
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>

#include <algorithm>
#include <set>

#include "installer/GameFinder.h"
#include "os/games.h"
#include "os/steam.h"
#include "tests/unit/fixture.h"

namespace {

using installer::InstallType;
using testing_support::WriteFile;
namespace fs = std::filesystem;

std::string Manifest(const std::string& installdir, const std::string& last_played) {
  return "\"AppState\"\n{\n\t\"appid\"\t\t\"1\"\n\t\"installdir\"\t\t\"" + installdir +
         "\"\n\t\"LastPlayed\"\t\t\"" + last_played + "\"\n}\n";
}

std::string LibraryList(const std::vector<std::string>& paths) {
  std::string text = "\"libraryfolders\"\n{\n";
  for (size_t i = 0; i < paths.size(); ++i)
    text += "\t\"" + std::to_string(i) + "\"\n\t{\n\t\t\"path\"\t\t\"" + paths[i] + "\"\n\t}\n";
  return text + "}\n";
}

void MakePrefix(const fs::path& prefix) {
  WriteFile(prefix / "system.reg", "WINE REGISTRY Version 2\n#arch=win64\n");
  fs::create_directories(prefix / "drive_c" / "windows");
}

// The folder and what is directly in it last written at `seconds`.
void SetWritten(const fs::path& folder, std::int64_t seconds) {
  const timeval times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  for (const auto& entry : fs::directory_iterator(folder)) lutimes(entry.path().c_str(), times);
  lutimes(folder.c_str(), times);
}

class GameFinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("pelgar-games-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    home_ = root_ / "home";
    const fs::path native = home_ / ".local/share/Steam";
    const fs::path flatpak = home_ / ".var/app/com.valvesoftware.Steam/.local/share/Steam";
    const fs::path second = root_ / "disk2/SteamLibrary";
    const fs::path third = root_ / "disk3/SteamLibrary";

    // Native Steam: Gothic II in its own folder, a second library listed.
    WriteFile(native / "steamapps/libraryfolders.vdf",
              LibraryList({native.string(), second.string()}));
    WriteFile(native / "steamapps/appmanifest_39510.acf", Manifest("Gothic II", "1700000000"));
    WriteFile(native / "steamapps/common/Gothic II/System/Gothic2.exe", "MZ");
    // A manifest for Gothic 3 whose folder lacks the game.
    WriteFile(native / "steamapps/appmanifest_39500.acf", Manifest("Gothic 3", "0"));
    fs::create_directories(native / "steamapps/common/Gothic 3");
    // A manifest that would lead out of common/.
    WriteFile(second / "steamapps/appmanifest_39500.acf", Manifest("../../escape", "0"));
    WriteFile(second / "escape/Gothic3.exe", "MZ");
    fs::create_directories(home_ / ".steam");
    fs::create_directory_symlink("../.local/share/Steam", home_ / ".steam/steam");
    // The second library: Gothic with its executable in capitals, and the
    // Proton prefix Steam made for Gothic II.
    WriteFile(second / "steamapps/appmanifest_65540.acf", Manifest("Gothic", "1600000000"));
    WriteFile(second / "steamapps/common/Gothic/SYSTEM/GOTHIC.EXE", "MZ");
    MakePrefix(second / "steamapps/compatdata/39510/pfx");
    // Flatpak Steam: Gothic 3, and a third library in its config list.
    WriteFile(flatpak / "config/libraryfolders.vdf", LibraryList({third.string()}));
    WriteFile(flatpak / "steamapps/appmanifest_39500.acf", Manifest("Gothic 3", "1650000000"));
    WriteFile(flatpak / "steamapps/common/Gothic 3/Gothic3.exe", "MZ");
    WriteFile(third / "steamapps/appmanifest_39510.acf", Manifest("Gothic II Copy", "1"));
    WriteFile(third / "steamapps/common/Gothic II Copy/System/Gothic2.exe", "MZ");

    // Lutris: a prefix of its own in ~/Games, the game below a publisher.
    MakePrefix(home_ / "Games/gothic-ii");
    WriteFile(
        home_ / "Games/gothic-ii/drive_c/Program Files (x86)/JoWooD/Gothic II/System/Gothic2.exe",
        "MZ");
    // A bottle that is a link to the Lutris prefix: the same game again.
    fs::create_directories(home_ / ".local/share/bottles/bottles");
    fs::create_directory_symlink(home_ / "Games/gothic-ii",
                                 home_ / ".local/share/bottles/bottles/G2");
    // Heroic: the prefix in Prefixes/default, the GOG game beside it.
    MakePrefix(home_ / "Games/Heroic/Prefixes/default/Gothic 3");
    WriteFile(home_ / "Games/Heroic/Gothic 3/Gothic3.exe", "MZ");
    // Plain Wine: GOG's own folder; look-alikes in Program Files.
    MakePrefix(home_ / ".wine");
    const fs::path programs = home_ / ".wine/drive_c/Program Files";
    WriteFile(home_ / ".wine/drive_c/GOG Games/Gothic/System/GothicMod.exe", "MZ");
    WriteFile(programs / "Gothic II Beside/Gothic2.exe", "MZ");                // not in System
    fs::create_directories(programs / "Gothic II Folder/System/Gothic2.exe");  // a folder
    fs::create_directories(programs / "Gothic II Dangling/System");
    fs::create_symlink(root_ / "nowhere.exe", programs / "Gothic II Dangling/System/Gothic2.exe");
    fs::create_directories(programs / "Gothic II Fifo/System");
    mkfifo((programs / "Gothic II Fifo/System/Gothic2.exe").c_str(), 0600);
    WriteFile(root_ / "elsewhere/G2/System/Gothic2.exe", "MZ");
    fs::create_directory_symlink(root_ / "elsewhere/G2", programs / "Gothic II Linked");
    // A drive_c without a registry is no prefix.
    fs::create_directories(home_ / ".PlayOnLinux/wineprefix/empty/drive_c/Program Files/Gothic 3");
    WriteFile(home_ / ".PlayOnLinux/wineprefix/empty/drive_c/Program Files/Gothic 3/Gothic3.exe",
              "MZ");

    os::OverrideGameSearchHome(home_.string());
  }
  void TearDown() override {
    os::OverrideGameSearchHome("");
    fs::remove_all(root_);
  }

  std::set<std::string> Found(InstallType type) {
    std::set<std::string> folders;
    for (const installer::FoundGame& game : installer::FindGames(type).games)
      folders.insert(game.folder);
    return folders;
  }

  fs::path root_;
  fs::path home_;
};

TEST_F(GameFinderTest, FindsEachTypesGamesWhereverTheyAre) {
  const std::string native = (home_ / ".local/share/Steam").string();
  const std::string flatpak =
      (home_ / ".var/app/com.valvesoftware.Steam/.local/share/Steam").string();
  const struct {
    InstallType type;
    std::set<std::string> expected;
    const char* why;
  } kCases[] = {
      {InstallType::Gothic2NightOfTheRaven,
       {native + "/steamapps/common/Gothic II",
        (root_ / "disk3/SteamLibrary/steamapps/common/Gothic II Copy").string(),
        (home_ / "Games/gothic-ii/drive_c/Program Files (x86)/JoWooD/Gothic II").string(),
        (home_ / ".wine/drive_c/Program Files/Gothic II Linked").string(),
        (home_ / ".wine/drive_c/Program Files/Gothic II Fifo").string()},
       "native Steam once (also reached through ~/.steam/steam), the Flatpak's third library, "
       "Lutris below a publisher, a link and a FIFO as Browse takes them; not the executable "
       "beside System, a folder or a dangling link of its name"},
      {InstallType::Gothic,
       {(root_ / "disk2/SteamLibrary/steamapps/common/Gothic").string(),
        (home_ / ".wine/drive_c/GOG Games/Gothic").string()},
       "the second library's in other letter case (as Browse accepts it), GOG's in plain Wine"},
      {InstallType::Gothic3,
       {flatpak + "/steamapps/common/Gothic 3", (home_ / "Games/Heroic/Gothic 3").string()},
       "Flatpak Steam and Heroic's GOG folder; not the native manifest's empty folder, a "
       "manifest leading out of common/, or a drive_c without a registry"},
      {InstallType::Simple, {}, "a standalone product has no game"},
      {InstallType::Unrecognised, {}, "nor has an unknown type"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Found(c.type), c.expected) << c.why;
}

TEST_F(GameFinderTest, AcceptsExactlyWhatBrowseAccepts) {
  const fs::path programs = home_ / ".wine/drive_c/Program Files";
  const struct {
    fs::path folder;
    bool accepted;
  } kLookAlikes[] = {
      {programs / "Gothic II Beside", false},
      {programs / "Gothic II Folder", false},
      // Browse's rule wants something that is not a folder, as Windows' own
      // test does; the finder neither opens nor starts it.
      {programs / "Gothic II Dangling", false},
      {programs / "Gothic II Fifo", true},
      {programs / "Gothic II Linked", true},
  };
  const std::set<std::string> found = Found(InstallType::Gothic2NightOfTheRaven);
  for (const auto& c : kLookAlikes) {
    // One rule: the finder keeps a folder exactly when Browse enables Install for it.
    EXPECT_EQ(
        installer::DestinationQualifies(InstallType::Gothic2NightOfTheRaven, c.folder.string(), ""),
        c.accepted)
        << c.folder;
    EXPECT_EQ(found.count(c.folder.string()) == 1, c.accepted) << c.folder;
  }
}

TEST_F(GameFinderTest, MostRecentlyPlayedOrWrittenFirst) {
  const fs::path steam = home_ / ".local/share/Steam/steamapps/common/Gothic II";
  const fs::path lutris = home_ / "Games/gothic-ii/drive_c/Program Files (x86)/JoWooD/Gothic II";
  const fs::path copy = root_ / "disk3/SteamLibrary/steamapps/common/Gothic II Copy";
  const fs::path linked = root_ / "elsewhere/G2";
  const fs::path fifo = home_ / ".wine/drive_c/Program Files/Gothic II Fifo";
  for (const fs::path& folder : {steam, copy, linked, fifo}) SetWritten(folder, 1000000000);
  const struct {
    std::int64_t lutris_written;
    fs::path first;
    const char* why;
  } kCases[] = {
      {1600000000, steam, "Steam's LastPlayed (1700000000) is newer than Lutris's files"},
      {1800000000, lutris, "files written after Steam's last play come first"},
  };
  for (const auto& c : kCases) {
    SetWritten(lutris, c.lutris_written);
    const installer::FoundGames found = installer::FindGames(InstallType::Gothic2NightOfTheRaven);
    ASSERT_EQ(found.games.size(), 5U);
    EXPECT_EQ(found.games.front().folder, c.first.string()) << c.why;
  }
}

TEST_F(GameFinderTest, ListsThePrefixesMet) {
  const std::set<std::string> wine = {(home_ / ".wine").string(),
                                      (home_ / "Games/gothic-ii").string(),
                                      (home_ / "Games/Heroic/Prefixes/default/Gothic 3").string()};
  std::set<std::string> with_proton = wine;
  with_proton.insert((root_ / "disk2/SteamLibrary/steamapps/compatdata/39510/pfx").string());
  const struct {
    InstallType type;
    std::set<std::string> expected;
    const char* why;
  } kCases[] = {
      {InstallType::Gothic2NightOfTheRaven, with_proton,
       "Gothic II's own Proton prefix (app 39510) with the Wine prefixes"},
      {InstallType::Gothic3, wine, "another game's Proton prefix is no place to offer"},
  };
  for (const auto& c : kCases) {
    const installer::FoundGames found = installer::FindGames(c.type);
    // The PlayOnLinux folder has a drive_c but no registry: no prefix; the
    // bottle that links to Lutris's prefix is that prefix.
    EXPECT_EQ(std::set<std::string>(found.prefixes.begin(), found.prefixes.end()), c.expected)
        << c.why;
  }
}

TEST(SteamFiles, ReadsListsAndManifestsAsSteamWritesThem) {
  const struct {
    const char* text;
    std::vector<std::string> libraries;
    const char* why;
  } kLists[] = {
      {"\"libraryfolders\" { \"0\" { \"path\" \"C:\\\\Program Files (x86)\\\\Steam\" } "
       "\"1\" { \"PATH\" \"/mnt/games/\" \"label\" \"\" } }",
       {"C:\\Program Files (x86)\\Steam", "/mnt/games"},
       "escaped backslashes read as one, the key in any case, a trailing separator dropped"},
      {"\"LibraryFolders\" { \"1\" \"D:\\\\SteamLibrary\" }", {}, "the oldest form names no path"},
      {"\"path\"", {}, "a key without its value"},
  };
  for (const auto& c : kLists) EXPECT_EQ(os::SteamLibrariesListed(c.text), c.libraries) << c.why;

  const struct {
    const char* text;
    std::string installdir;
    std::int64_t last_played;
    const char* why;
  } kManifests[] = {
      {"\"AppState\" { \"installdir\" \"Gothic II\" \"LastPlayed\" \"1700000000\" }", "Gothic II",
       1700000000, "both told"},
      {"\"AppState\" { \"InstallDir\" \"Gothic\" \"LastPlayed\" \"12x\" }", "Gothic", 0,
       "a time that is not a number counts as never"},
      {"\"AppState\" { \"installdir\" \"..\" }", "", 0, "a folder outside common/"},
      {"\"AppState\" { \"installdir\" \"a/b\" }", "", 0, "a folder below another"},
  };
  for (const auto& c : kManifests) {
    const os::SteamManifest m = os::ReadSteamManifest(c.text);
    EXPECT_EQ(m.installdir, c.installdir) << c.why;
    EXPECT_EQ(m.last_played, c.last_played) << c.why;
  }
}

}  // namespace

namespace {

// Steam's files and prefixes as a hostile or broken home has them: the
// finder neither hangs nor is led anywhere Browse would not go.
TEST(GameFinderHostile, BrokenPlacesNeitherHangNorMislead) {
  const fs::path root =
      fs::temp_directory_path() / ("pelgar-games-hostile-" + std::to_string(getpid()));
  fs::remove_all(root);
  const fs::path home = root / "home";
  const fs::path steam = home / ".local/share/Steam/steamapps";
  fs::create_directories(steam);
  // A FIFO for the list and for a manifest: opened, they would wait for a writer.
  mkfifo((steam / "libraryfolders.vdf").c_str(), 0600);
  mkfifo((steam / "appmanifest_39510.acf").c_str(), 0600);
  // A manifest past the size Steam writes, naming a real game folder.
  WriteFile(steam / "appmanifest_65540.acf",
            std::string(2 << 20, ' ') + "\"installdir\" \"Gothic\"");
  WriteFile(steam / "common/Gothic/System/Gothic.exe", "MZ");
  // A prefix whose Program Files holds a loop of links and a link to "/".
  WriteFile(home / ".wine/system.reg", "WINE");
  const fs::path programs = home / ".wine/drive_c/Program Files";
  fs::create_directories(programs);
  fs::create_directory_symlink(programs / "b", programs / "a");
  fs::create_directory_symlink(programs / "a", programs / "b");
  fs::create_directory_symlink("/", programs / "root");
  // A system.reg that is a folder is no prefix.
  fs::create_directories(home / ".PlayOnLinux/wineprefix/odd/system.reg");
  fs::create_directories(home / ".PlayOnLinux/wineprefix/odd/drive_c/Games/Gothic/System");
  WriteFile(home / ".PlayOnLinux/wineprefix/odd/drive_c/Games/Gothic/System/Gothic.exe", "MZ");
  os::OverrideGameSearchHome(home.string());
  const auto start = std::chrono::steady_clock::now();
  const installer::FoundGames found = installer::FindGames(InstallType::Gothic);
  const auto took = std::chrono::steady_clock::now() - start;
  os::OverrideGameSearchHome("");
  fs::remove_all(root);
  EXPECT_TRUE(found.games.empty()) << "nothing readable names a game";
  EXPECT_EQ(found.prefixes, std::vector<std::string>{(home / ".wine").string()});
  // Not a timed test of speed: a hang (a FIFO opened) would take forever.
  EXPECT_LT(took, std::chrono::seconds(20));
}

}  // namespace
