// os/archive.h on Windows: containers are Windows programs that the system
// starts itself, so none is read here.
#include "os/archive.h"

#include <windows.h>

namespace os {

ContainerInfo ClassifyContainer(const std::string& path) {
  ContainerInfo info;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    info.kind = ContainerKind::kNativeProgram;
  return info;
}

namespace {

ArchiveError NotHere() {
  return {ArchiveProblem::kUnsupported, "", "archives are not read on this system"};
}

}  // namespace

Result<std::vector<ArchiveEntry>, ArchiveError> ListArchive(const std::string&) {
  return NotHere();
}

Result<void, ArchiveError> TestArchive(const std::string&) { return NotHere(); }

Result<ExtractResult, ArchiveError> ExtractArchive(const std::string&, const std::string&,
                                                   const ExtractProgress&,
                                                   const std::atomic<bool>&) {
  return NotHere();
}

}  // namespace os
