#include "installer/Record.h"

#include <cerrno>
#include <limits>
#include <memory>
#include <system_error>
#include <type_traits>

#include "installer/RegistryFile.h"
#include "installer/UninstallEntry.h"
#include "os/entries.h"
#include "os/files.h"
#include "os/text.h"
#include "texts/Texts.h"

namespace installer {

namespace {

// See ParseRecord's added and changed lines.
constexpr std::int64_t kFirstReleaseClockOffset = std::int64_t{6437664000} * 1000000000;
constexpr std::int64_t kFirstReleaseTimesBelow = std::int64_t{-3000000000} * 1000000000;

struct KindName {
  RecordLine::Kind kind;
  const char* name;
  size_t fields;  // after the name
};
constexpr KindName kKinds[] = {
    {RecordLine::Kind::kProduct, "product", 1},
    {RecordLine::Kind::kOrder, "order", 1},
    {RecordLine::Kind::kFolder, "folder", 1},
    {RecordLine::Kind::kNew, "new", 1},
    {RecordLine::Kind::kKeep, "keep", 2},
    {RecordLine::Kind::kFile, "file", 3},
    {RecordLine::Kind::kAdded, "added", 3},
    {RecordLine::Kind::kChanged, "changed", 3},
    {RecordLine::Kind::kShortcut, "shortcut", 1},
    {RecordLine::Kind::kLauncher, "launcher", 1},
    {RecordLine::Kind::kFinished, "finished", 0},
    {RecordLine::Kind::kDestination, "destination", 0},
    {RecordLine::Kind::kUninstallEntry, "uninstall-entry", 1},
    {RecordLine::Kind::kRegistry, "registry", 2},
};

const KindName& NameOf(RecordLine::Kind kind) {
  for (const KindName& k : kKinds) {
    if (k.kind == kind) return k;
  }
  return kKinds[0];
}

// The length of the UTF-8 sequence at text[i], or 0 when none starts there.
size_t Utf8Length(std::string_view text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  size_t n = 0;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  if (c >= 0xE0 && c <= 0xEF) n = 3;
  if (c >= 0xF0 && c <= 0xF4) n = 4;
  if (n == 0 || i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  }
  return n;
}

void Escape(std::string_view field, std::string& out) {
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < field.size();) {
    const auto c = static_cast<unsigned char>(field[i]);
    const size_t n = Utf8Length(field, i);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (n == 0 || c < 0x20 || c == 0x7F) {
      // A control character, or a byte of a name that is not UTF-8.
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out.append(field.substr(i, n));
      i += n;
      continue;
    }
    ++i;
  }
}

// A hexadecimal digit's value (letters in either case), or 16.
unsigned HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 16;
}

std::optional<std::string> Unescape(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    const auto c = static_cast<unsigned char>(field[i]);
    if (c < 0x20 || c == 0x7F) return std::nullopt;  // written escaped, always
    if (c != '\\') {
      out += field[i];
      continue;
    }
    if (++i == field.size()) return std::nullopt;
    switch (field[i]) {
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 'x': {
        if (i + 2 >= field.size()) return std::nullopt;
        const unsigned high = HexDigit(field[i + 1]);
        const unsigned low = HexDigit(field[i + 2]);
        if (high > 15 || low > 15) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

// Digits of `base` (10 or 16, letters in either case) and, where T is
// signed, a '-' before them, within T's range: what std::from_chars takes,
// read by hand (its forms cost the Windows program a kilobyte).
template <class T>
bool Number(std::string_view field, T& value, unsigned base = 10) {
  if (field.empty() || field.size() > 20) return false;
  const bool negative = std::is_signed_v<T> && field[0] == '-';
  if (negative) field.remove_prefix(1);
  if (field.empty()) return false;
  const std::uint64_t limit = negative ? std::uint64_t{std::numeric_limits<T>::max()} + 1
                                       : std::uint64_t{std::numeric_limits<T>::max()};
  std::uint64_t n = 0;
  for (const char c : field) {
    const unsigned digit = HexDigit(c);
    if (digit >= base || n > (limit - digit) / base) return false;
    n = n * base + digit;
  }
  value = negative ? static_cast<T>(0 - n) : static_cast<T>(n);
  return true;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// A path an installation writes below its destination.
// A "\\" is a separator on Windows and a character elsewhere: "." and ".."
// between either are refused everywhere.
bool InsidePath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.front() == '\\' ||
      path.find('\0') != std::string_view::npos || (path.size() >= 2 && path[1] == ':')) {
    return false;
  }
#ifdef _WIN32
  if (path.find('\\') != std::string_view::npos) return false;
#endif
  for (std::string_view part : Split(path, '/')) {
    if (part.empty()) return false;
    for (std::string_view piece : Split(part, '\\')) {
      if (piece == "." || piece == "..") return false;
    }
  }
  return !InRecordsFolder(path);
}

// A shortcut's or launcher's path: absolute, with no "." or ".." part.
bool AbsolutePath(std::string_view path) {
#ifdef _WIN32
  if (path.size() < 3 || path[1] != ':' || (path[2] != '\\' && path[2] != '/')) return false;
  path.remove_prefix(3);
#else
  if (path.empty() || path.front() != '/') return false;
  path.remove_prefix(1);
#endif
  if (path.find('\0') != std::string_view::npos) return false;
  for (std::string_view part : Split(path, '/')) {
    for (std::string_view piece : Split(part, '\\')) {
      if (piece == "." || piece == ".." || piece.empty()) return false;
    }
  }
  return true;
}

bool KeptName(std::string_view name) {
  if (name.empty() || name.size() > 20) return false;
  for (const char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string FormatLine(const RecordLine& line) {
  const KindName& kind = NameOf(line.kind);
  std::string out = kind.name;
  const auto field = [&out](std::string_view text) {
    out += '\t';
    Escape(text, out);
  };
  switch (line.kind) {
    case RecordLine::Kind::kProduct:
      field(line.text);
      break;
    case RecordLine::Kind::kOrder:
      field(std::to_string(line.order));
      break;
    case RecordLine::Kind::kKeep:
    case RecordLine::Kind::kRegistry:
      field(line.path);
      field(line.kept);
      break;
    case RecordLine::Kind::kFile: {
      field(line.path);
      field(std::to_string(line.size));
      std::string digits(8, '0');
      for (unsigned k = 0; k < 8; ++k)
        digits[7 - k] = "0123456789abcdef"[(line.crc >> (4 * k)) & 15];
      field(digits);
      break;
    }
    case RecordLine::Kind::kAdded:
    case RecordLine::Kind::kChanged:
      field(line.path);
      field(std::to_string(line.size));
      field(std::to_string(line.time));
      break;
    case RecordLine::Kind::kFinished:
    case RecordLine::Kind::kDestination:
      break;
    default:
      field(line.path);
      break;
  }
  return out;
}

os::Result<Record> ParseRecord(std::string_view text, const std::string& path, bool russian) {
  Record record;
  std::vector<std::string_view> lines = Split(text, '\n');
  lines.pop_back();  // after the last line end: nothing, or a line cut short
  const auto refuse = [&](size_t number, texts::Id why) {
    return os::Error(texts::Say(russian, texts::Id::kRecordUnusable,
                                {os::Native(path), os::Utf8(std::to_string(number)),
                                 os::Utf8(texts::Words(russian, why))}));
  };
  if (lines.empty() || lines[0] != kRecordHeader) return refuse(1, texts::Id::kWhyNoHeader);
  bool has_product = false;
  bool has_order = false;
  for (size_t n = 1; n < lines.size(); ++n) {
    const std::vector<std::string_view> fields = Split(lines[n], '\t');
    const KindName* kind = nullptr;
    for (const KindName& k : kKinds) {
      if (fields[0] == k.name) kind = &k;
    }
    if (kind == nullptr || fields.size() != kind->fields + 1)
      return refuse(n + 1, texts::Id::kWhyMalformed);
    std::vector<std::string> values;
    for (size_t f = 1; f < fields.size(); ++f) {
      std::optional<std::string> value = Unescape(fields[f]);
      if (!value) return refuse(n + 1, texts::Id::kWhyMalformed);
      values.push_back(*std::move(value));
    }
    RecordLine line;
    line.kind = kind->kind;
    bool ok = true;
    bool inside = true;
    switch (line.kind) {
      case RecordLine::Kind::kProduct:
        ok = !has_product;
        has_product = true;
        line.text = values[0];
        record.product = values[0];
        break;
      case RecordLine::Kind::kOrder:
        ok = !has_order && Number(values[0], line.order) && line.order > 0;
        has_order = true;
        record.order = line.order;
        break;
      case RecordLine::Kind::kKeep:
        line.path = values[0];
        line.kept = values[1];
        inside = InsidePath(line.path);
        ok = KeptName(line.kept);
        break;
      case RecordLine::Kind::kFile:
        line.path = values[0];
        inside = InsidePath(line.path);
        ok = Number(values[1], line.size) && values[2].size() == 8 &&
             Number(values[2], line.crc, 16);
        break;
      case RecordLine::Kind::kAdded:
      case RecordLine::Kind::kChanged:
        line.path = values[0];
        inside = InsidePath(line.path);
        ok = Number(values[1], line.size) && Number(values[2], line.time);
        // The first Linux release wrote these times on the C++ library's
        // file clock, which counts from 2174: such a time (all of them
        // fall before 1875 in nanoseconds since 1970) is moved to 1970.
        if (ok && line.time < kFirstReleaseTimesBelow) line.time += kFirstReleaseClockOffset;
        break;
      case RecordLine::Kind::kShortcut:
      case RecordLine::Kind::kLauncher:
        line.path = values[0];
        inside = AbsolutePath(line.path);
        break;
      case RecordLine::Kind::kUninstallEntry:
        // Only an entry of ours, below the installed programs' key.
        line.path = values[0];
        inside = IsUninstallEntryName(line.path);
        break;
      case RecordLine::Kind::kFinished:
        record.finished = true;
        break;
      case RecordLine::Kind::kDestination:
        record.made_destination = true;
        break;
      case RecordLine::Kind::kFolder:
      case RecordLine::Kind::kNew:
        line.path = values[0];
        inside = InsidePath(line.path);
        break;
      case RecordLine::Kind::kRegistry:
        line.path = values[0];
        line.kept = values[1];
        // Never a hive nor a key right below one, never a kept name that
        // leaves the record's registry folder.
        if (!KeepableKey(line.path)) return refuse(n + 1, texts::Id::kWhyRegistryKey);
        ok = line.kept == "-" || KeptName(line.kept);
        break;
    }
    if (!inside) return refuse(n + 1, texts::Id::kWhyOutside);
    if (!ok) return refuse(n + 1, texts::Id::kWhyMalformed);
    record.lines.push_back(std::move(line));
  }
  if (!has_product || !has_order) return refuse(lines.size() + 1, texts::Id::kWhyMalformed);
  return record;
}

bool InRecordsFolder(std::string_view path) {
  const std::string_view first = path.substr(0, path.find('/'));
  if (first.size() != sizeof kRecordsFolder - 1) return false;
  for (size_t i = 0; i < first.size(); ++i) {
    char c = first[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kRecordsFolder[i]) return false;
  }
  return true;
}

bool HoldsMoreThanRecords(const std::string& folder) {
  if (!os::FolderHasEntries(folder)) return false;
  if constexpr (!kKeepsARecord) return true;
  const auto entries = os::ListFolder(os::EntryPath(folder));
  if (!entries) return true;  // as FolderHasEntries told
  for (const os::FolderEntry& entry : *entries) {
    if (!InRecordsFolder(entry.name)) return true;
  }
  return false;
}

RecordWriter::~RecordWriter() {
  if (file_ != nullptr) {
    std::fclose(file_);
  }
}

os::Error RecordWriter::Failure(int error) const {
  return os::Error(texts::Say(
      russian_, texts::Id::kRecordCannotWrite,
      {os::EntryText(os::JoinPath(folder_, kRecordFile)), os::Utf8(os::FileErrorReason(error))}));
}

os::Result<std::unique_ptr<RecordWriter>> RecordWriter::Begin(const std::string& destination,
                                                              const std::string& product,
                                                              std::uint64_t order, bool russian) {
  const std::string records = os::JoinPath(os::EntryPath(destination), kRecordsFolder);
  const std::string folder = os::JoinPath(records, std::to_string(order));
  const auto fail = [&](int error) {
    return os::Error(texts::Say(
        russian, texts::Id::kRecordCannotWrite,
        {os::EntryText(os::JoinPath(folder, kRecordFile)), os::Utf8(os::FileErrorReason(error))}));
  };
  for (const std::string& made : {records, folder, os::JoinPath(folder, kKeptFolder)}) {
    if (const int error = os::MakeFolder(made); error != 0) return fail(error);
    // Never through a link: the originals go where the record says.
    const os::EntryType type = os::TypeAt(made);
    if (type == os::EntryType::kLink) return fail(ENOTDIR);
    if (type != os::EntryType::kFolder) return fail(EEXIST);
  }
  std::FILE* file = os::OpenNewFile(os::JoinPath(folder, kRecordFile));
  if (file == nullptr) return fail(os::LastEntryError());
  std::unique_ptr<RecordWriter> writer(new RecordWriter(
      file, std::string(kRecordsFolder) + "/" + std::to_string(order), folder, russian));
  const std::string head = std::string(kRecordHeader) + "\n";
  if (std::fputs(head.c_str(), file) < 0) return fail(errno);
  RecordLine line;
  line.kind = RecordLine::Kind::kProduct;
  line.text = os::EntryPath(product);  // UTF-8, as every line is
  if (os::Status put = writer->Add(line); !put) return put.error();
  line.kind = RecordLine::Kind::kOrder;
  line.order = order;
  if (os::Status put = writer->Add(line); !put) return put.error();
  return writer;
}

std::string RecordWriter::KeepProgram(const std::string& program) {
  const std::string copy = os::JoinPath(folder_, kKeptProgram);
  return os::CopyNewFile(os::EntryPath(program), copy) == 0 ? copy : std::string();
}

void RecordWriter::Discard() {
  const os::Hold lock(mutex_);
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  os::RemoveEmptyFolder(os::JoinPath(folder_, kKeptFolder));
  os::RemoveFile(os::JoinPath(folder_, kKeptProgram));
  os::RemoveFile(os::JoinPath(folder_, kKeptRegistryFile));
  os::RemoveEmptyFolder(os::JoinPath(folder_, kRegistryFolder));
  os::RemoveFile(os::JoinPath(folder_, kRecordFile));
  os::RemoveEmptyFolder(folder_);
  const std::string records = folder_.substr(0, folder_.rfind(os::kPathSeparator));
  if (os::FolderIsEmpty(records)) os::RemoveEmptyFolder(records);
}

os::Status RecordWriter::Put(const RecordLine& line, bool sync) {
  if (failed_ || file_ == nullptr) return Failure(EIO);
  // The destination made is no change of its own: a record of nothing else
  // is discarded as before.
  // Nor is the entry that lists the installation, removed with its record.
  if (line.kind != RecordLine::Kind::kProduct && line.kind != RecordLine::Kind::kOrder &&
      line.kind != RecordLine::Kind::kDestination && line.kind != RecordLine::Kind::kUninstallEntry)
    changed_ = true;
  if (line.kind == RecordLine::Kind::kFile || line.kind == RecordLine::Kind::kAdded)
    bytes_ += line.size;
  const std::string text = FormatLine(line) + "\n";
  errno = 0;
  // Each line reaches the system at once: a killed installer loses none.
  if (std::fputs(text.c_str(), file_) < 0 || std::fflush(file_) != 0 ||
      (sync && !os::SyncFile(file_))) {
    failed_ = true;
    return Failure(errno != 0 ? errno : EIO);
  }
  return {};
}

os::Status RecordWriter::Add(const RecordLine& line) {
  const os::Hold lock(mutex_);
  // Handed to the system at once, which a killed installer cannot lose; to
  // the disk only before an original moves (Keep): a sync after the files
  // would wait for all of their data to be written out.
  return Put(line, false);
}

os::Status RecordWriter::AddOnDisk(const RecordLine& line) {
  const os::Hold lock(mutex_);
  return Put(line, true);
}

os::Result<std::string> RecordWriter::Keep(const std::string& path) {
  const os::Hold lock(mutex_);
  RecordLine line;
  line.kind = RecordLine::Kind::kKeep;
  line.path = path;
  line.kept = std::to_string(++kept_);
  // On the disk before the original moves: however the system goes down,
  // the record says where it is.
  if (os::Status put = Put(line, true); !put) return put.error();
  written_.insert(os::PathKey(path));
  return relative_ + "/" + kKeptFolder + "/" + line.kept;
}

os::Status RecordWriter::MakingFolder(const std::string& path) {
  if (InRecordsFolder(path)) {
    return os::Error(os::Utf8(texts::Words(russian_, texts::Id::kReasonUnsafeEntry, {path})));
  }
  RecordLine line;
  line.kind = RecordLine::Kind::kFolder;
  line.path = path;
  return Add(line);
}

os::Result<std::string> RecordWriter::WritingFile(const std::string& path, bool replacing) {
  if (InRecordsFolder(path)) {
    return os::Error(os::Utf8(texts::Words(russian_, texts::Id::kReasonUnsafeEntry, {path})));
  }
  {
    const os::Hold lock(mutex_);
    // A file this installation put there already is its own: replaced.
    if (written_.contains(os::PathKey(path))) return std::string();
    if (!replacing) {
      written_.insert(os::PathKey(path));
      RecordLine line;
      line.kind = RecordLine::Kind::kNew;
      line.path = path;
      if (os::Status put = Put(line, false); !put) return put.error();
      return std::string();
    }
  }
  return Keep(path);
}

void RecordWriter::Wrote(const std::string& path, std::uint64_t size, std::uint32_t crc) {
  RecordLine line;
  line.kind = RecordLine::Kind::kFile;
  line.path = path;
  line.size = size;
  line.crc = crc;
  // A line that cannot be written fails the next one asked ahead of a
  // change, which stops the extraction.
  (void)Add(line);
}

}  // namespace installer
