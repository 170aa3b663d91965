// A zip archive's central directory as the container program reads it
// (container/stub.cpp), for the checker (os/win32/archive.cpp) and the
// installer's record (os/win32/pack_container.cpp): in a file of its own,
// apart from the decompressor, which the installer does not need.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "os/archive.h"

namespace os::win32 {

class File {
 public:
  explicit File(const std::string& path)
      : handle_(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    LARGE_INTEGER size;
    if (handle_ != INVALID_HANDLE_VALUE && GetFileSizeEx(handle_, &size))
      size_ = static_cast<std::uint64_t>(size.QuadPart);
  }
  ~File() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
  std::uint64_t size() const { return size_; }

  bool Read(std::uint64_t offset, void* to, size_t n) const {
    auto* out = static_cast<unsigned char*>(to);
    while (n > 0) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      const DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
      DWORD got = 0;
      if (!ReadFile(handle_, out, want, &got, &at) || got == 0) return false;
      out += got;
      offset += got;
      n -= got;
    }
    return true;
  }

 private:
  HANDLE handle_;
  std::uint64_t size_ = 0;
};

struct ZipEntry {
  std::string name;
  std::uint64_t data = 0;  // in the file
  std::uint64_t packed = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  unsigned method = 0;
  unsigned flags = 0;
  bool folder = false;  // as the container program takes it
};

// The zip archive's central directory, found from its end; offsets in the
// archive count from the archive's own start, shifted by the program in
// front of it.  Held to what the container program holds it to, by the
// same functions: every name to Windows' rules (os/entry_name.h), every
// local header to the directory and no two entries sharing a byte
// (os/zip_records.h).
Result<std::vector<ZipEntry>, ArchiveError> ReadDirectory(const File& file);

}  // namespace os::win32
