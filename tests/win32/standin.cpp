// A stand-in for the programs the installer starts: appends its command
// line, as the system handed it over, to "commands.log" beside itself, and
// ends with the code written in "<its name>.exit" beside itself (0 when
// there is none).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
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

  int code = 0;
  if (FILE* f = std::fopen((folder + name + ".exit").c_str(), "r")) {
    if (std::fscanf(f, "%d", &code) != 1) code = 91;
    std::fclose(f);
  }
  return code;
}
