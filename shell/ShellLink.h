// Shortcut files in the Shell Link binary file format (MS-SHLLINK, ".lnk").
//
// The writer is portable and does no character-set work: it takes strings
// already converted and lays them out.  A shortcut holds exactly four things:
// the target path, the command-line arguments, the description and the
// working folder; everything else in the file is left at its "not set"
// value (no times, no icon, no hot key, normal window).
//
// What goes into the file:
//  - ShellLinkHeader with the link CLSID and the flags of the parts present;
//  - LinkTargetIDList, only for a target of the form "X:\...": the shell
//    addresses files through Computer -> drive -> folders -> file, and a path
//    without a drive letter (a POSIX path, a UNC or drive-relative one) has no
//    such address.  Inventing a drive would make a Windows reader open a
//    different file, so those targets go without one and LinkInfo alone
//    names the target;
//  - LinkInfo with VolumeID (a fixed disk, no label, serial 0), LocalBasePath
//    in the ANSI form the caller gives, and LocalBasePathUnicode with the
//    exact path;
//  - StringData (UTF-16LE) for the description, working folder and arguments,
//    each only when non-empty;
//  - the terminal block.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace shell {

struct ShellLink {
  std::u16string target;       // the exact path
  std::string target_ansi;     // the same path in a Windows ANSI code page
  std::u16string arguments;    // empty: none
  std::u16string description;  // empty: none
  std::u16string working_dir;  // empty: none
};

// StringData counts characters in 16 bits, so no string (nor the target) may
// have more UTF-16 code units than this.
inline constexpr std::size_t kMaxShellLinkChars = 0xFFFF;

// The bytes of a .lnk file, or nullopt when a string is longer than
// kMaxShellLinkChars.  Cutting such a string short would make a shortcut that
// starts the program with other arguments than the ones asked for, so there
// is no shortcut at all instead.
std::optional<std::string> EncodeShellLink(const ShellLink& link);

}  // namespace shell
