// os/files.h on Windows: the ANSI file functions, so that paths are the
// system code page's bytes as the settings file gives them.
#include <windows.h>

#include <cstdint>

#include "os/error.h"
#include "os/files.h"

namespace os {

std::string FolderOf(std::string_view path) {
  // A drive prefix ("C:") also ends the folder part, as it does for the
  // system's own path functions.
  const auto end = path.find_last_of("\\/:");
  return end == std::string_view::npos ? std::string() : std::string(path.substr(0, end + 1));
}

namespace {

DWORD Attributes(const std::string& path) { return GetFileAttributesA(path.c_str()); }

}  // namespace

bool FileExists(const std::string& path) {
  const DWORD a = Attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::string& path) {
  const DWORD a = Attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::optional<bool> HasExecuteBit(const std::string&) { return std::nullopt; }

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

void CreateFolder(const std::string& path) {
  if (CreateDirectoryA(path.c_str(), nullptr)) return;
  throw Error(Native(InOutErrorText(static_cast<int>(GetLastError()))));
}

int CheckFileToRead(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  const std::uint64_t size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  return size > kMaxFileSize ? kFileTooLarge : 0;
}

FileContent ReadWholeFile(const std::string& path, std::uint64_t limit) {
  FileContent result;
  // Others may go on reading and writing it meanwhile; only a file that is
  // locked against readers fails.
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    result.error = static_cast<int>(GetLastError());
    return result;
  }
  // A device or a pipe (a name such as "CON" opens one) could block or
  // never end.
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

int WriteFileAtomically(const std::string& path, std::string_view bytes, AtLink) {
  if (DirectoryExists(path)) return ERROR_ACCESS_DENIED;
  const DWORD attributes = Attributes(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return ERROR_ACCESS_DENIED;
  }
  std::string folder = FolderOf(path);
  if (folder.empty()) folder = ".";
  char temp[MAX_PATH];
  if (GetTempFileNameA(folder.c_str(), "pel", 0, temp) == 0) {
    return static_cast<int>(GetLastError());
  }
  DWORD error = 0;
  const HANDLE file =
      CreateFileA(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError();
  } else {
    while (!bytes.empty() && error == 0) {
      DWORD n = 0;
      const DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
      if (!WriteFile(file, bytes.data(), chunk, &n, nullptr)) error = GetLastError();
      bytes.remove_prefix(n);
    }
    if (error == 0 && !FlushFileBuffers(file)) error = GetLastError();
    CloseHandle(file);
  }
  if (error == 0 &&
      !MoveFileExA(temp, path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = GetLastError();
  }
  if (error != 0) DeleteFileA(temp);
  return static_cast<int>(error);
}

}  // namespace os
