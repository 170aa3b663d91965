// Uninstalling: the real program installs mods made with Debian's 7zz and
// zip into a game folder without windows, then undoes them with
// --uninstall; the folder is compared with its state before.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../unit/fixture.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TinyPe;
using testing_support::WriteFile;
namespace fs = std::filesystem;

struct Outcome {
  int code = -1;
  std::string err;
};

// Everything below a folder, for comparing it with itself later: each
// path's kind, permission bits, and for a file its bytes and modification
// time, for a link its target.  Folders' own times are left out: taking an
// entry out of a folder is a change of the folder.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(root)) return tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    struct stat st {};
    lstat(it->path().c_str(), &st);
    std::string facts = std::to_string(st.st_mode) + " ";
    if (S_ISREG(st.st_mode)) {
      facts += std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
               ReadFile(it->path());
    } else if (S_ISLNK(st.st_mode)) {
      facts += fs::read_symlink(it->path()).string();
    }
    tree[fs::relative(it->path(), root).string()] = facts;
  }
  return tree;
}

class UninstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Home() / "Desktop");
    WriteFile(Home() / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
    // A game: its program, data, a read-only settings file, an empty folder.
    WriteFile(Game() / "System" / "Gothic.exe", TinyPe() + std::string(5000, 'g'));
    WriteFile(Game() / "System" / "Game.ini", "[Game]\nwindowed=0\n");
    chmod((Game() / "System" / "Game.ini").c_str(), 0444);
    WriteFile(Game() / "Data" / "world.dat", std::string(300000, 'w'));
    WriteFile(Game() / "Data" / "speech.txt", "the game's own speech\n");
    fs::create_directories(Game() / "Saves");
    Sh("touch -d '2004-03-02 01:02:03' '" + (Game() / "Data" / "world.dat").string() + "'");
  }

  fs::path Home() const { return dir_.path() / "home"; }
  fs::path Game() const { return dir_.path() / "Gothic"; }

  static void Sh(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // A package of product `name` whose main container carries `content`
  // (path, bytes) as an archive that `tool` makes: "7z" (7zz on all
  // threads), "7z blocks" (1 MiB blocks without a filter, which the
  // installer's threads write block by block), "zip", or "zip -0" (stored).
  fs::path Package(const std::string& name, const std::map<std::string, std::string>& content,
                   const std::string& tool = "7z") {
    const fs::path package = dir_.path() / ("package-" + name);
    const fs::path source = dir_.path() / ("content-" + name);
    fs::remove_all(source);
    for (const auto& [path, bytes] : content) WriteFile(source / path, bytes);
    fs::create_directories(package);
    fs::copy_file(PELGAR_BINARY, package / "Pelgar", fs::copy_options::overwrite_existing);
    WriteFile(package / "Pelgar.ini", "[main]\nfname=" + name + "\nitype=gothic\n");
    const bool zip = tool.starts_with("zip");
    const fs::path archive = dir_.path() / (name + (zip ? ".zip" : ".7z"));
    fs::remove(archive);
    Sh("cd '" + source.string() + "' && " +
       (zip ? tool + " -qr '" + archive.string() + "' ."
            : "7zz a -bd -bso0 " +
                  std::string(tool == "7z" ? "-mmt=on" : "-mx=1 -mf=off -mhc=off") + " '" +
                  archive.string() + "' ."));
    WriteFile(package / "main_container.exe", TinyPe() + ReadFile(archive));
    return package;
  }

  gchar** Environment() const {
    gchar** env = g_get_environ();
    env = g_environ_unsetenv(env, "DISPLAY");
    env = g_environ_unsetenv(env, "WAYLAND_DISPLAY");
    env = g_environ_setenv(env, "HOME", Home().c_str(), TRUE);
    env = g_environ_setenv(env, "XDG_CONFIG_HOME", (Home() / ".config").c_str(), TRUE);
    return env;
  }

  Outcome Run(const fs::path& package, std::vector<std::string> args) const {
    std::vector<std::string> argv{(package / "Pelgar").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    gchar** env = Environment();
    gchar* out = nullptr;
    gchar* err = nullptr;
    int status = -1;
    Outcome r;
    if (g_spawn_sync(package.c_str(), raw.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                     &err, &status, nullptr)) {
      r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      r.err = err;
    }
    g_free(out);
    g_free(err);
    g_strfreev(env);
    return r;
  }
  Outcome Install(const fs::path& package) const {
    return Run(package, {"--unattended", "--destination", Game().string()});
  }
  Outcome Uninstall(const fs::path& package, const std::string& product = "") const {
    std::vector<std::string> args{"--uninstall", Game().string()};
    if (!product.empty()) args.insert(args.end(), {"--product", product});
    return Run(package, args);
  }

  // A mod that replaces two of the game's files and adds its own.
  // "7z blocks": with a file of 3 MiB that spans blocks, and small ones in
  // each.
  fs::path Mod(const std::string& name, const std::string& tool = "7z") {
    std::map<std::string, std::string> content{
        {"Data/speech.txt", name + "'s speech\n"},
        {"System/Game.ini", "[Game]\nwindowed=1\n"},
        {"Data/" + name + "/new.dat", std::string(70000, 'n')},
        {"Data/" + name + "/more/deep.txt", "deep\n"}};
    if (tool == "7z blocks") {
      // Letters that compress as game data does: LZMA2 cuts them in blocks.
      std::string text(3 << 20, '\0');
      unsigned state = 7;
      for (char& c : text)
        c = static_cast<char>('a' + ((state = state * 1103515245 + 12345) >> 28));
      content["Data/" + name + "/big.bin"] = text;
      for (int i = 0; i < 8; ++i)
        content["Data/" + name + "/part" + std::to_string(i) + ".txt"] =
            text.substr(i * 9999, 600000);
    }
    return Package(name, content, tool);
  }

  TempDir dir_;
};

// Installed and uninstalled, the game folder is as it was, byte for byte:
// with a 7z container (read by the archive library) and a zip one (its
// members decoded by the installer itself).
TEST_F(UninstallTest, GivesTheGameBackByteForByte) {
  for (const std::string tool : {"7z", "zip", "7z blocks"}) {
    SCOPED_TRACE(tool);
    const auto before = Tree(Game());
    const std::string name = "Mod " + tool;
    const fs::path mod = Mod(name, tool);
    const Outcome installed = Install(mod);
    ASSERT_EQ(installed.code, 0) << installed.err;
    // The mod's files are in place, the originals kept aside.
    EXPECT_EQ(ReadFile(Game() / "Data/speech.txt"), name + "'s speech\n");
    EXPECT_TRUE(fs::exists(Game() / ".pelgar"));
    const Outcome listed = Run(mod, {"--list", Game().string()});
    EXPECT_EQ(listed.code, 0) << listed.err;
    const std::string files = tool == "7z blocks" ? "13" : "4";
    EXPECT_NE(listed.err.find("1. " + name + ": " + files + " files, 2 originals kept"),
              std::string::npos)
        << listed.err;
    const Outcome undone = Uninstall(mod);
    EXPECT_EQ(undone.code, 0) << undone.err;
    EXPECT_NE(undone.err.find("originals put back: 2"), std::string::npos) << undone.err;
    EXPECT_EQ(Tree(Game()), before) << "the folder as it was, the record gone with it";
  }
}

// A "simple" package installs into a folder of its product's name below the
// one picked: the folder the installation made goes with the uninstall once
// empty; one that was there before, or that holds the user's file, stays.
TEST_F(UninstallTest, TheProductFolderMadeGoesWhenEmpty) {
  const fs::path picked = dir_.path() / "Games";
  const fs::path product = picked / "Product";
  const fs::path package = Package("Product", {{"readme.txt", "read me\n"}, {"Sub/a.txt", "a\n"}});
  WriteFile(package / "Pelgar.ini", "[main]\nfname=Product\nitype=simple\n");
  const struct {
    const char* why;
    bool existed;    // the product folder was there before
    bool user_file;  // the user put a file into it after the install
    bool twice;      // installed again before the uninstall
    bool removed;    // expected gone after the uninstall
  } rows[] = {
      {"made by the installation: removed", false, false, false, true},
      {"made, then installed again: still removed", false, false, true, true},
      {"there before, empty: kept", true, false, false, false},
      {"made, but holding the user's file: kept", false, true, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(picked);
    fs::create_directories(picked);
    if (row.existed) fs::create_directories(product);
    const auto before = Tree(picked);
    const std::vector<std::string> install{"--unattended", "--destination", picked.string()};
    const Outcome installed = Run(package, install);
    ASSERT_EQ(installed.code, 0) << installed.err;
    ASSERT_EQ(ReadFile(product / "readme.txt"), "read me\n");
    if (row.twice) {
      std::vector<std::string> overwrite = install;
      overwrite.push_back("--overwrite");  // the folder holds the first installation
      const Outcome again = Run(package, overwrite);
      ASSERT_EQ(again.code, 0) << again.err;
    }
    if (row.user_file) WriteFile(product / "notes.txt", "mine");
    const Outcome undone = Run(package, {"--uninstall", product.string()});
    EXPECT_EQ(undone.code, 0) << undone.err;
    EXPECT_EQ(fs::exists(product), !row.removed);
    if (row.user_file) {
      EXPECT_EQ(ReadFile(product / "notes.txt"), "mine");
      fs::remove(product / "notes.txt");
      fs::remove(product);
    }
    EXPECT_EQ(Tree(picked), before);
  }
}

// Nothing recorded, nothing to undo: exit code 2 and a sentence.
TEST_F(UninstallTest, NothingInstalledIsSaid) {
  const fs::path mod = Mod("Mod");
  const Outcome r = Uninstall(mod);
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("No installation is recorded in " + Game().string()), std::string::npos)
      << r.err;
}

// A file the user changed since is kept and named; the original it replaced
// goes beside it; the rest is undone.
TEST_F(UninstallTest, KeepsWhatTheUserChanged) {
  const auto before = Tree(Game());
  const fs::path mod = Mod("Mod");
  ASSERT_EQ(Install(mod).code, 0);
  WriteFile(Game() / "Data/Mod/new.dat", "the user's own edit");  // an added file changed
  WriteFile(Game() / "Data/Mod/more/deep.txt", "DEEP\n");         // the same size: its CRC-32 tells
  WriteFile(Game() / "Data/speech.txt", "the user's speech\n");   // a replacing file changed
  const Outcome r = Uninstall(mod);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(
      r.err.find("Kept, changed since it was installed: " + (Game() / "Data/Mod/new.dat").string()),
      std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFile(Game() / "Data/Mod/new.dat"), "the user's own edit");
  EXPECT_EQ(ReadFile(Game() / "Data/Mod/more/deep.txt"), "DEEP\n");
  EXPECT_EQ(ReadFile(Game() / "Data/speech.txt"), "the user's speech\n");
  EXPECT_EQ(ReadFile(Game() / "Data/speech.txt.original"), "the game's own speech\n");
  // Everything else is as before.
  auto after = Tree(Game());
  EXPECT_EQ(after.erase("Data/Mod/new.dat") + after.erase("Data/Mod/more/deep.txt") +
                after.erase("Data/Mod/more") + after.erase("Data/Mod") +
                after.erase("Data/speech.txt.original"),
            5u);
  after["Data/speech.txt"] = before.at("Data/speech.txt");
  EXPECT_EQ(after, before);
}

// Two mods stacked: the earlier one is refused while the later one holds
// what it replaced, naming the later; undone latest first, the game is back.
TEST_F(UninstallTest, StackedModsUndoneInOrder) {
  const auto before = Tree(Game());
  const fs::path first = Mod("First");
  ASSERT_EQ(Install(first).code, 0);
  const auto with_first = Tree(Game());
  const fs::path second = Mod("Second", "zip");
  ASSERT_EQ(Install(second).code, 0);
  const Outcome refused = Uninstall(first, "First");
  EXPECT_EQ(refused.code, 2) << refused.err;
  EXPECT_NE(refused.err.find("First cannot be uninstalled from " + Game().string() +
                             " yet: Second, installed after it, replaced its files."),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(ReadFile(Game() / "Data/speech.txt"), "Second's speech\n") << "refused: untouched";
  EXPECT_EQ(Uninstall(second).code, 0);
  EXPECT_EQ(Tree(Game()), with_first) << "the state before the latest";
  EXPECT_EQ(Uninstall(first).code, 0);
  EXPECT_EQ(Tree(Game()), before);
}

// The same product again: the earlier installation is undone first, after
// saying so, so that the originals kept are the game's own.
TEST_F(UninstallTest, InstallingAgainUndoesTheEarlierFirst) {
  const auto before = Tree(Game());
  const fs::path mod = Mod("Mod");
  ASSERT_EQ(Install(mod).code, 0);
  const Outcome again = Install(mod);
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_NE(again.err.find("Mod is already installed in " + Game().string() +
                           ": that installation is undone first."),
            std::string::npos)
      << again.err;
  EXPECT_EQ(again.err.find("without a record"), std::string::npos) << "recorded anew";
  const Outcome listed = Run(mod, {"--list", Game().string()});
  EXPECT_NE(listed.err.find("1. Mod: 4 files, 2 originals kept\n"), std::string::npos)
      << listed.err;
  EXPECT_EQ(listed.err.find("2. "), std::string::npos) << "one installation: " << listed.err;
  EXPECT_EQ(Uninstall(mod).code, 0);
  EXPECT_EQ(Tree(Game()), before);
}

// A large mod whose first entry replaces a game file, stopped half-way:
// killed outright, or interrupted (the unattended Cancel); either is undone.
TEST_F(UninstallTest, StoppedInstallationsAreUndone) {
  std::map<std::string, std::string> content{{"Data/speech.txt", "replaced first\n"}};
  std::string noise(1 << 20, '\0');
  unsigned state = 12345;
  for (char& c : noise) c = static_cast<char>((state = state * 1103515245 + 12345) >> 24);
  for (int i = 0; i < 200; ++i) {
    noise[0] = static_cast<char>(i);
    noise[1] = static_cast<char>(i >> 8);
    content["Data/Big/part" + std::to_string(1000 + i) + ".bin"] = noise;
  }
  const fs::path mod = Package("Big", content, "zip -0");
  for (const int signal : {SIGKILL, SIGINT}) {
    SCOPED_TRACE(signal);
    const auto before = Tree(Game());
    const std::string record = (Game() / ".pelgar/1/record.txt").string();
    const pid_t pid = fork();
    if (pid == 0) {
      const std::string program = (mod / "Pelgar").string();
      const std::string destination = Game().string();
      setenv("HOME", Home().c_str(), 1);
      if (chdir(mod.c_str()) != 0) _exit(126);
      freopen("/dev/null", "w", stderr);
      execl(program.c_str(), program.c_str(), "--unattended", "--destination", destination.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // Stopped once the original has been moved aside and files are coming.
    bool stopped = false;
    for (int i = 0; i < 20000 && !stopped; ++i) {
      const std::string text = ReadFile(record);
      if (text.find("keep\tData/speech.txt") != std::string::npos &&
          text.find("\nfile\t") != std::string::npos) {
        ASSERT_EQ(text.find("finished"), std::string::npos) << "stopped before the end";
        kill(pid, signal);
        stopped = true;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(stopped);
    if (signal == SIGINT) {
      EXPECT_EQ(WEXITSTATUS(status), 3) << "interrupted";
    }
    EXPECT_NE(ReadFile(Game() / "Data/speech.txt"), "the game's own speech\n");
    const Outcome undone = Uninstall(mod);
    EXPECT_EQ(undone.code, 0) << undone.err;
    EXPECT_EQ(Tree(Game()), before);
  }
}

// A program the installer cannot look into (here a script; any program, or
// one run through Wine, is compared the same way): what it added is
// removed, what it changed is named with how to get it back.
TEST_F(UninstallTest, OpaqueContainerIsComparedBeforeAndAfter) {
  const auto before = Tree(Game());
  const fs::path package = dir_.path() / "package-opaque";
  fs::create_directories(package);
  fs::copy_file(PELGAR_BINARY, package / "Pelgar");
  WriteFile(package / "Pelgar.ini", "[main]\nfname=Opaque\nitype=gothic\n");
  WriteFile(package / "main_container.exe",
            "#!/bin/sh\nd=\"${2#-o}\"\nmkdir -p \"$d/Data/Added/Sub\"\n"
            "echo added > \"$d/Data/Added/Sub/a.txt\"\necho changed > \"$d/Data/speech.txt\"\n");
  chmod((package / "main_container.exe").c_str(), 0755);
  const Outcome installed = Install(package);
  ASSERT_EQ(installed.code, 0) << installed.err;
  const Outcome undone = Uninstall(package);
  EXPECT_EQ(undone.code, 0) << undone.err;
  EXPECT_NE(undone.err.find("Not restored, changed by the installer: " +
                            (Game() / "Data/speech.txt").string()),
            std::string::npos)
      << undone.err;
  EXPECT_NE(undone.err.find("reinstall the game or take them from a backup"), std::string::npos)
      << undone.err;
  auto after = Tree(Game());
  EXPECT_EQ(ReadFile(Game() / "Data/speech.txt"), "changed\n");
  after["Data/speech.txt"] = before.at("Data/speech.txt");
  EXPECT_EQ(after, before) << "what it added is gone";
}

// A record edited by hand is refused with a clear message before anything
// is touched, inside the game folder or outside it.
TEST_F(UninstallTest, HostileRecordsAreRefusedTouchingNothing) {
  const fs::path outside = dir_.path() / "outside";
  WriteFile(outside / "victim.txt", "not the installer's");
  WriteFile(outside / "speech.txt", "somebody else's speech\n");
  const fs::path mod = Mod("Mod");
  const struct {
    const char* why;
    std::string line;  // appended to the record
    bool link_data;    // Data/Mod replaced by a link to `outside`
  } rows[] = {
      {"a path that leaves the folder", "file\t../outside/victim.txt\t19\t00000000\n", false},
      {"an absolute path", "new\t" + (outside / "victim.txt").string() + "\n", false},
      {"a kept name that leaves kept/", "keep\tData/speech.txt\t../../../outside\n", false},
      {"a line no installation writes", "remove\teverything\n", false},
      {"a shortcut that is no shortcut", "shortcut\t" + (outside / "victim.txt").string() + "\n",
       false},
      {"a folder the mod made replaced by a link", "", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(Game() / ".pelgar");
    ASSERT_EQ(Install(mod).code, 0);
    const fs::path record = Game() / ".pelgar/1/record.txt";
    WriteFile(record, ReadFile(record) + row.line);
    if (row.link_data) {
      fs::remove_all(Game() / "Data/Mod");
      fs::create_directory_symlink(outside, Game() / "Data/Mod");
      WriteFile(outside / "new.dat", std::string(70000, 'n'));  // what the record names
    }
    const auto game = Tree(Game());
    const auto elsewhere = Tree(outside);
    const Outcome r = Uninstall(mod);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("The record " + record.string() + " cannot be used, nothing was changed"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Tree(Game()), game);
    EXPECT_EQ(Tree(outside), elsewhere);
    if (row.link_data) {
      fs::remove(Game() / "Data/Mod");
      fs::remove(outside / "new.dat");
    }
  }
}

}  // namespace
