#include "installer/RegistryRecord.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "installer/RegistryFile.h"
#include "installer/Step.h"
#include "os/entries.h"
#include "os/files.h"
#include "texts/Texts.h"

namespace installer {

namespace {

// A command of the tool whose exit code says all: what the tool prints
// ("Unable to find the specified registry key" for a key that may well be
// missing) would only puzzle the user, who is told in the installer's words.
os::Command Quiet(std::vector<std::string> arguments) {
  os::Command command = RegistryToolCommand(std::move(arguments));
  command.quiet = true;
  return command;
}

// The tool's exit code; -1 when it could not be started.
int Run(const RegistryTool& tool, std::vector<std::string> arguments) {
  const os::ProcessResult r = os::RunAndWait(tool.Command(Quiet(std::move(arguments))));
  return r.started ? r.exit_code : -1;
}

bool Missing(const RegistryTool& tool, const std::string& key) {
  return Run(tool, {"query", key, "/ve"}) == 1;
}

// Writes a new file (an os/entries.h path) and hands it to the disk; 0 or
// the system's error.
int WriteToDisk(const std::string& path, std::string_view bytes) {
  std::FILE* file = os::OpenNewFile(path);
  if (file == nullptr) return os::LastEntryError() != 0 ? os::LastEntryError() : EIO;
  errno = 0;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
                       std::fflush(file) == 0 && os::SyncFile(file);
  const int error = written ? 0 : (errno != 0 ? errno : EIO);
  std::fclose(file);
  if (error != 0) os::RemoveFile(path);
  return error;
}

os::Error CannotWrite(const std::string& path, int error, bool russian) {
  return os::Error(texts::Say(russian, texts::Id::kRecordCannotWrite,
                              {os::Native(path), os::Utf8(os::FileErrorReason(error))}));
}

std::string ToolFailure(bool russian, const os::Command& command, int code) {
  if (code < 0) return texts::Words(russian, texts::Id::kWhyToolNotStarted, {command.line});
  return texts::Words(russian, texts::Id::kWhyToolEnded, {command.line, std::to_string(code)});
}

}  // namespace

os::Result<std::optional<os::Text>> KeepRegistryKeys(const RegistryTool& tool, RecordWriter& record,
                                                     std::string_view file, bool russian) {
  const std::string kept_file = os::JoinPath(record.folder(), kKeptRegistryFile);
  if (const int error = WriteToDisk(kept_file, file); error != 0)
    return CannotWrite(kept_file, error, russian);
  const RegistryFileKeys keys = ReadRegistryFileKeys(file);
  struct Named {
    std::string key;
    bool deleted;
  };
  std::vector<Named> named;
  for (const std::string& key : keys.written) named.push_back({key, false});
  for (const std::string& key : keys.deleted) {
    // Deleted and written again: what the import makes of it is kept.
    const bool written = std::any_of(keys.written.begin(), keys.written.end(),
                                     [&](const std::string& k) { return KeyWithin(k, key); });
    named.push_back({key, !written});
  }
  // Parents first: a key below one kept goes with it.
  std::stable_sort(named.begin(), named.end(), [](const Named& a, const Named& b) {
    return KeyDepth(a.key) < KeyDepth(b.key);
  });
  const std::string folder = os::JoinPath(record.folder(), kRegistryFolder);
  if (!named.empty()) {
    if (const int error = os::MakeFolder(folder);
        error != 0 || os::TypeAt(folder) != os::EntryType::kFolder)
      return CannotWrite(folder, error != 0 ? error : ENOTDIR, russian);
  }
  std::optional<os::Text> told;
  const auto tell = [&](const std::string& key, const std::string& why) {
    const os::Text said =
        texts::Say(russian, texts::Id::kRegistryNotKept, {os::Utf8(key), os::Utf8(why)});
    told = told ? os::Concat({*told, os::Utf8(" "), said}) : said;
  };
  std::vector<std::string> covered;
  size_t exported = 0;
  for (const Named& n : named) {
    if (std::any_of(covered.begin(), covered.end(),
                    [&](const std::string& c) { return KeyWithin(n.key, c); }))
      continue;
    // Never a line the record's reader would refuse: the whole record
    // would be lost with it.
    if (!KeepableKey(n.key)) {
      tell(n.key, texts::Words(russian, KeyDepth(n.key) < kLeastKeptDepth
                                            ? texts::Id::kWhyNearRoot
                                            : texts::Id::kWhyControlCharacter));
      continue;
    }
    RecordLine line;
    line.kind = RecordLine::Kind::kRegistry;
    line.path = n.key;
    const std::string k = std::to_string(exported + 1);
    const std::string path = os::JoinPath(folder, k + ".reg");
    // Exported beside, then written anew and handed to the disk by us.
    const std::string exported_file = path + ".export";
    const os::Command command = Quiet({"export", n.key, tool.PathForTool(exported_file), "/y"});
    const os::ProcessResult r = os::RunAndWait(tool.Command(command));
    const int code = r.started ? r.exit_code : -1;
    if (code == 0 && os::TypeAt(exported_file) == os::EntryType::kFile) {
      const os::FileContent content = os::ReadWholeEntry(exported_file, std::uint64_t{1} << 30);
      const int error = content.error != 0 ? content.error : WriteToDisk(path, content.bytes);
      os::RemoveFile(exported_file);
      // On the disk with its line: the import comes next.
      if (error != 0) return CannotWrite(path, error, russian);
      ++exported;
      line.kept = k;
      if (os::Status put = record.AddOnDisk(line); !put) return put.error();
      covered.push_back(n.key);
      continue;
    }
    os::RemoveFile(exported_file);
    // Exit code 1: no such key, or a failure of another kind.
    if (code != 1 || !Missing(tool, n.key)) {
      tell(n.key, code == 0 ? texts::Words(russian, texts::Id::kWhyNotExported, {command.line})
                            : ToolFailure(russian, command, code));
      continue;
    }
    if (n.deleted) continue;  // nothing there, and nothing made
    // The parents the import makes with it go with it.
    std::string missing = n.key;
    for (size_t depth = kLeastKeptDepth; depth < KeyDepth(n.key); ++depth) {
      std::string parent = KeyAtDepth(n.key, depth);
      if (Missing(tool, parent)) {
        missing = std::move(parent);
        break;
      }
    }
    line.path = missing;
    line.kept = "-";
    if (os::Status put = record.AddOnDisk(line); !put) return put.error();
    covered.push_back(std::move(missing));
  }
  return told;
}

std::optional<os::Text> PutRegistryKeyBack(const RegistryTool& tool, const std::string& folder,
                                           const RecordLine& line, bool russian) {
  const auto failed = [&](const os::Command& command, int code) {
    return texts::Say(russian, texts::Id::kRegistryNotRestored,
                      {os::Utf8(line.path), os::Utf8(ToolFailure(russian, command, code))});
  };
  const os::Command remove = Quiet({"delete", line.path, "/f"});
  const os::ProcessResult removed = os::RunAndWait(tool.Command(remove));
  const int code = removed.started ? removed.exit_code : -1;
  // A key that is not there (the import never ran) is as good as deleted.
  if (code != 0 && (code != 1 || !Missing(tool, line.path))) return failed(remove, code);
  if (line.kept == "-") return std::nullopt;
  const std::string path = os::JoinPath(os::JoinPath(folder, kRegistryFolder), line.kept + ".reg");
  const os::Command import = Quiet({"import", tool.PathForTool(path)});
  const os::ProcessResult imported = os::RunAndWait(tool.Command(import));
  if (!imported.started || imported.exit_code != 0)
    return failed(import, imported.started ? imported.exit_code : -1);
  return std::nullopt;
}

}  // namespace installer
