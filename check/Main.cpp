// pelgar-check: tells a packager what the installer will make of a package.
//   pelgar-check [PACKAGE_FOLDER] [--installer NAME] [--json]
// Exit code 0: no errors; 1: errors; 2: the package could not be checked.
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "check/PackageCheck.h"
#include "check/Report.h"

#ifdef _WIN32
#include <objbase.h>
#endif

namespace {

constexpr const char* kUsage =
    "usage: pelgar-check [PACKAGE_FOLDER] [--installer NAME] [--json]\n"
    "Reads the package folder (default: the current one) as the installer will and lists\n"
    "what is wrong; a package for both systems is checked for each installer. --installer\n"
    "names the installer's file when the folder holds several programs or none.\n"
    "Exit code: 0 no errors, 1 errors, 2 could not check.\n";

void Print(const std::string& text, std::FILE* to) { std::fwrite(text.data(), 1, text.size(), to); }

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
#ifdef _WIN32
  CoInitialize(nullptr);  // the system's picture decoder (the banner) is a COM object
#endif
  check::Options options;
  bool json = false;
  bool folder_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--json") {
      json = true;
    } else if (arg == "--installer" && i + 1 < argc) {
      options.installer = argv[++i];
    } else if (arg.starts_with("--installer=")) {
      options.installer = std::string(arg.substr(12));
    } else if (arg == "--help" || arg == "-h") {
      Print(kUsage, stdout);
      return 0;
    } else if (!arg.starts_with("-") && !folder_given) {
      options.folder = std::string(arg);
      folder_given = true;
    } else {
      Print(kUsage, stderr);
      return 2;
    }
  }

  try {
    // A package for both systems is checked for each installer: the text
    // reports follow one another, the JSON ones make an array.
    const std::vector<check::Report> reports = check::CheckPackageForEach(options);
    int exit_code = 0;
    std::string out;
    for (const check::Report& report : reports) {
      if (json) {
        out += out.empty() ? (reports.size() > 1 ? "[" : "") : ",\n";
        std::string one = check::FormatJson(report);
        while (!one.empty() && one.back() == '\n') one.pop_back();
        out += one;
      } else {
        out += (out.empty() ? "" : "\n") + check::FormatText(report);
      }
      exit_code = std::max(exit_code, report.ExitCode());
    }
    if (json) out += reports.size() > 1 ? "]\n" : "\n";
    Print(out, stdout);
    return exit_code;
  } catch (const check::CouldNotCheck& e) {
    if (json) Print(check::FormatJsonFailure(e.what()), stdout);
    Print(std::string("pelgar-check: ") + e.what() + "\n", stderr);
    return 2;
  }
}
