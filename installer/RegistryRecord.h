// The registry keys an installation's registry file touches
// (installer/RegistryFile.h): kept in its record before the import, each
// exported by the registry tool or noted as missing, and on uninstalling
// deleted and put back as they were.  The record's lines are
//   registry <key> <k>   the key as registry/<k>.reg holds it
//   registry <key> -     the key was missing (its highest missing parent)
// each on the disk before the import runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "installer/Record.h"
#include "os/error.h"
#include "os/process.h"
#include "os/text.h"

namespace installer {

// The registry tool as this system runs it for one destination, the very
// same way as the import (installer/SystemSteps.h, MakeRegistryTool): on
// Windows itself, elsewhere through the Wine of the destination's prefix.
class RegistryTool {
 public:
  virtual ~RegistryTool() = default;
  // The command this system starts for the tool's command as Windows is
  // given it (RegistryToolCommand).
  virtual os::Command Command(const os::Command& as_on_windows) const = 0;
  // A file's path as the tool is given it.
  virtual std::string PathForTool(const std::string& path) const = 0;
};

// Before the import of the registry file `file` (its bytes): the file kept
// in the record's folder, then each outermost key it names exported into
// registry/<k>.reg when it exists, or its highest missing parent noted (a
// key the import makes goes with the parents it makes), a line each, on
// the disk before this returns.  A key that cannot be kept (a hive or a
// key right below one; an export that fails) is told of in the returned
// notice, and the import goes on as it always did.  The error (the record
// cannot be written) stops the installation before the import.
os::Result<std::optional<os::Text>> KeepRegistryKeys(const RegistryTool& tool, RecordWriter& record,
                                                     std::string_view file, bool russian);

// Puts one key of a record (`folder`, a kRegistry line) back: deleted,
// then the kept export imported.  Nothing when it is as it was; else what
// went wrong, for the user.
std::optional<os::Text> PutRegistryKeyBack(const RegistryTool& tool, const std::string& folder,
                                           const RecordLine& line, bool russian);

}  // namespace installer
