// Files and folders.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/error.h"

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

// The path made absolute against the working folder, "." and ".." taken
// away (links followed on POSIX); the path as given when that cannot be had.
std::string FullPath(const std::string& path);

bool FileExists(const std::string& path);       // a file, not a folder
bool DirectoryExists(const std::string& path);  // a folder

// What stands at a path, links followed (as opening or starting it would),
// told without opening it: opening a FIFO waits for a writer.  Windows
// knows only folders and files.
enum class FileType { kNone, kRegular, kFolder, kFifo, kDevice, kSocket };
FileType TypeOf(const std::string& path);

// Whether the file's permission bits let it be started as a program; nothing
// where files carry no such bits (Windows).
std::optional<bool> HasExecuteBit(const std::string& path);

// Whether a file (not a folder) exists at folder + separator + the parts
// joined by separators.  Where the file system tells letter case apart, each
// part also matches a name in another case, as it would on Windows.
// Whether `path` names `folder` or something inside it, at any depth, once both
// are resolved ("." and ".." taken away, links followed on POSIX); false
// when either does not exist.  The welcome page's pictures, style sheets
// and links to files must be.
bool IsInsideFolder(const std::string& folder, const std::string& path);

bool FileExistsBelow(const std::string& folder, std::initializer_list<std::string_view> parts);

// The path a setting relative to a folder (flink, frun) names below it.
// On Windows the two are joined as they are.  Elsewhere "\" separates
// folders as "/" does (packages are written on Windows), and a part that is
// not there in its own letter case takes the name of an entry that differs
// from it only in ASCII letter case, as on Windows; parts not found at all
// stay as written.
std::string FindPathBelow(const std::string& folder, std::string_view relative);

// Whether the folder holds any entry besides "." and "..".  A folder that
// does not exist or cannot be listed holds none.
bool FolderHasEntries(const std::string& path);

// Creates the folder (its last level only: the parent must exist).  Fails
// with "Cannot create the folder "<path>": <the cause in words>" on POSIX,
// with the runtime's input/output error text (InOutErrorText) on Windows.
Status CreateFolder(const std::string& path);

// Held while an installation runs into a folder: another installation into
// the same folder, by this program or another copy of it, cannot take it
// until this one is released (destroyed, or the process ends).  On Linux a
// lock on the folder itself, so every spelling of its path meets it; on
// Windows a name made of its full path in any letter case.
class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // Takes the lock of the existing `folder`; false when another
  // installation holds it.  A folder that cannot be opened is held by no
  // one (true): its own error comes when it is written.
  bool Take(const std::string& folder);

 private:
  std::intptr_t handle_ = -1;
};

// Whether this user may make files in the existing folder: 0, or the
// system's error number when it is a refusal (no permission, a read-only
// file system or disk); any other failure (a full disk) gives 0, for the
// steps to say with what they need.  Told by
// a real file, made where the steps will write and gone when its handle
// closes, however the process ends: on Linux one without a name (O_TMPFILE),
// on Windows one deleted on close; where the file system makes no unnamed
// files, by the system's permission check (access(2)) instead, which never
// makes anything.  Nothing is left in the folder either way.
int WriteAccessOf(const std::string& folder);

// Whether anything changed inside a folder, at any depth, since it was last
// asked (an entry made, written, renamed or removed): the system's change
// notification over the tree.  On Windows one notification for the tree; on
// Linux an inotify watch on each folder in it (up to 20,000), with those made
// meanwhile added as they come.  Neither counts the pipes a program talks
// to its server through (Wine does, all the time, even while it waits).
class FolderChanges {
 public:
  FolderChanges() = default;
  ~FolderChanges();
  FolderChanges(const FolderChanges&) = delete;
  FolderChanges& operator=(const FolderChanges&) = delete;
  void Watch(const std::string& folder);
  bool Changed();

 private:
  std::intptr_t handle_ = -1;
#ifndef _WIN32
  void WatchTree(const std::string& folder);
  std::vector<std::pair<int, std::string>> folders_;  // the watches and their folders
#endif
};

// The largest file the installer reads (settings file, banner, welcome
// pages): far above what any real package holds, and small enough to read
// into memory.
inline constexpr std::uint64_t kMaxFileSize = std::uint64_t{16} << 20;

// Error numbers of our own, beside the system's (which are all positive).
inline constexpr int kNotARegularFile = -1;  // a FIFO, a device, a socket
inline constexpr int kFileTooLarge = -2;     // more than kMaxFileSize bytes

// The reason for an error number, as the error box shows it after the path.
std::string FileErrorReason(int error);
// "Cannot open file "<path>". <reason>": a file that exists and cannot be read.
Error OpenError(const std::string& path, int error);

// Whether the file may be read whole: 0 when the path names a regular file
// of at most kMaxFileSize bytes or nothing at all, else the error number.
// Never opens the file, so a FIFO does not block.
int CheckFileToRead(const std::string& path);

// Result of reading a whole file: error is 0 on success, else the system's
// error number or one of ours above.
struct FileContent {
  std::string bytes;
  int error = 0;
};
// Reads a regular file of at most `limit` bytes; anything else (a FIFO or
// a device, which could block or never end) is refused without waiting.
FileContent ReadWholeFile(const std::string& path, std::uint64_t limit = kMaxFileSize);

// What a write does when the name it is given is a symbolic link.
enum class AtLink {
  // The settings file: a link the package put there is followed, the link
  // stays and the file it points at is written.  A link that points at
  // nothing is refused (ENOENT): it names no settings file to keep.
  kFollow,
  // A file the installer names itself (the desktop shortcut): whatever is at
  // the name, a link included, is replaced; nothing is ever written through
  // the link.
  kReplace,
};

// Replaces (or creates) the file at path so that it appears whole or not at
// all: the bytes go to a temporary file in the same folder, which takes the
// old file's owner, group and permission bits and is then renamed over it.
// Temporaries that an earlier write left behind (a process killed half-way)
// are removed first.  Where that cannot be done without changing the file's
// owner, or the folder cannot be written while the file can, the file is
// written in place and flushed instead, as the system's own profile writer
// does.  Returns 0 or the system's error number; a failure leaves the old
// file as it was and nothing beside it.
int WriteFileAtomically(const std::string& path, std::string_view bytes, AtLink at_link);

// Removes from the folder the temporaries of writes and extractions that
// ended half-way (as RemoveStaleTemporariesIn); nothing where there are
// none to find (Windows).
void RemoveStaleTemporariesAt(const std::string& folder);

// Hands what the stream holds to the system and the system's copy to the
// disk; false on a failure (errno tells it).
bool SyncFile(std::FILE* file);

// The size and CRC-32 (as zip and 7z keep it) of the regular file at path,
// not through a link; nothing when it is no such file or cannot be read.
struct FileSum {
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};
std::optional<FileSum> SumOfFile(const std::string& path);
// The same of bytes in memory.
FileSum SumOfBytes(std::string_view bytes);

// The name with every character that separates folders replaced by '_', so
// that it names one entry inside the folder it is joined to: a product name
// holding "/" or "../" cannot put the desktop shortcut anywhere else.
std::string SingleName(std::string_view name);

#ifndef _WIN32
// As WriteFileAtomically with AtLink::kReplace, for a file made anew: a link
// at path is replaced by the new file, never followed, and the file gets the
// permission bits `mode` less the user's mask, whatever was there.
int WriteNewFileAtomically(const std::string& path, std::string_view bytes, unsigned mode);

// Letter case as Windows ignores it: the key under which names that differ
// only in case are one name.  Each character of a UTF-8 name is taken in
// its simple upper case; a name that is not UTF-8 has only its ASCII letters
// folded.
std::string CaseKey(std::string_view name);

// An entry of a folder, as a match for a name.
struct NameCandidate {
  std::string name;
  bool folder = false;  // a real folder, not a link to one
};

// The entry that stands for `name` in a folder holding `candidates` (names
// of any case): the one of the name itself when it is there; otherwise, of
// those whose CaseKey is the name's, the folders first when a folder is
// wanted and the other kinds first otherwise, and among those the first in
// byte order, so that the choice does not hang on the order a folder lists
// its entries in.  Nothing when none matches.  The extraction, the install
// type's checks and the settings' paths (flink, frun) all decide by it.
const NameCandidate* PickCaseMatch(std::string_view name, bool want_folder,
                                   const std::vector<NameCandidate>& candidates);

// The entries of the open folder whose CaseKey is that of `name`.
std::vector<NameCandidate> CaseCandidatesIn(int folder, std::string_view name);

// Creates a temporary file in the open folder for a write that renames it
// into place: made unnamed, locked (flock, released however the process
// ends), and only then given its name (".pelgar-" and 16 hexadecimal
// digits), so that such a temporary found unlocked is one whose writer has
// died.  Where the file system makes no unnamed files it is made by its name
// and locked at once (".pelgar-" and 6 letters or digits).  The descriptor,
// or -1 with errno; `name` gets the name.  The lock must be held until the
// temporary has been renamed.
int CreateLockedTemporary(int folder, unsigned mode, std::string& name);

// Makes a symbolic link to `target` in the open folder under a temporary
// name, for an extraction that renames it into place, guarded by a locked
// temporary (CreateLockedTemporary) whose name with "-link" after it is the
// link's: a link found under such a name whose guard is dead or gone is
// one whose maker has died.  The guard's descriptor, or -1 with errno;
// `guard` and `link` get the names.  The guard must be kept, locked, until
// the link has been renamed, and then removed.
int CreateGuardedLink(int folder, const std::string& target, std::string& guard, std::string& link);

// Removes from the open folder the temporaries (".pelgar-" names) of
// writes and extractions that ended half-way: the user's own plain files
// that no running writer holds locked, at once when they were locked
// before they were named, else once they are a minute old; and the links
// of extractions (CreateGuardedLink) whose guard is gone or is such a
// file.
void RemoveStaleTemporariesIn(int folder);

// Writes all of `bytes` to fd, again after an interruption; false on an
// error (errno tells it).
bool WriteAll(int fd, std::string_view bytes);
#endif

}  // namespace os
