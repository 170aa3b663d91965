// os/console.h on Windows: the parent's console, and its control events.
#include <objbase.h>
#include <windows.h>

#include <cstdio>

#include "os/console.h"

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

}  // namespace os
