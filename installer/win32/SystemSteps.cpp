// installer/SystemSteps.h on Windows: the system runs every container and
// the registry tool itself, as it always has.  What a container changes is
// written into the installation's record: for one that pelgar-pack made,
// from its zip directory before it runs (the originals it will replace
// moved aside first) and after; for any other program, by comparing the
// destination before and after it.
#include "installer/SystemSteps.h"

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "installer/PackageFiles.h"
#include "installer/Snapshot.h"
#include "os/archive.h"
#include "os/desktop.h"
#include "os/entries.h"
#include "texts/Texts.h"

namespace installer {

namespace {

// A container's step, written into the record as it goes (see above).
class RecordedContainerStep final : public Step {
 public:
  RecordedContainerStep(const std::string& program, const std::string& destination, bool russian,
                        RecordWriter& record)
      : program_(ContainerCommand(program, destination), "", russian),
        destination_(destination),
        root_(os::EntryPath(destination)),
        russian_(russian),
        record_(record) {}
  const std::string& name() const override { return program_.name(); }
  bool WillRun() override { return program_.WillRun(); }
  os::Result<bool, CannotStart> Begin() override;
  StepOutcome Run() override;
  void Cancel() override { program_.Cancel(); }
  StepProgress Progress() override { return program_.Progress(); }

 private:
  // The record's lines for the entries, and the originals moved aside;
  // false, with failure_ set, when the record refused one.
  bool Prepare(const std::vector<os::ArchiveEntry>& entries);
  void PutOriginalsBack();
  std::string Full(const std::string& relative) const { return os::JoinPath(root_, relative); }

  ProgramStep program_;
  std::string destination_;
  std::string root_;  // the destination as os/entries.h takes it
  bool russian_;
  RecordWriter& record_;
  // pelgar-pack's container: the files it writes (the last entry of each
  // path, in any letter case); any other program: the destination before.
  std::optional<std::vector<os::ArchiveEntry>> files_;
  Snapshot before_;
  std::vector<std::pair<std::string, std::string>> moved_;  // original, where it went
  std::optional<os::Error> failure_;
};

// Whether every folder on the way to `relative` is a real folder or
// missing: the container program would write through a link, and what lies
// beyond it is not the destination's.
bool RealFoldersOnTheWay(const std::string& root, const std::string& relative) {
  for (size_t at = relative.find('/'); at != std::string::npos; at = relative.find('/', at + 1)) {
    const os::EntryType type = os::TypeAt(os::JoinPath(root, relative.substr(0, at)));
    if (type == os::EntryType::kNone) return true;
    if (type != os::EntryType::kFolder) return false;
  }
  return true;
}

bool RecordedContainerStep::Prepare(const std::vector<os::ArchiveEntry>& entries) {
  // The last entry of a path is the one that stays (the program writes them
  // in their order, each over the one before).
  std::vector<char> last(entries.size(), 0);
  {
    std::set<std::string> seen;
    for (size_t i = entries.size(); i-- > 0;)
      last[i] = seen.insert(os::PathKey(entries[i].name)).second ? 1 : 0;
  }
  std::set<std::string> folders;  // made by this container, by key
  std::vector<os::ArchiveEntry> files;
  const auto fail = [this](const os::Error& error) {
    failure_ = error;
    PutOriginalsBack();
    return false;
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    const os::ArchiveEntry& entry = entries[i];
    if (!RealFoldersOnTheWay(root_, entry.name)) continue;
    // Its folders, parents first, then a folder entry itself.
    const std::string folder_path = entry.folder ? entry.name + "/" : entry.name;
    for (size_t at = folder_path.find('/'); at != std::string::npos;
         at = folder_path.find('/', at + 1)) {
      const std::string folder = folder_path.substr(0, at);
      if (os::TypeAt(Full(folder)) != os::EntryType::kNone ||
          !folders.insert(os::PathKey(folder)).second)
        continue;
      if (os::Status told = record_.MakingFolder(folder); !told) return fail(told.error());
    }
    if (entry.folder || last[i] == 0) continue;
    os::ArchiveEntry file = entry;
    const os::EntryType type = os::TypeAt(Full(file.name));
    // A folder where the file goes: the program fails on it, and it stays.
    if (type == os::EntryType::kFolder) continue;
    // A file replaced is written down as the folder spells it: it is put
    // back under its own name.
    if (type != os::EntryType::kNone) file.name = os::SpeltAsStored(root_, file.name);
    const os::Result<std::string> kept =
        record_.WritingFile(file.name, type != os::EntryType::kNone);
    if (!kept) return fail(kept.error());
    if (!kept->empty()) {
      const std::string original = Full(file.name);
      const std::string aside = Full(*kept);
      if (const int error = os::RenameEntry(original, aside); error != 0) {
        return fail(
            os::Error(texts::Say(russian_, texts::Id::kCannotMoveOriginal,
                                 {os::EntryText(original), os::Native(os::SystemReason(error))})));
      }
      moved_.emplace_back(original, aside);
    }
    files.push_back(std::move(file));
  }
  files_ = std::move(files);
  return true;
}

void RecordedContainerStep::PutOriginalsBack() {
  for (auto it = moved_.rbegin(); it != moved_.rend(); ++it) os::RenameEntry(it->second, it->first);
  moved_.clear();
}

os::Result<bool, CannotStart> RecordedContainerStep::Begin() {
  const ProgramPlace place = WhereLookedFirst(program_.name());
  std::optional<std::vector<os::ArchiveEntry>> entries;
  if (place.type == os::FileType::kRegular) entries = os::PackContainerEntries(place.path);
  if (entries) {
    if (!Prepare(*entries)) return true;  // Run fails with the record's error
  } else {
    // A program that cannot be looked into: the folder is compared after it.
    before_ = TakeSnapshot(destination_);
  }
  os::Result<bool, CannotStart> began = program_.Begin();
  // Not started after all: the originals go back where they were.
  if (!began || !*began) PutOriginalsBack();
  return began;
}

StepOutcome RecordedContainerStep::Run() {
  if (failure_) return {.exit_code = 0, .error = failure_};
  StepOutcome outcome = program_.Run();
  if (files_) {
    // As the program wrote them, having checked each one's CRC-32: those
    // that are there, of their size (a program stopped half-way left the
    // others out).
    for (const os::ArchiveEntry& file : *files_) {
      const os::EntryInfo info = os::InfoAt(Full(file.name));
      if (info.type == os::EntryType::kFile && info.size == file.size)
        record_.Wrote(file.name, file.size, file.crc);
    }
    return outcome;
  }
  if (os::Status recorded = RecordChanges(before_, TakeSnapshot(destination_), record_);
      !recorded && !outcome.error)
    outcome.error = recorded.error();
  return outcome;
}

}  // namespace

std::unique_ptr<Step> MakeContainerStep(const std::string& program, const std::string& destination,
                                        const settings::Settings& settings, RecordWriter* record) {
  if (record != nullptr) {
    return std::make_unique<RecordedContainerStep>(program, destination,
                                                   settings::Russian(settings), *record);
  }
  return std::make_unique<ProgramStep>(ContainerCommand(program, destination), "",
                                       settings::Russian(settings));
}

namespace {

// The registry tool runs as it is, given paths as they are; its arguments,
// UTF-8 as the record keeps keys and paths, in the ANSI code page the
// system starts it with.
class SystemRegistryTool final : public RegistryTool {
 public:
  os::Command Command(const os::Command& as_on_windows) const override {
    std::vector<std::string> native;
    for (const std::string& argument : as_on_windows.arguments)
      native.push_back(os::Utf8ToNative(argument));
    os::Command command = RegistryToolCommand(std::move(native));
    command.quiet = as_on_windows.quiet;
    return command;
  }
  std::string PathForTool(const std::string& path) const override { return path; }
};

// The registry step of an installation that keeps its record: the keys the
// registry file touches kept before the import (installer/RegistryRecord.h),
// then "reg import Pelgar.reg" as always.
class RecordedRegistryStep final : public Step {
 public:
  RecordedRegistryStep(bool russian, RecordWriter& record)
      : import_(RegistryCommand(), kRegistryFile, russian), russian_(russian), record_(record) {}
  const std::string& name() const override { return import_.name(); }
  bool WillRun() override { return import_.WillRun(); }
  std::optional<os::Text> Notice() const override { return told_; }
  os::Result<bool, CannotStart> Begin() override {
    if (!os::FileExists(kRegistryFile)) return false;
    const os::FileContent content = os::ReadWholeFile(kRegistryFile, std::uint64_t{1} << 30);
    os::Result<std::optional<os::Text>> kept =
        content.error != 0
            ? os::Result<std::optional<os::Text>>(os::OpenError(kRegistryFile, content.error))
            : KeepRegistryKeys(SystemRegistryTool(), record_, content.bytes, russian_);
    if (!kept) {
      failure_ =
          os::Error(texts::Say(russian_, texts::Id::kRegistryStopped, {kept.error().message()}));
      return true;
    }
    told_ = *std::move(kept);
    return import_.Begin();
  }
  StepOutcome Run() override {
    if (failure_) return {.error = failure_};
    return import_.Run();
  }
  void Cancel() override {
    if (!failure_) import_.Cancel();
  }
  StepProgress Progress() override { return failure_ ? StepProgress{} : import_.Progress(); }

 private:
  ProgramStep import_;
  bool russian_;
  RecordWriter& record_;
  std::optional<os::Text> told_;
  std::optional<os::Error> failure_;
};

}  // namespace

std::unique_ptr<Step> MakeRegistryStep(const std::string&, const settings::Settings& settings,
                                       RecordWriter* record) {
  if constexpr (kKeepsARecord) {
    if (record != nullptr)
      return std::make_unique<RecordedRegistryStep>(settings::Russian(settings), *record);
  }
  return std::make_unique<ProgramStep>(RegistryCommand(), kRegistryFile,
                                       settings::Russian(settings));
}

std::unique_ptr<RegistryTool> MakeRegistryTool(const std::string&) {
  return std::make_unique<SystemRegistryTool>();
}

os::Status CheckPackageFits(const Sequence::Options&, const settings::Settings&) { return {}; }

PathStyle DestinationStyle(const Sequence::Options&) { return PathStyle::kWindows; }

std::string CreateLauncherFor(const std::string&, const std::string&, const settings::Settings&,
                              const std::string&) {
  return {};
}

void OpenWhenDone(const std::string& file, const std::string&) {
  os::OpenWithDefaultApplication(file);
}

}  // namespace installer
