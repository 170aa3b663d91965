#include "installer/InstallRules.h"

#include "os/files.h"

namespace installer {

InstallType InstallTypeOf(std::string_view itype) {
  if (itype == "simple") return InstallType::Simple;
  if (itype == "gothic") return InstallType::Gothic;
  if (itype == "g2notr") return InstallType::Gothic2NightOfTheRaven;
  if (itype == "goth3c") return InstallType::Gothic3;
  return InstallType::Unrecognised;
}

std::string DestinationFor(InstallType type, const std::string& picked, const std::string& fname) {
  return type == InstallType::Simple ? os::JoinPath(picked, fname) : picked;
}

bool DestinationQualifies(InstallType type, const std::string& destination,
                          const std::string& fname) {
  switch (type) {
    case InstallType::Simple:
      // A cancelled dialog leaves only the separator and the product name.
      return destination != os::JoinPath("", fname);
    case InstallType::Gothic:
      return os::FileExistsBelow(destination, {"System", "GothicMod.exe"}) ||
             os::FileExistsBelow(destination, {"System", "Gothic.exe"});
    case InstallType::Gothic2NightOfTheRaven:
      return os::FileExistsBelow(destination, {"System", "Gothic2.exe"});
    case InstallType::Gothic3:
      return os::FileExistsBelow(destination, {"Gothic3.exe"});
    case InstallType::Unrecognised:
      break;
  }
  return false;
}

std::string GameExecutableOf(InstallType type) {
  switch (type) {
    case InstallType::Gothic:
      return "System/GothicMod.exe or System/Gothic.exe";
    case InstallType::Gothic2NightOfTheRaven:
      return "System/Gothic2.exe";
    case InstallType::Gothic3:
      return "Gothic3.exe";
    default:
      return {};
  }
}

}  // namespace installer
