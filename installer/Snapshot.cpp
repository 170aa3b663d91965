#include "installer/Snapshot.h"

#include <chrono>
#include <filesystem>
#include <system_error>

namespace installer {

namespace fs = std::filesystem;

Snapshot TakeSnapshot(const std::string& folder) {
  Snapshot snapshot;
  std::error_code e;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, e);
  for (; !e && it != fs::recursive_directory_iterator(); it.increment(e)) {
    std::string relative = it->path().lexically_relative(folder).generic_string();
    if (InRecordsFolder(relative)) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code f;
    const fs::file_status status = it->symlink_status(f);
    SnapshotEntry entry;
    entry.folder = status.type() == fs::file_type::directory;
    if (status.type() == fs::file_type::regular) entry.size = it->file_size(f);
    if (status.type() != fs::file_type::symlink) {
      entry.time = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       it->last_write_time(f).time_since_epoch())
                       .count();
    }
    snapshot.emplace(std::move(relative), entry);
  }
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
