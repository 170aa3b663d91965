// The zip format's records: their signatures and fixed sizes, and readers
// for the ones a program needs to find and walk an archive's central
// directory (end record, zip64 locator and end record, central directory
// entry with its zip64 field).
//
// One description for the writer (pelgar-pack), the container program that
// extracts on Windows and the Windows checker that lists and tests
// containers.  Header only, without allocation or exceptions, so that the
// container program, which links no C++ run time, can use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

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
inline constexpr std::uint16_t kUtf8Flag = 0x0800;
inline constexpr std::uint16_t kStored = 0;
inline constexpr std::uint16_t kDeflated = 8;
// Version needed to extract: plain, and with zip64 fields.
inline constexpr std::uint16_t kVersion = 20;
inline constexpr std::uint16_t kVersionZip64 = 45;
// The system an entry was made on ("version made by", high byte).
inline constexpr std::uint8_t kMadeOnDos = 0;
inline constexpr std::uint8_t kMadeOnUnix = 3;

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
  return ForEachExtra(e.extra, e.extra_size,
                      [&e](std::uint16_t id, const unsigned char* data, std::size_t size) {
                        if (id != kZip64Extra) return true;
                        std::size_t at = 0;
                        for (std::uint64_t* field : {&e.size, &e.packed, &e.header}) {
                          if (*field != kMax32) continue;
                          if (size - at < 8) return false;
                          *field = Le64(data + at);
                          at += 8;
                        }
                        return true;
                      });
}

// The bytes from a local header's start to its entry's data, or 0 when
// `local` (kLocalSize bytes) is no local header.
constexpr std::uint64_t LocalHeaderSize(const unsigned char* local) {
  if (Le32(local) != kLocalSignature) return 0;
  return kLocalSize + Le16(local + 26) + Le16(local + 28);
}

}  // namespace os::zip
