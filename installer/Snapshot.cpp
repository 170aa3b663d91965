#include "installer/Snapshot.h"

#include "os/entries.h"

namespace installer {

namespace {

// The entries below `path` into the snapshot under `relative` ("" at the
// top, else ending in '/'); a folder that cannot be listed is an entry
// with nothing below it.
void TakeBelow(const std::string& path, const std::string& relative, Snapshot& snapshot) {
  const auto entries = os::ListFolder(path);
  if (!entries) return;
  for (const os::FolderEntry& entry : *entries) {
    std::string name = relative + entry.name;
    if (InRecordsFolder(name)) continue;
    SnapshotEntry seen;
    seen.folder = entry.kind == os::EntryKind::kFolder;
    seen.size = entry.kind == os::EntryKind::kFile ? entry.stamp.size : 0;
    // A link's own time is not kept: what it points at is its content.
    if (entry.kind != os::EntryKind::kLink) seen.time = os::StampNanoseconds(entry.stamp.time);
    if (seen.folder) TakeBelow(entry.path, name + "/", snapshot);
    snapshot.emplace(std::move(name), seen);
  }
}

}  // namespace

Snapshot TakeSnapshot(const std::string& folder) {
  Snapshot snapshot;
  TakeBelow(os::EntryPath(folder), "", snapshot);
  return snapshot;
}

os::Status RecordChanges(const Snapshot& before, const Snapshot& after, RecordWriter& record) {
  for (const auto& [path, entry] : after) {
    const auto was = before.find(path);
    RecordLine line;
    line.path = path;
    line.size = entry.size;
    line.time = entry.time;
    if (entry.folder) {
      if (was != before.end() && was->second.folder) continue;
      line.kind = RecordLine::Kind::kFolder;
    } else if (was == before.end() || was->second.folder) {
      line.kind = RecordLine::Kind::kAdded;
    } else if (was->second.size != entry.size || was->second.time != entry.time) {
      line.kind = RecordLine::Kind::kChanged;
    } else {
      continue;
    }
    if (os::Status added = record.Add(line); !added) return added;
  }
  return {};
}

}  // namespace installer
