// The running program's own file: where it is and what version record it
// carries.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace os {

// A shared library carried inside the program as bytes (Linux: the window
// backend, so that a run without windows never loads the toolkit).  It is
// opened from memory, not from a file beside the program, and its undefined
// symbols resolve against the program's own.  nullptr when it cannot be
// opened (a library it needs is not installed, say); then `why_not` says
// why in the system's words.  POSIX only.
void* OpenLibraryImage(std::string_view name, std::string_view image, std::string& why_not);
// The address of `symbol` in a library opened above, or nullptr.
void* LibrarySymbol(void* library, const char* symbol);

// Full path of the running executable.
std::string ExecutablePath();
// Test seam: makes ExecutablePath() answer `path` ("" restores the real one).
void OverrideExecutablePath(std::string path);

// The version record of an executable file: values looked up by sub-block
// path, as "\VarFileInfo\Translation" or "\StringFileInfo\040904E4\FileVersion".
class VersionInfo {
 public:
  // Empty when the file has no version record or cannot be read.
  static std::optional<VersionInfo> Read(const std::string& path);
  // The 32-bit value of "\VarFileInfo\Translation": low 16 bits language,
  // high 16 bits code page.
  std::optional<unsigned> Translation() const;
  std::optional<std::string> Query(std::string_view sub_block) const;

  explicit VersionInfo(std::string raw) : raw_(std::move(raw)) {}

 private:
  std::string raw_;
};

}  // namespace os
