#include "shell/BrowseFolder.h"

namespace shell {

namespace {

struct Prompt {
  const char* itype;
  const char* russian;
  const char* english;
};

// The game types' prompts; "simple" quotes the product name instead.
constexpr Prompt kGamePrompts[] = {
    {"gothic", "Укажите путь к установленной игре 'Готика'.",
     "Please, show the path to 'Gothic' directory."},
    {"g2notr", "Укажите путь к установленной игре 'Готика 2: Ночь Ворона'.",
     "Please, show the path to 'Gothic 2: Night of The Raven' directory."},
    {"goth3c", "Укажите путь к установленной игре 'Готика 3'.",
     "Please, show the path to 'Gothic 3' directory."},
};

}  // namespace

std::optional<os::Text> FolderPrompt(const std::string& itype, const std::string& fname,
                                     bool russian) {
  if (itype == "simple") {
    return russian ? os::Concat({os::Utf8("Выбор директории для установки '"), os::Native(fname),
                                 os::Utf8("'.")})
                   : os::Concat({os::Native("Select a destination directory where '"),
                                 os::Native(fname), os::Native("' will be installed.")});
  }
  for (const Prompt& p : kGamePrompts) {
    if (itype == p.itype) return os::Utf8(russian ? p.russian : p.english);
  }
  return std::nullopt;
}

bool PassesHiddenFolder(const std::string& path) {
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    const std::string_view part = std::string_view(path).substr(start, end - start);
    if (part.size() > 1 && part[0] == '.' && part != "..") return true;
    start = end + 1;
  }
  return false;
}

std::string BrowseFolder(ui::Window& owner, const std::string& root,
                         const std::string& initial_path, settings::Settings& s,
                         const std::vector<std::string>& shortcuts) {
  settings::ReadLanguageGuarded(s);
  const ui::FolderRequest request{FolderPrompt(s.itype, s.fname, settings::Russian(s)), root,
                                  initial_path, shortcuts, PassesHiddenFolder(initial_path)};
  return owner.app().SelectFolder(&owner, request);
}

}  // namespace shell
