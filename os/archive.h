// Extraction containers: what kind of program a container is, and the archive
// a Windows self-extracting container carries, read without running it.
//
// A packager's container is usually a small Windows program with an archive
// appended (7z, zip or rar).  Where Windows programs cannot run natively the
// installer reads that archive itself: the folder tree, file contents and
// file times land in the destination as the container would put them there.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "os/error.h"

namespace os {

enum class ContainerKind {
  kNativeProgram,   // this system starts it itself (ELF, or a script with the execute bit)
  kWindowsArchive,  // a self-extractor: a Windows program whose archive this module reads
  kWindowsProgram,  // any other Windows program: it runs only as a program
  kNotProgram,      // anything else, or a file that cannot be read
};

// Why a Windows program is not extracted by this module (kWindowsProgram).
enum class ProgramReason {
  kPlain,              // no archive where a self-extractor keeps it
  kOtherInstaller,     // its data is another installer-maker's (`maker` names it)
  kRunsProgram,        // a self-extractor whose configuration runs a program after it
  kLibraryCannotRead,  // a valid archive this system's archive library cannot read
};

struct ContainerInfo {
  ContainerKind kind = ContainerKind::kNotProgram;
  std::uint64_t archive_offset = 0;              // kWindowsArchive: where the archive starts
  std::string format;                            // kWindowsArchive: "7z", "zip" or "rar"
  ProgramReason reason = ProgramReason::kPlain;  // kWindowsProgram
  // kOtherInstaller: the installer-maker ("NSIS", "Inno Setup"); kRunsProgram:
  // the program the configuration names; kLibraryCannotRead: the method and
  // the library's version.
  std::string detail;
};

// Tells what the file at path is.  Windows programs are told by their
// headers, whatever their permission bits say (files on Windows file systems
// are often all executable).  A Windows program is a self-extractor only
// when an archive starts exactly where its image ends, or right after a
// self-extractor's configuration text there (";!@Install@!UTF-8!" up to
// ";!@InstallEnd@!"), and that configuration runs no program: an archive
// found anywhere else belongs to the program (another installer's data),
// which only the program itself installs as Windows would.  Never throws.
ContainerInfo ClassifyContainer(const std::string& path);

// Why reading or extracting an archive failed.
enum class ArchiveProblem {
  kUnreadable,       // the container cannot be opened or holds no archive this module reads
  kDamaged,          // damaged or truncated (checksum, premature end, bad header)
  kUnsupported,      // a compression method, filter, encryption or entry kind not supported
  kUnsafeEntry,      // an entry that would land outside the destination, or a device/FIFO
  kNotForContainer,  // a zip container's entry its own program cannot extract
                     // (os::zip::ContainerExtracts)
  kWriteFailed,      // the destination refused a file or folder (permissions, disk full)
  kNoRoom,           // the destination's file system has less room than the files need
  kCancelled,        // the caller's cancel flag was set
};

// An archive failure: the problem, the entry concerned (UTF-8, "" when the
// archive as a whole is concerned) and the reason in detail as the archive
// library or the system gives it (English).  message() is an English
// sentence; the installer words its own messages from the three parts.
class ArchiveError : public Error {
 public:
  ArchiveError(ArchiveProblem problem, std::string entry, std::string detail);
  // kNoRoom: the bytes the files need and the bytes free.
  ArchiveError(std::uint64_t needed, std::uint64_t free);
  ArchiveProblem problem() const noexcept { return problem_; }
  const std::string& entry() const noexcept { return entry_; }
  const std::string& detail() const noexcept { return detail_; }
  std::uint64_t needed() const noexcept { return needed_; }
  std::uint64_t free() const noexcept { return free_; }

 private:
  ArchiveProblem problem_;
  std::string entry_;
  std::string detail_;
  std::uint64_t needed_ = 0;
  std::uint64_t free_ = 0;
};

// A size in binary megabytes, in tenths: 41943040 bytes → 400.
std::uint64_t TenthsOfMegabytes(std::uint64_t bytes);
// A size as the archive's own errors give it: "40.0 MB".
std::string Megabytes(std::uint64_t bytes);

struct ArchiveEntry {
  std::string name;  // UTF-8, as stored (folders separated by '/')
  std::uint64_t size = 0;
  bool folder = false;
  std::uint32_t crc = 0;  // a file's CRC-32 as stored (PackContainerEntries)
};

struct ExtractResult {
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
  std::uint64_t bytes = 0;  // file contents written
};

// Called on the thread that calls ExtractArchive as file content is written
// (after each block, or every few milliseconds while other threads write),
// with the bytes written so far and the total the archive's headers
// announce.  Keep it cheap (store the figures; show them elsewhere).
using ExtractProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Told of each change an extraction makes to the destination, before it is
// made, so that the change can be written down and undone.  Paths are
// relative to the destination, their parts joined by '/', as the
// destination holds them (letter case matched).  A failure it returns stops
// the extraction with kWriteFailed for the entry concerned.
class ExtractionObserver {
 public:
  virtual ~ExtractionObserver() = default;
  // Before the folder at `path` is made.  The extraction's own thread.
  virtual Status MakingFolder(const std::string& path) = 0;
  // Before a file or link is put at `path`; `replacing`: a file or link is
  // there now.  Returns where (relative to the destination, in an existing
  // folder on the same file system) the one there is to be moved before the
  // new one is put in its place, or "" to have it replaced.  The
  // extraction's own thread, in the archive's order.
  virtual Result<std::string> WritingFile(const std::string& path, bool replacing) = 0;
  // The file at `path` is in place: `size` bytes whose CRC-32 is `crc` (a
  // link: its target's).  Any of the extraction's threads.
  virtual void Wrote(const std::string& path, std::uint64_t size, std::uint32_t crc) = 0;
};

// The entries of the archive a container (kWindowsArchive) carries, held to
// the rules an extraction keeps (see ExtractArchive): an entry it would
// refuse is the error, a link judged with the archive's other links (the
// destination taken as empty).
Result<std::vector<ArchiveEntry>, ArchiveError> ListArchive(const std::string& container);

#ifdef _WIN32
// The entries the program of a container pelgar-pack made (os/
// container_program.h; a zip archive where its image ends) will extract,
// in its order: each name as it writes it below the destination (UTF-8,
// '/' between folders, "." and empty parts left out), a file's size and
// CRC-32.  Nothing when the file is no such container, or when its program
// would refuse the archive and write nothing (the same rules as
// ListArchive).
std::optional<std::vector<ArchiveEntry>> PackContainerEntries(const std::string& path);
#endif

// Reads every entry to its end, checking the archive's checksums; writes
// nothing.
Result<void, ArchiveError> TestArchive(const std::string& container);

// Extracts the archive a container carries into the existing folder
// destination: folders as stored, files replaced without asking, file times
// and permission bits kept.  The free space is checked first (kNoRoom, before
// anything is written).  Each file is written to a temporary in its folder,
// its checksum checked, and renamed into place, so a file is either whole and
// correct or absent; temporaries that a killed extraction left in the folders
// written to are removed.  Nothing is written outside destination: an entry
// whose name is absolute, holds "..", starts with a drive letter or passes
// through a symbolic link (one the archive made, or one already in the
// destination) is refused, as are device files, FIFOs and links that resolve
// outside, whatever other links (the archive's or the destination's) they
// pass through.  Entry names are Unicode (7z) or UTF-8
// flagged; zip and rar names without that flag are read in DOS code page 866
// (these packages are mostly Russian), and become the system's file-name
// encoding.  Zip members and the blocks of a 7z written by a multi-threaded
// 7-Zip are decoded and written on all cores (docs/extraction.md).  cancel
// is checked between blocks.  On failure what was already written stays (on
// all cores, files after the failing one may be among it) and the
// ArchiveError tells why, for the earliest entry that failed.
Result<ExtractResult, ArchiveError> ExtractArchive(const std::string& container,
                                                   const std::string& destination,
                                                   const ExtractProgress& progress,
                                                   const std::atomic<bool>& cancel);
// The same for a container already told (`info`, of kind kWindowsArchive,
// as ClassifyContainer gave it): its archive is read where `info` places
// it, and the file is not told again.  With an `observer`, each change is
// told to it first, and the files it moves aside count as still taking
// their room.
Result<ExtractResult, ArchiveError> ExtractArchive(const std::string& container,
                                                   const ContainerInfo& info,
                                                   const std::string& destination,
                                                   const ExtractProgress& progress,
                                                   const std::atomic<bool>& cancel,
                                                   ExtractionObserver* observer = nullptr);

}  // namespace os
