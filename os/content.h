// The packer's side of the file system: a content folder listed, its files
// read only while they are still what was listed, and the files of a
// package written.
//
// Paths here are the system's own bytes on POSIX; on Windows they are
// UTF-8, so that content names may be anything the file system holds (the
// system's ANSI code page holds far less).  ContentPath turns a path in
// the system's charset (a command line's) into one of these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os/error.h"

namespace os {

std::string ContentPath(const std::string& native);

enum class EntryKind { kFile, kFolder, kLink, kOther };

// What a file is while nobody changes it: the same file (device and inode
// where the system tells them; 0 elsewhere), its size and its modification
// time in the system's finest unit.
struct FileStamp {
  std::uint64_t device = 0, inode = 0;
  std::uint64_t size = 0;
  std::int64_t time = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

struct FolderEntry {
  std::string name;  // POSIX: the bytes the system gives; Windows: UTF-8
  std::string path;  // the folder's path and the name
  EntryKind kind = EntryKind::kOther;
  std::int64_t mtime = 0;  // seconds since 1970, UTC, rounded down
  // The Unix type and permission bits.  Windows keeps none: a folder is
  // 040755, a file 0100644 (0100444 when read-only), as a Unix system
  // makes them under the usual mask.
  unsigned mode = 0;
  // Windows: whether a file may be a program is not kept; the packer tells
  // it by the file's first bytes (pack/Zip.h).
  bool execute_bits_unknown = false;
  FileStamp stamp;
};

// The folder's entries besides "." and "..", in no particular order, each
// as it is (a link is not followed); or the system's error number.
Result<std::vector<FolderEntry>, int> ListFolder(const std::string& path);

// Whether `relative` ('/' or '\' between folders, UTF-8 on Windows) below
// `folder` names a regular file, itself not a link.
bool IsPlainFileBelow(const std::string& folder, const std::string& relative);

// Error number of our own: the file is no longer the one listed, or it
// changed while it was read.
inline constexpr int kChangedWhileRead = -100;

// A content file, read (never mapped: a mapped file that shrinks ends the
// program) through a handle opened without following a link or waiting for
// a writer, and only while it is the file that was listed, unchanged in
// size and time, before and after.
class ContentFile {
 public:
  ContentFile(const std::string& path, const FileStamp& listed);
  ~ContentFile();
  ContentFile(const ContentFile&) = delete;
  ContentFile& operator=(const ContentFile&) = delete;

  // 0, the system's error number, or kChangedWhileRead.
  int error() const { return error_; }
  // Appends the `n` bytes from `at` to `out`.
  bool Read(std::uint64_t at, std::uint64_t n, std::vector<unsigned char>& out);
  // Whether the file is still as listed, after it was read.
  bool StillAsListed();

 private:
  FileStamp listed_;
  std::intptr_t handle_ = -1;
  int error_ = 0;
};

// A file made anew (none may be at its path), written from its start.
class NewFile {
 public:
  NewFile() = default;
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // 0 or the error number.  `mode`: the permission bits (less the user's
  // mask) where files carry them.
  int Create(const std::string& path, unsigned mode);
  // Gives the file exactly these permission bits where files carry them.
  int SetMode(unsigned mode);
  // Appends the bytes; 0 or the error number.
  int Write(const void* data, std::size_t n);
  // Replaces bytes written before, `at` bytes from the start.
  int WriteAt(std::uint64_t at, const void* data, std::size_t n);
  std::uint64_t size() const { return size_; }
  int Close();

 private:
  std::intptr_t handle_ = -1;
  std::uint64_t size_ = 0;
};

// The key under which two UTF-8 names that differ only in letter case are
// one name (POSIX: GLib's case folding; Windows: the system's upper case).
std::string CaseFolded(const std::string& utf8);

// Creates the folder and those missing above it; 0 or the error number.
int CreateFolders(const std::string& path);

}  // namespace os
