// pack/Plan.h: the first step.  Every option is judged and every file the
// package ships is read here, so that a refusal leaves nothing behind and
// names every reason at once.
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string_view>
#include <tuple>

#include "installer/InstallRules.h"
#include "installer/PackageFiles.h"
#include "os/entry_name.h"
#include "os/files.h"
#include "os/picture.h"
#include "pack/Plan.h"

namespace pack {

namespace fs = std::filesystem;

namespace {

// A refusal: exit code 2, nothing written.
struct Refusal {
  std::string why;
};

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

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
    struct stat st {};
    if (lstat((*folder + "/" + path).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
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
  gsize written = 0;
  gchar* converted = g_convert(utf8.c_str(), static_cast<gssize>(utf8.size()), "WINDOWS-1251",
                               "UTF-8", nullptr, &written, nullptr);
  if (converted == nullptr) return false;
  out.assign(converted, written);
  g_free(converted);
  return true;
}

// The texts written into the settings file, judged.
void JudgeTexts(const Options& o, std::vector<Refusal>& refusals) {
  if (o.name.empty()) refusals.push_back({"--name is missing"});
  for (const auto& [value, option] : {std::pair{&o.name, "--name"},
                                      {&o.link_description, "--link-description"},
                                      {&o.link_arguments, "--link-arguments"}}) {
    if (!g_utf8_validate(value->c_str(), static_cast<gssize>(value->size()), nullptr)) {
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
    auto entries = ListContent(*folder, HasWindows(o.target));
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
      if (auto picture = os::DecodePicture(plan.copies.back().second); !picture) {
        refusals.push_back(
            {"--banner " + o.banner + ": not a picture (" + picture.error().what() + ")"});
      }
    }
  }
  if (HasWindows(o.target)) copy(o.windows_installer, kWindowsInstaller, "the Windows installer");
  if (HasLinux(o.target)) copy(o.linux_installer, kLinuxInstaller, "the Linux installer");
}

// The output folder: made anew, so that nothing of an older package stays.
void JudgeOutput(const Options& o, std::vector<Refusal>& refusals) {
  if (o.output.empty()) refusals.push_back({"the output folder is missing"});
  std::error_code ec;
  if (!o.output.empty() && fs::exists(o.output, ec) &&
      (!fs::is_directory(o.output, ec) || !fs::is_empty(o.output, ec))) {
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
  while (plan.output.size() > 1 && plan.output.back() == '/') plan.output.pop_back();
  return plan;
}

}  // namespace pack
