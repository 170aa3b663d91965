// pelgar-pack, the real program: packages made from content folders and
// installed by the real Linux installer without windows (its own
// extraction of the containers), the archives read by other tools, and
// what it refuses.  The container program itself runs in the Windows suite
// (tests/win32/pack_test.sh).
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../unit/fixture.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

struct Outcome {
  int exit_code = -1;
  std::string out;  // standard output and standard error
};

Outcome Start(const std::vector<std::string>& argv, const fs::path& cwd = {}) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Outcome run;
  gchar* out = nullptr;
  gchar* err = nullptr;
  int status = 0;
  if (g_spawn_sync(cwd.empty() ? nullptr : cwd.c_str(), args.data(), nullptr, G_SPAWN_SEARCH_PATH,
                   nullptr, nullptr, &out, &err, &status, nullptr)) {
    run.out = std::string(out) + err;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  g_free(out);
  g_free(err);
  return run;
}

const std::string kScripts = PELGAR_SOURCE_DIR "/tests/pack/";

// A program started without waiting for it; its output goes to a file.
class Running {
 public:
  Running(const std::vector<std::string>& argv, const fs::path& log) {
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      FILE* out = std::fopen(log.c_str(), "w");
      if (out != nullptr) {
        dup2(fileno(out), 1);
        dup2(fileno(out), 2);
      }
      execv(args[0], args.data());
      _exit(127);
    }
    log_ = log;
  }
  ~Running() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  pid_t pid() const { return pid_; }
  // The wait status, or -1 when it did not end within a minute (it is
  // then killed: a packer that hangs fails the test instead of stopping it).
  int Wait() {
    for (int i = 0; i < 6000 && status_ < 0; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return status_;
  }
  std::string Output() const { return ReadFile(log_); }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  fs::path log_;
};

// A picture of 4 x 4 pixels in the given format ("png", "jpeg").
std::string Picture(const char* format, bool alpha) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, 4, 4);
  gdk_pixbuf_fill(p, 0x3366CC80);
  gchar* buffer = nullptr;
  gsize size = 0;
  const bool saved = gdk_pixbuf_save_to_buffer(p, &buffer, &size, format, nullptr, nullptr);
  g_object_unref(p);
  std::string bytes = saved ? std::string(buffer, size) : "";
  g_free(buffer);
  return bytes;
}

class PackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Start({"python3", kScripts + "content.py", Content().string()}).exit_code, 0);
  }

  fs::path Dir() const { return dir_.path(); }
  fs::path Content() const { return Dir() / "content"; }

  // pelgar-pack with the content folders and these arguments, for the
  // Linux installer built here.
  Outcome Pack(const fs::path& out, std::vector<std::string> extra = {}) const {
    std::vector<std::string> argv = {PELGAR_PACK,
                                     out.string(),
                                     "--name",
                                     "Test Mod",
                                     "--type",
                                     "simple",
                                     "--main",
                                     (Content() / "main").string(),
                                     "--data",
                                     (Content() / "data").string(),
                                     "--russian",
                                     (Content() / "russian").string(),
                                     "--for",
                                     "linux",
                                     "--linux-installer",
                                     PELGAR_BINARY};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return Start(argv);
  }

  Outcome Install(const fs::path& package, const fs::path& destination, bool russian = true) const {
    std::vector<std::string> argv = {"./Pelgar", "--unattended", "--destination",
                                     destination.string(), "--no-shortcut"};
    if (russian) argv.push_back("--russian");
    return Start(argv, package);
  }

  // Installs the package without windows (no Russian version) and
  // compares the product's folder with the main and data content.
  void ExpectInstalledAs(const fs::path& package, const std::string& product) const {
    const fs::path target = Dir() / "target";
    fs::create_directories(target);
    const Outcome installed = Install(package, target, false);
    ASSERT_EQ(installed.exit_code, 0) << installed.out;
    const Outcome same = Compare(target / product, {"main", "data"});
    EXPECT_EQ(same.exit_code, 0) << same.out;
  }

  Outcome Compare(const fs::path& installed, const std::vector<std::string>& parts) const {
    std::vector<std::string> argv = {"python3", kScripts + "compare.py", installed.string()};
    for (const std::string& part : parts) argv.push_back((Content() / part).string());
    return Start(argv);
  }

 private:
  TempDir dir_;
};

// Packed, then installed by the Linux installer without windows: every
// folder (the empty one too), file and time arrives as it was.
TEST_F(PackTest, InstallsUnattendedByteForByte) {
  const fs::path package = Dir() / "package";
  const Outcome packed = Pack(package, {"--link", "System/Game.ini", "--run", "readme.txt"});
  ASSERT_EQ(packed.exit_code, 0) << packed.out;
  const fs::path target = Dir() / "target";
  fs::create_directories(target);
  const Outcome installed = Install(package, target);
  ASSERT_EQ(installed.exit_code, 0) << installed.out;
  const Outcome same = Compare(target / "Test Mod", {"main", "data", "russian"});
  EXPECT_EQ(same.exit_code, 0) << same.out;
}

// The same content gives the same bytes, whatever the number of threads.
TEST_F(PackTest, SameInputGivesTheSameBytes) {
  ASSERT_EQ(Pack(Dir() / "one", {"--threads", "1"}).exit_code, 0);
  ASSERT_EQ(Pack(Dir() / "two", {"--threads", "2"}).exit_code, 0);
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(Dir() / "one")) {
    ++files;
    EXPECT_TRUE(ReadFile(entry.path()) == ReadFile(Dir() / "two" / entry.path().filename()))
        << entry.path().filename();
  }
  EXPECT_EQ(files, 5u);  // the installer, its settings and three containers
}

// The times in the archives are UTC: the same bytes in any time zone
// (two zones ten and a half hours apart, written as POSIX rules so that no
// zone database is needed).
TEST_F(PackTest, SameBytesInAnyTimeZone) {
  const char* old = std::getenv("TZ");
  const std::string saved = old != nullptr ? old : "";
  setenv("TZ", "UTC0", 1);
  const Outcome utc = Pack(Dir() / "utc");
  setenv("TZ", "<+1030>-10:30", 1);
  const Outcome east = Pack(Dir() / "east");
  if (old != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  ASSERT_EQ(utc.exit_code, 0) << utc.out;
  ASSERT_EQ(east.exit_code, 0) << east.out;
  for (const char* name : {"main_container.exe", "data_container.exe", "russian_container.exe"}) {
    EXPECT_TRUE(ReadFile(Dir() / "utc" / name) == ReadFile(Dir() / "east" / name)) << name;
  }
}

// A pack that fails half-way (the disk fills up) leaves nothing behind:
// no output, no partial folder.  Needs a tmpfs of its own (root).
TEST_F(PackTest, FailedPackLeavesNothingBehind) {
  const fs::path small = Dir() / "small";
  fs::create_directories(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
  }
  const Outcome run = Pack(small / "out");
  const bool empty = fs::is_empty(small);
  umount(small.c_str());
  EXPECT_EQ(run.exit_code, 2) << run.out;
  EXPECT_NE(run.out.find("No space left on device"), std::string::npos) << run.out;
  EXPECT_TRUE(empty) << "something of the failed pack was left";
}

// The closing summary counts each kind as what it is: a package with
// warnings (no welcome pages) says how many beside its note; one without
// warnings says so in one line.
TEST_F(PackTest, SummaryCountsWarningsAsWarnings) {
  WriteFile(Dir() / "page.htm", "<p>Welcome</p>");
  const std::string page = (Dir() / "page.htm").string();
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string summary;
  } cases[] = {
      {"two warnings and a note",
       {"--link", "System/Game.ini"},
       "\n0 errors, 2 warnings, 1 note.\n"},
      {"a note alone",
       {"--link", "System/Game.ini", "--page-en", page, "--page-ru", page},
       "\nChecked for Pelgar: no errors, no warnings.\n"},
  };
  for (const auto& c : cases) {
    const fs::path out = Dir() / "out";
    fs::remove_all(out);
    const Outcome run = Pack(out, c.args);
    EXPECT_EQ(run.exit_code, 0) << c.what << "\n" << run.out;
    EXPECT_TRUE(run.out.ends_with(c.summary)) << c.what << "\n" << run.out;
  }
}

// Other tools read the archive behind the container program: every
// checksum holds, names outside ASCII carry the UTF-8 flag, times are the
// files', noise is stored and text deflated (in blocks, one stream).
TEST_F(PackTest, ArchivesReadWithOtherTools) {
  const fs::path package = Dir() / "package";
  ASSERT_EQ(Pack(package).exit_code, 0);
  const Outcome read = Start({"python3", "-c", R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
info = {i.filename: i for i in z.infolist()}
assert info["Data/noise.bin"].compress_type == zipfile.ZIP_STORED
big = info["Data/big text.txt"]
assert big.compress_type == zipfile.ZIP_DEFLATED and big.compress_size < big.file_size / 3
assert info["Мои данные/Пустая папка/"].flag_bits & 0x800
assert info["Мои данные/Пустая папка/"].is_dir()
assert all(i.date_time == (2021, 5, 3, 0, 0, 0) for i in z.infolist()), [i.date_time for i in z.infolist()]
print("ok")
)",
                              (package / "main_container.exe").string()});
  EXPECT_EQ(read.out, "ok\n");
  const Outcome tested = Start({"unzip", "-tqq", (package / "main_container.exe").string()});
  // 1: a warning, for the program in front of the archive.
  EXPECT_LE(tested.exit_code, 1) << tested.out;
  EXPECT_EQ(tested.out.find("error"), std::string::npos) << tested.out;
}

// One byte changed in a container: its checksum stops the installation and
// no half-written file is left.  (The container program's own check runs
// in tests/win32/pack_test.sh.)
TEST_F(PackTest, DamagedContainerFailsTheInstallation) {
  const fs::path package = Dir() / "package";
  ASSERT_EQ(Pack(package).exit_code, 0);
  std::string container = ReadFile(package / "main_container.exe");
  container[container.size() / 2] ^= 0x20;  // inside the noise, which is stored
  WriteFile(package / "main_container.exe", container);
  const fs::path target = Dir() / "target";
  fs::create_directories(target);
  const Outcome installed = Install(package, target);
  EXPECT_EQ(installed.exit_code, 1) << installed.out;
  EXPECT_NE(installed.out.find("Installation failed"), std::string::npos) << installed.out;
  EXPECT_FALSE(fs::exists(target / "Test Mod" / "Data" / "noise.bin"));
  // What arrived is whole: every file there is a file of the content (the
  // installation's record aside).
  for (const auto& entry : fs::recursive_directory_iterator(target / "Test Mod")) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = fs::relative(entry.path(), target / "Test Mod");
    if (*relative.begin() == ".pelgar") continue;
    EXPECT_TRUE(fs::exists(Content() / "main" / relative)) << relative;
    EXPECT_TRUE(ReadFile(entry.path()) == ReadFile(Content() / "main" / relative)) << relative;
  }
}

// More than 65,535 entries (zip64's count): packed and installed once.
TEST_F(PackTest, SeventyThousandEntriesInstall) {
  const fs::path many = Dir() / "many";
  ASSERT_EQ(Start({"python3", "-c",
                   "import os, sys\n"
                   "for d in range(70):\n"
                   "  os.makedirs(f'{sys.argv[1]}/folder {d}')\n"
                   "  for f in range(999):\n"
                   "    open(f'{sys.argv[1]}/folder {d}/file {f}.txt', 'w').write(str(f))\n",
                   many.string()})
                .exit_code,
            0);
  const fs::path package = Dir() / "package";
  const Outcome packed =
      Start({PELGAR_PACK, package.string(), "--name", "Many", "--type", "simple", "--main",
             many.string(), "--for", "linux", "--linux-installer", PELGAR_BINARY});
  ASSERT_EQ(packed.exit_code, 0) << packed.out;
  EXPECT_NE(packed.out.find("70000 entries"), std::string::npos) << packed.out;
  // The count is in the zip64 end record (the classic one holds 65,535).
  const Outcome count = Start({"python3", "-c", R"(
import struct, sys
data = open(sys.argv[1], "rb").read()
at = data.rfind(b"PK\x06\x06")
print(struct.unpack("<QQ", data[at + 24:at + 40]) if at >= 0 else "no zip64 end record")
)",
                               (package / "main_container.exe").string()});
  EXPECT_EQ(count.out, "(70000, 70000)\n");
  const fs::path target = Dir() / "target";
  fs::create_directories(target);
  const Outcome installed = Install(package, target, false);
  ASSERT_EQ(installed.exit_code, 0) << installed.out;
  const Outcome same =
      Start({"python3", kScripts + "compare.py", (target / "Many").string(), many.string()});
  EXPECT_EQ(same.exit_code, 0) << same.out.substr(0, 2000);
}

// What cannot work is refused with exit code 2 before anything is written.
TEST_F(PackTest, RefusesWhatCannotWork) {
  WriteFile(Dir() / "page.htm", "<p>Welcome</p>");
  WriteFile(Dir() / "not-a-picture.jpg", "GIF89a, or so it says");
  fs::create_directories(Dir() / "full");
  WriteFile(Dir() / "full" / "old.txt", "old");
  fs::create_directories(Dir() / "device");
  WriteFile(Dir() / "device" / "con.txt", "a console on Windows");
  fs::create_directories(Dir() / "linked");
  fs::create_symlink("/etc/passwd", Dir() / "linked" / "passwd");
  fs::create_directories(Dir() / "cases");
  WriteFile(Dir() / "cases" / "Readme.txt", "one");
  WriteFile(Dir() / "cases" / "README.txt", "two");
  const std::string page = (Dir() / "page.htm").string();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {"a shortcut to a file in no content folder", {"--link", "System/Missing.exe"}, "--link"},
      {"a shortcut to a folder", {"--link", "System"}, "--link"},
      {"a file to open that is in no content folder", {"--run", "../outside.txt"}, "--run"},
      {"a banner that is no picture",
       {"--banner", (Dir() / "not-a-picture.jpg").string()},
       "not a picture"},
      {"a missing page", {"--page-en", page, "--page-ru", page + ".missing"}, "no such file"},
      {"an unknown install type", {"--type", "Simple"}, "--type"},
      {"a description without a shortcut", {"--link-description", "x"}, "need --link"},
      {"a name with a line break", {"--name", "Two\nlines"}, "line break"},
      {"a name outside Windows-1251", {"--name", "模组", "--for", "both"}, "Windows-1251"},
      {"a name that leads out of the picked folder", {"--name", "../../x"}, "leave the folder"},
      {"a name below the picked folder", {"--name", "a/b"}, "leave the folder"},
      {"a name Windows cannot hold", {"--name", "CON", "--for", "windows"}, "Windows can hold"},
      {"a quote in the name", {"--name", "My\"Mod", "--for", "both"}, "Windows can hold"},
      {"a Windows device name in the content",
       {"--data", (Dir() / "device").string(), "--for", "windows"},
       "device"},
      {"a symbolic link in the content", {"--data", (Dir() / "linked").string()}, "symbolic link"},
      {"names Windows takes for one",
       {"--data", (Dir() / "cases").string(), "--for", "windows"},
       "letter case"},
  };
  for (const Case& c : cases) {
    const fs::path out = Dir() / "out";
    const Outcome run = Pack(out, c.args);
    EXPECT_EQ(run.exit_code, 2) << c.what << "\n" << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << c.what << "\n" << run.out;
    EXPECT_FALSE(fs::exists(out)) << c.what;
    EXPECT_FALSE(fs::exists(Dir() / "out.partial")) << c.what;
  }
  const Outcome full = Pack(Dir() / "full");
  EXPECT_EQ(full.exit_code, 2) << full.out;
  EXPECT_EQ(ReadFile(Dir() / "full" / "old.txt"), "old");
}

// What the checker finds wrong in the result gives exit code 1: here a
// Windows installer that is no program.
TEST_F(PackTest, CheckerErrorGivesExitCodeOne) {
  WriteFile(Dir() / "Pelgar.exe", "not a program");
  const Outcome run = Pack(
      Dir() / "out", {"--for", "both", "--windows-installer", (Dir() / "Pelgar.exe").string()});
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_NE(run.out.find("error: the installer is not a program"), std::string::npos) << run.out;
}

// The settings file: CRLF lines, pages and shortcut under the names the
// installer looks for, the name in Windows-1251 for a Windows installer
// (the ANSI code page of Russian systems), in UTF-8 for the Linux one alone.
TEST_F(PackTest, SettingsFileAsTheInstallersReadIt) {
  WriteFile(Dir() / "page.htm", "<p>Welcome</p>");
  const std::string page = (Dir() / "page.htm").string();
  ASSERT_EQ(Pack(Dir() / "linux", {"--name", "Мой мод", "--page-en", page, "--link",
                                   "System\\Game.ini", "--link-description", "Игра",
                                   "--link-arguments", "-window", "--run", "./readme.txt"})
                .exit_code,
            0);
  EXPECT_EQ(ReadFile(Dir() / "linux" / "Pelgar.ini"),
            "; Made by pelgar-pack.\r\n[main]\r\nlanguage=0\r\nfname=Мой мод\r\nitype=simple\r\n"
            "pageE=PelgarE.htm\r\n\r\n[link]\r\nflink=System/Game.ini\r\nfdesc=Игра\r\n"
            "fparam=-window\r\n\r\n[run]\r\nfrun=readme.txt\r\n");
  EXPECT_EQ(ReadFile(Dir() / "linux" / "PelgarE.htm"), "<p>Welcome</p>");

  WriteFile(Dir() / "Pelgar.exe", testing_support::TinyPe());
  Pack(Dir() / "windows", {"--name", "Мой мод", "--for", "windows", "--windows-installer",
                           (Dir() / "Pelgar.exe").string()});
  EXPECT_NE(
      ReadFile(Dir() / "windows" / "Pelgar.ini").find("\r\nfname=\xCC\xEE\xE9 \xEC\xEE\xE4\r\n"),
      std::string::npos);
}

// pelgar-pack finds the installers it ships with no flags, wherever a
// release or a source build puts them, and says where it looked when
// they are not there.
TEST_F(PackTest, FindsTheInstallersWithNoFlags) {
  const std::string windows = testing_support::TinyPe();
  const std::string linux_program = ReadFile(PELGAR_BINARY);
  struct Layout {
    const char* what;
    const char* packer;                               // relative to the layout's root
    std::vector<std::pair<const char*, bool>> files;  // an installer: Windows (true) or Linux
    int exit_code;  // 0: made (the stand-in Pelgar.exe may make the checker find errors)
    const char* says;
  } layouts[] = {
      {"the Debian package and the portable archive",
       "usr/bin/pelgar-pack",
       {{"usr/bin/pelgar", false}, {"usr/lib/pelgar/Pelgar.exe", true}},
       0,
       "Pelgar.exe"},
      {"the Windows zip and a source build: beside it",
       "kit/pelgar-pack",
       {{"kit/Pelgar", false}, {"kit/Pelgar.exe", true}},
       0,
       "Pelgar.exe"},
      {"a source build beside its Windows build",
       "build/dev/pelgar-pack",
       {{"build/dev/Pelgar", false}, {"build/mingw32/Pelgar.exe", true}},
       0,
       "Pelgar.exe"},
      {"no Windows installer anywhere",
       "lone/bin/pelgar-pack",
       {{"lone/bin/pelgar", false}},
       2,
       "the Windows installer Pelgar.exe: not found (looked for "},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.what);
    const fs::path root = Dir() / "layout";
    fs::remove_all(root);
    fs::create_directories((root / l.packer).parent_path());
    fs::copy_file(PELGAR_PACK, root / l.packer);  // a copy: the packer looks beside its file
    fs::permissions(root / l.packer, fs::perms::owner_all);
    for (const auto& [file, is_windows] : l.files) {
      fs::create_directories((root / file).parent_path());
      WriteFile(root / file, is_windows ? windows : linux_program);
    }
    const Outcome run =
        Start({(root / l.packer).string(), (root / "package").string(), "--name", "Test Mod",
               "--type", "simple", "--main", (Content() / "main").string(), "--for", "both"});
    if (l.exit_code == 0) {
      EXPECT_LE(run.exit_code, 1) << run.out;
    } else {
      EXPECT_EQ(run.exit_code, l.exit_code) << run.out;
    }
    EXPECT_NE(run.out.find(l.says), std::string::npos) << run.out;
    if (l.exit_code == 2) continue;
    EXPECT_TRUE(ReadFile(root / "package" / "Pelgar.exe") == windows);
    EXPECT_TRUE(ReadFile(root / "package" / "Pelgar") == linux_program);
  }
}

// pelgar-check reads a package made for both systems for each installer,
// as pelgar-pack checked it, instead of asking which program is the one.
TEST_F(PackTest, CheckerReadsAPackageForBothForEachInstaller) {
  WriteFile(Dir() / "Pelgar.exe", testing_support::TinyPe());
  const Outcome packed = Pack(
      Dir() / "both", {"--for", "both", "--windows-installer", (Dir() / "Pelgar.exe").string()});
  ASSERT_LE(packed.exit_code, 1) << packed.out;  // the stand-in Pelgar.exe is no installer
  const Outcome checked = Start({PELGAR_CHECK, (Dir() / "both").string()});
  EXPECT_EQ(checked.exit_code, packed.exit_code) << checked.out;
  EXPECT_NE(checked.out.find("installer Pelgar.exe, checked for Windows"), std::string::npos)
      << checked.out;
  EXPECT_NE(checked.out.find("installer Pelgar, checked for Linux"), std::string::npos)
      << checked.out;
  const Outcome json = Start({PELGAR_CHECK, (Dir() / "both").string(), "--json"});
  EXPECT_TRUE(json.out.starts_with("[{") && json.out.ends_with("}]\n")) << json.out;
}

// A Cyrillic product name reaches the folder the Linux installer makes: in
// UTF-8 for a package of the Linux installer alone, in Windows-1251 for one
// that ships Pelgar.exe too.
TEST_F(PackTest, CyrillicNameOnLinux) {
  ASSERT_EQ(Pack(Dir() / "package", {"--name", "Мой мод"}).exit_code, 0);
  ExpectInstalledAs(Dir() / "package", "Мой мод");
}

// A package that ships Pelgar.exe too has its settings in Windows-1251,
// which the Linux installer reads as such.
TEST_F(PackTest, CyrillicNameInWindows1251OnLinux) {
  WriteFile(Dir() / "Pelgar.exe", testing_support::TinyPe());
  const Outcome packed =
      Pack(Dir() / "package", {"--name", "Мой мод", "--for", "both", "--windows-installer",
                               (Dir() / "Pelgar.exe").string()});
  ASSERT_LE(packed.exit_code, 1) << packed.out;  // the stand-in Pelgar.exe is no installer
  ExpectInstalledAs(Dir() / "package", "Мой мод");
}

// Hostile packing: what another program, the user or the system does to
// the packer and its input.  Each row names what it does, when (before the
// packer starts, or while it is stopped just after it judged the content
// and began writing), the exit it expects and a text of its output.  The
// content has a large first file, packed on one thread, so that the files
// after it are read well after the packer is stopped.  In every row the
// user's own folder beside the output stays as it was, and on a failure
// nothing of the packer's is left.
TEST_F(PackTest, HostilePacking) {
  const fs::path slow = Dir() / "slow";
  fs::create_directories(slow);
  {
    // Words in no order, which deflate takes a while over (about 1 s).
    const char* words[] = {"raven ", "gothic ", "mod ", "sword ", "orc\n", "mine ", "ore "};
    std::string text;
    std::uint32_t x = 7;
    while (text.size() < (48u << 20)) {
      x = x * 1664525 + 1013904223;
      text += words[(x >> 24) % 7];
    }
    WriteFile(slow / "a first large text.txt", text);
  }
  WriteFile(slow / "victim.txt", std::string(9u << 20, 'v'));
  // The welcome page and what it refers to.
  const fs::path site = Dir() / "site";
  fs::create_directories(site / "img");
  fs::create_directories(site / "css");
  WriteFile(site / "img" / "raven.png", Picture("png", false));
  WriteFile(site / "img" / "back.png", Picture("png", true));
  WriteFile(site / "img" / "cell.png", Picture("png", false) + " ");
  WriteFile(site / "css" / "page.css", "body { background: url(\"../img/back.png\") }\n");
  WriteFile(site / "page.htm",
            "<html><head><link rel=stylesheet href='css/page.css'></head><body>"
            "<img src=\"img/raven.png\"><table><td background=img/cell.png>x</td></table>"
            "<a href=\"https://example.org/\">home</a></body></html>");
  WriteFile(site / "broken.htm", "<p><img src=\"img/missing.png\"></p>");
  WriteFile(Dir() / "banner.jpg", Picture("png", false));  // a PNG under a JPEG's name

  const fs::path out = Dir() / "out";
  const std::string victim = (slow / "victim.txt").string();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    // Done while the packer is stopped after its start; nothing: not stopped.
    std::function<void(pid_t)> meanwhile;
    int exit_code;  // -SIGNAL: ended by that signal
    const char* says;
    std::function<void()> then;  // further checks
  } cases[] = {
      {"a second pack into the same output",
       {"--data", slow.string()},
       [&](pid_t) {
         const Outcome second = Pack(out);
         EXPECT_EQ(second.exit_code, 2) << second.out;
         EXPECT_NE(second.out.find("another pelgar-pack is making"), std::string::npos)
             << second.out;
       },
       0,
       "0 errors",
       [&] { EXPECT_TRUE(fs::exists(out / "data_container.exe")); }},
      {"a folder of the user's named as the packer's temporary once was",
       {},
       nullptr,
       0,
       "0 errors",
       [&] { EXPECT_EQ(ReadFile(Dir() / "out.partial" / "mine.txt"), "mine"); }},
      {"SIGINT", {"--data", slow.string()}, [](pid_t p) { kill(p, SIGINT); }, -SIGINT, "", {}},
      {"SIGTERM", {"--data", slow.string()}, [](pid_t p) { kill(p, SIGTERM); }, -SIGTERM, "", {}},
      {"SIGHUP", {"--data", slow.string()}, [](pid_t p) { kill(p, SIGHUP); }, -SIGHUP, "", {}},
      {"a content file truncated",
       {"--data", slow.string()},
       [&](pid_t) { truncate(victim.c_str(), 1000); },
       2,
       "victim.txt: changed while it was packed",
       {}},
      {"a content file that grows",
       {"--data", slow.string()},
       [&](pid_t) { truncate(victim.c_str(), 10u << 20); },
       2,
       "victim.txt: changed while it was packed",
       {}},
      {"a content file rewritten, its size kept",
       {"--data", slow.string()},
       [&](pid_t) {
         std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a later time
         WriteFile(victim, std::string(9u << 20, 'w'));
       },
       2,
       "victim.txt: changed while it was packed",
       {}},
      {"a content file swapped for a FIFO",
       {"--data", slow.string()},
       [&](pid_t) {
         fs::remove(victim);
         mkfifo(victim.c_str(), 0644);
       },
       2,
       "victim.txt: changed while it was packed",
       {}},
      {"a content file swapped for a link",
       {"--data", slow.string()},
       [&](pid_t) {
         fs::remove(victim);
         fs::create_symlink("/etc/passwd", victim);
       },
       2,
       "victim.txt: changed while it was packed",
       {}},
      {"a page's pictures and style sheet",
       {"--page-en", (site / "page.htm").string()},
       nullptr,
       0,
       "0 errors",
       [&] {
         for (const char* file : {"img/raven.png", "img/back.png", "img/cell.png", "css/page.css"})
           EXPECT_TRUE(ReadFile(out / file) == ReadFile(site / file)) << file;
       }},
      {"a page's picture that is missing",
       {"--page-en", (site / "broken.htm").string()},
       nullptr,
       0,
       "img/missing.png",
       {}},
      {"a PNG named as the banner",
       {"--banner", (Dir() / "banner.jpg").string()},
       nullptr,
       0,
       "converted to JPEG",
       [&] { EXPECT_TRUE(ReadFile(out / "Pelgar.jpg").starts_with("\xFF\xD8\xFF")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out);
    fs::remove_all(Dir() / "out.partial");
    fs::create_directories(Dir() / "out.partial");
    WriteFile(Dir() / "out.partial" / "mine.txt", "mine");
    fs::remove(victim);  // a FIFO or link of the row before
    WriteFile(victim, std::string(9u << 20, 'v'));
    std::vector<std::string> argv = {PELGAR_PACK,
                                     out.string(),
                                     "--name",
                                     "Test Mod",
                                     "--type",
                                     "simple",
                                     "--main",
                                     (Content() / "main").string(),
                                     "--for",
                                     "linux",
                                     "--linux-installer",
                                     PELGAR_BINARY,
                                     "--threads",
                                     "1"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Running pack(argv, Dir() / "log.txt");
    if (c.meanwhile) {
      // Stopped once it writes: its temporary is there.
      bool writing = false;
      for (int i = 0; i < 20000 && !writing; ++i) {
        for (const auto& entry : fs::directory_iterator(Dir())) {
          const std::string name = entry.path().filename().string();
          if (name.starts_with("out.") && name != "out.partial") writing = true;
        }
        if (fs::exists(Dir() / "out.partial" / "main_container.exe")) writing = true;
        if (!writing) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      kill(pack.pid(), SIGSTOP);
      EXPECT_TRUE(writing);
      c.meanwhile(pack.pid());
      kill(pack.pid(), SIGCONT);
    }
    const int status = pack.Wait();
    const std::string said = pack.Output();
    if (status < 0) {
      ADD_FAILURE() << "still running after a minute\n" << said;
      continue;
    }
    if (c.exit_code < 0) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == -c.exit_code) << status << "\n"
                                                                           << said;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exit_code) << status << "\n"
                                                                           << said;
    }
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(ReadFile(Dir() / "out.partial" / "mine.txt"), "mine");
    EXPECT_EQ(fs::exists(out), c.exit_code == 0);
    size_t left = 0;  // the packer's own, beside the output
    for (const auto& entry : fs::directory_iterator(Dir())) {
      const std::string name = entry.path().filename().string();
      if ((name.starts_with("out.") || name.starts_with(".out.")) && name != "out.partial") ++left;
    }
    EXPECT_EQ(left, 0u);
    if (c.then) c.then();
  }
}

// A packer killed outright (SIGKILL, which no program outlives) leaves its
// temporary; the next packer of the same output holds the lock, so no
// packer can be writing it, and removes it.  Names that are not a
// temporary of this output, and a link named as one, stay.
TEST_F(PackTest, NextPackerRemovesAKilledPackersTemporary) {
  const fs::path slow = Dir() / "slow";
  fs::create_directories(slow);
  {
    std::string text;
    std::uint32_t x = 7;
    while (text.size() < (24u << 20)) {
      x = x * 1664525 + 1013904223;
      text += std::to_string(x >> 20) + " ";
    }
    WriteFile(slow / "large.txt", text);
  }
  const fs::path out = Dir() / "out";
  fs::create_directories(Dir() / "elsewhere");
  WriteFile(Dir() / "elsewhere" / "kept.txt", "kept");
  fs::create_directory_symlink(Dir() / "elsewhere", Dir() / "out.pelgar-pack-Lnk123");
  fs::create_directories(Dir() / "out.pelgar-pack-keep");
  fs::create_directories(Dir() / "other.pelgar-pack-Ab12Cd");
  Running killed(
      {PELGAR_PACK, out.string(), "--name", "Test Mod", "--type", "simple", "--main", slow.string(),
       "--for", "linux", "--linux-installer", PELGAR_BINARY, "--threads", "1"},
      Dir() / "log.txt");
  const auto temporaries = [&] {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(Dir())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("out.pelgar-pack-") && !fs::is_symlink(entry.path()) &&
          name != "out.pelgar-pack-keep")
        found.push_back(name);
    }
    return found;
  };
  for (int i = 0; i < 20000 && temporaries().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  kill(killed.pid(), SIGKILL);
  killed.Wait();
  ASSERT_EQ(temporaries().size(), 1u) << "the killed packer left no temporary: nothing to prove";

  const Outcome next = Pack(out);
  EXPECT_EQ(next.exit_code, 0) << next.out;
  EXPECT_TRUE(temporaries().empty()) << temporaries()[0];         // removed
  EXPECT_TRUE(fs::is_symlink(Dir() / "out.pelgar-pack-Lnk123"));  // a link, not a temporary
  EXPECT_EQ(ReadFile(Dir() / "elsewhere" / "kept.txt"), "kept");  // nothing followed it
  EXPECT_TRUE(fs::exists(Dir() / "out.pelgar-pack-keep"));        // not six letters or digits
  EXPECT_TRUE(fs::exists(Dir() / "other.pelgar-pack-Ab12Cd"));    // another output's
}

// A report written into a pipe nobody reads any more: the packer is not
// ended by SIGPIPE without a word; it says so on standard error and ends
// with 1, the package made and nothing of its own left beside it.
TEST_F(PackTest, ReportIntoAClosedPipeIsTold) {
  const fs::path out = Dir() / "out";
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const std::string err = (Dir() / "err.txt").string();
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_ends[0]);
    dup2(pipe_ends[1], 1);
    FILE* e = std::fopen(err.c_str(), "w");
    if (e != nullptr) dup2(fileno(e), 2);
    execl(PELGAR_PACK, PELGAR_PACK, out.c_str(), "--name", "Test Mod", "--type", "simple", "--main",
          (Content() / "main").c_str(), "--for", "linux", "--linux-installer", PELGAR_BINARY,
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_ends[0]);  // nobody reads
  close(pipe_ends[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const std::string said = ReadFile(err);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << said;
  EXPECT_NE(said.find("the report could not be written to standard output"), std::string::npos)
      << said;
  EXPECT_TRUE(fs::exists(out / "main_container.exe"));
  for (const auto& entry : fs::directory_iterator(Dir())) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with("out.") || name.starts_with(".out.")) << name;
  }
}

}  // namespace
