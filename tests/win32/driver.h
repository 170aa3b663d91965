// Drives a running Pelgar.exe from another process, as a user would: finds
// its windows and dialogs, reads texts and states, presses buttons.
#pragma once

#include <windows.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace driver {

// UTF-8 (as the tests write their expectations) to UTF-16 and back.
std::wstring W(std::string_view utf8);
std::string U(std::wstring_view wide);

// Polls `done` until it holds or `ms` milliseconds have passed.
bool WaitUntil(const std::function<bool()>& done, int ms = 20000);

// A program started in a folder of its choosing; ended when dropped.
class Process {
 public:
  // With `arguments`, the program is started with them and not waited for
  // to be idle (it shows no window then).
  Process(const std::string& exe, const std::string& working_dir,
          const std::string& arguments = "");
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  DWORD id() const { return info_.dwProcessId; }
  HANDLE handle() const { return info_.hProcess; }
  // The exit code once it has ended within `ms`, or -1.
  long WaitForExit(int ms = 10000) const;

 private:
  PROCESS_INFORMATION info_{};
};

// A visible top-level window of the process with this class (and caption,
// unless null), waited for.  nullptr when none comes.
HWND WaitForWindow(const Process& p, const wchar_t* window_class, const wchar_t* caption,
                   int ms = 20000);
// A visible dialog (class "#32770") of the process for which `is_it` holds.
HWND WaitForDialog(const Process& p, const std::function<bool(HWND)>& is_it, int ms = 20000);
bool IsFolderPicker(HWND dialog);  // the shell's folder dialog (it holds a tree)

// The control whose box holds the point given in the form's design
// coordinates (client pixels at 96 dpi, as the window definitions give them).
HWND ControlAt(HWND form, int x, int y);
// A control's box in the form's client coordinates.
RECT BoxOf(HWND control);
// The form's scale: its client width over the designed one.
double ScaleOf(HWND form, int design_width);

std::wstring ClassOf(HWND window);
std::wstring Text(HWND window);  // WM_GETTEXT
bool Enabled(HWND control);
bool Checked(HWND check_box);  // BM_GETCHECK
std::vector<std::wstring> Items(HWND combo_box);
int Selection(HWND combo_box);
// Chooses an item as the user would: the control changes and tells its
// window.
void Select(HWND combo_box, int index);
// BM_CLICK: Press waits for the click's handler; PressLater does not, for
// buttons whose handler opens a modal dialog.
void Press(HWND button);
void PressLater(HWND button);
// A dialog's button by its identifier (IDOK, IDYES, ...), pressed later.
void PressDialogButton(HWND dialog, int id);
// The texts of a dialog's static controls.
std::vector<std::wstring> StaticTexts(HWND dialog);
// Which standard icon a dialog shows, read inside the dialog's own process
// by the probe library (icon_probe.cpp), placed there by a global hook for
// as long as this object lives.
class IconProbe {
 public:
  explicit IconProbe(const std::string& library);
  ~IconProbe();
  IconProbe(const IconProbe&) = delete;
  IconProbe& operator=(const IconProbe&) = delete;

  // An icon_probe::Shown value, or 0 when the dialog gave no answer.
  int Shown(HWND dialog) const;

 private:
  HMODULE library_ = nullptr;
  HHOOK hook_ = nullptr;
};
// Selects a folder in the shell's folder dialog by its path, as the
// program's own callback does (BFFM_SETSELECTIONA with a path in the
// dialog's process).
bool SelectFolderIn(const Process& p, HWND picker, const std::string& path);
// Waits until the folder dialog's tree has a selection that has not
// changed for `quiet_ms` (Wine expands the tree to a selection asked for
// in the dialog's callback after the dialog shows); false if it never
// settles within 20 s.
bool WaitForSettledSelection(HWND picker, int quiet_ms = 1500);

// A shortcut file read back through the shell link object.
struct Shortcut {
  std::string path;
  std::string arguments;
  std::string description;
  std::string working_dir;
};
std::optional<Shortcut> ReadShortcut(const std::string& file);

// Whole files, byte for byte.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace driver
