// The fault matrix: what the installer does when what it works on is missing,
// broken, full or strange, and that nothing is left half-written or lost.
// Rows that other tests already cover are mapped in docs/reliability.md.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>

#include "install_fixture.h"
#include "installer/Sequence.h"
#include "settings/IniFiles.h"

namespace {

using os::ToUtf8;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

std::set<std::string> Listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

using FaultTest = testing_support::InstallTest;
using testing_support::kSettings;

// --- Settings file ------------------------------------------------------------

// Both readers and the writer must agree on what a section header is: the
// language written must be the one read back, and the shortcut must not be
// offered from a section the in-memory reader does not see.
TEST(ReadersAgree, OnWhatIsASectionHeader) {
  const struct {
    const char* before;
    const char* after;  // once language=1 is written
    const char* flink;  // as the profile reader finds it ("" none)
  } cases[] = {
      {"[main] ; general\nfname=X\n[link] ; shortcut\nflink=Run\n",
       "[main] ; general\nfname=X\n[link] ; shortcut\nflink=Run\n[main]\nlanguage=1\n", ""},
      {"[main]\n[other] ; note\nlanguage=0\n", "[main]\n[other] ; note\nlanguage=1\n", ""},
      {"[ma]in]\nlanguage=0\n[link]\nflink=Run\n",
       "[ma]in]\nlanguage=0\n[link]\nflink=Run\n[main]\nlanguage=1\n", "Run"},
      {"[link]=x\nflink=a\n[link]\nflink=b\n[main]=y\n",
       "[link]=x\nflink=a\n[link]\nflink=b\n[main]=y\n[main]\nlanguage=1\n", "b"},
  };
  TempDir dir;
  const std::string ini = (dir.path() / "Pelgar.ini").string();
  for (const auto& c : cases) {
    WriteFile(ini, c.before);
    EXPECT_EQ(settings::ProfileFile(ini).ReadString("link", "flink", ""), c.flink) << c.before;
    EXPECT_EQ(settings::IniSnapshot::Read(ini)->ReadString("link", "flink", ""), c.flink)
        << c.before;
    EXPECT_TRUE(settings::ProfileFile(ini).WriteInteger("main", "language", 1).ok());
    EXPECT_EQ(ReadFile(ini), c.after);
    EXPECT_EQ(settings::IniSnapshot::Read(ini)->ReadInteger("main", "language", 0), 1) << c.before;
  }
}

// Rows: settings file a folder, unreadable, read-only, in a read-only folder,
// another user's, a link to nothing; root saving a user's file.  OK either
// writes the language line, keeping the file's owner, group and mode (in
// place where only the folder is read-only), or reports, stays and changes
// nothing.  The creation handler reads silently.
TEST_F(FaultTest, LanguageWrittenKeepingTheFileOrReported) {
  const std::string content = "[main]\nlanguage=0\n[link]\nflink=Run\n";
  const std::string written = "[main]\nlanguage=1\n[link]\nflink=Run\n";
  enum Kind { kFile, kFolder, kLinkToNothing };
  const struct {
    const char* name;
    Kind kind;
    mode_t file_mode;
    uid_t owner;      // the file's owner and group
    mode_t dir_mode;  // the package folder's
    bool as_nobody;   // else as root
    bool shortcut;    // offered at creation
    bool written;
  } cases[] = {
      {"folder", kFolder, 0, 0, 0755, true, false, false},
      {"unreadable", kFile, 0200, 0, 0777, true, false, false},
      {"read-only in a read-only folder", kFile, 0444, 0, 0555, true, true, false},
      {"link to nothing", kLinkToNothing, 0, 0, 0777, true, false, false},
      {"writable in a read-only folder", kFile, 0666, 0, 0555, true, true, true},
      {"another user's, writable", kFile, 0666, 0, 0777, true, true, true},
      {"root saving a user's", kFile, 0640, 65534, 0755, false, true, true},
  };
  const std::string message = "Unable to write to " + Ini().string() + ".";
  const fs::path elsewhere = Dir() / "elsewhere.ini";
  for (const auto& c : cases) {
    if (geteuid() != 0 && (c.owner != 0 || !c.as_nobody)) continue;  // needs root to set up
    chmod(Dir().c_str(), 0755);
    std::error_code ec;
    fs::remove_all(Ini(), ec);
    switch (c.kind) {
      case kFolder:
        fs::create_directory(Ini());
        break;
      case kLinkToNothing:
        fs::create_symlink(elsewhere, Ini());
        break;
      case kFile:
        WriteIni(content);
        chmod(Ini().c_str(), c.file_mode);
        if (geteuid() == 0) {
          ASSERT_EQ(chown(Ini().c_str(), c.owner, c.owner), 0);
        }
        break;
    }
    struct stat old {};
    lstat(Ini().c_str(), &old);
    chmod(Dir().c_str(), c.dir_mode);
    const std::set<std::string> before = Listing(Dir());
    const auto body = [&] {
      auto& p = Start();
      const bool created =
          backend_.boxes.empty() && p.installer_window.shortcut_option.enabled() == c.shortcut;
      ChooseLanguage(1);
      const bool shown = p.installer_window.window.visible();
      return created && shown == c.written && p.language_window.window.visible() != shown &&
             backend_.Errors() ==
                 (c.written ? std::vector<std::string>{} : std::vector<std::string>{message});
    };
    if (c.as_nobody) {
      EXPECT_AS_NOBODY({ return body(); }) << c.name;
    } else {
      EXPECT_TRUE(body()) << c.name;
    }
    chmod(Dir().c_str(), 0755);
    EXPECT_EQ(Listing(Dir()), before) << c.name;  // no temporary left, nothing made
    if (c.kind == kFile) {
      struct stat now {};
      ASSERT_EQ(stat(Ini().c_str(), &now), 0) << c.name;
      EXPECT_EQ(now.st_uid, old.st_uid) << c.name;
      EXPECT_EQ(now.st_gid, old.st_gid) << c.name;
      EXPECT_EQ(now.st_mode & 07777, old.st_mode & 07777) << c.name;
      chmod(Ini().c_str(), 0644);
      EXPECT_EQ(ReadFile(Ini()), c.written ? written : content) << c.name;
    }
    if (c.kind == kLinkToNothing) {
      EXPECT_TRUE(fs::is_symlink(Ini())) << c.name;
      EXPECT_FALSE(fs::exists(elsewhere)) << c.name;
    }
  }
}

// Row: settings file replaced while the program runs.  Each step reads the
// file afresh; a file gone or unusable leaves the in-memory copies, which for
// the keys first read at Install are still empty.
TEST_F(FaultTest, SettingsFileReplacedWhileRunning) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> change;
    const char* shortcut;  // on the desktop
    const char* opened;    // below the destination ("" nothing)
  } cases[] = {
      {"renamed over",
       [](const fs::path& ini) {
         WriteFile(ini.string() + ".new", "[main]\nfname=Other\n[run]\nfrun=new.txt\n");
         fs::rename(ini.string() + ".new", ini);
       },
       "Other.lnk", "new.txt"},
      {"deleted", [](const fs::path& ini) { fs::remove(ini); }, "MyMod.lnk", ""},
      {"a folder",
       [](const fs::path& ini) {
         fs::remove(ini);
         fs::create_directory(ini);
       },
       "MyMod.lnk", ""},
  };
  std::error_code ec;
  for (const auto& c : cases) {
    fs::remove_all(Ini(), ec);
    fs::remove_all(Desktop(), ec);
    fs::create_directory(Desktop());
    fs::remove_all(Games() + "/MyMod", ec);
    opened_.clear();
    Prepare(kSettings, Games());
    c.change(Ini());
    Install();
    EXPECT_TRUE(backend_.boxes.empty()) << c.name;
    EXPECT_EQ(ExitCaption(), "Finish") << c.name;
    EXPECT_TRUE(fs::is_directory(Games() + "/MyMod")) << c.name;  // destination_edit, from Browse
    EXPECT_EQ(Listing(Desktop()), std::set<std::string>{c.shortcut}) << c.name;
    EXPECT_EQ(opened_, *c.opened ? std::vector<std::string>{Games() + "/MyMod/" + c.opened}
                                 : std::vector<std::string>{})
        << c.name;
  }

  // OK writes into the file that is there now, keeping its lines.
  fs::remove_all(Ini(), ec);
  WriteIni("[main]\nlanguage=0\n");
  Start();
  WriteFile(Dir() / "swap", "[link]\nflink=new\n");
  fs::rename(Dir() / "swap", Ini());
  ChooseLanguage(1);
  EXPECT_EQ(ReadFile(Ini()), "[link]\nflink=new\n[main]\nlanguage=1\n");
}

// Row: settings file missing: OK creates it; then no prompt, and Install is
// never offered (unrecognised install type), even once it is gone again.
TEST_F(FaultTest, NoSettingsFile) {
  Start();
  ChooseLanguage(0);
  EXPECT_EQ(ReadFile(Ini()), "[main]\nlanguage=0\n");
  for (int i = 0; i < 2; ++i) {
    backend_.folders.push_back(Games());
    Installer().browse_button.Click();
    EXPECT_EQ(backend_.folder_requests.back().prompt, std::nullopt);
    EXPECT_EQ(Installer().destination_edit.text().bytes, Games());
    EXPECT_FALSE(Installer().install_button.enabled());
    fs::remove(Ini());
  }
  EXPECT_TRUE(backend_.boxes.empty());
}

// --- Child programs -----------------------------------------------------------

// Every exit code but 0 stops the sequence, whatever its sign: a Windows
// program that crashed ends with 0xC0000005, which as a signed number is
// below 0.  The code is shown as a signed decimal number.
TEST(FailureRule, EveryCodeButZeroStops) {
  const struct {
    int code;
    const char* message;  // "" the sequence goes on
  } cases[] = {
      {0, ""},
      {1, "Installation failed: x.exe ended with exit code 1"},
      {255, "Installation failed: x.exe ended with exit code 255"},
      {static_cast<int>(0xC0000005u),
       "Installation failed: x.exe ended with exit code -1073741819"},
      {-1, "Installation failed: x.exe ended with exit code -1"},
      {INT32_MIN, "Installation failed: x.exe ended with exit code -2147483648"},
  };
  for (const auto& c : cases) {
    const std::optional<os::Error> failure =
        installer::Sequence::FailureOf(false, "x.exe", {.exit_code = c.code, .error = {}});
    EXPECT_EQ(failure ? ToUtf8(failure->message()) : "", c.message) << c.code;
  }
  // The step's own error stands as it is, whatever the code.
  const auto own = installer::Sequence::FailureOf(
      false, "x.exe", {.exit_code = 0, .error = os::Error(os::Utf8("its own words"))});
  EXPECT_EQ(own ? ToUtf8(own->message()) : "", "its own words");
}

// Rows: a container or the registry tool exiting non-zero, crashing, killed,
// or there but not startable (not executable, a folder, a file the system
// cannot run, a Windows program with no Wine to run it): the sequence stops
// at that step and says so in the chosen language; nothing that cannot be
// run is handed to a shell.  One that is not there at all is skipped, and
// the sequence finishes.
TEST_F(FaultTest, FailedStepStopsTheSequence) {
  const fs::path pwned = Dir() / "pwned";
  using Make = std::function<void(const fs::path&)>;
  const auto exiting = [this](std::string tail) -> Make {
    return [this, tail](const fs::path& p) { StandIn(p, tail); };
  };
  const auto file = [](std::string bytes, fs::perms mode) -> Make {
    return [bytes, mode](const fs::path& p) {
      WriteFile(p, bytes);
      fs::permissions(p, mode);
    };
  };
  const Make folder = [](const fs::path& p) { fs::create_directory(p); };
  // Opening this one for reading would wait for a writer that never comes.
  const Make fifo = [](const fs::path& p) { mkfifo(p.c_str(), 0755); };
  const Make device = [](const fs::path& p) { fs::create_symlink("/dev/zero", p); };
  const Make socket = [](const fs::path& p) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, p.c_str(), sizeof address.sun_path - 1);
    bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    close(s);
  };
  const Make missing = [](const fs::path&) {};
  const std::string payload = "echo > '" + pwned.string() + "'\nexit 3\n";
  const std::string kMain = "main_container.exe";
  const std::vector<std::string> main_only = {kMain};
  const struct {
    const char* name;
    std::string program;  // made by `make`; the other programs succeed
    Make make;
    int language;
    std::vector<std::string> order;
    std::string message;  // "" none: the sequence finishes
  } cases[] = {
      {"exit 1", kMain, exiting("exit 1"), 0, main_only,
       "Installation failed: main_container.exe ended with exit code 1."},
      {"exit 2", kMain, exiting("exit 2"), 0, main_only,
       "Installation failed: main_container.exe ended with exit code 2."},
      {"exit 255, Russian", kMain, exiting("exit 255"), 1, main_only,
       "Ошибка установки: main_container.exe завершился с кодом 255."},
      {"crash", kMain, exiting("ulimit -c 0; kill -SEGV $$"), 0, main_only,
       "Installation failed: main_container.exe ended with exit code 139."},
      {"terminated", kMain, exiting("kill -TERM $$"), 0, main_only,
       "Installation failed: main_container.exe ended with exit code 143."},
      {"killed", kMain, exiting("kill -9 $$"), 0, main_only,
       "Installation failed: main_container.exe ended with exit code 137."},
      {"second container",
       "data_container.exe",
       exiting("exit 1"),
       0,
       {kMain, "data_container.exe"},
       "Installation failed: data_container.exe ended with exit code 1."},
      {"registry tool",
       "reg",
       exiting("exit 1"),
       0,
       {kMain, "data_container.exe", "reg"},
       "Installation failed: reg ended with exit code 1."},
      {"not executable",
       kMain,
       file("#!/bin/sh\n" + payload, fs::perms(0644)),
       0,
       {},
       "Installation failed: main_container.exe is not a program this system can run."},
      {"not executable, Russian",
       kMain,
       file("#!/bin/sh\n" + payload, fs::perms(0644)),
       1,
       {},
       "Ошибка установки: main_container.exe не является программой, которую может запустить эта "
       "система."},
      {"a folder",
       kMain,
       folder,
       0,
       {},
       "Installation failed: main_container.exe cannot be started: it is a folder, not a "
       "program."},
      {"a FIFO",
       kMain,
       fifo,
       0,
       {},
       "Installation failed: main_container.exe cannot be started: it is a named pipe (FIFO), "
       "not a program."},
      {"a FIFO, Russian",
       kMain,
       fifo,
       1,
       {},
       "Ошибка установки: не удаётся запустить main_container.exe: это именованный канал (FIFO), "
       "а не программа."},
      {"a link to a device",
       kMain,
       device,
       0,
       {},
       "Installation failed: main_container.exe cannot be started: it is a device, not a "
       "program."},
      {"a socket",
       kMain,
       socket,
       0,
       {},
       "Installation failed: main_container.exe cannot be started: it is a socket, not a "
       "program."},
      {"a Windows program",
       kMain,
       file("MZ\x90\n\n" + payload, fs::perms(0755)),
       0,
       {},
       "Installation failed: main_container.exe is a Windows program, and Wine, which could run "
       "it, is not installed."},
      {"a script without its interpreter line",
       kMain,
       file(payload, fs::perms(0755)),
       0,
       {},
       "Installation failed: main_container.exe cannot be started: Exec format error."},
      {"second container a folder", "data_container.exe", folder, 0, main_only,
       "Installation failed: data_container.exe cannot be started: it is a folder, not a "
       "program."},
      {"container missing", kMain, missing, 0, {"data_container.exe", "reg"}, ""},
      {"registry tool missing", "reg", missing, 0, {kMain, "data_container.exe"}, ""},
  };
  // Nothing of the same names on the search path, nor Wine.
  TempDir empty;
  const std::string old_path = getenv("PATH");
  setenv("PATH", empty.path().c_str(), 1);
  WriteFile(Dir() / "Pelgar.reg", "REGEDIT4\n");
  const testing_support::FifoReaderWatch watch(Dir() / kMain);
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove_all(Record(), ec);
    fs::create_directories(Record());
    fs::remove_all(Desktop(), ec);
    fs::create_directories(Desktop());
    for (const std::string& name : {kMain, std::string("data_container.exe"), std::string("reg")}) {
      fs::remove_all(Dir() / name, ec);
      if (name == c.program) {
        c.make(Dir() / name);
      } else {
        StandIn(Dir() / name);
      }
    }
    opened_.clear();
    Prepare(kSettings, Games(), c.language);
    Install();
    const bool failed = !c.message.empty();
    EXPECT_EQ(backend_.Errors(), failed ? std::vector{c.message} : std::vector<std::string>{})
        << c.name;
    EXPECT_EQ(Order(), c.order) << c.name;
    EXPECT_EQ(ExitCaption(),
              c.language == 1 ? (failed ? "Отмена" : "Закрыть") : (failed ? "Cancel" : "Finish"))
        << c.name;
    EXPECT_EQ(fs::exists(Desktop() + "/MyMod.lnk"), !failed) << c.name;
    EXPECT_EQ(opened_.size(), failed ? 0U : 1U) << c.name;
    EXPECT_FALSE(Installer().browse_button.enabled()) << c.name;
    EXPECT_FALSE(fs::exists(pwned)) << c.name;
  }
  EXPECT_EQ(watch.readers(), 0) << "a FIFO in a container's place was opened";
  setenv("PATH", old_path.c_str(), 1);
}

// Row: a container printing 10 MB: it shares our output, nothing waits on a
// pipe, and the sequence goes on.
TEST_F(FaultTest, ChildPrintingTenMegabytes) {
  StandIn(Dir() / "main_container.exe",
          "head -c 10485760 /dev/zero | tr '\\0' x; head -c 1048576 /dev/zero >&2");
  Prepare(kSettings, Games());
  const std::string output = (Dir() / "output").string();
  EXPECT_EXIT(
      {
        alarm(60);  // a child that blocks on its output must not hang the suite
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        Install();
        std::_Exit(backend_.boxes.empty() && ExitCaption() == "Finish" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_GE(fs::file_size(output), 11u << 20);
}

// --- The destination -------------------------------------------------------------

// Rows: the destination folder cannot be made (a file in the way, the parent
// missing or read-only, a name or a path too long for the system, no inode
// left).  The message names the folder and says why in words, the sequence
// stops before any step, and the button still reads Exit.
TEST_F(FaultTest, DestinationThatCannotBeMade) {
  StandIn(Dir() / "main_container.exe");
  std::string deep = Games();  // within a few characters of the system's 4,096
  while (deep.size() + 201 < 4095) deep += "/" + std::string(200, 'd');
  fs::create_directories(deep);
  const fs::path full = Dir() / "full";
  const std::string too_long =
      "the name or the whole path is longer than the system allows: 255 bytes a name, 4095 the "
      "path";
  const struct {
    const char* name;
    std::string folder;  // picked at Browse
    std::string fname;
    bool as_nobody;
    int language;
    std::string cause;
  } cases[] = {
      {"a file in the way", (Dir() / "afile").string(), "MyMod", false, 0,
       "a file of that name is in the way"},
      {"parent missing", (Dir() / "missing").string(), "MyMod", false, 1,
       "the folder it goes in does not exist"},
      {"a file above it", (Dir() / "afile/MyMod").string(), "MyMod", false, 0,
       "a file stands where one of the folders above it must be"},
      {"parent read-only", Games() + "/locked", "MyMod", true, 0,
       "no permission to create it in the folder above"},
      {"name too long", Games(), std::string(256, 'n'), false, 0, too_long},
      {"path too long", deep, std::string(250, 'y'), false, 0, too_long},
      {"no inode left", (full / "games").string(), "MyMod", false, 0,
       "the disk is full: no space or no inode is left"},
  };
  WriteFile(Dir() / "afile/MyMod", "a file in the way");
  fs::create_directories(Games() + "/locked");
  chmod((Games() + "/locked").c_str(), 0555);
  for (const auto& c : cases) {
    bool mounted = false;
    if (c.folder.starts_with(full.string())) {
      fs::create_directories(full);
      if (mount("tmpfs", full.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,nr_inodes=8") !=
          0) {
        std::printf("row \"%s\" left out: cannot mount a tmpfs here (needs root)\n", c.name);
        continue;
      }
      mounted = true;
      fs::create_directory(c.folder);
      for (int i = 0;; ++i) {  // every inode taken
        const int f = open((full / std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
        if (f < 0) break;
        close(f);
      }
    }
    Prepare("[main]\nitype=simple\nfname=" + c.fname + "\n", c.folder, c.language);
    const auto body = [&] {
      Install();
      const std::string message =
          "Cannot create the folder \"" + c.folder + "/" + c.fname + "\": " + c.cause + ".";
      return backend_.Errors() == std::vector<std::string>{message} &&
             ExitCaption() == (c.language == 1 ? "Выход" : "Exit") &&
             !Installer().install_button.enabled() && !fs::exists(Record() / "order");
    };
    if (c.as_nobody) {
      EXPECT_AS_NOBODY({ return body(); }) << c.name;
    } else {
      EXPECT_TRUE(body()) << c.name << ": " << testing::PrintToString(backend_.Errors());
    }
    if (mounted) umount2(full.c_str(), MNT_DETACH);
  }
}

// Rows: a settings file that exists and cannot be read, met by each handler
// that reads it.  Showing reads it guarded: English captions and no page,
// silently.  Browse and Install report the open error and stop before
// anything happens: no picker; nothing disabled, nothing made.
TEST_F(FaultTest, UnreadableSettingsFile) {
  const std::string message = "Cannot open file \"" + Ini().string() + "\". Permission denied.";
  const std::vector<std::string> english = {"Exit", "Browse", "Install", "Russian version",
                                            "Create shortcut"};
  const struct {
    const char* handler;
    std::function<bool()> body;
  } cases[] = {
      {"show",
       [&] {
         Installer().window.Show();
         const auto& f = Installer();
         return std::vector<std::string>{
                    ToUtf8(f.exit_button.text()), ToUtf8(f.browse_button.text()),
                    ToUtf8(f.install_button.text()), ToUtf8(f.russian_option.text()),
                    ToUtf8(f.shortcut_option.text())} == english &&
                backend_.pages.empty() && backend_.boxes.empty();
       }},
      {"browse",
       [&] {
         const size_t asked = backend_.folder_requests.size();
         backend_.folders.push_back(Games());
         Installer().browse_button.Click();
         return backend_.folder_requests.size() == asked &&
                backend_.Errors() == std::vector{message};
       }},
      {"install",
       [&] {
         Install();
         return backend_.Errors() == std::vector{message} && Installer().browse_button.enabled() &&
                Installer().install_button.enabled() && !fs::exists(Games() + "/MyMod");
       }},
  };
  for (const auto& c : cases) {
    chmod(Ini().c_str(), 0644);
    Prepare("[main]\nfname=MyMod\nitype=simple\nlanguage=1\npageR=PelgarR.htm\n", Games(), 1);
    backend_.boxes.clear();
    backend_.pages.clear();
    chmod(Ini().c_str(), 0);
    EXPECT_AS_NOBODY({ return c.body(); }) << c.handler;
  }
}

// --- The language ----------------------------------------------------------------

// Rows: values of `language`.  Exactly 1 (as its low eight bits) means
// Russian; every other value means English everywhere: the captions, the
// folder prompt, the warning, the failure and the Cancel and Finish captions.
TEST_F(FaultTest, AnyLanguageButOneIsEnglish) {
  const struct {
    const char* value;
    bool russian;
  } cases[] = {{"2", false},   {"3", false},   {"0", false}, {"255", false},
               {"256", false}, {"abc", false}, {"1", true},  {"257", true}};
  WriteFile(Games() + "/MyMod/old.txt", "");
  for (const auto& c : cases) {
    const std::string settings = std::string("[main]\nfname=MyMod\nitype=simple\nlanguage=") +
                                 c.value + "\n[link]\nflink=Run\n";
    const auto start = [&] {
      WriteIni(settings);
      Start();
      Installer().window.Show();  // the value as it is, not as OK would write it
      backend_.folders.push_back(Games());
      backend_.answers.push_back(ui::Answer::Yes);
      Installer().browse_button.Click();
    };
    for (const std::string tail : {"exit 1", "exit 0"}) {
      StandIn(Dir() / "main_container.exe", tail);
      start();
      EXPECT_EQ(ToUtf8(Installer().browse_button.text()), c.russian ? "Обзор..." : "Browse")
          << c.value;
      ASSERT_EQ(backend_.folder_requests.size(), 1U) << c.value;
      EXPECT_EQ(backend_.folder_requests[0].prompt,
                c.russian ? "Выбор директории для установки 'MyMod'."
                          : "Select a destination directory where 'MyMod' will be installed.")
          << c.value;
      ASSERT_EQ(backend_.boxes.size(), 1U) << c.value;
      EXPECT_EQ(backend_.boxes[0].caption, c.russian ? "Внимание" : "Warning") << c.value;
      Install();
      const bool failed = tail == "exit 1";
      EXPECT_EQ(ExitCaption(),
                failed ? (c.russian ? "Отмена" : "Cancel") : (c.russian ? "Закрыть" : "Finish"))
          << c.value;
      if (failed) {
        ASSERT_EQ(backend_.Errors().size(), 1U) << c.value;
        EXPECT_EQ(backend_.Errors()[0].starts_with("Installation failed"), !c.russian) << c.value;
      }
    }
  }
}

// --- The desktop ----------------------------------------------------------------

// Rows: no desktop folder known, the desktop folder named but missing (made
// when it can be), a link at the shortcut's name (to the user's file, to
// nothing), a product name holding separators.  The shortcut is one new
// file inside the desktop folder or there is none, and then the user is
// told; nothing is written through a link, and the sequence finishes.
TEST_F(FaultTest, ShortcutIsOneFileInsideTheDesktopOrNone) {
  const fs::path home = Dir() / "home";
  const std::string desktop = (home / "user/Desktop").string();
  const fs::path users_file = Dir() / "users-file";
  const fs::path nothing = Dir() / "nothing";
  const std::string games = Games();
  const struct {
    const char* name;
    std::optional<std::string> desktop;
    std::string fname;
    std::string folder;  // picked at Browse
    std::function<void()> before;
    std::set<std::string> shortcut;  // what the desktop folder then holds
    std::string told = "";           // the box that says no shortcut was written
  } cases[] = {
      {"no desktop folder known",
       std::nullopt,
       "MyMod",
       games,
       [] {},
       {},
       "No shortcut was written: no desktop folder is known."},
      {"desktop folder that cannot be made",
       (Dir() / "gone/Desktop").string(),
       "MyMod",
       games,
       [] {},
       {},
       "No shortcut was written: the desktop folder does not exist. Cannot create the folder \"" +
           (Dir() / "gone/Desktop").string() + "\": the folder it goes in does not exist."},
      {"desktop folder not made yet",
       desktop,
       "MyMod",
       games,
       [&] { fs::remove(desktop); },
       {"MyMod.lnk"}},
      {"a link to the user's file",
       desktop,
       "MyMod",
       games,
       [&] { fs::create_symlink(users_file, desktop + "/MyMod.lnk"); },
       {"MyMod.lnk"}},
      {"a link to nothing",
       desktop,
       "MyMod",
       games,
       [&] { fs::create_symlink(nothing, desktop + "/MyMod.lnk"); },
       {"MyMod.lnk"}},
      {"a separator", desktop, "My/Mod", games, [] {}, {"My_Mod.lnk"}},
      {"parent folders", desktop, "a/b/../../escape", games, [] {}, {"a_b_.._.._escape.lnk"}},
  };
  fs::create_directories(games + "/My");
  fs::create_directories(games + "/a/b");
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove_all(home, ec);
    fs::create_directories(desktop);
    fs::remove_all(games + "/MyMod", ec);
    WriteFile(users_file, "the user's own file");
    c.before();
    desktop_ = c.desktop;
    opened_.clear();
    Prepare("[main]\nitype=simple\nfname=" + c.fname + "\n[link]\nflink=Run\n[run]\nfrun=r\n",
            c.folder);
    Install();
    if (c.told.empty()) {
      EXPECT_TRUE(backend_.boxes.empty()) << c.name;
    } else {
      ASSERT_EQ(backend_.boxes.size(), 1U) << c.name;
      EXPECT_EQ(backend_.boxes[0].text, c.told);
    }
    EXPECT_EQ(ExitCaption(), "Finish") << c.name;
    EXPECT_EQ(opened_.size(), 1U) << c.name;
    EXPECT_EQ(Listing(desktop), c.shortcut) << c.name;
    for (const std::string& name : c.shortcut) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(desktop + "/" + name))) << c.name;
      EXPECT_EQ(ReadFile(desktop + "/" + name).substr(0, 4), std::string("L\0\0\0", 4)) << c.name;
    }
    EXPECT_EQ(ReadFile(users_file), "the user's own file") << c.name;
    EXPECT_FALSE(fs::exists(nothing)) << c.name;
    EXPECT_FALSE(fs::exists(home / "escape.lnk")) << c.name;
    EXPECT_FALSE(fs::exists(Dir() / "gone")) << c.name;
  }
}

// --- Files that are not files ---------------------------------------------------

// Rows: the settings file, the banner and the welcome page as a FIFO, a link
// to /dev/zero, or larger than any real package's.  Nothing waits or reads
// without end: a FIFO is never even opened.  The settings file then counts
// as unusable (read silently, not written), the banner and the page are
// reported and left out.  Each row runs in a child that an alarm ends, so
// that a hang fails the row rather than the whole run.
TEST_F(FaultTest, FifosDevicesAndHugeFilesAreRefusedWithoutWaiting) {
  enum Kind { kFifo, kZero, kHuge };
  const std::string ini = Ini().string();
  const std::string page = (Dir() / "PelgarE.htm").string();
  const std::string not_a_file = "Not a regular file.";
  const std::string too_large = "Larger than 16 MB.";
  const struct {
    const char* name;
    const char* file;
    Kind kind;
    std::vector<std::string> at_start;  // the errors shown by start-up
    std::vector<std::string> at_ok;     // and then by OK
  } cases[] = {
      {"settings FIFO", "Pelgar.ini", kFifo, {}, {"Unable to write to " + ini + "."}},
      {"settings /dev/zero", "Pelgar.ini", kZero, {}, {"Unable to write to " + ini + "."}},
      {"settings huge", "Pelgar.ini", kHuge, {}, {"Unable to write to " + ini + "."}},
      {"banner FIFO", "Pelgar.jpg", kFifo, {"Cannot open file \"Pelgar.jpg\". " + not_a_file}, {}},
      {"banner /dev/zero",
       "Pelgar.jpg",
       kZero,
       {"Cannot open file \"Pelgar.jpg\". " + not_a_file},
       {}},
      {"banner huge", "Pelgar.jpg", kHuge, {"Cannot open file \"Pelgar.jpg\". " + too_large}, {}},
      {"page FIFO", "PelgarE.htm", kFifo, {}, {"Cannot open file \"" + page + "\". " + not_a_file}},
      {"page /dev/zero",
       "PelgarE.htm",
       kZero,
       {},
       {"Cannot open file \"" + page + "\". " + not_a_file}},
      {"page huge", "PelgarE.htm", kHuge, {}, {"Cannot open file \"" + page + "\". " + too_large}},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    for (const char* name : {"Pelgar.ini", "Pelgar.jpg", "PelgarE.htm"}) {
      fs::remove(Dir() / name, ec);
    }
    if (std::string(c.file) == "Pelgar.jpg") WriteIni("[main]\n");
    if (std::string(c.file) == "PelgarE.htm") WriteIni("[main]\npageE=PelgarE.htm\n");
    const fs::path path = Dir() / c.file;
    switch (c.kind) {
      case kFifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        break;
      case kZero:
        fs::create_symlink("/dev/zero", path);
        break;
      case kHuge:
        WriteFile(path, "");
        fs::resize_file(path, (std::uintmax_t{16} << 20) + 1);
        break;
    }
    const bool settings_usable = std::string(c.file) != "Pelgar.ini";
    EXPECT_EXIT(
        {
          alarm(20);
          auto& p = Start();
          const bool started = backend_.Errors() == c.at_start;
          backend_.boxes.clear();
          ChooseLanguage(0);
          std::_Exit(started && backend_.Errors() == c.at_ok && backend_.pages.empty() &&
                             p.installer_window.window.visible() == settings_usable
                         ? 0
                         : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << c.name;
  }
}

// --- Strange values ---------------------------------------------------------------

std::string Settings(std::map<std::string, std::string> changed) {
  std::map<std::string, std::string> v = {
      {"fname", "MyMod"},    {"itype", "simple"},    {"flink", "System/Run"},  {"fdesc", "My mod"},
      {"fparam", "-window"}, {"frun", "readme.txt"}, {"pageE", "PelgarE.htm"}, {"language", "0"}};
  for (auto& [k, value] : changed) v[k] = value;
  return "[main]\nlanguage=" + v["language"] + "\nfname=" + v["fname"] + "\nitype=" + v["itype"] +
         "\npageE=" + v["pageE"] + "\n[link]\nflink=" + v["flink"] + "\nfdesc=" + v["fdesc"] +
         "\nfparam=" + v["fparam"] + "\n[run]\nfrun=" + v["frun"] + "\n";
}

// Row: 1 MB values, one key at a time.  The profile reader cuts at 2,047
// characters; a name too long for the file system is reported where a folder
// must be made, and a shortcut whose strings cannot be stored is left out.
TEST_F(FaultTest, MegabyteValues) {
  const std::string mb(1 << 20, 'v');
  const struct {
    const char* key;
    std::string value;
    const char* error;  // at Install ("" none)
    bool install_offered;
    bool shortcut;
    bool opened;
  } cases[] = {
      {"fname", mb, "the name or the whole path is longer than the system allows", true, false,
       false},
      {"itype", mb, "", false, false, false},
      {"flink", mb, "", true, true, true},
      {"fdesc", mb, "", true, false, true},
      {"fparam", mb, "", true, false, true},
      {"frun", mb, "", true, true, true},
      {"pageE", mb, "", true, true, true},
      {"language", std::string(1 << 20, '1'), "", true, true, true},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove_all(Desktop(), ec);
    fs::create_directory(Desktop());
    opened_.clear();
    const std::string key = c.key;
    Prepare(Settings({{key, c.value}}), Games());
    // OK has just written the language; put the long one back for Install.
    if (key == "language") WriteIni(Settings({{key, c.value}}));
    EXPECT_EQ(backend_.pages.size(), key == "pageE" ? 0u : 1u) << key;
    EXPECT_EQ(Installer().install_button.enabled(), c.install_offered) << key;
    Install();
    // The message names the (megabyte) folder: only its cause is compared.
    const std::vector<std::string> errors = backend_.Errors();
    EXPECT_EQ(errors.size(), *c.error ? 1u : 0u) << key;
    if (*c.error && !errors.empty()) {
      EXPECT_NE(errors[0].find(c.error), std::string::npos) << key;
    }
    EXPECT_EQ(ExitCaption(), *c.error || !c.install_offered ? "Exit" : "Finish") << key;
    EXPECT_EQ(fs::exists(Desktop() + "/MyMod.lnk"), c.shortcut) << key;
    EXPECT_EQ(opened_.size(), c.opened ? 1u : 0u) << key;
    if (key == "flink") {  // as the profile reader cut it
      EXPECT_EQ(installer::shared.settings.flink, std::string(2047, 'v'));
    }
  }
}

// Rows: NUL bytes, CP1251 and invalid UTF-8 in values.  A file that is not
// UTF-8 was written on Windows and is read as Windows-1251, whatever its
// bytes: every value converted, the folder made, the child's argument and the
// shortcut alike.  A path ends at its first NUL for the folder made and the
// child's argument alike; a shortcut whose name holds one is left out (it
// must not replace the user's file named like the part before the NUL).
TEST_F(FaultTest, NulAndNonUtf8Bytes) {
  const std::string previous = setlocale(LC_ALL, nullptr);
  ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
  StandIn(Dir() / "main_container.exe");
  const struct {
    const char* name;
    std::string fname;
    std::string folder;             // what is made below games/, and the child is given
    std::string shown;              // the name in the folder prompt, as UTF-8
    std::set<std::string> desktop;  // the shortcut written
  } cases[] = {
      {"NUL", std::string("My\0Mod", 6), "My", "My\uFFFDMod", {}},
      {"CP1251", "\xcc\xee\xe9 \xec\xee\xe4", "Мой мод", "Мой мод", {"Мой мод.lnk"}},
      {"invalid UTF-8", "a\xff\xfe\xc3", "aяюГ", "aяюГ", {"aяюГ.lnk"}},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove_all(Record(), ec);
    fs::create_directories(Record());
    fs::remove_all(Desktop(), ec);
    WriteFile(Desktop() + "/My", "the user's own file");
    Prepare("[main]\nitype=simple\nfname=" + c.fname + "\n[link]\nflink=Run\n", Games());
    ASSERT_EQ(backend_.folder_requests.size(), 1U) << c.name;
    EXPECT_EQ(backend_.folder_requests[0].prompt,
              "Select a destination directory where '" + c.shown + "' will be installed.")
        << c.name;
    // The edit shows the value whole, NUL and all; the path made ends there.
    const std::string edit = c.fname.find('\0') == std::string::npos ? c.folder : c.fname;
    EXPECT_EQ(Installer().destination_edit.text().bytes, Games() + "/" + edit) << c.name;
    Install();
    EXPECT_TRUE(backend_.boxes.empty()) << c.name;
    EXPECT_TRUE(fs::is_directory(Games() + "/" + c.folder)) << c.name;
    EXPECT_EQ(Arguments("main_container.exe"),
              (std::vector<std::string>{"e", "-o" + Games() + "/" + c.folder, "-y"}))
        << c.name;
    std::set<std::string> desktop = c.desktop;
    desktop.insert("My");
    EXPECT_EQ(Listing(Desktop()), desktop) << c.name;
    EXPECT_EQ(ReadFile(Desktop() + "/My"), "the user's own file") << c.name;
    EXPECT_EQ(ExitCaption(), "Finish") << c.name;
  }
  setlocale(LC_ALL, previous.c_str());
}

// Row: paths with quotes, "$", newlines in the installer's own folder: the
// settings file, the welcome page and the containers are found there.
TEST_F(FaultTest, InstallerInAnOddlyNamedFolder) {
  const fs::path odd = Dir() / "My \"pkg\" $HOME `id`\nline";
  fs::create_directories(odd);
  const std::string exe = (odd / "Pelgar").string();
  os::OverrideExecutablePath(exe);
  WriteFile(odd / "Pelgar.ini", Settings({}));
  StandIn(odd / "main_container.exe");
  Start();
  ChooseLanguage(0);
  EXPECT_EQ(ReadFile(odd / "Pelgar.ini"), Settings({}));
  EXPECT_EQ(backend_.pages, std::vector<std::string>{(odd / "PelgarE.htm").string()});
  EXPECT_TRUE(Installer().shortcut_option.checked());
  backend_.folders.push_back(Games());
  Installer().browse_button.Click();
  EXPECT_TRUE(Installer().install_button.enabled());
  Install();
  EXPECT_TRUE(backend_.boxes.empty());
  EXPECT_EQ(Order(), std::vector<std::string>{"main_container.exe"});
  EXPECT_TRUE(fs::exists(Desktop() + "/MyMod.lnk"));
  EXPECT_EQ(ExitCaption(), "Finish");
}

// Row: a 4,000-character destination.  Within the system's path limit it is
// made and handed over whole; beyond it the failure is reported.
TEST_F(FaultTest, FourThousandCharacterDestination) {
  StandIn(Dir() / "main_container.exe");
  // Folders of 200 characters, so that no single name is too long.
  std::string parent = Games();
  while (parent.size() + 1 + 200 + 1 + 10 < 4000) parent += "/" + std::string(200, 'd');
  fs::create_directories(parent);
  const std::string fname(4000 - parent.size() - 1, 'n');
  ASSERT_LE(fname.size(), 255u);
  Prepare("[main]\nitype=simple\nfname=" + fname + "\n[link]\nflink=Run\n", parent);
  const std::string destination = parent + "/" + fname;
  ASSERT_EQ(destination.size(), 4000u);
  Install();
  EXPECT_TRUE(backend_.boxes.empty());
  EXPECT_TRUE(fs::is_directory(destination));
  EXPECT_EQ(Arguments("main_container.exe"),
            (std::vector<std::string>{"e", "-o" + destination, "-y"}));
  EXPECT_EQ(ExitCaption(), "Finish");
}

// Row: names at the file system's limit (255 bytes): the settings file and
// the shortcut are written like any other.
TEST_F(FaultTest, NamesAtTheLimit) {
  const std::string name(251, 'p');  // name + ".ini" and fname + ".lnk": 255
  os::OverrideExecutablePath((Dir() / name).string());
  WriteFile(Dir() / (name + ".ini"),
            "[main]\nitype=simple\nfname=" + name + "\n[link]\nflink=Run\n");
  Start();
  ChooseLanguage(1);
  EXPECT_TRUE(backend_.boxes.empty());
  EXPECT_EQ(settings::IniSnapshot::Read((Dir() / (name + ".ini")).string())
                ->ReadInteger("main", "language", 0),
            1);
  backend_.folders.push_back(Games());
  Installer().browse_button.Click();
  Install();
  EXPECT_TRUE(backend_.boxes.empty());
  EXPECT_EQ(Listing(Desktop()), std::set<std::string>{name + ".lnk"});
  EXPECT_EQ(ExitCaption(), "Закрыть");
}

// --- A full file system ---------------------------------------------------------

// A small tmpfs of the test's own.  Mounting needs the privilege to; without
// it these rows are skipped, saying so.
class FullFileSystemTest : public FaultTest {
 protected:
  void SetUp() override {
    FaultTest::SetUp();
    fs::create_directory(Full());
    if (mount("tmpfs", Full().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              "size=64k,nr_inodes=64,mode=755") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                   << "): needs root or CAP_SYS_ADMIN";
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) umount2(Full().c_str(), MNT_DETACH);
    FaultTest::TearDown();
  }
  fs::path Full() const { return Dir() / "full"; }

  // Takes every free block, or also every free inode.
  void Fill(bool inodes) const {
    const int fd = open((Full() / "filler").c_str(), O_WRONLY | O_CREAT, 0644);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
    for (int i = 0; inodes; ++i) {
      const int f =
          open((Full() / ("inode" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT, 0644);
      if (f < 0) break;
      close(f);
    }
  }

 private:
  bool mounted_ = false;
};

// The language write to a full file system fails whole: the settings file
// keeps every byte and no temporary file is left.
TEST_F(FullFileSystemTest, LanguageWriteFailsWhole) {
  const std::string before = Settings({}) + std::string(2000, ';') + "\n";
  WriteFile(Full() / "Pelgar.ini", before);
  os::OverrideExecutablePath((Full() / "Pelgar").string());
  Fill(/*inodes=*/false);
  const std::set<std::string> listing = Listing(Full());
  auto& p = Start();
  ChooseLanguage(1);
  EXPECT_EQ(backend_.Errors(), std::vector<std::string>{"Unable to write to " +
                                                        (Full() / "Pelgar.ini").string() + "."});
  EXPECT_TRUE(p.language_window.window.visible());
  EXPECT_EQ(ReadFile(Full() / "Pelgar.ini"), before);
  EXPECT_EQ(Listing(Full()), listing);
}

// A container that cannot write its content reports failure, and the
// installer says so; a shortcut that does not fit on the desktop is left out
// without a word and without a partial file.
TEST_F(FullFileSystemTest, ContainerAndShortcutOnAFullDisk) {
  const std::string games = (Full() / "games").string();
  fs::create_directory(games);
  desktop_ = (Full() / "Desktop").string();
  fs::create_directory(*desktop_);
  const struct {
    const char* tail;
    std::vector<std::string> errors;
    const char* button;
  } cases[] = {
      {"head -c 100000 /dev/zero > \"${2#-o}/payload\" || exit 5",
       {"Installation failed: main_container.exe ended with exit code 5."},
       "Cancel"},
      {"exit 0", {}, "Finish"},
  };
  Fill(/*inodes=*/false);
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove_all(games + "/MyMod", ec);
    StandIn(Dir() / "main_container.exe", c.tail);
    Prepare(kSettings, games);
    Install();
    EXPECT_EQ(backend_.Errors(), c.errors) << c.tail;
    EXPECT_EQ(ExitCaption(), c.button) << c.tail;
    EXPECT_TRUE(fs::is_empty(*desktop_)) << c.tail;
  }
}

}  // namespace
