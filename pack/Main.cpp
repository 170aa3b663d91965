// pelgar-pack: makes a package folder from content folders and checks it.
// Exit code 0: made and checked; 1: made, with errors the checker found;
// 2: refused (wrong arguments, or what cannot work), nothing written.
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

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
    "Exit code: 0 made, 1 made but the checker found an error, 2 refused (nothing written).\n";

void Print(const std::string& text, std::FILE* to) { std::fwrite(text.data(), 1, text.size(), to); }

// The folder this program lies in, with a separator at the end.
std::string OwnFolder() {
  std::string path(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0) return "./";
  path.resize(static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

// An installer to ship, where the release layouts and a source build put
// it, relative to this program's folder: the first that is a file, else
// the first place, whose absence the packer then reports with the others.
std::string FindInstaller(const std::string& own, std::initializer_list<const char*> places,
                          std::string& searched) {
  for (const char* place : places) {
    searched += (searched.empty() ? "" : ", ") + own + place;
    struct stat st {};
    if (stat((own + place).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return own + place;
  }
  return own + *places.begin();
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  pack::Options options;
  bool output_given = false;
  bool bad = false;
  const std::pair<std::string_view, std::string*> valued[] = {
      {"--name", &options.name},
      {"--type", &options.type},
      {"--main", &options.main},
      {"--data", &options.data},
      {"--russian", &options.russian},
      {"--page-en", &options.page_en},
      {"--page-ru", &options.page_ru},
      {"--banner", &options.banner},
      {"--registry", &options.registry},
      {"--link", &options.link},
      {"--link-description", &options.link_description},
      {"--link-arguments", &options.link_arguments},
      {"--run", &options.run},
      {"--windows-installer", &options.windows_installer},
      {"--linux-installer", &options.linux_installer},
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
    for (const auto& [option, field] : valued) {
      if (option == name) slot = field;
    }
    if (name == "--for") slot = &target;
    if (name == "--threads") slot = &threads;
    if (slot != nullptr) {
      if (!value && i + 1 < argc) value = argv[++i];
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
  Print(outcome.report, stdout);
  Print(outcome.error, stderr);
  return outcome.exit_code;
}
