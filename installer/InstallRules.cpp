#include "installer/InstallRules.h"

#include "os/entry_name.h"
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

namespace installer {

namespace {

// Whether Windows reads the name as itself (one part of a path).
bool WindowsHolds(std::string_view part) {
  using namespace os::entry_name_detail;
  if (part.empty() || part == "." || part == "..") return true;
  if (IsDeviceName(part)) return false;
  for (char c : part) {
    if (IsForbiddenCharacter(c)) return false;
  }
  return part.back() != '.' && part.back() != ' ';
}

}  // namespace

PathFault ProductNameFault(std::string_view fname, bool windows) {
  // Under Wine and on Windows "\\" separates folders too; a Linux name may
  // hold it.  A separator at the start doubles the one the name is appended
  // with: still inside the picked folder, as it always was.
  const auto separates = [windows](char c) { return c == '/' || (windows && c == '\\'); };
  bool several = false;
  bool cannot_hold = false;
  int depth = 0;  // below the picked folder
  size_t start = 0;
  while (start <= fname.size()) {
    size_t end = start;
    while (end < fname.size() && !separates(fname[end])) ++end;
    const std::string_view part = fname.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return PathFault::kLeavesFolder;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    if (end < fname.size()) several = true;
    if (windows && !WindowsHolds(part)) cannot_hold = true;
    start = end + 1;
  }
  if (cannot_hold) return PathFault::kWindowsCannotHold;
  return several ? PathFault::kSeparator : PathFault::kNone;
}

PathFault DestinationFault(std::string_view destination, PathStyle style) {
  switch (style) {
    case PathStyle::kLinux:
      return PathFault::kNone;
    case PathStyle::kWindows:
      return destination.find('"') == std::string_view::npos ? PathFault::kNone
                                                             : PathFault::kWindowsCannotHold;
    case PathStyle::kLinuxThroughWine:
      break;
  }
  if (destination.find('\\') != std::string_view::npos) return PathFault::kWindowsCannotHold;
  size_t start = 0;
  while (start <= destination.size()) {
    size_t end = destination.find('/', start);
    if (end == std::string_view::npos) end = destination.size();
    if (!WindowsHolds(destination.substr(start, end - start))) return PathFault::kWindowsCannotHold;
    start = end + 1;
  }
  return PathFault::kNone;
}

std::optional<os::Text> PathRefusalOf(InstallType type, const std::string& destination,
                                      const std::string& fname, PathStyle style, bool russian) {
  if (type == InstallType::Simple) {
    switch (ProductNameFault(fname, style != PathStyle::kLinux)) {
      case PathFault::kLeavesFolder:
        return texts::Say(russian, texts::Id::kNameLeavesFolder, {os::Native(fname)});
      case PathFault::kWindowsCannotHold:
        return texts::Say(russian, texts::Id::kNameWindowsCannotHold, {os::Native(fname)});
      case PathFault::kNone:
      case PathFault::kSeparator:  // a folder below the picked one, as it always was
        break;
    }
  }
  if (DestinationFault(destination, style) != PathFault::kNone)
    return texts::Say(russian, texts::Id::kFolderWindowsCannotHold, {os::Native(destination)});
  return std::nullopt;
}

}  // namespace installer
