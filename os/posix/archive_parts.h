// What the files of os/archive.h on POSIX give each other:
//   archive_classify.cpp   what a container is (its headers read directly)
//   archive_7z_headers.cpp a 7z archive's coders, for the methods the
//                          library is known to fail on
//   archive_read.cpp       the archive through libarchive: listing, testing
//   archive_rules.cpp      where an entry goes, and which entries are refused
//   archive_zip.cpp        a zip archive's members read and decoded directly
//   archive_extract.cpp    the destination written (zip members on all cores)
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "os/archive.h"
#include "os/module.h"

namespace os::archive_parts {

// --- Descriptors -----------------------------------------------------------

// A descriptor closed when it goes.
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

// The container, open for reading the archive's data; throws ArchiveError
// (kUnreadable) when it cannot be opened (archive_read.cpp).
Fd OpenContainer(const std::string& container);

// --- Bytes of a file (archive_classify.cpp) -------------------------------

// Reads exactly size bytes at offset; false on a short read or an error.
bool ReadAt(int fd, std::uint64_t offset, void* buffer, size_t size);
inline std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint16_t Le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
// The CRC-32 zip and 7z keep (polynomial 0xEDB88320), continued from crc
// (libdeflate's, several bytes a cycle).
std::uint32_t Crc32(const unsigned char* data, size_t size, std::uint32_t crc = 0);

// --- The 7z headers (archive_7z_headers.cpp) ------------------------------

// "" or why this system's archive library cannot read the 7z archive of a
// self-extractor (info: kWindowsArchive, format "7z"; fd open on path).
std::string KnownFaultOfTheLibrary(const std::string& path, int fd, const struct stat& st,
                                   const ContainerInfo& info);

// A 7z folder's coder: its method id (as 7-Zip numbers them), properties,
// and its number of inputs and outputs.
struct SevenZipCoder {
  std::uint64_t id = 0;
  std::vector<unsigned char> props;
  std::uint64_t inputs = 1;
  std::uint64_t outputs = 1;
};
// A folder: coders bound output to input (bonds: input, output), the
// inputs read from packed streams, the size of each coder's output.
struct SevenZipFolder {
  std::vector<SevenZipCoder> coders;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> bonds;
  std::vector<std::uint64_t> packed;
  std::vector<std::uint64_t> unpack_sizes;
  std::optional<std::uint32_t> crc;
  std::uint64_t streams = 1;  // the files' streams it holds, one after the other
  // The size of the output no bond takes: the folder's content.
  std::uint64_t UnpackSize() const {
    for (std::uint64_t out = 0; out < unpack_sizes.size(); ++out) {
      bool bound = false;
      for (const auto& b : bonds) bound = bound || b.second == out;
      if (!bound) return unpack_sizes[out];
    }
    return 0;
  }
};
// Where a 7z archive's packed streams start (after the 32-byte start
// header), their sizes, the folders, and the files' streams in folder
// order with their checksums.
struct SevenZipStreams {
  std::uint64_t pack_position = 0;
  std::vector<std::uint64_t> pack_sizes;
  std::vector<SevenZipFolder> folders;
  std::vector<std::uint64_t> sizes;
  std::vector<std::optional<std::uint32_t>> crcs;
};
// The streams of the 7z archive at offset in the container open as fd, or
// nothing when its headers cannot be read this way.
std::optional<SevenZipStreams> SevenZipStreamsOf(int fd, std::uint64_t offset);

// --- 7z folders and blocks decoded directly (archive_7z.cpp) --------------

// A folder liblzma decodes front to back: LZMA or LZMA2, maybe with the
// x86 filter after it, from one packed stream.
struct SevenZipFolderData {
  std::uint64_t packed_at = 0;  // in the container
  std::uint64_t packed = 0;
  std::uint64_t size = 0;    // decoded
  std::uint64_t method = 0;  // 7-Zip's id: 0x21 LZMA2, 0x030101 LZMA
  std::vector<unsigned char> props;
  bool x86 = false;
};
// A run of LZMA2 chunks that starts with a reset of everything: decodable
// without what comes before.
struct SevenZipBlock {
  size_t folder = 0;
  std::uint64_t packed_at = 0;  // in the container
  std::uint64_t packed = 0;
  std::uint64_t size = 0;  // decoded
  std::uint32_t dict = 0;  // the folder's dictionary size
};
// The folders of the archive in order, their blocks when every folder is
// LZMA2 cut at resets into blocks of at most 128 MiB (none otherwise), and
// the streams.
struct SevenZipPlan {
  std::vector<SevenZipFolderData> folders;
  std::vector<SevenZipBlock> blocks;
  SevenZipStreams streams;
};
// The plan of the 7z archive at offset in the container open as fd, when
// every folder is one that SevenZipDecoder reads; nothing otherwise.
std::optional<SevenZipPlan> SevenZipFolders(int fd, std::uint64_t offset);
// Bytes left as they are until written: a block's MiBs need no zeroing.
struct Buffer {
  std::unique_ptr<unsigned char[]> data;
  size_t size = 0;
};
// liblzma's raw decoder over packed data in the container, read kInput at
// a time.  One decoder serves folder after folder or block after block and
// keeps its dictionary when the next needs one of the same size.  Any
// thread, one at a time.
class SevenZipDecoder {
 public:
  SevenZipDecoder();
  ~SevenZipDecoder();
  SevenZipDecoder(const SevenZipDecoder&) = delete;
  SevenZipDecoder& operator=(const SevenZipDecoder&) = delete;
  // A whole folder, its filter included.
  void Start(int fd, const SevenZipFolderData& folder);
  // One block of an LZMA2 folder (the filter, if any, comes later).
  void Start(int fd, const SevenZipBlock& block);
  // The next bytes into out, up to size: fewer only at the end, where all
  // that the headers announce has come and the data end there.  Throws
  // ArchiveError (kDamaged, no entry) when the data fail.
  size_t Read(unsigned char* out, size_t size);
  std::uint64_t Left() const { return left_; }

  // What a decoder holds besides its dictionary.
  static constexpr size_t kInput = 256u << 10;

 private:
  void Begin(const void* filters, int fd, std::uint64_t at, std::uint64_t packed,
             std::uint64_t size, bool end_chunk);
  bool Refill();
  void End();

  void* stream_;  // an lzma_stream
  std::unique_ptr<unsigned char[]> input_;
  int fd_ = -1;
  std::uint64_t at_ = 0;    // the next packed byte to read
  std::uint64_t end_ = 0;   // where the packed data end
  std::uint64_t left_ = 0;  // decoded bytes still to come
  bool end_chunk_ = false;  // an LZMA2 end follows the packed data
  bool ended_ = false;
};
// One block, decoded whole.
Buffer DecodeSevenZipBlock(SevenZipDecoder& decoder, int fd, const SevenZipBlock& block);
// The x86 filter over one folder's decoded bytes, fed in order.
class X86Filter {
 public:
  X86Filter();
  ~X86Filter();
  X86Filter(const X86Filter&) = delete;
  X86Filter& operator=(const X86Filter&) = delete;
  // Appends to out what the filter gives for the next size bytes (it holds
  // back a few until it knows what follows).
  void Feed(const unsigned char* data, size_t size, std::string& out);
  // The folder's end: appends what was held back.
  void Finish(std::string& out);

 private:
  void* stream_;  // an lzma_stream
  bool first_ = true;
};

// --- Reading the archive (archive_read.cpp) -------------------------------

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
const LibarchiveFunctions& Libarchive();

// libarchive converts names to the current locale's charset; the names are
// wanted in UTF-8 whatever the user's locale, so this thread reads them in
// C.UTF-8 while an archive is open.
class Utf8Names {
 public:
  Utf8Names();
  ~Utf8Names();
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t locale_;
  locale_t previous_ = nullptr;
};

// An open archive inside a container: the container's bytes from the
// archive's offset on, as one seekable stream.
class Reader {
 public:
  explicit Reader(const std::string& container);
  // A container already told: its archive read where `info` places it.
  Reader(const std::string& container, const ContainerInfo& info);
  Reader(const std::string& container, std::uint64_t offset);
  ~Reader() { Release(); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The next entry, or nullptr at the end.
  archive_entry* Next();

  [[noreturn]] void Fail(const std::string& entry) const;

  archive* get() const { return archive_; }
  const LibarchiveFunctions& la() const { return la_; }

 private:
  static std::uint64_t ArchiveOffset(const std::string& container, const ContainerInfo& info);
  void Open();
  void Release();
  static la_ssize_t Read(archive* a, void* data, const void** block);
  static la_int64_t Seek(archive* a, void* data, la_int64_t offset, int whence);
  static la_int64_t Skip(archive* a, void* data, la_int64_t request);

  const LibarchiveFunctions& la_;
  Utf8Names names_;
  std::vector<char> buffer_;
  std::uint64_t base_ = 0;
  int fd_ = -1;
  archive* archive_ = nullptr;
};

// A name as UTF-8 (see archive_read.cpp for the stored forms).
std::string AsUtf8(const char* stored);
// The entry's name as UTF-8, without a folder's trailing separator.
std::string NameOf(archive_entry* entry);

// A file's access and modification times as futimens takes them.
struct Times {
  timespec at[2]{{0, UTIME_OMIT}, {0, UTIME_OMIT}};  // access, modification
  bool any = false;
};

// An entry as the archive's headers describe it.
struct EntryFacts {
  std::string name;   // NameOf
  unsigned type = 0;  // AE_IFREG, AE_IFDIR, AE_IFLNK, or a kind the rules refuse
  bool hard_link = false;
  std::string link;  // a symbolic link's target as stored, as UTF-8
  mode_t perm = 0;   // permission bits (0777)
  Times times;
  std::optional<std::uint64_t> size;  // as the headers announce it
};
EntryFacts FactsOf(archive_entry* entry);

// The entries in the archive's order, held to the rules with the archive's
// own links; headers only, no data decompressed.
std::vector<EntryFacts> Catalogue(const std::string& container);
std::vector<EntryFacts> Catalogue(Reader&& reader);
// Reads every entry to its end, checking the checksums.
void ReadToTheEnd(Reader& reader);

// An archive's failures are thrown where they are met, at any depth of the
// reader or the extraction, and leave these files as values.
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

// --- Where an entry goes (archive_rules.cpp) ------------------------------

// The entry's path below the destination, one name per folder level, in
// the system's file-name encoding.  Archives made on Windows may separate
// folders with '\'.  Throws for anything that could leave the destination.
std::vector<std::string> PartsOf(const std::string& name);

// The target of the link at a path below the destination (names as in
// PartsOf), or nothing when no link is there.
using LinkLookup = std::function<std::optional<std::string>(const std::vector<std::string>&)>;

// Whether a link in the folder `at` (names below the destination) pointing
// at `target` resolves inside the destination, following each link it
// meets on the way as the system would.  The installer and the checker
// decide every link with this, each with the links it knows (the
// destination's, or the archive's own).
bool LinkResolvesInside(std::vector<std::string> at, const std::string& target,
                        const LinkLookup& link_at);

// The parts joined with '/'.
std::string Joined(const std::vector<std::string>& parts);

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
  std::vector<std::string> Check(const EntryFacts& entry, const LinkLookup& link_at,
                                 std::string* link_target = nullptr);

  // Every link judged again with all that are there now; returns the first
  // that leads out, or nullptr.
  const Link* Finish(const LinkLookup& link_at) const;

  // The archive's own links, as a lookup.
  LinkLookup OwnLinks() const;

  [[noreturn]] static void Refuse(const Link& link);

 private:
  static void Judge(const Link& link, const LinkLookup& link_at);

  std::map<std::string, std::string> links_;  // "a/b" -> target
  std::vector<Link> order_;
};

// --- Zip members, read directly (archive_zip.cpp) -------------------------

// A member of a zip archive as its central directory gives it.
struct ZipMember {
  std::string name;  // as NameOf gives it
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t packed = 0;
  std::uint64_t size = 0;
  std::uint64_t data = 0;  // where its data starts in the container
};

// A zip archive's members read from its central directory, in the order of
// their data (every file stored or deflated, none encrypted: the others
// are refused, as the container program refuses them).
struct ZipDirectory {
  std::vector<ZipMember> members;
};

// The zip archive at `offset` in the container open as fd, read from its
// central directory and held to what the container program holds it to on
// Windows, by the same functions: every name to Windows' rules
// (os/entry_name.h; kUnsafeEntry), every local header to the directory, no
// two entries sharing a byte, nothing before the archive or running into
// its directory (os/zip_records.h; kDamaged).  Throws ArchiveError.
ZipDirectory ReadZipDirectory(int fd, std::uint64_t offset);

// The members in the order of the library's entries (a Catalogue of the same
// archive) when this module decodes them itself: every file stored or
// deflated, no two entries on one path (in any letter case); nothing when
// the library is to decode them.  Throws (kDamaged) when an entry is not
// the member of its name (names, sizes and kinds as the library read them
// from the local headers).
std::optional<std::vector<ZipMember>> MembersInOrder(ZipDirectory directory,
                                                     const std::vector<EntryFacts>& entries);

// Decodes a member (entry: its name for messages), handing its content to
// `write` in order, block by block, and checks its checksum; throws
// ArchiveError (kDamaged) for data that fail, and kCancelled as soon as
// `stop` is set.  Whole members up to kWholeMember are decoded in one call,
// larger ones in blocks; what it holds in memory is at most MemberMemory.
void DecodeZipMember(int fd, const ZipMember& member, const std::string& entry,
                     const std::function<void(std::string_view)>& write,
                     const std::atomic<bool>& stop);
inline constexpr std::uint64_t kWholeMember = 16u << 20;
std::uint64_t MemberMemory(const ZipMember& member);

}  // namespace os::archive_parts
