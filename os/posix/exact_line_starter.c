/* A Windows program that starts another with exactly the command line it
 * is given, waits for it and ends with its exit code:
 *
 *   exact_line_starter.exe <program's Windows path> <command line>
 *
 * Wine builds a Windows program's command line from its Linux arguments,
 * quoting each one that holds a blank or a quote, so no argument vector
 * makes it say  main_container.exe e -o"C:\Games\My Mod" -y  as Windows
 * does.  Its quoting is what CommandLineToArgvW undoes, so the two strings
 * arrive here as they were given, and CreateProcessW hands the line on
 * untouched.  Built without the C runtime: a few kilobytes, carried inside
 * the Linux program (os/posix/wine.cpp). */
#include <windows.h>
/* After windows.h, which it needs. */
#include <shellapi.h>

/* On standard error, in UTF-8 (Wine's is the installer's pipe or terminal). */
static void Say(const WCHAR* text) {
  char bytes[1024];
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, NULL, NULL);
  DWORD written;
  if (n > 1) WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes, (DWORD)(n - 1), &written, NULL);
}

void start(void) {
  int count = 0;
  WCHAR** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == NULL || count != 3) {
    Say(L"usage: exact_line_starter.exe PROGRAM COMMAND_LINE\n");
    ExitProcess(126);
  }
  STARTUPINFOW startup;
  PROCESS_INFORMATION process;
  for (BYTE* p = (BYTE*)&startup; p < (BYTE*)(&startup + 1); ++p) *p = 0;
  startup.cb = sizeof startup;
  /* As the installer starts a container on Windows: no handles inherited,
   * the default error mode, its environment and its current folder. */
  if (!CreateProcessW(arguments[1], arguments[2], NULL, NULL, FALSE, CREATE_DEFAULT_ERROR_MODE,
                      NULL, NULL, &startup, &process)) {
    Say(L"cannot start ");
    Say(arguments[1]);
    Say(L"\n");
    ExitProcess(127);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  ExitProcess(code);
}
