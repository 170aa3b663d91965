// os/entries.h on Windows: UTF-8 paths through the wide functions.  Any
// reparse point (a symbolic link, a junction, a mount point) is a link.
#include "os/entries.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <array>
#include <memory>

#include "os/container_program.h"
#include "os/win32/opened_file.h"
#include "os/win32/wide_path.h"

namespace os {

namespace {

using win32::WidePath;

std::string Utf8Of(const wchar_t* wide, size_t size) {
  if (size == 0) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(size), out.data(), n, nullptr, nullptr);
  return out;
}

int LastError() { return static_cast<int>(GetLastError()); }

// 100 ns ticks since 1601 as ns since 1970.
std::int64_t Nanoseconds(const FILETIME& time) {
  const std::uint64_t ticks = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  return (static_cast<std::int64_t>(ticks) - 116444736000000000LL) * 100;
}

EntryInfo InfoOf(DWORD attributes, DWORD size_high, DWORD size_low, const FILETIME& written) {
  EntryInfo info;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    info.type = EntryType::kLink;
    return info;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    info.type = EntryType::kFolder;
  } else if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    info.type = EntryType::kOther;
  } else {
    info.type = EntryType::kFile;
    info.size = (std::uint64_t{size_high} << 32) | size_low;
  }
  info.time = Nanoseconds(written);
  return info;
}

// The CRC-32 table, made by the compiler (1 KB of data; no code runs, on
// whichever thread comes first).
constexpr std::array<std::uint32_t, 256> kCrcTable = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    table[n] = c;
  }
  return table;
}();

}  // namespace

Text EntryText(const std::string& path) { return Utf8(path); }

std::string NativeOfEntry(const std::string& path) {
  std::string utf8 = path;
  std::replace(utf8.begin(), utf8.end(), '/', '\\');
  return Utf8ToNative(utf8);
}

EntryInfo InfoAt(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) return {};
  return InfoOf(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime);
}

std::int64_t StampNanoseconds(std::int64_t stamp_time) {
  return (stamp_time - 116444736000000000LL) * 100;
}

bool FolderIsEmpty(const std::string& path) {
  const auto listed = ListFolder(path);
  return TypeAt(path) == EntryType::kFolder && listed && listed->empty();
}

int MakeFolder(const std::string& path) {
  if (CreateDirectoryW(WidePath(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
    return 0;
  return LastError();
}

int RenameEntry(const std::string& from, const std::string& to) {
  const std::wstring target = WidePath(to);
  if (MoveFileExW(WidePath(from).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
  return LastError();
}

int RemoveFile(const std::string& path) {
  const std::wstring wide = WidePath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0
                                                                          : static_cast<int>(error);
  }
  // A link to a folder (a junction too) is removed as a folder; what it
  // points at stays.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return ERROR_DIRECTORY;
    return RemoveDirectoryW(wide.c_str()) ? 0 : LastError();
  }
  if (DeleteFileW(wide.c_str())) return 0;
  // A read-only file is the installation's all the same.
  const DWORD error = GetLastError();
  if (error != ERROR_ACCESS_DENIED || (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
      !SetFileAttributesW(wide.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}))
    return static_cast<int>(error);
  return DeleteFileW(wide.c_str()) ? 0 : LastError();
}

int RemoveEmptyFolder(const std::string& path) {
  return RemoveDirectoryW(WidePath(path).c_str()) ? 0 : LastError();
}

int CopyNewFile(const std::string& from, const std::string& to) {
  return CopyFileW(WidePath(from).c_str(), WidePath(to).c_str(), TRUE) ? 0 : LastError();
}

std::FILE* OpenNewFile(const std::string& path) {
  const HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(file);
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, "wb");
  if (stream == nullptr) _close(fd);
  return stream;
}

std::optional<FileSum> SumOfEntry(const std::string& path) {
  const HANDLE file =
      CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<FileSum> sum;
  BY_HANDLE_FILE_INFORMATION about;
  if (GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &about) &&
      (about.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
    sum.emplace();
    // Several threads sum files at once: a buffer each.
    constexpr DWORD kBlock = 1 << 18;
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBlock]);
    std::uint32_t crc = 0xFFFFFFFFu;
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(file, buffer.get(), kBlock, &n, nullptr)) {
        sum.reset();
        break;
      }
      if (n == 0) break;
      for (DWORD i = 0; i < n; ++i) crc = kCrcTable[(crc ^ buffer[i]) & 0xFF] ^ (crc >> 8);
      sum->size += n;
    }
    if (sum) sum->crc = ~crc;
  }
  CloseHandle(file);
  return sum;
}

FileContent ReadWholeEntry(const std::string& path, std::uint64_t limit) {
  const HANDLE file =
      CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    FileContent result;
    result.error = LastError();
    return result;
  }
  return win32::ReadOpenedFile(file, limit);
}

std::optional<std::string> LinkTarget(const std::string&) { return std::nullopt; }

std::string PathKey(std::string_view path) {
  std::wstring wide = WidePath(std::string(path));
  if (!wide.empty()) CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  return Utf8Of(wide.data(), wide.size());
}

std::string SpeltAsStored(const std::string& root, const std::string& relative) {
  std::string spelt;
  std::string path = root;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    std::string part = relative.substr(start, end - start);
    path = JoinPath(path, part);
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW(WidePath(path).c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
      FindClose(find);
      std::string stored = Utf8Of(found.cFileName, std::wstring_view(found.cFileName).size());
      // The same name in another case, never its short form ("PROGRA~1").
      if (PathKey(stored) == PathKey(part)) part = std::move(stored);
    }
    spelt += (spelt.empty() ? "" : "/") + part;
    start = end + 1;
  }
  return spelt;
}

void RemoveLeftTemporaries(const std::string& folder) {
  const std::wstring wide = WidePath(folder);
  std::wstring pattern = wide + L"\\" + kContainerTemporary;
  pattern[wide.size() + 1 + kContainerTemporaryLetter] = L'?';
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileW(pattern.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  constexpr DWORD kNotPlain =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  do {
    // One that a running program writes is open without sharing: the
    // system refuses to delete it, and it stays.
    if ((found.dwFileAttributes & kNotPlain) == 0)
      DeleteFileW((wide + L"\\" + found.cFileName).c_str());
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

int FolderErrorNumber() { return ERROR_DIRECTORY; }

int LastEntryError() { return LastError(); }

}  // namespace os
