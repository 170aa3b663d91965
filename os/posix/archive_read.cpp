// The archive inside a container, read through libarchive (opened at first
// use): its entries listed and tested.
#include <fcntl.h>
#include <glib.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "os/archive.h"
#include "os/files.h"
#include "os/posix/archive_parts.h"

namespace os {

namespace archive_parts {

namespace {

ArchiveProblem ProblemOf(const char* message) {
  const std::string_view text = message != nullptr ? message : "";
  for (std::string_view word :
       {"nsupported", "ncrypt", "not supported", "assphrase", "codec ID", "method"}) {
    if (text.find(word) != std::string_view::npos) return ArchiveProblem::kUnsupported;
  }
  return ArchiveProblem::kDamaged;
}

}  // namespace

const LibarchiveFunctions& Libarchive() {
  const auto functions = LoadedFunctions<LibarchiveFunctions>(PELGAR_SONAME_ARCHIVE);
  if (!functions) {
    throw ArchiveError(ArchiveProblem::kUnreadable, "",
                       "the archive library cannot be loaded: " + functions.error());
  }
  return **functions;
}

Utf8Names::Utf8Names() : locale_(newlocale(LC_ALL_MASK, "C.UTF-8", nullptr)) {
  if (locale_ != nullptr) previous_ = uselocale(locale_);
}

Utf8Names::~Utf8Names() {
  if (locale_ == nullptr) return;
  uselocale(previous_);
  freelocale(locale_);
}

Reader::Reader(const std::string& container) : Reader(container, ClassifyContainer(container)) {}

Reader::Reader(const std::string& container, const ContainerInfo& info)
    : Reader(container, ArchiveOffset(container, info)) {}

Reader::Reader(const std::string& container, std::uint64_t offset)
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

archive_entry* Reader::Next() {
  archive_entry* entry = nullptr;
  const int r = la_.archive_read_next_header(archive_, &entry);
  if (r == ARCHIVE_EOF) return nullptr;
  if (r < ARCHIVE_WARN) Fail("");
  return entry;
}

void Reader::Fail(const std::string& entry) const {
  const char* message = la_.archive_error_string(archive_);
  throw ArchiveError(
      ProblemOf(message), entry,
      message != nullptr ? message : "the archive ends early or its headers are damaged");
}

std::uint64_t Reader::ArchiveOffset(const std::string& container, const ContainerInfo& info) {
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

void Reader::Open() {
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

void Reader::Release() {
  if (archive_ != nullptr) la_.archive_read_free(archive_);
  archive_ = nullptr;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

la_ssize_t Reader::Read(archive* /*a*/, void* data, const void** block) {
  auto* self = static_cast<Reader*>(data);
  ssize_t n = 0;
  do n = read(self->fd_, self->buffer_.data(), self->buffer_.size());
  while (n < 0 && errno == EINTR);
  *block = self->buffer_.data();
  return n;
}

la_int64_t Reader::Seek(archive* /*a*/, void* data, la_int64_t offset, int whence) {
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

la_int64_t Reader::Skip(archive* a, void* data, la_int64_t request) {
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

EntryFacts FactsOf(archive_entry* entry) {
  const LibarchiveFunctions& la = Libarchive();
  EntryFacts facts;
  facts.name = NameOf(entry);
  facts.type = la.archive_entry_filetype(entry);
  facts.hard_link = la.archive_entry_hardlink(entry) != nullptr;
  if (facts.type == AE_IFLNK) facts.link = AsUtf8(la.archive_entry_symlink(entry));
  facts.perm = la.archive_entry_perm(entry) & 0777;
  if (la.archive_entry_mtime_is_set(entry)) {
    facts.times.at[1] = {la.archive_entry_mtime(entry), la.archive_entry_mtime_nsec(entry)};
    facts.times.at[0] = facts.times.at[1];
    facts.times.any = true;
  }
  if (la.archive_entry_atime_is_set(entry)) {
    facts.times.at[0] = {la.archive_entry_atime(entry), la.archive_entry_atime_nsec(entry)};
    facts.times.any = true;
  }
  if (la.archive_entry_size_is_set(entry))
    facts.size = static_cast<std::uint64_t>(la.archive_entry_size(entry));
  return facts;
}

std::vector<EntryFacts> Catalogue(const std::string& container) {
  return Catalogue(Reader(container));
}

std::vector<EntryFacts> Catalogue(Reader&& reader) {
  EntryRules rules;
  const LinkLookup own = rules.OwnLinks();
  std::vector<EntryFacts> entries;
  while (archive_entry* entry = reader.Next()) {
    entries.push_back(FactsOf(entry));
    rules.Check(entries.back(), own);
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

Fd OpenContainer(const std::string& container) {
  Fd fd(open(container.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) throw ArchiveError(ArchiveProblem::kUnreadable, "", SystemReason(errno));
  return fd;
}

}  // namespace archive_parts

namespace {

// A zip archive held to its central directory (ReadZipDirectory) before the
// library reads it, then its entries as the library reads them held to the
// directory's members (MembersInOrder): the members this module decodes
// itself, or nothing when the library decodes them.  Anything else: only
// the entries.
struct Entries {
  std::vector<archive_parts::EntryFacts> entries;
  std::optional<std::vector<archive_parts::ZipMember>> members;
};

Entries ReadEntries(const std::string& container) {
  using namespace archive_parts;
  const ContainerInfo info = ClassifyContainer(container);
  std::optional<ZipDirectory> zip;
  if (info.kind == ContainerKind::kWindowsArchive && info.format == "zip") {
    zip = ReadZipDirectory(OpenContainer(container).get(), info.archive_offset);
  }
  Entries found{Catalogue(Reader(container, info)), std::nullopt};
  if (zip) found.members = MembersInOrder(std::move(*zip), found.entries);
  return found;
}

}  // namespace

Result<std::vector<ArchiveEntry>, ArchiveError> ListArchive(const std::string& container) {
  return archive_parts::Caught([&] {
    std::vector<ArchiveEntry> entries;
    for (const archive_parts::EntryFacts& facts : ReadEntries(container).entries) {
      ArchiveEntry& e = entries.emplace_back();
      e.name = facts.name;
      e.folder = facts.type == AE_IFDIR;
      e.size = facts.type == AE_IFREG ? facts.size.value_or(0) : 0;
    }
    return entries;
  });
}

Result<void, ArchiveError> TestArchive(const std::string& container) {
  return archive_parts::Caught([&] {
    const Entries found = ReadEntries(container);
    if (!found.members) {
      archive_parts::Reader reader(container);
      archive_parts::ReadToTheEnd(reader);
      return;
    }
    // Decoded as the extraction decodes them, with nothing written.
    const archive_parts::Fd fd = archive_parts::OpenContainer(container);
    const std::atomic<bool> never{false};
    for (size_t i = 0; i < found.entries.size(); ++i) {
      if (found.entries[i].type != AE_IFREG) continue;
      archive_parts::DecodeZipMember(
          fd.get(), (*found.members)[i], found.entries[i].name, [](std::string_view) {}, never);
    }
  });
}

}  // namespace os
