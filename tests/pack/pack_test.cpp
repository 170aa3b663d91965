// pelgar-pack, the real program: packages made from content folders and
// installed by the real Linux installer without windows (its own
// extraction of the containers), the archives read by other tools, and
// what it refuses.  The container program itself runs in the Windows suite
// (tests/win32/pack_test.sh).
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <filesystem>
#include <string>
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
  // What arrived is whole: every file there is a file of the content.
  for (const auto& entry : fs::recursive_directory_iterator(target / "Test Mod")) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = fs::relative(entry.path(), target / "Test Mod");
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

}  // namespace
