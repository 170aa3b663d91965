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
#include "os/win32/zip_directory.h"
#include "os/zip_records.h"

namespace os {

namespace {

namespace zip = os::zip;
using win32::File;
using win32::ReadDirectory;
using win32::ZipEntry;

ArchiveError Damaged(const std::string& entry, const char* why) {
  return {ArchiveProblem::kDamaged, entry, why};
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
