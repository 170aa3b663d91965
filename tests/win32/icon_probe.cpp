// A hook library that the scenario tests place in the program under test
// (a global WH_GETMESSAGE hook loads it into each process that takes a
// message). Asked through a message posted to a dialog, it compares the
// icon the dialog's icon control really holds with the system's standard
// icons as that process loads them (an icon handle means something only
// in its own process under Wine), and leaves the answer on the dialog.
#include <windows.h>

#include "icon_probe.h"

namespace {

icon_probe::Shown Classify(HICON icon) {
  const struct {
    LPCSTR id;
    icon_probe::Shown shown;
  } standard[] = {
      {IDI_ERROR, icon_probe::kError},
      {IDI_WARNING, icon_probe::kWarning},
      {IDI_INFORMATION, icon_probe::kInformation},
      {IDI_QUESTION, icon_probe::kQuestion},
  };
  for (const auto& s : standard) {
    if (LoadIconA(nullptr, s.id) == icon) return s.shown;
  }
  return icon_probe::kOther;
}

// The icon of the dialog's visible icon control, or none.
icon_probe::Shown ShownBy(HWND dialog) {
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t name[16] = {};
    GetClassNameW(child, name, 16);
    const LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE);
    if (lstrcmpiW(name, L"Static") != 0 || (style & SS_TYPEMASK) != SS_ICON ||
        (style & WS_VISIBLE) == 0) {
      continue;
    }
    if (auto icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0))) {
      return Classify(icon);
    }
  }
  return icon_probe::kNone;
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK
    IconProbeHook(int code, WPARAM wparam, LPARAM lparam) {
  static const UINT ask = RegisterWindowMessageW(icon_probe::kAskMessage);
  const auto* message = reinterpret_cast<const MSG*>(lparam);
  if (code == HC_ACTION && wparam == PM_REMOVE && message->message == ask) {
    SetPropW(message->hwnd, icon_probe::kAnswerProperty,
             reinterpret_cast<HANDLE>(static_cast<INT_PTR>(ShownBy(message->hwnd))));
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}
