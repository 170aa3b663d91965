// A zip archive's members read from its central directory and decoded
// directly: libdeflate for whole members (twice zlib's speed), zlib for
// members too large to hold.  Each member is independent of the others, so
// that several are decoded at once.
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "os/archive.h"
#include "os/entry_name.h"
#include "os/files.h"
#include "os/posix/archive_parts.h"
#include "os/zip_records.h"

namespace os::archive_parts {

namespace {

namespace zip = os::zip;

constexpr size_t kBlock = 1 << 20;  // what a large member is read and written by

// Info-ZIP's Unicode name (version 1), which holds only while its CRC is
// that of the stored name; "" without one.
std::string UnicodeName(const zip::CentralEntry& e) {
  std::string name;
  zip::ForEachExtra(e.extra, e.extra_size,
                    [&](std::uint16_t id, const unsigned char* data, std::size_t size) {
                      constexpr std::uint16_t kUnicodePath = 0x7075;
                      if (id == kUnicodePath && size > 5 && data[0] == 1 &&
                          zip::Le32(data + 1) == Crc32(e.name, e.name_size)) {
                        name.assign(reinterpret_cast<const char*>(data) + 5, size - 5);
                      }
                      return true;
                    });
  return name;
}

[[noreturn]] void Damaged(const std::string& entry, const std::string& why) {
  throw ArchiveError(ArchiveProblem::kDamaged, entry, why);
}

void CheckStop(const std::atomic<bool>& stop) {
  if (stop.load(std::memory_order_relaxed)) throw ArchiveError(ArchiveProblem::kCancelled, "", "");
}

void ReadPacked(int fd, std::uint64_t at, void* into, size_t size, const std::string& entry) {
  if (!ReadAt(fd, at, into, size)) Damaged(entry, "the archive ends early");
}

void CheckCrc(std::uint32_t crc, const ZipMember& member, const std::string& entry) {
  if (crc != member.crc) Damaged(entry, "its checksum does not match (CRC-32)");
}

// libdeflate's decompressor, one for each thread that decodes.
libdeflate_decompressor* Decompressor() {
  struct Free {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  thread_local const std::unique_ptr<libdeflate_decompressor, Free> decompressor(
      libdeflate_alloc_decompressor());
  if (decompressor == nullptr) throw std::bad_alloc();
  return decompressor.get();
}

void DecodeWhole(int fd, const ZipMember& member, const std::string& entry,
                 const std::function<void(std::string_view)>& write) {
  const auto packed_size = static_cast<size_t>(member.packed);
  const auto packed = std::make_unique_for_overwrite<unsigned char[]>(packed_size);
  ReadPacked(fd, member.data, packed.get(), packed_size, entry);
  std::unique_ptr<unsigned char[]> inflated;
  const unsigned char* content = packed.get();
  const auto size = static_cast<size_t>(member.size);
  if (member.method != zip::kStored) {
    inflated = std::make_unique_for_overwrite<unsigned char[]>(size);
    const libdeflate_result r = libdeflate_deflate_decompress(
        Decompressor(), packed.get(), packed_size, inflated.get(), size, nullptr);
    if (r != LIBDEFLATE_SUCCESS) {
      Damaged(entry, r == LIBDEFLATE_BAD_DATA ? "its compressed data are damaged"
                                              : "its data do not have the size its header says");
    }
    content = inflated.get();
  }
  CheckCrc(Crc32(content, size), member, entry);
  write({reinterpret_cast<const char*>(content), size});
}

// A member too large to hold, in blocks: each is written before the next
// is read, and the checksum is known at the end (the caller's temporary
// then goes).
void DecodeInBlocks(int fd, const ZipMember& member, const std::string& entry,
                    const std::function<void(std::string_view)>& write,
                    const std::atomic<bool>& stop) {
  std::vector<unsigned char> in(kBlock);
  std::vector<unsigned char> out(kBlock);
  std::uint32_t crc = 0;
  std::uint64_t read = 0;
  std::uint64_t written = 0;
  const auto next_in = [&] {
    const auto take = static_cast<size_t>(std::min<std::uint64_t>(kBlock, member.packed - read));
    ReadPacked(fd, member.data + read, in.data(), take, entry);
    read += take;
    return take;
  };
  const auto put = [&](const unsigned char* data, size_t size) {
    if (size > member.size - written) Damaged(entry, "its data are longer than its header says");
    crc = Crc32(data, size, crc);
    write({reinterpret_cast<const char*>(data), size});
    written += size;
  };
  if (member.method == zip::kStored) {
    while (read < member.packed) {
      CheckStop(stop);
      put(in.data(), next_in());
    }
  } else {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    struct End {
      z_stream* z;
      ~End() { inflateEnd(z); }
    } end{&z};
    for (;;) {
      CheckStop(stop);
      if (z.avail_in == 0 && read < member.packed) {
        z.avail_in = static_cast<uInt>(next_in());
        z.next_in = in.data();
      }
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      const int r = inflate(&z, Z_NO_FLUSH);
      if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR)
        Damaged(entry, "its compressed data are damaged");
      put(out.data(), out.size() - z.avail_out);
      if (r == Z_STREAM_END) break;
      // No progress with all the data given: the stream stops short.
      if (r == Z_BUF_ERROR && z.avail_in == 0 && read == member.packed)
        Damaged(entry, "its compressed data end early");
    }
  }
  if (written != member.size) Damaged(entry, "its data do not have the size its header says");
  CheckCrc(crc, member, entry);
}

}  // namespace

ZipDirectory ReadZipDirectory(int fd, std::uint64_t offset) {
  const off_t file_size = lseek(fd, 0, SEEK_END);
  if (file_size < 0 || static_cast<std::uint64_t>(file_size) < offset)
    throw ArchiveError(ArchiveProblem::kUnreadable, "", SystemReason(errno));
  const auto size = static_cast<std::uint64_t>(file_size);
  const auto tail_size =
      static_cast<size_t>(std::min<std::uint64_t>(zip::kTailSize, size - offset));
  std::vector<unsigned char> tail(tail_size);
  zip::Directory directory;
  // Found only where the container program finds it: an end record whose
  // comment reaches the file's end.
  if (!ReadAt(fd, size - tail_size, tail.data(), tail_size) ||
      !zip::FindDirectory(tail.data(), tail_size, size - tail_size, directory) ||
      directory.start < offset)
    Damaged("", "its directory is not at the end of the file");
  if (directory.size > (1u << 30) || directory.count > directory.size / zip::kCentralSize)
    Damaged("", "its directory is damaged");
  std::vector<unsigned char> records(static_cast<size_t>(directory.size));
  if (!ReadAt(fd, directory.start, records.data(), records.size()))
    Damaged("", "its directory cannot be read");
  ZipDirectory out;
  std::vector<ZipMember>& members = out.members;
  std::vector<zip::Span> spans(static_cast<size_t>(directory.count));
  std::vector<unsigned char> local(zip::kLocalRead);
  const auto read = [fd](std::uint64_t at, unsigned char* to, size_t n) {
    return ReadAt(fd, at, to, n);
  };
  zip::Window<decltype(read)> window{read, local.data(), directory.start};
  size_t at = 0;
  for (std::uint64_t i = 0; i < directory.count; ++i) {
    zip::CentralEntry e;
    if (!zip::ReadCentral(records.data() + at, records.size() - at, e))
      Damaged("", "its directory is damaged");
    at += e.record_size;
    std::string stored(reinterpret_cast<const char*>(e.name), e.name_size);
    std::string name = UnicodeName(e);
    // The names Windows would not hold, as the container program refuses
    // them (os/entry_name.h), the stored one and the one written here.
    for (const std::string* n : {&stored, &name}) {
      if (n == &name && name.empty()) continue;
      if (const char* why = UnsafeEntryReason(*n, true))
        throw ArchiveError(ArchiveProblem::kUnsafeEntry, AsUtf8(n->c_str()), why);
    }
    if (name.empty()) name = stored;
    ZipMember& m = members.emplace_back();
    m.name = AsUtf8(name.c_str());
    while (m.name.size() > 1 && m.name.back() == '/') m.name.pop_back();
    // Refused as the container program refuses it on Windows (before the
    // sizes, which an encryption header makes differ).
    if (!zip::ContainerExtracts(e.flags, e.method))
      throw ArchiveError(ArchiveProblem::kNotForContainer, m.name, "");
    if (const char* why = zip::ReadLocal(e, e.header + directory.shift, window, spans[i]);
        why != nullptr || e.header + directory.shift < offset)
      Damaged(m.name, why != nullptr ? why : "an entry before the archive's start");
    m.method = e.method;
    m.crc = e.crc;
    m.packed = e.packed;
    m.size = e.size;
    m.data = spans[i].end - e.packed;
  }
  if (zip::AnyOverlap(spans.data(), spans.size()))
    Damaged("", "two of its entries share their data");
  std::stable_sort(members.begin(), members.end(),
                   [](const ZipMember& a, const ZipMember& b) { return a.data < b.data; });
  return out;
}

std::optional<std::vector<ZipMember>> MembersInOrder(ZipDirectory directory,
                                                     const std::vector<EntryFacts>& entries) {
  std::vector<ZipMember>& members = directory.members;
  // The library reads the local headers, which agree with the directory:
  // an entry that is not the member of its name is a fault of the archive
  // the library saw differently, and no install of it would match Windows'.
  const auto disagree = [](const std::string& entry) {
    Damaged(entry, "its entries and its directory disagree");
  };
  if (members.size() != entries.size()) disagree("");
  // Names as the library may give them: '/' between folders, none at the end.
  const auto slashed = [](std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    return name;
  };
  bool one_path_each = true;
  std::set<std::string> paths;
  for (size_t i = 0; i < entries.size(); ++i) {
    const EntryFacts& e = entries[i];
    const ZipMember& m = members[i];
    if (slashed(m.name) != slashed(e.name)) disagree(e.name);
    if (e.type == AE_IFREG && (!e.size || *e.size != m.size)) disagree(e.name);
    // Names that differ only in letter case land on one path.
    one_path_each = one_path_each && paths.insert(CaseKey(Joined(PartsOf(e.name)))).second;
  }
  if (!one_path_each) return std::nullopt;
  return std::move(members);
}

void DecodeZipMember(int fd, const ZipMember& member, const std::string& entry,
                     const std::function<void(std::string_view)>& write,
                     const std::atomic<bool>& stop) {
  CheckStop(stop);
  if (member.size <= kWholeMember && member.packed <= kWholeMember) {
    DecodeWhole(fd, member, entry, write);
  } else {
    DecodeInBlocks(fd, member, entry, write, stop);
  }
}

std::uint64_t MemberMemory(const ZipMember& member) {
  if (member.size <= kWholeMember && member.packed <= kWholeMember)
    return member.packed + (member.method == zip::kStored ? 0 : member.size);
  return 2 * kBlock;
}

}  // namespace os::archive_parts
