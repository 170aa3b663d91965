// What a container is: its headers read directly, no archive library.
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "os/archive.h"
#include "os/installer_maker.h"
#include "os/pe_image.h"
#include "os/posix/archive_parts.h"

namespace os {

namespace archive_parts {

bool ReadAt(int fd, std::uint64_t offset, void* buffer, size_t size) {
  auto* out = static_cast<char*>(buffer);
  while (size > 0) {
    const ssize_t n = pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::uint32_t Crc32(const unsigned char* data, size_t size, std::uint32_t crc) {
  return static_cast<std::uint32_t>(libdeflate_crc32(crc, data, size));
}

}  // namespace archive_parts

namespace {

using archive_parts::Le16;
using archive_parts::Le32;
using archive_parts::ReadAt;

// The end of a PE image (os/pe_image.h), read from fd.
std::uint64_t PeImageEnd(int fd) {
  return os::PeImageEnd(
      [fd](std::uint64_t at, void* to, size_t n) { return ReadAt(fd, at, to, n); });
}

constexpr unsigned char k7zSignature[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr unsigned char kRarSignature[] = {'R', 'a', 'r', '!', 0x1A, 0x07};
constexpr unsigned char kZipSignature[] = {'P', 'K', 3, 4};

// Whether an archive of a known format starts at p (with `left` bytes
// readable there); its format's name, or nullptr.  Each candidate is checked
// beyond its signature so that stray bytes in a program are not taken for
// an archive.
const char* ArchiveAt(const unsigned char* p, size_t left) {
  if (left >= 32 && std::memcmp(p, k7zSignature, 6) == 0) {
    // The start header carries the checksum of its next 20 bytes.
    return archive_parts::Crc32(p + 12, 20) == Le32(p + 8) ? "7z" : nullptr;
  }
  if (left >= 8 && std::memcmp(p, kRarSignature, 6) == 0 &&
      (p[6] == 0 || (p[6] == 1 && p[7] == 0))) {
    return "rar";
  }
  if (left >= 30 && std::memcmp(p, kZipSignature, 4) == 0) {
    const unsigned version = Le16(p + 4);
    const unsigned method = Le16(p + 8);
    const unsigned name_length = Le16(p + 26);
    const bool known_method =
        method <= 20 || method == 93 || method == 95 || method == 98 || method == 99;
    return (version & 0xFF) <= 63 && known_method && name_length > 0 ? "zip" : nullptr;
  }
  return nullptr;
}

// A self-extractor's configuration text, between the image and the
// archive: ";!@Install@!UTF-8!", lines of Key="value", ";!@InstallEnd@!".
constexpr std::string_view kConfigBegin = ";!@Install@!UTF-8!";
constexpr std::string_view kConfigEnd = ";!@InstallEnd@!";
constexpr size_t kConfigLimit = 64 << 10;  // far above any real configuration

// The program a configuration runs once the files are out ("" for none):
// such a self-extractor is a setup program, which Windows runs.
std::string ProgramTheConfigRuns(std::string_view config) {
  for (std::string_view key : {"RunProgram=", "ExecuteFile="}) {
    size_t at = 0;
    while ((at = config.find(key, at)) != std::string_view::npos) {
      const bool line_start = at == 0 || config[at - 1] == '\n' || config[at - 1] == '\r';
      at += key.size();
      if (!line_start) continue;
      std::string_view value = config.substr(at, config.find_first_of("\r\n", at) - at);
      if (!value.empty() && value.front() == '"') value.remove_prefix(1);
      if (!value.empty() && value.back() == '"') value.remove_suffix(1);
      if (!value.empty()) return std::string(value);
    }
  }
  return {};
}

// Another installer-maker's program (os/installer_maker.h), or "".
std::string InstallerMaker(int fd, std::uint64_t image_end, bool beyond) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return {};
  return os::InstallerMaker(
      [fd](std::uint64_t at, void* to, size_t n) { return ReadAt(fd, at, to, n); },
      static_cast<std::uint64_t>(st.st_size), image_end, beyond);
}

// What a Windows program is: a self-extractor whose archive starts where the
// image ends (after its configuration, if any), or a program.
void ClassifyWindowsProgram(int fd, ContainerInfo& info) {
  info.kind = ContainerKind::kWindowsProgram;
  const std::uint64_t image_end = PeImageEnd(fd);
  if (image_end == 0) return;
  std::vector<unsigned char> head(kConfigLimit + 64);
  ssize_t n = 0;
  do n = pread(fd, head.data(), head.size(), static_cast<off_t>(image_end));
  while (n < 0 && errno == EINTR);
  const size_t got = n > 0 ? static_cast<size_t>(n) : 0;
  const std::string_view text(reinterpret_cast<const char*>(head.data()), got);
  size_t archive_at = 0;
  std::string runs;
  if (text.substr(0, kConfigBegin.size()) == kConfigBegin) {
    const size_t end = text.find(kConfigEnd);
    if (end != std::string_view::npos) {
      runs = ProgramTheConfigRuns(text.substr(0, end));
      archive_at = end + kConfigEnd.size();
      while (archive_at < got && (text[archive_at] == '\r' || text[archive_at] == '\n'))
        ++archive_at;
    }
  }
  const char* format =
      archive_at < got ? ArchiveAt(head.data() + archive_at, got - archive_at) : nullptr;
  // Another installer-maker's program is run whatever follows its image.
  if (std::string maker = InstallerMaker(fd, image_end, format == nullptr); !maker.empty()) {
    info.reason = ProgramReason::kOtherInstaller;
    info.detail = std::move(maker);
  } else if (format != nullptr && runs.empty()) {
    info.kind = ContainerKind::kWindowsArchive;
    info.archive_offset = image_end + archive_at;
    info.format = format;
  } else if (format != nullptr) {
    info.reason = ProgramReason::kRunsProgram;
    info.detail = runs;
  }
}

}  // namespace

ContainerInfo ClassifyContainer(const std::string& path) {
  ContainerInfo info;
  // Not blocking: a FIFO put where the container was must not hold us in open().
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return info;
  struct stat st {};
  unsigned char magic[2] = {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return info;
  }
  if (ReadAt(fd, 0, magic, 2) && magic[0] == 'M' && magic[1] == 'Z') {
    ClassifyWindowsProgram(fd, info);
    if (info.kind == ContainerKind::kWindowsArchive && info.format == "7z") {
      if (std::string fault = archive_parts::KnownFaultOfTheLibrary(path, fd, st, info);
          !fault.empty()) {
        info.kind = ContainerKind::kWindowsProgram;
        info.reason = ProgramReason::kLibraryCannotRead;
        info.detail = std::move(fault);
      }
    }
  } else if (access(path.c_str(), X_OK) == 0) {
    // An ELF program, a script, or whatever else the system will try.
    info.kind = ContainerKind::kNativeProgram;
  }
  close(fd);
  return info;
}

}  // namespace os
