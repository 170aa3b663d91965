// The files of a package that the installer looks for by name.  Shared by
// the installer window and the package checker (check/), so that both hold
// the same names.
#pragma once

namespace installer {

// Extraction containers always run, in this order.
inline constexpr const char* kContainers[] = {"main_container.exe", "data_container.exe"};
// Run when "Russian version" is ticked; its presence in the working
// directory offers that option.
inline constexpr const char kRussianContainer[] = "russian_container.exe";
// Looked for in the working directory.
inline constexpr const char kBannerFile[] = "Pelgar.jpg";
inline constexpr const char kRegistryFile[] = "Pelgar.reg";

// The welcome pages each language may name (exact letter case), looked for
// in the installer's own folder; any other value shows none.
inline constexpr const char* kEnglishPages[] = {"PelgarE.htm", "AlternateE.htm"};
inline constexpr const char* kRussianPages[] = {"PelgarR.htm", "AlternateR.htm"};

}  // namespace installer
