// installer/SystemSteps.h on Windows: the system runs every container and
// the registry tool itself, as it always has.
#include "installer/SystemSteps.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "installer/PackageFiles.h"
#include "os/desktop.h"
#include "os/entries.h"
#include "texts/Texts.h"

namespace installer {

std::unique_ptr<Step> MakeContainerStep(const std::string& program, const std::string& destination,
                                        const settings::Settings& settings, RecordWriter*) {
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
