#include "installer/Uninstall.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "installer/RegistryFile.h"
#include "installer/RegistryRecord.h"
#include "installer/SystemSteps.h"
#include "os/entries.h"
#include "os/files.h"
#include "os/temporary_copy.h"
#include "os/thread.h"
#include "os/uninstall_entry.h"
#include "texts/Texts.h"

namespace installer {

namespace {

using Kind = RecordLine::Kind;
using Type = os::EntryType;

// The record's path below the destination as this system writes it.
std::string Below(const std::string& destination, std::string_view relative) {
  std::string native(relative);
  std::replace(native.begin(), native.end(), '/', os::kPathSeparator);
  return os::JoinPath(destination, native);
}

Type TypeAt(const std::string& path) { return os::TypeAt(path); }

bool Gone(Type type) { return type == Type::kNone; }

// Whether every folder on the way to `relative` below the destination is a
// real folder or missing: nothing the record names is reached through a
// link.  The last part may be anything.
bool NoLinkOnTheWay(const std::string& destination, std::string_view relative) {
  size_t at = 0;
  while ((at = relative.find('/', at)) != std::string_view::npos) {
    const Type type = TypeAt(Below(destination, relative.substr(0, at)));
    if (type == Type::kNone) return true;
    if (type != Type::kFolder) return false;
    ++at;
  }
  return true;
}

os::Error Unusable(const std::string& record, size_t line, texts::Id why, bool russian) {
  return os::Error(texts::Say(russian, texts::Id::kRecordUnusable,
                              {os::EntryText(record), os::Utf8(std::to_string(line)),
                               os::Utf8(texts::Words(russian, why))}));
}

std::string RecordPath(const std::string& destination, const Record& record) {
  return os::JoinPath(os::JoinPath(os::JoinPath(destination, kRecordsFolder), record.folder),
                      kRecordFile);
}

// The record checked against the folder as it is now: each path reached
// through real folders only; a folder line names no file, a file line no
// folder it did not make.
os::Status CheckAgainstFolder(const std::string& destination, const Record& record, bool russian) {
  const std::string path = RecordPath(destination, record);
  const std::string own = os::JoinPath(os::JoinPath(destination, kRecordsFolder), record.folder);
  std::optional<RegistryFileKeys> registry_file;  // the kept one, once read
  for (size_t i = 0; i < record.lines.size(); ++i) {
    const RecordLine& line = record.lines[i];
    const size_t number = i + 2;  // after the header
    switch (line.kind) {
      case Kind::kFolder:
      case Kind::kNew:
      case Kind::kKeep:
      case Kind::kFile:
      case Kind::kAdded:
      case Kind::kChanged: {
        if (!NoLinkOnTheWay(destination, line.path))
          return Unusable(path, number, texts::Id::kWhyThroughLink, russian);
        const Type type = TypeAt(Below(destination, line.path));
        const bool folder = line.kind == Kind::kFolder;
        if (folder && type == Type::kLink)
          return Unusable(path, number, texts::Id::kWhyThroughLink, russian);
        if (!Gone(type) && type != Type::kFolder && type != Type::kFile && type != Type::kLink) {
          return Unusable(path, number, texts::Id::kWhyNotRegular, russian);
        }
        break;
      }
      case Kind::kShortcut:
      case Kind::kLauncher: {
        // Only a shortcut or launcher file of ours: never any other file.
        const std::string& p = line.path;
        const bool named = p.ends_with(".lnk") || p.ends_with(".desktop");
        const Type type = TypeAt(p);
        if (!named || (!Gone(type) && type != Type::kFile))
          return Unusable(path, number, texts::Id::kWhyNotRegular, russian);
        break;
      }
      case Kind::kRegistry: {
        // Only a key the registry file kept with the record touches, or a
        // parent it made; only an export in the record's own folder.
        if (!registry_file) {
          const std::string kept = os::JoinPath(own, kKeptRegistryFile);
          if (TypeAt(kept) != Type::kFile)
            return Unusable(path, number, texts::Id::kWhyNotInRegistryFile, russian);
          const os::FileContent content = os::ReadWholeEntry(kept, std::uint64_t{1} << 30);
          if (content.error != 0) return os::OpenError(kept, content.error);
          registry_file = ReadRegistryFileKeys(content.bytes);
        }
        // A parent only as missing: an export is of a key the file names.
        if (line.kept == "-" ? !NamedOrParent(line.path, *registry_file)
                             : !Named(line.path, *registry_file))
          return Unusable(path, number, texts::Id::kWhyNotInRegistryFile, russian);
        if (line.kept == "-") break;
        const std::string folder = os::JoinPath(own, kRegistryFolder);
        if (TypeAt(folder) != Type::kFolder)
          return Unusable(path, number, texts::Id::kWhyThroughLink, russian);
        if (TypeAt(os::JoinPath(folder, line.kept + ".reg")) != Type::kFile)
          return Unusable(path, number, texts::Id::kWhyNotRegular, russian);
        break;
      }
      default:
        break;
    }
  }
  return {};
}

// The paths a record's installation put files at, and those whose files it
// found there (and kept, or saw a program change), as the file system keys
// them (os::PathKey).
std::set<std::string> PathsWritten(const Record& record) {
  std::set<std::string> paths;
  for (const RecordLine& line : record.lines) {
    if (line.kind == Kind::kNew || line.kind == Kind::kKeep || line.kind == Kind::kFile ||
        line.kind == Kind::kAdded)
      paths.insert(os::PathKey(line.path));
  }
  return paths;
}

bool SameContent(const std::string& path, Type type, std::uint64_t size, std::uint32_t crc);

// Whether each file the newest line of its path names is as written, all
// read at once on several threads (reading is most of an uninstall's time).
std::map<std::string, bool> CheckFiles(const std::string& destination,
                                       const std::vector<RecordLine>& lines) {
  std::map<std::string, bool> same;
  std::vector<const RecordLine*> newest;
  for (size_t n = lines.size(); n-- > 0;) {
    if (lines[n].kind == Kind::kFile && same.emplace(lines[n].path, false).second)
      newest.push_back(&lines[n]);
  }
  std::vector<char> results(newest.size(), 0);
  os::Mutex mutex;
  size_t next = 0;
  const auto work = [&] {
    for (;;) {
      size_t i = 0;
      {
        const os::Hold lock(mutex);
        if (next == newest.size()) return;
        i = next++;
      }
      const RecordLine& line = *newest[i];
      const std::string path = Below(destination, line.path);
      results[i] = SameContent(path, TypeAt(path), line.size, line.crc) ? 1 : 0;
    }
  };
  {
    std::vector<std::unique_ptr<os::Thread>> threads;
    const size_t count = std::min<size_t>(8, newest.size() / 16 + 1);
    for (size_t t = 1; t < count; ++t) threads.push_back(std::make_unique<os::Thread>(work));
    work();
  }  // joined
  for (size_t i = 0; i < newest.size(); ++i) same[newest[i]->path] = results[i] != 0;
  return same;
}

bool SameContent(const std::string& path, Type type, std::uint64_t size, std::uint32_t crc) {
  if (type == Type::kLink) {
    const std::optional<std::string> target = os::LinkTarget(path);
    if (!target) return false;
    const os::FileSum sum = os::SumOfBytes(*target);
    return sum.size == size && sum.crc == crc;
  }
  const std::optional<os::FileSum> sum = os::SumOfEntry(path);
  return sum && sum->size == size && sum->crc == crc;
}

bool SteamGame(const std::string& destination) {
  std::string lower = destination;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::replace(lower.begin(), lower.end(), '\\', '/');
  return lower.find("/steamapps/common/") != std::string::npos;
}

}  // namespace

os::Result<std::vector<Record>> ReadRecords(const std::string& destination, bool russian) {
  std::vector<Record> records;
  const std::string folder = os::JoinPath(os::EntryPath(destination), kRecordsFolder);
  const Type type = TypeAt(folder);
  if (Gone(type)) return records;
  if (type != Type::kFolder) return Unusable(folder, 0, texts::Id::kWhyThroughLink, russian);
  std::vector<std::string> names;
  if (const auto entries = os::ListFolder(folder)) {
    for (const os::FolderEntry& entry : *entries) names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string own = os::JoinPath(folder, name);
    const std::string path = os::JoinPath(own, kRecordFile);
    if (TypeAt(own) != Type::kFolder || TypeAt(path) != Type::kFile)
      return Unusable(path, 0, texts::Id::kWhyNotRegular, russian);
    const std::string kept = os::JoinPath(own, kKeptFolder);
    if (!Gone(TypeAt(kept)) && TypeAt(kept) != Type::kFolder)
      return Unusable(kept, 0, texts::Id::kWhyThroughLink, russian);
    const os::FileContent content = os::ReadWholeEntry(path, std::uint64_t{1} << 30);
    if (content.error != 0) return os::OpenError(os::NativeOfEntry(path), content.error);
    os::Result<Record> record = ParseRecord(content.bytes, path, russian);
    if (!record) return record.error();
    record->folder = name;
    // By their order; of equal orders (a record copied by hand), by name.
    auto at = records.end();
    while (at != records.begin() && (at - 1)->order > record->order) --at;
    records.insert(at, *std::move(record));
  }
  return records;
}

std::vector<os::Text> DescribeRecords(const std::vector<Record>& records, bool russian) {
  std::vector<os::Text> lines;
  for (const Record& r : records) {
    size_t files = 0;
    size_t kept = 0;
    for (const RecordLine& line : r.lines) {
      files += line.kind == Kind::kNew || line.kind == Kind::kAdded ? 1 : 0;
      files += line.kind == Kind::kKeep ? 1 : 0;
      kept += line.kind == Kind::kKeep ? 1 : 0;
    }
    lines.push_back(
        texts::Say(russian, r.finished ? texts::Id::kListedFinished : texts::Id::kListedUnfinished,
                   {os::Utf8(std::to_string(r.order)), os::EntryText(r.product),
                    os::Utf8(std::to_string(files)), os::Utf8(std::to_string(kept))}));
  }
  return lines;
}

os::Result<UninstallPlan> PlanUninstall(const std::string& destination, const std::string& product,
                                        bool russian) {
  os::Result<std::vector<Record>> records = ReadRecords(destination, russian);
  if (!records) return records.error();
  if (records->empty())
    return os::Error(texts::Say(russian, texts::Id::kNothingRecorded, {os::Native(destination)}));
  size_t chosen = records->size() - 1;
  if (!product.empty()) {
    chosen = records->size();
    const std::string wanted = os::EntryPath(product);
    for (size_t i = 0; i < records->size(); ++i) {
      if ((*records)[i].product == wanted) chosen = i;
    }
    if (chosen == records->size()) {
      return os::Error(texts::Say(russian, texts::Id::kProductNotRecorded,
                                  {os::Native(product), os::Native(destination)}));
    }
  }
  const Record& record = (*records)[chosen];
  if (os::Status checked = CheckAgainstFolder(os::EntryPath(destination), record, russian);
      !checked)
    return checked.error();
  // A later installation that replaced or changed one of its files holds
  // what undoing this one would put back.
  const std::set<std::string> mine = PathsWritten(record);
  for (size_t i = chosen + 1; i < records->size(); ++i) {
    for (const RecordLine& line : (*records)[i].lines) {
      if ((line.kind == Kind::kKeep || line.kind == Kind::kChanged) &&
          mine.contains(os::PathKey(line.path))) {
        return os::Error(texts::Say(russian, texts::Id::kLaterInstallation,
                                    {os::EntryText(record.product), os::Native(destination),
                                     os::EntryText((*records)[i].product)}));
      }
    }
  }
  UninstallPlan plan;
  plan.destination = destination;
  plan.record = record;
  std::set<std::string> files;
  for (const RecordLine& line : record.lines) {
    if (line.kind == Kind::kNew || line.kind == Kind::kFile || line.kind == Kind::kAdded)
      files.insert(line.path);
    if (line.kind == Kind::kKeep) ++plan.originals;
  }
  plan.files = files.size();
  return plan;
}

os::Text UninstallQuestion(const UninstallPlan& plan, bool russian) {
  return texts::Say(
      russian, texts::Id::kUninstallQuestion,
      {os::EntryText(plan.record.product), os::Native(plan.destination),
       os::Utf8(std::to_string(plan.files)), os::Utf8(std::to_string(plan.originals))});
}

UninstallResult Uninstall(const UninstallPlan& plan, bool russian,
                          const std::function<void(std::size_t, std::size_t)>& progress) {
  UninstallResult result;
  const std::string destination = os::EntryPath(plan.destination);
  const std::string own =
      os::JoinPath(os::JoinPath(destination, kRecordsFolder), plan.record.folder);
  const std::string kept_folder = os::JoinPath(own, kKeptFolder);
  std::set<std::string> handled;  // paths whose newest file line was taken
  std::set<std::string> changed;  // files the user changed since: kept
  std::set<std::string> counted;  // files removed
  std::vector<os::Text> not_restored;
  std::unique_ptr<RegistryTool> registry;  // made at the first registry line
  bool registry_looked_for = false;
  const auto fail = [&](texts::Id id, const std::string& path, int error) {
    result.told.push_back(
        texts::Say(russian, id, {os::EntryText(path), os::Native(os::SystemReason(error))}));
    result.failed = true;
  };
  const auto remove_file = [&](const std::string& relative, const std::string& path) {
    if (const int error = os::RemoveFile(path); error != 0)
      return fail(texts::Id::kCannotRemove, path, error);
    if (counted.insert(relative).second) ++result.removed;
  };
  const std::vector<RecordLine>& lines = plan.record.lines;
  const std::map<std::string, bool> same = CheckFiles(destination, lines);
  // What an extraction stopped half-way left in the folders it wrote to.
  std::set<std::string> folders{destination};
  for (const RecordLine& line : lines) {
    if (line.kind == Kind::kShortcut || line.kind == Kind::kLauncher || line.path.empty()) continue;
    const size_t slash = line.path.rfind('/');
    if (line.kind == Kind::kFolder) folders.insert(Below(destination, line.path));
    if (slash != std::string::npos) folders.insert(Below(destination, line.path.substr(0, slash)));
  }
  for (const std::string& folder : folders) {
    if (TypeAt(folder) == Type::kFolder) os::RemoveLeftTemporaries(folder);
  }
  for (size_t n = lines.size(); n-- > 0;) {
    if (progress) progress(lines.size() - n, lines.size());
    const RecordLine& line = lines[n];
    const std::string path = line.kind == Kind::kShortcut || line.kind == Kind::kLauncher
                                 ? line.path
                                 : Below(destination, line.path);
    const os::EntryInfo info = os::InfoAt(path);
    const Type type = info.type;
    const bool file_like = type == Type::kFile || type == Type::kLink;
    switch (line.kind) {
      case Kind::kFile:
        if (!handled.insert(line.path).second || !file_like) break;
        if (const auto found = same.find(line.path); found != same.end() && found->second) {
          remove_file(line.path, path);
        } else {
          changed.insert(line.path);
        }
        break;
      case Kind::kAdded:
        if (!handled.insert(line.path).second || !file_like) break;
        // Told by its size and time, as it was seen: its data is not read.
        if (type == Type::kFile && info.size == line.size && info.time == line.time) {
          remove_file(line.path, path);
        } else {
          changed.insert(line.path);
        }
        break;
      case Kind::kNew:
        // Put there by an installation that was stopped before it said so.
        if (handled.insert(line.path).second && file_like) remove_file(line.path, path);
        break;
      case Kind::kKeep: {
        const std::string original = os::JoinPath(kept_folder, line.kept);
        if (Gone(TypeAt(original))) break;  // never moved: it is still in its place
        std::string to = path;
        if (changed.contains(line.path)) {
          // The user's file stays; the original goes beside it.
          to = path + ".original";
          for (int i = 2; !Gone(TypeAt(to)); ++i) to = path + ".original." + std::to_string(i);
          result.told.push_back(texts::Say(russian, texts::Id::kKeptChangedOriginalBeside,
                                           {os::EntryText(path), os::EntryText(to)}));
          changed.erase(line.path);
        } else if (type == Type::kFolder) {
          fail(texts::Id::kCannotPutBack, path, os::FolderErrorNumber());
          break;
        } else if (file_like) {
          // What an installation stopped half-way put there goes first:
          // the original gets its own name back, in its own letter case
          // where the file system ignores case.
          if (const int error = os::RemoveFile(path); error != 0) {
            fail(texts::Id::kCannotPutBack, path, error);
            break;
          }
        }
        if (const int error = os::RenameEntry(original, to); error != 0) {
          fail(texts::Id::kCannotPutBack, path, error);
          break;
        }
        ++result.restored;
        break;
      }
      case Kind::kFolder:
        if (type == Type::kFolder && os::FolderIsEmpty(path)) os::RemoveEmptyFolder(path);
        break;
      case Kind::kChanged:
        not_restored.push_back(
            texts::Say(russian, texts::Id::kNotRestorable, {os::EntryText(path)}));
        break;
      case Kind::kUninstallEntry: {
        // Listed for as long as something is left to undo.
        if (result.failed) break;
        if (os::Status removed = os::RemoveUninstallEntry(line.path); !removed) {
          result.told.push_back(texts::Say(russian, texts::Id::kCannotRemove,
                                           {os::Native(std::string("HKEY_CURRENT_USER\\") +
                                                       os::kUninstallEntries + "\\" + line.path),
                                            removed.error().message()}));
          result.failed = true;
        }
        break;
      }
      case Kind::kShortcut:
      case Kind::kLauncher:
        if (type == Type::kFile) os::RemoveFile(path);
        break;
      case Kind::kRegistry: {
        if (!registry_looked_for) registry = MakeRegistryTool(destination);
        registry_looked_for = true;
        std::optional<os::Text> failure;
        if (registry == nullptr) {
          failure = texts::Say(
              russian, texts::Id::kRegistryNotRestored,
              {os::Utf8(line.path),
               os::Utf8(texts::Words(russian, texts::Id::kNoRegistryTool, {destination}))});
        } else {
          failure = PutRegistryKeyBack(*registry, own, line, russian);
        }
        if (failure) {
          result.told.push_back(*std::move(failure));
          result.failed = true;
        }
        break;
      }
      default:
        break;
    }
  }
  for (const std::string& relative : changed) {
    result.told.push_back(texts::Say(russian, texts::Id::kKeptChanged,
                                     {os::EntryText(Below(destination, relative))}));
  }
  if (!not_restored.empty()) {
    result.told.insert(result.told.end(), not_restored.begin(), not_restored.end());
    result.told.push_back(texts::Say(russian, SteamGame(destination)
                                                  ? texts::Id::kRestoreSteamGame
                                                  : texts::Id::kRestoreFromBackup));
  }
  if (!result.failed) {
    os::RemoveEmptyFolder(kept_folder);
    // The exports (and what an export stopped half-way left), never
    // through a link.
    const std::string registry_folder = os::JoinPath(own, kRegistryFolder);
    if (TypeAt(registry_folder) == Type::kFolder) {
      if (const auto entries = os::ListFolder(registry_folder)) {
        for (const os::FolderEntry& entry : *entries) {
          if (TypeAt(entry.path) == Type::kFile) os::RemoveFile(entry.path);
        }
      }
      os::RemoveEmptyFolder(registry_folder);
    }
    if (TypeAt(os::JoinPath(own, kKeptRegistryFile)) == Type::kFile)
      os::RemoveFile(os::JoinPath(own, kKeptRegistryFile));
    // The kept copy of the installer may be what undoes this, through a
    // copy of its own that waits for it (os/temporary_copy.h): the copy
    // and the record go once it has ended.  A copy stopped before then
    // leaves the record, whose undoing finds nothing left to undo.
    const bool remove_destination = plan.record.made_destination && !plan.keep_destination;
    os::AfterStarterEnds([own, destination, remove_destination] {
      if (TypeAt(os::JoinPath(own, kKeptProgram)) == Type::kFile)
        os::RemoveFile(os::JoinPath(own, kKeptProgram));
      os::RemoveFile(os::JoinPath(own, kRecordFile));
      os::RemoveEmptyFolder(own);
      const std::string records = os::JoinPath(destination, kRecordsFolder);
      if (os::FolderIsEmpty(records)) os::RemoveEmptyFolder(records);
      // The folder the installation made for the product, once empty:
      // never one that was there before, never one that holds anything.
      if (remove_destination && TypeAt(destination) == Type::kFolder &&
          os::FolderIsEmpty(destination))
        os::RemoveEmptyFolder(destination);
    });
  }
  return result;
}

os::Text UninstalledText(const UninstallPlan& plan, const UninstallResult& result, bool russian) {
  return texts::Say(
      russian, texts::Id::kUninstalledFrom,
      {os::EntryText(plan.record.product), os::Native(plan.destination),
       os::Utf8(std::to_string(result.removed)), os::Utf8(std::to_string(result.restored))});
}

}  // namespace installer
