#include "driver.h"

#include <commctrl.h>
#include <objidl.h>
#include <shlobj.h>

#include <stdexcept>

#include "icon_probe.h"

namespace driver {

namespace {

// For one message to the program: generous, since a handler may be busy
// for a while on a cold system (the first web browser control, the first
// shell folder dialog).
constexpr UINT kTimeout = 30000;

struct Search {
  DWORD pid;
  std::function<bool(HWND)> match;
  HWND found = nullptr;
};

HWND FindTopLevel(DWORD pid, const std::function<bool(HWND)>& match) {
  Search search{pid, match};
  EnumWindows(
      [](HWND hwnd, LPARAM data) CALLBACK -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        if (owner != s->pid || !IsWindowVisible(hwnd) || !s->match(hwnd)) return TRUE;
        s->found = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

LRESULT Send(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(hwnd, message, wparam, lparam, SMTO_NORMAL, kTimeout, &result)) {
    throw std::runtime_error("the program does not answer");
  }
  return static_cast<LRESULT>(result);
}

}  // namespace

std::wstring W(std::string_view utf8) {
  const int size = static_cast<int>(utf8.size());
  std::wstring out(static_cast<size_t>(size), L'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), size);
  out.resize(static_cast<size_t>(n > 0 ? n : 0));
  return out;
}

std::string U(std::wstring_view wide) {
  const int size = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

bool WaitUntil(const std::function<bool()>& done, int ms) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(ms);
  for (;;) {
    if (done()) return true;
    if (GetTickCount64() > end) return false;
    Sleep(20);
  }
}

Process::Process(const std::string& exe, const std::string& working_dir,
                 const std::string& arguments) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  std::string line = "\"" + exe + "\"" + (arguments.empty() ? "" : " " + arguments);
  if (!CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      working_dir.c_str(), &startup, &info_)) {
    throw std::runtime_error("cannot start " + exe);
  }
  if (arguments.empty()) WaitForInputIdle(info_.hProcess, 10000);
}

Process::~Process() {
  if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
    TerminateProcess(info_.hProcess, 1);
    WaitForSingleObject(info_.hProcess, 5000);
  }
  CloseHandle(info_.hThread);
  CloseHandle(info_.hProcess);
}

long Process::WaitForExit(int ms) const {
  if (WaitForSingleObject(info_.hProcess, static_cast<DWORD>(ms)) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(info_.hProcess, &code);
  return static_cast<long>(code);
}

HWND WaitForWindow(const Process& p, const wchar_t* window_class, const wchar_t* caption, int ms) {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        found = FindTopLevel(p.id(), [&](HWND hwnd) {
          return ClassOf(hwnd) == window_class && (caption == nullptr || Text(hwnd) == caption);
        });
        return found != nullptr;
      },
      ms);
  return found;
}

HWND WaitForDialog(const Process& p, const std::function<bool(HWND)>& is_it, int ms) {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        found = FindTopLevel(p.id(),
                             [&](HWND hwnd) { return ClassOf(hwnd) == L"#32770" && is_it(hwnd); });
        return found != nullptr;
      },
      ms);
  return found;
}

bool IsFolderPicker(HWND dialog) {
  return FindWindowExW(dialog, nullptr, L"SysTreeView32", nullptr) != nullptr;
}

double ScaleOf(HWND form, int design_width) {
  RECT client;
  GetClientRect(form, &client);
  return static_cast<double>(client.right) / design_width;
}

HWND ControlAt(HWND form, int x, int y) {
  // Both windows are designed at 96 dpi; the installer window is 489 wide
  // and the language window 145.
  RECT client;
  GetClientRect(form, &client);
  const int design_width = client.right > 300 ? 489 : 145;
  const double scale = ScaleOf(form, design_width);
  POINT at{static_cast<LONG>(x * scale + 0.5), static_cast<LONG>(y * scale + 0.5)};
  const HWND child = ChildWindowFromPointEx(form, at, CWP_ALL);
  return child == form ? nullptr : child;
}

RECT BoxOf(HWND control) {
  RECT box;
  GetWindowRect(control, &box);
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&box), 2);
  return box;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

std::wstring Text(HWND window) {
  const auto length = static_cast<size_t>(Send(window, WM_GETTEXTLENGTH, 0, 0));
  std::wstring text(length + 1, L'\0');
  const auto n = static_cast<size_t>(
      Send(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data())));
  text.resize(n);
  return text;
}

bool Enabled(HWND control) { return IsWindowEnabled(control) != FALSE; }

bool Checked(HWND check_box) { return Send(check_box, BM_GETCHECK, 0, 0) == BST_CHECKED; }

std::vector<std::wstring> Items(HWND combo_box) {
  std::vector<std::wstring> items;
  const auto count = Send(combo_box, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    const auto length = static_cast<size_t>(Send(combo_box, CB_GETLBTEXTLEN, i, 0));
    std::wstring item(length + 1, L'\0');
    Send(combo_box, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()));
    item.resize(length);
    items.push_back(item);
  }
  return items;
}

int Selection(HWND combo_box) { return static_cast<int>(Send(combo_box, CB_GETCURSEL, 0, 0)); }

void Select(HWND combo_box, int index) {
  Send(combo_box, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  const auto id = static_cast<WORD>(GetDlgCtrlID(combo_box));
  Send(GetParent(combo_box), WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
       reinterpret_cast<LPARAM>(combo_box));
}

void Press(HWND button) { Send(button, BM_CLICK, 0, 0); }

void PressLater(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

void PressDialogButton(HWND dialog, int id) { PressLater(GetDlgItem(dialog, id)); }

std::vector<std::wstring> StaticTexts(HWND dialog) {
  std::vector<std::wstring> texts;
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    if (ClassOf(child) == L"Static") texts.push_back(Text(child));
  }
  return texts;
}

IconProbe::IconProbe(const std::string& library) {
  library_ = LoadLibraryA(library.c_str());
  const auto hook = reinterpret_cast<HOOKPROC>(
      reinterpret_cast<void*>(GetProcAddress(library_, icon_probe::kHookName)));
  if (hook == nullptr) throw std::runtime_error("cannot load " + library);
  hook_ = SetWindowsHookExW(WH_GETMESSAGE, hook, library_, 0);
  if (hook_ == nullptr) throw std::runtime_error("cannot hook with " + library);
}

IconProbe::~IconProbe() {
  UnhookWindowsHookEx(hook_);
  FreeLibrary(library_);
}

int IconProbe::Shown(HWND dialog) const {
  static const UINT ask = RegisterWindowMessageW(icon_probe::kAskMessage);
  RemovePropW(dialog, icon_probe::kAnswerProperty);
  const auto answer = [&] {
    return static_cast<int>(
        reinterpret_cast<INT_PTR>(GetPropW(dialog, icon_probe::kAnswerProperty)));
  };
  // Asked again now and then: a process sees a new hook from its next
  // message on.
  for (int tries = 0; tries < 10 && answer() == 0 && IsWindow(dialog); ++tries) {
    PostMessageW(dialog, ask, 0, 0);
    WaitUntil([&] { return answer() != 0; }, 1000);
  }
  return answer();
}

bool SelectFolderIn(const Process& p, HWND picker, const std::string& path) {
  // The message carries a pointer, which must point into the dialog's own
  // process.
  void* remote = VirtualAllocEx(p.handle(), nullptr, path.size() + 1, MEM_COMMIT | MEM_RESERVE,
                                PAGE_READWRITE);
  if (remote == nullptr) return false;
  const bool ok =
      WriteProcessMemory(p.handle(), remote, path.c_str(), path.size() + 1, nullptr) != FALSE;
  // The tree's selected item tells when the dialog has made its own first
  // selection and when it has taken ours.
  const HWND tree = FindWindowExW(picker, nullptr, L"SysTreeView32", nullptr);
  const auto selected = [&] { return Send(tree, TVM_GETNEXTITEM, TVGN_CARET, 0); };
  bool taken = false;
  if (ok) {
    WaitUntil([&] { return selected() != 0; }, 2000);
    const LRESULT before = selected();
    for (int tries = 0; tries < 3 && !taken; ++tries) {
      Send(picker, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(remote));
      taken = WaitUntil([&] { return selected() != before && selected() != 0; }, 1000);
    }
  }
  VirtualFreeEx(p.handle(), remote, 0, MEM_RELEASE);
  return taken;
}

bool WaitForSettledSelection(HWND picker, int quiet_ms) {
  const HWND tree = FindWindowExW(picker, nullptr, L"SysTreeView32", nullptr);
  LRESULT last = 0;
  DWORD since = GetTickCount();
  return WaitUntil([&] {
    const LRESULT now = Send(tree, TVM_GETNEXTITEM, TVGN_CARET, 0);
    if (now != last) {
      last = now;
      since = GetTickCount();
    }
    return now != 0 && GetTickCount() - since >= static_cast<DWORD>(quiet_ms);
  });
}

std::optional<Shortcut> ReadShortcut(const std::string& file) {
  CoInitialize(nullptr);
  IShellLinkA* link = nullptr;
  std::optional<Shortcut> fields;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                 reinterpret_cast<void**>(&link)))) {
    IPersistFile* persist = nullptr;
    link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist));
    const std::wstring wide(file.begin(), file.end());
    if (persist != nullptr && SUCCEEDED(persist->Load(wide.c_str(), STGM_READ))) {
      char buffer[2048];
      fields.emplace();
      link->GetPath(buffer, sizeof buffer, nullptr, SLGP_RAWPATH);
      fields->path = buffer;
      link->GetArguments(buffer, sizeof buffer);
      fields->arguments = buffer;
      link->GetDescription(buffer, sizeof buffer);
      fields->description = buffer;
      link->GetWorkingDirectory(buffer, sizeof buffer);
      fields->working_dir = buffer;
    }
    if (persist != nullptr) persist->Release();
    link->Release();
  }
  CoUninitialize();
  return fields;
}

}  // namespace driver
