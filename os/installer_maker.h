// Windows programs made by another installer-maker (NSIS, Inno Setup, WiX),
// told by the signatures their formats publish (where the image ends:
// os/pe_image.h).  One decision for the Linux classification of a
// container (os/posix/archive_classify.cpp) and the Windows checker's
// (os/win32/archive.cpp): such a program ignores e -o"<folder>" -y.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace os {

// Reads `size` bytes at `offset` of the file into `buffer`; false when
// they are not all there.
using ByteReader = std::function<bool(std::uint64_t offset, void* buffer, std::size_t size)>;

// The installer-maker whose program the file is ("NSIS", "Inno Setup",
// "WiX"), or "": in the program's image, Inno Setup's loader table
// ("rDlPtS") and WiX's bundle section ".wixburn"; with `beyond` (no archive
// starts where the image ends), also after it: NSIS's first header (flags,
// 0xDEADBEEF, "NullsoftInst") on a 512-byte boundary and Inno Setup's setup
// data.  Only the image is looked at when an archive starts where it ends:
// that archive's content (an NSIS installer stored in it, say) says nothing
// of the program.  `size`: the file's.
std::string InstallerMaker(const ByteReader& read_at, std::uint64_t size, std::uint64_t image_end,
                           bool beyond);

}  // namespace os
