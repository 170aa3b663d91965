// The zip archive a container carries: written from a content folder, the
// same bytes for the same folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os/content.h"
#include "os/error.h"

namespace pack {

struct ZipEntry {
  std::string path;  // the file, as os/content.h names it ("" for a folder)
  std::string name;  // UTF-8, '/' between folders; a folder's ends in '/'
  bool folder = false;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // seconds since 1970, UTC
  unsigned mode = 0;       // the file's Unix type and permission bits
  // Where the system keeps no execute bits (Windows), a file that starts
  // as a program does on Linux ("#!", or an ELF header) is given them, as
  // a Linux system would have it: packed on either system, a Linux program
  // in the content arrives as one.
  bool execute_bits_unknown = false;
  // The file as listed, which it must still be when it is read.
  os::FileStamp stamp;
};

// The content folder's entries, sorted by name, each folder before what it
// holds (the folder itself is not one).  Fails on what a container cannot
// carry: a symbolic link, a device or FIFO, a name that is not UTF-8 or that
// the extraction refuses (os/entry_name.h; windows_rules for a package that
// Windows installs).
os::Result<std::vector<ZipEntry>> ListContent(const std::string& folder, bool windows_rules);

struct ZipStats {
  std::uint64_t stored = 0;    // files stored as they are (they do not compress)
  std::uint64_t deflated = 0;  // files deflated
  std::uint64_t bytes = 0;     // the archive's size
};

// Appends the zip archive of the entries to the file, from its current end; offsets inside count
// from the archive's own start, so that the archive reads the same behind a program.  Files are
// deflated (level 6) on `threads` threads, in blocks of a few megabytes so that one large file uses
// them all; a file that does not compress is stored.  Each entry carries its modification time
// (MS-DOS time in UTC, and the exact second in an extended-time field), its permission bits and,
// for a name outside ASCII, the UTF-8 flag; zip64 fields where sizes, offsets or the count need
// them.  Files are read, never mapped, each opened without following a
// link or waiting for a writer; one that is no longer the regular file
// listed, or whose size or time changes while it is read, fails the
// archive with "<path>: changed while it was packed ...".
os::Result<ZipStats> WriteZip(os::NewFile& file, const std::vector<ZipEntry>& entries,
                              unsigned threads);

}  // namespace pack
