// What the fuzz targets share: splitting an input into fields, checks that
// abort with a message (libFuzzer then keeps the input), and a scratch
// folder of the process's own.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "os/files.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// Fields are separated by the byte 0x1F (unit separator), so that seeds stay
// readable; the last field takes the rest, separators included.
inline std::vector<std::string> Fields(const uint8_t* data, size_t size, size_t count) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> fields;
  while (fields.size() + 1 < count) {
    const size_t at = rest.find('\x1F');
    if (at == std::string_view::npos) break;
    fields.emplace_back(rest.substr(0, at));
    rest.remove_prefix(at + 1);
  }
  fields.emplace_back(rest);
  return fields;
}

[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::fuzz::Fail(#condition, __FILE__, __LINE__))

// A folder for this process's files under $TMPDIR (see RemoveScratchAtExit).
inline const std::string& Scratch() {
  static const std::string path = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/pelgar-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp", __FILE__, __LINE__);
    return pattern;
  }();
  return path;
}

// The names in a folder besides "." and "..".
inline std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace(name);
  }
  closedir(dir);
  return names;
}

// Empties the scratch folder (files only: the targets make no folders).
inline void ClearScratch() {
  for (const std::string& name : Listing(Scratch())) unlink(os::JoinPath(Scratch(), name).c_str());
}

// Removes the scratch folder when the process ends normally.
inline void RemoveScratchAtExit() {
  Scratch();
  std::atexit([] {
    ClearScratch();
    rmdir(Scratch().c_str());
  });
}

}  // namespace fuzz
