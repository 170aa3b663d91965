// os/win32/zip_directory.h.
#include "os/win32/zip_directory.h"

#include <memory>

#include "os/entry_name.h"
#include "os/zip_records.h"

namespace os::win32 {

namespace {

namespace zip = os::zip;

ArchiveError Damaged(const std::string& entry, const char* why) {
  return {ArchiveProblem::kDamaged, entry, why};
}

}  // namespace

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
    e.folder = zip::ContainerTakesAsFolder(stored);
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

}  // namespace os::win32
