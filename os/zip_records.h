// The zip format's records: their signatures and fixed sizes, and readers
// for the ones a program needs to find and walk an archive's central
// directory (end record, zip64 locator and end record, central directory
// entry with its zip64 field).
//
// One description for the writer (pelgar-pack), the container program that
// extracts on Windows, the Windows checker that lists and tests containers
// and the Linux extraction; and one judgement for all the readers of what an
// archive may be: local headers that agree with the central directory, no
// two entries sharing a byte, nothing running into the directory.  Header only, without allocation
// or exceptions, so that the container program, which links no C++ run time, can use it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace os::zip {

inline constexpr std::uint32_t kLocalSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralSignature = 0x02014b50;
inline constexpr std::uint32_t kEnd64Signature = 0x06064b50;
inline constexpr std::uint32_t kLocator64Signature = 0x07064b50;
inline constexpr std::uint32_t kEndSignature = 0x06054b50;

// Fixed parts of the records, before their variable fields.
inline constexpr std::size_t kLocalSize = 30;
inline constexpr std::size_t kCentralSize = 46;
inline constexpr std::size_t kEnd64Size = 56;
inline constexpr std::size_t kLocator64Size = 20;
inline constexpr std::size_t kEndSize = 22;
// The end record's comment is at most this long, so the end records lie in
// the file's last kTailSize bytes.
inline constexpr std::size_t kMaxComment = 0xFFFF;
inline constexpr std::size_t kTailSize = kEndSize + kMaxComment + kLocator64Size + kEnd64Size;

// A 32-bit size or offset (16-bit count) with this value is in the zip64
// field (record) instead.
inline constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
inline constexpr std::uint16_t kMax16 = 0xFFFF;

inline constexpr std::uint16_t kEncryptedFlag = 0x0001;
// The crc and sizes follow the data (a data descriptor); the local header
// may hold zeros in their place.
inline constexpr std::uint16_t kDescriptorFlag = 0x0008;
inline constexpr std::uint16_t kUtf8Flag = 0x0800;
inline constexpr std::uint16_t kStored = 0;
inline constexpr std::uint16_t kDeflated = 8;
// Version needed to extract: plain, and with zip64 fields.
inline constexpr std::uint16_t kVersion = 20;
inline constexpr std::uint16_t kVersionZip64 = 45;
// The system an entry was made on ("version made by", high byte).
inline constexpr std::uint8_t kMadeOnDos = 0;
inline constexpr std::uint8_t kMadeOnUnix = 3;

// Whether the container program extracts an entry of these flags and
// method: stored or deflated, without encryption.  The Linux extraction
// and both checkers refuse a container's other entries as it does, so that
// a container installs alike on both systems or on neither.
constexpr bool ContainerExtracts(std::uint16_t flags, std::uint16_t method) {
  return (flags & kEncryptedFlag) == 0 && (method == kStored || method == kDeflated);
}

// Extra field ids.
inline constexpr std::uint16_t kZip64Extra = 0x0001;
inline constexpr std::uint16_t kNtfsExtra = 0x000A;
inline constexpr std::uint16_t kExtendedTimeExtra = 0x5455;

constexpr std::uint16_t Le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
constexpr std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
constexpr std::uint64_t Le64(const unsigned char* p) {
  return Le32(p) | static_cast<std::uint64_t>(Le32(p + 4)) << 32;
}

// Where the central directory is, as the end records say.
struct Directory {
  std::uint64_t count = 0;
  std::uint64_t size = 0;
  std::uint64_t start = 0;  // in the file
  // What the archive's offsets are off by: the bytes in front of the archive
  // (a program it is appended to), found as the directory stands further on
  // than its offset says.
  std::uint64_t shift = 0;
};

// Finds the end records in the file's last tail_size bytes (tail, which
// starts at the file's offset base), the last end record first.  false when
// there is none, or when what they say cannot be: a zip64 locator without
// its record, a directory that overlaps them.
constexpr bool FindDirectory(const unsigned char* tail, std::size_t tail_size, std::uint64_t base,
                             Directory& out) {
  if (tail_size < kEndSize) return false;
  for (std::size_t i = tail_size - kEndSize + 1; i-- > 0;) {
    const unsigned char* end = tail + i;
    if (Le32(end) != kEndSignature || i + kEndSize + Le16(end + 20) != tail_size) continue;
    std::uint64_t count = Le16(end + 10);
    std::uint64_t size = Le32(end + 12);
    std::uint64_t offset = Le32(end + 16);
    std::uint64_t after = base + i;  // where the record after the directory is
    if (i >= kLocator64Size + kEnd64Size && Le32(end - kLocator64Size) == kLocator64Signature) {
      const unsigned char* end64 = end - kLocator64Size - kEnd64Size;
      if (Le32(end64) != kEnd64Signature) return false;
      count = Le64(end64 + 32);
      size = Le64(end64 + 40);
      offset = Le64(end64 + 48);
      after -= kLocator64Size + kEnd64Size;
    }
    if (offset > after || size > after - offset) return false;
    out.count = count;
    out.size = size;
    out.shift = after - (offset + size);
    out.start = offset + out.shift;
    return true;
  }
  return false;
}

// One central directory entry, as stored; zip64 values in place of the
// 32-bit fields that point to them.
struct CentralEntry {
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint8_t made_on = 0;  // kMadeOnDos, kMadeOnUnix, ...
  std::uint32_t dos_time = 0;
  std::uint32_t crc = 0;
  std::uint64_t packed = 0;
  std::uint64_t size = 0;
  std::uint64_t header = 0;      // the local header's offset in the archive
  std::uint32_t attributes = 0;  // external: MS-DOS attributes, Unix mode above
  const unsigned char* name = nullptr;
  std::size_t name_size = 0;
  const unsigned char* extra = nullptr;
  std::size_t extra_size = 0;
  std::size_t record_size = 0;  // up to the next entry
};

// Whether the container program takes a directory entry as a folder: its
// name ends in a separator, or an MS-DOS entry of no data is marked a
// folder.  The installer on Windows, which records what the container
// program will make, decides by it too.
inline bool ContainerTakesAsFolder(const CentralEntry& e) {
  constexpr std::uint32_t kDosFolder = 0x10;  // FILE_ATTRIBUTE_DIRECTORY
  return (e.name_size > 0 && (e.name[e.name_size - 1] == '/' || e.name[e.name_size - 1] == '\\')) ||
         ((e.attributes & kDosFolder) != 0 && e.size == 0 && e.made_on == kMadeOnDos);
}

// Calls visit(id, data, size) for each field of an extra area, until one
// overruns it; false as soon as visit returns false.
template <class Visit>
constexpr bool ForEachExtra(const unsigned char* extra, std::size_t extra_size, Visit visit) {
  for (std::size_t at = 0; at + 4 <= extra_size;) {
    const std::uint16_t id = Le16(extra + at);
    const std::size_t size = Le16(extra + at + 2);
    if (size > extra_size - at - 4) break;
    if (!visit(id, extra + at + 4, size)) return false;
    at += 4 + size;
  }
  return true;
}

// Replaces each of the `count` fields that holds kMax32 with the next value
// of the extra area's zip64 field; false when that field is too short.
constexpr bool ReadZip64(const unsigned char* extra, std::size_t extra_size,
                         std::uint64_t* const* fields, std::size_t count) {
  return ForEachExtra(extra, extra_size,
                      [&](std::uint16_t id, const unsigned char* data, std::size_t size) {
                        if (id != kZip64Extra) return true;
                        std::size_t at = 0;
                        for (std::size_t i = 0; i < count; ++i) {
                          if (*fields[i] != kMax32) continue;
                          if (size - at < 8) return false;
                          *fields[i] = Le64(data + at);
                          at += 8;
                        }
                        return true;
                      });
}

// Reads the central directory entry at p, with `left` bytes of the
// directory from there on.  false when it is damaged: cut short, no
// entry's signature, a zip64 value missing.
constexpr bool ReadCentral(const unsigned char* p, std::size_t left, CentralEntry& e) {
  if (left < kCentralSize || Le32(p) != kCentralSignature) return false;
  e.made_on = p[5];
  e.flags = Le16(p + 8);
  e.method = Le16(p + 10);
  e.dos_time = Le32(p + 12);
  e.crc = Le32(p + 16);
  e.packed = Le32(p + 20);
  e.size = Le32(p + 24);
  e.name_size = Le16(p + 28);
  e.extra_size = Le16(p + 30);
  const std::size_t comment_size = Le16(p + 32);
  e.attributes = Le32(p + 38);
  e.header = Le32(p + 42);
  e.record_size = kCentralSize + e.name_size + e.extra_size + comment_size;
  if (left < e.record_size) return false;
  e.name = p + kCentralSize;
  e.extra = e.name + e.name_size;
  // zip64: the fields that did not fit, in this order.
  std::uint64_t* const fields[] = {&e.size, &e.packed, &e.header};
  return ReadZip64(e.extra, e.extra_size, fields, 3);
}

// The bytes from a local header's start to its entry's data, or 0 when
// `local` (kLocalSize bytes) is no local header.
constexpr std::uint64_t LocalHeaderSize(const unsigned char* local) {
  if (Le32(local) != kLocalSignature) return 0;
  return kLocalSize + Le16(local + 26) + Le16(local + 28);
}

// Where a local header and its data lie in the file: [start, end).
struct Span {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// Room for a local header with its name and extra field at their longest.
inline constexpr std::size_t kLocalRead = kLocalSize + 2 * std::size_t{0xFFFF};

namespace detail {

// The local header's crc or size matches the directory's, or is left for a
// data descriptor (zero).
constexpr bool Agrees(std::uint64_t local, std::uint64_t central, bool descriptor) {
  return local == central || (descriptor && local == 0);
}

}  // namespace detail

// Why the local header in `local` (its fixed part, name and extra field)
// disagrees with the central directory's entry, or nullptr: an archive read
// from either would give other files.  Name (byte for byte), method, the
// flags that change how the entry is read (encryption, UTF-8 names) and,
// unless they follow in a data descriptor, crc and sizes (zip64 ones in the
// local zip64 field, size first).
constexpr const char* LocalDisagreement(const unsigned char* local, const CentralEntry& c) {
  if (Le32(local) != kLocalSignature) return "a damaged entry header";
  const std::uint16_t flags = Le16(local + 6);
  const std::size_t name_size = Le16(local + 26);
  if (((flags ^ c.flags) & (kEncryptedFlag | kUtf8Flag)) != 0 || Le16(local + 8) != c.method)
    return "an entry header that disagrees with the archive's directory";
  bool same_name = name_size == c.name_size;
  for (std::size_t i = 0; same_name && i < name_size; ++i)
    same_name = local[kLocalSize + i] == c.name[i];
  if (!same_name) return "an entry header that disagrees with the archive's directory";
  std::uint64_t size = Le32(local + 22);
  std::uint64_t packed = Le32(local + 18);
  std::uint64_t* const fields[] = {&size, &packed};
  const bool complete = ReadZip64(local + kLocalSize + name_size, Le16(local + 28), fields, 2);
  const bool descriptor = (flags & kDescriptorFlag) != 0;
  if (!complete || !detail::Agrees(Le32(local + 14), c.crc, descriptor) ||
      !detail::Agrees(size, c.size, descriptor) || !detail::Agrees(packed, c.packed, descriptor))
    return "an entry header that disagrees with the archive's directory";
  return nullptr;
}

// A window on the file through which local headers are read: headers
// close together (small files) cost one read of the file for many, which
// matters where each read is a system's round trip (Wine).  read(offset,
// to, n) is true when all n bytes were read; buffer holds kLocalRead bytes;
// nothing at or after limit (the central directory) is read.
template <class Read>
struct Window {
  Read read;
  unsigned char* buffer;
  std::uint64_t limit;
  std::uint64_t start = 0;
  std::size_t filled = 0;

  // The n bytes (at most kLocalRead) at `at`, or nullptr when they do not
  // all lie before limit or cannot be read.
  constexpr const unsigned char* View(std::uint64_t at, std::size_t n) {
    if (at >= start && at - start <= filled && n <= filled - (at - start))
      return buffer + (at - start);
    if (at > limit || n > limit - at) return nullptr;
    const std::uint64_t left = limit - at;
    const std::size_t take = left < kLocalRead ? static_cast<std::size_t>(left) : kLocalRead;
    filled = 0;
    if (!read(at, buffer, take)) return nullptr;
    start = at;
    filled = take;
    return buffer;
  }
};

// Reads the local header of the central entry c, at `header` in the file,
// through `window`, and holds it to the directory: nullptr and the entry's
// span, or why the archive is refused.  The header and data must end before
// the central directory (the window's limit); a stored entry's two sizes
// are one.
template <class Read>
constexpr const char* ReadLocal(const CentralEntry& c, std::uint64_t header, Window<Read>& window,
                                Span& span) {
  const unsigned char* local = window.View(header, kLocalSize);
  const std::uint64_t size = local != nullptr ? LocalHeaderSize(local) : 0;
  if (size == 0) return "a damaged entry header";
  local = window.View(header, static_cast<std::size_t>(size));
  if (local == nullptr) return "an entry that runs into the archive's directory";
  if (const char* why = LocalDisagreement(local, c)) return why;
  if (c.method == kStored && c.packed != c.size) return "a damaged entry";
  if (c.packed > window.limit - header - size)
    return "an entry that runs into the archive's directory";
  span.start = header;
  span.end = header + size + c.packed;
  return nullptr;
}

// Sorts the spans by their start and tells whether two share a byte: two
// entries on one header, or one whose data run into the next (50 names for
// one large entry's bytes would write it 50 times).  In place, no
// allocation (a heap sort).
constexpr bool AnyOverlap(Span* spans, std::size_t n) {
  const auto sift = [spans](std::size_t root, std::size_t end) {
    for (std::size_t child; (child = 2 * root + 1) < end; root = child) {
      if (child + 1 < end && spans[child].start < spans[child + 1].start) ++child;
      if (!(spans[root].start < spans[child].start)) return;
      const Span t = spans[root];
      spans[root] = spans[child];
      spans[child] = t;
    }
  };
  for (std::size_t i = n / 2; i-- > 0;) sift(i, n);
  for (std::size_t end = n; end > 1; --end) {
    const Span t = spans[0];
    spans[0] = spans[end - 1];
    spans[end - 1] = t;
    sift(0, end - 1);
  }
  for (std::size_t i = 1; i < n; ++i) {
    if (spans[i].start < spans[i - 1].end) return true;
  }
  return false;
}

}  // namespace os::zip
