// The installation's entry in the system's list of installed programs
// (os/uninstall_entry.h): one per product and destination, written on
// Windows with the record (installer/Record.h) and removed when the
// installation is undone.  Its commands run the copy of the installer kept
// with the record, which undoes the installation in the windows
// (UninstallString) or unattended (QuietUninstallString).
#pragma once

#include <string>
#include <string_view>

#include "installer/Record.h"
#include "os/uninstall_entry.h"

namespace installer {

// The entry's key name for `product` installed into `destination`:
// "Pelgar-" and 16 hexadecimal digits made of both (the destination in any
// letter case, with either separator and without a trailing one).
std::string UninstallEntryName(std::string_view destination, std::string_view product);

// Whether `name` is one UninstallEntryName makes: a record may name no
// other key (never one above or beside the installed programs' own).
bool IsUninstallEntryName(std::string_view name);

// One argument of a Windows command line as the system's parser reads it
// back (CommandLineToArgvW and the C runtime's): in double quotes, a
// quote inside escaped and the backslashes before any quote doubled, so
// that "C:\" stays C:\ rather than swallowing the closing quote.
std::string QuotedArgument(std::string_view argument);

// The entry for `product` (described by `description`, its name when that
// is empty) in `destination`, undone by the copy of the installer at
// `program`, in Russian when `russian`.
os::UninstallEntry UninstallEntryFor(const std::string& program, const std::string& destination,
                                     const std::string& product, const std::string& description,
                                     bool russian);

}  // namespace installer
