/* A Windows program that writes the command line it was given
 * (GetCommandLineW, as UTF-8) to command_line.txt in its working folder:
 * what a container receives, as the real Wine passes it. */
#include <windows.h>

void start(void) {
  const WCHAR* line = GetCommandLineW();
  char bytes[2048];
  const int n = WideCharToMultiByte(CP_UTF8, 0, line, -1, bytes, sizeof bytes, NULL, NULL);
  HANDLE file = CreateFileW(L"command_line.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  DWORD written = 0;
  if (file == INVALID_HANDLE_VALUE || n < 1 ||
      !WriteFile(file, bytes, (DWORD)(n - 1), &written, NULL))
    ExitProcess(1);
  CloseHandle(file);
  ExitProcess(0);
}
