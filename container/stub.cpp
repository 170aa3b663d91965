// The extraction container's program: a Windows self-extractor for the zip
// archive appended to it (pelgar-pack writes both).
//
//   <container> e -o"<folder>" -y      (x is the same as e; -y is accepted,
//                                        nothing is ever asked)
//
// Every entry lands below <folder> (created when missing): folders as
// stored, files replaced without asking, file times kept.  Names are UTF-8
// (flagged or not) or, when not valid UTF-8, DOS code page 866; zip64,
// stored and deflated entries, read from the central directory.  Before
// anything is written every name is checked (os/entry_name.h), every local
// header held to the directory and no two entries may share a byte
// (os/zip_records.h); every file's checksum while it is written; each
// file goes to a temporary beside it and is renamed into place only when
// whole, so a damaged archive leaves no half-written file.
//
// The command line is read as the installer writes it: quotes group and are
// dropped, a backslash is always a backslash (-o"C:\Games\" names C:\Games\).
//
// Plain Win32 and zlib's inflate: no C++ run time, no exceptions, so that the
// program stays a few tens of kilobytes.
#include <windows.h>
#include <zlib.h>

#include <cstdint>
#include <string_view>

#include "container/exit_codes.h"
#include "os/container_program.h"
#include "os/entry_name.h"
#include "os/zip_records.h"

namespace {

using container::Exit;
namespace zip = os::zip;

// --- Small helpers without a run time --------------------------------------

void* Allocate(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }
void Release(void* p) {
  if (p != nullptr) HeapFree(GetProcessHeap(), 0, p);
}

size_t Length(const wchar_t* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

void Copy(wchar_t* to, const wchar_t* from, size_t n) {
  for (size_t i = 0; i < n; ++i) to[i] = from[i];
}

// A line on standard error when there is one (a console, or a pipe the
// parent gave): the exit code alone says what kind of failure it was.
void Say(const char* what, const wchar_t* entry) {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(err, what, static_cast<DWORD>(std::string_view(what).size()), &written, nullptr);
  if (entry != nullptr) {
    char utf8[1024];
    const int n = WideCharToMultiByte(CP_UTF8, 0, entry, -1, utf8, sizeof utf8, nullptr, nullptr);
    if (n > 1) {
      WriteFile(err, ": ", 2, &written, nullptr);
      WriteFile(err, utf8, static_cast<DWORD>(n - 1), &written, nullptr);
    }
  }
  WriteFile(err, "\r\n", 2, &written, nullptr);
}

Exit Fail(Exit code, const char* what, const wchar_t* entry = nullptr) {
  Say(what, entry);
  return code;
}

// --- Checksums --------------------------------------------------------------

// zlib's inflate names crc32 and adler32 (for the gzip and zlib wrappers,
// which raw deflate data never uses).  Defined here, they keep zlib's own,
// whose tables would be a fifth of this program: the CRC tables are computed
// at start instead (slice-by-8: eight tables, eight bytes per step), on the
// heap: a table among the program's data would be stored in the file.
std::uint32_t (*crc_table)[256] = nullptr;

bool MakeCrcTable() {
  crc_table = static_cast<std::uint32_t(*)[256]>(Allocate(8 * 256 * sizeof(std::uint32_t)));
  if (crc_table == nullptr) return false;
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crc_table[0][i] = c;
  }
  for (std::uint32_t i = 0; i < 256; ++i) {
    for (int t = 1; t < 8; ++t) {
      crc_table[t][i] = crc_table[0][crc_table[t - 1][i] & 0xFF] ^ (crc_table[t - 1][i] >> 8);
    }
  }
  return true;
}

}  // namespace

extern "C" uLong ZEXPORT crc32(uLong crc, const Bytef* p, uInt n) {
  if (p == nullptr) return 0;
  const auto t = crc_table;
  auto c = static_cast<std::uint32_t>(crc) ^ 0xFFFFFFFFu;
  for (; n >= 8; n -= 8, p += 8) {
    c ^= zip::Le32(p);
    const std::uint32_t high = zip::Le32(p + 4);
    c = t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
        t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
  }
  for (; n > 0; --n) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

extern "C" uLong ZEXPORT adler32(uLong adler, const Bytef* p, uInt n) {
  std::uint32_t a = adler & 0xFFFF, b = (adler >> 16) & 0xFFFF;
  if (p == nullptr) return 1;
  for (; n > 0; --n) {
    a = (a + *p++) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

namespace {

// --- The command line -------------------------------------------------------

struct Arguments {
  bool any = false;
  bool extract = false;
  wchar_t* folder = nullptr;  // from -o
  bool bad = false;
};

// Splits the command line into arguments: blanks separate them outside
// quotes, quotes are dropped, backslashes are kept as they are.
Arguments ReadArguments(const wchar_t* line) {
  Arguments args;
  const size_t size = Length(line);
  auto* word = static_cast<wchar_t*>(Allocate((size + 1) * sizeof(wchar_t)));
  if (word == nullptr) {
    args.bad = true;
    return args;
  }
  const wchar_t* p = line;
  bool first = true;  // the program's own name
  while (true) {
    while (*p == L' ' || *p == L'\t') ++p;
    if (*p == 0) break;
    size_t n = 0;
    bool quoted = false;
    while (*p != 0 && (quoted || (*p != L' ' && *p != L'\t'))) {
      if (*p == L'"') {
        quoted = !quoted;
      } else {
        word[n++] = *p;
      }
      ++p;
    }
    word[n] = 0;
    if (first) {
      first = false;
      continue;
    }
    args.any = true;
    if ((n == 1 && (word[0] == L'e' || word[0] == L'x' || word[0] == L'E' || word[0] == L'X')) &&
        !args.extract) {
      args.extract = true;
    } else if (n > 2 && word[0] == L'-' && (word[1] == L'o' || word[1] == L'O') &&
               args.folder == nullptr) {
      args.folder = static_cast<wchar_t*>(Allocate((n - 1) * sizeof(wchar_t)));
      if (args.folder == nullptr) {
        args.bad = true;
        break;
      }
      Copy(args.folder, word + 2, n - 1);
    } else if (n == 2 && word[0] == L'-' && (word[1] == L'y' || word[1] == L'Y')) {
      // Overwrite without asking: what it does anyway.
    } else {
      args.bad = true;
    }
  }
  Release(word);
  if (args.any && (!args.extract || args.folder == nullptr)) args.bad = true;
  return args;
}

// --- Paths ------------------------------------------------------------------

// A path that grows and shrinks at its end; long ("\\?\") form, so that deep
// trees are not limited to MAX_PATH.
struct Path {
  wchar_t* text = nullptr;
  size_t size = 0;
  size_t capacity = 0;

  bool Reserve(size_t n) {
    if (n + 1 <= capacity) return true;
    size_t grown = capacity * 2 > n + 1 ? capacity * 2 : n + 64;
    auto* more = static_cast<wchar_t*>(Allocate(grown * sizeof(wchar_t)));
    if (more == nullptr) return false;
    if (text != nullptr) Copy(more, text, size + 1);
    Release(text);
    text = more;
    capacity = grown;
    return true;
  }
  bool Append(const wchar_t* s, size_t n) {
    if (!Reserve(size + n)) return false;
    Copy(text + size, s, n);
    size += n;
    text[size] = 0;
    return true;
  }
  void Cut(size_t n) {
    size = n;
    text[size] = 0;
  }
};

// The destination as a full path in long form, without a trailing separator.
bool DestinationPath(const wchar_t* folder, Path& out) {
  const DWORD need = GetFullPathNameW(folder, 0, nullptr, nullptr);
  if (need == 0) return false;
  auto* full = static_cast<wchar_t*>(Allocate((need + 1) * sizeof(wchar_t)));
  if (full == nullptr) return false;
  const DWORD got = GetFullPathNameW(folder, need + 1, full, nullptr);
  bool ok = got > 0 && got <= need;
  if (ok) {
    std::wstring_view path(full, got);
    if (path.starts_with(L"\\\\?\\")) {
      ok = out.Append(full, got);
    } else if (path.starts_with(L"\\\\")) {
      ok = out.Append(L"\\\\?\\UNC\\", 8) && out.Append(full + 2, got - 2);
    } else {
      ok = out.Append(L"\\\\?\\", 4) && out.Append(full, got);
    }
    while (ok && out.size > 7 && out.text[out.size - 1] == L'\\') out.Cut(out.size - 1);
  }
  Release(full);
  return ok;
}

bool IsFolder(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// "\\?\Q:\": a drive's root, which is a folder only with its separator
// ("\\?\Q:" is the volume).
bool IsDriveRoot(const Path& path) { return path.size == 7 && path.text[5] == L':'; }

// Creates every missing folder of path from the character `from` on.  A
// level that cannot be created may still exist (a drive's root, a share's
// top): only the last one must be a folder afterwards.
bool CreateFolders(Path& path, size_t from) {
  for (size_t i = from; i < path.size; ++i) {
    if (path.text[i] != L'\\') continue;
    path.text[i] = 0;
    CreateDirectoryW(path.text, nullptr);
    path.text[i] = L'\\';
  }
  if (IsDriveRoot(path)) return IsFolder(path.text);
  if (path.size > 0 && path.text[path.size - 1] == L'\\') {
    path.text[path.size - 1] = 0;
    const bool folder = IsFolder(path.text);
    path.text[path.size - 1] = L'\\';
    return folder;
  }
  return CreateDirectoryW(path.text, nullptr) || IsFolder(path.text);
}

// --- The archive --------------------------------------------------------------

class Archive {
 public:
  bool Open() {
    wchar_t self[32768];
    const DWORD n = GetModuleFileNameW(nullptr, self, 32768);
    if (n == 0 || n >= 32768) return false;
    file_ = CreateFileW(self, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file_, &size)) return false;
    size_ = static_cast<std::uint64_t>(size.QuadPart);
    return true;
  }

  // Reads exactly n bytes at offset.
  bool Read(std::uint64_t offset, void* to, DWORD n) const {
    auto* out = static_cast<unsigned char*>(to);
    while (n > 0) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      DWORD got = 0;
      if (!ReadFile(file_, out, n, &got, &at) || got == 0) return false;
      out += got;
      offset += got;
      n -= got;
    }
    return true;
  }

  std::uint64_t size() const { return size_; }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::uint64_t size_ = 0;
};

struct Entry {
  std::uint64_t data = 0;  // where its data start, in the file
  std::uint64_t packed = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  FILETIME time{};
  bool folder = false;
  wchar_t* name = nullptr;  // below the destination, '\' between folders
  size_t name_size = 0;
};

struct Directory {
  Entry* entries = nullptr;
  std::uint64_t count = 0;
  std::uint64_t start = 0;  // where the central directory is, in the file
};

// Finds the end records and thereby the central directory.
bool FindDirectory(const Archive& archive, zip::Directory& found) {
  const DWORD tail = archive.size() < zip::kTailSize ? static_cast<DWORD>(archive.size())
                                                     : static_cast<DWORD>(zip::kTailSize);
  if (tail < zip::kEndSize) return false;
  auto* buffer = static_cast<unsigned char*>(Allocate(tail));
  if (buffer == nullptr) return false;
  const std::uint64_t base = archive.size() - tail;
  const bool ok = archive.Read(base, buffer, tail) && zip::FindDirectory(buffer, tail, base, found);
  Release(buffer);
  return ok;
}

// Seconds since 1970 as a file time.
FILETIME FromUnixTime(std::int64_t seconds) {
  const std::uint64_t ticks = static_cast<std::uint64_t>(seconds + 11644473600LL) * 10000000ULL;
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(ticks);
  t.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return t;
}

bool IsUtf8(const unsigned char* s, size_t n) {
  return n == 0 || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, reinterpret_cast<LPCCH>(s),
                                       static_cast<int>(n), nullptr, 0) > 0;
}

// The stored name as a path below the destination: "." and empty parts
// dropped (the long path form takes every part literally), '\' between
// parts.  Returns the characters written to `to` (room for n + 1).
size_t ConvertName(const unsigned char* name, size_t n, bool utf8, wchar_t* to) {
  const UINT code_page = utf8 || IsUtf8(name, n) ? CP_UTF8 : 866;
  size_t written = 0;
  size_t start = 0;
  while (start < n) {
    size_t end = start;
    while (end < n && !os::IsEntrySeparator(static_cast<char>(name[end]))) ++end;
    const size_t part = end - start;
    if (part > 0 && !(part == 1 && name[start] == '.')) {
      if (written > 0) to[written++] = L'\\';
      const int got =
          MultiByteToWideChar(code_page, 0, reinterpret_cast<LPCCH>(name + start),
                              static_cast<int>(part), to + written, static_cast<int>(part));
      if (got <= 0) return 0;
      written += static_cast<size_t>(got);
    }
    start = end + 1;
  }
  to[written] = 0;
  return written;
}

// Reads the central directory: every entry, its name checked and converted.
Exit ReadDirectory(const Archive& archive, Directory& dir) {
  zip::Directory found;
  if (!FindDirectory(archive, found))
    return Fail(Exit::kDamaged, "no archive found at the end of this program");
  const std::uint64_t size = found.size, count = found.count;
  // What a 32-bit process can hold; real directories are far smaller.
  if (size > (std::uint64_t{512} << 20) || count > size / zip::kCentralSize)
    return Fail(Exit::kDamaged, "the archive's directory is damaged");
  auto* bytes = static_cast<unsigned char*>(Allocate(static_cast<size_t>(size) + 1));
  dir.entries = static_cast<Entry*>(Allocate(static_cast<size_t>(count) * sizeof(Entry) + 1));
  // Each name's UTF-16 form has at most as many units as its bytes.
  auto* names = static_cast<wchar_t*>(
      Allocate((static_cast<size_t>(size) + static_cast<size_t>(count)) * sizeof(wchar_t) + 2));
  auto* spans =
      static_cast<zip::Span*>(Allocate(static_cast<size_t>(count) * sizeof(zip::Span) + 1));
  auto* header = static_cast<unsigned char*>(Allocate(zip::kLocalRead));
  if (bytes == nullptr || dir.entries == nullptr || names == nullptr || spans == nullptr ||
      header == nullptr)
    return Fail(Exit::kCannotWrite, "not enough memory for the archive's directory");
  if (!archive.Read(found.start, bytes, static_cast<DWORD>(size)))
    return Fail(Exit::kDamaged, "the archive's directory cannot be read");
  dir.count = count;
  dir.start = found.start;
  const auto read = [&archive](std::uint64_t at, unsigned char* to, size_t n) {
    return archive.Read(at, to, static_cast<DWORD>(n));
  };
  zip::Window<decltype(read)> window{read, header, found.start};
  const unsigned char* p = bytes;
  const unsigned char* const end = bytes + size;
  for (std::uint64_t i = 0; i < count; ++i) {
    Entry& e = dir.entries[i];
    zip::CentralEntry stored;
    if (!zip::ReadCentral(p, static_cast<size_t>(end - p), stored))
      return Fail(Exit::kDamaged, "the archive's directory is damaged");
    e.flags = stored.flags;
    e.method = stored.method;
    e.crc = stored.crc;
    e.packed = stored.packed;
    e.size = stored.size;

    // NTFS times (modified first) over the extended time's seconds.
    bool have_time = false;
    zip::ForEachExtra(
        stored.extra, stored.extra_size,
        [&](std::uint16_t id, const unsigned char* data, size_t n) {
          if (id == zip::kNtfsExtra && n >= 32 && zip::Le16(data + 4) == 1 &&
              zip::Le16(data + 6) >= 24) {
            e.time.dwLowDateTime = zip::Le32(data + 8);
            e.time.dwHighDateTime = zip::Le32(data + 12);
            have_time = true;
          } else if (id == zip::kExtendedTimeExtra && n >= 5 && (data[0] & 1) != 0 && !have_time) {
            e.time = FromUnixTime(static_cast<std::int32_t>(zip::Le32(data + 1)));
            have_time = true;
          }
          return true;
        });
    if (!have_time) {  // MS-DOS time: the local time of the system that packed it
      FILETIME local;
      if (DosDateTimeToFileTime(static_cast<WORD>(stored.dos_time >> 16),
                                static_cast<WORD>(stored.dos_time & 0xFFFF), &local)) {
        LocalFileTimeToFileTime(&local, &e.time);
      }
    }

    const std::string_view name(reinterpret_cast<const char*>(stored.name), stored.name_size);
    e.folder = zip::ContainerTakesAsFolder(stored);
    e.name = names;
    e.name_size =
        ConvertName(stored.name, stored.name_size, (e.flags & zip::kUtf8Flag) != 0, names);
    const char* unsafe = os::UnsafeEntryReason(name, true);
    if (unsafe != nullptr || e.name_size == 0) {
      Say(unsafe != nullptr ? unsafe : "a name that cannot be read", e.name);
      return Fail(Exit::kUnsafeEntry, "the archive holds an unsafe entry; nothing was extracted");
    }
    names += e.name_size + 1;
    // The local header as the directory has it, its data before the next
    // entry's and the directory.
    // Before anything is written (and before the sizes, which an
    // encryption header makes differ).
    if (!zip::ContainerExtracts(stored.flags, stored.method)) {
      return Fail(Exit::kDamaged,
                  "an encrypted entry or a compression method this program does not read", e.name);
    }
    const char* damaged = zip::ReadLocal(stored, stored.header + found.shift, window, spans[i]);
    if (damaged != nullptr) return Fail(Exit::kDamaged, damaged, e.name);
    e.data = spans[i].end - e.packed;
    p += stored.record_size;
  }
  if (zip::AnyOverlap(spans, static_cast<size_t>(count)))
    return Fail(Exit::kDamaged, "two of the archive's entries share their data");
  // The buffer of stored names is no longer needed: the names are converted.
  Release(bytes);
  return Exit::kDone;
}

// --- Writing ----------------------------------------------------------------

constexpr DWORD kBlock = 256 << 10;

class Extractor {
 public:
  // `worker` tells its temporaries from the other threads' (0 to 25).
  Extractor(const Archive& archive, Path& destination, unsigned worker)
      : archive_(archive), path_(destination), root_(destination.size) {
    Copy(temporary_, os::kContainerTemporary, kTemporarySize + 1);
    temporary_[os::kContainerTemporaryLetter] = static_cast<wchar_t>(L'a' + worker);
  }

  bool Prepare() {
    in_ = static_cast<unsigned char*>(Allocate(kBlock));
    out_ = static_cast<unsigned char*>(Allocate(kBlock));
    return in_ != nullptr && out_ != nullptr;
  }

  Exit Folder(const Entry& e) {
    path_.Cut(root_);
    if (!path_.Append(L"\\", 1) || !path_.Append(e.name, e.name_size) ||
        !CreateFolders(path_, root_ + 1)) {
      return Fail(Exit::kCannotWrite, "a folder cannot be created", e.name);
    }
    return Exit::kDone;
  }

  Exit File(const Entry& e) {
    // The folder holding it, then the temporary beside the file.
    path_.Cut(root_);
    size_t folder_end = e.name_size;
    while (folder_end > 0 && e.name[folder_end - 1] != L'\\') --folder_end;
    if (!path_.Append(L"\\", 1) || !path_.Append(e.name, folder_end))
      return Fail(Exit::kCannotWrite, "out of memory", e.name);
    const size_t folder_size = path_.size;
    if (!SameFolder(folder_size) && !CreateFolders(path_, root_ + 1))
      return Fail(Exit::kCannotWrite, "a folder cannot be created", e.name);
    if (!path_.Append(temporary_, kTemporarySize))
      return Fail(Exit::kCannotWrite, "out of memory", e.name);

    const HANDLE file = CreateFileW(path_.text, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail(Exit::kCannotWrite, "cannot write", e.name);
    // Deleted by the system as its handle closes, also when this process is
    // killed half-way: no temporary outlives the extraction that made it.
    // Kept (the deletion withdrawn) once it is whole.
    FILE_DISPOSITION_INFO dispose{TRUE};
    const bool disposed =
        SetFileInformationByHandle(file, FileDispositionInfo, &dispose, sizeof dispose) != 0;
    Exit result = Write(e, e.data, file);
    if (result == Exit::kDone) SetFileTime(file, nullptr, nullptr, &e.time);
    dispose.DeleteFile = FALSE;
    if (result == Exit::kDone && disposed &&
        SetFileInformationByHandle(file, FileDispositionInfo, &dispose, sizeof dispose) == 0) {
      result = Fail(Exit::kCannotWrite, "cannot write", e.name);
    }
    CloseHandle(file);

    wchar_t* temporary = nullptr;
    if (result == Exit::kDone) {
      temporary = static_cast<wchar_t*>(Allocate((path_.size + 1) * sizeof(wchar_t)));
      if (temporary == nullptr) result = Fail(Exit::kCannotWrite, "out of memory", e.name);
    }
    if (result == Exit::kDone) {
      Copy(temporary, path_.text, path_.size + 1);
      path_.Cut(folder_size);
      if (!path_.Append(e.name + folder_end, e.name_size - folder_end)) {
        result = Fail(Exit::kCannotWrite, "out of memory", e.name);
      } else if (!MoveFileExW(temporary, path_.text, MOVEFILE_REPLACE_EXISTING)) {
        // A read-only file is replaced all the same.
        const DWORD attributes = GetFileAttributesW(path_.text);
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
            !SetFileAttributesW(path_.text, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) ||
            !MoveFileExW(temporary, path_.text, MOVEFILE_REPLACE_EXISTING)) {
          result = Fail(Exit::kCannotWrite, "cannot replace", e.name);
        }
      }
      if (result != Exit::kDone) DeleteFileW(temporary);
      Release(temporary);
    } else {
      DeleteFileW(path_.text);
    }
    return result;
  }

 private:
  // Whether the folder now in path_ (up to `size`) is the one the last file
  // went to, which therefore exists.
  bool SameFolder(size_t size) {
    const bool same = last_folder_ != nullptr && last_size_ == size &&
                      std::wstring_view(last_folder_, size) == std::wstring_view(path_.text, size);
    if (!same) {
      Release(last_folder_);
      last_folder_ = static_cast<wchar_t*>(Allocate((size + 1) * sizeof(wchar_t)));
      last_size_ = last_folder_ != nullptr ? size : 0;
      if (last_folder_ != nullptr) Copy(last_folder_, path_.text, size);
    }
    return same;
  }

  Exit Write(const Entry& e, std::uint64_t at, HANDLE file) {
    z_stream z{};
    if (e.method == zip::kDeflated && inflateInit2(&z, -MAX_WBITS) != Z_OK)
      return Fail(Exit::kCannotWrite, "out of memory", e.name);
    std::uint64_t left = e.packed;
    std::uint64_t written = 0;
    uLong crc = crc32(0, nullptr, 0);
    Exit result = Exit::kDone;
    bool ended = e.method == zip::kStored;
    while (result == Exit::kDone && (left > 0 || (!ended && z.avail_in > 0))) {
      if (e.method == zip::kStored || z.avail_in == 0) {
        const DWORD n = left < kBlock ? static_cast<DWORD>(left) : kBlock;
        if (!archive_.Read(at, in_, n)) {
          result = Fail(Exit::kDamaged, "a truncated entry", e.name);
          break;
        }
        at += n;
        left -= n;
        if (e.method == zip::kStored) {
          result = Output(e, file, in_, n, crc, written);
          continue;
        }
        z.next_in = in_;
        z.avail_in = n;
      }
      if (ended) {
        result = Fail(Exit::kDamaged, "a damaged entry", e.name);
        break;
      }
      z.next_out = out_;
      z.avail_out = kBlock;
      const int r = inflate(&z, Z_NO_FLUSH);
      if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
        result = Fail(Exit::kDamaged, "a damaged entry", e.name);
        break;
      }
      ended = r == Z_STREAM_END;
      result = Output(e, file, out_, kBlock - z.avail_out, crc, written);
      if (r == Z_BUF_ERROR && z.avail_in > 0 && kBlock == z.avail_out) {
        result = Fail(Exit::kDamaged, "a damaged entry", e.name);
      }
    }
    if (e.method == zip::kDeflated) inflateEnd(&z);
    if (result != Exit::kDone) return result;
    if (!ended || written != e.size || crc != e.crc)
      return Fail(Exit::kDamaged, "a damaged entry (its checksum does not match)", e.name);
    return Exit::kDone;
  }

  Exit Output(const Entry& e, HANDLE file, const unsigned char* bytes, DWORD n, uLong& crc,
              std::uint64_t& written) {
    if (n == 0) return Exit::kDone;
    written += n;
    if (written > e.size) return Fail(Exit::kDamaged, "a damaged entry", e.name);
    crc = crc32(crc, bytes, n);
    DWORD done = 0;
    if (!WriteFile(file, bytes, n, &done, nullptr) || done != n)
      return Fail(Exit::kCannotWrite, "cannot write (is the disk full?)", e.name);
    return Exit::kDone;
  }

  static constexpr size_t kTemporarySize = 24;  // ".pelgar-extracting-a.tmp"
  const Archive& archive_;
  Path& path_;
  const size_t root_;
  wchar_t temporary_[kTemporarySize + 1];
  unsigned char* in_ = nullptr;
  unsigned char* out_ = nullptr;
  wchar_t* last_folder_ = nullptr;
  size_t last_size_ = 0;
};

// What the threads that extract files share.
constexpr unsigned kMostWorkers = 16;
struct Work {
  const Archive* archive;
  const Directory* dir;
  const Path* destination;
  volatile LONG next = -1;               // the last entry taken
  volatile LONG failed_at = 0x7FFFFFFF;  // the earliest entry that failed
  Exit failure = Exit::kDone;            // its exit code; both under lock
  CRITICAL_SECTION lock;
};

// One thread's share: the work and its number.
struct Task {
  Work* work;
  unsigned worker;
};

DWORD WINAPI Worker(void* task) {
  Work& work = *static_cast<Task*>(task)->work;
  const unsigned worker = static_cast<Task*>(task)->worker;
  Path path;
  Exit failure = path.Append(work.destination->text, work.destination->size) ? Exit::kDone
                                                                             : Exit::kCannotWrite;
  Extractor extractor(*work.archive, path, worker);
  if (failure == Exit::kDone && !extractor.Prepare()) failure = Exit::kCannotWrite;
  for (;;) {
    const LONG i = InterlockedIncrement(&work.next);
    if (static_cast<std::uint64_t>(i) >= work.dir->count || i > work.failed_at) break;
    const Entry& e = work.dir->entries[i];
    if (e.folder) continue;
    const Exit done = failure != Exit::kDone ? Fail(failure, "out of memory") : extractor.File(e);
    if (done == Exit::kDone) continue;
    EnterCriticalSection(&work.lock);
    if (i < work.failed_at) {
      work.failed_at = i;
      work.failure = done;
    }
    LeaveCriticalSection(&work.lock);
  }
  return 0;
}

// Folders get their times last: writing into a folder changes its time.
void SetFolderTime(Path& path, size_t root, const Entry& e) {
  path.Cut(root);
  if (!path.Append(L"\\", 1) || !path.Append(e.name, e.name_size)) return;
  const HANDLE folder =
      CreateFileW(path.text, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return;
  SetFileTime(folder, nullptr, nullptr, &e.time);
  CloseHandle(folder);
}

Exit Run() {
  if (!MakeCrcTable()) return Exit::kCannotWrite;
  const Arguments args = ReadArguments(GetCommandLineW());
  if (!args.any) {
    MessageBoxW(nullptr,
                L"This is an extraction container of a package made with pelgar-pack: "
                L"it carries part of the package's content.\n\n"
                L"Run the installer beside it (Pelgar.exe), which extracts it where you choose.",
                os::kContainerProgramTitle, MB_OK | MB_ICONINFORMATION);
    return Exit::kDone;
  }
  if (args.bad) {
    return Fail(Exit::kBadCommandLine, "usage: <container> e -o\"<folder>\" -y");
  }
  Archive archive;
  if (!archive.Open()) return Fail(Exit::kDamaged, "this program cannot read itself");
  Directory dir;
  if (const Exit read = ReadDirectory(archive, dir); read != Exit::kDone) return read;

  Path path;
  if (!DestinationPath(args.folder, path) || !CreateFolders(path, 7) || !IsFolder(path.text))
    return Fail(Exit::kCannotWrite, "the destination folder cannot be created");
  // The entries are joined to a drive's root with a separator of their own.
  if (IsDriveRoot(path)) path.Cut(path.size - 1);
  const size_t root = path.size;
  // The folders first, in order; then the files on several threads, each
  // taking the next file not yet taken.  The failure told is the earliest
  // entry's; after one, no thread takes another file.
  Extractor extractor(archive, path, 0);
  for (std::uint64_t i = 0; i < dir.count; ++i) {
    const Entry& e = dir.entries[i];
    if (!e.folder) continue;
    if (const Exit done = extractor.Folder(e); done != Exit::kDone) return done;
  }
  path.Cut(root);  // the folders' names were appended
  Work work{&archive, &dir, &path, -1, 0x7FFFFFFF, Exit::kDone, {}};
  InitializeCriticalSection(&work.lock);
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  HANDLE threads[kMostWorkers];
  Task tasks[kMostWorkers];
  unsigned workers = 0;
  while (workers + 1 < kMostWorkers && workers + 1 < system.dwNumberOfProcessors) {
    tasks[workers] = {&work, workers + 1};
    threads[workers] = CreateThread(nullptr, 0, Worker, &tasks[workers], 0, nullptr);
    if (threads[workers] == nullptr) break;
    ++workers;
  }
  Task own{&work, 0};
  Worker(&own);  // this thread takes files too
  if (workers > 0) WaitForMultipleObjects(workers, threads, TRUE, INFINITE);
  if (work.failure != Exit::kDone) return work.failure;
  for (std::uint64_t i = dir.count; i-- > 0;) {
    if (dir.entries[i].folder) SetFolderTime(path, root, dir.entries[i]);
  }
  return Exit::kDone;
}

}  // namespace

// The program's entry: no C run time start-up (the program is built with
// -nostartfiles), which would be a third of its size.
extern "C" void __stdcall ContainerMain() { ExitProcess(static_cast<UINT>(Run())); }
