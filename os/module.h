// The running program's own file: where it is and what version record it
// carries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "os/error.h"

namespace os {

// A shared library carried inside the program as bytes (Linux: the window
// backend, so that a run without windows never loads the toolkit).  It is
// opened from memory, not from a file beside the program, and its undefined
// symbols resolve against the program's own.  nullptr when it cannot be
// opened (a library it needs is not installed, say); then `why_not` says
// why in the system's words.  POSIX only.
void* OpenLibraryImage(std::string_view name, std::string_view image, std::string& why_not);
// A library of the system, by the name the loader knows it by
// ("libarchive.so.13"), opened when first needed: a run that never needs it
// does not pay for loading it and the libraries it brings.  nullptr when it
// cannot be opened; then `why_not` says why in the loader's words.  POSIX
// only.
void* OpenSystemLibrary(const char* soname, std::string& why_not);
// The address of `symbol` in a library opened above, or nullptr.
void* LibrarySymbol(void* library, const char* symbol);

// A table of a system library's functions, each typed by the library's own
// declaration: the table lists them once,
//   #define GIO_FUNCTIONS(X) X(g_file_new_for_path) X(g_object_unref)
//   PELGAR_FUNCTION_TABLE(Gio, GIO_FUNCTIONS);
// and LoadFunctions fills it.
#define PELGAR_FUNCTION_POINTER(name) decltype(&::name) name = nullptr;
#define PELGAR_VISIT_FUNCTION(name) visit(#name, name);
#define PELGAR_FUNCTION_TABLE(Table, LIST) \
  struct Table {                           \
    LIST(PELGAR_FUNCTION_POINTER)          \
    template <typename Visit>              \
    void Each(Visit visit) {               \
      LIST(PELGAR_VISIT_FUNCTION)          \
    }                                      \
  }

// Opens the library and looks up every function of `table`; false, with
// the reason in `why_not`, when the library or one of them is missing.
template <typename Table>
bool LoadFunctions(const char* soname, Table& table, std::string& why_not) {
  void* library = OpenSystemLibrary(soname, why_not);
  if (library == nullptr) return false;
  bool all = true;
  table.Each([&](const char* name, auto& function) {
    if (!all) return;
    function =
        reinterpret_cast<std::remove_reference_t<decltype(function)>>(LibrarySymbol(library, name));
    if (function == nullptr) {
      why_not = std::string(soname) + " has no function " + name;
      all = false;
    }
  });
  return all;
}

// The table, filled at the first call, or why it cannot be (the library or
// a function is missing; every later call gives the same answer).
template <typename Table>
Result<const Table*, std::string> LoadedFunctions(const char* soname) {
  struct Loaded {
    Table table;
    std::string why_not;
    bool ok = false;
  };
  static const Loaded loaded = [&] {
    Loaded attempt;
    attempt.ok = LoadFunctions(soname, attempt.table, attempt.why_not);
    return attempt;
  }();
  if (!loaded.ok) return loaded.why_not;
  return &loaded.table;
}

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
