// Files and folders.
#pragma once

#include <string>
#include <string_view>

namespace os {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Joins two parts by inserting one separator, without normalising: a first
// part that already ends in a separator yields two in a row.
std::string JoinPath(std::string_view a, std::string_view b);

// The folder part of a path, ending in a separator ("" when there is none).
std::string FolderOf(std::string_view path);

bool FileExists(const std::string& path);       // a file, not a folder
bool DirectoryExists(const std::string& path);  // a folder

// Whether a file (not a folder) exists at folder + separator + the parts
// joined by separators.  Where the file system tells letter case apart, each
// part also matches a name in another case, as it would on Windows.
bool FileExistsBelow(const std::string& folder, std::initializer_list<std::string_view> parts);

// Whether the folder holds any entry besides "." and "..".  A folder that
// does not exist or cannot be listed holds none.
bool FolderHasEntries(const std::string& path);

// Creates the folder (its last level only: the parent must exist).  Throws
// os::Error with the runtime's input/output error text (InOutErrorText).
void CreateFolder(const std::string& path);

// Result of reading a whole file: error is 0 on success, else the system's
// error number.
struct FileContent {
  std::string bytes;
  int error = 0;
};
FileContent ReadWholeFile(const std::string& path);

// Replaces (or creates) the file at path so that it appears whole or not at
// all: the bytes go to a temporary file in the same folder which is then
// renamed over the target.  An existing file keeps its permission bits; a
// link is followed and its target replaced.  Returns 0 or the system's error
// number; on failure nothing is left behind.
int WriteFileAtomically(const std::string& path, std::string_view bytes);

#ifndef _WIN32
// As WriteFileAtomically, for a file that is never to be reached through a
// link: a link at path is replaced by the new file, never followed, and the
// file gets the permission bits `mode` less the user's mask.
int WriteNewFileAtomically(const std::string& path, std::string_view bytes, unsigned mode);
#endif

}  // namespace os
