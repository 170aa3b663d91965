// The unattended install: the real program, started with arguments and no
// display, in a package folder with recording stand-in containers.
#include <glib.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <sstream>
#include <thread>

#include "../unit/fixture.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

// Whether a process runs (a zombie has ended; only its parent has not
// looked yet).
bool Runs(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

struct Outcome {
  int code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

class UnattendedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(PELGAR_BINARY, Package() / "Pelgar");
    fs::create_directories(Games());
    fs::create_directories(Home() / "Desktop");
    WriteFile(Home() / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
  }

  fs::path Package() const { return dir_.path(); }
  fs::path Games() const { return dir_.path() / "games"; }
  fs::path Home() const { return dir_.path() / "home"; }
  fs::path Record() const { return dir_.path() / "record"; }

  // A container that records its name and arguments, then runs `tail`.
  void Container(const std::string& name, const std::string& tail = "exit 0") const {
    const fs::path path = Package() / name;
    WriteFile(path, "#!/bin/sh\nmkdir -p '" + Record().string() + "'\necho \"${0##*/} $*\" >> '" +
                        (Record() / "order").string() + "'\n" + tail + "\n");
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
  }
  std::string Order() const { return ReadFile(Record() / "order"); }

  gchar** Environment() const {
    gchar** env = g_get_environ();
    env = g_environ_unsetenv(env, "DISPLAY");
    env = g_environ_unsetenv(env, "WAYLAND_DISPLAY");
    env = g_environ_setenv(env, "HOME", Home().c_str(), TRUE);
    env = g_environ_setenv(env, "XDG_CONFIG_HOME", (Home() / ".config").c_str(), TRUE);
    return env;
  }
  std::vector<std::string> Argv(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{(Package() / "Pelgar").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  Outcome Start(const std::vector<std::string>& args, const fs::path& folder = {}) const {
    return Run(Argv(args), folder);
  }
  Outcome Install(const std::vector<std::string>& extra = {}, const fs::path& folder = {}) const {
    std::vector<std::string> args{"--unattended", "--destination", Games().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return Start(args, folder);
  }
  void Settings(const std::string& text) const { WriteFile(Package() / "Pelgar.ini", text); }
  // Runs `script` with sh in the package folder, the program's path in $1,
  // the destination in $2; a script still running after 20 s is ended.
  Outcome Script(const std::string& script) const {
    return Run({"timeout", "-s", "KILL", "20", "sh", "-c", script, "sh",
                (Package() / "Pelgar").string(), Games().string()});
  }
  // Runs a program (looked up on the search path) in `folder` (the package
  // folder when none is given) and waits for it.
  Outcome Run(std::vector<std::string> argv, const fs::path& folder = {}) const {
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    gchar** env = Environment();
    gchar* out = nullptr;
    gchar* err = nullptr;
    int status = -1;
    Outcome r;
    // As nobody when asked and root: root writes wherever it likes.
    const GSpawnChildSetupFunc drop = [](gpointer) {
      if (geteuid() == 0 &&
          (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
        _exit(126);
      }
    };
    if (g_spawn_sync((folder.empty() ? Package() : folder).c_str(), raw.data(), env,
                     G_SPAWN_SEARCH_PATH, as_nobody_ ? drop : nullptr, nullptr, &out, &err, &status,
                     nullptr)) {
      r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      r.out = out;
      r.err = err;
    }
    g_free(out);
    g_free(err);
    g_strfreev(env);
    return r;
  }

  TempDir dir_;
  bool as_nobody_ = false;  // Run drops to the user nobody
};

constexpr const char* kSimple =
    "[main]\nfname=MyMod\nitype=simple\n[link]\nflink=System/Run.exe\nfdesc=My mod\n"
    "fparam=-window\n[run]\nfrun=readme.txt\n";

TEST_F(UnattendedTest, InstallsASimpleProductLikeTheWindowsDo) {
  Settings(kSimple);
  for (const char* c : {"data_container.exe", "russian_container.exe"}) Container(c);
  // The first container looks at what its installer has loaded: no window
  // toolkit, no web engine, and for native containers no archive, picture
  // or GIO library either.
  Container("main_container.exe",
            "if grep -q -e libgtk-3 -e libwebkit2gtk -e libarchive -e libgdk_pixbuf -e libgio "
            "/proc/$PPID/maps; then echo loaded; else "
            "echo none; fi > '" +
                (Record() / "toolkit").string() + "'");
  const Outcome r = Install();
  const std::string dest = (Games() / "MyMod").string();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Order(),
            "main_container.exe e -o" + dest + " -y\ndata_container.exe e -o" + dest + " -y\n");
  EXPECT_TRUE(fs::is_directory(dest));
  EXPECT_TRUE(fs::exists(Home() / "Desktop/MyMod.lnk"));
  EXPECT_NE(r.err.find("Installing: main_container.exe (1 of 2)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Installed into " + dest + "."), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(Record() / "toolkit"), "none\n");
  // The settings file is left as it was: no language was asked for.
  EXPECT_EQ(ReadFile(Package() / "Pelgar.ini"), kSimple);
}

TEST_F(UnattendedTest, OptionsChooseTheStepsAndTheLanguage) {
  Settings(kSimple);
  for (const char* c : {"main_container.exe", "data_container.exe", "russian_container.exe"})
    Container(c);
  const Outcome r = Install({"--russian", "--no-shortcut", "--language", "ru"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(Order().find("russian_container.exe e -o"), std::string::npos);
  EXPECT_FALSE(fs::exists(Home() / "Desktop/MyMod.lnk"));
  EXPECT_NE(r.err.find("Установка: russian_container.exe (3 из 3)"), std::string::npos) << r.err;
  EXPECT_NE(ReadFile(Package() / "Pelgar.ini").find("language=1"), std::string::npos);
}

// The destination rules of the four install types, and the package's type.
TEST_F(UnattendedTest, DestinationRules) {
  struct Case {
    std::string itype;
    std::string game_file;  // below the destination, "" for none
    std::vector<std::string> extra;
    int code;
    std::string installed_into;  // relative to the games folder
    std::string message;
  };
  const Case cases[] = {
      {"gothic", "System/Gothic.exe", {}, 0, "", "Installed into"},
      {"gothic", "System/GothicMod.exe", {}, 0, "", "Installed into"},
      {"gothic", "System/Gothic2.exe", {}, 2, "", "holds no System/GothicMod.exe or System/"},
      {"g2notr", "System/Gothic2.exe", {}, 0, "", "Installed into"},
      {"g2notr", "", {}, 2, "", "holds no System/Gothic2.exe"},
      {"goth3c", "Gothic3.exe", {}, 0, "", "Installed into"},
      {"goth3c", "System/Gothic3.exe", {}, 2, "", "holds no Gothic3.exe"},
      {"Gothic", "System/Gothic.exe", {}, 2, "", "install type \"Gothic\" is none of"},
      {"", "", {}, 2, "", "install type \"\" is none of"},
      {"simple", "MyMod/old.txt", {}, 2, "", "is not empty: add --overwrite"},
      {"simple", "MyMod/old.txt", {"--overwrite"}, 0, "MyMod", "Installed into"},
      {"simple", "", {"--russian"}, 2, "", "no Russian version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.itype + " " + c.game_file);
    fs::remove_all(Games());
    fs::remove_all(Record());
    fs::create_directories(Games());
    if (!c.game_file.empty()) WriteFile(Games() / c.game_file, "x");
    Settings("[main]\nfname=MyMod\nitype=" + c.itype + "\n");
    Container("main_container.exe");
    const Outcome r = Install(c.extra);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    const fs::path dest = c.installed_into.empty() ? Games() : Games() / c.installed_into;
    if (c.code == 0) {
      EXPECT_EQ(Order(), "main_container.exe e -o" + dest.string() + " -y\n");
    } else {
      EXPECT_FALSE(fs::exists(Record())) << "nothing may run";
    }
  }
}

TEST_F(UnattendedTest, AFailedStepStopsWithItsMessage) {
  Settings(kSimple);
  Container("main_container.exe", "exit 7");
  Container("data_container.exe");
  const Outcome r = Install();
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Installation failed: main_container.exe ended with exit code 7"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Order().find("data_container"), std::string::npos);
  EXPECT_FALSE(fs::exists(Home() / "Desktop/MyMod.lnk"));
}

// Two installations into one empty folder at once: the second is told and
// ends with exit code 2 before any step of its own; the first goes on.
TEST_F(UnattendedTest, OneInstallationIntoAFolderAtATime) {
  Settings("[main]\nfname=MyMod\nitype=simple\n");
  const std::string running = (dir_.path() / "running").string();
  const std::string release = (dir_.path() / "release").string();
  Container("main_container.exe", "touch '" + running + "'; i=0; while [ ! -e '" + release +
                                      "' ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done");
  const Outcome r = Script(
      "\"$1\" --unattended --destination \"$2\" >/dev/null 2>first.err & first=$!\n"
      "i=0; while [ ! -e '" +
      running +
      "' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
      "\"$1\" --unattended --destination \"$2\" >/dev/null 2>second.err; echo \"second $?\"\n"
      "touch '" +
      release + "'; wait $first; echo \"first $?\"\n");
  EXPECT_EQ(r.out, "second 2\nfirst 0\n") << r.err;
  const std::string dest = (Games() / "MyMod").string();
  EXPECT_NE(ReadFile(Package() / "second.err")
                .find("Nothing was installed: another installation into " + dest +
                      " is running. Wait until it ends."),
            std::string::npos)
      << ReadFile(Package() / "second.err");
  EXPECT_EQ(Order(), "main_container.exe e -o" + dest + " -y\n") << "the second ran nothing";
  // Once the first has ended, the folder is free again (and no longer empty).
  EXPECT_EQ(Install({"--overwrite"}).code, 0);
}

// Emptiness is decided under the destination's lock: an installation that
// found the folder empty and then waited for the lock while another one
// filled it must not go ahead (before, both said "Installed").  The
// preloaded lock of the late one waits until the early one has ended.
TEST_F(UnattendedTest, EmptinessIsDecidedWhileTheLockIsHeld) {
  Settings("[main]\nfname=MyMod\nitype=simple\n");
  Container("main_container.exe", "touch \"${2#-o}/$$.txt\"");
  const std::string reached = (dir_.path() / "reached").string();
  const std::string gate = (dir_.path() / "gate").string();
  const Outcome r =
      Script("LD_PRELOAD='" PELGAR_HELD_LOCK "' PELGAR_LOCK_REACHED='" + reached +
             "' PELGAR_LOCK_GATE='" + gate +
             "' \"$1\" --unattended --destination \"$2\" >/dev/null 2>late.err & late=$!\n"
             "i=0; while [ ! -e '" +
             reached +
             "' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
             "\"$1\" --unattended --destination \"$2\" >/dev/null 2>early.err; echo \"early $?\"\n"
             "touch '" +
             gate + "'; wait $late; echo \"late $?\"\n");
  EXPECT_EQ(r.out, "early 0\nlate 2\n") << ReadFile(Package() / "late.err");
  const std::string dest = (Games() / "MyMod").string();
  EXPECT_NE(ReadFile(Package() / "late.err").find(dest + " is not empty: add --overwrite"),
            std::string::npos)
      << ReadFile(Package() / "late.err");
  EXPECT_EQ(Order(), "main_container.exe e -o" + dest + " -y\n") << "the late one ran nothing";
}

// A self-extractor whose zip holds a byte that fails its checksum: the
// step fails naming the file, which is not installed, and the exit code
// is 1; the step after it never runs.
TEST_F(UnattendedTest, DataFailingItsChecksumIsAFailure) {
  Settings(kSimple);
  WriteFile(Package() / "src" / "Data" / "f.txt", std::string(5000, 'x'));
  ASSERT_EQ(
      std::system(("cd '" + (Package() / "src").string() + "' && zip -qr0 ../a.zip .").c_str()), 0);
  std::string zip = ReadFile(Package() / "a.zip");
  const size_t data = zip.find(std::string(5000, 'x'));
  ASSERT_NE(data, std::string::npos);
  zip[data + 2500] ^= 0x55;
  WriteFile(Package() / "main_container.exe", testing_support::TinyPe() + zip);
  Container("data_container.exe");
  const Outcome r = Install();
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("main_container.exe could not be extracted: the archive is damaged or "
                       "incomplete in \"Data/f.txt\""),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(Games() / "MyMod" / "Data" / "f.txt"));
  EXPECT_EQ(Order().find("data_container"), std::string::npos);
}

TEST_F(UnattendedTest, ArgumentsAndSettingsThatCannotServe) {
  Settings(kSimple);
  const Outcome help = Start({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Usage: Pelgar --unattended [--destination PATH]"), std::string::npos);
  const Outcome unknown = Start({"--unattended", "--destination", Games().string(), "--silent"});
  EXPECT_EQ(unknown.code, 2);
  EXPECT_NE(unknown.err.find("unknown switch: --silent\nUsage: Pelgar"), std::string::npos)
      << unknown.err;
  const Outcome no_log = Install({"--log", (Package() / "no/such/folder/log").string()});
  EXPECT_EQ(no_log.code, 2);
  EXPECT_NE(no_log.err.find("Cannot open the log file"), std::string::npos);
  // A parent folder that does not exist: the destination cannot be made.
  const Outcome missing = Start({"--unattended", "--destination", (Games() / "a/b").string()});
  EXPECT_EQ(missing.code, 2);
  EXPECT_NE(missing.err.find("Cannot create the folder \"" + (Games() / "a/b/MyMod").string() +
                             "\": the folder it goes in does not exist"),
            std::string::npos)
      << missing.err;
}

// The destination's write access is tested before the first step: a folder
// this user may not write in is refused with exit code 2, saying what to do,
// before anything runs, and the test leaves nothing in it.  Run as nobody,
// with the program copied into the package folder nobody may enter.
TEST_F(UnattendedTest, AFolderThisUserMayNotWriteInIsRefusedBeforeAnyStep) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make folders nobody may not write in";
  const std::string refusal = "Nothing was installed: this user may not write in the folder ";
  const struct {
    const char* name;
    const char* itype;
    mode_t games_mode;    // the picked folder, root's
    bool product_folder;  // "simple": MyMod there already, root's, 0755
    bool container;       // main_container.exe ships
    // The picked folder a file system of its own, as root: "ro" read-only,
    // "full" without a free inode; nullptr: none.
    const char* mount;
    int code;
    const char* message;
  } cases[] = {
      {"a game folder of root's", "goth3c", 0755, false, true, nullptr, 2, refusal.c_str()},
      {"a game folder nobody may write in", "goth3c", 0777, false, true, nullptr, 0,
       "Installed into"},
      {"a product folder of root's, empty", "simple", 0777, true, true, nullptr, 2,
       refusal.c_str()},
      {"a product folder made now", "simple", 0777, false, true, nullptr, 0, "Installed into"},
      // No container, nothing written into the folder: as it always was.
      {"no container to write there", "goth3c", 0755, false, false, nullptr, 0, "Installed into"},
      {"a read-only file system, even for root", "goth3c", 0777, false, true, "ro", 2,
       "(Read-only file system). Choose another folder"},
      // Not this user's to mend: the steps say it, with the room they need.
      {"a full disk is no refusal", "goth3c", 0777, false, true, "full", 0, "Installed into"},
  };
  fs::create_directories(Record());
  chmod(Record().c_str(), 0777);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Games());
    fs::remove(Record() / "order");
    fs::remove(Package() / "main_container.exe");
    fs::create_directories(Games());
    const std::string full = c.mount != nullptr && std::string(c.mount) == "full" ? "full" : "";
    if (c.mount != nullptr && mount("pelgar-test", Games().c_str(), "tmpfs", 0,
                                    full.empty() ? "size=1m" : "size=1m,nr_inodes=2") != 0) {
      ADD_FAILURE() << "cannot mount a file system for the test: " << std::strerror(errno);
      continue;
    }
    WriteFile(Games() / "Gothic3.exe", "x");
    if (c.product_folder) fs::create_directories(Games() / "MyMod");
    if (c.mount != nullptr && full.empty()) {
      ASSERT_EQ(mount(nullptr, Games().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    } else {
      chmod(Games().c_str(), c.games_mode);
    }
    Settings(std::string("[main]\nfname=MyMod\nitype=") + c.itype + "\n");
    if (c.container) Container("main_container.exe");
    const fs::path dest = std::string(c.itype) == "simple" ? Games() / "MyMod" : Games();
    const auto listing = [&dest] {
      std::set<std::string> names;
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(dest, ec)) names.insert(e.path().filename());
      return names;
    };
    const std::set<std::string> before = listing();
    as_nobody_ = c.mount == nullptr;
    const Outcome r = Install({"--no-shortcut"});
    as_nobody_ = false;
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.code == 2) {
      EXPECT_NE(r.err.find(refusal + dest.string() + " ("), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(Record() / "order")) << "nothing may run";
    }
    if (c.code == 0 && c.container) {
      EXPECT_NE(Order(), "");
    }
    EXPECT_EQ(listing(), before) << "the test leaves nothing behind";
    if (c.mount != nullptr) umount2(Games().c_str(), MNT_DETACH);
  }
}

// Unattended, no one answers a program that waits (another tool's
// installer showing its own wizard): a step that changes nothing in the
// destination for --idle-limit seconds (300 unless told) is ended, and the
// installation fails saying why, with exit code 1; a step that keeps
// changing it runs on.
TEST_F(UnattendedTest, AStepThatWritesNothingForTheIdleLimitIsEnded) {
  Settings("[main]\nfname=MyMod\nitype=simple\n");
  const struct {
    const char* name;
    const char* tail;  // the main container's
    std::vector<std::string> extra;
    int code;
    const char* message;
  } cases[] = {
      {"waits, writing nothing",
       "sleep 6",
       {"--idle-limit", "1"},
       1,
       "Installation failed: main_container.exe changed nothing in the destination for 1 s and was "
       "ended: it waits "
       "for an answer (another tool's installer shows its wizard)"},
      // What goes into a pipe is no change (a Wine program talks to its
      // server all the time while its wizard waits).
      {"talks on its output, changing nothing",
       "i=0; while [ $i -lt 24 ]; do echo x; sleep 0.25; i=$((i+1)); done",
       {"--idle-limit", "1"},
       1,
       "main_container.exe changed nothing in the destination for 1 s and was ended"},
      {"keeps changing the destination for longer than the limit",
       "d=\"${2#-o}\"; i=0; while [ $i -lt 12 ]; do echo x >> \"$d/part.txt\"; sleep 0.25; "
       "i=$((i+1)); done",
       {"--idle-limit=1"},
       0,
       "Installed into"},
      {"no limit", "sleep 2", {"--idle-limit", "0"}, 0, "Installed into"},
      {"the default limit", "sleep 2", {}, 0, "Installed into"},
      {"a limit that is no number",
       "exit 0",
       {"--idle-limit", "1m"},
       2,
       "--idle-limit takes a number of seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Record());
    fs::remove_all(Games() / "MyMod");
    Container("main_container.exe", c.tail);
    Container("data_container.exe");
    std::vector<std::string> extra = c.extra;
    extra.push_back("--no-shortcut");
    const auto start = std::chrono::steady_clock::now();
    const Outcome r = Install(extra);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.code == 1) {
      EXPECT_LT(took, std::chrono::seconds(4)) << "ended at the limit, not waited for";
      EXPECT_EQ(Order().find("data_container"), std::string::npos) << "no step after it";
    }
  }
  // A game folder reached through a link (a game on another disk), changed
  // below a folder the container makes: watched all the same.
  const fs::path disk = dir_.path() / "disk";
  fs::create_directories(disk);
  WriteFile(disk / "Gothic3.exe", "x");
  fs::create_directory_symlink(disk, dir_.path() / "linked");
  Settings("[main]\nitype=goth3c\n");
  Container("main_container.exe",
            "d=\"${2#-o}/Data/Sub\"; mkdir -p \"$d\"; i=0; while [ $i -lt 12 ]; do "
            "echo x >> \"$d/part.txt\"; sleep 0.25; i=$((i+1)); done");
  const Outcome linked = Start({"--unattended", "--no-shortcut", "--idle-limit", "1",
                                "--destination", (dir_.path() / "linked").string()});
  EXPECT_EQ(linked.code, 0) << linked.err;
}

// Its lines into a pipe whose reader has gone (`| head -n1`): the install
// goes on to its end and says so by its exit code; the containers still get
// SIGPIPE at its default.
// The program installed elsewhere (as the Debian package puts it), pointed
// at a package from another working folder: the package's settings and
// containers are found in it as if the program stood there, for a
// package folder or its Windows installer's file (Setup.exe reads
// Setup.ini).  What is not a package is said, with exit code 2.
TEST_F(UnattendedTest, ThePackageIsNamedOnTheCommandLine) {
  const fs::path bin = Package() / "bin";
  fs::create_directories(bin);
  fs::copy_file(PELGAR_BINARY, bin / "pelgar");
  fs::create_directories(Package() / "kit");
  WriteFile(Package() / "kit" / "Setup.ini", kSimple);
  WriteFile(Package() / "kit" / "Setup.exe", "MZ");
  fs::create_directories(Package() / "empty");
  WriteFile(Package() / "empty" / "Setup.exe", "MZ");  // no Setup.ini
  const fs::path elsewhere = Home();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
    const char* says;  // on standard error
  } cases[] = {
      {"the package folder", {"kit"}, 0, "Installed into"},
      {"its Windows installer", {(Package() / "kit" / "Setup.exe").string()}, 0, "Installed into"},
      {"a folder that is no package",
       {(Package() / "empty").string()},
       2,
       "is not a package: it holds no settings file"},
      {"a package that is not there", {(Package() / "missing").string()}, 2, "is not there"},
      {"an installer without its settings",
       {(Package() / "empty" / "Setup.exe").string()},
       2,
       "has no settings file Setup.ini beside it"},
      {"no package, and none beside the program", {}, 2, "There is no package to install"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Record());
    fs::remove_all(Games() / "MyMod");
    for (const char* name : {"main_container.exe", "data_container.exe"}) {
      const fs::path path = Package() / "kit" / name;
      WriteFile(path, "#!/bin/sh\nmkdir -p '" + Record().string() + "'\necho \"${0##*/} $*\" >> '" +
                          (Record() / "order").string() + "'\n");
      fs::permissions(path, fs::perms::owner_all);
    }
    std::vector<std::string> argv = {(bin / "pelgar").string(), "--unattended", "--destination",
                                     Games().string(), "--no-shortcut"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Outcome r = Run(argv, c.args.size() == 1 && c.args[0] == "kit" ? Package() : elsewhere);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    if (c.code == 0) {
      EXPECT_EQ(Order(), "main_container.exe e -o" + (Games() / "MyMod").string() +
                             " -y\ndata_container.exe e -o" + (Games() / "MyMod").string() +
                             " -y\n");
    }
  }
}

TEST_F(UnattendedTest, APipeWithoutReaderDoesNotEndTheInstall) {
  Settings(kSimple);
  // Time for head to take the first line and go before the next one comes.
  Container("main_container.exe",
            "grep SigIgn /proc/$$/status > '" + (Record() / "ignored").string() + "'; sleep 0.5");
  Container("data_container.exe");
  // The program's own status, through a file: sh cannot tell it after a pipe.
  const Outcome r = Script("{ \"$1\" --unattended --destination \"$2\" 2>&1; echo $? > '" +
                           (Package() / "status").string() + "'; } | head -n1");
  EXPECT_EQ(r.out, "Installing: main_container.exe (1 of 2)\n");
  EXPECT_EQ(ReadFile(Package() / "status"), "0\n") << "141: ended by SIGPIPE";
  const std::string dest = (Games() / "MyMod").string();
  EXPECT_EQ(Order(),
            "main_container.exe e -o" + dest + " -y\ndata_container.exe e -o" + dest + " -y\n");
  const std::string ignored = ReadFile(Record() / "ignored");
  ASSERT_GT(ignored.size(), 8u);
  const unsigned long long mask = std::strtoull(ignored.c_str() + 7, nullptr, 16);
  EXPECT_EQ(mask & (1ULL << (SIGPIPE - 1)), 0u) << ignored;
}

// The log: one that cannot be written (a full disk) is said once on standard
// error with its path and the install goes on; a FIFO no program reads from
// is refused at once; with standard error closed, every line is logged once.
TEST_F(UnattendedTest, ALogThatCannotBeWrittenIsSaidOnce) {
  Settings(kSimple);
  Container("main_container.exe");
  Container("data_container.exe");
  const Outcome full = Install({"--log", "/dev/full"});
  EXPECT_EQ(full.code, 0) << full.err;
  const std::string said = "Cannot write the log file /dev/full: No space left on device\n";
  const size_t at = full.err.find(said);
  EXPECT_NE(at, std::string::npos) << full.err;
  EXPECT_EQ(full.err.find(said, at + 1), std::string::npos) << full.err;
  EXPECT_NE(full.err.find("Installed into"), std::string::npos) << full.err;

  const std::string fifo = (Package() / "log.fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const auto start = std::chrono::steady_clock::now();
  const Outcome unread =
      Script("\"$1\" --unattended --overwrite --destination \"$2\" --log '" + fifo + "'");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(unread.code, 2) << unread.err;
  EXPECT_NE(unread.err.find("Cannot open the log file " + fifo + ": no program reads from it"),
            std::string::npos)
      << unread.err;

  const std::string log = (Package() / "install.log").string();
  const Outcome closed =
      Script("\"$1\" --unattended --overwrite --destination \"$2\" --log '" + log + "' 2>&-");
  EXPECT_EQ(closed.code, 0);
  const std::string text = ReadFile(log);
  const size_t first = text.find("Installing: main_container.exe (1 of 2)");
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("Installing: main_container.exe (1 of 2)", first + 1), std::string::npos)
      << text;
}

// "(n of m)" counts the steps that will run: the containers the package
// ships, and the registry step when there is a file and a way to apply it.
TEST_F(UnattendedTest, StepsAreNumberedAmongThoseThatRun) {
  const struct {
    std::vector<std::string> programs;  // beside the installer
    bool registry_file;
    std::vector<std::string> extra;
    std::vector<std::string> lines;
  } cases[] = {
      {{"main_container.exe"}, false, {}, {"main_container.exe (1 of 1)"}},
      {{"reg"}, true, {}, {"reg (1 of 1)"}},
      {{"data_container.exe", "reg"}, true, {}, {"data_container.exe (1 of 2)", "reg (2 of 2)"}},
      {{"main_container.exe", "data_container.exe", "reg"},
       true,
       {},
       {"main_container.exe (1 of 3)", "data_container.exe (2 of 3)", "reg (3 of 3)"}},
      {{"main_container.exe", "russian_container.exe"},
       false,
       {"--russian"},
       {"main_container.exe (1 of 2)", "russian_container.exe (2 of 2)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.back());
    for (const char* name :
         {"main_container.exe", "data_container.exe", "russian_container.exe", "reg", "Pelgar.reg"})
      fs::remove(Package() / name);
    for (const std::string& program : c.programs) Container(program);
    if (c.registry_file) WriteFile(Package() / "Pelgar.reg", "REGEDIT4\n");
    Settings(kSimple);
    std::vector<std::string> extra = c.extra;
    extra.push_back("--overwrite");
    const Outcome r = Install(extra);
    EXPECT_EQ(r.code, 0) << r.err;
    std::string expected;
    for (const std::string& line : c.lines) expected += "Installing: " + line + "\n";
    std::string steps;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("Installing: ")) steps += line + "\n";
    EXPECT_EQ(steps, expected);
  }
}

// Nothing left out silently: a registry file that is not applied, a
// desktop folder that is not there.  The user is told, on standard error
// and in the log, and the installation goes on.
TEST_F(UnattendedTest, WhatIsNotDoneIsTold) {
  Settings(kSimple);
  Container("main_container.exe");
  const std::string reg = (Package() / "Pelgar.reg").string();
  const std::string dest = (Games() / "MyMod").string();
  const struct {
    const char* name;
    bool registry_file;
    fs::path folder;          // started from; "" the package folder
    const char* desktop_dir;  // XDG_DESKTOP_DIR
    std::string told;         // "": nothing
    const char* shortcut;     // below the home folder; "" none
  } cases[] = {
      {"no reg program outside a prefix",
       true,
       {},
       "$HOME/Desktop",
       "The registry file " + reg + " was not applied: " + dest +
           " is in no Wine prefix, and there is no reg program to apply it.",
       "Desktop/MyMod.lnk"},
      {"started from another folder", true, Games(), "$HOME/Desktop",
       "The registry file " + reg +
           " was not applied: the installer looks for it in the folder "
           "it was started from (" +
           Games().string() +
           "); start the installer from the "
           "package folder.",
       "Desktop/MyMod.lnk"},
      {"desktop folder not made yet", false, {}, "$HOME/Bureau", "", "Bureau/MyMod.lnk"},
      {"desktop folder that cannot be made",
       false,
       {},
       "$HOME/gone/Desktop",
       "No shortcut was written: the desktop folder does not exist. Cannot create the folder \"" +
           (Home() / "gone/Desktop").string() + "\": the folder it goes in does not exist.",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Home() / "Desktop");
    fs::remove_all(Home() / "Bureau");
    fs::remove(Package() / "Pelgar.reg");
    if (c.registry_file) WriteFile(reg, "REGEDIT4\n");
    WriteFile(Home() / ".config/user-dirs.dirs",
              std::string("XDG_DESKTOP_DIR=\"") + c.desktop_dir + "\"\n");
    const std::string log = (Package() / "install.log").string();
    fs::remove(log);
    const Outcome r = Install({"--overwrite", "--log", log}, c.folder);
    EXPECT_EQ(r.code, 0) << r.err;
    if (!c.told.empty()) {
      EXPECT_NE(r.err.find(c.told + "\n"), std::string::npos) << r.err;
      EXPECT_NE(ReadFile(log).find(" " + c.told + "\n"), std::string::npos) << ReadFile(log);
    }
    if (*c.shortcut != '\0') {
      EXPECT_TRUE(fs::exists(Home() / c.shortcut)) << r.err;
    }
    EXPECT_NE(r.err.find("Installed into " + dest + "."), std::string::npos) << r.err;
  }
}

// A Steam game whose prefix cannot be told: refused before anything is
// made or run when the package needs the prefix, never installed through
// the user's default prefix; a package that does not need it installs.
TEST_F(UnattendedTest, SteamGameWithoutAKnownPrefix) {
  const fs::path steamapps = Package() / "lib/steamapps";
  const fs::path game = steamapps / "common/Gothic";
  WriteFile(game / "System/Gothic.exe", "x");
  Settings("[main]\nitype=gothic\n");
  // A Windows program with nothing appended runs through Wine: a stand-in
  // that records being run.
  std::string pe(0x400, '\0');
  pe[0] = 'M';
  pe[1] = 'Z';
  pe[0x3C] = 0x40;
  pe.replace(0x40, 4, std::string("PE\0\0", 4));
  const fs::path bin = Package() / "bin";
  WriteFile(bin / "wine", "#!/bin/sh\necho ran > '" + (Package() / "wine-ran").string() + "'\n");
  fs::permissions(bin / "wine", fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH");
  setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  const struct {
    const char* name;
    bool manifest;
    bool windows_container;
    int code;
    std::string message;
    bool registry = false;  // Pelgar.reg beside the installer
  } cases[] = {
      {"no manifest", false, true, 2,
       "The installation did not start: " + game.string() +
           " is a Steam game's folder, and its Wine prefix cannot be told: no "
           "appmanifest_<id>.acf in " +
           steamapps.string() + " names the folder Gothic."},
      {"no pfx", true, true, 2,
       "its Wine prefix cannot be told: " + (steamapps / "compatdata/70/pfx").string() +
           " does not exist (start the game once in Steam)."},
      {"a native game and a native package", true, false, 0, "Installed into"},
      // Only the registry file needs the prefix: refused all the same.
      {"a native package with a registry file", false, false, 2,
       "The installation did not start: " + game.string() +
           " is a Steam game's folder, and its Wine prefix cannot be told: no "
           "appmanifest_<id>.acf in " +
           steamapps.string() + " names the folder Gothic.",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Package() / "wine-ran");
    fs::remove(steamapps / "appmanifest_70.acf");
    fs::remove_all(Record());
    fs::remove(Package() / "Pelgar.reg");
    if (c.registry) WriteFile(Package() / "Pelgar.reg", "REGEDIT4\r\n");
    if (c.manifest)
      WriteFile(steamapps / "appmanifest_70.acf", "\"AppState\" { \"installdir\" \"Gothic\" }");
    if (c.windows_container) {
      fs::remove(Package() / "main_container.exe");
      WriteFile(Package() / "main_container.exe", pe);
    } else {
      Container("main_container.exe");
    }
    const Outcome r = Start({"--unattended", "--destination", game.string()});
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(Package() / "wine-ran")) << "nothing may run through Wine";
    // Refused before anything ran: no container either.
    if (c.code == 2) {
      EXPECT_FALSE(fs::exists(Record())) << Order();
    }
  }
  fs::remove(Package() / "Pelgar.reg");
  setenv("PATH", old_path.c_str(), 1);
}

TEST_F(UnattendedTest, ASwitchWhereAValueBelongsIsRefused) {
  Settings(kSimple);
  Container("main_container.exe");
  const Outcome r = Start({"--unattended", "--destination", "--no-shortcut"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("--destination needs a value\nUsage: Pelgar"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(Package() / "--no-shortcut"));
  EXPECT_FALSE(fs::exists(Record()));
}

TEST_F(UnattendedTest, TheLogIsAppendedWithTimes) {
  Settings(kSimple);
  Container("main_container.exe");
  const std::string log = (Package() / "install.log").string();
  ASSERT_EQ(Install({"--log", log, "--overwrite"}).code, 0);
  ASSERT_EQ(Install({"--log", log, "--overwrite"}).code, 0);
  const std::string text = ReadFile(log);
  GRegex* line = g_regex_new(
      "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d Installing: main_container.exe \\(1 of \\d\\)",
      G_REGEX_MULTILINE, GRegexMatchFlags(0), nullptr);
  GMatchInfo* match = nullptr;
  int found = 0;
  for (g_regex_match(line, text.c_str(), GRegexMatchFlags(0), &match); g_match_info_matches(match);
       g_match_info_next(match, nullptr)) {
    ++found;
  }
  g_match_info_free(match);
  g_regex_unref(line);
  EXPECT_EQ(found, 2) << text;
}

// SIGTERM (or SIGINT) in the middle of a step ends it as Cancel does: the
// container and what it started are gone, and the exit code says so.  Killed
// outright (SIGKILL), the program takes them with it within 4 s, even what
// ignores SIGTERM, and what left the container's group and session.
TEST_F(UnattendedTest, AnInterruptedInstallLeavesNoContainerRunning) {
  Settings(kSimple);
  const struct {
    int signal;
    const char* trap;         // in the container's own child
    const char* detach = "";  // how the container starts it
  } cases[] = {{SIGTERM, ""},
               {SIGINT, ""},
               {SIGKILL, ""},
               {SIGKILL, "trap '' TERM; "},
               {SIGTERM, "", "setsid "},
               {SIGKILL, "", "setsid "}};
  for (const auto& c : cases) {
    // The container's child writes its pid once its trap is set.
    Container("main_container.exe", std::string(c.detach) + "sh -c \"" + c.trap +
                                        "echo \\$\\$ > '" + (Record() / "grandchild").string() +
                                        "'; exec sleep 60\" &\necho $$ > '" +
                                        (Record() / "child").string() + "'\nwait");
    fs::remove_all(Record());
    std::vector<std::string> argv =
        Argv({"--unattended", "--overwrite", "--destination", Games().string()});
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    gchar** env = Environment();
    GPid pid = 0;
    gint err_fd = -1;
    ASSERT_TRUE(g_spawn_async_with_pipes(Package().c_str(), raw.data(), env,
                                         G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr,
                                         nullptr, &err_fd, nullptr));
    g_strfreev(env);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(fs::exists(Record() / "grandchild") && fs::exists(Record() / "child")) &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(fs::exists(Record() / "child"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, c.signal);
    const auto killed = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(pid, &status, 0);
    close(err_fd);
    if (c.signal == SIGKILL) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 3);
    }
    // Gone when the program has ended; killed outright, it has no say in
    // when, and its child's guard ends them within 4 s.
    const auto gone_by = c.signal == SIGKILL ? killed + std::chrono::seconds(4) : killed;
    for (const char* who : {"child", "grandchild"}) {
      const pid_t p = std::atoi(ReadFile(Record() / who).c_str());
      ASSERT_GT(p, 0);
      while (Runs(p) && std::chrono::steady_clock::now() < gone_by) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_FALSE(Runs(p)) << who << " still runs after signal " << c.signal << " " << c.trap
                            << c.detach;
      if (Runs(p)) kill(p, SIGKILL);
    }
  }
}

}  // namespace

namespace {

// A Wine prefix in the test's home holding Gothic II at `game`.
fs::path WineGothic2(const fs::path& prefix, const std::string& game) {
  WriteFile(prefix / "system.reg", "WINE REGISTRY Version 2\n");
  WriteFile(prefix / "drive_c" / game / "System/Gothic2.exe", "MZ");
  return prefix / "drive_c" / game;
}

}  // namespace

TEST_F(UnattendedTest, WithoutADestinationTheOneGameFound) {
  Container("main_container.exe");
  const fs::path first = Home() / ".wine/drive_c/GOG Games/Gothic II";
  const fs::path second = Home() / "Games/gothic-ii/drive_c/Program Files/Gothic II";
  const struct {
    const char* settings;
    std::vector<fs::path> games;
    int code;
    std::vector<std::string> said;  // on standard error
    const char* why;
  } kCases[] = {
      {"[main]\nitype=g2notr\n",
       {first},
       0,
       {"Installed into " + first.string() + "."},
       "exactly one found: it is the destination"},
      {"[main]\nitype=g2notr\n",
       {first, second},
       2,
       {"Several installed games were found: choose one with --destination.", "  " + first.string(),
        "  " + second.string()},
       "several: none is guessed, all are listed"},
      {"[main]\nitype=g2notr\n",
       {},
       2,
       {"No installed game with System/Gothic2.exe was found: give its folder with --destination."},
       "none found"},
      {"[main]\nitype=g2notr\nlanguage=1\n",
       {},
       2,
       {"Не найдена игра с System/Gothic2.exe: укажите её папку через --destination."},
       "in the package's language"},
      {"[main]\nitype=simple\nfname=M\n",
       {first},
       2,
       {"--destination is required for a standalone product."},
       "a standalone product has no game to go into"},
  };
  for (const auto& c : kCases) {
    fs::remove_all(Home() / ".wine");
    fs::remove_all(Home() / "Games");
    fs::remove_all(Record());
    for (const fs::path& game : c.games) {
      const fs::path prefix = game.parent_path().parent_path().parent_path();
      WineGothic2(prefix, fs::relative(game, prefix / "drive_c").string());
    }
    Settings(c.settings);
    const Outcome r = Start({"--unattended", "--no-shortcut"});
    EXPECT_EQ(r.code, c.code) << c.why << "\n" << r.err;
    for (const std::string& line : c.said)
      EXPECT_NE(r.err.find(line + "\n"), std::string::npos) << c.why << "\n" << r.err;
    EXPECT_EQ(Order(), c.code == 0 ? "main_container.exe e -o" + first.string() + " -y\n" : "")
        << c.why;
  }
}
