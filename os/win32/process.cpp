// os/process.h on Windows: the command line goes to the system as it is;
// the system's own search finds the program (the installer's folder, the
// working folder, the system folders, then the search path).
#include <windows.h>

#include "os/process.h"

namespace os {

ProcessResult RunAndWait(const Command& command) {
  ProcessResult result;
  std::string line = command.line;  // the system may write into it
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE,
                      nullptr, nullptr, &startup, &info)) {
    return result;
  }
  result.started = true;
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  if (GetExitCodeProcess(info.hProcess, &code)) result.exit_code = static_cast<int>(code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return result;
}

}  // namespace os
