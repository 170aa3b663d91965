// os/archive.h on Windows: containers are Windows programs that the system
// starts itself, so nothing is extracted here.  A container with a zip
// archive behind it (as pelgar-pack makes them) is read for the package
// checker: its entries listed and every checksum tested, with zlib.
#include "os/archive.h"

#include <windows.h>
#include <zlib.h>

#include <memory>

#include "os/entry_name.h"
#include "os/installer_maker.h"
#include "os/pe_image.h"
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
  std::uint64_t data = 0;  // in the file
  std::uint64_t packed = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  unsigned method = 0;
  unsigned flags = 0;
};

ArchiveError Damaged(const std::string& entry, const char* why) {
  return {ArchiveProblem::kDamaged, entry, why};
}

// The zip archive's central directory, found from its end; offsets in the
// archive count from the archive's own start, shifted by the program in
// front of it.  Held to what the container program holds it to, by the
// same functions: every name to Windows' rules (os/entry_name.h), every
// local header to the directory and no two entries sharing a byte
// (os/zip_records.h).
Result<std::vector<ZipEntry>, ArchiveError> ReadDirectory(const File& file) {
  const ArchiveError none(ArchiveProblem::kUnreadable, "", "no zip archive at its end");
  const std::uint64_t tail_size = file.size() < zip::kTailSize ? file.size() : zip::kTailSize;
  if (!file.ok() || tail_size < zip::kEndSize) return none;
  std::string tail(static_cast<size_t>(tail_size), '\0');
  const std::uint64_t base = file.size() - tail_size;
  zip::Directory found;
  if (!file.Read(base, tail.data(), tail.size()) ||
      !zip::FindDirectory(reinterpret_cast<const unsigned char*>(tail.data()), tail.size(), base,
                          found))
    return none;
  if (found.size > (std::uint64_t{1} << 30) || found.count > found.size / zip::kCentralSize)
    return Damaged("", "the archive's directory is damaged");
  std::string directory(static_cast<size_t>(found.size), '\0');
  if (!file.Read(found.start, directory.data(), directory.size()))
    return Damaged("", "the archive's directory cannot be read");
  const auto* p = reinterpret_cast<const unsigned char*>(directory.data());
  const unsigned char* const stop = p + directory.size();
  std::vector<ZipEntry> entries;
  std::vector<zip::Span> spans(static_cast<size_t>(found.count));
  const auto local = std::make_unique<unsigned char[]>(zip::kLocalRead);
  const auto read = [&file](std::uint64_t at, unsigned char* to, size_t n) {
    return file.Read(at, to, n);
  };
  zip::Window<decltype(read)> window{read, local.get(), found.start};
  for (size_t n = 0; n < spans.size(); ++n) {
    zip::CentralEntry stored;
    if (!zip::ReadCentral(p, static_cast<size_t>(stop - p), stored))
      return Damaged("", "the archive's directory is damaged");
    ZipEntry e;
    e.name.assign(reinterpret_cast<const char*>(stored.name), stored.name_size);
    e.packed = stored.packed;
    e.size = stored.size;
    e.crc = stored.crc;
    e.method = stored.method;
    e.flags = stored.flags;
    if (const char* unsafe = UnsafeEntryReason(e.name, true))
      return ArchiveError(ArchiveProblem::kUnsafeEntry, e.name, unsafe);
    // Refused as the container program refuses it (before the sizes, which
    // an encryption header makes differ).
    if (!zip::ContainerExtracts(stored.flags, stored.method))
      return ArchiveError(ArchiveProblem::kNotForContainer, e.name, "");
    if (const char* damaged = zip::ReadLocal(stored, stored.header + found.shift, window, spans[n]))
      return Damaged(e.name, damaged);
    e.data = spans[n].end - e.packed;
    entries.push_back(std::move(e));
    p += stored.record_size;
  }
  if (zip::AnyOverlap(spans.data(), spans.size()))
    return Damaged("", "two of the archive's entries share their data");
  return entries;
}

// Reads one entry's data to its end and checks its size and checksum.
Result<void, ArchiveError> TestEntry(const File& file, const ZipEntry& e) {
  std::uint64_t at = e.data;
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

// A Windows program with a zip archive where its image ends (as pelgar-pack
// writes a container) or at its end: its archive is read, and a damaged one
// reported, where it would otherwise pass for a plain program.
ContainerInfo ClassifyContainer(const std::string& path) {
  ContainerInfo info;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return info;
  info.kind = ContainerKind::kNativeProgram;
  const File file(path);
  unsigned char magic[4] = {};
  if (!file.ok() || !file.Read(0, magic, 2) || magic[0] != 'M' || magic[1] != 'Z') return info;
  const std::uint64_t image_end = PeImageEnd(
      [&file](std::uint64_t at, unsigned char* to, size_t n) { return file.Read(at, to, n); });
  const bool appended =
      image_end > 0 && file.Read(image_end, magic, 4) && zip::Le32(magic) == zip::kLocalSignature;
  // Another installer-maker's program ignores e -o"<folder>" -y, as on
  // Linux (os/installer_maker.h); its data is looked for past the image
  // only when no archive starts where the image ends.
  if (image_end > 0) {
    std::string maker = InstallerMaker(
        [&file](std::uint64_t at, void* to, size_t n) { return file.Read(at, to, n); }, file.size(),
        image_end, !appended);
    if (!maker.empty()) {
      info.kind = ContainerKind::kWindowsProgram;
      info.reason = ProgramReason::kOtherInstaller;
      info.detail = std::move(maker);
      return info;
    }
  }
  if (appended) {
    info.archive_offset = image_end;
  } else if (const auto entries = ReadDirectory(file);
             !entries ? entries.error().problem() != ArchiveProblem::kUnreadable
                      : !entries->empty()) {
    // A directory found, whatever its entries: they are the checker's to judge.
    info.archive_offset = entries ? entries->front().data : 0;
  } else {
    return info;
  }
  info.kind = ContainerKind::kWindowsArchive;
  info.format = "zip";
  return info;
}

Result<std::vector<ArchiveEntry>, ArchiveError> ListArchive(const std::string& container) {
  const File file(container);
  const auto entries = ReadDirectory(file);
  if (!entries) return entries.error();
  std::vector<ArchiveEntry> listed;
  for (const ZipEntry& e : *entries) {
    const bool folder = !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\');
    listed.push_back({FolderlessName(e.name), e.size, folder});
  }
  return listed;
}

Result<void, ArchiveError> TestArchive(const std::string& container) {
  const File file(container);
  const auto entries = ReadDirectory(file);
  if (!entries) return entries.error();
  for (const ZipEntry& e : *entries) {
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
