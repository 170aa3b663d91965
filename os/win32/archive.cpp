// os/archive.h on Windows: containers are Windows programs that the system
// starts itself, so nothing is extracted here.  A container with a zip
// archive behind it (as pelgar-pack makes them) is read for the package
// checker: its entries listed and every checksum tested, with zlib.
#include "os/archive.h"

#include <windows.h>
#include <zlib.h>

#include <memory>

#include "os/zip_records.h"

namespace os {

namespace {

namespace zip = os::zip;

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
  const std::uint64_t tail_size = file.size() < zip::kTailSize ? file.size() : zip::kTailSize;
  if (tail_size < zip::kEndSize) return false;
  std::string tail(static_cast<size_t>(tail_size), '\0');
  const std::uint64_t base = file.size() - tail_size;
  zip::Directory found;
  if (!file.Read(base, tail.data(), tail.size()) ||
      !zip::FindDirectory(reinterpret_cast<const unsigned char*>(tail.data()), tail.size(), base,
                          found) ||
      found.size > (std::uint64_t{1} << 30) || found.count > found.size / zip::kCentralSize)
    return false;
  start = found.start;
  std::string directory(static_cast<size_t>(found.size), '\0');
  if (!file.Read(start, directory.data(), directory.size())) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(directory.data());
  const unsigned char* const stop = p + directory.size();
  for (std::uint64_t n = 0; n < found.count; ++n) {
    zip::CentralEntry stored;
    if (!zip::ReadCentral(p, static_cast<size_t>(stop - p), stored)) return false;
    ZipEntry e;
    e.name.assign(reinterpret_cast<const char*>(stored.name), stored.name_size);
    e.header = stored.header + found.shift;
    e.packed = stored.packed;
    e.size = stored.size;
    e.crc = stored.crc;
    e.method = stored.method;
    e.flags = stored.flags;
    if (e.header >= start) return false;
    entries.push_back(std::move(e));
    p += stored.record_size;
  }
  return true;
}

ArchiveError Damaged(const std::string& entry, const char* why) {
  return {ArchiveProblem::kDamaged, entry, why};
}

// Reads one entry's data to its end and checks its size and checksum.
Result<void, ArchiveError> TestEntry(const File& file, const ZipEntry& e) {
  if ((e.flags & zip::kEncryptedFlag) != 0)
    return ArchiveError(ArchiveProblem::kUnsupported, e.name, "encrypted");
  if (e.method != zip::kStored && e.method != zip::kDeflated)
    return ArchiveError(ArchiveProblem::kUnsupported, e.name, "a compression method not read");
  unsigned char local[zip::kLocalSize];
  const std::uint64_t header_size =
      file.Read(e.header, local, sizeof local) ? zip::LocalHeaderSize(local) : 0;
  if (header_size == 0) return Damaged(e.name, "a damaged entry header");
  std::uint64_t at = e.header + header_size;
  if (at + e.packed > file.size()) return Damaged(e.name, "truncated");
  constexpr size_t kBlock = 1 << 18;
  const auto in = std::make_unique<unsigned char[]>(kBlock);
  const auto out = std::make_unique<unsigned char[]>(kBlock);
  z_stream z{};
  if (e.method == zip::kDeflated && inflateInit2(&z, -MAX_WBITS) != Z_OK)
    return Damaged(e.name, "no memory");
  std::uint64_t left = e.packed, size = 0;
  uLong crc = crc32(0, nullptr, 0);
  bool ended = e.method == zip::kStored, bad = false;
  while (!bad && (left > 0 || (!ended && z.avail_in > 0))) {
    if (e.method == zip::kStored || z.avail_in == 0) {
      const size_t n = left < kBlock ? static_cast<size_t>(left) : kBlock;
      if (!file.Read(at, in.get(), n)) {
        bad = true;
        break;
      }
      at += n;
      left -= n;
      if (e.method == zip::kStored) {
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
  if (e.method == zip::kDeflated) inflateEnd(&z);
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

Result<ExtractResult, ArchiveError> ExtractArchive(
    const std::string& container, const ContainerInfo&, const std::string& destination,
    const ExtractProgress& progress, const std::atomic<bool>& cancel, ExtractionObserver*) {
  return ExtractArchive(container, destination, progress, cancel);
}

Result<ExtractResult, ArchiveError> ExtractArchive(const std::string&, const std::string&,
                                                   const ExtractProgress&,
                                                   const std::atomic<bool>&) {
  return ArchiveError(ArchiveProblem::kUnsupported, "", "archives are not extracted here");
}

}  // namespace os
