// os/workspace.h on Windows.  The lock is a file opened for no one else
// to open and deleted when it is closed, so a killed packer leaves no lock
// behind and the system itself releases it.  The console's control events
// are taken by a handler (the system runs it on a thread of its own): it
// removes what the packer keeps beside the output, under the same lock as
// the rename that places the package, and ends the program.
#include <windows.h>

#include <string>
#include <vector>

#include "os/thread.h"
#include "os/win32/wide_path.h"
#include "os/win32/written_files.h"
#include "os/workspace.h"

namespace os {

namespace {

using win32::WidePath;

std::string Reason(DWORD error) { return NativeToUtf8(SystemReason(static_cast<int>(error))); }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The folder part ("" when none) and the last name of a path.
std::string ParentOf(const std::string& path) {
  const size_t at = path.find_last_of("\\/");
  if (at == std::string::npos) return "";
  if (at == 0 || path[at - 1] == ':') return path.substr(0, at + 1);  // "\", "C:\"
  return path.substr(0, at);
}
std::string NameOf(const std::string& path) {
  const size_t at = path.find_last_of("\\/:");
  return at == std::string::npos ? path : path.substr(at + 1);
}
std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return IsSeparator(folder.back()) || folder.back() == ':' ? folder + name : folder + "\\" + name;
}

// Removes a folder and what it holds; a link inside is removed, never
// followed.
void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found{};
  const HANDLE find = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, 0);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      const DWORD a = found.dwFileAttributes;
      if ((a & FILE_ATTRIBUTE_READONLY) != 0)
        SetFileAttributesW(path.c_str(), a & ~DWORD{FILE_ATTRIBUTE_READONLY});
      if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0 && (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        RemoveTree(path);
      } else if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveDirectoryW(path.c_str());
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
}

// What is removed when a control event ends the packer.
struct Leftovers {
  Mutex mutex;
  std::string temporary;  // "" when none
  HANDLE lock = INVALID_HANDLE_VALUE;
  std::vector<std::string> made;  // folders, outer first
};

Leftovers& Left() {
  static Leftovers* left = new Leftovers;  // kept for the handler to the end
  return *left;
}

void RemoveLeftovers(Leftovers& left) {
  if (!left.temporary.empty()) RemoveTree(WidePath(left.temporary));
  left.temporary.clear();
  if (left.lock != INVALID_HANDLE_VALUE) CloseHandle(left.lock);  // deletes the lock file
  left.lock = INVALID_HANDLE_VALUE;
  for (auto it = left.made.rbegin(); it != left.made.rend(); ++it)
    RemoveDirectoryW(WidePath(*it).c_str());
  left.made.clear();
}

BOOL WINAPI OnControlEvent(DWORD /*event*/) {
  Leftovers& left = Left();
  left.mutex.Lock();  // held to the end: nothing is placed after this
  win32::CloseAllWritten();
  RemoveLeftovers(left);
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

// Whether a name is one of the output's temporaries: its name, then
// ".pelgar-pack-" and six letters or digits.
bool IsTemporaryOf(const std::string& output_name, const std::string& name) {
  const std::string prefix = output_name + ".pelgar-pack-";
  if (name.size() != prefix.size() + 6 ||
      CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, name.data(),
                     static_cast<int>(prefix.size()), prefix.data(),
                     static_cast<int>(prefix.size())) != CSTR_EQUAL)
    return false;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

std::string Utf8Of(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n > 0 ? n : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  s.pop_back();
  return s;
}

// The temporaries of the output that a killed packer left: real folders
// (a link of that name is left alone), removed while the lock is held.
void RemoveDeadTemporaries(const std::string& parent, const std::string& output_name) {
  WIN32_FIND_DATAW found{};
  const std::wstring pattern = WidePath(Join(parent, output_name + ".pelgar-pack-*"));
  const HANDLE find =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::string> dead;
  do {
    const DWORD a = found.dwFileAttributes;
    const std::string name = Utf8Of(found.cFileName);
    if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0 && (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
        IsTemporaryOf(output_name, name))
      dead.push_back(name);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  for (const std::string& name : dead) RemoveTree(WidePath(Join(parent, name)));
}

}  // namespace

Result<std::unique_ptr<Workspace>, std::string> Workspace::Reserve(const std::string& output) {
  static const bool handled = SetConsoleCtrlHandler(OnControlEvent, TRUE) != 0;
  (void)handled;
  std::unique_ptr<Workspace> w(new Workspace(output));
  // The folders above, made as mkdir -p would; the outermost missing first.
  std::vector<std::string> missing;
  for (std::string p = ParentOf(output); !p.empty() && !IsSeparator(p.back()) && p.back() != ':';
       p = ParentOf(p)) {
    if (GetFileAttributesW(WidePath(p).c_str()) != INVALID_FILE_ATTRIBUTES) break;
    missing.insert(missing.begin(), p);
  }
  for (const std::string& p : missing) {
    if (CreateDirectoryW(WidePath(p).c_str(), nullptr)) {
      w->made_.push_back(p);
      const Hold hold(Left().mutex);
      Left().made = w->made_;
    } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
      return "pelgar-pack: " + p + ": " + Reason(GetLastError()) + "\n";
    }
  }
  const std::string parent = ParentOf(output);
  const std::string name = NameOf(output);
  w->lock_ = Join(parent, "." + name + ".pelgar-pack-lock");
  // A lock file being deleted as its packer ends cannot be opened for a
  // moment (access denied): then it is tried again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const HANDLE h =
        CreateFileW(WidePath(w->lock_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      w->lock_handle_ = reinterpret_cast<std::intptr_t>(h);
      {
        const Hold hold(Left().mutex);
        Left().lock = h;
      }
      RemoveDeadTemporaries(parent, name);
      return w;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
      return "pelgar-pack: another pelgar-pack is making " + output +
             "; wait for it to end, or make the package elsewhere\n";
    }
    if (error != ERROR_ACCESS_DENIED)
      return "pelgar-pack: " + w->lock_ + ": " + Reason(error) + "\n";
    Sleep(10);
  }
  return "pelgar-pack: " + w->lock_ + ": " + Reason(ERROR_ACCESS_DENIED) + "\n";
}

Workspace::~Workspace() {
  Leftovers& left = Left();
  const Hold hold(left.mutex);
  if (placed_) left.made.clear();  // they hold the output now
  RemoveLeftovers(left);           // closing the lock removes its file
  lock_handle_ = -1;
}

Result<std::string> Workspace::MakeTemporary() {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const Hold hold(Left().mutex);
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  std::uint64_t x =
      static_cast<std::uint64_t>(counter.QuadPart) ^ (std::uint64_t{GetCurrentProcessId()} << 32);
  DWORD error = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = output_ + ".pelgar-pack-";
    for (int i = 0; i < 6; ++i) {
      x = x * 6364136223846793005u + 1442695040888963407u;
      name += kLetters[(x >> 33) % 62];
    }
    if (CreateDirectoryW(WidePath(name).c_str(), nullptr)) {
      Left().temporary = name;
      return name;
    }
    error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS) break;
  }
  return Error(Utf8(output_ + ".pelgar-pack-*: " + Reason(error)));
}

int Workspace::Place() {
  Leftovers& left = Left();
  const Hold hold(left.mutex);
  // An empty folder at the output is replaced, as rename does on POSIX;
  // anything else was refused before.
  RemoveDirectoryW(WidePath(output_).c_str());
  if (!MoveFileExW(WidePath(left.temporary).c_str(), WidePath(output_).c_str(), 0))
    return static_cast<int>(GetLastError());
  left.temporary.clear();
  placed_ = true;
  return 0;
}

void Workspace::Discard() {
  Leftovers& left = Left();
  const Hold hold(left.mutex);
  if (!left.temporary.empty()) RemoveTree(WidePath(left.temporary));
  left.temporary.clear();
}

}  // namespace os
