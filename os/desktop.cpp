// The parts of os/desktop.h that are the same on every system: the test
// seams, consulted before the system is asked.
#include "os/desktop.h"

#include <utility>

#include "os/desktop_system.h"

namespace os {

namespace {

DesktopOverride& Replacement() {
  static DesktopOverride replacement;
  return replacement;
}

std::function<Status(const std::string&)>& UriReplacement() {
  static std::function<Status(const std::string&)> replacement;
  return replacement;
}

}  // namespace

void OverrideDesktop(DesktopOverride replacement) { Replacement() = std::move(replacement); }

void OverrideOpenUri(std::function<Status(const std::string&)> replacement) {
  UriReplacement() = std::move(replacement);
}

Result<std::optional<std::string>> DesktopFolder() {
  if (Replacement().desktop_folder) return Replacement().desktop_folder();
  return SystemDesktopFolder();
}

void OpenWithDefaultApplication(const std::string& path) {
  if (Replacement().open) return Replacement().open(path);
  SystemOpenWithDefaultApplication(path);
}

Status OpenUri(const std::string& uri) {
  if (UriReplacement()) return UriReplacement()(uri);
  return SystemOpenUri(uri);
}

}  // namespace os
