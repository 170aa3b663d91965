// The Windows services against the system itself: profile files, the
// version record of the real program, the shell link object, child
// processes, the per-user "Desktop" value, folders and pictures.
#include <windows.h>

#include <objidl.h>
#include <shlobj.h>

// The window layer's names, not the system's macros.
#undef CreateWindow
#undef MessageBox

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "driver.h"
#include "installer/InstallerWindow.h"
#include "os/desktop.h"
#include "os/error.h"
#include "os/files.h"
#include "os/module.h"
#include "os/picture.h"
#include "os/process.h"
#include "settings/IniFiles.h"
#include "shell/Shortcut.h"

namespace {

namespace fs = std::filesystem;
using driver::ReadFile;
using driver::WriteFile;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    char name[MAX_PATH];
    GetTempFileNameA(base, "pel", 0, name);  // creates a file: a folder takes its place
    DeleteFileA(name);
    ASSERT_TRUE(CreateDirectoryA(name, nullptr));
    dir_ = name;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Path(std::string_view name) const { return os::JoinPath(dir_, name); }

  std::string dir_;
};

// --- Profile files --------------------------------------------------------

struct ProfileCase {
  const char* name;
  const char* text;
  const char* section;
  const char* key;
  const char* expected;  // nullptr: the default answers
};

void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

class ProfileReader : public TempDirTest, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(ProfileReader, AnswersAsTheSystemReads) {
  const ProfileCase& c = GetParam();
  WriteFile(Path("Pelgar.ini"), c.text);
  const settings::ProfileFile ini(Path("Pelgar.ini"));
  EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"),
            c.expected != nullptr ? c.expected : "<default>");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileReader,
    ::testing::Values(
        ProfileCase{"PlainLine", "[link]\r\nflink=System\\Run.exe\r\n", "link", "flink",
                    "System\\Run.exe"},
        ProfileCase{"NamesIgnoreCase", "[LINK]\nFLink=x\n", "link", "flink", "x"},
        ProfileCase{"BlanksTrimmed", "[link]\n  flink =  My Run.exe  \n", "link", "flink",
                    "My Run.exe"},
        ProfileCase{"EmptyValueIsNotMissing", "[link]\nflink=\n", "link", "flink", ""},
        ProfileCase{"MissingKey", "[link]\nfdesc=d\n", "link", "flink", nullptr},
        ProfileCase{"MissingSection", "[main]\nflink=x\n", "link", "flink", nullptr},
        ProfileCase{"KeyOfAnotherSection", "[main]\nflink=x\n[link]\n", "link", "flink", nullptr}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(TempDirTest, ProfileReaderWithoutAFileAnswersTheDefault) {
  EXPECT_EQ(settings::ProfileFile(Path("none.ini")).ReadString("link", "flink", "d"), "d");
}

TEST_F(TempDirTest, ProfileReaderCutsValuesAt2047Characters) {
  const std::string long_value(3000, 'v');
  WriteFile(Path("Pelgar.ini"), "[link]\nflink=" + long_value + "\n");
  EXPECT_EQ(settings::ProfileFile(Path("Pelgar.ini")).ReadString("link", "flink", ""),
            long_value.substr(0, 2047));
}

TEST_F(TempDirTest, LanguageWriterCreatesOrUpdatesAndTheInMemoryReaderFindsIt) {
  const std::string ini = Path("Pelgar.ini");
  EXPECT_TRUE(settings::ProfileFile(ini).WriteInteger("main", "language", 1).ok());
  EXPECT_EQ(settings::IniSnapshot::Read(ini)->ReadInteger("main", "language", 0), 1);

  WriteFile(ini, "[link]\r\nflink=Run.exe\r\n[main]\r\nfname=My Mod\r\nlanguage=1\r\n");
  EXPECT_TRUE(settings::ProfileFile(ini).WriteInteger("main", "language", 0).ok());
  const auto after = settings::IniSnapshot::Read(ini);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->ReadInteger("main", "language", 7), 0);
  EXPECT_EQ(after->ReadString("main", "fname", ""), "My Mod");
  EXPECT_EQ(after->ReadString("link", "flink", ""), "Run.exe");
}

TEST_F(TempDirTest, LanguageWriterFailureRaisesUnableToWrite) {
  const std::string ini = Path("Pelgar.ini");
  ASSERT_TRUE(CreateDirectoryA(ini.c_str(), nullptr));  // a folder in the file's place
  const os::Status written = settings::ProfileFile(ini).WriteInteger("main", "language", 1);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message().bytes, "Unable to write to " + ini);
}

// --- The version record of the real program ---------------------------------

TEST(VersionRecord, HoldsExactlyTheProgramsValues) {
  EXPECT_EQ(installer::ReadFileVersion(PELGAR_PROGRAM), "0.7");
  const auto info = os::VersionInfo::Read(PELGAR_PROGRAM);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Translation(), 0x04E40409U);
  const struct {
    const char* name;
    std::optional<std::string> value;
  } values[] = {
      {"FileVersion", "0.7"},
      {"ProductVersion", "0.7"},
      {"FileDescription", "Compact installer"},
      {"Comments", "Compact installer"},
      {"ProductName", "Pelgar Installer"},
      {"CompanyName", std::nullopt},
      {"InternalName", std::nullopt},
      {"LegalCopyright", std::nullopt},
      {"OriginalFilename", std::nullopt},
  };
  for (const auto& v : values) {
    EXPECT_EQ(info->Query(std::string("\\StringFileInfo\\040904E4\\") + v.name), v.value) << v.name;
  }
}

TEST(VersionRecord, ProgramsWithoutOneGiveNoVersion) {
  EXPECT_EQ(installer::ReadFileVersion(PELGAR_STANDIN), "");
  EXPECT_EQ(installer::ReadFileVersion("Z:\\no\\such\\program.exe"), "");
}

// --- Shortcuts through the shell link object --------------------------------

class ShortcutTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    CoInitialize(nullptr);
  }
  void TearDown() override {
    CoUninitialize();
    TempDirTest::TearDown();
  }
};

TEST_F(ShortcutTest, StoresTheFourFields) {
  const struct {
    const char* target;
    const char* description;
    const char* arguments;
    const char* working_dir;
  } cases[] = {
      {"C:\\Games\\MyMod\\System\\Run.exe", "Play My Mod", "-game:mymod.ini -log",
       "C:\\Games\\MyMod\\System\\"},
      {"C:\\Games\\MyMod\\Run.exe", "", "", "C:\\Games\\MyMod\\"},
  };
  for (const auto& c : cases) {
    const std::string file = Path("My Mod.lnk");
    EXPECT_TRUE(shell::CreateShortcut(c.target, file, c.description, c.arguments).ok());
    const auto read = driver::ReadShortcut(file);
    ASSERT_TRUE(read) << c.target;
    EXPECT_EQ(read->path, c.target);
    EXPECT_EQ(read->arguments, c.arguments);
    EXPECT_EQ(read->description, c.description);
    EXPECT_EQ(read->working_dir, c.working_dir);
  }
}

TEST_F(ShortcutTest, OneThatCannotBeSavedIsLeftOutSilently) {
  const std::string file = Path("missing\\My Mod.lnk");
  EXPECT_TRUE(shell::CreateShortcut("C:\\Games\\Run.exe", file, "d", "a").ok());
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(TempDirTest, ShortcutWithoutCOMRaisesTheSystemsError) {
  // COM is not initialised on this thread: the link object cannot be made.
  const os::Status saved = shell::CreateShortcut("C:\\Games\\Run.exe", Path("x.lnk"), "", "");
  ASSERT_FALSE(saved.ok()) << "no error";
  EXPECT_FALSE(saved.error().message().bytes.empty());
  EXPECT_FALSE(fs::exists(Path("x.lnk")));
}

// --- Child processes ------------------------------------------------------

class ProcessTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    GetCurrentDirectoryA(MAX_PATH, previous_);
    ASSERT_TRUE(CopyFileA(PELGAR_STANDIN, Path("main_container.exe").c_str(), FALSE));
    SetCurrentDirectoryA(dir_.c_str());
  }
  void TearDown() override {
    SetCurrentDirectoryA(previous_);
    TempDirTest::TearDown();
  }
  char previous_[MAX_PATH] = {};
};

TEST_F(ProcessTest, CommandLineReachesTheChildAsItIsAndItsExitCodeComesBack) {
  const auto command = installer::ContainerCommand("main_container.exe", "C:\\Games\\My Mod");
  const os::ProcessResult r = os::RunAndWait(command);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(ReadFile(Path("commands.log")), "main_container.exe e -o\"C:\\Games\\My Mod\" -y\n");

  WriteFile(Path("main_container.exe.exit"), "3");
  EXPECT_EQ(os::RunAndWait(command).exit_code, 3);
}

TEST_F(ProcessTest, MissingProgramIsNotStarted) {
  const os::ProcessResult r =
      os::RunAndWait(installer::ContainerCommand("data_container.exe", "C:\\x"));
  EXPECT_FALSE(r.started);
}

// A file that is no program: the system's reason names it, with no place
// for a name left unfilled ("%1 is not a valid Win32 application").
TEST_F(ProcessTest, FileThatIsNoProgramIsNamedInTheReason) {
  WriteFile(Path("data_container.exe"), std::string(4096, 'x'));
  const os::ProcessResult r =
      os::RunAndWait(installer::ContainerCommand("data_container.exe", "C:\\x"));
  EXPECT_FALSE(r.started);
  ASSERT_FALSE(r.start_failure.empty());
  EXPECT_EQ(r.start_failure.find('%'), std::string::npos) << r.start_failure;
  EXPECT_NE(r.start_failure.find("data_container.exe"), std::string::npos) << r.start_failure;
}

// A child gets none of our handles, inheritable or not: the probe is handed
// the number of the write end of an inheritable pipe of ours and writes a
// byte to it.  Started by the system with inheritance on, the byte arrives,
// which shows that the probe would tell.
TEST_F(ProcessTest, ChildReceivesNoneOfOurHandles) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  const std::string number = std::to_string(reinterpret_cast<std::uintptr_t>(write_end));
  std::string line = std::string("\"") + PELGAR_HANDLE_PROBE + "\" " + number;
  const auto bytes_arrived = [&] {
    DWORD available = 0;
    EXPECT_TRUE(PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr));
    return available;
  };

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &startup, &info));
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD inherited_code = 0;
  GetExitCodeProcess(info.hProcess, &inherited_code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  ASSERT_EQ(inherited_code, 1U) << "the probe cannot tell an inherited handle";
  char byte = 0;
  DWORD n = 0;
  ASSERT_TRUE(::ReadFile(read_end, &byte, 1, &n, nullptr));

  const os::ProcessResult r = os::RunAndWait(os::Command{PELGAR_HANDLE_PROBE, {number}, line});
  EXPECT_TRUE(r.started);
  EXPECT_NE(r.exit_code, 1) << "the child wrote to our pipe";
  EXPECT_EQ(bytes_arrived(), 0U) << "the child wrote to our pipe";
  CloseHandle(read_end);
  CloseHandle(write_end);
}

// --- The per-user "Desktop" value ---------------------------------------------

constexpr const char* kShellFolders =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// Keeps the user's "Desktop" value and puts it back afterwards.
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kShellFolders, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key_, nullptr),
              ERROR_SUCCESS);
    DWORD size = sizeof saved_;
    had_value_ = RegQueryValueExA(key_, "Desktop", nullptr, &saved_type_,
                                  reinterpret_cast<BYTE*>(saved_), &size) == ERROR_SUCCESS;
    saved_size_ = size;
  }
  void TearDown() override {
    if (had_value_) {
      RegSetValueExA(key_, "Desktop", 0, saved_type_, reinterpret_cast<BYTE*>(saved_), saved_size_);
    } else {
      RegDeleteValueA(key_, "Desktop");
    }
    RegCloseKey(key_);
  }
  void Set(DWORD type, const void* data, DWORD size) {
    RegSetValueExA(key_, "Desktop", 0, type, static_cast<const BYTE*>(data), size);
  }
  void SetText(DWORD type, const std::string& text) {
    Set(type, text.c_str(), static_cast<DWORD>(text.size() + 1));
  }
  // The folder, or "(failed: <message>)".
  static std::optional<std::string> Desktop() {
    const auto folder = os::DesktopFolder();
    if (!folder) return "(failed: " + folder.error().message().bytes + ")";
    return *folder;
  }
  static std::string ShellDesktop() {
    char path[MAX_PATH] = {};
    SHGetFolderPathA(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
  }

  HKEY key_ = nullptr;
  bool had_value_ = false;
  DWORD saved_type_ = 0;
  char saved_[2048] = {};
  DWORD saved_size_ = 0;
};

TEST_F(DesktopTest, TheValueNamesTheFolder) {
  SetText(REG_SZ, "C:\\Users\\Someone\\Desktop");
  EXPECT_EQ(Desktop(), "C:\\Users\\Someone\\Desktop");
  SetText(REG_EXPAND_SZ, "%SystemRoot%\\Desktop");
  char expanded[MAX_PATH];
  ExpandEnvironmentStringsA("%SystemRoot%\\Desktop", expanded, MAX_PATH);
  EXPECT_EQ(Desktop(), std::string(expanded));
}

TEST_F(DesktopTest, AbsentOrEmptyAsksTheShell) {
  RegDeleteValueA(key_, "Desktop");
  const auto absent = Desktop();
  SetText(REG_SZ, "");
  const auto empty = Desktop();
  const std::string shell = ShellDesktop();
  ASSERT_FALSE(shell.empty());
  EXPECT_EQ(absent, shell);
  EXPECT_EQ(empty, shell);
}

TEST_F(DesktopTest, ValueThatIsNotTextRaises) {
  const DWORD number = 1;
  Set(REG_DWORD, &number, sizeof number);
  EXPECT_EQ(Desktop(), "(failed: Invalid data type for 'Desktop')");
}

// --- Files and folders ------------------------------------------------------

TEST_F(TempDirTest, CreateFolderReportsTheRuntimesErrorTexts) {
  WriteFile(Path("file"), "");
  const struct {
    std::string path;
    const char* error;  // nullptr: created
  } cases[] = {
      {Path("new"), nullptr},
      {Path("missing\\new"), "Invalid filename"},
      {Path("file"), "I/O error 183"},
      {Path("new"), "I/O error 183"},
  };
  for (const auto& c : cases) {
    const os::Status made = os::CreateFolder(c.path);
    if (made) {
      EXPECT_EQ(c.error, nullptr) << c.path;
      EXPECT_TRUE(os::DirectoryExists(c.path));
    } else {
      EXPECT_EQ(made.error().message().bytes, c.error != nullptr ? c.error : "") << c.path;
    }
  }
}

TEST_F(TempDirTest, FoldersAndFilesAsTheDestinationRulesSeeThem) {
  EXPECT_FALSE(os::FolderHasEntries(dir_));
  EXPECT_FALSE(os::FolderHasEntries(Path("missing")));
  fs::create_directories(Path("System"));
  WriteFile(Path("System\\Gothic2.exe"), "");
  fs::create_directories(Path("Gothic3.exe"));
  EXPECT_TRUE(os::FolderHasEntries(dir_));
  EXPECT_TRUE(os::FileExistsBelow(dir_, {"system", "GOTHIC2.EXE"}));
  EXPECT_FALSE(os::FileExistsBelow(dir_, {"Gothic3.exe"}));  // a folder does not count
  EXPECT_FALSE(os::FileExists(Path("System")));
  EXPECT_TRUE(os::DirectoryExists(Path("System")));

  const std::string hidden = Path("hidden");
  fs::create_directories(hidden);
  WriteFile(os::JoinPath(hidden, "h.txt"), "");
  SetFileAttributesA(os::JoinPath(hidden, "h.txt").c_str(),
                     FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  EXPECT_TRUE(os::FolderHasEntries(hidden));
  EXPECT_TRUE(os::FolderHasEntries(hidden + "\\"));  // a destination ending in a separator
}

// A write killed half-way leaves its temporary behind; the next write into
// the folder removes it, and only it: not a young one (a write that has
// closed it and not yet renamed it), not one a running write holds open,
// not a folder or a link of that name (nor what the link points at), not a
// file of another name.
TEST_F(TempDirTest, AtomicWriteRemovesStaleTemporariesOnly) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER hour_ago{{now.dwLowDateTime, now.dwHighDateTime}};
  hour_ago.QuadPart -= 3600ULL * 10000000;
  const FILETIME old{hour_ago.LowPart, hour_ago.HighPart};
  const auto age = [&](const std::string& name, DWORD flags) {
    const HANDLE h = CreateFileA(Path(name).c_str(), FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, flags, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &old)) << name;
    CloseHandle(h);
  };
  const auto make = [&](const std::string& name, bool is_old) {
    WriteFile(Path(name), std::string(100000, 'x'));
    if (is_old) age(name, 0);
  };
  WriteFile(Path("Pelgar.ini"), "[main]\r\nlanguage=0\r\n");
  make(".pelgar-Ab12cD", true);
  make(".pelgar-young1", false);
  make(".pelgar-held12", true);
  make(".pelgar-abc", true);
  make(".pelgar-Ab12cD.ini", true);
  make("x.pelgar-Ab12cD", true);
  make("target.txt", true);
  std::set<std::string> kept = {"Pelgar.ini",  ".pelgar-young1",     ".pelgar-held12",
                                ".pelgar-abc", ".pelgar-Ab12cD.ini", "x.pelgar-Ab12cD",
                                "target.txt",  ".pelgar-folder"};
  ASSERT_TRUE(CreateDirectoryA(Path(".pelgar-folder").c_str(), nullptr));
  age(".pelgar-folder", FILE_FLAG_BACKUP_SEMANTICS);
  // Wine 8 answers success and makes no link: the row is left out there.
  if (CreateSymbolicLinkA(Path(".pelgar-link12").c_str(), Path("target.txt").c_str(), 0) &&
      GetFileAttributesA(Path(".pelgar-link12").c_str()) != INVALID_FILE_ATTRIBUTES) {
    age(".pelgar-link12", FILE_FLAG_OPEN_REPARSE_POINT);
    kept.insert(".pelgar-link12");
  }
  const HANDLE held = CreateFileA(Path(".pelgar-held12").c_str(), GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  EXPECT_EQ(
      os::WriteFileAtomically(Path("Pelgar.ini"), "[main]\r\nlanguage=1\r\n", os::AtLink::kFollow),
      0);
  CloseHandle(held);
  std::set<std::string> listing;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    listing.insert(entry.path().filename().string());
  }
  EXPECT_EQ(listing, kept);
  EXPECT_EQ(ReadFile(Path("Pelgar.ini")), "[main]\r\nlanguage=1\r\n");
  EXPECT_EQ(ReadFile(Path("target.txt")), std::string(100000, 'x'));
}

TEST(Paths, FolderPartEndsInASeparator) {
  EXPECT_EQ(os::FolderOf("C:\\Games\\MyMod\\System\\Run.exe"), "C:\\Games\\MyMod\\System\\");
  EXPECT_EQ(os::FolderOf("Run.exe"), "");
  EXPECT_EQ(os::JoinPath("C:\\", "MyMod"), "C:\\\\MyMod");
  EXPECT_EQ(os::ExecutablePath().substr(os::ExecutablePath().rfind('\\') + 1),
            "services_tests.exe");
}

// --- Pictures and system texts ----------------------------------------------

TEST(Pictures, TheBannerDecodesAndGarbageIsReported) {
  const auto banner = os::DecodePictureFile(PELGAR_BANNER);
  ASSERT_TRUE(banner.ok()) << banner.error().what();
  EXPECT_EQ(banner->width, 137);
  EXPECT_EQ(banner->height, 289);
  ASSERT_EQ(banner->rgba.size(), 137U * 289U * 4U);
  EXPECT_EQ(banner->rgba[3], 0xFF);
  EXPECT_FALSE(os::DecodePicture("not a picture").ok());
  const auto missing = os::DecodePictureFile("Z:\\no\\such\\Pelgar.jpg");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(
      missing.error().message().bytes.rfind("Cannot open file \"Z:\\no\\such\\Pelgar.jpg\". ", 0),
      0U)
      << missing.error().message().bytes;
}

TEST(SystemTexts, ReasonsEndWithoutFullStopOrLineEnd) {
  for (const int code : {2, 3, 5, 32}) {
    const std::string reason = os::SystemReason(code);
    ASSERT_FALSE(reason.empty()) << code;
    EXPECT_NE(reason.back(), '.') << reason;
    EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
  }
}

}  // namespace
