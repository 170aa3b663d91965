// The Shell Link (.lnk) writer: one function per structure of the format,
// each laying out its fields in file order.  All numbers are little-endian.
#include "shell/ShellLink.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace shell {

namespace {

// LinkFlags.
enum : uint32_t {
  kHasLinkTargetIDList = 0x01,
  kHasLinkInfo = 0x02,
  kHasName = 0x04,
  kHasWorkingDir = 0x10,
  kHasArguments = 0x20,
  kIsUnicode = 0x80,
};

constexpr uint32_t kShellLinkHeaderSize = 0x4C;
constexpr uint32_t kLinkInfoHeaderSize = 0x24;  // with the Unicode path offsets
constexpr uint32_t kVolumeIDAndLocalBasePath = 0x01;
constexpr uint32_t kDriveFixed = 3;
constexpr uint32_t kShowNormal = 1;

// {00021401-0000-0000-C000-000000000046}, as stored.
constexpr std::string_view kLinkClsid{
    "\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16};
// The shell's Computer folder {20D04FE0-3AEA-1069-A2D8-08002B30309D}, as stored.
constexpr std::string_view kComputerClsid{
    "\xE0\x4F\xD0\x20\xEA\x3A\x69\x10\xA2\xD8\x08\x00\x2B\x30\x30\x9D", 16};

// Appends little-endian fields; callers keep values within the field's width.
class Bytes {
 public:
  Bytes& U8(uint32_t v) {
    out_ += static_cast<char>(v & 0xFF);
    return *this;
  }
  Bytes& U16(size_t v) { return U8(static_cast<uint32_t>(v)).U8(static_cast<uint32_t>(v >> 8)); }
  Bytes& U32(size_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  Bytes& Zeros(size_t n) {
    out_.append(n, '\0');
    return *this;
  }
  Bytes& Raw(std::string_view s) {
    out_ += s;
    return *this;
  }
  Bytes& Ansi(std::string_view s) { return Raw(s).U8(0); }  // NUL-terminated
  Bytes& Utf16(std::u16string_view s) {                     // not terminated
    for (const char16_t c : s) U16(c);
    return *this;
  }
  Bytes& Utf16z(std::u16string_view s) { return Utf16(s).U16(0); }  // NUL-terminated
  size_t size() const { return out_.size(); }
  std::string& str() { return out_; }

 private:
  std::string out_;
};

// --- LinkTargetIDList -------------------------------------------------------

// A file or folder below a drive, as the shell stores it: a file entry with
// the name in ANSI (where the shell would put the 8.3 name, which a POSIX
// system does not have) and an extension block carrying the exact name.
// Sizes, dates and the file reference are unknown and left 0.
std::string FileEntryItem(std::string_view ansi_name, std::u16string_view name, bool folder) {
  Bytes item;
  item.U16(0)  // ItemIDSize, set below
      .U8(folder ? 0x31 : 0x32)
      .U8(0)
      .U32(0)  // file size
      .U32(0)  // modification time
      .U16(folder ? 0x10 : 0x20)
      .Ansi(ansi_name);
  if (item.size() % 2 != 0) item.U8(0);
  const size_t extension_offset = item.size();
  constexpr size_t kLongNameOffset = 38;
  item.U16(kLongNameOffset + 2 * (name.size() + 1) + 2)
      .U16(7)  // version
      .U32(0xBEEF0004)
      .U32(0)  // creation time
      .U32(0)  // access time
      .U16(kLongNameOffset)
      .U16(0)    // unknown
      .Zeros(8)  // file reference
      .Zeros(8)  // unknown
      .U16(0)    // no localised name
      .Utf16z(name)
      .U16(extension_offset);
  std::string& bytes = item.str();
  bytes[0] = static_cast<char>(bytes.size() & 0xFF);
  bytes[1] = static_cast<char>(bytes.size() >> 8);
  return bytes;
}

template <typename CharT>
std::vector<std::basic_string_view<CharT>> SplitBackslash(std::basic_string_view<CharT> s) {
  std::vector<std::basic_string_view<CharT>> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == CharT('\\')) {
      if (i > start) parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Computer, the drive, then one item per name; nullopt when the target is not
// a "X:\..." path or the list would not fit its 16-bit sizes.
std::optional<std::string> LinkTargetIDList(const ShellLink& link) {
  const std::u16string_view path = link.target;
  const std::string_view ansi = link.target_ansi;
  const auto is_letter = [](char16_t c) { return (c | 0x20) >= u'a' && (c | 0x20) <= u'z'; };
  if (path.size() < 3 || !is_letter(path[0]) || path[1] != u':' || path[2] != u'\\') return {};
  if (ansi.size() < 3) return {};
  const auto names = SplitBackslash(path.substr(3));
  // A code page whose trail bytes can be '\' may split differently; then
  // there is no sound ANSI name per item.
  const auto ansi_names = SplitBackslash(ansi.substr(3));
  if (names.size() != ansi_names.size()) return {};

  Bytes items;
  items.U16(20).U8(0x1F).U8(0x50).Raw(kComputerClsid);
  const char drive[] = {static_cast<char>(path[0] & ~0x20), ':', '\\'};  // upper case
  items.U16(25).U8(0x2F).Raw({drive, 3}).Zeros(19);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string item = FileEntryItem(ansi_names[i], names[i], i + 1 < names.size());
    if (item.size() > 0xFFFF) return {};
    items.Raw(item);
  }
  items.U16(0);  // TerminalID
  if (items.size() > 0xFFFF) return {};
  Bytes list;
  list.U16(items.size()).Raw(items.str());
  return list.str();
}

// --- LinkInfo ---------------------------------------------------------------

std::string VolumeID() {
  Bytes volume;
  volume
      .U32(0x11)  // VolumeIDSize
      .U32(kDriveFixed)
      .U32(0)     // DriveSerialNumber
      .U32(0x10)  // VolumeLabelOffset
      .Ansi("");  // VolumeLabel
  return volume.str();
}

std::string LinkInfo(const ShellLink& link) {
  const std::string volume = VolumeID();
  // The parts follow the header in this order.
  const size_t volume_at = kLinkInfoHeaderSize;
  const size_t base_at = volume_at + volume.size();
  const size_t suffix_at = base_at + link.target_ansi.size() + 1;
  const size_t base_unicode_at = suffix_at + 1;
  const size_t suffix_unicode_at = base_unicode_at + 2 * (link.target.size() + 1);
  const size_t size = suffix_unicode_at + 2;

  Bytes info;
  info.U32(size)
      .U32(kLinkInfoHeaderSize)
      .U32(kVolumeIDAndLocalBasePath)
      .U32(volume_at)
      .U32(base_at)
      .U32(0)  // CommonNetworkRelativeLinkOffset
      .U32(suffix_at)
      .U32(base_unicode_at)
      .U32(suffix_unicode_at)
      .Raw(volume)
      .Ansi(link.target_ansi)  // LocalBasePath
      .Ansi("")                // CommonPathSuffix
      .Utf16z(link.target)     // LocalBasePathUnicode
      .Utf16z(u"");            // CommonPathSuffixUnicode
  return info.str();
}

// --- StringData -------------------------------------------------------------

struct StringField {
  uint32_t flag;
  const std::u16string* text;
};

// The strings in file order: NAME_STRING, WORKING_DIR, COMMAND_LINE_ARGUMENTS.
std::vector<StringField> StringFields(const ShellLink& link) {
  return {{kHasName, &link.description},
          {kHasWorkingDir, &link.working_dir},
          {kHasArguments, &link.arguments}};
}

std::string StringData(const ShellLink& link) {
  Bytes data;
  for (const StringField& field : StringFields(link)) {
    if (!field.text->empty()) data.U16(field.text->size()).Utf16(*field.text);
  }
  return data.str();
}

// --- ShellLinkHeader --------------------------------------------------------

std::string ShellLinkHeader(uint32_t link_flags) {
  Bytes header;
  header.U32(kShellLinkHeaderSize)
      .Raw(kLinkClsid)
      .U32(link_flags)
      .U32(0)    // FileAttributes
      .Zeros(8)  // CreationTime
      .Zeros(8)  // AccessTime
      .Zeros(8)  // WriteTime
      .U32(0)    // FileSize
      .U32(0)    // IconIndex
      .U32(kShowNormal)
      .U16(0)      // HotKey
      .Zeros(10);  // Reserved1..3
  return header.str();
}

}  // namespace

std::optional<std::string> EncodeShellLink(const ShellLink& link) {
  for (const size_t length : {link.target.size(), link.target_ansi.size(), link.arguments.size(),
                              link.description.size(), link.working_dir.size()}) {
    if (length > kMaxShellLinkChars) return {};
  }

  const std::optional<std::string> id_list = LinkTargetIDList(link);
  uint32_t flags = kHasLinkInfo | kIsUnicode;
  if (id_list) flags |= kHasLinkTargetIDList;
  for (const StringField& field : StringFields(link)) {
    if (!field.text->empty()) flags |= field.flag;
  }

  std::string bytes = ShellLinkHeader(flags);
  if (id_list) bytes += *id_list;
  bytes += LinkInfo(link);
  bytes += StringData(link);
  bytes.append(4, '\0');  // TerminalBlock of ExtraData
  return bytes;
}

}  // namespace shell
