// Where a Windows program's image ends in its file: what follows (an
// archive a self-extractor carries) is not part of the program.  One
// reading for the Linux extraction and the Windows checker, which both tell
// a container's archive by what starts there.
#pragma once

#include <cstdint>

#include "os/zip_records.h"

namespace os {

// The furthest byte any section's raw data (or the headers) reaches, read
// through read(offset, to, n) (true when all n bytes were read).  0 when the
// headers are not those of a PE image (an old DOS program, say).
template <class Read>
std::uint64_t PeImageEnd(Read read) {
  unsigned char dos[64];
  if (!read(0, dos, sizeof dos)) return 0;
  const std::uint32_t pe = zip::Le32(dos + 0x3C);
  unsigned char header[24 + 64];
  if (!read(pe, header, sizeof header) || zip::Le32(header) != 0x00004550) return 0;  // "PE\0\0"
  const unsigned sections = zip::Le16(header + 4 + 2);
  const unsigned optional_size = zip::Le16(header + 4 + 16);
  std::uint64_t end = optional_size >= 64 ? zip::Le32(header + 24 + 60) : 0;  // SizeOfHeaders
  const std::uint64_t table = std::uint64_t{pe} + 24 + optional_size;
  for (unsigned i = 0; i < sections; ++i) {
    unsigned char section[40];
    if (!read(table + 40ull * i, section, sizeof section)) return 0;
    const std::uint32_t raw_size = zip::Le32(section + 16);
    const std::uint32_t raw_pointer = zip::Le32(section + 20);
    if (raw_size != 0 && std::uint64_t{raw_pointer} + raw_size > end)
      end = std::uint64_t{raw_pointer} + raw_size;
  }
  return end;
}

}  // namespace os
