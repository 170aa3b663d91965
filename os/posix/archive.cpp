// os/archive.h on POSIX: the container's headers read directly, the archive
// through libarchive (opened at first use), and the destination written
// with descriptor-relative calls that never follow a symbolic link below
// the destination.
#include "os/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <glib.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "os/files.h"
#include "os/module.h"

namespace os {

namespace {

// --- What a container is --------------------------------------------------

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

std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::uint32_t Crc32(const unsigned char* data, size_t size) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// The end of a PE image: the furthest byte any section's raw data (or the
// headers) reaches.  0 when the headers are not those of a PE image (an old
// DOS program, say): the archive is then looked for from the start.
std::uint64_t PeImageEnd(int fd) {
  unsigned char dos[64];
  if (!ReadAt(fd, 0, dos, sizeof dos)) return 0;
  const std::uint32_t pe = Le32(dos + 0x3C);
  unsigned char header[24 + 64];
  if (!ReadAt(fd, pe, header, sizeof header) || std::memcmp(header, "PE\0\0", 4) != 0) return 0;
  const unsigned sections = Le16(header + 4 + 2);
  const unsigned optional_size = Le16(header + 4 + 16);
  std::uint64_t end = optional_size >= 64 ? Le32(header + 24 + 60) : 0;  // SizeOfHeaders
  const std::uint64_t table = std::uint64_t{pe} + 24 + optional_size;
  for (unsigned i = 0; i < sections; ++i) {
    unsigned char section[40];
    if (!ReadAt(fd, table + 40ull * i, section, sizeof section)) return 0;
    const std::uint32_t raw_size = Le32(section + 16);
    const std::uint32_t raw_pointer = Le32(section + 20);
    if (raw_size != 0) end = std::max<std::uint64_t>(end, std::uint64_t{raw_pointer} + raw_size);
  }
  return end;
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
    return Crc32(p + 12, 20) == Le32(p + 8) ? "7z" : nullptr;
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

// Another installer-maker's program, by the signatures its format
// publishes: in the program's image, Inno Setup's loader table ("rDlPtS")
// and WiX's bundle section ".wixburn"; after it (`beyond`), NSIS's first
// header (flags, 0xDEADBEEF, "NullsoftInst") on a 512-byte boundary and
// Inno Setup's setup data.  Only the image is looked at when an archive
// starts where it ends: that archive's content (an NSIS installer stored
// in it, say) says nothing of the program.  The maker's name, or "".
std::string InstallerMaker(int fd, std::uint64_t image_end, bool beyond) {
  constexpr size_t kLook = 4 << 20;  // their markers sit in the image or just after it
  const auto image = static_cast<size_t>(std::min<std::uint64_t>(image_end, kLook));
  std::string bytes(image + (beyond ? kLook : 0), '\0');
  ssize_t n = 0;
  do n = pread(fd, bytes.data(), bytes.size(), 0);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return {};
  bytes.resize(static_cast<size_t>(n));
  const std::string_view view(bytes);
  if (view.substr(0, image).find("rDlPtS") != std::string_view::npos) return "Inno Setup";
  if (view.substr(0, std::min<size_t>(image, 4096)).find(".wixburn") != std::string_view::npos)
    return "WiX";
  static constexpr unsigned char kNsis[] = {0xEF, 0xBE, 0xAD, 0xDE, 'N', 'u', 'l', 'l',
                                            's',  'o',  'f',  't',  'I', 'n', 's', 't'};
  for (size_t at = 4; at + sizeof kNsis <= view.size(); at += 512) {
    if (std::memcmp(view.data() + at, kNsis, sizeof kNsis) == 0) return "NSIS";
  }
  if (view.find("Inno Setup Setup Data (") != std::string_view::npos) return "Inno Setup";
  return {};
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

// See below: "" or why this system's archive library cannot read the 7z
// archive of a self-extractor.
std::string KnownFaultOfTheLibrary(const std::string& path, int fd, const struct stat& st,
                                   const ContainerInfo& info);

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
      if (std::string fault = KnownFaultOfTheLibrary(path, fd, st, info); !fault.empty()) {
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

namespace {

// --- Reading the archive --------------------------------------------------

// libarchive, opened when the first archive is read: a run that starts only
// native containers never loads it (nor the dozen libraries it brings).
#define PELGAR_LIBARCHIVE_FUNCTIONS(X) \
  X(archive_read_new)                  \
  X(archive_version_string)            \
  X(archive_read_support_filter_lzma)  \
  X(archive_read_support_format_raw)   \
  X(archive_read_open_memory)          \
  X(archive_read_data)                 \
  X(archive_read_support_format_7zip)  \
  X(archive_read_support_format_zip)   \
  X(archive_read_support_format_rar)   \
  X(archive_read_support_format_rar5)  \
  X(archive_read_set_callback_data)    \
  X(archive_read_set_read_callback)    \
  X(archive_read_set_seek_callback)    \
  X(archive_read_set_skip_callback)    \
  X(archive_read_open1)                \
  X(archive_read_next_header)          \
  X(archive_read_data_block)           \
  X(archive_read_free)                 \
  X(archive_error_string)              \
  X(archive_set_error)                 \
  X(archive_entry_pathname)            \
  X(archive_entry_symlink)             \
  X(archive_entry_hardlink)            \
  X(archive_entry_filetype)            \
  X(archive_entry_perm)                \
  X(archive_entry_size_is_set)         \
  X(archive_entry_size)                \
  X(archive_entry_mtime_is_set)        \
  X(archive_entry_mtime)               \
  X(archive_entry_mtime_nsec)          \
  X(archive_entry_atime_is_set)        \
  X(archive_entry_atime)               \
  X(archive_entry_atime_nsec)

PELGAR_FUNCTION_TABLE(LibarchiveFunctions, PELGAR_LIBARCHIVE_FUNCTIONS);

// Throws when the library is not installed: no archive can be read then,
// whatever the archive holds.
const LibarchiveFunctions& Libarchive() {
  const auto functions = LoadedFunctions<LibarchiveFunctions>(PELGAR_SONAME_ARCHIVE);
  if (!functions) {
    throw ArchiveError(ArchiveProblem::kUnreadable, "",
                       "the archive library cannot be loaded: " + functions.error());
  }
  return **functions;
}

// libarchive converts names to the current locale's charset; the names are
// wanted in UTF-8 whatever the user's locale, so this thread reads them in
// C.UTF-8 while an archive is open.
class Utf8Names {
 public:
  Utf8Names() : locale_(newlocale(LC_ALL_MASK, "C.UTF-8", nullptr)) {
    if (locale_ != nullptr) previous_ = uselocale(locale_);
  }
  ~Utf8Names() {
    if (locale_ == nullptr) return;
    uselocale(previous_);
    freelocale(locale_);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t locale_;
  locale_t previous_ = nullptr;
};

ArchiveProblem ProblemOf(const char* message) {
  const std::string_view text = message != nullptr ? message : "";
  for (std::string_view word :
       {"nsupported", "ncrypt", "not supported", "assphrase", "codec ID", "method"}) {
    if (text.find(word) != std::string_view::npos) return ArchiveProblem::kUnsupported;
  }
  return ArchiveProblem::kDamaged;
}

// An open archive inside a container: the container's bytes from the
// archive's offset on, as one seekable stream.
class Reader {
 public:
  explicit Reader(const std::string& container)
      : Reader(container, ArchiveOffset(container, ClassifyContainer(container))) {}
  Reader(const std::string& container, std::uint64_t offset)
      : la_(Libarchive()), buffer_(1 << 20), base_(offset) {
    fd_ = open(container.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) throw ArchiveError(ArchiveProblem::kUnreadable, "", SystemReason(errno));
    struct stat st {};
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd_);
      throw ArchiveError(ArchiveProblem::kUnreadable, "", "it is not a regular file");
    }
    try {
      Open();
    } catch (...) {  // no destructor runs for what a constructor leaves
      Release();
      throw;
    }
  }
  ~Reader() { Release(); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Where the archive of a container told so starts, or why it has none.
  static std::uint64_t ArchiveOffset(const std::string& container, const ContainerInfo& info) {
    if (info.kind == ContainerKind::kWindowsProgram &&
        info.reason == ProgramReason::kLibraryCannotRead) {
      throw ArchiveError(ArchiveProblem::kUnsupported, "",
                         "this system's archive library cannot read it: " + info.detail);
    }
    if (info.kind != ContainerKind::kWindowsArchive) {
      throw ArchiveError(ArchiveProblem::kUnreadable, "",
                         "no archive found in " + NativeToUtf8(container));
    }
    return info.archive_offset;
  }

  // The next entry, or nullptr at the end.
  archive_entry* Next() {
    archive_entry* entry = nullptr;
    const int r = la_.archive_read_next_header(archive_, &entry);
    if (r == ARCHIVE_EOF) return nullptr;
    if (r < ARCHIVE_WARN) Fail("");
    return entry;
  }

  [[noreturn]] void Fail(const std::string& entry) const {
    const char* message = la_.archive_error_string(archive_);
    throw ArchiveError(
        ProblemOf(message), entry,
        message != nullptr ? message : "the archive ends early or its headers are damaged");
  }

  archive* get() const { return archive_; }
  const LibarchiveFunctions& la() const { return la_; }

 private:
  void Open() {
    archive_ = la_.archive_read_new();
    la_.archive_read_support_format_7zip(archive_);
    la_.archive_read_support_format_zip(archive_);
    la_.archive_read_support_format_rar(archive_);
    la_.archive_read_support_format_rar5(archive_);
    la_.archive_read_set_callback_data(archive_, this);
    la_.archive_read_set_read_callback(archive_, &Reader::Read);
    la_.archive_read_set_seek_callback(archive_, &Reader::Seek);
    la_.archive_read_set_skip_callback(archive_, &Reader::Skip);
    if (lseek(fd_, static_cast<off_t>(base_), SEEK_SET) < 0 ||
        la_.archive_read_open1(archive_) != ARCHIVE_OK) {
      Fail("");
    }
  }

  void Release() {
    if (archive_ != nullptr) la_.archive_read_free(archive_);
    archive_ = nullptr;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  static la_ssize_t Read(archive* /*a*/, void* data, const void** block) {
    auto* self = static_cast<Reader*>(data);
    ssize_t n = 0;
    do n = read(self->fd_, self->buffer_.data(), self->buffer_.size());
    while (n < 0 && errno == EINTR);
    *block = self->buffer_.data();
    return n;
  }
  static la_int64_t Seek(archive* /*a*/, void* data, la_int64_t offset, int whence) {
    auto* self = static_cast<Reader*>(data);
    const auto base = static_cast<off_t>(self->base_);
    off_t to = 0;
    if (whence == SEEK_SET) {
      to = lseek(self->fd_, base + offset, SEEK_SET);
    } else {
      to = lseek(self->fd_, offset, whence);
    }
    if (to < base) return ARCHIVE_FATAL;
    return to - base;
  }
  static la_int64_t Skip(archive* a, void* data, la_int64_t request) {
    auto* self = static_cast<Reader*>(data);
    const off_t here = lseek(self->fd_, 0, SEEK_CUR);
    const off_t end = lseek(self->fd_, 0, SEEK_END);
    if (here < 0 || end < 0) return 0;
    const off_t to = std::min<off_t>(end, here + request);
    if (lseek(self->fd_, to, SEEK_SET) < 0) {
      self->la_.archive_set_error(a, errno, "seek failed");
      return ARCHIVE_FATAL;
    }
    return to - here;
  }

  const LibarchiveFunctions& la_;
  Utf8Names names_;
  std::vector<char> buffer_;
  std::uint64_t base_ = 0;
  int fd_ = -1;
  archive* archive_ = nullptr;
};

// A name as UTF-8.  7z names, and zip and rar names flagged as Unicode,
// arrive as UTF-8 (see Utf8Names); other zip and rar names arrive as the
// bytes stored.  Those are taken as UTF-8 when they are valid UTF-8 (zip
// tools on Linux store UTF-8 without the flag; DOS text is almost never
// valid UTF-8), and otherwise as DOS code page 866, which Windows uses for
// these names on Russian systems.
std::string AsUtf8(const char* stored) {
  if (stored == nullptr) return {};
  if (g_utf8_validate(stored, -1, nullptr)) return stored;
  gsize written = 0;
  gchar* utf8 =
      g_convert_with_fallback(stored, -1, "UTF-8", "CP866", "?", nullptr, &written, nullptr);
  std::string out = utf8 != nullptr ? std::string(utf8, written) : std::string();
  g_free(utf8);
  return out;
}

std::string NameOf(archive_entry* entry) {
  std::string name = AsUtf8(Libarchive().archive_entry_pathname(entry));
  // Folders may be stored with a trailing separator.
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  return name;
}

bool IsFile(archive_entry* entry) { return Libarchive().archive_entry_filetype(entry) == AE_IFREG; }

// --- Where an entry goes --------------------------------------------------

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The entry's path below the destination, one name per folder level, in
// the system's file-name encoding.  Archives made on Windows may separate
// folders with '\'.  Throws for anything that could leave the destination.
std::vector<std::string> PartsOf(const std::string& name) {
  const auto unsafe = [&](const char* why) {
    throw ArchiveError(ArchiveProblem::kUnsafeEntry, name, why);
  };
  if (name.empty()) unsafe("an entry without a name");
  if (IsSeparator(name[0])) unsafe("an absolute path");
  if (name.size() >= 2 && g_ascii_isalpha(name[0]) && name[1] == ':') unsafe("a drive letter");
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const std::string part = name.substr(start, end - start);
    if (part == "..") unsafe("a path that leads out of the folder (\"..\")");
    if (!part.empty() && part != ".") {
      gchar* native = g_filename_from_utf8(part.c_str(), -1, nullptr, nullptr, nullptr);
      if (native == nullptr) unsafe("a name the file system cannot hold");
      parts.emplace_back(native);
      g_free(native);
    }
    start = end + 1;
  }
  if (parts.empty()) unsafe("an entry without a name");
  return parts;
}

// The target of the link at a path below the destination (names as in
// PartsOf), or nothing when no link is there.
using LinkLookup = std::function<std::optional<std::string>(const std::vector<std::string>&)>;

// The names of a link's target, split as PartsOf splits (both separators).
std::deque<std::string> TargetParts(const std::string& target) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= target.size()) {
    size_t end = start;
    while (end < target.size() && !IsSeparator(target[end])) ++end;
    parts.emplace_back(target, start, end - start);
    start = end + 1;
  }
  return parts;
}

bool IsAbsolute(const std::string& target) {
  return target.empty() || IsSeparator(target[0]) ||
         (target.size() >= 2 && g_ascii_isalpha(target[0]) && target[1] == ':');
}

// Whether a link in the folder `at` (names below the destination) pointing
// at `target` resolves inside the destination, following each link it
// meets on the way as the system would: a link passed through may lead
// elsewhere than its name suggests ("d/b" -> ".." makes "d/b/../.." climb
// out).  A chain longer than the system follows counts as leaving.  The
// installer and the checker decide every link with this, each with the
// links it knows (the destination's, or the archive's own).
bool LinkResolvesInside(std::vector<std::string> at, const std::string& target,
                        const LinkLookup& link_at) {
  constexpr int kMostLinks = 40;  // as the system's own limit
  if (IsAbsolute(target)) return false;
  std::deque<std::string> left = TargetParts(target);
  int followed = 0;
  while (!left.empty()) {
    std::string part = std::move(left.front());
    left.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    at.push_back(std::move(part));
    if (std::optional<std::string> next = link_at(at)) {
      if (++followed > kMostLinks || IsAbsolute(*next)) return false;
      at.pop_back();
      std::deque<std::string> more = TargetParts(*next);
      left.insert(left.begin(), more.begin(), more.end());
    }
  }
  return true;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& p : parts) path += (path.empty() ? "" : "/") + p;
  return path;
}

// The rules every entry is held to, in a listing and in an extraction alike:
// its name (PartsOf), its kind (files, folders and links; no hard link,
// device or FIFO), no path through a link the archive made, and links that
// resolve inside (LinkResolvesInside).  A later link can change where an
// earlier one leads, so Finish judges every link again at the end.
class EntryRules {
 public:
  struct Link {
    std::vector<std::string> parts;
    std::string name;    // as stored, for messages
    std::string target;  // in the system's file-name encoding
  };

  // The entry's parts below the destination and, for a link, its target;
  // throws for what the rules refuse.  link_at: the links already there.
  std::vector<std::string> Check(archive_entry* entry, const std::string& name,
                                 const LinkLookup& link_at, std::string* link_target = nullptr) {
    const LibarchiveFunctions& la = Libarchive();
    std::vector<std::string> parts = PartsOf(name);
    if (la.archive_entry_hardlink(entry) != nullptr) {
      throw ArchiveError(ArchiveProblem::kUnsupported, name, "a hard link");
    }
    const auto type = la.archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      throw ArchiveError(ArchiveProblem::kUnsafeEntry, name, "a device file or FIFO");
    }
    for (size_t i = 1; i < parts.size() && !links_.empty(); ++i) {
      if (links_.count(Joined({parts.begin(), parts.begin() + static_cast<long>(i)})) != 0) {
        throw ArchiveError(ArchiveProblem::kUnsafeEntry, name, "a path through a symbolic link");
      }
    }
    if (type != AE_IFLNK) return parts;
    gchar* native = g_filename_from_utf8(AsUtf8(la.archive_entry_symlink(entry)).c_str(), -1,
                                         nullptr, nullptr, nullptr);
    if (native == nullptr) {
      throw ArchiveError(ArchiveProblem::kUnsafeEntry, name, "a name the file system cannot hold");
    }
    Link link{parts, name, native};
    g_free(native);
    Judge(link, link_at);
    links_[Joined(parts)] = link.target;
    if (link_target != nullptr) *link_target = link.target;
    order_.push_back(std::move(link));
    return parts;
  }

  // Every link judged again with all that are there now; returns the first
  // that leads out, or nullptr.
  const Link* Finish(const LinkLookup& link_at) const {
    for (const Link& link : order_) {
      if (!LinkResolvesInside({link.parts.begin(), link.parts.end() - 1}, link.target, link_at))
        return &link;
    }
    return nullptr;
  }

  // The archive's own links, as a lookup.
  LinkLookup OwnLinks() const {
    return [this](const std::vector<std::string>& parts) -> std::optional<std::string> {
      const auto it = links_.find(Joined(parts));
      if (it == links_.end()) return std::nullopt;
      return it->second;
    };
  }

  [[noreturn]] static void Refuse(const Link& link) {
    throw ArchiveError(ArchiveProblem::kUnsafeEntry, link.name,
                       "a symbolic link that leads outside the folder");
  }

 private:
  static void Judge(const Link& link, const LinkLookup& link_at) {
    if (!LinkResolvesInside({link.parts.begin(), link.parts.end() - 1}, link.target, link_at))
      Refuse(link);
  }

  std::map<std::string, std::string> links_;  // "a/b" -> target
  std::vector<Link> order_;
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The destination's tree, walked one level at a time from a descriptor of
// the destination: no symbolic link below it is ever followed.
class Tree {
 public:
  explicit Tree(const std::string& destination)
      : root_(open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (root_.get() < 0) {
      throw ArchiveError(ArchiveProblem::kWriteFailed, "",
                         NativeToUtf8(destination) + ": " + SystemReason(errno));
    }
    RemoveStaleTemporariesIn(root_.get());
  }

  // The folder holding parts[0..count), created where missing.  entry names
  // the archive entry for messages.
  int Folder(const std::vector<std::string>& parts, size_t count, const std::string& entry) {
    if (count == 0) return root_.get();
    if (cached_.get() >= 0 && cached_count_ == count &&
        std::equal(parts.begin(), parts.begin() + static_cast<long>(count), cached_parts_.begin()))
      return cached_.get();
    Fd current;
    int at = root_.get();
    for (size_t i = 0; i < count; ++i) {
      const char* name = parts[i].c_str();
      int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT) {
        if (mkdirat(at, name, 0777) != 0 && errno != EEXIST) Refuse(entry, errno);
        fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if (fd < 0) {
        const int error = errno;
        struct stat st {};
        if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
          throw ArchiveError(ArchiveProblem::kUnsafeEntry, entry, "a path through a symbolic link");
        }
        Refuse(entry, error);
      }
      current = Fd(fd);
      at = fd;
    }
    cached_ = std::move(current);
    cached_parts_.assign(parts.begin(), parts.begin() + static_cast<long>(count));
    cached_count_ = count;
    if (cleaned_.insert(cached_parts_).second) RemoveStaleTemporariesIn(cached_.get());
    return cached_.get();
  }

  [[noreturn]] static void Refuse(const std::string& entry, int error) {
    throw ArchiveError(ArchiveProblem::kWriteFailed, entry, SystemReason(error));
  }

  // The target of the link at parts, as the destination holds it now.  The
  // folders on the way are real ones (LinkResolvesInside replaces each link
  // it meets by its target before going on).
  std::optional<std::string> LinkAt(const std::vector<std::string>& parts) const {
    Fd current;
    int at = root_.get();
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      const int fd = openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return std::nullopt;
      current = Fd(fd);
      at = fd;
    }
    char target[PATH_MAX];
    const ssize_t n = readlinkat(at, parts.back().c_str(), target, sizeof target);
    if (n < 0) return std::nullopt;
    return std::string(target, static_cast<size_t>(n));
  }

  // Removes the link an extraction made at parts, if it is still one.
  void RemoveLink(const std::vector<std::string>& parts) {
    const int folder = Folder(parts, parts.size() - 1, "");
    struct stat st {};
    if (fstatat(folder, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      unlinkat(folder, parts.back().c_str(), 0);
    }
  }

 private:
  Fd root_;
  std::set<std::vector<std::string>> cleaned_;  // folders rid of stale temporaries
  Fd cached_;
  std::vector<std::string> cached_parts_;
  size_t cached_count_ = 0;
};

// A name for a temporary in the entry's folder; hidden, and unlike any name
// an archive is likely to hold.
std::string TemporaryName() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char name[32];
  std::snprintf(name, sizeof name, ".pelgar-%016llx", static_cast<unsigned long long>(random()));
  return name;
}

struct Times {
  timespec at[2]{{0, UTIME_OMIT}, {0, UTIME_OMIT}};  // access, modification
  bool any = false;
};

Times TimesOf(archive_entry* entry) {
  const LibarchiveFunctions& la = Libarchive();
  Times t;
  if (la.archive_entry_mtime_is_set(entry)) {
    t.at[1] = {la.archive_entry_mtime(entry), la.archive_entry_mtime_nsec(entry)};
    t.at[0] = t.at[1];
    t.any = true;
  }
  if (la.archive_entry_atime_is_set(entry)) {
    t.at[0] = {la.archive_entry_atime(entry), la.archive_entry_atime_nsec(entry)};
    t.any = true;
  }
  return t;
}

// A temporary file or link in a folder, removed unless it was renamed into
// place.
class Temporary {
 public:
  Temporary(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
  ~Temporary() {
    if (!name_.empty()) unlinkat(folder_, name_.c_str(), 0);
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  const char* name() const { return name_.c_str(); }
  int RenameTo(const std::string& final_name) {
    if (renameat(folder_, name_.c_str(), folder_, final_name.c_str()) != 0) return errno;
    name_.clear();
    return 0;
  }

 private:
  int folder_;
  std::string name_;
};

class Extraction {
 public:
  Extraction(Reader& reader, const std::string& destination, std::uint64_t total,
             const ExtractProgress& progress, const std::atomic<bool>& cancel)
      : la_(reader.la()),
        reader_(reader),
        tree_(destination),
        total_(total),
        progress_(progress),
        cancel_(cancel) {}

  ExtractResult Run() {
    const LinkLookup on_disk = [this](const std::vector<std::string>& parts) {
      return tree_.LinkAt(parts);
    };
    while (archive_entry* entry = reader_.Next()) {
      CheckCancel();
      const std::string name = NameOf(entry);
      std::string link_target;
      const std::vector<std::string> parts = rules_.Check(entry, name, on_disk, &link_target);
      switch (la_.archive_entry_filetype(entry)) {
        case AE_IFREG:
          WriteFile(entry, name, parts);
          break;
        case AE_IFDIR:
          tree_.Folder(parts, parts.size(), name);
          folders_.push_back({parts, TimesOf(entry)});
          ++result_.folders;
          break;
        default:  // a link: the rules let nothing else through
          MakeLink(name, parts, link_target);
          break;
      }
    }
    // A later link can change where an earlier one leads: each is judged
    // again with all of them in place, and one that leads out goes.
    if (const EntryRules::Link* out = rules_.Finish(on_disk)) {
      tree_.RemoveLink(out->parts);
      EntryRules::Refuse(*out);
    }
    // Folder times last: writing into a folder changes its time.
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
      if (!it->second.any) continue;
      const int fd = tree_.Folder(it->first, it->first.size(), "");
      futimens(fd, it->second.at);
    }
    return result_;
  }

 private:
  void CheckCancel() const {
    if (cancel_.load(std::memory_order_relaxed))
      throw ArchiveError(ArchiveProblem::kCancelled, "", "");
  }

  void WriteFile(archive_entry* entry, const std::string& name,
                 const std::vector<std::string>& parts) {
    const int folder = tree_.Folder(parts, parts.size() - 1, name);
    const mode_t mode = la_.archive_entry_perm(entry) & 0777;
    std::string temp_name = TemporaryName();
    Fd fd(openat(folder, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 mode | S_IRUSR | S_IWUSR));
    if (fd.get() < 0) Tree::Refuse(name, errno);
    Temporary temp(folder, std::move(temp_name));
    // This extraction is alive: another's removal of stale temporaries
    // keeps it.  The lock goes with the process, however it ends.
    flock(fd.get(), LOCK_EX);
    std::int64_t position = 0;
    for (;;) {
      CheckCancel();
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int r = la_.archive_read_data_block(reader_.get(), &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      // A checksum that does not match is only a warning to the library.
      if (r != ARCHIVE_OK) reader_.Fail(name);
      if (offset != position && lseek(fd.get(), offset, SEEK_SET) < 0) Tree::Refuse(name, errno);
      if (!os::WriteAll(fd.get(), {static_cast<const char*>(block), size}))
        Tree::Refuse(name, errno);
      position = offset + static_cast<la_int64_t>(size);
      done_ += size;
      if (progress_) progress_(done_, total_);
    }
    // A sparse ending: the file is as long as the entry says.
    if (la_.archive_entry_size_is_set(entry) && la_.archive_entry_size(entry) > position &&
        ftruncate(fd.get(), la_.archive_entry_size(entry)) != 0) {
      Tree::Refuse(name, errno);
    }
    // The permission bits the archive asks for, less the user's mask: the
    // file was created with owner read and write so that it could be filled.
    const mode_t mask = UserMask();
    if ((mode & ~mask) != ((mode | S_IRUSR | S_IWUSR) & ~mask)) fchmod(fd.get(), mode & ~mask);
    const Times times = TimesOf(entry);
    if (times.any) futimens(fd.get(), times.at);
    if (close(fd.Release()) != 0) Tree::Refuse(name, errno);
    if (const int error = temp.RenameTo(parts.back())) Tree::Refuse(name, error);
    ++result_.files;
    result_.bytes += static_cast<std::uint64_t>(position);
  }

  void MakeLink(const std::string& name, const std::vector<std::string>& parts,
                const std::string& target) {
    const int folder = tree_.Folder(parts, parts.size() - 1, name);
    std::string temp_name = TemporaryName();
    if (symlinkat(target.c_str(), folder, temp_name.c_str()) != 0) Tree::Refuse(name, errno);
    Temporary temp(folder, std::move(temp_name));
    if (const int error = temp.RenameTo(parts.back())) Tree::Refuse(name, error);
    ++result_.files;
  }

  // The user's file mode mask, read where the system shows it: setting and
  // restoring it (the only other way) would race with other threads.
  static mode_t UserMask() {
    static const mode_t mask = [] {
      const FileContent status = ReadWholeFile("/proc/self/status");
      const size_t at = status.bytes.find("\nUmask:");
      if (at == std::string::npos) return static_cast<mode_t>(022);
      return static_cast<mode_t>(std::strtoul(status.bytes.c_str() + at + 7, nullptr, 8));
    }();
    return mask;
  }

  const LibarchiveFunctions& la_;
  Reader& reader_;
  Tree tree_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  const ExtractProgress& progress_;
  const std::atomic<bool>& cancel_;
  ExtractResult result_;
  EntryRules rules_;
  std::vector<std::pair<std::vector<std::string>, Times>> folders_;
};

// The entries, held to the rules with the archive's own links.
std::vector<ArchiveEntry> Entries(Reader&& reader) {
  const LibarchiveFunctions& la = reader.la();
  EntryRules rules;
  const LinkLookup own = rules.OwnLinks();
  std::vector<ArchiveEntry> entries;
  while (archive_entry* entry = reader.Next()) {
    ArchiveEntry e;
    e.name = NameOf(entry);
    rules.Check(entry, e.name, own);
    e.folder = la.archive_entry_filetype(entry) == AE_IFDIR;
    e.size = IsFile(entry) && la.archive_entry_size_is_set(entry)
                 ? static_cast<std::uint64_t>(la.archive_entry_size(entry))
                 : 0;
    entries.push_back(std::move(e));
  }
  if (const EntryRules::Link* out = rules.Finish(own)) EntryRules::Refuse(*out);
  return entries;
}

void ReadToTheEnd(Reader& reader) {
  const LibarchiveFunctions& la = reader.la();
  while (archive_entry* entry = reader.Next()) {
    const std::string name = NameOf(entry);
    for (;;) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int r = la.archive_read_data_block(reader.get(), &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK) reader.Fail(name);  // a checksum: see Extraction
    }
  }
}

// --- Methods this system's library is known to fail on -------------------

// A 7z archive's headers, read far enough to know the coders of each folder
// (the methods and filters its data went through).  Throws std::exception
// on anything unexpected: the caller then knows nothing.
class SevenZipHeaders {
 public:
  using Coders = std::vector<std::uint64_t>;  // method ids, as 7-Zip numbers them

  SevenZipHeaders(int fd, std::uint64_t base) : fd_(fd), base_(base) {
    unsigned char start[32];
    if (!ReadAt(fd_, base_, start, sizeof start)) throw std::runtime_error("short");
    const std::uint64_t offset = Le64(start + 12);
    const std::uint64_t size = Le64(start + 20);
    if (size == 0 || size > (16u << 20)) throw std::runtime_error("size");
    bytes_.resize(size);
    if (!ReadAt(fd_, base_ + 32 + offset, bytes_.data(), size)) throw std::runtime_error("short");
    if (Byte() == kEncodedHeader) {
      // The headers are packed themselves, with LZMA: unpack them first.
      Streams header = StreamsInfo();
      if (header.folders.size() != 1 || header.props.size() != 5 || header.pack_sizes.empty() ||
          header.pack_sizes[0] > (64u << 20))
        throw std::runtime_error("encoded");
      std::vector<unsigned char> packed(header.pack_sizes[0]);
      if (!ReadAt(fd_, base_ + 32 + header.pack_position, packed.data(), packed.size()))
        throw std::runtime_error("short");
      bytes_ = UnpackLzma(header.props, header.unpack_size, packed);
    }
    at_ = 0;  // the plain headers, from their start
    if (Byte() != kHeader) throw std::runtime_error("header");
    for (;;) {
      const std::uint64_t id = Number();
      if (id == kArchiveProperties) {
        while (Number() != 0) Skip(Number());
      } else if (id == kAdditionalStreams) {
        StreamsInfo();
      } else if (id == kMainStreams) {
        folders_ = StreamsInfo().folders;
        return;
      } else {
        return;  // no data streams (empty files only)
      }
    }
  }

  const std::vector<Coders>& folders() const { return folders_; }

 private:
  static constexpr std::uint64_t kEnd = 0x00, kHeader = 0x01, kArchiveProperties = 0x02,
                                 kAdditionalStreams = 0x03, kMainStreams = 0x04, kPackInfo = 0x06,
                                 kUnpackInfo = 0x07, kSubStreams = 0x08, kSize = 0x09, kCrc = 0x0A,
                                 kFolder = 0x0B, kUnpackSize = 0x0C, kEncodedHeader = 0x17;

  struct Streams {
    std::uint64_t pack_position = 0;
    std::vector<std::uint64_t> pack_sizes;
    std::vector<Coders> folders;
    std::vector<unsigned char> props;  // the first coder's, of the first folder
    std::uint64_t unpack_size = 0;     // the first folder's last output
  };

  static std::uint64_t Le64(const unsigned char* p) {
    return std::uint64_t{Le32(p)} | std::uint64_t{Le32(p + 4)} << 32;
  }
  unsigned char Byte() {
    if (at_ >= bytes_.size()) throw std::runtime_error("end");
    return bytes_[at_++];
  }
  void Skip(std::uint64_t n) {
    if (n > bytes_.size() - at_) throw std::runtime_error("end");
    at_ += static_cast<size_t>(n);
  }
  // 7z's numbers: the leading one bits of the first byte count the bytes
  // that follow.
  std::uint64_t Number() {
    const unsigned char first = Byte();
    std::uint64_t value = 0;
    unsigned char mask = 0x80;
    for (int i = 0; i < 8; ++i) {
      if ((first & mask) == 0) return value | std::uint64_t{first & (mask - 1u)} << (8 * i);
      value |= std::uint64_t{Byte()} << (8 * i);
      mask >>= 1;
    }
    return value;
  }
  void Digests(std::uint64_t count) {
    std::uint64_t defined = count;
    if (Byte() == 0) {
      defined = 0;
      unsigned char bits = 0;
      for (std::uint64_t i = 0; i < count; ++i) {
        if (i % 8 == 0) bits = Byte();
        defined += (bits >> (7 - i % 8)) & 1;
      }
    }
    if (defined > bytes_.size()) throw std::runtime_error("end");
    Skip(4 * defined);
  }

  Streams StreamsInfo() {
    Streams s;
    for (;;) {
      const std::uint64_t id = Number();
      if (id == kEnd || id == kSubStreams) return s;  // what follows names no coder
      if (id == kPackInfo) {
        s.pack_position = Number();
        const std::uint64_t count = Number();
        for (std::uint64_t kind = Number(); kind != kEnd; kind = Number()) {
          if (kind == kSize) {
            for (std::uint64_t i = 0; i < count; ++i) s.pack_sizes.push_back(Number());
          } else if (kind == kCrc) {
            Digests(count);
          } else {
            throw std::runtime_error("pack info");
          }
        }
      } else if (id == kUnpackInfo) {
        if (Number() != kFolder) throw std::runtime_error("folder");
        const std::uint64_t folders = Number();
        if (folders > 1000000 || Byte() != 0) throw std::runtime_error("folders");
        std::vector<std::uint64_t> outputs;
        for (std::uint64_t f = 0; f < folders; ++f) outputs.push_back(Folder(s));
        if (Number() != kUnpackSize) throw std::runtime_error("unpack size");
        for (std::uint64_t f = 0; f < folders; ++f) {
          for (std::uint64_t o = 0; o < outputs[f]; ++o) {
            const std::uint64_t size = Number();
            if (f == 0) s.unpack_size = size;
          }
        }
        for (std::uint64_t kind = Number(); kind != kEnd; kind = Number()) {
          if (kind != kCrc) throw std::runtime_error("unpack info");
          Digests(folders);
        }
      } else {
        throw std::runtime_error("streams");
      }
    }
  }

  // One folder's coders; returns how many outputs they have.
  std::uint64_t Folder(Streams& s) {
    const std::uint64_t count = Number();
    if (count == 0 || count > 64) throw std::runtime_error("coders");
    Coders coders;
    std::uint64_t inputs = 0;
    std::uint64_t outputs = 0;
    for (std::uint64_t c = 0; c < count; ++c) {
      const unsigned char flags = Byte();
      std::uint64_t id = 0;
      for (int i = 0; i < (flags & 0x0F); ++i) id = id << 8 | Byte();
      coders.push_back(id);
      std::uint64_t in = 1;
      std::uint64_t out = 1;
      if (flags & 0x10) {
        in = Number();
        out = Number();
      }
      inputs += in;
      outputs += out;
      if (flags & 0x20) {
        const std::uint64_t size = Number();
        if (s.folders.empty() && c == 0 && size <= bytes_.size() - at_) {
          s.props.assign(bytes_.begin() + static_cast<long>(at_),
                         bytes_.begin() + static_cast<long>(at_ + size));
        }
        Skip(size);
      }
    }
    if (outputs == 0 || inputs + 1 < outputs) throw std::runtime_error("bonds");
    for (std::uint64_t b = 0; b + 1 < outputs; ++b) {
      Number();
      Number();
    }
    const std::uint64_t packed = inputs - (outputs - 1);
    if (packed > 1) {
      for (std::uint64_t p = 0; p < packed; ++p) Number();
    }
    s.folders.push_back(std::move(coders));
    return outputs;
  }

  // LZMA data as 7z packs headers, unpacked through the library's filter
  // (the ".lzma" form: the coder's 5 property bytes, the size, the data).
  static std::vector<unsigned char> UnpackLzma(const std::vector<unsigned char>& props,
                                               std::uint64_t size,
                                               const std::vector<unsigned char>& packed) {
    if (size > (64u << 20)) throw std::runtime_error("size");
    std::vector<unsigned char> stream(props);
    for (int i = 0; i < 8; ++i) stream.push_back(static_cast<unsigned char>(size >> (8 * i)));
    stream.insert(stream.end(), packed.begin(), packed.end());
    const LibarchiveFunctions& la = Libarchive();
    archive* a = la.archive_read_new();
    la.archive_read_support_filter_lzma(a);
    la.archive_read_support_format_raw(a);
    std::vector<unsigned char> out(static_cast<size_t>(size));
    archive_entry* entry = nullptr;
    size_t got = 0;
    if (la.archive_read_open_memory(a, stream.data(), stream.size()) == ARCHIVE_OK &&
        la.archive_read_next_header(a, &entry) == ARCHIVE_OK) {
      while (got < out.size()) {
        const la_ssize_t n = la.archive_read_data(a, out.data() + got, out.size() - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
    }
    la.archive_read_free(a);
    if (got != out.size()) throw std::runtime_error("unpack");
    return out;
  }

  int fd_;
  std::uint64_t base_;
  std::vector<unsigned char> bytes_;
  size_t at_ = 0;
  std::vector<Coders> folders_;
};

// The combinations of methods that some releases of the library cannot read
// although 7-Zip made them well: PPMd behind the x86 filter 7-Zip applies
// to programs and libraries (it stops with "Damaged 7-Zip archive").
std::string SuspectMethods(const std::vector<SevenZipHeaders::Coders>& folders) {
  constexpr std::uint64_t kPpmd = 0x030401;
  constexpr std::uint64_t kX86 = 0x03030103;
  for (const auto& coders : folders) {
    const bool ppmd = std::find(coders.begin(), coders.end(), kPpmd) != coders.end();
    const bool x86 = std::find(coders.begin(), coders.end(), kX86) != coders.end();
    if (ppmd && x86) return "PPMd with the x86 (BCJ) filter";
  }
  return {};
}

std::string KnownFaultOfTheLibrary(const std::string& path, int fd, const struct stat& st,
                                   const ContainerInfo& info) {
  std::string methods;
  try {
    methods = SuspectMethods(SevenZipHeaders(fd, info.archive_offset).folders());
  } catch (...) {
    return {};  // not a combination known to fail: the reader tells
  }
  if (methods.empty()) return {};
  // A release that reads them reads them: the archive is tried once, and
  // the verdict kept for this file as it is.
  using Key = std::tuple<dev_t, ino_t, off_t, std::int64_t>;  // the file, its size and time
  static std::mutex mutex;
  static std::map<Key, std::string> verdicts;
  const Key key{st.st_dev, st.st_ino, st.st_size,
                std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (const auto it = verdicts.find(key); it != verdicts.end()) return it->second;
  }
  std::string verdict;
  try {
    Reader reader(path, info.archive_offset);
    ReadToTheEnd(reader);
  } catch (const ArchiveError& e) {
    if (e.problem() == ArchiveProblem::kDamaged) {
      const char* version = Libarchive().archive_version_string();
      verdict =
          methods + ", which " + (version != nullptr ? version : "libarchive") + " cannot read";
    }
  }
  const std::lock_guard<std::mutex> lock(mutex);
  verdicts[key] = verdict;
  return verdict;
}

// An archive's failures are thrown where they are met, at any depth of the
// reader or the extraction, and leave this file as values.
template <typename Work>
auto Caught(Work work) -> Result<decltype(work()), ArchiveError> {
  try {
    if constexpr (std::is_void_v<decltype(work())>) {
      work();
      return {};
    } else {
      return work();
    }
  } catch (const ArchiveError& e) {
    return e;
  }
}

}  // namespace

Result<std::vector<ArchiveEntry>, ArchiveError> ListArchive(const std::string& container) {
  return Caught([&] { return Entries(Reader(container)); });
}

Result<void, ArchiveError> TestArchive(const std::string& container) {
  return Caught([&] {
    Reader reader(container);
    ReadToTheEnd(reader);
  });
}

Result<ExtractResult, ArchiveError> ExtractArchive(const std::string& container,
                                                   const std::string& destination,
                                                   const ExtractProgress& progress,
                                                   const std::atomic<bool>& cancel) {
  const ContainerInfo info = ClassifyContainer(container);
  return ExtractArchive(container, info, destination, progress, cancel);
}

Result<ExtractResult, ArchiveError> ExtractArchive(const std::string& container,
                                                   const ContainerInfo& info,
                                                   const std::string& destination,
                                                   const ExtractProgress& progress,
                                                   const std::atomic<bool>& cancel) {
  return Caught([&] {
    const std::uint64_t offset = Reader::ArchiveOffset(container, info);
    // The total first, from the headers alone: reading them without the
    // data costs no decompression.
    struct statvfs fs {};
    const bool known = statvfs(destination.c_str(), &fs) == 0 && fs.f_frsize > 0;
    const std::uint64_t block = known ? fs.f_frsize : 1;
    std::uint64_t total = 0;
    std::uint64_t taken = 0;     // what the new files take, in whole blocks
    std::uint64_t replaced = 0;  // what the files they replace give back
    std::uint64_t largest = 0;   // ... but only once each is replaced
    for (const ArchiveEntry& e : Entries(Reader(container, offset))) {
      total += e.size;
      if (e.folder) continue;
      taken += (e.size + block - 1) / block * block;
      struct stat old {};
      if (known && lstat((destination + "/" + Joined(PartsOf(e.name))).c_str(), &old) == 0 &&
          S_ISREG(old.st_mode)) {
        const auto size = static_cast<std::uint64_t>(old.st_blocks) * 512;
        replaced += size;
        largest = std::max(largest, size);
      }
    }
    // Stopped before the first byte rather than at a full disk half-way.
    if (known) {
      const std::uint64_t free = std::uint64_t{fs.f_bavail} * fs.f_frsize;
      const std::uint64_t needed = taken > replaced ? taken - replaced + largest : largest;
      if (needed > free) throw ArchiveError(needed, free);
    }
    Reader reader(container, offset);
    return Extraction(reader, destination, total, progress, cancel).Run();
  });
}

}  // namespace os
