// pelgar-pack: a whole package from content folders, checked before it is
// shipped.
#pragma once

#include <string>

namespace pack {

enum class Target { Windows, Linux, Both };

struct Options {
  std::string output;               // the package folder: made anew (missing or empty)
  std::string name;                 // UTF-8
  std::string type;                 // simple, gothic, g2notr, goth3c
  std::string main, data, russian;  // content folders ("" when not given)
  std::string page_en, page_ru, banner, registry;
  std::string link, link_description, link_arguments, run;  // UTF-8
  Target target = Target::Windows;
  std::string windows_installer;  // Pelgar.exe to ship
  std::string linux_installer;    // the Linux Pelgar to ship
  // Where an installer was looked for when none was named ("" when named):
  // told when it is not there.
  std::string windows_installer_searched, linux_installer_searched;
  unsigned threads = 0;  // compression threads; 0: one per processor
};

struct Outcome {
  // 0 made and checked; 1 made, but the checker found an error; 2 refused
  // (nothing written) or could not be written.
  int exit_code = 0;
  std::string report;  // for standard output: what was made, the checker's findings
  std::string error;   // for standard error: why it was refused
};

Outcome MakePackage(const Options& options);

// The settings file's bytes: CRLF lines, the text in Windows-1251 when a
// Windows installer reads it (the ANSI code page of Russian systems; plain
// ASCII reads the same everywhere), UTF-8 for a package of the Linux
// installer alone.  Fails (empty error text aside) when a Windows package's
// text does not fit Windows-1251.
struct SettingsText {
  std::string bytes;
  std::string error;
};
SettingsText SettingsFile(const Options& options);

}  // namespace pack
