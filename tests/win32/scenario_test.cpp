// The real Pelgar.exe in a package folder of its own, driven from this
// process through its windows: the language window, the installer window,
// the folder picker, the installation with stand-in containers, the
// shortcut, the error box and Finish.
#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "driver.h"
#include "icon_probe.h"

namespace {

namespace fs = std::filesystem;
using driver::ReadFile;
using driver::W;
using driver::WriteFile;

// The controls of both windows: name, designed box (client pixels at 96
// dpi) and window class.
struct Design {
  const char* name;
  RECT box;  // left, top, right, bottom
  const wchar_t* window_class;
};

constexpr Design kLanguageControls[] = {
    {"prompt_label", {8, 8, 136, 20}, L"Static"},
    {"language_list", {8, 24, 97, 44}, L"ComboBox"},
    {"ok_button", {104, 24, 137, 44}, L"Button"},
};

constexpr Design kInstallerControls[] = {
    {"banner", {0, 0, 137, 289}, L"PelgarPicture"},
    {"welcome_page", {144, 8, 481, 209}, L"PelgarHtmlView"},
    {"install_button", {144, 216, 209, 236}, L"Button"},
    {"destination_edit", {216, 216, 481, 236}, L"Edit"},
    {"exit_button", {144, 240, 209, 260}, L"Button"},
    {"browse_button", {216, 240, 281, 260}, L"Button"},
    {"shortcut_option", {288, 240, 385, 260}, L"Button"},
    {"russian_option", {384, 240, 481, 260}, L"Button"},
    {"separator", {144, 264, 481, 266}, L"Static"},
    {"notice_label", {283, 272, 481, 284}, L"Static"},
};

template <size_t N>
const Design& Find(const Design (&table)[N], std::string_view name) {
  for (const Design& d : table) {
    if (name == d.name) return d;
  }
  throw std::logic_error("no control " + std::string(name));
}

// The control of that name, found by where it is designed to be.
HWND Control(HWND form, std::string_view name) {
  const bool installer = driver::ClassOf(form) == L"InstallerWindow";
  if (name == "version_label") return driver::ControlAt(form, 146, 278);  // sized to its text
  const Design& d = installer ? Find(kInstallerControls, name) : Find(kLanguageControls, name);
  // Inside the box, clear of the one-pixel overlap of the check boxes.
  return driver::ControlAt(form, (d.box.left + d.box.right) / 2, (d.box.top + d.box.bottom) / 2);
}

// Every control of the form where it is designed to be, of its kind.
template <size_t N>
void ExpectLayout(HWND form, const Design (&design)[N]) {
  for (const Design& d : design) {
    const HWND control = Control(form, d.name);
    ASSERT_NE(control, nullptr) << d.name;
    EXPECT_EQ(driver::ClassOf(control), d.window_class) << d.name;
    const RECT box = driver::BoxOf(control);
    EXPECT_EQ(box.left, d.box.left) << d.name;
    EXPECT_EQ(box.top, d.box.top) << d.name;
    EXPECT_EQ(box.right, d.box.right) << d.name;
    EXPECT_EQ(box.bottom, d.box.bottom) << d.name;
  }
}

// The per-user "Desktop" value, put back as it was afterwards.
class DesktopValue {
 public:
  DesktopValue() {
    RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                    nullptr);
    DWORD size = sizeof saved_;
    had_ = RegQueryValueExA(key_, "Desktop", nullptr, &type_, saved_, &size) == ERROR_SUCCESS;
    size_ = size;
  }
  ~DesktopValue() {
    if (had_) {
      RegSetValueExA(key_, "Desktop", 0, type_, saved_, size_);
    } else {
      RegDeleteValueA(key_, "Desktop");
    }
    RegCloseKey(key_);
  }
  DesktopValue(const DesktopValue&) = delete;
  DesktopValue& operator=(const DesktopValue&) = delete;

  void SetText(const std::string& folder) {
    RegSetValueExA(key_, "Desktop", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>(folder.size() + 1));
  }
  void SetNumber(DWORD number) {
    RegSetValueExA(key_, "Desktop", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                   sizeof number);
  }
  void Remove() { RegDeleteValueA(key_, "Desktop"); }

 private:
  static constexpr const char* kKey =
      "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  HKEY key_ = nullptr;
  bool had_ = false;
  DWORD type_ = 0;
  BYTE saved_[2048] = {};
  DWORD size_ = 0;
};

class Scenario : public ::testing::Test {
 protected:
  void SetUp() override {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    char name[MAX_PATH];
    GetTempFileNameA(base, "pel", 0, name);
    DeleteFileA(name);
    root_ = name;
    fs::create_directories(Package());
    fs::create_directories(Games());
    fs::create_directories(Desktop());
    ASSERT_TRUE(CopyFileA(PELGAR_PROGRAM, Exe().c_str(), FALSE));
  }
  void TearDown() override {
    program_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::string Package() const { return root_ + "\\Package"; }
  std::string Games() const { return root_ + "\\Games"; }
  std::string Desktop() const { return root_ + "\\Desktop"; }
  std::string Exe() const { return Package() + "\\Pelgar.exe"; }
  std::string Ini() const { return Package() + "\\Pelgar.ini"; }
  void WriteIni(std::string_view text) const { WriteFile(Ini(), text); }
  void AddStandIn(const std::string& path) const {
    ASSERT_TRUE(CopyFileA(PELGAR_STANDIN, path.c_str(), FALSE)) << path;
  }
  int IniLanguage() const { return GetPrivateProfileIntA("main", "language", -1, Ini().c_str()); }

  // A long stand-in step ("<its name>.run") and the child it started, open
  // to be waited for once the stand-in has written their ids.
  struct LongStep {
    HANDLE processes[2] = {nullptr, nullptr};
    LongStep() = default;
    LongStep(const LongStep&) = delete;
    LongStep& operator=(const LongStep&) = delete;
    // Whatever a failed test left running is ended, so that the next one
    // starts clean.
    ~LongStep() {
      for (const HANDLE h : processes) {
        if (h == nullptr) continue;
        TerminateProcess(h, 1);
        CloseHandle(h);
      }
    }
    bool BothEndWithin(DWORD ms) const {
      return WaitForMultipleObjects(2, processes, TRUE, ms) == WAIT_OBJECT_0;
    }
  };
  static void OpenLongStep(const std::string& standin, LongStep& step) {
    const std::string pids_file = standin + ".pids";
    ASSERT_TRUE(
        driver::WaitUntil([&] { return ReadFile(pids_file).find('\n') != std::string::npos; }));
    unsigned long container = 0;
    unsigned long child = 0;
    ASSERT_EQ(std::sscanf(ReadFile(pids_file).c_str(), "%lu %lu", &container, &child), 2);
    step.processes[0] = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, container);
    step.processes[1] = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, child);
    ASSERT_NE(step.processes[0], nullptr);
    ASSERT_NE(step.processes[1], nullptr);
  }

  // A package of two containers, the first a long step: installed into
  // Games in English until that step runs.
  void InstallWithALongFirstStep(LongStep& step, HWND& installer) {
    WriteIni("[main]\r\nitype=goth3c\r\n");
    AddStandIn(Package() + "\\main_container.exe");
    AddStandIn(Package() + "\\data_container.exe");
    WriteFile(Package() + "\\main_container.exe.run", "");
    WriteFile(Games() + "\\Gothic3.exe", "");
    installer = StartIn(0);
    ASSERT_NE(installer, nullptr);
    Browse(installer, Games());
    driver::PressLater(Control(installer, "install_button"));
    ASSERT_NO_FATAL_FAILURE(OpenLongStep(Package() + "\\main_container.exe", step));
  }

  driver::Process& Start() {
    program_ = std::make_unique<driver::Process>(Exe(), Package());
    return *program_;
  }
  HWND LanguageWindow() const {
    return driver::WaitForWindow(*program_, L"LanguageWindow", L"Pelgar Installer");
  }
  HWND InstallerWindow(int ms = 10000) const {
    return driver::WaitForWindow(*program_, L"InstallerWindow", L"Pelgar Installer", ms);
  }
  // Starts the program and answers the language window.
  HWND StartIn(int language) {
    Start();
    const HWND window = LanguageWindow();
    if (window == nullptr) return nullptr;
    driver::Select(Control(window, "language_list"), language);
    driver::Press(Control(window, "ok_button"));
    return InstallerWindow();
  }

  // Presses Browse and answers the folder picker.
  std::wstring Browse(HWND installer, const std::string& folder) {
    driver::PressLater(Control(installer, "browse_button"));
    return AnswerPicker(folder);
  }
  // Chooses `folder` in the folder picker that shows ("" cancels); its
  // static texts, joined, come back.
  std::wstring AnswerPicker(const std::string& folder) {
    const HWND picker = driver::WaitForDialog(*program_, driver::IsFolderPicker);
    if (picker == nullptr) {
      ADD_FAILURE() << "no folder picker";
      return {};
    }
    std::wstring texts;
    for (const std::wstring& t : driver::StaticTexts(picker)) texts += t + L"|";
    if (folder.empty()) {
      driver::PressDialogButton(picker, IDCANCEL);
    } else {
      EXPECT_TRUE(driver::SelectFolderIn(*program_, picker, folder));
      driver::PressDialogButton(picker, IDOK);
    }
    EXPECT_TRUE(driver::WaitUntil([&] { return !IsWindow(picker); }));
    return texts;
  }

  // The message box of the program that shows, with its texts.
  struct Box {
    HWND window;
    std::wstring caption;
    std::wstring text;
    int icon = 0;  // the icon it shows: an icon_probe::Shown
  };
  Box WaitForBox() const {
    // Placed in the program once, for every box of every scenario.
    static const driver::IconProbe probe(PELGAR_ICON_PROBE);
    const HWND box =
        driver::WaitForDialog(*program_, [](HWND d) { return !driver::IsFolderPicker(d); });
    Box b{box, {}, {}};
    if (box == nullptr) return b;
    b.caption = driver::Text(box);
    b.icon = probe.Shown(box);
    for (const std::wstring& t : driver::StaticTexts(box)) b.text += t;
    return b;
  }

  std::string root_;
  std::unique_ptr<driver::Process> program_;
};

constexpr const char* kSimpleIni =
    "[main]\r\nfname=My Mod\r\nitype=simple\r\npageE=PelgarE.htm\r\npageR=PelgarR.htm\r\n"
    "[link]\r\nflink=System\\Run.exe\r\nfdesc=Play My Mod\r\nfparam=-game:mymod.ini\r\n";

TEST_F(Scenario, LanguageWindowAsDesigned) {
  Start();
  const HWND window = LanguageWindow();
  ASSERT_NE(window, nullptr);
  RECT client;
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, 145);
  EXPECT_EQ(client.bottom, 52);
  const auto style = GetWindowLongW(window, GWL_STYLE);
  const auto ex_style = GetWindowLongW(window, GWL_EXSTYLE);
  EXPECT_TRUE(style & WS_CAPTION);
  EXPECT_FALSE(style & (WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));
  EXPECT_TRUE(ex_style & WS_EX_TOOLWINDOW);
  EXPECT_TRUE(ex_style & WS_EX_TOPMOST);
  RECT frame;
  GetWindowRect(window, &frame);
  EXPECT_NEAR((frame.left + frame.right) / 2, GetSystemMetrics(SM_CXSCREEN) / 2, 1);
  EXPECT_NEAR((frame.top + frame.bottom) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 1);

  ExpectLayout(window, kLanguageControls);
  EXPECT_EQ(driver::Text(Control(window, "prompt_label")), L"Please select a language.");
  EXPECT_EQ(driver::Text(Control(window, "ok_button")), L"OK");
  const HWND combo = Control(window, "language_list");
  EXPECT_EQ(driver::Items(combo), (std::vector<std::wstring>{L"English", W("Русский")}));
  EXPECT_EQ(driver::Selection(combo), 0);
  EXPECT_TRUE(GetWindowLongW(combo, GWL_STYLE) & CBS_DROPDOWNLIST);
  // Tab order: the list, then OK.
  EXPECT_EQ(GetNextDlgTabItem(window, nullptr, FALSE), combo);
  EXPECT_EQ(GetNextDlgTabItem(window, combo, FALSE), Control(window, "ok_button"));
}

TEST_F(Scenario, EnglishInstallerWindowAsDesigned) {
  WriteIni(kSimpleIni);
  const HWND installer = StartIn(0);
  ASSERT_NE(installer, nullptr);
  EXPECT_EQ(IniLanguage(), 0);
  EXPECT_FALSE(IsWindowVisible(FindWindowW(L"LanguageWindow", L"Pelgar Installer")));

  RECT client;
  GetClientRect(installer, &client);
  EXPECT_EQ(client.right, 489);
  EXPECT_EQ(client.bottom, 289);
  EXPECT_FALSE(GetWindowLongW(installer, GWL_STYLE) & WS_SYSMENU);
  EXPECT_TRUE(GetWindowLongW(installer, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  ExpectLayout(installer, kInstallerControls);
  // Tab order is the order of the controls among their siblings.
  std::vector<HWND> order;
  for (HWND c = GetWindow(installer, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    order.push_back(c);
  }
  const char* tab_order[] = {"separator",   "browse_button",   "destination_edit", "install_button",
                             "exit_button", "shortcut_option", "russian_option",   "welcome_page"};
  for (size_t i = 0; i < std::size(tab_order); ++i) {
    ASSERT_LT(i, order.size());
    EXPECT_EQ(order[i], Control(installer, tab_order[i])) << tab_order[i];
  }

  const struct {
    const char* control;
    const char* text;
    bool enabled;
  } states[] = {
      {"exit_button", "Exit", true},
      {"browse_button", "Browse", true},
      {"install_button", "Install", false},
      {"russian_option", "Russian version", false},  // no russian_container.exe here
      {"shortcut_option", "Create shortcut", true},  // flink is set
      {"destination_edit", "", true},
      {"version_label", "Pelgar v.0.7", true},  // the real version resource
  };
  for (const auto& s : states) {
    const HWND control = Control(installer, s.control);
    EXPECT_EQ(driver::Text(control), W(s.text)) << s.control;
    EXPECT_EQ(driver::Enabled(control), s.enabled) << s.control;
  }
  EXPECT_TRUE(driver::Checked(Control(installer, "shortcut_option")));
  EXPECT_FALSE(driver::Checked(Control(installer, "russian_option")));
  EXPECT_TRUE(GetWindowLongW(Control(installer, "destination_edit"), GWL_STYLE) & ES_READONLY);
  // The HTML view holds the system's web browser control and was asked for
  // the English page beside the program.
  const HWND view = Control(installer, "welcome_page");
  EXPECT_NE(FindWindowExW(view, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(driver::Text(view), W(Package() + "\\PelgarE.htm"));
}

TEST_F(Scenario, RussianCaptionsPageAndPrompt) {
  WriteIni(
      "[main]\r\nfname=My Mod\r\nitype=gothic\r\npageE=PelgarE.htm\r\npageR=AlternateR.htm\r\n");
  AddStandIn(Package() + "\\russian_container.exe");
  const HWND installer = StartIn(1);
  ASSERT_NE(installer, nullptr);
  EXPECT_EQ(IniLanguage(), 1);
  const struct {
    const char* control;
    const char* text;
  } captions[] = {
      {"exit_button", "Выход"},
      {"browse_button", "Обзор..."},
      {"install_button", "Установить"},
      {"russian_option", "Рус. версия"},
      {"shortcut_option", "Создать ярлык"},
  };
  for (const auto& c : captions) {
    EXPECT_EQ(driver::Text(Control(installer, c.control)), W(c.text)) << c.control;
  }
  EXPECT_TRUE(driver::Enabled(Control(installer, "russian_option")));
  EXPECT_FALSE(driver::Enabled(Control(installer, "shortcut_option")));  // no flink
  EXPECT_EQ(driver::Text(Control(installer, "welcome_page")), W(Package() + "\\AlternateR.htm"));
  EXPECT_NE(Browse(installer, "").find(W("Укажите путь к установленной игре 'Готика'.")),
            std::wstring::npos);
}

TEST_F(Scenario, SimpleDestinationWarnsAboutAFolderWithEntries) {
  WriteIni(kSimpleIni);
  const HWND installer = StartIn(0);
  ASSERT_NE(installer, nullptr);
  const HWND edit = Control(installer, "destination_edit");
  const HWND install = Control(installer, "install_button");

  const std::wstring prompt = Browse(installer, Games());
  EXPECT_NE(prompt.find(L"Select a destination directory where 'My Mod' will be installed."),
            std::wstring::npos)
      << driver::U(prompt);
  EXPECT_EQ(driver::Text(edit), W(Games() + "\\My Mod"));
  EXPECT_TRUE(driver::Enabled(install));

  // A product folder that already holds something: asked; No opens the
  // picker again, where Cancel leaves only the separator and the name.
  fs::create_directories(Games() + "\\My Mod");
  WriteFile(Games() + "\\My Mod\\old.txt", "");
  Browse(installer, Games());
  const Box warning = WaitForBox();
  ASSERT_NE(warning.window, nullptr);
  EXPECT_EQ(warning.caption, L"Warning");
  EXPECT_EQ(warning.icon, icon_probe::kNone) << "the warning box shows no icon";
  EXPECT_EQ(warning.text, L"Directory you have selected is not empty. Do you want to continue?");
  driver::PressDialogButton(warning.window, IDNO);
  AnswerPicker("");  // the picker came back
  EXPECT_EQ(driver::Text(edit), L"\\My Mod");
  EXPECT_FALSE(driver::Enabled(install));
}

TEST_F(Scenario, GameDestinationsNeedTheGamesProgram) {
  WriteIni("[main]\r\nitype=gothic\r\n");
  const HWND installer = StartIn(0);
  ASSERT_NE(installer, nullptr);
  const HWND edit = Control(installer, "destination_edit");
  const HWND install = Control(installer, "install_button");
  const struct {
    const char* itype;
    const char* file;  // below the chosen folder; nullptr: none
    const char* prompt;
    bool enabled;
  } cases[] = {
      {"gothic", nullptr, "Please, show the path to 'Gothic' directory.", false},
      {"gothic", "System\\Gothic.exe", "Please, show the path to 'Gothic' directory.", true},
      {"g2notr", "System\\Gothic.exe",
       "Please, show the path to 'Gothic 2: Night of The Raven' directory.", false},
      {"g2notr", "System\\Gothic2.exe",
       "Please, show the path to 'Gothic 2: Night of The Raven' directory.", true},
      {"goth3c", "System\\Gothic3.exe", "Please, show the path to 'Gothic 3' directory.", false},
      {"goth3c", "Gothic3.exe", "Please, show the path to 'Gothic 3' directory.", true},
  };
  for (const auto& c : cases) {
    // Each Browse reads the settings file afresh.
    WriteIni(std::string("[main]\r\nitype=") + c.itype + "\r\n");
    std::error_code ec;
    fs::remove_all(Games(), ec);
    fs::create_directories(Games() + "\\System");
    if (c.file != nullptr) WriteFile(Games() + "\\" + c.file, "");
    const std::wstring prompt = Browse(installer, Games());
    EXPECT_NE(prompt.find(W(c.prompt)), std::wstring::npos) << c.itype;
    EXPECT_EQ(driver::Text(edit), W(Games())) << c.itype;
    EXPECT_EQ(driver::Enabled(install), c.enabled) << c.itype << " " << (c.file ? c.file : "");
  }
}

TEST_F(Scenario, InstallRunsTheContainersWritesTheShortcutAndFinishes) {
  WriteIni(
      "[main]\r\nfname=My Mod\r\nitype=g2notr\r\n"
      "[link]\r\nflink=System\\Run.exe\r\nfdesc=Play My Mod\r\nfparam=-game:mymod.ini\r\n"
      "[run]\r\nfrun=readme.exe\r\n");
  for (const char* c : {"main_container.exe", "data_container.exe", "russian_container.exe"}) {
    AddStandIn(Package() + "\\" + c);
  }
  WriteFile(
      Package() + "\\Pelgar.reg",
      "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\PelgarTest]\r\n\"Imported\"=\"yes\"\r\n");
  fs::create_directories(Games() + "\\System");
  WriteFile(Games() + "\\System\\Gothic2.exe", "");
  AddStandIn(Games() + "\\readme.exe");

  const HWND installer = StartIn(0);
  ASSERT_NE(installer, nullptr);
  Browse(installer, Games());
  // Set only now: the shell rewrites the value when its folders are looked
  // up, as the folder picker does.
  DesktopValue desktop;
  desktop.SetText(Desktop());
  const HWND russian = Control(installer, "russian_option");
  driver::Press(russian);
  EXPECT_TRUE(driver::Checked(russian));
  driver::PressLater(Control(installer, "install_button"));
  const HWND exit_button = Control(installer, "exit_button");
  ASSERT_TRUE(driver::WaitUntil([&] { return driver::Text(exit_button) == L"Finish"; }));

  for (const char* c : {"browse_button", "install_button", "russian_option", "shortcut_option"}) {
    EXPECT_FALSE(driver::Enabled(Control(installer, c))) << c;
  }
  EXPECT_TRUE(driver::Enabled(exit_button));
  const std::string to = " e -o\"" + Games() + "\" -y\n";
  EXPECT_EQ(ReadFile(Package() + "\\commands.log"),
            "main_container.exe" + to + "data_container.exe" + to + "russian_container.exe" + to);

  // The registry file went through the system's registry tool.
  HKEY key = nullptr;
  char value[16] = {};
  DWORD size = sizeof value;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\PelgarTest", 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  RegQueryValueExA(key, "Imported", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\PelgarTest");
  EXPECT_STREQ(value, "yes");

  const auto link = driver::ReadShortcut(Desktop() + "\\My Mod.lnk");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->path, Games() + "\\System\\Run.exe");
  EXPECT_EQ(link->arguments, "-game:mymod.ini");
  EXPECT_EQ(link->description, "Play My Mod");
  EXPECT_EQ(link->working_dir, Games() + "\\System\\");

  // The file named by frun was opened by the shell (the stand-in makes its
  // log before it writes the line: the line is waited for).
  EXPECT_TRUE(driver::WaitUntil([&] {
    return ReadFile(Games() + "\\commands.log").find("readme.exe") != std::string::npos;
  }));

  driver::PressLater(exit_button);
  EXPECT_EQ(program_->WaitForExit(), 0);
}

TEST_F(Scenario, NoDesktopValueMeansTheShellsDesktop) {
  WriteIni("[main]\r\nfname=No Value Mod\r\nitype=gothic\r\n[link]\r\nflink=Run.exe\r\n");
  fs::create_directories(Games() + "\\System");
  WriteFile(Games() + "\\System\\Gothic.exe", "");
  char shell_desktop[MAX_PATH] = {};
  ASSERT_TRUE(SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr,
                                         SHGFP_TYPE_CURRENT, shell_desktop)));
  const std::string link = std::string(shell_desktop) + "\\No Value Mod.lnk";
  DeleteFileA(link.c_str());

  const HWND installer = StartIn(0);
  ASSERT_NE(installer, nullptr);
  Browse(installer, Games());
  DesktopValue desktop;
  desktop.Remove();
  driver::PressLater(Control(installer, "install_button"));
  const HWND exit_button = Control(installer, "exit_button");
  ASSERT_TRUE(driver::WaitUntil([&] { return driver::Text(exit_button) == L"Finish"; }));
  const auto read = driver::ReadShortcut(link);
  DeleteFileA(link.c_str());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->path, Games() + "\\Run.exe");
}

TEST_F(Scenario, DesktopValueThatIsNotTextStopsTheInstallation) {
  WriteIni("[main]\r\nfname=My Mod\r\nitype=gothic\r\n[link]\r\nflink=Run.exe\r\n");
  fs::create_directories(Games() + "\\System");
  WriteFile(Games() + "\\System\\Gothic.exe", "");

  const HWND installer = StartIn(0);
  ASSERT_NE(installer, nullptr);
  Browse(installer, Games());
  DesktopValue desktop;
  desktop.SetNumber(1);
  driver::PressLater(Control(installer, "install_button"));
  const Box error = WaitForBox();
  ASSERT_NE(error.window, nullptr);
  EXPECT_EQ(error.caption, L"Pelgar Installer");
  EXPECT_EQ(error.icon, icon_probe::kError) << "the error box shows another icon";
  // No full stop: the quote sorts before it.
  EXPECT_EQ(error.text, L"Invalid data type for 'Desktop'");
  driver::PressDialogButton(error.window, IDOK);
  const HWND exit_button = Control(installer, "exit_button");
  EXPECT_TRUE(driver::WaitUntil([&] { return driver::Text(exit_button) == L"Cancel"; }));
  driver::PressLater(exit_button);
  EXPECT_EQ(program_->WaitForExit(), 0);
}

TEST_F(Scenario, FailingContainerIsReported) {
  WriteIni("[main]\r\nitype=goth3c\r\n");
  AddStandIn(Package() + "\\main_container.exe");
  AddStandIn(Package() + "\\data_container.exe");
  WriteFile(Package() + "\\main_container.exe.exit", "3");
  WriteFile(Games() + "\\Gothic3.exe", "");

  const HWND installer = StartIn(0);
  ASSERT_NE(installer, nullptr);
  Browse(installer, Games());
  driver::PressLater(Control(installer, "install_button"));
  const Box error = WaitForBox();
  ASSERT_NE(error.window, nullptr);
  EXPECT_EQ(error.caption, L"Pelgar Installer");
  EXPECT_EQ(error.text, L"Installation failed: main_container.exe ended with exit code 3.");
  EXPECT_EQ(error.icon, icon_probe::kError);
  driver::PressDialogButton(error.window, IDOK);
  // The sequence stopped at the failed step.
  EXPECT_EQ(ReadFile(Package() + "\\commands.log"),
            "main_container.exe e -o\"" + Games() + "\" -y\n");
}

// A long step: the window answers while it runs, shows the step and Cancel,
// and Cancel + Yes ends the stand-in and the child it started (its job),
// says the installation is incomplete, and the button then ends the program.
TEST_F(Scenario, LongStepShowsProgressAndCancelYesEndsItsJob) {
  LongStep step;
  HWND installer = nullptr;
  ASSERT_NO_FATAL_FAILURE(InstallWithALongFirstStep(step, installer));

  // Read through the window's own messages: the loop runs.
  const HWND exit_button = Control(installer, "exit_button");
  EXPECT_TRUE(driver::WaitUntil([&] { return driver::Text(exit_button) == L"Cancel"; }, 5000));
  const HWND strip = FindWindowExW(installer, nullptr, L"PelgarProgress", nullptr);
  ASSERT_NE(strip, nullptr);
  EXPECT_TRUE(IsWindowVisible(strip));
  EXPECT_TRUE(driver::WaitUntil([&] {
    return driver::Text(strip).rfind(L"Installing: main_container.exe (1 of 2), ", 0) == 0;
  })) << driver::U(driver::Text(strip));

  driver::PressLater(exit_button);
  const Box question = WaitForBox();
  ASSERT_NE(question.window, nullptr);
  EXPECT_EQ(question.text,
            W("Stop the installation? What has been installed so far stays in " + Games() + "."));
  EXPECT_EQ(question.icon, icon_probe::kNone);
  driver::PressDialogButton(question.window, IDYES);
  EXPECT_TRUE(step.BothEndWithin(4000));

  ASSERT_TRUE(driver::WaitUntil([&] { return !IsWindow(question.window); }));
  const Box notice = WaitForBox();
  ASSERT_NE(notice.window, nullptr);
  EXPECT_EQ(notice.text,
            W("The installation was stopped and is incomplete. What was installed so far is in " +
              Games() + "."));
  EXPECT_EQ(notice.icon, icon_probe::kError);
  driver::PressDialogButton(notice.window, IDOK);
  EXPECT_TRUE(driver::WaitUntil([&] { return driver::Text(exit_button) == L"Exit"; }));
  EXPECT_FALSE(IsWindowVisible(strip));
  EXPECT_EQ(ReadFile(Package() + "\\commands.log"),
            "main_container.exe e -o\"" + Games() + "\" -y\n");
  driver::PressLater(exit_button);
  EXPECT_EQ(program_->WaitForExit(), 0);
}

// Cancel answered No: the step runs on, and the installation goes on to
// Finish, both when the step still runs at the answer and when it ended
// while the question was up (the next step waits for the answer).
TEST_F(Scenario, LongStepCancelNoGoesOnToFinish) {
  LongStep step;
  HWND installer = nullptr;
  ASSERT_NO_FATAL_FAILURE(InstallWithALongFirstStep(step, installer));
  const HWND exit_button = Control(installer, "exit_button");
  const HWND strip = FindWindowExW(installer, nullptr, L"PelgarProgress", nullptr);
  ASSERT_NE(strip, nullptr);
  ASSERT_TRUE(driver::WaitUntil([&] { return driver::Text(exit_button) == L"Cancel"; }, 5000));
  const std::string main_line = "main_container.exe e -o\"" + Games() + "\" -y\n";
  const std::string data_line = "data_container.exe e -o\"" + Games() + "\" -y\n";

  // No while the step runs: it runs on, and Cancel stays.
  driver::PressLater(exit_button);
  Box question = WaitForBox();
  ASSERT_NE(question.window, nullptr);
  // The window under the question takes no press meanwhile.
  EXPECT_FALSE(driver::Enabled(installer));
  driver::PressDialogButton(question.window, IDNO);
  ASSERT_TRUE(driver::WaitUntil([&] { return !IsWindow(question.window); }));
  EXPECT_TRUE(driver::WaitUntil([&] { return driver::Enabled(installer); }));
  EXPECT_EQ(WaitForSingleObject(step.processes[0], 1000), static_cast<DWORD>(WAIT_TIMEOUT))
      << "No ended the step";
  EXPECT_EQ(driver::Text(exit_button), L"Cancel");
  EXPECT_TRUE(IsWindowVisible(strip));
  for (const char* c : {"browse_button", "install_button", "russian_option", "shortcut_option"}) {
    EXPECT_FALSE(driver::Enabled(Control(installer, c))) << c << " can be pressed after No";
  }

  // The step ends under the question: the next one waits for the answer.
  driver::PressLater(exit_button);
  question = WaitForBox();
  ASSERT_NE(question.window, nullptr);
  WriteFile(Package() + "\\go", "");
  ASSERT_TRUE(step.BothEndWithin(10000));
  Sleep(2000);
  EXPECT_EQ(ReadFile(Package() + "\\commands.log"), main_line)
      << "the next step started under the question";
  EXPECT_EQ(driver::Text(strip).rfind(L"Installing: main_container.exe (1 of 2)", 0), 0u)
      << driver::U(driver::Text(strip));
  driver::PressDialogButton(question.window, IDNO);
  ASSERT_TRUE(driver::WaitUntil([&] { return driver::Text(exit_button) == L"Finish"; }))
      << driver::U(driver::Text(exit_button));
  EXPECT_EQ(ReadFile(Package() + "\\commands.log"), main_line + data_line);
  EXPECT_FALSE(IsWindowVisible(strip));
  const auto any_box = [](HWND) { return true; };
  EXPECT_EQ(driver::WaitForDialog(*program_, any_box, 500), nullptr) << "a box after No";
  driver::PressLater(exit_button);
  EXPECT_EQ(program_->WaitForExit(), 0);
}

// Ended outright in the middle of a step (as the task manager ends it): the
// job the container runs in closes with the installer, and the container
// and the child it started end with it.
TEST_F(Scenario, KilledInstallerTakesTheContainerAndItsChildWithIt) {
  LongStep step;
  HWND installer = nullptr;
  ASSERT_NO_FATAL_FAILURE(InstallWithALongFirstStep(step, installer));
  // Left alone, the stand-in runs for 10 s and then ends its child itself.
  ASSERT_TRUE(TerminateProcess(program_->handle(), 1));
  ASSERT_EQ(program_->WaitForExit(), 1);
  EXPECT_TRUE(step.BothEndWithin(3000)) << "the container or its child outlived the installer";
  EXPECT_EQ(ReadFile(Package() + "\\commands.log"),
            "main_container.exe e -o\"" + Games() + "\" -y\n");
}

// Installing without windows: the same steps and command lines, the exit
// codes, both spellings of the switches and the log.
TEST_F(Scenario, UnattendedInstall) {
  WriteIni(kSimpleIni);
  AddStandIn(Package() + "\\main_container.exe");
  AddStandIn(Package() + "\\data_container.exe");
  DesktopValue desktop;
  const std::string log = root_ + "\\install.log";
  const std::string dest = Games() + "\\My Mod";
  const auto run = [&](const std::string& arguments) {
    return driver::Process(Exe(), Package(), arguments).WaitForExit(60000);
  };

  EXPECT_EQ(run("/unattended /destination \"" + Games() + "\" /no-shortcut /log \"" + log + "\""),
            0);
  EXPECT_EQ(
      ReadFile(Package() + "\\commands.log"),
      "main_container.exe e -o\"" + dest + "\" -y\ndata_container.exe e -o\"" + dest + "\" -y\n");
  EXPECT_TRUE(fs::is_empty(Desktop()));
  const std::string logged = ReadFile(log);
  EXPECT_NE(logged.find(" Installing: data_container.exe (2 of 2)\r\n"), std::string::npos)
      << logged;
  EXPECT_NE(logged.find(" Installed into " + dest + ".\r\n"), std::string::npos) << logged;

  // Not empty now: refused without --overwrite; with it, the shortcut too.
  WriteFile(dest + "\\old.txt", "");
  DeleteFileA((Package() + "\\commands.log").c_str());
  EXPECT_EQ(run("--unattended --destination \"" + Games() + "\""), 2);
  EXPECT_FALSE(fs::exists(Package() + "\\commands.log"));
  // Set only now: the shell rewrites the value when its folders are looked
  // up.
  desktop.SetText(Desktop());
  EXPECT_EQ(run("--unattended --overwrite --destination=\"" + Games() + "\""), 0);
  EXPECT_TRUE(fs::exists(Desktop() + "\\My Mod.lnk"));

  WriteFile(Package() + "\\main_container.exe.exit", "3");
  EXPECT_EQ(run("/unattended /overwrite /destination \"" + Games() + "\""), 1);
  EXPECT_EQ(run("/unattended /destination \"" + Games() + "\" /quiet"), 2);
}

// Unattended, what cannot go where it was asked ends with exit code 2
// before any step; a failing step is named as itself.
TEST_F(Scenario, UnattendedRefusesNamesAndNamesTheFailedStep) {
  AddStandIn(Package() + "\\main_container.exe");
  const auto run = [&](const std::string& arguments) {
    return driver::Process(Exe(), Package(), arguments + " /log \"" + root_ + "\\install.log\"")
        .WaitForExit(60000);
  };
  const struct {
    const char* fname;
    const char* why;
  } names[] = {
      {"..\\..\\escaped", "two levels above the chosen folder"},
      {"CON", "the console, not a folder"},
      {"My\"Mod", "a quote ends -o\"...\""},
  };
  for (const auto& row : names) {
    SCOPED_TRACE(row.why);
    WriteIni(std::string("[main]\r\nfname=") + row.fname + "\r\nitype=simple\r\n");
    EXPECT_EQ(run("/unattended /no-shortcut /destination \"" + Games() + "\""), 2);
    EXPECT_FALSE(fs::exists(Package() + "\\commands.log")) << "nothing ran";
    EXPECT_FALSE(fs::exists(root_ + "\\escaped"));
  }
  // No data container, and reg fails: reg is named, not data_container.exe.
  WriteIni("[main]\r\nfname=My Mod\r\nitype=simple\r\n");
  AddStandIn(Package() + "\\reg.exe");
  WriteFile(Package() + "\\reg.exe.exit", "4");
  WriteFile(Package() + "\\Pelgar.reg", "REGEDIT4\r\n");
  EXPECT_EQ(run("/unattended /no-shortcut /destination \"" + Games() + "\""), 1);
  const std::string logged = ReadFile(root_ + "\\install.log");
  EXPECT_NE(logged.find("Installation failed: reg ended with exit code 4"), std::string::npos)
      << logged;
}

// What bears a container's name beside the installer and is a folder stops
// the installation at its step, saying so (exit code 1 unattended); the
// steps before it have run, none after it.
TEST_F(Scenario, AFolderNamedLikeAContainerStopsTheInstallation) {
  WriteIni("[main]\r\nfname=My Mod\r\nitype=simple\r\n");
  const struct {
    const char* folder;    // the container that is a folder
    const char* stand_in;  // the other one, a program
    const char* ran;       // commands.log afterwards, "" for none
  } cases[] = {
      {"main_container.exe", "data_container.exe", ""},
      {"data_container.exe", "main_container.exe", "main_container.exe"},
  };
  const std::string log = root_ + "\\install.log";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    fs::remove_all(Package() + "\\main_container.exe");
    fs::remove_all(Package() + "\\data_container.exe");
    fs::remove(Package() + "\\commands.log");
    fs::remove(log);
    fs::create_directories(Package() + "\\" + c.folder);
    AddStandIn(Package() + "\\" + c.stand_in);
    EXPECT_EQ(driver::Process(Exe(), Package(),
                              "/unattended /overwrite /no-shortcut /destination \"" + Games() +
                                  "\" /log \"" + log + "\"")
                  .WaitForExit(60000),
              1);
    EXPECT_NE(ReadFile(log).find(std::string("Installation failed: ") + c.folder +
                                 " cannot be started: it is a folder, not a program"),
              std::string::npos)
        << ReadFile(log);
    const std::string ran = ReadFile(Package() + "\\commands.log");
    EXPECT_EQ(ran.substr(0, ran.find(' ')), c.ran);
  }
}

// Started with arguments it does not know, without /unattended (a file
// dropped on it, a switch it has not got): a box in both languages says so,
// and OK ends it with exit code 2.  (Unattended, the usage goes to the
// console and the log, with no box: UnattendedInstall.)
TEST_F(Scenario, ArgumentsItDoesNotKnowAreSaidInABox) {
  WriteIni(kSimpleIni);
  const std::string dropped = root_ + "\\mod.zip";
  const struct {
    std::string arguments;
    std::string said;
  } cases[] = {
      {"\"" + dropped + "\"", dropped},
      {"/silent", "/silent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    program_ = std::make_unique<driver::Process>(Exe(), Package(), c.arguments);
    const Box box = WaitForBox();
    ASSERT_NE(box.window, nullptr);
    EXPECT_EQ(box.caption, L"Pelgar Installer");
    EXPECT_EQ(box.icon, icon_probe::kError);
    EXPECT_NE(box.text.find(W("Pelgar Installer does not know what to do with: " + c.said)),
              std::wstring::npos);
    EXPECT_NE(box.text.find(W("Pelgar Installer не знает, что делать с: " + c.said)),
              std::wstring::npos);
    driver::PressDialogButton(box.window, IDOK);
    EXPECT_EQ(program_->WaitForExit(), 2);
  }
}

// Unattended, a step that writes nothing for /idle-limit seconds (a program
// waiting for an answer no one gives) is ended with its job and fails, exit
// code 1, and no step after it runs; while the destination changes it runs
// on.
TEST_F(Scenario, UnattendedStepThatWritesNothingIsEndedAtTheIdleLimit) {
  WriteIni("[main]\r\nfname=My Mod\r\nitype=simple\r\n");
  AddStandIn(Package() + "\\main_container.exe");
  AddStandIn(Package() + "\\data_container.exe");
  const std::string log = root_ + "\\install.log";
  const std::string arguments =
      "/unattended /overwrite /no-shortcut /idle-limit 2 /destination \"" + Games() + "\" /log \"" +
      log + "\"";
  WriteFile(Package() + "\\main_container.exe.wait", "");
  const DWORD start = GetTickCount();
  EXPECT_EQ(driver::Process(Exe(), Package(), arguments).WaitForExit(60000), 1);
  EXPECT_LT(GetTickCount() - start, 8000u) << "ended at the limit, not after the 10 s wait";
  EXPECT_NE(
      ReadFile(log).find(
          "Installation failed: main_container.exe changed nothing in the destination for 2 s "
          "and was ended"),
      std::string::npos)
      << ReadFile(log);
  EXPECT_EQ(ReadFile(Package() + "\\commands.log").find("data_container"), std::string::npos);

  // Something changing in the destination for 4 s (here the test, under
  // Wine, whose jobs count no writes): the step runs on to its end.
  DeleteFileA((Package() + "\\commands.log").c_str());
  const std::string dest = Games() + "\\My Mod";
  fs::create_directories(dest);
  const driver::Process waiting(Exe(), Package(), arguments);
  for (int i = 0; i < 20; ++i) {
    WriteFile(dest + "\\part.txt", std::string(static_cast<size_t>(i + 1), 'x'));
    Sleep(200);
  }
  WriteFile(Package() + "\\go", "");
  EXPECT_EQ(waiting.WaitForExit(60000), 0) << ReadFile(log);
  EXPECT_NE(ReadFile(Package() + "\\commands.log").find("data_container"), std::string::npos);
}

// Two installations into one folder at once: the second is told, with exit
// code 2, and runs nothing; the first goes on.
TEST_F(Scenario, OneInstallationIntoAFolderAtATime) {
  WriteIni("[main]\r\nfname=My Mod\r\nitype=simple\r\n");
  AddStandIn(Package() + "\\main_container.exe");
  WriteFile(Package() + "\\main_container.exe.run", "");
  const std::string arguments = "/unattended /no-shortcut /destination \"" + Games() + "\"";
  driver::Process first(Exe(), Package(), arguments);
  ASSERT_TRUE(
      driver::WaitUntil([&] { return fs::exists(Package() + "\\main_container.exe.pids"); }));
  const std::string log = root_ + "\\second.log";
  // Another spelling of the same folder.
  EXPECT_EQ(driver::Process(Exe(), Package(),
                            "/unattended /overwrite /no-shortcut /destination \"" + Games() +
                                "\\.\" /log \"" + log + "\"")
                .WaitForExit(60000),
            2);
  EXPECT_NE(ReadFile(log).find("another installation into"), std::string::npos) << ReadFile(log);
  WriteFile(Package() + "\\go", "");
  EXPECT_EQ(first.WaitForExit(60000), 0);
  EXPECT_EQ(ReadFile(Package() + "\\commands.log"),
            "main_container.exe e -o\"" + Games() + "\\My Mod\" -y\n");
}

// Entries of installed programs in the registry, removed again at the end.
class RegistryEntries {
 public:
  ~RegistryEntries() {
    for (const auto& [root, path, view] : made_) {
      HKEY key = nullptr;
      if (RegOpenKeyExA(root, nullptr, 0, KEY_ALL_ACCESS | view, &key) == ERROR_SUCCESS) {
        RegDeleteKeyExA(key, path.c_str(), view, 0);
        RegCloseKey(key);
      }
    }
  }
  void Set(HKEY root, const std::string& path, REGSAM view, const char* value,
           const std::string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS)
        << path;
    RegSetValueExA(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
    made_.push_back({root, path, view});
  }

 private:
  struct Made {
    HKEY root;
    std::string path;
    REGSAM view;
  };
  std::vector<Made> made_;
};

// The game found for the player by the shipped program: GOG's registry
// entry (32-bit view, as GOG's own 32-bit programs write it) and the
// installed programs' list (64-bit view), judged by Browse's own rule.
TEST_F(Scenario, GameFoundThroughTheRegistry) {
  const std::string gog = root_ + "\\GOG Games\\Gothic II";
  const std::string listed = root_ + "\\Listed\\Gothic II";
  const std::string beside = root_ + "\\Beside\\Gothic II";
  for (const std::string& folder : {gog + "\\System", listed + "\\SYSTEM", beside})
    fs::create_directories(folder);
  WriteFile(gog + "\\System\\Gothic2.exe", "MZ");
  WriteFile(listed + "\\SYSTEM\\GOTHIC2.EXE", "MZ");  // Windows' letter case is no matter
  WriteFile(beside + "\\Gothic2.exe", "MZ");          // the right name in the wrong place
  AddStandIn(Package() + "\\main_container.exe");
  const std::string log = root_ + "\\install.log";
  const auto run = [&] {
    DeleteFileA(log.c_str());
    return driver::Process(Exe(), Package(), "/unattended /no-shortcut /log \"" + log + "\"")
        .WaitForExit(60000);
  };
  WriteIni("[main]\r\nitype=g2notr\r\n");
  const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  {
    RegistryEntries entries;
    entries.Set(HKEY_LOCAL_MACHINE, "SOFTWARE\\GOG.com\\Games\\1207658718", KEY_WOW64_32KEY, "path",
                gog);
    entries.Set(HKEY_LOCAL_MACHINE, uninstall + "PelgarTestBeside", KEY_WOW64_64KEY,
                "InstallLocation", beside);
    // One found (the look-alike is not): it is the destination.
    EXPECT_EQ(run(), 0) << ReadFile(log);
    EXPECT_EQ(ReadFile(Package() + "\\commands.log"),
              "main_container.exe e -o\"" + gog + "\" -y\n");

    // The picker opens at it: OK at once takes it; a refused folder says why.
    const HWND installer = StartIn(0);
    ASSERT_NE(installer, nullptr);
    // The picker opens at the game each time: a folder is chosen once the
    // dialog has gone there, or the late selection would undo the choice.
    const auto BrowseOnceSettled = [&](HWND form, const std::string& folder) {
      driver::PressLater(Control(form, "browse_button"));
      const HWND dialog = driver::WaitForDialog(*program_, driver::IsFolderPicker);
      ASSERT_NE(dialog, nullptr);
      ASSERT_TRUE(driver::WaitForSettledSelection(dialog));
      EXPECT_TRUE(driver::SelectFolderIn(*program_, dialog, folder));
      driver::PressDialogButton(dialog, IDOK);
      EXPECT_TRUE(driver::WaitUntil([&] { return !IsWindow(dialog); }));
    };
    driver::PressLater(Control(installer, "browse_button"));
    const HWND picker = driver::WaitForDialog(*program_, driver::IsFolderPicker);
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(driver::WaitForSettledSelection(picker));
    driver::PressDialogButton(picker, IDOK);
    EXPECT_TRUE(driver::WaitUntil(
        [&] { return driver::Text(Control(installer, "destination_edit")) == W(gog); }));
    EXPECT_TRUE(driver::Enabled(Control(installer, "install_button")));
    BrowseOnceSettled(installer, beside);
    // The line lies over the bottom of the welcome page while it shows.
    HWND line = nullptr;
    EXPECT_TRUE(driver::WaitUntil([&] {
      line = driver::ControlAt(installer, 312, 198);
      return driver::ClassOf(line) == L"Static" && IsWindowVisible(line);
    }));
    EXPECT_EQ(driver::Text(line), W("No Gothic2.exe in the System folder of " + beside + "."));
    // A good folder (its executable in other letter case, which Windows
    // does not tell apart) takes the line away.
    BrowseOnceSettled(installer, listed);
    EXPECT_TRUE(driver::WaitUntil([&] { return !IsWindowVisible(line); }));
    EXPECT_EQ(driver::Text(Control(installer, "destination_edit")), W(listed));
    program_.reset();

    // Two found: none is guessed, both are listed.
    entries.Set(HKEY_CURRENT_USER, uninstall + "PelgarTestListed", 0, "InstallLocation",
                "\"" + listed + "\\\"");
    EXPECT_EQ(run(), 2);
    const std::string said = ReadFile(log);
    EXPECT_NE(said.find("Several installed games were found"), std::string::npos) << said;
    EXPECT_NE(said.find("  " + gog + "\r\n"), std::string::npos) << said;
    EXPECT_NE(said.find("  " + listed + "\r\n"), std::string::npos) << said;
  }
  // None found once the entries are gone.
  EXPECT_EQ(run(), 2);
  EXPECT_NE(ReadFile(log).find("No installed game with System/Gothic2.exe was found"),
            std::string::npos)
      << ReadFile(log);
}

// Steam as the shipped program finds it: the user's SteamPath (written
// with "/", in lower case, as Steam writes it), the libraries its
// libraryfolders.vdf lists (with "\\" escaped), and the app manifest of
// Gothic II: Gold Edition (app 39510) naming the game's folder.
TEST_F(Scenario, SteamGameFoundThroughTheRegistry) {
  const std::string steam = root_ + "\\Steam";
  const std::string library = root_ + "\\Library2";
  const std::string game = library + "\\steamapps\\common\\Gothic II";
  fs::create_directories(steam + "\\steamapps");
  fs::create_directories(game + "\\System");
  WriteFile(game + "\\System\\Gothic2.exe", "MZ");
  std::string escaped;
  for (char c : library) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  WriteFile(steam + "\\steamapps\\libraryfolders.vdf",
            "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + escaped + "\"\n\t}\n}\n");
  WriteFile(library + "\\steamapps\\appmanifest_39510.acf",
            "\"AppState\"\n{\n\t\"appid\"\t\t\"39510\"\n\t\"installdir\"\t\t\"Gothic II\"\n}\n");
  std::string forward = steam;
  for (char& c : forward) c = c == '\\' ? '/' : static_cast<char>(std::tolower(c));
  AddStandIn(Package() + "\\main_container.exe");
  WriteIni("[main]\r\nitype=g2notr\r\n");
  const std::string log = root_ + "\\install.log";
  RegistryEntries entries;
  entries.Set(HKEY_CURRENT_USER, "Software\\Valve\\Steam", 0, "SteamPath", forward);
  EXPECT_EQ(driver::Process(Exe(), Package(), "/unattended /no-shortcut /log \"" + log + "\"")
                .WaitForExit(60000),
            0)
      << ReadFile(log);
  EXPECT_EQ(ReadFile(Package() + "\\commands.log"), "main_container.exe e -o\"" + game + "\" -y\n")
      << ReadFile(log);
}

// Ctrl+C in the console it was started from: the running step ends as Cancel
// ends it, with the child it started (not by the event itself, which would
// leave the child), and the exit code says so.
TEST_F(Scenario, UnattendedInstallInterruptedFromTheConsole) {
  // A console of our own for the program to attach to (the tests may run
  // with none).
  FreeConsole();
  ASSERT_TRUE(AllocConsole()) << GetLastError();
  WriteIni(kSimpleIni);
  AddStandIn(Package() + "\\main_container.exe");
  AddStandIn(Package() + "\\data_container.exe");
  WriteFile(Package() + "\\main_container.exe.run", "");
  const driver::Process program(Exe(), Package(), "/unattended /destination \"" + Games() + "\"");
  LongStep step;
  ASSERT_NO_FATAL_FAILURE(OpenLongStep(Package() + "\\main_container.exe", step));

  // Ctrl+C to everything on the console, this test ignoring it.
  SetConsoleCtrlHandler(nullptr, TRUE);
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
  EXPECT_TRUE(step.BothEndWithin(4000));
  EXPECT_EQ(program.WaitForExit(10000), 3);
  EXPECT_EQ(ReadFile(Package() + "\\commands.log"),
            "main_container.exe e -o\"" + Games() + "\\My Mod\" -y\n");
  SetConsoleCtrlHandler(nullptr, FALSE);
  FreeConsole();
}

TEST_F(Scenario, SettingsFileThatCannotBeWrittenKeepsTheLanguageWindow) {
  fs::create_directories(Ini());  // a folder in the settings file's place
  Start();
  const HWND window = LanguageWindow();
  ASSERT_NE(window, nullptr);
  driver::PressLater(Control(window, "ok_button"));
  const Box error = WaitForBox();
  ASSERT_NE(error.window, nullptr);
  EXPECT_EQ(error.caption, L"Pelgar Installer");
  EXPECT_EQ(error.text, W("Unable to write to " + Ini() + "."));
  EXPECT_EQ(error.icon, icon_probe::kError);
  driver::PressDialogButton(error.window, IDOK);
  EXPECT_TRUE(driver::WaitUntil([&] { return !IsWindow(error.window); }));
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(InstallerWindow(500), nullptr);
}

TEST_F(Scenario, UndecodableBannerIsReportedAndStartUpGoesOn) {
  WriteFile(Package() + "\\Pelgar.jpg", "not a picture");
  Start();
  const Box error = WaitForBox();
  ASSERT_NE(error.window, nullptr);
  EXPECT_EQ(error.caption, L"Pelgar Installer");
  EXPECT_EQ(error.text, L"The picture cannot be decoded.");
  EXPECT_EQ(error.icon, icon_probe::kError);
  driver::PressDialogButton(error.window, IDOK);
  EXPECT_NE(LanguageWindow(), nullptr);
}

// The program at 150 %: the system's DPI setting is read by each process as
// it starts.
class ScaledScenario : public Scenario {
 protected:
  void SetUp() override {
    Scenario::SetUp();
    RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &key_, nullptr);
    DWORD size = sizeof saved_;
    had_ = RegQueryValueExA(key_, "LogPixels", nullptr, nullptr, reinterpret_cast<BYTE*>(&saved_),
                            &size) == ERROR_SUCCESS;
    const DWORD dpi = 144;
    RegSetValueExA(key_, "LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                   sizeof dpi);
  }
  void TearDown() override {
    if (had_) {
      RegSetValueExA(key_, "LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&saved_),
                     sizeof saved_);
    } else {
      RegDeleteValueA(key_, "LogPixels");
    }
    RegCloseKey(key_);
    Scenario::TearDown();
  }
  static int Scaled(int value) { return MulDiv(value, 144, 96); }
  void ExpectScaled(HWND form, const Design& d) {
    const HWND control = Control(form, d.name);
    ASSERT_NE(control, nullptr) << d.name;
    const RECT box = driver::BoxOf(control);
    EXPECT_EQ(box.left, Scaled(d.box.left)) << d.name;
    EXPECT_EQ(box.top, Scaled(d.box.top)) << d.name;
    EXPECT_EQ(box.right - box.left, Scaled(d.box.right - d.box.left)) << d.name;
    EXPECT_EQ(box.bottom - box.top, Scaled(d.box.bottom - d.box.top)) << d.name;
  }

  HKEY key_ = nullptr;
  bool had_ = false;
  DWORD saved_ = 0;
};

TEST_F(ScaledScenario, LayoutIsScaledForTheMonitor) {
  WriteIni(kSimpleIni);
  Start();
  const HWND language = LanguageWindow();
  ASSERT_NE(language, nullptr);
  RECT client;
  GetClientRect(language, &client);
  EXPECT_EQ(client.right, Scaled(145));
  EXPECT_EQ(client.bottom, Scaled(52));
  for (const Design& d : kLanguageControls) ExpectScaled(language, d);

  driver::Press(Control(language, "ok_button"));
  const HWND installer = InstallerWindow();
  ASSERT_NE(installer, nullptr);
  GetClientRect(installer, &client);
  EXPECT_EQ(client.right, Scaled(489));
  EXPECT_EQ(client.bottom, Scaled(289));
  for (const Design& d : kInstallerControls) ExpectScaled(installer, d);
}

}  // namespace

// The driver reads other programs' windows in physical pixels.
static const bool kDpiAware = SetProcessDPIAware() != FALSE;
