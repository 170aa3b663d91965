// os/module.h on Windows: the module's file name and the version resource
// through the system's version functions.
#include <windows.h>

#include "os/module.h"

namespace os {

namespace {

std::string& ExecutablePathOverride() {
  static std::string path;
  return path;
}

}  // namespace

std::string ExecutablePath() {
  if (!ExecutablePathOverride().empty()) return ExecutablePathOverride();
  // Paths may be longer than MAX_PATH; grow until the name fits.
  std::string buffer(MAX_PATH, '\0');
  for (;;) {
    const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

void OverrideExecutablePath(std::string path) { ExecutablePathOverride() = std::move(path); }

std::optional<VersionInfo> VersionInfo::Read(const std::string& path) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  if (size == 0) return std::nullopt;
  std::string raw(size, '\0');
  if (!GetFileVersionInfoA(path.c_str(), 0, size, raw.data())) return std::nullopt;
  return VersionInfo(std::move(raw));
}

std::optional<unsigned> VersionInfo::Translation() const {
  void* value = nullptr;
  UINT length = 0;
  // The ANSI query may convert texts in place, in the buffer's spare room.
  if (!VerQueryValueA(const_cast<char*>(raw_.data()), "\\VarFileInfo\\Translation", &value,
                      &length) ||
      value == nullptr || length < sizeof(DWORD)) {
    return std::nullopt;
  }
  DWORD first = 0;
  CopyMemory(&first, value, sizeof first);
  return static_cast<unsigned>(first);
}

std::optional<std::string> VersionInfo::Query(std::string_view sub_block) const {
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(const_cast<char*>(raw_.data()), std::string(sub_block).c_str(), &value,
                      &length) ||
      value == nullptr) {
    return std::nullopt;
  }
  // The text up to its terminating zero, within the length reported.
  const char* text = static_cast<const char*>(value);
  return std::string(text, strnlen(text, length));
}

}  // namespace os
