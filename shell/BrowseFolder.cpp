#include "shell/BrowseFolder.h"

#include "texts/Texts.h"

namespace shell {

namespace {

struct Prompt {
  const char* itype;
  texts::Id text;
};

// The game types' prompts; "simple" quotes the product name instead.
constexpr Prompt kGamePrompts[] = {
    {"gothic", texts::Id::kPromptGothic},
    {"g2notr", texts::Id::kPromptG2notr},
    {"goth3c", texts::Id::kPromptGoth3c},
};

}  // namespace

std::optional<os::Text> FolderPrompt(const std::string& itype, const std::string& fname,
                                     bool russian) {
  if (itype == "simple") return texts::Say(russian, texts::Id::kPromptSimple, {os::Native(fname)});
  for (const Prompt& p : kGamePrompts) {
    if (itype == p.itype) return texts::Say(russian, p.text);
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
