#include "installer/InstallRules.h"

#include "os/files.h"
#include "texts/Texts.h"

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

namespace {

// The sentences, by install type; {1} stands for the folder.
struct Refusal {
  InstallType type;
  texts::Id text;
};
constexpr Refusal kRefusals[] = {
    {InstallType::Gothic, texts::Id::kRefusedGothic},
    {InstallType::Gothic2NightOfTheRaven, texts::Id::kRefusedG2notr},
    {InstallType::Gothic3, texts::Id::kRefusedGoth3c},
};

}  // namespace

std::optional<os::Text> RefusalOf(InstallType type, const std::string& folder, bool russian) {
  for (const Refusal& r : kRefusals) {
    // The folder is the system's own text, the sentence UTF-8.
    if (r.type == type) return texts::Say(russian, r.text, {os::Native(folder)});
  }
  return std::nullopt;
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
