// installer/SystemSteps.h on Windows: the system runs every container and
// the registry tool itself, as it always has.
#include "installer/SystemSteps.h"

#include "os/desktop.h"

namespace installer {

std::unique_ptr<Step> MakeContainerStep(const std::string& program, const std::string& destination,
                                        const settings::Settings& settings, RecordWriter*) {
  return std::make_unique<ProgramStep>(ContainerCommand(program, destination), "",
                                       settings::Russian(settings));
}

std::unique_ptr<Step> MakeRegistryStep(const std::string&, const settings::Settings& settings,
                                       RecordWriter*) {
  return std::make_unique<ProgramStep>(RegistryCommand(), kRegistryFile,
                                       settings::Russian(settings));
}

namespace {

// The registry tool runs as it is, given paths as they are.
class SystemRegistryTool final : public RegistryTool {
 public:
  os::Command Command(const os::Command& as_on_windows) const override { return as_on_windows; }
  std::string PathForTool(const std::string& path) const override { return path; }
};

}  // namespace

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
