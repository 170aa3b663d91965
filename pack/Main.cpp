// pelgar-pack: makes a package folder from content folders and checks it.
// Exit code 0: made and checked; 1: made, with errors the checker found;
// 2: refused (wrong arguments, or what cannot work), nothing written.
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "os/console.h"
#include "os/error.h"
#include "os/files.h"
#include "os/module.h"
#include "pack/Package.h"

namespace {

constexpr const char* kUsage =
    "usage: pelgar-pack OUTPUT-FOLDER --name NAME --type simple|gothic|g2notr|goth3c --main DIR\n"
    "                  [--data DIR] [--russian DIR] [--page-en FILE] [--page-ru FILE]\n"
    "                  [--banner FILE] [--registry FILE]\n"
    "                  [--link PATH [--link-description TEXT] [--link-arguments TEXT]]\n"
    "                  [--run PATH] [--for windows|linux|both]\n"
    "                  [--windows-installer FILE] [--linux-installer FILE] [--threads N]\n"
    "Writes the package into OUTPUT-FOLDER (new or empty): the installers, Pelgar.ini, a\n"
    "container for each content folder, the pages, banner and registry file; then checks it\n"
    "as pelgar-check does. --for says which installers it ships (default: windows, which the\n"
    "Linux installer installs too); unless named, they are found beside pelgar-pack, in\n"
    "../lib/pelgar/ (the release packages) or, for Pelgar.exe, in ../mingw32/ (a source build).\n"
    "Texts (--name, --link, --link-description, --link-arguments, --run) are UTF-8.\n"
    "Exit code: 0 made, 1 made but the checker found an error, 2 refused (nothing written).\n";

// Whether all of the text reached the stream.
bool Print(const std::string& text, std::FILE* to) {
  return std::fwrite(text.data(), 1, text.size(), to) == text.size() && std::fflush(to) == 0;
}

// The folder this program lies in, with a separator at the end.
std::string OwnFolder() {
  const std::string folder = os::FolderOf(os::ExecutablePath());
  return folder.empty() ? std::string(".") + os::kPathSeparator : folder;
}

// An installer to ship, where the release layouts and a source build put
// it, relative to this program's folder: the first that is a file, else
// the first place, whose absence the packer then reports with the others.
std::string FindInstaller(const std::string& own, std::initializer_list<const char*> places,
                          std::string& searched) {
  for (const char* place : places) {
    std::string path = own + place;
    std::replace(path.begin(), path.end(), '/', os::kPathSeparator);
    searched += (searched.empty() ? "" : ", ") + path;
    if (os::FileExists(path)) return path;
  }
  std::string first = own + *places.begin();
  std::replace(first.begin(), first.end(), '/', os::kPathSeparator);
  return first;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  // A report into a pipe nobody reads any more is told, not a silent end
  // by SIGPIPE; and COM for the checker's picture decoder on Windows.
  os::StartConsoleProgram();
  // Paths as the system gives them, texts as UTF-8.
  const std::vector<std::string> texts = os::ArgumentsAsUtf8(argc, argv);
  pack::Options options;
  bool output_given = false;
  bool bad = false;
  struct Valued {
    std::string_view option;
    std::string* field;
    bool text;  // UTF-8 text, not a path
  };
  const Valued valued[] = {
      {"--name", &options.name, true},
      {"--type", &options.type, true},
      {"--main", &options.main, false},
      {"--data", &options.data, false},
      {"--russian", &options.russian, false},
      {"--page-en", &options.page_en, false},
      {"--page-ru", &options.page_ru, false},
      {"--banner", &options.banner, false},
      {"--registry", &options.registry, false},
      {"--link", &options.link, true},
      {"--link-description", &options.link_description, true},
      {"--link-arguments", &options.link_arguments, true},
      {"--run", &options.run, true},
      {"--windows-installer", &options.windows_installer, false},
      {"--linux-installer", &options.linux_installer, false},
  };
  const auto text_of = [&](int i) -> std::string {
    return static_cast<size_t>(i - 1) < texts.size() ? texts[i - 1] : argv[i];
  };
  std::string target = "windows";
  std::string threads;
  for (int i = 1; i < argc && !bad; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Print(kUsage, stdout);
      return 0;
    }
    std::string_view name = arg;
    std::optional<std::string> value;
    if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = std::string(arg.substr(eq + 1));
    }
    std::string* slot = nullptr;
    bool text = false;
    for (const Valued& v : valued) {
      if (v.option == name) {
        slot = v.field;
        text = v.text;
      }
    }
    if (name == "--for") slot = &target;
    if (name == "--threads") slot = &threads;
    if (slot != nullptr && text && value) value = text_of(i).substr(name.size() + 1);
    if (slot != nullptr) {
      if (!value && i + 1 < argc) {
        ++i;
        value = text ? text_of(i) : std::string(argv[i]);
      }
      if (!value)
        bad = true;
      else
        *slot = *value;
    } else if (!arg.starts_with("-") && !output_given) {
      options.output = std::string(arg);
      output_given = true;
    } else {
      bad = true;
    }
  }
  if (target == "windows") {
    options.target = pack::Target::Windows;
  } else if (target == "linux") {
    options.target = pack::Target::Linux;
  } else if (target == "both") {
    options.target = pack::Target::Both;
  } else {
    bad = true;
  }
  if (!threads.empty()) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(threads.c_str(), &end, 10);
    if (*end != 0 || n == 0 || n > 256) bad = true;
    options.threads = static_cast<unsigned>(n);
  }
  if (bad || !output_given) {
    Print(kUsage, stderr);
    return 2;
  }
  // Beside this program (the Windows zip, a source build), in lib/pelgar
  // (the Debian package and the portable archive, where the Linux program
  // is bin/pelgar), or in the Windows build beside a source build's.
  const std::string own = OwnFolder();
  if (options.windows_installer.empty()) {
    options.windows_installer =
        FindInstaller(own, {"Pelgar.exe", "../lib/pelgar/Pelgar.exe", "../mingw32/Pelgar.exe"},
                      options.windows_installer_searched);
  }
  if (options.linux_installer.empty()) {
    options.linux_installer = FindInstaller(own, {"Pelgar", "pelgar", "../lib/pelgar/Pelgar"},
                                            options.linux_installer_searched);
  }

  const pack::Outcome outcome = pack::MakePackage(options);
  if (!Print(outcome.report, stdout)) {
    // The package is made (or refused) as told by the exit code; the
    // report alone is lost, and that is said.
    const int error = errno;
    Print("pelgar-pack: the report could not be written to standard output: " +
              os::NativeToUtf8(os::SystemReason(error)) + "\n",
          stderr);
    Print(outcome.error, stderr);
    return std::max(outcome.exit_code, 1);
  }
  Print(outcome.error, stderr);
  return outcome.exit_code;
}
