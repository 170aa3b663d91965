// Reading a file its caller opened: os/files.h's reader opens it by its
// native name, os/entries.h's by its UTF-8 one without following a link;
// the rest is one.
#pragma once

#include <windows.h>

#include <cstdint>

#include "os/files.h"

namespace os::win32 {

// The bytes of `file` up to `limit` (kFileTooLarge past it); a device or a
// pipe (a name such as "CON" opens one), which could block or never end,
// is kNotARegularFile.  Closes `file`.
FileContent ReadOpenedFile(HANDLE file, std::uint64_t limit);

}  // namespace os::win32
