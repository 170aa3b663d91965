// What a click on a link of the welcome page does, decided in one place
// for both kinds of page (the page drawn by the installer and the page
// with a script shown by the web engine):
// - a web link (http, https, mailto, in any letter case) goes to the
//   desktop's browser;
// - a file inside the package that is not a program opens with its
//   application;
// - a program, a script or a launcher inside the package, and a link of
//   any other kind (steam:, ftp:, ...), are asked about first;
// - a file outside the package folder (once "." and ".." are taken away
//   and links followed), or one that is not there, is refused.
// Nothing is started by one click.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "os/text.h"

namespace shell {

enum class LinkKind {
  kWeb,          // to the browser
  kPackageFile,  // opened with its application
  kProgram,      // asked about first
  kOtherScheme,  // asked about first
  kOutside,      // refused
  kMissing,      // refused
  kNothing,      // no link at all (empty, a script's): nothing happens
};

struct LinkDecision {
  LinkKind kind = LinkKind::kNothing;
  std::string uri;    // what is opened, when it is
  std::string shown;  // what the question or refusal names: the path, or the link
};

// Decides for `uri`, the absolute link the page resolved, in the package
// whose folder is `package_folder`.
LinkDecision DecidePageLink(std::string_view uri, const std::string& package_folder);

// Whether a file is one that runs when it is opened: marked executable, or
// named as programs, scripts and launchers are (.exe, .bat, .sh, .desktop,
// .reg, ...).
bool IsProgramFile(const std::string& path);

// The question asked first (kProgram, kOtherScheme) or the refusal shown
// (kOutside, kMissing), in the user's language; nothing for the others.
std::optional<os::Text> LinkMessage(const LinkDecision& decision, bool russian);

}  // namespace shell
