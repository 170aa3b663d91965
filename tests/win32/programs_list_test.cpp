// The shipped Pelgar.exe and the system's list of installed programs: an
// installation that keeps a record adds its entry below the current
// user's Uninstall key, whose commands run the copy of Pelgar.exe kept with
// the record; run as the list runs them (the command line as it stands),
// they undo the installation, remove the entry and the copy's own folder,
// unattended or after asking in a window.  A record that names another
// key is refused and touches nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "driver.h"

namespace {

namespace fs = std::filesystem;
using driver::ReadFile;
using driver::WriteFile;

constexpr char kUninstall[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

std::optional<std::string> Text(const std::string& key, const char* value) {
  char buffer[4096];
  DWORD size = sizeof buffer;
  if (RegGetValueA(HKEY_CURRENT_USER, key.c_str(), value, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  return std::string(buffer);
}

std::optional<DWORD> Number(const std::string& key, const char* value) {
  DWORD number = 0;
  DWORD size = sizeof number;
  if (RegGetValueA(HKEY_CURRENT_USER, key.c_str(), value, RRF_RT_REG_DWORD, nullptr, &number,
                   &size) != ERROR_SUCCESS)
    return std::nullopt;
  return number;
}

bool KeyExists(const std::string& key) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// The entries of ours in the list.
std::vector<std::string> OurEntries() {
  std::vector<std::string> names;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kUninstall, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return names;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD length = sizeof name;
    if (RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    if (std::string(name).rfind("Pelgar-", 0) == 0) names.emplace_back(name);
  }
  RegCloseKey(key);
  return names;
}

// A command line started as it stands, as the list of programs starts it.
struct Started {
  PROCESS_INFORMATION info{};
  explicit Started(const std::string& line, const std::string& folder) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    std::string writable = line;
    if (!CreateProcessA(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &info))
      info = {};
  }
  ~Started() {
    if (info.hProcess == nullptr) return;
    TerminateProcess(info.hProcess, 99);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  long WaitForExit(DWORD ms) const {
    DWORD code = 0;
    if (info.hProcess == nullptr || WaitForSingleObject(info.hProcess, ms) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(info.hProcess, &code))
      return -1;
    return static_cast<long>(code);
  }
};

// A message box of the installer, of whichever process shows it: the one
// the list starts hands its work to a copy of itself.
HWND WaitForBox(const std::string& text_part) {
  struct Search {
    std::wstring part;
    HWND found = nullptr;
  } search{driver::W(text_part)};
  driver::WaitUntil(
      [&] {
        search.found = nullptr;
        EnumWindows(
            [](HWND hwnd, LPARAM data) CALLBACK -> BOOL {
              auto* s = reinterpret_cast<Search*>(data);
              if (!IsWindowVisible(hwnd) || driver::ClassOf(hwnd) != L"#32770") return TRUE;
              try {
                if (driver::Text(hwnd) != L"Pelgar Installer") return TRUE;
                for (const std::wstring& text : driver::StaticTexts(hwnd)) {
                  if (text.find(s->part) != std::wstring::npos) {
                    s->found = hwnd;
                    return FALSE;
                  }
                }
              } catch (const std::exception&) {
                // A box that went meanwhile (the one just answered): passed.
              }
              return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr;
      },
      60000);
  if (search.found == nullptr) {
    // What is shown instead, for the failure's message.
    EnumWindows(
        [](HWND hwnd, LPARAM) CALLBACK -> BOOL {
          if (!IsWindowVisible(hwnd) || driver::ClassOf(hwnd) != L"#32770") return TRUE;
          std::string line =
              driver::U(driver::ClassOf(hwnd)) + " \"" + driver::U(driver::Text(hwnd)) + "\":";
          for (const std::wstring& text : driver::StaticTexts(hwnd))
            line += " [" + driver::U(text) + "]";
          std::fprintf(stderr, "shown: %s\n", line.c_str());
          return TRUE;
        },
        0);
  }
  return search.found;
}

// Every entry below a folder with its content ("" for a folder).
std::map<std::string, std::string> Tree(const std::string& folder) {
  std::map<std::string, std::string> tree;
  std::error_code e;
  for (const auto& entry : fs::recursive_directory_iterator(folder, e)) {
    const std::string relative = fs::relative(entry.path(), folder).string();
    // A program by its size alone: a message with a failure stays readable.
    const std::string bytes = entry.is_directory() ? "" : ReadFile(entry.path().string());
    tree[relative] = bytes.size() > 256 ? std::to_string(bytes.size()) + " bytes" : bytes;
  }
  return tree;
}

class ProgramsList : public ::testing::Test {
 protected:
  void SetUp() override {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    temporary_ = base;
    char unique[MAX_PATH];
    GetTempFileNameA(base, "pel", 0, unique);
    DeleteFileA(unique);
    root_ = unique;
    fs::create_directories(Package());
    fs::create_directories(Games() + "\\System");
    ASSERT_TRUE(CopyFileA(PELGAR_PROGRAM, (Package() + "\\Pelgar.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(PELGAR_WRITER, (Package() + "\\main_container.exe").c_str(), FALSE));
    WriteFile(Package() + "\\Pelgar.ini",
              "[main]\r\nfname=Test Mod\r\nitype=goth3c\r\n[link]\r\nfdesc=Test Mod, the best\r\n");
    WriteFile(Games() + "\\Gothic3.exe", "the game");
    WriteFile(Games() + "\\System\\Game.ini", "the game's settings");
    for (const std::string& name : OurEntries())
      RegDeleteKeyA(HKEY_CURRENT_USER, (std::string(kUninstall) + "\\" + name).c_str());
    before_ = Tree(Games());
  }
  void TearDown() override {
    for (const std::string& name : OurEntries())
      RegDeleteKeyA(HKEY_CURRENT_USER, (std::string(kUninstall) + "\\" + name).c_str());
    std::error_code e;
    fs::remove_all(root_, e);
  }

  std::string Package() const { return root_ + "\\Package"; }
  std::string Games() const { return root_ + "\\Games"; }
  std::string Kept() const { return Games() + "\\.pelgar\\1\\Pelgar.exe"; }

  // Installs unattended; the entry's key, "" when there is not one alone.
  std::string Install(const std::string& language = "en") {
    const long code = driver::Process(Package() + "\\Pelgar.exe", Package(),
                                      "/unattended /no-shortcut /language " + language +
                                          " /destination \"" + Games() + "\"")
                          .WaitForExit(120000);
    EXPECT_EQ(code, 0) << "the installation";
    const std::vector<std::string> entries = OurEntries();
    EXPECT_EQ(entries.size(), 1u) << "one entry for the installation";
    return entries.size() == 1 ? std::string(kUninstall) + "\\" + entries.front() : "";
  }

  // The installation undone: the game's folder as it was, record and copy
  // gone (the copy's folder goes once the program the list started has
  // ended), no entry left.
  void ExpectUndone() {
    EXPECT_TRUE(driver::WaitUntil([&] { return !fs::exists(Games() + "\\.pelgar"); }, 30000))
        << "the record's folder, with the kept copy, is removed";
    EXPECT_EQ(Tree(Games()), before_) << "the game's folder as it was before";
    EXPECT_TRUE(OurEntries().empty()) << "the entry is removed";
  }

  std::string temporary_;
  std::string root_;
  std::map<std::string, std::string> before_;
};

TEST_F(ProgramsList, EntryUndoesTheInstallationUnattended) {
  const std::string key = Install();
  ASSERT_FALSE(key.empty());
  ASSERT_TRUE(fs::exists(Games() + "\\Mod\\mod.txt"));
  // Values as the list reads them.
  const std::string quiet =
      "\"" + Kept() + "\" /uninstall=\"" + Games() + "\" /product=\"Test Mod\"";
  EXPECT_EQ(Text(key, "DisplayName"), "Test Mod, the best") << "the product's description";
  EXPECT_EQ(Text(key, "QuietUninstallString"), quiet) << "the kept copy, this folder, this product";
  EXPECT_EQ(Text(key, "UninstallString"), quiet + " /ask") << "asking in a window";
  EXPECT_EQ(Text(key, "InstallLocation"), Games());
  EXPECT_EQ(Text(key, "DisplayIcon"), Kept());
  EXPECT_EQ(Number(key, "NoModify"), 1u);
  EXPECT_EQ(Number(key, "NoRepair"), 1u);
  EXPECT_EQ(Number(key, "EstimatedSize"), 1u) << "one small file: 1 KiB";
  EXPECT_TRUE(fs::exists(Kept())) << "the copy the commands run";
  // Recorded ahead of what the installation changed.
  const std::string record = ReadFile(Games() + "\\.pelgar\\1\\record.txt");
  const size_t entry = record.find("\nuninstall-entry\t" + key.substr(key.rfind('\\') + 1) + "\n");
  EXPECT_NE(entry, std::string::npos) << record;
  EXPECT_LT(entry, record.find("\nadded\t")) << record;

  // What an earlier copy left in the temporary folder goes with this one.
  // (Written two minutes ago: one just made may be another starter's.)
  const std::string earlier = temporary_ + "Pelgar-uninstall-earlier";
  fs::create_directories(earlier);
  WriteFile(earlier + "\\Pelgar.exe", "");
  const HANDLE folder = CreateFileA(earlier.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
  t.QuadPart -= 120ULL * 10000000ULL;
  const FILETIME made{t.LowPart, t.HighPart};
  EXPECT_TRUE(SetFileTime(folder, nullptr, nullptr, &made));
  CloseHandle(folder);
  // A folder made just now is another starter's, and stays.
  const std::string other = temporary_ + "Pelgar-uninstall-other";
  fs::create_directories(other);
  WriteFile(other + "\\Pelgar.exe", "");

  // Started from elsewhere, as the list starts it.
  EXPECT_EQ(Started(quiet, root_).WaitForExit(120000), 0) << "undone";
  ExpectUndone();
  EXPECT_FALSE(fs::exists(earlier)) << "the earlier copy's folder is removed";
  EXPECT_TRUE(fs::exists(other + "\\Pelgar.exe")) << "a starter's copy about to start stays";
  fs::remove_all(other);
}

// The same product into the same folder again: the earlier installation is
// undone first, its entry with it, and the new one lists itself once.
TEST_F(ProgramsList, InstallingAgainListsTheInstallationOnce) {
  const std::string first = Install();
  ASSERT_FALSE(first.empty());
  const std::string again = Install();
  EXPECT_EQ(again, first) << "one entry, of the same name";
  ASSERT_EQ(OurEntries().size(), 1u);
  EXPECT_TRUE(fs::exists(Kept())) << "the new installation's copy";
  EXPECT_EQ(Started(*Text(again, "QuietUninstallString"), root_).WaitForExit(120000), 0);
  ExpectUndone();
}

// No temporary folder to copy itself into: nothing is undone, and the
// installation can still be uninstalled once there is one.
TEST_F(ProgramsList, WithoutATemporaryFolderNothingIsUndone) {
  const std::string key = Install();
  ASSERT_FALSE(key.empty());
  const std::string quiet = *Text(key, "QuietUninstallString");
  const std::string missing = root_ + "\\no such folder\\";
  char tmp[MAX_PATH];
  char temp[MAX_PATH];
  const DWORD tmp_length = GetEnvironmentVariableA("TMP", tmp, MAX_PATH);
  const DWORD temp_length = GetEnvironmentVariableA("TEMP", temp, MAX_PATH);
  SetEnvironmentVariableA("TMP", missing.c_str());
  SetEnvironmentVariableA("TEMP", missing.c_str());
  const long code = Started(quiet, root_).WaitForExit(120000);
  SetEnvironmentVariableA("TMP", tmp_length > 0 ? tmp : nullptr);
  SetEnvironmentVariableA("TEMP", temp_length > 0 ? temp : nullptr);
  EXPECT_EQ(code, 2) << "cannot be done as asked";
  EXPECT_TRUE(fs::exists(Games() + "\\Mod\\mod.txt")) << "nothing was undone";
  EXPECT_TRUE(KeyExists(key)) << "still listed";
  EXPECT_TRUE(fs::exists(Kept()));
  EXPECT_EQ(Started(quiet, root_).WaitForExit(120000), 0) << "with a temporary folder again";
  ExpectUndone();
}

TEST_F(ProgramsList, RecordNamingAnotherKeyIsRefusedAndTouchesNothing) {
  const std::string key = Install();
  ASSERT_FALSE(key.empty());
  const std::string name = key.substr(key.rfind('\\') + 1);
  // Another program's entry, which a hand-edited record names instead.
  const std::string other = std::string(kUninstall) + "\\Pelgar Test Other";
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, other.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(k);
  const std::string path = Games() + "\\.pelgar\\1\\record.txt";
  const std::string record = ReadFile(path);
  const std::string line = "uninstall-entry\t" + name + "\n";
  ASSERT_NE(record.find(line), std::string::npos) << record;
  for (const char* hostile :
       {"uninstall-entry\tPelgar Test Other\n",
        "uninstall-entry\tPelgar-0123456789abcdef\\\\..\\\\Pelgar Test Other\n"}) {
    SCOPED_TRACE(hostile);
    std::string edited = record;
    edited.replace(edited.find(line), line.size(), hostile);
    WriteFile(path, edited);
    EXPECT_EQ(Started(*Text(key, "QuietUninstallString"), root_).WaitForExit(120000), 2)
        << "refused: nothing to undo as the record says";
    EXPECT_TRUE(KeyExists(other)) << "the other entry is kept";
    EXPECT_TRUE(KeyExists(key)) << "ours too: nothing was undone";
    EXPECT_TRUE(fs::exists(Games() + "\\Mod\\mod.txt")) << "the installation stays";
    EXPECT_TRUE(fs::exists(Kept()));
  }
  RegDeleteKeyA(HKEY_CURRENT_USER, other.c_str());
  // Mended, it is undone.
  WriteFile(path, record);
  EXPECT_EQ(Started(*Text(key, "QuietUninstallString"), root_).WaitForExit(120000), 0);
  ExpectUndone();
}

TEST_F(ProgramsList, ListsUninstallAsksInAWindowFirst) {
  const std::string key = Install();
  ASSERT_FALSE(key.empty());
  const std::string command = Text(key, "UninstallString").value_or("");
  // No: nothing changes.
  {
    Started run(command, root_);
    const HWND question = WaitForBox("Uninstall Test Mod from " + Games() +
                                     "? Files to be removed: 1, originals to be put back: 0.");
    ASSERT_NE(question, nullptr) << "the question names what will be removed and put back";
    driver::PressDialogButton(question, IDNO);
    EXPECT_EQ(run.WaitForExit(60000), 3) << "not confirmed";
  }
  EXPECT_TRUE(KeyExists(key));
  EXPECT_TRUE(fs::exists(Games() + "\\Mod\\mod.txt"));
  // Yes: undone, and said.
  Started run(command, root_);
  const HWND question = WaitForBox("Uninstall Test Mod from ");
  ASSERT_NE(question, nullptr);
  driver::PressDialogButton(question, IDYES);
  const HWND result = WaitForBox("Test Mod was uninstalled from " + Games() +
                                 ": files removed: 1, originals put back: 0.");
  ASSERT_NE(result, nullptr) << "the result is said";
  driver::PressDialogButton(result, IDOK);
  EXPECT_EQ(run.WaitForExit(60000), 0);
  ExpectUndone();
}

TEST_F(ProgramsList, RussianInstallationIsUninstalledInRussian) {
  const std::string key = Install("ru");
  ASSERT_FALSE(key.empty());
  Started run(Text(key, "UninstallString").value_or(""), root_);
  const HWND question = WaitForBox("Удалить Test Mod из " + Games() + "?");
  ASSERT_NE(question, nullptr) << "asked in the language of the installation";
  driver::PressDialogButton(question, IDYES);
  const HWND result = WaitForBox("Test Mod удалён из " + Games());
  ASSERT_NE(result, nullptr);
  driver::PressDialogButton(result, IDOK);
  EXPECT_EQ(run.WaitForExit(60000), 0);
  ExpectUndone();
}

}  // namespace
