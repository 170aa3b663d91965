// os/files.h on Windows: the ANSI file functions, so that paths are the
// system code page's bytes as the settings file gives them.
#include <windows.h>

#include <io.h>

#include <cstdint>
#include <cstdio>
#include <optional>

#include "os/error.h"
#include "os/files.h"
#include "os/win32/opened_file.h"

namespace os {

std::string FolderOf(std::string_view path) {
  // A drive prefix ("C:") also ends the folder part, as it does for the
  // system's own path functions.
  const auto end = path.find_last_of("\\/:");
  return end == std::string_view::npos ? std::string() : std::string(path.substr(0, end + 1));
}

namespace {

DWORD Attributes(const std::string& path) { return GetFileAttributesA(path.c_str()); }

// The full path, "." and ".." taken away; "" when it cannot be had.
std::string FullPathOrNothing(const std::string& path) {
  char buffer[MAX_PATH];
  const DWORD n = GetFullPathNameA(path.c_str(), MAX_PATH, buffer, nullptr);
  return n == 0 || n >= MAX_PATH ? std::string() : std::string(buffer, n);
}

}  // namespace

std::string FullPath(const std::string& path) {
  std::string full = FullPathOrNothing(path);
  return full.empty() ? path : full;
}

bool IsInsideFolder(const std::string& folder, const std::string& path) {
  if (Attributes(folder) == INVALID_FILE_ATTRIBUTES || Attributes(path) == INVALID_FILE_ATTRIBUTES)
    return false;
  std::string f = FullPathOrNothing(folder);
  std::string p = FullPathOrNothing(path);
  if (f.empty() || p.empty()) return false;
  if (f.back() != '\\') f += '\\';
  if (p.back() != '\\') p += '\\';
  return p.size() >= f.size() &&
         CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, p.data(), static_cast<int>(f.size()),
                        f.data(), static_cast<int>(f.size())) == CSTR_EQUAL;
}

bool FileExists(const std::string& path) {
  const DWORD a = Attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::string& path) {
  const DWORD a = Attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

FileType TypeOf(const std::string& path) {
  const DWORD a = Attributes(path);
  if (a == INVALID_FILE_ATTRIBUTES) return FileType::kNone;
  return (a & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileType::kFolder : FileType::kRegular;
}

std::optional<bool> HasExecuteBit(const std::string&) { return std::nullopt; }

std::string FindPathBelow(const std::string& folder, std::string_view relative) {
  return JoinPath(folder, relative);
}

bool FileExistsBelow(const std::string& folder, std::initializer_list<std::string_view> parts) {
  // The file system ignores letter case itself.
  std::string path = folder;
  for (std::string_view part : parts) path = JoinPath(path, part);
  return FileExists(path);
}

bool FolderHasEntries(const std::string& path) {
  WIN32_FIND_DATAA entry;
  const HANDLE find = FindFirstFileA(JoinPath(path, "*.*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  do {
    const std::string_view name = entry.cFileName;
    if (name != "." && name != "..") found = true;
  } while (!found && FindNextFileA(find, &entry));
  FindClose(find);
  return found;
}

FolderLock::~FolderLock() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool FolderLock::Take(const std::string& folder) {
  std::string key = FullPathOrNothing(folder);
  if (key.empty()) return true;
  for (char& c : key) {
    if (c == '/') c = '\\';
  }
  while (key.size() > 3 && key.back() == '\\') key.pop_back();
  CharUpperBuffA(key.data(), static_cast<DWORD>(key.size()));
  // A name for the folder (object names hold no "\\" past their prefix):
  // FNV-1a of its full path.
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : key) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  char name[64] = "Local\\Pelgar.installation.";
  size_t at = 0;
  while (name[at] != '\0') ++at;
  for (int shift = 60; shift >= 0; shift -= 4)
    name[at++] = "0123456789abcdef"[(hash >> shift) & 15];
  name[at] = '\0';
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
  if (mutex == nullptr) return true;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return false;
  }
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = reinterpret_cast<std::intptr_t>(mutex);
  return true;
}

FolderChanges::~FolderChanges() {
  if (handle_ != -1) FindCloseChangeNotification(reinterpret_cast<HANDLE>(handle_));
}

void FolderChanges::Watch(const std::string& folder) {
  const HANDLE h =
      FindFirstChangeNotificationA(folder.c_str(), TRUE,
                                   FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                       FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
  if (h != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<std::intptr_t>(h);
}

bool FolderChanges::Changed() {
  const auto h = reinterpret_cast<HANDLE>(handle_);
  if (handle_ == -1 || WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return false;
  FindNextChangeNotification(h);
  return true;
}

Status CreateFolder(const std::string& path) {
  if (CreateDirectoryA(path.c_str(), nullptr)) return {};
  return Error(Native(InOutErrorText(static_cast<int>(GetLastError()))));
}

int CheckFileToRead(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  const std::uint64_t size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  return size > kMaxFileSize ? kFileTooLarge : 0;
}

FileContent ReadWholeFile(const std::string& path, std::uint64_t limit) {
  // Others may go on reading and writing it meanwhile; only a file that is
  // locked against readers fails.
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    FileContent result;
    result.error = static_cast<int>(GetLastError());
    return result;
  }
  return win32::ReadOpenedFile(file, limit);
}

std::string SingleName(std::string_view name) {
  std::string out(name);
  for (size_t i = 0; i < out.size(); ++i) {
    // The second byte of a double-byte character may look like '\\'.
    if (IsDBCSLeadByte(static_cast<BYTE>(out[i])) && i + 1 < out.size()) {
      ++i;
      continue;
    }
    // ':' too: "a:b" names the stream b of the file a.
    if (out[i] == '\\' || out[i] == '/' || out[i] == ':') out[i] = '_';
  }
  return out;
}

namespace {

constexpr std::string_view kTempPrefix = ".pelgar-";
constexpr std::string_view kTempLetters = "abcdefghijklmnopqrstuvwxyz0123456789";

// Whether the name is one of our temporaries: the prefix and six letters or
// digits.
bool IsTempName(std::string_view name) {
  if (name.size() != kTempPrefix.size() + 6 || name.substr(0, kTempPrefix.size()) != kTempPrefix) {
    return false;
  }
  for (const char c : name.substr(kTempPrefix.size())) {
    if (!(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z')) return false;
  }
  return true;
}

std::uint64_t Ticks(const FILETIME& time) {
  return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// Removes the temporaries of writes that were killed half-way.  A running
// write keeps its temporary open without sharing, so that it cannot be
// deleted, and a temporary must be a minute old, so one that a write has
// closed and not yet renamed stays too.  Only plain files of our name go: a
// folder or a link (a reparse point) of that name stays, and deleting a
// name never touches what a link points at.
void RemoveStaleTemporaries(const std::string& folder) {
  WIN32_FIND_DATAA entry;
  const HANDLE find = FindFirstFileA((folder + std::string(kTempPrefix) + "*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t minute_ago = Ticks(now) - std::uint64_t{60} * 10000000;  // 100 ns ticks
  constexpr DWORD kNotPlain =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  do {
    if (IsTempName(entry.cFileName) && (entry.dwFileAttributes & kNotPlain) == 0 &&
        Ticks(entry.ftLastWriteTime) < minute_ago) {
      DeleteFileA((folder + entry.cFileName).c_str());
    }
  } while (FindNextFileA(find, &entry));
  FindClose(find);
}

// A new temporary of ours in the folder, open for writing and shared with
// no one; INVALID_HANDLE_VALUE with the system's error set when none can
// be made.
HANDLE CreateTemporary(const std::string& folder, std::string* path) {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  std::uint64_t seed = static_cast<std::uint64_t>(counter.QuadPart) ^
                       (std::uint64_t{GetCurrentProcessId()} << 32) ^ GetCurrentThreadId();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(kTempPrefix);
    for (int i = 0; i < 6; ++i) {
      seed = seed * 6364136223846793005U + 1442695040888963407U;
      name += kTempLetters[static_cast<size_t>((seed >> 33) % kTempLetters.size())];
    }
    *path = folder + name;
    // CREATE_NEW fails on any name that is taken, a link's included.
    const HANDLE file = CreateFileA(path->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

int WriteAccessOf(const std::string& folder) {
  // Of our temporaries' name, shared with no one, and deleted by the
  // system when its handle closes, with the process if need be.
  const std::string path =
      JoinPath(folder, std::string(kTempPrefix) + "probe" + std::to_string(GetCurrentProcessId()) +
                           "-" + std::to_string(GetTickCount()));
  const HANDLE file = CreateFileA(
      path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Only a refusal is this user's to mend; a full disk is the steps' to say.
    const DWORD error = GetLastError();
    return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT ? static_cast<int>(error)
                                                                        : 0;
  }
  CloseHandle(file);
  return 0;
}

int WriteFileAtomically(const std::string& path, std::string_view bytes, AtLink) {
  if (DirectoryExists(path)) return ERROR_ACCESS_DENIED;
  const DWORD attributes = Attributes(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return ERROR_ACCESS_DENIED;
  }
  // A short name of its own in the same folder ("" is the working folder).
  const std::string folder = FolderOf(path);
  RemoveStaleTemporaries(folder);
  std::string temp;
  const HANDLE file = CreateTemporary(folder, &temp);
  if (file == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  DWORD error = 0;
  while (!bytes.empty() && error == 0) {
    DWORD n = 0;
    const DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
    if (!WriteFile(file, bytes.data(), chunk, &n, nullptr)) error = GetLastError();
    bytes.remove_prefix(n);
  }
  if (error == 0 && !FlushFileBuffers(file)) error = GetLastError();
  CloseHandle(file);
  if (error == 0 && !MoveFileExA(temp.c_str(), path.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = GetLastError();
  }
  if (error != 0) DeleteFileA(temp.c_str());
  return static_cast<int>(error);
}

void RemoveStaleTemporariesAt(const std::string&) {}

bool SyncFile(std::FILE* file) { return std::fflush(file) == 0 && _commit(_fileno(file)) == 0; }

namespace {

// The CRC-32 continued over bytes, a bit at a time: no table (nor zlib's)
// in the program for the few files it sums.
std::uint32_t Crc32(std::uint32_t crc, const unsigned char* data, size_t size) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace

FileSum SumOfBytes(std::string_view bytes) {
  return {bytes.size(),
          Crc32(0, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())};
}

std::optional<FileSum> SumOfFile(const std::string& path) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<FileSum> sum(std::in_place);
  static unsigned char buffer[65536];
  DWORD n = 0;
  for (;;) {
    if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
      sum.reset();
      break;
    }
    if (n == 0) break;
    sum->crc = Crc32(sum->crc, buffer, n);
    sum->size += n;
  }
  CloseHandle(file);
  return sum;
}

namespace win32 {

FileContent ReadOpenedFile(HANDLE file, std::uint64_t limit) {
  FileContent result;
  if (GetFileType(file) != FILE_TYPE_DISK) result.error = kNotARegularFile;
  char buffer[65536];
  while (result.error == 0) {
    DWORD n = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
      result.error = static_cast<int>(GetLastError());
      break;
    }
    if (n == 0) break;
    if (result.bytes.size() + n > limit) {
      result.error = kFileTooLarge;
      break;
    }
    result.bytes.append(buffer, n);
  }
  if (result.error != 0) result.bytes.clear();
  CloseHandle(file);
  return result;
}

}  // namespace win32

}  // namespace os
