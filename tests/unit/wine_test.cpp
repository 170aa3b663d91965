// Wine and Proton prefixes: found from the destination in folder trees laid
// out as Wine, Lutris, Bottles and Steam lay them out; commands checked by a
// recording stand-in for wine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fixture.h"
#include "os/process.h"
#include "os/wine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// A stand-in for wine that records its prefix and arguments, one per line.
void WriteRecordingWine(const fs::path& path, const fs::path& record) {
  WriteFile(
      path,
      "#!/bin/sh\n{ echo \"WINEPREFIX=$WINEPREFIX\"; for a in \"$@\"; do echo \"$a\"; done; } > '" +
          record.string() + "'\n");
  chmod(path.c_str(), 0755);
}

class WineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    // A plain Wine prefix, and one kept by Lutris or Bottles: each a folder
    // with system.reg beside drive_c.
    WriteFile(root_ / "home" / ".wine" / "system.reg", "WINE REGISTRY Version 2\n");
    fs::create_directories(root_ / "home" / ".wine" / "drive_c" / "Games" / "Gothic");
    WriteFile(root_ / "Games" / "gothic-ii" / "system.reg", "");
    fs::create_directories(root_ / "Games" / "gothic-ii" / "drive_c" / "GOG Games" / "Gothic 2");
    WriteFile(root_ / "bottles" / "Gothic" / "system.reg", "");
    fs::create_directories(root_ / "bottles" / "Gothic" / "drive_c" / "Program Files");
    // drive_c without system.reg is not a prefix.
    fs::create_directories(root_ / "copy" / "drive_c" / "Games");

    // A Steam library: Gothic II played through Proton (app 39510), and a
    // native game without a prefix (app 500).
    const fs::path steamapps = root_ / "Steam" / "steamapps";
    WriteFile(
        steamapps / "appmanifest_39510.acf",
        "\"AppState\"\n{\n\t\"appid\"\t\t\"39510\"\n\t\"name\"\t\t\"Gothic II: Gold Edition\"\n"
        "\t\"installdir\"\t\t\"Gothic II\"\n}\n");
    WriteFile(steamapps / "appmanifest_500.acf", "\"AppState\" { \"installdir\" \"Native Game\" }");
    fs::create_directories(steamapps / "common" / "Gothic II" / "System");
    fs::create_directories(steamapps / "common" / "Native Game");
    fs::create_directories(steamapps / "common" / "Unlisted");
    WriteFile(steamapps / "compatdata" / "39510" / "pfx" / "system.reg", "");
    fs::create_directories(steamapps / "compatdata" / "39510" / "pfx" / "drive_c" / "users");
    const fs::path proton = steamapps / "common" / "Proton 8.0";
    WriteFile(steamapps / "compatdata" / "39510" / "config_info",
              "8.0-105\n" + (proton / "files" / "share" / "fonts").string() + "/\n" +
                  (proton / "files" / "lib").string() + "/\n");
    fs::create_directory_symlink(root_ / "Steam", root_ / "steam-link");

    // A prefix whose drive_c is kept on another disk, and one whose game
    // folder is.
    WriteFile(root_ / "linked" / "system.reg", "");
    fs::create_directories(root_ / "disk" / "c" / "Games" / "Gothic");
    fs::create_directory_symlink(root_ / "disk" / "c", root_ / "linked" / "drive_c");
    fs::create_directories(root_ / "disk" / "gothic");
    fs::create_directory_symlink(root_ / "disk" / "gothic",
                                 root_ / "home" / ".wine" / "drive_c" / "Games" / "Linked");

    // A second library that Steam lists, holding the prefix of a game of
    // the first (app 65540), and a game with a manifest and no prefix.
    WriteFile(steamapps / "appmanifest_65540.acf", "\"AppState\" { \"installdir\" \"Gothic 3\" }");
    fs::create_directories(steamapps / "common" / "Gothic 3");
    WriteFile(root_ / "Library2" / "steamapps" / "compatdata" / "65540" / "pfx" / "system.reg", "");
    WriteFile(steamapps / "libraryfolders.vdf",
              "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" +
                  (root_ / "Steam").string() + "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" +
                  (root_ / "Library2").string() + "\"\n\t}\n}\n");
    WriteFile(steamapps / "appmanifest_70.acf", "\"AppState\" { \"installdir\" \"No Prefix\" }");
    fs::create_directories(steamapps / "common" / "No Prefix");
  }

  TempDir dir_;
  fs::path root_;
};

TEST_F(WineTest, PrefixOfADestination) {
  const std::string steam_pfx = (root_ / "Steam/steamapps/compatdata/39510/pfx").string();
  const struct {
    const char* destination;
    std::string prefix;  // "" for none
    const char* app;
  } cases[] = {
      {"home/.wine/drive_c/Games/Gothic", (root_ / "home/.wine").string(), ""},
      {"home/.wine/drive_c/Games/Gothic/New Mod", (root_ / "home/.wine").string(), ""},
      {"home/.wine/drive_c", (root_ / "home/.wine").string(), ""},
      {"Games/gothic-ii/drive_c/GOG Games/Gothic 2", (root_ / "Games/gothic-ii").string(), ""},
      {"bottles/Gothic/drive_c/Program Files/./../Program Files",
       (root_ / "bottles/Gothic").string(), ""},
      {"copy/drive_c/Games", "", ""},
      {"home/.wine", "", ""},
      {"Steam/steamapps/common/Gothic II", steam_pfx, "39510"},
      {"Steam/steamapps/common/Gothic II/System", steam_pfx, "39510"},
      {"steam-link/steamapps/common/Gothic II", steam_pfx, "39510"},
      {"Steam/steamapps/compatdata/39510/pfx/drive_c/users", steam_pfx, "39510"},
      {"Steam/steamapps/common/Native Game", "", ""},
      {"Steam/steamapps/common/Unlisted", "", ""},
      // Links: drive_c itself, a game folder below it.
      {"linked/drive_c/Games/Gothic", (root_ / "linked").string(), ""},
      {"linked/drive_c/Games/Gothic/New Mod", (root_ / "linked").string(), ""},
      {"home/.wine/drive_c/Games/Linked/Mod", (root_ / "home/.wine").string(), ""},
      // The prefix in another library Steam lists.
      {"Steam/steamapps/common/Gothic 3",
       (root_ / "Library2/steamapps/compatdata/65540/pfx").string(), "65540"},
      {"Steam/steamapps/common", "", ""},
      {"elsewhere/Gothic", "", ""},
  };
  for (const auto& c : cases) {
    const auto found = os::FindWinePrefix((root_ / c.destination).string());
    EXPECT_EQ(found ? found->path : "", c.prefix) << c.destination;
    EXPECT_EQ(found ? found->steam_app : "", c.app) << c.destination;
  }
}

// A Steam game whose prefix cannot be told, and what is missing.
TEST_F(WineTest, SteamGameWithoutAKnownPrefix) {
  const std::string steamapps = (root_ / "Steam/steamapps").string();
  const struct {
    const char* destination;
    bool missing;
    std::string folder;
    std::string pfx;
  } cases[] = {
      {"Steam/steamapps/common/Unlisted/System", true, "Unlisted", ""},
      {"Steam/steamapps/common/No Prefix", true, "No Prefix", steamapps + "/compatdata/70/pfx"},
      {"Steam/steamapps/common/Native Game", true, "Native Game",
       steamapps + "/compatdata/500/pfx"},
      {"Steam/steamapps/common/Gothic II", false, "", ""},
      {"Steam/steamapps/common/Gothic 3", false, "", ""},
      {"home/.wine/drive_c/Games/Gothic", false, "", ""},
      {"elsewhere/Gothic", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    const auto missing = os::FindMissingSteamPrefix((root_ / c.destination).string());
    ASSERT_EQ(missing.has_value(), c.missing);
    if (!missing) continue;
    EXPECT_EQ(missing->steamapps, steamapps);
    EXPECT_EQ(missing->folder, c.folder);
    EXPECT_EQ(missing->pfx, c.pfx);
  }
}

TEST_F(WineTest, WindowsPathsAsWineMapsThem) {
  const auto prefix = os::FindWinePrefix((root_ / "home/.wine/drive_c").string());
  ASSERT_TRUE(prefix);
  const std::string z = "Z:" + std::string(root_.string());
  const struct {
    std::string path;
    std::string windows;
  } cases[] = {
      {(root_ / "home/.wine/drive_c/Games/My Mod").string(), "C:\\Games\\My Mod"},
      {(root_ / "home/.wine/drive_c").string(), "C:\\"},
      {(root_ / "home/.wine/drive_c_backup").string(), ""},
      {(root_ / "Games/Мой мод").string(), ""},
      {"/", "Z:\\"},
      // A game folder kept elsewhere through a link is still on drive C:.
      {(root_ / "home/.wine/drive_c/Games/Linked/Mod").string(), "C:\\Games\\Linked\\Mod"},
  };
  for (const auto& c : cases) {
    std::string expected = c.windows;
    if (expected.empty()) {
      expected = "Z:" + c.path;
      for (char& ch : expected) ch = ch == '/' ? '\\' : ch;
    }
    EXPECT_EQ(os::WindowsPath(c.path, prefix), expected) << c.path;
  }
  EXPECT_EQ(os::WindowsPath((root_ / "x").string(), std::nullopt).substr(0, 3), "Z:\\");
  // drive_c a link: C: as given, and as the folder it links to.
  const auto linked = os::FindWinePrefix((root_ / "linked/drive_c").string());
  ASSERT_TRUE(linked);
  for (const char* path : {"linked/drive_c/Games/Gothic", "disk/c/Games/Gothic"})
    EXPECT_EQ(os::WindowsPath((root_ / path).string(), linked), "C:\\Games\\Gothic") << path;
}

// The registry import through Wine: the prefix's own Wine with WINEPREFIX
// set; for a Proton prefix its Proton build, never the system's Wine.
TEST_F(WineTest, RegistryImportRunsInThePrefixWithItsWine) {
  const fs::path bin = root_ / "bin";
  const fs::path system_record = root_ / "system-wine.txt";
  const fs::path proton_record = root_ / "proton-wine.txt";
  WriteRecordingWine(bin / "wine", system_record);
  const fs::path proton_wine = root_ / "Steam/steamapps/common/Proton 8.0/files/bin/wine";
  WriteRecordingWine(proton_wine, proton_record);
  const std::string old_path = std::getenv("PATH");
  setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);

  const struct {
    const char* destination;
    std::string wine;
    fs::path record;
    std::string prefix;
  } cases[] = {
      {"home/.wine/drive_c/Games/Gothic", (bin / "wine").string(), system_record,
       (root_ / "home/.wine").string()},
      {"Steam/steamapps/common/Gothic II", proton_wine.string(), proton_record,
       (root_ / "Steam/steamapps/compatdata/39510/pfx").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    fs::remove(system_record);
    fs::remove(proton_record);
    const auto prefix = os::FindWinePrefix((root_ / c.destination).string());
    const std::string wine = os::FindWine(prefix);
    EXPECT_EQ(wine, c.wine);
    const os::Command command = os::WineCommand(wine, prefix, "reg", {"import", "Pelgar.reg"});
    EXPECT_EQ(command.line, wine + " reg import Pelgar.reg");
    EXPECT_TRUE(os::RunAndWait(command).started);
    EXPECT_EQ(ReadFile(c.record), "WINEPREFIX=" + c.prefix + "\nreg\nimport\nPelgar.reg\n");
    EXPECT_FALSE(fs::exists(c.record == system_record ? proton_record : system_record));
  }

  // config_info naming the build by a relative path names nothing: it
  // would be read against the folder the installer runs in.
  fs::create_directories(root_ / "files" / "bin");
  WriteRecordingWine(root_ / "files" / "bin" / "wine", proton_record);
  const fs::path previous = fs::current_path();
  fs::current_path(root_);
  WriteFile(root_ / "Steam/steamapps/compatdata/39510/config_info",
            "8.0-105\nfiles/share/fonts/\n./files/lib/\n");
  EXPECT_EQ(os::FindWine(os::FindWinePrefix((root_ / "Steam/steamapps/common/Gothic II").string())),
            "");
  fs::current_path(previous);

  // A Proton prefix whose build is gone has no Wine: the system's may not
  // touch it.
  WriteFile(root_ / "Steam/steamapps/compatdata/39510/config_info",
            "8.0-105\n/nowhere/Proton 9.0/files/share/fonts/\n");
  EXPECT_EQ(os::FindWine(os::FindWinePrefix((root_ / "Steam/steamapps/common/Gothic II").string())),
            "");
  setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
