// os/archive.h on Windows: containers are Windows programs that the system
// starts itself, so nothing is extracted here.  A container with a zip
// archive behind it (as pelgar-pack makes them) is read for the package
// checker: its entries listed and every checksum tested, with zlib.
#include "os/archive.h"

#include <windows.h>
#include <zlib.h>

#include <memory>

namespace os {

namespace {

std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(Le16(p)) | static_cast<std::uint32_t>(Le16(p + 2)) << 16;
}
std::uint64_t Le64(const unsigned char* p) {
  return Le32(p) | static_cast<std::uint64_t>(Le32(p + 4)) << 32;
}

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
  std::uint64_t header = 0;  // in the file
  std::uint64_t packed = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  unsigned method = 0;
  unsigned flags = 0;
};

// The zip archive's central directory, found from its end; offsets in the
// archive count from the archive's own start, shifted by the program in
// front of it.  false when the file ends in no zip archive.
bool ReadDirectory(const File& file, std::vector<ZipEntry>& entries, std::uint64_t& start) {
  const std::uint64_t tail_size = file.size() < 22 + 65535 + 76 ? file.size() : 22 + 65535 + 76;
  if (tail_size < 22) return false;
  std::string tail(static_cast<size_t>(tail_size), '\0');
  const std::uint64_t base = file.size() - tail_size;
  if (!file.Read(base, tail.data(), tail.size())) return false;
  const auto* t = reinterpret_cast<const unsigned char*>(tail.data());
  for (size_t i = tail.size() - 22 + 1; i-- > 0;) {
    const unsigned char* end = t + i;
    if (Le32(end) != 0x06054b50 || i + 22 + Le16(end + 20) != tail.size()) continue;
    std::uint64_t count = Le16(end + 10), size = Le32(end + 12), offset = Le32(end + 16);
    std::uint64_t after = base + i;
    if (i >= 76 && Le32(end - 20) == 0x07064b50) {
      const unsigned char* end64 = end - 76;
      if (Le32(end64) != 0x06064b50) return false;
      count = Le64(end64 + 32);
      size = Le64(end64 + 40);
      offset = Le64(end64 + 48);
      after -= 76;
    }
    if (offset + size > after || size > (std::uint64_t{1} << 30) || count > size / 46) return false;
    const std::uint64_t shift = after - (offset + size);
    start = offset + shift;
    std::string directory(static_cast<size_t>(size), '\0');
    if (!file.Read(start, directory.data(), directory.size())) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(directory.data());
    const unsigned char* const stop = p + directory.size();
    for (std::uint64_t n = 0; n < count; ++n) {
      if (stop - p < 46 || Le32(p) != 0x02014b50) return false;
      ZipEntry e;
      e.flags = Le16(p + 8);
      e.method = Le16(p + 10);
      e.crc = Le32(p + 16);
      e.packed = Le32(p + 20);
      e.size = Le32(p + 24);
      const size_t name_size = Le16(p + 28), extra_size = Le16(p + 30);
      const size_t comment_size = Le16(p + 32);
      e.header = Le32(p + 42);
      if (static_cast<size_t>(stop - p) < 46 + name_size + extra_size + comment_size) return false;
      e.name.assign(reinterpret_cast<const char*>(p + 46), name_size);
      const unsigned char* extra = p + 46 + name_size;
      for (const unsigned char* x = extra; x + 4 <= extra + extra_size;) {
        const size_t length = Le16(x + 2);
        const unsigned char* f = x + 4;
        if (f + length > extra + extra_size) break;
        if (Le16(x) == 0x0001) {
          for (std::uint64_t* field : {&e.size, &e.packed, &e.header}) {
            if (*field != 0xFFFFFFFFu) continue;
            if (f + 8 > x + 4 + length) return false;
            *field = Le64(f);
            f += 8;
          }
        }
        x += 4 + length;
      }
      e.header += shift;
      if (e.header >= start) return false;
      entries.push_back(std::move(e));
      p += 46 + name_size + extra_size + comment_size;
    }
    return true;
  }
  return false;
}

ArchiveError Damaged(const std::string& entry, const char* why) {
  return {ArchiveProblem::kDamaged, entry, why};
}

// Reads one entry's data to its end and checks its size and checksum.
Result<void, ArchiveError> TestEntry(const File& file, const ZipEntry& e) {
  if ((e.flags & 1) != 0) return ArchiveError(ArchiveProblem::kUnsupported, e.name, "encrypted");
  if (e.method != 0 && e.method != 8)
    return ArchiveError(ArchiveProblem::kUnsupported, e.name, "a compression method not read");
  unsigned char local[30];
  if (!file.Read(e.header, local, sizeof local) || Le32(local) != 0x04034b50)
    return Damaged(e.name, "a damaged entry header");
  std::uint64_t at = e.header + 30 + Le16(local + 26) + Le16(local + 28);
  if (at + e.packed > file.size()) return Damaged(e.name, "truncated");
  constexpr size_t kBlock = 1 << 18;
  const auto in = std::make_unique<unsigned char[]>(kBlock);
  const auto out = std::make_unique<unsigned char[]>(kBlock);
  z_stream z{};
  if (e.method == 8 && inflateInit2(&z, -MAX_WBITS) != Z_OK) return Damaged(e.name, "no memory");
  std::uint64_t left = e.packed, size = 0;
  uLong crc = crc32(0, nullptr, 0);
  bool ended = e.method == 0, bad = false;
  while (!bad && (left > 0 || (!ended && z.avail_in > 0))) {
    if (e.method == 0 || z.avail_in == 0) {
      const size_t n = left < kBlock ? static_cast<size_t>(left) : kBlock;
      if (!file.Read(at, in.get(), n)) {
        bad = true;
        break;
      }
      at += n;
      left -= n;
      if (e.method == 0) {
        crc = crc32(crc, in.get(), static_cast<uInt>(n));
        size += n;
        continue;
      }
      z.next_in = in.get();
      z.avail_in = static_cast<uInt>(n);
    }
    if (ended) {
      bad = true;
      break;
    }
    z.next_out = out.get();
    z.avail_out = kBlock;
    const int r = inflate(&z, Z_NO_FLUSH);
    const size_t got = kBlock - z.avail_out;
    if ((r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) || (r == Z_BUF_ERROR && got == 0))
      bad = true;
    ended = r == Z_STREAM_END;
    crc = crc32(crc, out.get(), static_cast<uInt>(got));
    size += got;
  }
  if (e.method == 8) inflateEnd(&z);
  if (bad || !ended || size != e.size || crc != e.crc)
    return Damaged(e.name, "its data or checksum is damaged");
  return {};
}

std::string FolderlessName(std::string name) {
  while (name.size() > 1 && (name.back() == '/' || name.back() == '\\')) name.pop_back();
  return name;
}

}  // namespace

ContainerInfo ClassifyContainer(const std::string& path) {
  ContainerInfo info;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return info;
  info.kind = ContainerKind::kNativeProgram;
  const File file(path);
  unsigned char magic[2] = {};
  std::vector<ZipEntry> entries;
  std::uint64_t start = 0;
  if (file.ok() && file.Read(0, magic, 2) && magic[0] == 'M' && magic[1] == 'Z' &&
      ReadDirectory(file, entries, start)) {
    info.kind = ContainerKind::kWindowsArchive;
    info.format = "zip";
    info.archive_offset = entries.empty() ? start : entries.front().header;
  }
  return info;
}

Result<std::vector<ArchiveEntry>, ArchiveError> ListArchive(const std::string& container) {
  const File file(container);
  std::vector<ZipEntry> entries;
  std::uint64_t start = 0;
  if (!file.ok() || !ReadDirectory(file, entries, start))
    return ArchiveError(ArchiveProblem::kUnreadable, "", "no zip archive at its end");
  std::vector<ArchiveEntry> listed;
  for (const ZipEntry& e : entries) {
    const bool folder = !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\');
    listed.push_back({FolderlessName(e.name), e.size, folder});
  }
  return listed;
}

Result<void, ArchiveError> TestArchive(const std::string& container) {
  const File file(container);
  std::vector<ZipEntry> entries;
  std::uint64_t start = 0;
  if (!file.ok() || !ReadDirectory(file, entries, start))
    return ArchiveError(ArchiveProblem::kUnreadable, "", "no zip archive at its end");
  for (const ZipEntry& e : entries) {
    if (!e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\')) continue;
    if (auto tested = TestEntry(file, e); !tested) return tested;
  }
  return {};
}

Result<ExtractResult, ArchiveError> ExtractArchive(const std::string&, const std::string&,
                                                   const ExtractProgress&,
                                                   const std::atomic<bool>&) {
  return ArchiveError(ArchiveProblem::kUnsupported, "", "archives are not extracted here");
}

}  // namespace os
