// The record of an installation: what it did to the destination, one line
// per action, written ahead of each change, so that the installation can be
// undone however it ended (installer/Uninstall.h).  It lives in the
// destination, in a hidden folder per product:
//   <destination>/.pelgar/<order>/record.txt   the lines
//   <destination>/.pelgar/<order>/kept/<n>     the originals it replaced
//   <destination>/.pelgar/<order>/Pelgar.reg   the registry file it imported
//   <destination>/.pelgar/<order>/registry/<k>.reg  registry keys before it
// where <order> counts the installations into the destination, from 1.
// The format is plain UTF-8 text, described for scripts in docs/packaging.md.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "os/archive.h"
#include "os/error.h"
#include "os/thread.h"

namespace installer {

// The folder of the records, in the destination.
inline constexpr char kRecordsFolder[] = ".pelgar";
inline constexpr char kRecordFile[] = "record.txt";
inline constexpr char kKeptFolder[] = "kept";
// The registry keys the registry file touches, as the registry tool
// exported them before the import, and the registry file kept with them.
inline constexpr char kRegistryFolder[] = "registry";
inline constexpr char kKeptRegistryFile[] = "Pelgar.reg";
// A copy of the installer, which the launcher's "Uninstall" action and the
// entry in the list of installed programs run.
#ifdef _WIN32
inline constexpr char kKeptProgram[] = "Pelgar.exe";
#else
inline constexpr char kKeptProgram[] = "pelgar";
#endif
// The first line of every record, with the format's version.
inline constexpr char kRecordHeader[] = "pelgar-record\t1";

// One action.  Paths are relative to the destination, parts joined by '/';
// a shortcut's or launcher's path is absolute.
struct RecordLine {
  enum class Kind {
    kProduct,      // product <fname>
    kOrder,        // order <n>: 1 + the highest order in the destination then
    kFolder,       // folder <path>: made by the installation (before making it)
    kDestination,  // destination: the destination itself was made by the installation
    kNew,          // new <path>: a file about to be put where there was none
    kKeep,         // keep <path> <kept>: the file there about to be moved to kept/<kept>
    kFile,         // file <path> <size> <crc-32>: put in place, as written
    kAdded,        // added <path> <size> <time>: a program added it (seen after)
    kChanged,      // changed <path> <size> <time>: a program changed it (seen after)
    kShortcut,     // shortcut <path>: the desktop shortcut, about to be written
    kLauncher,     // launcher <path>: the desktop launcher, written
    kRegistry,     // registry <key> <k>: the key as registry/<k>.reg holds it, or
                   // <k> "-": missing (its highest missing parent); before the import
    // uninstall-entry <name>: the entry in the system's list of installed
    // programs (installer/UninstallEntry.h), about to be written
    kUninstallEntry,
    kFinished,  // finished: every step ran
  };
  Kind kind = Kind::kFinished;
  std::string path;
  std::string kept;         // kKeep; kRegistry: digits or "-"
  std::uint64_t size = 0;   // kFile, kAdded, kChanged
  std::uint32_t crc = 0;    // kFile
  std::int64_t time = 0;    // kAdded, kChanged: the modification time, in ns
  std::string text;         // kProduct
  std::uint64_t order = 0;  // kOrder

  static RecordLine Of(Kind kind, std::string path = {}) {
    RecordLine line;
    line.kind = kind;
    line.path = std::move(path);
    return line;
  }
};

// A record as read.
struct Record {
  std::string folder;  // its folder's name below kRecordsFolder
  std::string product;
  std::uint64_t order = 0;
  bool finished = false;
  bool made_destination = false;  // a kDestination line
  std::vector<RecordLine> lines;  // in the order written
};

// The line's text, without its line end: fields separated by tabs, with
// backslash, tab, line ends and other control characters escaped.
std::string FormatLine(const RecordLine& line);

// Reads a record's text strictly: the header first, then one known line
// per line end, every path relative and inside the destination (no empty,
// "." or ".." part, no drive or backslash, not into kRecordsFolder), every
// kept name plain digits, each shortcut or launcher an absolute path; a
// last line without its line end (the writer killed half-way) is dropped.
// The error names the line and what is wrong with it, in the user's
// language.
// `path` names the record in the messages.
os::Result<Record> ParseRecord(std::string_view text, const std::string& path, bool russian);

// Whether a path written by an installation (relative, '/' joined) lies in
// kRecordsFolder, in any letter case.
bool InRecordsFolder(std::string_view path);

// Whether an installation here keeps its record: on both systems (a switch
// kept for a build that would leave the record's code out).
inline constexpr bool kKeepsARecord = true;

// Whether the folder holds any entry besides the records' folder: one that
// holds only records is empty to the user (the warning before a full
// folder).  Where no record is kept, whether it holds any entry.
bool HoldsMoreThanRecords(const std::string& folder);

// Writes a record as the installation goes: each line appended and handed to
// the system at once (a killed installer loses none), and flushed to the
// disk before an original is moved.  Tells the extraction where each
// original goes (os::ExtractionObserver); safe from its threads.
// (Not final: the sequence holds one through a pointer that is empty where
// no record is kept, and deletes it through its virtual destructor, which
// keeps this code out of a program that never makes one.)
class RecordWriter : public os::ExtractionObserver {
 public:
  ~RecordWriter() override;
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // Starts the record of `product` in the existing `destination`, ordered
  // after the records there (`order`, which names its folder).
  static os::Result<std::unique_ptr<RecordWriter>> Begin(const std::string& destination,
                                                         const std::string& product,
                                                         std::uint64_t order, bool russian);

  os::Status Add(const RecordLine& line);
  // The same, on the disk when this returns (ahead of a change that no
  // rename can undo: the registry import).
  os::Status AddOnDisk(const RecordLine& line);
  // Where the original at `path` is to be moved, relative to the
  // destination; the line is on the disk when this returns.
  os::Result<std::string> Keep(const std::string& path);

  os::Status MakingFolder(const std::string& path) override;
  os::Result<std::string> WritingFile(const std::string& path, bool replacing) override;
  void Wrote(const std::string& path, std::uint64_t size, std::uint32_t crc) override;

  const std::string& folder() const { return folder_; }  // the record's, full path
  // Whether a line of a change was written (anything but the product and
  // its order).
  bool changed() const { return changed_; }
  // The bytes of the files put in place so far, as their lines say.
  std::uint64_t bytes() const { return bytes_; }
  // The record of an installation that changed nothing, removed: nothing
  // is left to undo.
  void Discard();
  // Copies `program` (the installer) into the record's folder, executable;
  // its path there, or "" when it could not be copied.
  std::string KeepProgram(const std::string& program);

 private:
  RecordWriter(std::FILE* file, std::string relative, std::string folder, bool russian)
      : file_(file),
        relative_(std::move(relative)),
        folder_(std::move(folder)),
        russian_(russian) {}
  os::Status Put(const RecordLine& line, bool sync);  // mutex_ held
  os::Error Failure(int error) const;

  os::Mutex mutex_;
  std::FILE* file_;
  std::string relative_;  // the record's folder, relative to the destination
  std::string folder_;
  bool russian_;
  std::uint64_t kept_ = 0;         // the originals kept so far
  std::set<std::string> written_;  // paths this installation put files at (os::PathKey)
  bool failed_ = false;
  bool changed_ = false;
  std::uint64_t bytes_ = 0;
};

}  // namespace installer
