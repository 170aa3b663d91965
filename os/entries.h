// Entries of folders as they are, for the record of an installation and its
// undoing (installer/Record.h): a link (a symbolic link; on Windows any
// reparse point, a junction too) is an entry of its own, never followed.
//
// Paths here are those of os/content.h, whose ListFolder lists a folder:
// bytes on Linux, UTF-8 on Windows (handed to the system's wide
// functions), so that a name outside the ANSI code page, which a container
// may well make, is read, written down and found again as it is.
// EntryPath (os::ContentPath) turns a path in the program's native text
// into one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/content.h"
#include "os/files.h"
#include "os/text.h"

namespace os {

// A path in the program's native text as these functions take it.
inline std::string EntryPath(const std::string& native) { return ContentPath(native); }
// Such a path as a text for the user, and in the program's native text
// (what it cannot hold replaced).
Text EntryText(const std::string& path);
std::string NativeOfEntry(const std::string& path);

enum class EntryType { kNone, kFile, kFolder, kLink, kOther };

struct EntryInfo {
  EntryType type = EntryType::kNone;
  std::uint64_t size = 0;  // a file's
  std::int64_t time = 0;   // last modified, in ns since 1970 (none for a link)
};

// What stands at the path, not following a link.
EntryInfo InfoAt(const std::string& path);
inline EntryType TypeAt(const std::string& path) { return InfoAt(path).type; }

// A time of os::FileStamp (the system's finest unit) in ns since 1970.
std::int64_t StampNanoseconds(std::int64_t stamp_time);

// Whether the folder exists and holds no entry.
bool FolderIsEmpty(const std::string& path);

// Each returns 0 or the system's error number (os::SystemReason words it).
// Makes the folder; 0 also when something is there already (what it is,
// TypeAt tells).
int MakeFolder(const std::string& path);
// Renames within a volume; a file at `to` is replaced.
int RenameEntry(const std::string& from, const std::string& to);
// Removes a file or a link (never what it points at); 0 when nothing is there.
int RemoveFile(const std::string& path);
// Removes an empty folder.
int RemoveEmptyFolder(const std::string& path);
// Copies a file to `to`, which must not exist, readable, writable and
// executable by its owner alone where files carry such bits.
int CopyNewFile(const std::string& from, const std::string& to);
// Opens a new file for writing, failing when anything is at the path.
// nullptr with errno (Linux) or the system's last error (Windows).
std::FILE* OpenNewFile(const std::string& path);

// As os::SumOfFile and os::ReadWholeFile, for such paths.
std::optional<FileSum> SumOfEntry(const std::string& path);
FileContent ReadWholeEntry(const std::string& path, std::uint64_t limit);
// A symbolic link's target; nothing for anything else (and on Windows).
std::optional<std::string> LinkTarget(const std::string& path);

// Removes from the folder the temporaries of writes and extractions that
// ended half-way: as os::RemoveStaleTemporariesAt on Linux; on Windows the
// container program's (os/container_program.h) that no running program
// holds open.
void RemoveLeftTemporaries(const std::string& folder);

// The key under which two paths are one for this system's file system: the
// path itself on Linux; in any letter case on Windows.
std::string PathKey(std::string_view path);

// `relative` ('/' between parts) below `root` as the folder spells it:
// each part that is there in the letter case it was made in.  As given on
// Linux, where another case is another name.
std::string SpeltAsStored(const std::string& root, const std::string& relative);

// The error number of "is a folder".
int FolderErrorNumber();
// The error number the last of these functions that failed left (errno, or
// the system's last error on Windows).
int LastEntryError();

}  // namespace os
