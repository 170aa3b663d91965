// os/content.h on Windows: the wide functions, paths UTF-8 here and UTF-16
// for the system.  A reparse point (a symbolic link, a junction) is listed
// as a link and never followed: files are opened with
// FILE_FLAG_OPEN_REPARSE_POINT and refused when what opened is not a plain
// file.  Content files are shared for reading, writing and deleting, so
// that a writer is not kept waiting and what it changes is seen.
#include <windows.h>

#include <algorithm>
#include <string_view>

#include <set>

#include "os/content.h"
#include "os/thread.h"
#include "os/win32/wide_path.h"
#include "os/win32/written_files.h"

namespace os {

namespace {

using win32::WidePath;

// A name that does not convert (a lone surrogate) keeps bytes that are not
// UTF-8, so that the caller refuses it as such.
std::string Narrow(const wchar_t* w) {
  const int n =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return "\xFF";
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w, -1, s.data(), n, nullptr, nullptr);
  s.pop_back();  // the terminating zero
  return s;
}

std::int64_t Ticks(const FILETIME& t) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(t.dwHighDateTime) << 32 |
                                   t.dwLowDateTime);
}

// 100-nanosecond ticks since 1601 as seconds since 1970, rounded down as a
// Unix system rounds its nanoseconds.
std::int64_t UnixSeconds(std::int64_t ticks) {
  const std::int64_t since1970 = ticks - 116444736000000000;
  return since1970 >= 0 ? since1970 / 10000000 : -((-since1970 + 9999999) / 10000000);
}

FileStamp StampOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileStamp s;
  s.size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  s.time = Ticks(info.ftLastWriteTime);
  return s;
}

constexpr DWORD kNotPlain =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;

struct Written {
  Mutex mutex;
  std::set<HANDLE> open;
};

Written& Files() {
  static Written* files = new Written;  // kept for the handler to the end
  return *files;
}

}  // namespace

namespace win32 {

void RegisterWritten(HANDLE file) {
  Written& w = Files();
  const Hold hold(w.mutex);
  w.open.insert(file);
}

bool CloseWritten(HANDLE file) {
  Written& w = Files();
  const Hold hold(w.mutex);
  if (w.open.erase(file) == 0) return true;  // closed by the handler
  return CloseHandle(file) != 0;
}

void CloseAllWritten() {
  Written& w = Files();
  w.mutex.Lock();  // held to the end: the program ends after this
  for (const HANDLE file : w.open) CloseHandle(file);
  w.open.clear();
}

}  // namespace win32

std::string ContentPath(const std::string& native) {
  const int n =
      MultiByteToWideChar(CP_ACP, 0, native.data(), static_cast<int>(native.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, native.data(), static_cast<int>(native.size()), w.data(), n);
  return Narrow(w.c_str());
}

Result<std::vector<FolderEntry>, int> ListFolder(const std::string& path) {
  std::vector<FolderEntry> entries;
  WIN32_FIND_DATAW found{};
  const HANDLE find = FindFirstFileExW((WidePath(path) + L"\\*").c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    FolderEntry e;
    e.name = Narrow(found.cFileName);
    e.path = path + "\\" + e.name;
    const DWORD a = found.dwFileAttributes;
    e.kind = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::kLink
             : (a & FILE_ATTRIBUTE_DIRECTORY) != 0   ? EntryKind::kFolder
             : (a & FILE_ATTRIBUTE_DEVICE) != 0      ? EntryKind::kOther
                                                     : EntryKind::kFile;
    e.mode = e.kind == EntryKind::kFolder         ? 040755
             : (a & FILE_ATTRIBUTE_READONLY) != 0 ? 0100444
                                                  : 0100644;
    e.execute_bits_unknown = e.kind == EntryKind::kFile;
    e.stamp.time = Ticks(found.ftLastWriteTime);
    e.stamp.size = static_cast<std::uint64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
    if (e.kind != EntryKind::kFile) e.stamp.size = 0;
    e.mtime = UnixSeconds(e.stamp.time);
    entries.push_back(std::move(e));
  } while (FindNextFileW(find, &found));
  const DWORD error = GetLastError();
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) return static_cast<int>(error);
  return entries;
}

bool IsPlainFileBelow(const std::string& folder, const std::string& relative) {
  const DWORD a = GetFileAttributesW((WidePath(folder) + L"\\" + WidePath(relative)).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & kNotPlain) == 0;
}

ContentFile::ContentFile(const std::string& path, const FileStamp& listed) : listed_(listed) {
  const HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    error_ = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? kChangedWhileRead
                                                                    : static_cast<int>(e);
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK) {
    error_ = kChangedWhileRead;  // a pipe or a device where a file was listed
  } else if (!GetFileInformationByHandle(h, &info)) {
    error_ = static_cast<int>(GetLastError());
  } else if ((info.dwFileAttributes & kNotPlain) != 0 || !(StampOf(info) == listed_)) {
    error_ = kChangedWhileRead;
  }
}

ContentFile::~ContentFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool ContentFile::Read(std::uint64_t at, std::uint64_t n, std::vector<unsigned char>& out) {
  if (error_ != 0) return false;
  const size_t start = out.size();
  out.resize(start + static_cast<size_t>(n));
  std::uint64_t done = 0;
  while (done < n) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at + done);
    where.OffsetHigh = static_cast<DWORD>((at + done) >> 32);
    const DWORD ask = static_cast<DWORD>(std::min<std::uint64_t>(n - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), out.data() + start + done, ask, &got,
                  &where)) {
      const DWORD e = GetLastError();
      error_ = e == ERROR_HANDLE_EOF ? kChangedWhileRead : static_cast<int>(e);
      return false;
    }
    if (got == 0) {
      error_ = kChangedWhileRead;  // ended early: it shrank
      return false;
    }
    done += got;
  }
  return true;
}

bool ContentFile::StillAsListed() {
  BY_HANDLE_FILE_INFORMATION info{};
  if (error_ == 0 && (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), &info) ||
                      !(StampOf(info) == listed_)))
    error_ = kChangedWhileRead;
  return error_ == 0;
}

NewFile::~NewFile() { Close(); }

int NewFile::Create(const std::string& path, unsigned /*mode*/) {
  const HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  win32::RegisterWritten(h);
  handle_ = reinterpret_cast<std::intptr_t>(h);
  size_ = 0;
  return 0;
}

int NewFile::SetMode(unsigned /*mode*/) { return 0; }

int NewFile::Write(const void* data, std::size_t n) {
  if (const int e = WriteAt(size_, data, n); e != 0) return e;
  size_ += n;
  return 0;
}

int NewFile::WriteAt(std::uint64_t at, const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), p, ask, &wrote, &where))
      return static_cast<int>(GetLastError());
    if (wrote == 0) return ERROR_DISK_FULL;
    p += wrote;
    n -= wrote;
    at += wrote;
  }
  return 0;
}

int NewFile::Close() {
  if (handle_ == -1) return 0;
  const bool closed = win32::CloseWritten(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
  return closed ? 0 : static_cast<int>(GetLastError());
}

std::string CaseFolded(const std::string& utf8) {
  std::wstring w = WidePath(utf8);
  CharUpperBuffW(w.data(), static_cast<DWORD>(w.size()));
  return Narrow(w.c_str());
}

int CreateFolders(const std::string& path) {
  if (path.empty()) return 0;
  const std::wstring w = WidePath(path);
  const DWORD a = GetFileAttributesW(w.c_str());
  if (a != INVALID_FILE_ATTRIBUTES) return 0;
  const size_t slash = path.find_last_of("/\\");
  if (slash != std::string::npos && slash > 0 && path[slash - 1] != ':') {
    if (const int e = CreateFolders(path.substr(0, slash)); e != 0) return e;
  }
  if (CreateDirectoryW(w.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return 0;
  return static_cast<int>(GetLastError());
}

}  // namespace os
