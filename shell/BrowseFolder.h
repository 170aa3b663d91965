// The folder picker: the system's modal folder dialog with a prompt chosen
// from the install type, the product name and the language.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "os/text.h"
#include "settings/Settings.h"
#include "ui/ui.h"

namespace shell {

// The prompt for an install type, or none for a type it does not know.
std::optional<os::Text> FolderPrompt(const std::string& itype, const std::string& fname,
                                     bool russian);

// Whether a path goes through a folder whose name starts with "." (hidden
// on POSIX): ~/.wine, ~/.local/share/Steam.
bool PassesHiddenFolder(const std::string& path);

// Shows the dialog and returns the chosen folder's path, or "" when it is
// cancelled or cannot be shown.  Refreshes s.language from the settings file
// first (a guarded read) and takes itype and fname from s.  The dialog
// opens with `initial_path` selected, hidden folders shown when the path
// goes through one, and `shortcuts` offered beside the system's places.
std::string BrowseFolder(ui::Window& owner, const std::string& root,
                         const std::string& initial_path, settings::Settings& s,
                         const std::vector<std::string>& shortcuts = {});

}  // namespace shell
