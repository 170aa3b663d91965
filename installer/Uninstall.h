// Undoing an installation from its record (installer/Record.h): the files it
// added removed, the originals it replaced put back, the folders it made
// removed once empty (the destination too, when it made that), its shortcut
// or launcher removed.  A file changed
// since it was installed is kept and named.  Installations into one folder
// stack: only one whose files no later installation replaced is undone.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "installer/Record.h"
#include "os/error.h"
#include "os/text.h"

namespace installer {

// The records in `destination`, oldest first; none when it holds none.  A
// record that cannot be read or used is the error, and nothing is touched.
os::Result<std::vector<Record>> ReadRecords(const std::string& destination, bool russian);

// The lines --list prints: one per record, oldest first.
std::vector<os::Text> DescribeRecords(const std::vector<Record>& records, bool russian);

struct UninstallPlan {
  std::string destination;
  Record record;
  std::size_t files = 0;      // files to remove
  std::size_t originals = 0;  // originals to put back
  // The destination stays even when the installation made it and it is
  // left empty (the same product is being installed into it again).
  bool keep_destination = false;
};

// What uninstalling `product` ("": the latest installation) from
// `destination` would do, after every line of the record was checked
// against the folder as it is now (no path through a link, none outside);
// or why it cannot be done.
os::Result<UninstallPlan> PlanUninstall(const std::string& destination, const std::string& product,
                                        bool russian);

// "Uninstall <product> from <destination>? ..."
os::Text UninstallQuestion(const UninstallPlan& plan, bool russian);

struct UninstallResult {
  std::size_t removed = 0;
  std::size_t restored = 0;
  std::vector<os::Text> told;  // files kept or not restored, and failures, for the user
  bool failed = false;         // something could not be removed or put back
};

// Undoes the installation as planned.  `progress` (may be empty) is told
// the lines done and their count.  The record goes when everything was
// undone; after a failure it stays, and undoing it again goes on.
UninstallResult Uninstall(const UninstallPlan& plan, bool russian,
                          const std::function<void(std::size_t, std::size_t)>& progress = {});

// "<product> was uninstalled from <destination>: ..."
os::Text UninstalledText(const UninstallPlan& plan, const UninstallResult& result, bool russian);

}  // namespace installer
