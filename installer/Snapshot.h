// What a folder holds, seen without reading any file's data: the names,
// sizes and modification times below it.  An installation that runs a
// program the installer cannot look into (another tool's installer, any
// program) compares the destination before and after it, and writes what
// was added and changed into its record (installer/Record.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "installer/Record.h"
#include "os/error.h"

namespace installer {

struct SnapshotEntry {
  bool folder = false;
  std::uint64_t size = 0;
  std::int64_t time = 0;  // modification time, ns
};
// By path relative to the folder, parts joined by '/'; links are entries
// of their own, never followed; the records' folder is left out.
using Snapshot = std::map<std::string, SnapshotEntry>;

Snapshot TakeSnapshot(const std::string& folder);

// The record's lines for what changed from `before` to `after`: folders
// made (parents first), files added and files changed.  What went missing
// cannot be undone and is not written.
os::Status RecordChanges(const Snapshot& before, const Snapshot& after, RecordWriter& record);

}  // namespace installer
