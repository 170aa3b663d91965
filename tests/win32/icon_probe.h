// What the scenario tests and the icon probe library (icon_probe.cpp) agree
// on: the message that asks a dialog which icon it shows, and the window
// property the answer is left in.
#pragma once

namespace icon_probe {

// Posted to the dialog; registered by name in both processes.
constexpr const wchar_t* kAskMessage = L"PelgarIconProbeAsk";
// Set on the dialog: a Shown value.
constexpr const wchar_t* kAnswerProperty = L"PelgarIconProbeShown";
// The hook procedure the library exports (WH_GETMESSAGE).
constexpr const char* kHookName = "IconProbeHook";

// The standard icon the dialog's icon control holds. Starts at 1: a
// property of 0 reads as "not set".
enum Shown : int { kNone = 1, kError, kWarning, kInformation, kQuestion, kOther };

}  // namespace icon_probe
