// os/module.h on POSIX: the executable from /proc, the version record from
// the ELF section that resources/version_record.cpp fills, libraries carried
// inside the program opened from an anonymous in-memory file, the system's
// libraries opened by name when first needed.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include <glib.h>

#include "os/error.h"
#include "os/files.h"
#include "os/module.h"

namespace os {

namespace {

std::string& ExecutablePathOverride() {
  static std::string path;
  return path;
}

constexpr std::string_view kVersionSection = ".pelgar_version";

template <typename T>
bool ReadAt(std::string_view file, std::uint64_t offset, T& out) {
  if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
  std::memcpy(&out, file.data() + offset, sizeof(T));
  return true;
}

// The bytes of one named section of an ELF file of either class.
template <typename Ehdr, typename Shdr>
std::optional<std::string> FindSection(std::string_view file, std::string_view name) {
  Ehdr eh{};
  if (!ReadAt(file, 0, eh) || eh.e_shentsize != sizeof(Shdr) || eh.e_shstrndx >= eh.e_shnum) {
    return std::nullopt;
  }
  Shdr names{};
  if (!ReadAt(file, eh.e_shoff + std::uint64_t{eh.e_shstrndx} * sizeof(Shdr), names)) {
    return std::nullopt;
  }
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    Shdr sh{};
    if (!ReadAt(file, eh.e_shoff + std::uint64_t{i} * sizeof(Shdr), sh)) return std::nullopt;
    const std::uint64_t at = std::uint64_t{names.sh_offset} + sh.sh_name;
    if (at >= file.size() || names.sh_offset > file.size()) continue;
    const std::string_view rest = file.substr(at);
    if (rest.substr(0, rest.find('\0')) != name) continue;
    if (sh.sh_type == SHT_NOBITS || sh.sh_offset > file.size() ||
        file.size() - sh.sh_offset < sh.sh_size) {
      return std::nullopt;
    }
    return std::string(file.substr(sh.sh_offset, sh.sh_size));
  }
  return std::nullopt;
}

}  // namespace

void* OpenLibraryImage(std::string_view name, std::string_view image, std::string& why_not) {
  // Kernels that can forbid executing in-memory files want it asked for;
  // older ones refuse the flag.
#ifndef MFD_EXEC
  constexpr unsigned MFD_EXEC = 0x10U;
#endif
  const std::string file_name(name);
  int fd = memfd_create(file_name.c_str(), MFD_CLOEXEC | MFD_EXEC);
  if (fd < 0 && errno == EINVAL) fd = memfd_create(file_name.c_str(), MFD_CLOEXEC);
  if (fd < 0) fd = open(g_get_tmp_dir(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0700);
  if (fd < 0) {
    why_not = SystemReason(errno);
    return nullptr;
  }
  std::string_view rest = image;
  while (!rest.empty()) {
    const ssize_t n = write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why_not = SystemReason(n < 0 ? errno : ENOSPC);
      close(fd);
      return nullptr;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  // The file stays open as long as the library is loaded: the loader knows
  // a library by its path, and another image opened later under a
  // descriptor number freed here would be taken for this one.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  void* library = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) {
    const char* error = dlerror();
    why_not = error != nullptr ? error : "";
    close(fd);
  }
  return library;
}

void* OpenSystemLibrary(const char* soname, std::string& why_not) {
  void* library = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) {
    const char* error = dlerror();
    why_not = error != nullptr ? error : soname;
  }
  return library;
}

void* LibrarySymbol(void* library, const char* symbol) { return dlsym(library, symbol); }

std::string ExecutablePath() {
  if (!ExecutablePathOverride().empty()) return ExecutablePathOverride();
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string path(buffer, static_cast<size_t>(n));
  // Once the file has been deleted or replaced (an update, a package
  // manager), the system names it "<path> (deleted)"; the settings and the
  // pages still lie beside the path it was started from.  A file that really
  // bears such a name is still our own file, and keeps it.
  constexpr std::string_view kDeleted = " (deleted)";
  struct stat self {
  }, named{};
  if (path.ends_with(kDeleted) && stat("/proc/self/exe", &self) == 0 &&
      !(stat(path.c_str(), &named) == 0 && named.st_dev == self.st_dev &&
        named.st_ino == self.st_ino)) {
    path.resize(path.size() - kDeleted.size());
  }
  return path;
}

void OverrideExecutablePath(std::string path) { ExecutablePathOverride() = std::move(path); }

std::optional<VersionInfo> VersionInfo::Read(const std::string& path) {
  // Mapped, not read: only the pages of the headers and the record are
  // touched (the program carries its window library and is read as it
  // starts).  Regular files only, opened without blocking, as files are read.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  void* mapped = regular
                     ? mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0)
                     : MAP_FAILED;
  close(fd);
  if (mapped == MAP_FAILED) return std::nullopt;
  const std::string_view file(static_cast<const char*>(mapped), static_cast<size_t>(st.st_size));
  std::optional<std::string> raw;
  if (file.size() >= EI_NIDENT && file.substr(0, SELFMAG) == ELFMAG) {
    if (file[EI_CLASS] == ELFCLASS64)
      raw = FindSection<Elf64_Ehdr, Elf64_Shdr>(file, kVersionSection);
    if (file[EI_CLASS] == ELFCLASS32)
      raw = FindSection<Elf32_Ehdr, Elf32_Shdr>(file, kVersionSection);
  }
  munmap(mapped, static_cast<size_t>(st.st_size));
  if (!raw) return std::nullopt;
  return VersionInfo(std::move(*raw));
}

// The record is a run of NUL-terminated pairs: sub-block path, value.
std::optional<std::string> VersionInfo::Query(std::string_view sub_block) const {
  std::string_view rest = raw_;
  while (!rest.empty()) {
    const auto key_end = rest.find('\0');
    if (key_end == std::string_view::npos) break;
    const std::string_view key = rest.substr(0, key_end);
    rest.remove_prefix(key_end + 1);
    const auto value_end = rest.find('\0');
    const std::string_view value = rest.substr(0, value_end);
    if (key == sub_block) return std::string(value);
    if (value_end == std::string_view::npos) break;
    rest.remove_prefix(value_end + 1);
  }
  return std::nullopt;
}

std::optional<unsigned> VersionInfo::Translation() const {
  const auto value = Query("\\VarFileInfo\\Translation");
  if (!value || value->size() != 8) return std::nullopt;
  char* end = nullptr;
  const unsigned long number = std::strtoul(value->c_str(), &end, 16);
  if (end != value->c_str() + 8) return std::nullopt;
  return static_cast<unsigned>(number);
}

}  // namespace os
