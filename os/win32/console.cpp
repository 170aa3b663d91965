// os/console.h on Windows: the parent's console, and its control events.
#include <objbase.h>
#include <windows.h>
// shellapi.h needs windows.h before it.
#include <shellapi.h>

#include <cstdio>

#include "os/console.h"
#include "os/text.h"

namespace os {

namespace {

void (*interrupt_handler)() = nullptr;

BOOL WINAPI OnControlEvent(DWORD /*event*/) {
  if (interrupt_handler != nullptr) interrupt_handler();
  return TRUE;  // the install ends its step and exits with its own code
}

}  // namespace

void StartConsoleProgram() {
  CoInitialize(nullptr);
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  SetConsoleOutputCP(CP_UTF8);
  std::FILE* ignored = nullptr;
  ignored = std::freopen("CONOUT$", "w", stdout);
  ignored = std::freopen("CONOUT$", "w", stderr);
  (void)ignored;
}

std::FILE* OpenLogFile(const std::string& path) { return std::fopen(path.c_str(), "a"); }

void OnInterrupt(void (*handler)()) {
  interrupt_handler = handler;
  SetConsoleCtrlHandler(OnControlEvent, TRUE);
}

std::vector<std::string> ArgumentsAsUtf8(int argc, char** argv) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr || count != argc) {
    for (int i = 1; i < argc; ++i) args.push_back(NativeToUtf8(argv[i]));
  } else {
    for (int i = 1; i < count; ++i) {
      const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
      std::string s(static_cast<size_t>(n > 0 ? n : 1), '\0');
      WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, s.data(), n, nullptr, nullptr);
      s.pop_back();
      args.push_back(std::move(s));
    }
  }
  if (wide != nullptr) LocalFree(wide);
  return args;
}

}  // namespace os
