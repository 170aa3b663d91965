// The shortcut writer: for any four strings the file written is a well-formed
// shell link whose fields are exactly what was asked (checked by a strict
// reader here and, on a sample, by lnkinfo), and nothing else is left in its
// folder.
//
// Input: target 0x1F link file name 0x1F description 0x1F arguments.  The
// link file's name is kept inside the scratch folder ('/' and NUL become '_').
#include <glib.h>
#include <sys/wait.h>

#include <clocale>
#include <optional>

#include "fuzz.h"
#include "os/text.h"
#include "shell/Shortcut.h"

namespace {

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  std::uint32_t Number(size_t at, size_t width) {
    FUZZ_CHECK(at <= bytes_.size() && bytes_.size() - at >= width);
    std::uint32_t v = 0;
    for (size_t i = 0; i < width; ++i)
      v |= std::uint32_t{static_cast<std::uint8_t>(bytes_[at + i])} << (8 * i);
    return v;
  }
  std::string_view Ansi(size_t at) {  // up to its NUL, which must be there
    FUZZ_CHECK(at < bytes_.size());
    const size_t end = bytes_.find('\0', at);
    FUZZ_CHECK(end != std::string_view::npos);
    return bytes_.substr(at, end - at);
  }
  std::u16string Utf16(size_t at, std::optional<size_t> count) {  // NUL-ended without a count
    std::u16string s;
    for (size_t i = 0; count ? i < *count : true; ++i) {
      const auto c = static_cast<char16_t>(Number(at + 2 * i, 2));
      if (!count && c == 0) break;
      s += c;
    }
    return s;
  }
  std::string_view Sub(size_t at, size_t size) {
    FUZZ_CHECK(at <= bytes_.size() && bytes_.size() - at >= size);
    return bytes_.substr(at, size);
  }

 private:
  std::string_view bytes_;
};

struct Link {
  std::uint32_t flags = 0;
  std::vector<std::u16string> item_names;  // long names of the file entries
  std::string target_ansi;
  std::u16string target, description, working_dir, arguments;
};

// The long name in a file entry's extension block, found through the offset
// in the item's last two bytes.
std::u16string ItemName(std::string_view item) {
  Reader r(item);
  const size_t block = r.Number(item.size() - 2, 2);
  const size_t block_size = r.Number(block, 2);
  FUZZ_CHECK(block + block_size <= item.size());
  FUZZ_CHECK(r.Number(block + 4, 4) == 0xBEEF0004);
  return r.Utf16(block + r.Number(block + 16, 2), std::nullopt);
}

Link Decode(std::string_view bytes) {
  Reader r(bytes);
  Link link;
  FUZZ_CHECK(r.Number(0, 4) == 0x4C);
  FUZZ_CHECK(r.Sub(4, 16) == std::string_view("\x01\x14\x02\0\0\0\0\0\xC0\0\0\0\0\0\0\x46", 16));
  link.flags = r.Number(0x14, 4);
  FUZZ_CHECK((link.flags & ~0xB7u) == 0 && (link.flags & 0x82u) == 0x82u);
  size_t pos = 0x4C;
  if (link.flags & 0x01) {  // LinkTargetIDList: Computer, drive, entries, TerminalID
    const size_t end = pos + 2 + r.Number(pos, 2);
    pos += 2;
    for (size_t index = 0; pos + 2 < end; ++index) {
      const size_t item_size = r.Number(pos, 2);
      FUZZ_CHECK(item_size >= 3 && pos + item_size + 2 <= end);
      const std::string_view item = r.Sub(pos, item_size);
      if (index == 0) FUZZ_CHECK(item_size == 20 && item[2] == 0x1F);
      if (index == 1) FUZZ_CHECK(item_size == 25 && item[2] == 0x2F);
      if (index >= 2) {
        FUZZ_CHECK(item[2] == 0x31 || item[2] == 0x32);
        link.item_names.push_back(ItemName(item));
      }
      pos += item_size;
    }
    FUZZ_CHECK(pos + 2 == end && r.Number(pos, 2) == 0);
    pos = end;
  }
  {  // LinkInfo, read within its own size
    const size_t size = r.Number(pos, 4);
    Reader info(r.Sub(pos, size));
    FUZZ_CHECK(info.Number(4, 4) == 0x24 && info.Number(8, 4) == 1);
    const size_t volume = info.Number(12, 4);
    FUZZ_CHECK(info.Number(volume, 4) >= 0x11 && info.Number(20, 4) == 0);
    FUZZ_CHECK(info.Ansi(info.Number(24, 4)).empty());
    FUZZ_CHECK(info.Utf16(info.Number(32, 4), std::nullopt).empty());
    link.target_ansi = info.Ansi(info.Number(16, 4));
    link.target = info.Utf16(info.Number(28, 4), std::nullopt);
    pos += size;
  }
  const std::pair<std::uint32_t, std::u16string*> strings[] = {
      {0x04, &link.description}, {0x10, &link.working_dir}, {0x20, &link.arguments}};
  for (const auto& [flag, text] : strings) {
    if (!(link.flags & flag)) continue;
    const size_t count = r.Number(pos, 2);
    *text = r.Utf16(pos + 2, count);
    FUZZ_CHECK(!text->empty());
    pos += 2 + 2 * count;
  }
  FUZZ_CHECK(r.Number(pos, 4) == 0 && pos + 4 == bytes.size());
  return link;
}

std::vector<std::u16string> BackslashParts(std::u16string_view s) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == u'\\') {
      if (i > start) parts.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// lnkinfo, when installed, must read the file without complaint.
void CheckWithLnkinfo(const std::string& file) {
  static gchar* const lnkinfo = g_find_program_in_path("lnkinfo");
  if (lnkinfo == nullptr) return;
  const char* argv[] = {lnkinfo, file.c_str(), nullptr};
  gint status = -1;
  FUZZ_CHECK(g_spawn_sync(
      nullptr, const_cast<gchar**>(argv), nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
      nullptr, nullptr, nullptr, &status, nullptr));
  FUZZ_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Native text is UTF-8 here, so that every byte sequence is meaningful to
  // the conversions (invalid ones included).
  FUZZ_CHECK(std::setlocale(LC_ALL, "C.UTF-8") != nullptr);
  fuzz::RemoveScratchAtExit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto fields = fuzz::Fields(data, size, 4);
  if (fields.size() < 4) return -1;
  const std::string& target = fields[0];
  std::string name = fields[1].substr(0, 200);
  for (char& c : name) {
    if (c == '/' || c == '\0') c = '_';
  }
  if (name.empty() || name == "." || name == "..") name = "x" + name;
  const std::string& description = fields[2];
  const std::string& arguments = fields[3];

  fuzz::ClearScratch();
  const std::string file = os::JoinPath(fuzz::Scratch(), name);
  FUZZ_CHECK(shell::CreateShortcut(target, file, description, arguments).ok());

  const std::u16string target16 = os::NativeToUtf16(target);
  const std::u16string description16 = os::NativeToUtf16(description);
  const std::u16string arguments16 = os::NativeToUtf16(arguments);
  const std::u16string folder16 = os::NativeToUtf16(os::FolderOf(target));
  bool fits = true;
  for (const auto* s : {&target16, &description16, &arguments16, &folder16}) {
    fits = fits && s->size() <= 0xFFFF;
  }
  const std::set<std::string> listing = fuzz::Listing(fuzz::Scratch());
  if (!fits) {
    FUZZ_CHECK(listing.empty());
    return 0;
  }
  FUZZ_CHECK(listing == std::set<std::string>{name});

  const os::FileContent content = os::ReadWholeFile(file);
  FUZZ_CHECK(content.error == 0);
  const Link link = Decode(content.bytes);
  FUZZ_CHECK(link.target == target16);
  FUZZ_CHECK(link.description == description16);
  FUZZ_CHECK(link.arguments == arguments16);
  FUZZ_CHECK(link.working_dir == folder16);
  // Only ASCII in the ANSI path: other characters become '?'.
  for (const char c : link.target_ansi) FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80);
  if (link.flags & 0x01) {
    FUZZ_CHECK(target16.size() >= 3 && target16[1] == u':' && target16[2] == u'\\');
    FUZZ_CHECK(link.item_names == BackslashParts(std::u16string_view(target16).substr(3)));
  }

  static unsigned long count = 0;
  if (count++ % 1000 == 0 || count <= 64) CheckWithLnkinfo(file);
  return 0;
}
