// pack/Plan.h: the first step.  Every option is judged and every file the
// package ships is read here, so that a refusal leaves nothing behind and
// names every reason at once.
#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <tuple>

#include "check/PageReferences.h"
#include "installer/InstallRules.h"
#include "installer/PackageFiles.h"
#include "os/content.h"
#include "os/entry_name.h"
#include "os/files.h"
#include "os/picture.h"
#include "pack/Plan.h"

namespace pack {

namespace {

// A refusal: exit code 2, nothing written.
struct Refusal {
  std::string why;
};

bool IsFolder(const std::string& path) { return os::DirectoryExists(path); }

// Reads a file that is shipped as it is.
std::optional<std::string> ReadGiven(const std::string& path, const char* what,
                                     std::vector<Refusal>& refusals) {
  const os::FileContent content = os::ReadWholeFile(path, std::uint64_t{64} << 20);
  if (content.error != 0) {
    refusals.push_back(
        {std::string(what) + " " + path + ": " +
         (content.error == ENOENT ? "there is no such file" : os::FileErrorReason(content.error))});
    return std::nullopt;
  }
  return content.bytes;
}

// The name a --link or --run path has in the content folders, or why none.
std::optional<std::string> FindInContent(const Options& o, const std::string& given,
                                         const char* option, std::vector<Refusal>& refusals) {
  std::string path = given;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  while (path.starts_with("./")) path.erase(0, 2);
  if (const char* why = os::UnsafeEntryReason(path, false); why != nullptr || path.ends_with("/")) {
    refusals.push_back({std::string(option) + " " + given + ": " +
                        (why != nullptr ? why : "a folder, not a file") +
                        "; give a file's path relative to the content folder"});
    return std::nullopt;
  }
  for (const std::string* folder : {&o.main, &o.data, &o.russian}) {
    if (folder->empty()) continue;
    if (os::IsPlainFileBelow(os::ContentPath(*folder), path)) return path;
  }
  refusals.push_back({std::string(option) + " " + given +
                      ": no content folder holds this file (--main, --data or --russian, "
                      "relative to the folder, letter case as on disk)"});
  return std::nullopt;
}

bool Encode(const std::string& utf8, bool windows, std::string& out) {
  if (!windows) {
    out = utf8;
    return true;
  }
  return os::Utf8ToWindows1251(utf8, out);
}

// The texts written into the settings file, judged.
void JudgeTexts(const Options& o, std::vector<Refusal>& refusals) {
  if (o.name.empty()) refusals.push_back({"--name is missing"});
  for (const auto& [value, option] : {std::pair{&o.name, "--name"},
                                      {&o.link_description, "--link-description"},
                                      {&o.link_arguments, "--link-arguments"}}) {
    if (!os::IsUtf8(*value)) {
      refusals.push_back({std::string(option) + ": not UTF-8 text"});
    } else if (std::any_of(value->begin(), value->end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
      refusals.push_back({std::string(option) + ": a line break or control character, which "
                                                "the settings file cannot hold"});
    } else if (!value->empty() && (value->front() == ' ' || value->back() == ' ')) {
      refusals.push_back({std::string(option) + " \"" + *value +
                          "\": the settings file reader drops blanks at either end"});
    }
  }
  if (installer::InstallTypeOf(o.type) == installer::InstallType::Unrecognised) {
    refusals.push_back({"--type \"" + o.type + "\": give simple, gothic, g2notr or goth3c"});
  }
  // The product folder and the shortcut's name: one name, inside the folder
  // the player picks, that the Windows installer can make.
  switch (installer::ProductNameFault(o.name, HasWindows(o.target))) {
    case installer::PathFault::kNone:
      break;
    case installer::PathFault::kLeavesFolder:
    case installer::PathFault::kSeparator:
      refusals.push_back({"--name \"" + o.name +
                          "\": holds / \\ or ..: the product folder and the shortcut's name "
                          "would leave the folder they belong in; give a plain name"});
      break;
    case installer::PathFault::kWindowsCannotHold:
      refusals.push_back({"--name \"" + o.name +
                          "\": not a folder name Windows can hold (none of < > : \" | ? *, no "
                          "device name such as CON, no dot or blank at the end)"});
      break;
  }
}

// The content folders, listed for their containers.
void JudgeContent(Plan& plan, std::vector<Refusal>& refusals) {
  Options& o = plan.options;
  if (o.main.empty()) refusals.push_back({"--main is missing: the content folder is needed"});
  for (const auto& [folder, container, option] :
       {std::tuple{&o.main, installer::kContainers[0], "--main"},
        {&o.data, installer::kContainers[1], "--data"},
        {&o.russian, installer::kRussianContainer, "--russian"}}) {
    if (folder->empty()) continue;
    if (!IsFolder(*folder)) {
      refusals.push_back({std::string(option) + " " + *folder + ": not a folder"});
      continue;
    }
    auto entries = ListContent(os::ContentPath(*folder), HasWindows(o.target));
    if (!entries) {
      refusals.push_back({std::string(option) + ": " + entries.error().what()});
    } else if (entries->empty()) {
      refusals.push_back({std::string(option) + " " + *folder +
                          ": an empty folder; a container must carry something"});
    } else {
      plan.containers.emplace_back(container, std::move(*entries));
    }
  }
  if (!o.link.empty()) {
    if (auto found = FindInContent(o, o.link, "--link", refusals)) o.link = *found;
  } else if (!o.link_description.empty() || !o.link_arguments.empty()) {
    refusals.push_back({"--link-description and --link-arguments need --link"});
  }
  if (!o.run.empty()) {
    if (auto found = FindInContent(o, o.run, "--run", refusals)) o.run = *found;
  }
}

// Whether a name is one the package's own files take (letter case aside,
// as on Windows).
bool OwnName(const std::string& name) {
  const char* own[] = {kSettingsFile,
                       kWindowsInstaller,
                       kLinuxInstaller,
                       installer::kContainers[0],
                       installer::kContainers[1],
                       installer::kRussianContainer,
                       installer::kBannerFile,
                       installer::kRegistryFile,
                       installer::kEnglishPages[0],
                       installer::kEnglishPages[1],
                       installer::kRussianPages[0],
                       installer::kRussianPages[1]};
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (const std::string_view n : own) {
    if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(),
                                              [&](char a, char b) { return lower(a) == lower(b); }))
      return true;
  }
  return false;
}

// The files a page refers to, found beside it, copied with it.  One that
// is not there is left to the checker, which names it.
void CopyReferences(Plan& plan, const std::string& page, const std::string& html,
                    const char* option, std::vector<Refusal>& refusals) {
  const std::string folder = os::FolderOf(page);  // "" or ending in a separator
  const auto read = [&](const std::string& path) -> std::optional<std::string> {
    std::string file = folder + path;
    if (os::kPathSeparator != '/') std::replace(file.begin(), file.end(), '/', os::kPathSeparator);
    const os::FileContent c = os::ReadWholeFile(file, std::uint64_t{64} << 20);
    if (c.error != 0) return std::nullopt;
    return c.bytes;
  };
  for (const check::PageReference& r : check::PageReferences(html, read)) {
    if (r.path.empty() || OwnName(r.path) ||
        os::UnsafeEntryReason(r.path, HasWindows(plan.options.target)) != nullptr)
      continue;
    std::optional<std::string> bytes = read(r.path);
    if (!bytes) continue;
    const auto same = std::find_if(plan.copies.begin(), plan.copies.end(),
                                   [&](const auto& c) { return c.first == r.path; });
    if (same == plan.copies.end()) {
      plan.copies.emplace_back(r.path, std::move(*bytes));
    } else if (same->second != *bytes) {
      refusals.push_back({std::string(option) + " " + page + ": refers to " + r.path +
                          ", which differs from the file of that name the other page refers "
                          "to; the package holds one"});
    }
  }
}

// The files shipped as they are: pages, banner, registry file, installers.
void JudgeCopies(Plan& plan, std::vector<Refusal>& refusals) {
  const Options& o = plan.options;
  const auto copy = [&](const std::string& path, const char* name, const char* what) {
    if (path.empty()) return;
    if (auto bytes = ReadGiven(path, what, refusals))
      plan.copies.emplace_back(name, std::move(*bytes));
  };
  copy(o.page_en, installer::kEnglishPages[0], "--page-en");
  copy(o.page_ru, installer::kRussianPages[0], "--page-ru");
  copy(o.registry, installer::kRegistryFile, "--registry");
  if (!o.banner.empty()) {
    const size_t before = plan.copies.size();
    copy(o.banner, installer::kBannerFile, "--banner");
    if (plan.copies.size() > before) {
      std::string& bytes = plan.copies.back().second;
      if (auto picture = os::DecodePicture(bytes); !picture) {
        refusals.push_back(
            {"--banner " + o.banner + ": not a picture (" + picture.error().what() + ")"});
      } else if (!bytes.starts_with("\xFF\xD8\xFF")) {
        // The Windows installer reads Pelgar.jpg as a JPEG and nothing else.
        if (os::Result<std::string> jpeg = os::EncodeJpeg(*picture)) {
          bytes = std::move(*jpeg);
          plan.notes += "note: --banner " + o.banner +
                        ": not a JPEG, converted to JPEG, the only kind the Windows installer "
                        "shows\n";
        } else {
          refusals.push_back({"--banner " + o.banner +
                              ": not a JPEG, and it could not be converted to one (" +
                              jpeg.error().what() + "); save it as a JPEG picture"});
        }
      }
    }
  }
  // Pages last, so that a file they refer to by a name the package's
  // own files take stays theirs.
  for (const auto& [page, option] :
       {std::pair{&o.page_en, "--page-en"}, {&o.page_ru, "--page-ru"}}) {
    if (page->empty()) continue;
    const char* name =
        page == &o.page_en ? installer::kEnglishPages[0] : installer::kRussianPages[0];
    const auto it = std::find_if(plan.copies.begin(), plan.copies.end(),
                                 [&](const auto& c) { return c.first == name; });
    if (it != plan.copies.end()) {
      const std::string html = it->second;  // copied: the list grows
      CopyReferences(plan, *page, html, option, refusals);
    }
  }
  // An installer found by no flag is missing from every place searched.
  const auto installer = [&](const std::string& path, const std::string& searched, const char* name,
                             const char* what, const char* option) {
    if (!searched.empty() && !os::FileExists(path)) {
      refusals.push_back({std::string(what) + " " + name + ": not found (looked for " + searched +
                          "); name it with " + option});
      return;
    }
    copy(path, name, what);
  };
  if (HasWindows(o.target)) {
    installer(o.windows_installer, o.windows_installer_searched, kWindowsInstaller,
              "the Windows installer", "--windows-installer");
  }
  if (HasLinux(o.target)) {
    installer(o.linux_installer, o.linux_installer_searched, kLinuxInstaller, "the Linux installer",
              "--linux-installer");
  }
}

// The output folder: made anew, so that nothing of an older package stays.
void JudgeOutput(const Options& o, std::vector<Refusal>& refusals) {
  if (o.output.empty()) refusals.push_back({"the output folder is missing"});
  if (!o.output.empty() && os::TypeOf(o.output) != os::FileType::kNone &&
      (!os::DirectoryExists(o.output) || os::FolderHasEntries(o.output))) {
    refusals.push_back({o.output + ": exists and is not an empty folder; the package is made "
                                   "in a new one, so that nothing of an older one stays"});
  }
}

}  // namespace

SettingsText SettingsFile(const Options& o) {
  const bool windows = HasWindows(o.target);
  SettingsText out;
  std::string text;
  const auto line = [&](std::string_view s) {
    text += s;
    text += "\r\n";
  };
  const auto key = [&](const char* name, const std::string& value, const char* option) {
    std::string encoded;
    if (!Encode(value, windows, encoded)) {
      out.error = std::string(option) + " \"" + value +
                  "\" holds characters outside Windows-1251, the character set the Windows "
                  "installer reads on Russian systems; use Latin or Cyrillic letters";
    }
    text += name;
    text += '=';
    text += encoded;
    text += "\r\n";
  };
  line("; Made by pelgar-pack.");
  line("[main]");
  line("language=0");
  key("fname", o.name, "--name");
  key("itype", o.type, "--type");
  if (!o.page_en.empty()) line(std::string("pageE=") + installer::kEnglishPages[0]);
  if (!o.page_ru.empty()) line(std::string("pageR=") + installer::kRussianPages[0]);
  if (!o.link.empty()) {
    line("");
    line("[link]");
    key("flink", o.link, "--link");
    if (!o.link_description.empty()) key("fdesc", o.link_description, "--link-description");
    if (!o.link_arguments.empty()) key("fparam", o.link_arguments, "--link-arguments");
  }
  if (!o.run.empty()) {
    line("");
    line("[run]");
    key("frun", o.run, "--run");
  }
  out.bytes = text;
  return out;
}

os::Result<Plan, std::string> Judge(const Options& options) {
  Plan plan;
  plan.options = options;
  std::vector<Refusal> refusals;
  JudgeTexts(plan.options, refusals);
  JudgeContent(plan, refusals);
  JudgeCopies(plan, refusals);
  const SettingsText settings = SettingsFile(plan.options);
  if (!settings.error.empty()) refusals.push_back({settings.error});
  plan.settings = settings.bytes;
  JudgeOutput(plan.options, refusals);
  if (!refusals.empty()) {
    std::string error;
    for (const Refusal& r : refusals) error += "pelgar-pack: " + r.why + "\n";
    return error;
  }
  plan.output = plan.options.output;
  while (plan.output.size() > 1 &&
         (plan.output.back() == '/' || plan.output.back() == os::kPathSeparator))
    plan.output.pop_back();
  return plan;
}

}  // namespace pack
