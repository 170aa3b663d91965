// A stand-in for the programs the installer starts: appends its command
// line, as the system handed it over, to "commands.log" beside itself, and
// ends with the code written in "<its name>.exit" beside itself (0 when
// there is none).
//
// With "<its name>.run" beside it, it is a long step: it starts a child of
// its own, writes both process ids to "<its name>.pids", and writes 100 KB
// to "<its name>.out" every tenth of a second until "go" appears beside it
// (10 s at most).  With "<its name>.wait" beside it, it waits as long,
// writing nothing.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void LongStep(const std::string& self, const std::string& folder, const std::string& name) {
  std::string line = "\"" + self + "\" child";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &child)) {
    return;
  }
  if (FILE* f = std::fopen((folder + name + ".pids").c_str(), "w")) {
    std::fprintf(f, "%lu %lu\n", GetCurrentProcessId(), child.dwProcessId);
    std::fclose(f);
  }
  const std::string block(100000, 'x');
  for (int i = 0; i < 100 && !Exists(folder + "go"); ++i) {
    if (FILE* f = std::fopen((folder + name + ".out").c_str(), "ab")) {
      std::fwrite(block.data(), 1, block.size(), f);
      std::fclose(f);
    }
    Sleep(100);
  }
  TerminateProcess(child.hProcess, 0);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
}

}  // namespace

int main() {
  if (std::string(GetCommandLineA()).ends_with(" child")) {
    Sleep(60000);
    return 0;
  }
  char self[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
  const std::string path(self, n);
  const std::string folder = path.substr(0, path.rfind('\\') + 1);
  const std::string name = path.substr(folder.size());

  // Appends are atomic with FILE_APPEND_DATA, whoever else writes.
  const HANDLE log = CreateFileA((folder + "commands.log").c_str(), FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return 90;
  const std::string line = std::string(GetCommandLineA()) + "\n";
  DWORD written = 0;
  WriteFile(log, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(log);

  if (Exists(folder + name + ".run")) LongStep(path, folder, name);
  // A program that waits for an answer, writing nothing.
  for (int i = 0; i < 100 && Exists(folder + name + ".wait") && !Exists(folder + "go"); ++i)
    Sleep(100);

  int code = 0;
  if (FILE* f = std::fopen((folder + name + ".exit").c_str(), "r")) {
    if (std::fscanf(f, "%d", &code) != 1) code = 91;
    std::fclose(f);
  }
  return code;
}
