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

namespace {

// The sentences, by install type; "%s" stands for the folder.
struct Refusal {
  InstallType type;
  const char* english;
  const char* russian;
};
constexpr Refusal kRefusals[] = {
    {InstallType::Gothic, "No GothicMod.exe or Gothic.exe in the System folder of %s.",
     "В папке System в %s нет ни GothicMod.exe, ни Gothic.exe."},
    {InstallType::Gothic2NightOfTheRaven, "No Gothic2.exe in the System folder of %s.",
     "В папке System в %s нет Gothic2.exe."},
    {InstallType::Gothic3, "No Gothic3.exe in %s.", "В %s нет Gothic3.exe."},
};

}  // namespace

std::optional<os::Text> RefusalOf(InstallType type, const std::string& folder, bool russian) {
  for (const Refusal& r : kRefusals) {
    if (r.type != type) continue;
    const std::string_view sentence = russian ? r.russian : r.english;
    const size_t at = sentence.find("%s");
    // The folder is the system's own text, the sentence UTF-8.
    return os::Concat({os::Utf8(std::string(sentence.substr(0, at))), os::Native(folder),
                       os::Utf8(std::string(sentence.substr(at + 2)))});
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
