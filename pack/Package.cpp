// pack/Package.h: everything is read and judged before anything is
// written; the package is written into a folder beside the output and
// renamed into place once whole; the checker then reads it as the
// installers will.
#include "pack/Package.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "check/PackageCheck.h"
#include "check/Report.h"
#include "installer/InstallRules.h"
#include "installer/PackageFiles.h"
#include "os/entry_name.h"
#include "os/error.h"
#include "os/files.h"
#include "os/picture.h"
#include "pack/Zip.h"

namespace resources {
extern const std::string_view kContainerStub;  // the container program (i686 Windows)
}

namespace pack {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSettingsFile = "Pelgar.ini";
constexpr const char* kWindowsInstaller = "Pelgar.exe";
constexpr const char* kLinuxInstaller = "Pelgar";

bool HasWindows(Target t) { return t != Target::Linux; }
bool HasLinux(Target t) { return t != Target::Windows; }

// A refusal: exit code 2, nothing written.
struct Refusal {
  std::string why;
};

std::string Reason(int error) { return os::NativeToUtf8(os::SystemReason(error)); }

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

// Writes a whole file into the package folder being made.
int WriteNew(const std::string& path, std::string_view bytes, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      close(fd);
      return error;
    }
    done += static_cast<size_t>(n);
  }
  if (fchmod(fd, mode) != 0 || close(fd) != 0) return errno;
  return 0;
}

std::string Plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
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

Outcome MakePackage(const Options& given) {
  Options o = given;
  Outcome outcome;
  std::vector<Refusal> refusals;
  const bool windows = HasWindows(o.target);

  // --- What is asked, judged before anything is written ---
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
  if (o.main.empty()) refusals.push_back({"--main is missing: the content folder is needed"});
  std::vector<std::pair<std::string, std::vector<ZipEntry>>> containers;
  for (const auto& [folder, container, option] :
       {std::tuple{&o.main, installer::kContainers[0], "--main"},
        {&o.data, installer::kContainers[1], "--data"},
        {&o.russian, installer::kRussianContainer, "--russian"}}) {
    if (folder->empty()) continue;
    if (!IsFolder(*folder)) {
      refusals.push_back({std::string(option) + " " + *folder + ": not a folder"});
      continue;
    }
    auto entries = ListContent(*folder, windows);
    if (!entries) {
      refusals.push_back({std::string(option) + ": " + entries.error().what()});
    } else if (entries->empty()) {
      refusals.push_back({std::string(option) + " " + *folder +
                          ": an empty folder; a container must carry something"});
    } else {
      containers.emplace_back(container, std::move(*entries));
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

  std::vector<std::pair<std::string, std::string>> copies;  // name in the package, bytes
  const auto copy = [&](const std::string& path, const char* name, const char* what) {
    if (path.empty()) return;
    if (auto bytes = ReadGiven(path, what, refusals)) copies.emplace_back(name, std::move(*bytes));
  };
  copy(o.page_en, installer::kEnglishPages[0], "--page-en");
  copy(o.page_ru, installer::kRussianPages[0], "--page-ru");
  copy(o.registry, installer::kRegistryFile, "--registry");
  if (!o.banner.empty()) {
    const size_t before = copies.size();
    copy(o.banner, installer::kBannerFile, "--banner");
    if (copies.size() > before) {
      if (auto picture = os::DecodePicture(copies.back().second); !picture) {
        refusals.push_back(
            {"--banner " + o.banner + ": not a picture (" + picture.error().what() + ")"});
      }
    }
  }
  if (windows) copy(o.windows_installer, kWindowsInstaller, "the Windows installer");
  if (HasLinux(o.target)) copy(o.linux_installer, kLinuxInstaller, "the Linux installer");

  const SettingsText settings = SettingsFile(o);
  if (!settings.error.empty()) refusals.push_back({settings.error});

  if (o.output.empty()) refusals.push_back({"the output folder is missing"});
  std::error_code ec;
  if (!o.output.empty() && fs::exists(o.output, ec) &&
      (!fs::is_directory(o.output, ec) || !fs::is_empty(o.output, ec))) {
    refusals.push_back({o.output + ": exists and is not an empty folder; the package is made "
                                   "in a new one, so that nothing of an older one stays"});
  }
  if (!refusals.empty()) {
    for (const Refusal& r : refusals) outcome.error += "pelgar-pack: " + r.why + "\n";
    outcome.exit_code = 2;
    return outcome;
  }

  // --- Writing, beside the output, renamed into place when whole ---
  std::string output = o.output;
  while (output.size() > 1 && output.back() == '/') output.pop_back();
  const std::string partial = output + ".partial";
  fs::remove_all(partial, ec);
  const auto fail = [&](const std::string& why) {
    fs::remove_all(partial, ec);
    outcome.error = "pelgar-pack: " + why + "\n";
    outcome.exit_code = 2;
    return outcome;
  };
  // Missing folders above the output are made, as mkdir -p would.
  if (const fs::path parent = fs::path(partial).parent_path(); !parent.empty())
    fs::create_directories(parent, ec);
  if (mkdir(partial.c_str(), 0755) != 0) return fail(partial + ": " + Reason(errno));
  const unsigned threads =
      o.threads != 0 ? o.threads : std::max(1u, std::thread::hardware_concurrency());
  for (const auto& [name, entries] : containers) {
    const std::string path = (fs::path(partial) / name).string();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    if (fd < 0) return fail(path + ": " + Reason(errno));
    const std::string_view stub = resources::kContainerStub;
    const bool stub_written =
        write(fd, stub.data(), stub.size()) == static_cast<ssize_t>(stub.size());
    const auto zip = stub_written ? WriteZip(fd, entries, threads)
                                  : os::Result<ZipStats>(os::Error(os::Utf8(Reason(errno))));
    const bool closed = close(fd) == 0;
    if (!zip) return fail(name + ": " + zip.error().what());
    if (!closed) return fail(path + ": " + Reason(errno));
    outcome.report += name + ": " + Plural(entries.size(), "entry", "entries") + " (" +
                      std::to_string(zip->deflated) + " deflated, " + std::to_string(zip->stored) +
                      " stored), " + std::to_string(zip->bytes + stub.size()) + " bytes\n";
  }
  for (const auto& [name, bytes] : copies) {
    const bool program = name == std::string(kWindowsInstaller) || name == kLinuxInstaller;
    const std::string path = (fs::path(partial) / name).string();
    if (const int e = WriteNew(path, bytes, program ? 0755 : 0644); e != 0)
      return fail(path + ": " + Reason(e));
  }
  if (const int e = WriteNew(partial + "/" + kSettingsFile, settings.bytes, 0644); e != 0)
    return fail(partial + "/" + kSettingsFile + ": " + Reason(e));
  // An empty folder at the output is replaced; anything else was refused.
  if (rename(partial.c_str(), output.c_str()) != 0) return fail(output + ": " + Reason(errno));

  // --- The checker reads the result as each installer will ---
  std::vector<std::string> installers;
  if (windows) installers.push_back(kWindowsInstaller);
  if (HasLinux(o.target)) installers.push_back(kLinuxInstaller);
  for (const std::string& installer : installers) {
    check::Options options;
    options.folder = output;
    options.installer = installer;
    try {
      const check::Report report = check::CheckPackage(options);
      const int errors = report.Count(check::Severity::Error);
      const int warnings = report.Count(check::Severity::Warning);
      if (errors > 0 || warnings > 0) {
        outcome.report += check::FormatText(report);
      } else {
        outcome.report += "Checked for " + installer + ": no errors, no warnings.\n";
      }
      if (errors > 0) outcome.exit_code = 1;
    } catch (const check::CouldNotCheck& e) {
      outcome.report += std::string("The package could not be checked: ") + e.what() + "\n";
      outcome.exit_code = 1;
    }
  }
  return outcome;
}

}  // namespace pack
