// Desktop launchers: the file read back as the desktop reads it (GLib's key
// file and shell parsing), checked by desktop-file-validate, and written
// without following a link.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"
#include "shell/Launcher.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// The command the desktop runs for a launcher file: Exec unescaped as a
// string, then split with its quoting, then "%%" read as "%".
std::vector<std::string> ExecOf(const fs::path& file) {
  GKeyFile* keys = g_key_file_new();
  EXPECT_TRUE(g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr));
  gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
  g_key_file_free(keys);
  gchar** argv = nullptr;
  EXPECT_TRUE(g_shell_parse_argv(exec, nullptr, &argv, nullptr)) << exec;
  g_free(exec);
  std::vector<std::string> out;
  for (gchar** a = argv; a != nullptr && *a != nullptr; ++a) {
    std::string s = *a;
    for (size_t at = s.find("%%"); at != std::string::npos; at = s.find("%%", at + 1))
      s.erase(at, 1);
    out.push_back(s);
  }
  g_strfreev(argv);
  return out;
}

std::string Validate(const fs::path& file) {
  std::string out;
  FILE* p = popen(("desktop-file-validate '" + file.string() + "' 2>&1; echo rc=$?").c_str(), "r");
  char buffer[512];
  while (fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
  pclose(p);
  return out;
}

TEST(Launcher, StartsTheGameAsTheDesktopReadsIt) {
  TempDir desktop;
  const os::WinePrefix plain{"/home/u/Games/gothic ii", "", ""};
  const os::WinePrefix steam{"/home/u/.steam/steamapps/compatdata/39510/pfx", "39510",
                             "/home/u/.steam/steamapps/compatdata/39510"};
  const struct {
    shell::Launcher launcher;
    std::vector<std::string> command;
    const char* path;  // Path= line, or "" for none
  } cases[] = {
      {{"Мой мод", "Новые земли", "/home/u/Games/gothic ii/drive_c/Gothic II/System/Gothic2.exe",
        "-game:\"My Mod.ini\" -window", plain, "/usr/bin/wine"},
       {"env", "WINEPREFIX=/home/u/Games/gothic ii", "/usr/bin/wine",
        "/home/u/Games/gothic ii/drive_c/Gothic II/System/Gothic2.exe", "-game:My Mod.ini",
        "-window"},
       "Path=/home/u/Games/gothic ii/drive_c/Gothic II/System"},
      {{"Odd $HOME", "100% `quoted` \"text\"\nsecond line", "/opt/pfx/drive_c/A\\B/$x/run 50%.exe",
        "C:\\saves\\one \"$PATH\" 'a b' ;|&", plain, "/usr/bin/wine"},
       {"env", "WINEPREFIX=/home/u/Games/gothic ii", "/usr/bin/wine",
        "/opt/pfx/drive_c/A\\B/$x/run 50%.exe", "C:\\saves\\one", "$PATH", "'a", "b'", ";|&"},
       "Path=/opt/pfx/drive_c/A\\\\B/$x"},
      {{"Gothic II Mod", "", "/home/u/.steam/steamapps/common/Gothic II/System/Gothic2.exe",
        "-game:mod.ini", steam, ""},
       {"steam", "-applaunch", "39510", "-game:mod.ini"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.launcher.name);
    const std::string written = shell::CreateLauncher(desktop.path().string(), c.launcher);
    const fs::path file = desktop.path() / (c.launcher.name + ".desktop");
    ASSERT_EQ(written, file.string());
    EXPECT_EQ(ExecOf(file), c.command);
    EXPECT_EQ(shell::LauncherCommand(c.launcher), c.command);
    const std::string text = ReadFile(file);
    EXPECT_NE(text.find("\nName=" + c.launcher.name + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\nPath=") != std::string::npos, *c.path != '\0') << text;
    if (*c.path != '\0') {
      EXPECT_NE(text.find(std::string("\n") + c.path + "\n"), std::string::npos) << text;
    }
    EXPECT_EQ(Validate(file), "rc=0\n");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0111u);
  }
}

// With an uninstaller, the launcher offers the action "Uninstall", which
// the desktop runs as the command given; the file stays valid.
TEST(Launcher, OffersToUninstall) {
  TempDir desktop;
  shell::Launcher launcher{
      "Мой мод", "", "/p/drive_c/G/System/Gothic2.exe", "", {"/p", "", ""}, "/usr/bin/wine"};
  const shell::LauncherAction uninstall{"Удалить",
                                        {"/p/drive_c/G/.pelgar/1/pelgar", "--uninstall",
                                         "/p/drive_c/G 100%", "--product", "Мой \"мод\""}};
  const std::string written = shell::CreateLauncher(desktop.path().string(), launcher, &uninstall);
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(Validate(written), "rc=0\n");
  GKeyFile* keys = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(keys, written.c_str(), G_KEY_FILE_NONE, nullptr));
  gchar* actions = g_key_file_get_string(keys, "Desktop Entry", "Actions", nullptr);
  gchar* name = g_key_file_get_string(keys, "Desktop Action Uninstall", "Name", nullptr);
  gchar* exec = g_key_file_get_string(keys, "Desktop Action Uninstall", "Exec", nullptr);
  EXPECT_STREQ(actions, "Uninstall;");
  EXPECT_STREQ(name, "Удалить");
  gchar** argv = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(exec, nullptr, &argv, nullptr)) << exec;
  std::vector<std::string> command;
  for (gchar** a = argv; *a != nullptr; ++a) command.push_back(*a);
  // "%%" is the desktop's "%": the folder's own "%" comes through whole.
  std::vector<std::string> wanted = uninstall.command;
  wanted[2] = "/p/drive_c/G 100%%";
  EXPECT_EQ(command, wanted);
  g_strfreev(argv);
  g_free(actions);
  g_free(name);
  g_free(exec);
  g_key_file_free(keys);
}

// The file is replaced, never written through: a link planted at its name
// is replaced, and a '/' in the name cannot put it in another folder.
TEST(Launcher, WrittenInTheDesktopFolderAndNeverThroughALink) {
  TempDir dir;
  const fs::path desktop = dir.path() / "Desktop";
  fs::create_directories(desktop / "Mods");
  WriteFile(dir.path() / "victim.txt", "keep");
  fs::create_symlink(dir.path() / "victim.txt", desktop / "Game.desktop");
  shell::Launcher launcher{"Game", "", "/p/drive_c/g.exe", "", {"/p", "", ""}, "/usr/bin/wine"};
  ASSERT_EQ(shell::CreateLauncher(desktop.string(), launcher), (desktop / "Game.desktop").string());
  EXPECT_FALSE(fs::is_symlink(desktop / "Game.desktop"));
  EXPECT_EQ(ReadFile(dir.path() / "victim.txt"), "keep");

  launcher.name = "Mods/Game";
  EXPECT_EQ(shell::CreateLauncher(desktop.string(), launcher),
            (desktop / "Mods_Game.desktop").string());
  EXPECT_TRUE(fs::is_empty(desktop / "Mods"));

  // Nothing to start it with: no launcher, and no file left.
  launcher.name = "NoWine";
  launcher.wine.clear();
  EXPECT_EQ(shell::CreateLauncher(desktop.string(), launcher), "");
  EXPECT_FALSE(fs::exists(desktop / "NoWine.desktop"));
}

}  // namespace
