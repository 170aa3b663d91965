// os/temporary_copy.h on Windows.  The starter hands the copy, through its
// environment, two inherited handles: the writing end of a pipe, on which
// the copy sends its exit code, and the starter's own process, which the
// copy waits on.  A copy that ends without sending closes the pipe all the
// same; the starter then takes its exit code.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "os/temporary_copy.h"

namespace os {

namespace {

constexpr wchar_t kVariable[] = L"PELGAR_STARTER";
constexpr wchar_t kFolderPrefix[] = L"Pelgar-uninstall-";
constexpr wchar_t kProgramName[] = L"\\Pelgar.exe";

struct Starter {
  bool read = false;
  HANDLE pipe = nullptr;
  HANDLE process = nullptr;
  std::vector<std::function<void()>> held;
};

// First reached by one thread alone (the uninstall's worker, or the
// window's), before any other can: the program's statics are unguarded.
Starter& TheStarter() {
  static Starter starter;
  if (!starter.read) {
    starter.read = true;
    wchar_t value[64];
    const DWORD n = GetEnvironmentVariableW(kVariable, value, 64);
    if (n > 0 && n < 64) {
      std::uintptr_t numbers[2] = {0, 0};
      int which = 0;
      for (DWORD i = 0; i < n && which < 2; ++i) {
        if (value[i] == L':') {
          ++which;
        } else if (value[i] >= L'0' && value[i] <= L'9') {
          numbers[which] = numbers[which] * 10 + static_cast<std::uintptr_t>(value[i] - L'0');
        } else {
          which = 2;  // not ours: no starter
          numbers[0] = numbers[1] = 0;
        }
      }
      const auto pipe = reinterpret_cast<HANDLE>(numbers[0]);
      const auto process = reinterpret_cast<HANDLE>(numbers[1]);
      // Only handles that are what the starter hands over: a value
      // inherited from elsewhere names no pipe and no process.
      if (numbers[0] != 0 && numbers[1] != 0 && GetFileType(pipe) == FILE_TYPE_PIPE &&
          WaitForSingleObject(process, 0) != WAIT_FAILED) {
        starter.pipe = pipe;
        starter.process = process;
      }
    }
    // Not for the programs this one starts.
    SetEnvironmentVariableW(kVariable, nullptr);
  }
  return starter;
}

std::wstring Number(std::uintptr_t n, unsigned base) {
  std::wstring digits;
  do {
    const unsigned d = static_cast<unsigned>(n % base);
    digits.insert(digits.begin(), static_cast<wchar_t>(d < 10 ? L'0' + d : L'a' + d - 10));
    n /= base;
  } while (n != 0);
  return digits;
}

std::wstring OwnPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// The arguments of this program's command line, as written (after its name).
const wchar_t* Arguments() {
  const wchar_t* line = GetCommandLineW();
  bool quoted = false;
  for (; *line != 0; ++line) {
    if (*line == L'"') quoted = !quoted;
    if (!quoted && (*line == L' ' || *line == L'\t')) break;
  }
  return line;
}

// The folders earlier copies left: each whose program no longer runs goes.
// One written in the last minute may be another starter's, about to start
// its copy; a link is never followed.
void RemoveEarlierCopies(const std::wstring& temporary) {
  FILETIME now_time;
  GetSystemTimeAsFileTime(&now_time);
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  const unsigned long long minute_ago = ticks(now_time) - 60ULL * 10000000ULL;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((temporary + kFolderPrefix + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        ticks(found.ftLastWriteTime) > minute_ago)
      continue;
    const std::wstring folder = temporary + found.cFileName;
    if (DeleteFileW((folder + kProgramName).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND)
      RemoveDirectoryW(folder.c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

Error Failed() { return Error(Native(SystemReason(static_cast<int>(GetLastError())))); }

}  // namespace

Result<int> RunFromTemporaryCopy() {
  wchar_t temporary[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
  if (length == 0 || length > MAX_PATH) return Failed();
  const std::wstring base = temporary;  // ends in a backslash
  RemoveEarlierCopies(base);
  const std::wstring folder =
      base + kFolderPrefix + Number(GetCurrentProcessId(), 16) + L"-" + Number(GetTickCount(), 16);
  const std::wstring copy = folder + kProgramName;
  if (!CreateDirectoryW(folder.c_str(), nullptr) ||
      !CopyFileW(OwnPath().c_str(), copy.c_str(), TRUE)) {
    Error error = Failed();
    DeleteFileW(copy.c_str());
    RemoveDirectoryW(folder.c_str());
    return error;
  }
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE reading = nullptr;
  HANDLE writing = nullptr;
  HANDLE self = nullptr;
  if (!CreatePipe(&reading, &writing, &inherited, 0) ||
      !SetHandleInformation(reading, HANDLE_FLAG_INHERIT, 0) ||
      !DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self,
                       SYNCHRONIZE, TRUE, 0)) {
    return Failed();
  }
  const std::wstring value = Number(reinterpret_cast<std::uintptr_t>(writing), 10) + L":" +
                             Number(reinterpret_cast<std::uintptr_t>(self), 10);
  SetEnvironmentVariableW(kVariable, value.c_str());
  std::wstring line = L"\"" + copy + L"\"" + Arguments();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child{};
  // In the temporary folder: no process of ours holds the record's folder
  // as its working folder.
  const BOOL started = CreateProcessW(copy.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      folder.c_str(), &startup, &child);
  Error error = Failed();
  SetEnvironmentVariableW(kVariable, nullptr);
  CloseHandle(writing);
  CloseHandle(self);
  if (!started) {
    CloseHandle(reading);
    DeleteFileW(copy.c_str());
    RemoveDirectoryW(folder.c_str());
    return error;
  }
  CloseHandle(child.hThread);
  DWORD code = 0;
  DWORD got = 0;
  if (!ReadFile(reading, &code, sizeof code, &got, nullptr) || got != sizeof code) {
    // Ended without telling (it crashed, or was ended): its own exit code.
    WaitForSingleObject(child.hProcess, INFINITE);
    if (!GetExitCodeProcess(child.hProcess, &code)) code = 1;
  }
  CloseHandle(reading);
  CloseHandle(child.hProcess);
  return static_cast<int>(code);
}

void AfterStarterEnds(std::function<void()> removal) {
  Starter& starter = TheStarter();
  if (starter.pipe == nullptr) return removal();
  starter.held.push_back(std::move(removal));
}

void ReleaseStarter(int exit_code) {
  Starter& starter = TheStarter();
  if (starter.pipe == nullptr) return;
  const DWORD code = static_cast<DWORD>(exit_code);
  DWORD written = 0;
  WriteFile(starter.pipe, &code, sizeof code, &written, nullptr);
  CloseHandle(starter.pipe);
  starter.pipe = nullptr;
  // Its file is free once it has ended; a starter that does not end within
  // a minute keeps it, and what is held back is done all the same (what
  // cannot be removed stays).
  WaitForSingleObject(starter.process, 60000);
  CloseHandle(starter.process);
  for (const std::function<void()>& removal : starter.held) removal();
  starter.held.clear();
  // This copy and its folder, when the system restarts; refused unless the
  // user may change what the system does then (an administrator), and the
  // next copy removes them instead.
  const std::wstring self = OwnPath();
  MoveFileExW(self.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  const std::wstring folder = self.substr(0, self.rfind(L'\\'));
  MoveFileExW(folder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

}  // namespace os
