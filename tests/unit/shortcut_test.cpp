// Shortcut files: written through CreateShortcut or EncodeShellLink, then
// decoded by two independent readers (lnkinfo from liblnk, and exiftool) and
// by a strict reader of our own that also checks every size and offset.
#include <glib.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fixture.h"
#include "shell/ShellLink.h"
#include "shell/Shortcut.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;

std::string Utf8(std::u16string_view s) {
  gchar* utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(s.data()),
                                static_cast<glong>(s.size()), nullptr, nullptr, nullptr);
  std::string out = utf8 != nullptr ? utf8 : "<invalid UTF-16>";
  g_free(utf8);
  return out;
}

std::u16string Utf16(std::string_view s) {
  glong n = 0;
  gunichar2* wide = g_utf8_to_utf16(s.data(), static_cast<glong>(s.size()), nullptr, &n, nullptr);
  std::u16string out(reinterpret_cast<const char16_t*>(wide), static_cast<size_t>(n));
  g_free(wide);
  return out;
}

std::string Replace(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// Every entry below dir, so that a stray temporary file shows up.
std::set<std::string> Listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    names.insert(fs::relative(entry.path(), dir).string());
  }
  return names;
}

// --- Our own strict reader ---------------------------------------------------

struct DecodedLink {
  uint32_t flags = 0;
  std::string target_ansi;
  std::u16string target, description, working_dir, arguments;
};

class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}
  uint32_t Number(size_t at, size_t width) {
    if (at > bytes_.size() || bytes_.size() - at < width) return Fail();
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= uint32_t{uint8_t(bytes_[at + i])} << (8 * i);
    return v;
  }
  std::string Ansi(size_t at) {  // NUL-terminated
    const size_t end = at < bytes_.size() ? bytes_.find('\0', at) : std::string_view::npos;
    if (end == std::string_view::npos) return Fail(), std::string();
    return std::string(bytes_.substr(at, end - at));
  }
  std::u16string Utf16(size_t at, std::optional<size_t> count) {  // NUL-terminated if no count
    std::u16string s;
    for (size_t i = 0; ok_ && (count ? i < *count : true); ++i) {
      const auto c = static_cast<char16_t>(Number(at + 2 * i, 2));
      if (!count && c == 0) break;
      s += c;
    }
    return s;
  }
  bool ok() const { return ok_; }

 private:
  uint32_t Fail() {
    ok_ = false;
    return 0;
  }
  std::string_view bytes_;
  bool ok_ = true;
};

// Decodes a .lnk as written here; nullopt when any size, offset or
// terminator is off, or bytes are left over.
std::optional<DecodedLink> ReadShellLink(std::string_view bytes) {
  ByteReader r(bytes);
  DecodedLink link;
  if (bytes.size() < 0x4C || r.Number(0, 4) != 0x4C ||
      bytes.substr(4, 16) != std::string_view("\x01\x14\x02\0\0\0\0\0\xC0\0\0\0\0\0\0\x46", 16)) {
    return {};
  }
  link.flags = r.Number(0x14, 4);
  size_t pos = 0x4C;
  if (link.flags & 0x01) {  // LinkTargetIDList: items, then a zero TerminalID
    const size_t end = pos + 2 + r.Number(pos, 2);
    for (pos += 2; r.ok() && pos + 2 < end;) {
      const size_t item_size = r.Number(pos, 2);
      if (item_size < 2) return {};
      pos += item_size;
    }
    if (pos + 2 != end || r.Number(pos, 2) != 0) return {};
    pos = end;
  }
  if (link.flags & 0x02) {  // LinkInfo, read within its own size
    const size_t size = r.Number(pos, 4);
    if (!r.ok()) return {};
    ByteReader info(bytes.substr(pos, size));
    const size_t volume = info.Number(12, 4);
    if (info.Number(4, 4) != 0x24 || info.Number(8, 4) != 1 || info.Number(volume, 4) < 0x11 ||
        !info.Ansi(info.Number(24, 4)).empty() || !info.Utf16(info.Number(32, 4), {}).empty()) {
      return {};
    }
    link.target_ansi = info.Ansi(info.Number(16, 4));
    link.target = info.Utf16(info.Number(28, 4), {});
    if (!info.ok()) return {};
    pos += size;
  }
  const std::pair<uint32_t, std::u16string*> strings[] = {
      {0x04, &link.description}, {0x10, &link.working_dir}, {0x20, &link.arguments}};
  if (link.flags & 0x48) return {};  // relative path and icon are never written
  for (const auto& [flag, text] : strings) {
    if (!(link.flags & flag)) continue;
    const size_t count = r.Number(pos, 2);
    *text = r.Utf16(pos + 2, count);
    pos += 2 + 2 * count;
  }
  if (r.Number(pos, 4) != 0 || !r.ok() || pos + 4 != bytes.size()) return {};
  return link;
}

// --- The independent decoders ----------------------------------------------

struct ToolOutput {
  int exit_code = -1;
  std::string out;
};

ToolOutput Run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar** env = g_environ_setenv(g_get_environ(), "LC_ALL", "C.UTF-8", TRUE);
  gchar* out = nullptr;
  gint status = 0;
  ToolOutput result;
  if (g_spawn_sync(nullptr, argv.data(), env, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr,
                   &status, nullptr)) {
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = out;
  }
  g_free(out);
  g_strfreev(env);
  return result;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

std::optional<std::string> Find(const Fields& fields, std::string_view key) {
  for (const auto& [k, v] : fields) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::vector<std::string> FindAll(const Fields& fields, std::string_view key) {
  std::vector<std::string> values;
  for (const auto& [k, v] : fields) {
    if (k == key) values.push_back(v);
  }
  return values;
}

// lnkinfo prints "\t<key>\t\t: <value>" lines, in file order.
Fields ParseLnkinfo(std::string_view out) {
  Fields fields;
  while (!out.empty()) {
    const size_t eol = out.find('\n');
    std::string_view line = out.substr(0, eol);
    out.remove_prefix(eol == std::string_view::npos ? out.size() : eol + 1);
    const size_t colon = line.find(": ");
    if (line.empty() || line[0] != '\t' || colon == std::string_view::npos) continue;
    std::string_view key = line.substr(0, colon);
    key.remove_prefix(key.find_first_not_of('\t'));
    key.remove_suffix(key.size() - 1 - key.find_last_not_of(" \t"));
    fields.emplace_back(key, line.substr(colon + 2));
  }
  return fields;
}

// exiftool -j prints one `"Tag": value,` a line; string values are JSON.
Fields ParseExiftoolJson(std::string_view out) {
  Fields fields;
  while (!out.empty()) {
    const size_t eol = out.find('\n');
    std::string_view line = out.substr(0, eol);
    out.remove_prefix(eol == std::string_view::npos ? out.size() : eol + 1);
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos || line[start] != '"') continue;
    line.remove_prefix(start + 1);
    const size_t key_end = line.find("\": ");
    if (key_end == std::string_view::npos) continue;
    const std::string key(line.substr(0, key_end));
    line.remove_prefix(key_end + 3);
    std::string value;
    if (line.empty() || line[0] != '"') {  // a number
      value = line.substr(0, line.find(','));
    } else {
      for (size_t i = 1; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] != '\\') {
          value += line[i];
          continue;
        }
        switch (const char c = line[++i]) {
          case 'n':
            value += '\n';
            break;
          case 't':
            value += '\t';
            break;
          case 'r':
            value += '\r';
            break;
          case 'u': {
            char utf8[6];
            const auto code =
                static_cast<gunichar>(std::stoul(std::string(line.substr(i + 1, 4)), nullptr, 16));
            value.append(utf8, static_cast<size_t>(g_unichar_to_utf8(code, utf8)));
            i += 4;
            break;
          }
          default:
            value += c;  // \" \\ \/
        }
      }
    }
    fields.emplace_back(key, value);
  }
  return fields;
}

// Compares a decoded string without printing long ones whole.
::testing::AssertionResult SameText(const std::optional<std::string>& got,
                                    const std::optional<std::string>& want) {
  if (got == want) return ::testing::AssertionSuccess();
  if (!got || !want) return ::testing::AssertionFailure() << (got ? "present" : "missing");
  const size_t at = static_cast<size_t>(
      std::mismatch(got->begin(), got->end(), want->begin(), want->end()).first - got->begin());
  return ::testing::AssertionFailure()
         << "differs at byte " << at << " (lengths " << got->size() << " and " << want->size()
         << "): \"" << got->substr(at, 40) << "\" instead of \"" << want->substr(at, 40) << "\"";
}

std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); ++i) {
    if (hex[i] == ' ') continue;
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    ++i;
  }
  return bytes;
}

std::string ToHex(std::string_view bytes) {
  std::string hex;
  for (const char c : bytes) {
    char two[4];
    std::snprintf(two, sizeof two, "%02X ", static_cast<unsigned char>(c));
    hex += two;
  }
  return hex;
}

struct CaseName {
  template <typename T>
  std::string operator()(const ::testing::TestParamInfo<T>& i) const {
    return i.param.name;
  }
};

bool HaveDecoders() {
  for (const char* tool : {"lnkinfo", "exiftool"}) {
    gchar* found = g_find_program_in_path(tool);
    const bool present = found != nullptr;
    g_free(found);
    if (!present) return false;
  }
  return true;
}

constexpr const char* kNoDecoders =
    "needs lnkinfo (liblnk-utils) and exiftool (libimage-exiftool-perl) to decode the files";

struct Decoded {
  Fields lnkinfo, exiftool;
};

// Runs both decoders; lnkinfo must accept the file.
Decoded Decode(const fs::path& file) {
  const ToolOutput lnkinfo = Run({"lnkinfo", file.string()});
  EXPECT_EQ(lnkinfo.exit_code, 0) << lnkinfo.out;
  const ToolOutput exiftool = Run({"exiftool", "-j", "-LocalBasePath", "-Description",
                                   "-WorkingDirectory", "-CommandLineArguments", "-DriveType",
                                   "-RunWindow", "-TargetFileDOSName", file.string()});
  EXPECT_EQ(exiftool.exit_code, 0) << exiftool.out;
  return {ParseLnkinfo(lnkinfo.out), ParseExiftoolJson(exiftool.out)};
}

// Strings go in and come out as UTF-8, native under the UTF-8 locale.
class ShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveDecoders()) GTEST_SKIP() << kNoDecoders;
    previous_locale_ = setlocale(LC_ALL, nullptr);
    if (setlocale(LC_ALL, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  }
  void TearDown() override {
    if (!previous_locale_.empty()) setlocale(LC_ALL, previous_locale_.c_str());
  }

  std::string Tmp() const { return dir_.path().string(); }

 private:
  TempDir dir_;
  std::string previous_locale_;
};

// --- What CreateShortcut writes ---------------------------------------------

// "{tmp}" stands for the test's folder.
struct ShortcutCase {
  const char* name;
  std::string target, description, arguments;
  std::string working_dir, target_ansi;
  uint32_t flags;
};

std::string LongArguments() {  // 4,000 characters, 4,400 bytes of UTF-8
  std::string s;
  for (int i = 0; i < 4000; ++i) {
    s += i % 10 == 9 ? "Ж" : i % 10 == 4 ? " " : std::string(1, char('a' + i % 26));
  }
  return s;
}

const ShortcutCase kShortcutCases[] = {
    {"Example", "{tmp}/Games/MyMod/System/Run.exe", "Play MyMod", "-windowed",
     "{tmp}/Games/MyMod/System/", "{tmp}/Games/MyMod/System/Run.exe", 0xB6},
    {"NoArgumentsNorDescription", "{tmp}/Games/MyMod/System/Run.exe", "", "",
     "{tmp}/Games/MyMod/System/", "{tmp}/Games/MyMod/System/Run.exe", 0x92},
    // "\?" keeps "??/" from reading as a trigraph.
    {"Cyrillic", "{tmp}/Игры/Мой мод/Запуск.exe", "Запустить «Мой мод»", "-язык=ru",
     "{tmp}/Игры/Мой мод/", "{tmp}/???\?/??\? ??\?/??????.exe", 0xB6},
    {"SpacesAndQuotes", "{tmp}/My Games/Run.exe", "Say \"hi\" to 'Bob'",
     "-ini=\"My Settings.ini\" -name 'Player One'  \"\"  ", "{tmp}/My Games/",
     "{tmp}/My Games/Run.exe", 0xB6},
    {"NoFolderPart", "Run.exe", "Run", "-log", "", "Run.exe", 0xA6},
    {"LongArguments", "{tmp}/Run.exe", "", LongArguments(), "{tmp}/", "{tmp}/Run.exe", 0xB2},
};

void PrintTo(const ShortcutCase& c, std::ostream* os) { *os << c.name; }

class CreateShortcutTest : public ShortcutTest,
                           public ::testing::WithParamInterface<ShortcutCase> {};

TEST_P(CreateShortcutTest, DecodersReadBackTheFourFields) {
  const ShortcutCase& c = GetParam();
  const std::string target = Replace(c.target, "{tmp}", Tmp());
  const std::string working_dir = Replace(c.working_dir, "{tmp}", Tmp());
  const fs::path link = fs::path(Tmp()) / "MyMod.lnk";

  EXPECT_TRUE(shell::CreateShortcut(target, link.string(), c.description, c.arguments).ok());
  ASSERT_EQ(Listing(Tmp()), std::set<std::string>{"MyMod.lnk"});

  const Decoded decoded = Decode(link);
  // An empty string is not stored at all, so the decoders show nothing.
  const auto stored = [](const std::string& s) {
    return s.empty() ? std::nullopt : std::optional<std::string>(s);
  };
  EXPECT_EQ(Find(decoded.lnkinfo, "Local path"), target);
  EXPECT_EQ(Find(decoded.lnkinfo, "Working directory"), stored(working_dir));
  EXPECT_TRUE(SameText(Find(decoded.lnkinfo, "Command line arguments"), stored(c.arguments)));
  EXPECT_EQ(Find(decoded.lnkinfo, "Description"), stored(c.description));
  EXPECT_FALSE(Find(decoded.lnkinfo, "Number of items")) << "a POSIX path has no IDList";
  EXPECT_EQ(Find(decoded.exiftool, "LocalBasePath"), target);
  EXPECT_EQ(Find(decoded.exiftool, "WorkingDirectory"), stored(working_dir));
  EXPECT_TRUE(SameText(Find(decoded.exiftool, "CommandLineArguments"), stored(c.arguments)));
  EXPECT_EQ(Find(decoded.exiftool, "Description"), stored(c.description));
  EXPECT_EQ(Find(decoded.exiftool, "DriveType"), "Fixed Disk");
  EXPECT_EQ(Find(decoded.exiftool, "RunWindow"), "Normal");

  const std::optional<DecodedLink> own = ReadShellLink(ReadFile(link));
  ASSERT_TRUE(own) << "sizes or offsets are off";
  EXPECT_EQ(own->flags, c.flags) << std::hex << own->flags;
  EXPECT_EQ(Utf8(own->target), target);
  EXPECT_EQ(own->target_ansi, Replace(c.target_ansi, "{tmp}", Tmp()));
  EXPECT_EQ(Utf8(own->working_dir), working_dir);
  EXPECT_TRUE(SameText(Utf8(own->arguments), c.arguments));
  EXPECT_EQ(Utf8(own->description), c.description);
}

INSTANTIATE_TEST_SUITE_P(Cases, CreateShortcutTest, ::testing::ValuesIn(kShortcutCases),
                         CaseName());

TEST_F(ShortcutTest, ReplacesAnExistingShortcut) {
  const fs::path link = fs::path(Tmp()) / "MyMod.lnk";
  EXPECT_TRUE(shell::CreateShortcut(Tmp() + "/Old.exe", link.string(), "old", "-old").ok());
  EXPECT_TRUE(shell::CreateShortcut(Tmp() + "/New.exe", link.string(), "new", "").ok());

  EXPECT_EQ(Listing(Tmp()), std::set<std::string>{"MyMod.lnk"});
  const std::optional<DecodedLink> own = ReadShellLink(ReadFile(link));
  ASSERT_TRUE(own);
  EXPECT_EQ(Utf8(own->target), Tmp() + "/New.exe");
  EXPECT_EQ(Utf8(own->description), "new");
  EXPECT_EQ(own->arguments, u"");
}

// StringData counts UTF-16 code units in 16 bits; a longer string means no
// shortcut rather than a cut one.
struct LengthCase {
  const char* name;
  std::string description, arguments;
  bool written;
};

std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

const LengthCase kLengthCases[] = {
    {"LongestArguments", "", std::string(65535, 'a'), true},
    {"ArgumentsOneTooLong", "", std::string(65536, 'a'), false},
    // 32,767 characters outside the BMP take 65,534 code units.
    {"SurrogatePairsFit", "", Repeat("😀", 32767) + "a", true},
    {"SurrogatePairsTooLong", "", Repeat("😀", 32768), false},
    {"DescriptionOneTooLong", std::string(65536, 'd'), "-log", false},
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class ShortcutLengthTest : public ShortcutTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(ShortcutLengthTest, WrittenWholeOrNotAtAll) {
  const LengthCase& c = GetParam();
  const fs::path link = fs::path(Tmp()) / "MyMod.lnk";
  EXPECT_TRUE(
      shell::CreateShortcut(Tmp() + "/Run.exe", link.string(), c.description, c.arguments).ok());

  if (!c.written) {
    EXPECT_TRUE(Listing(Tmp()).empty());
    return;
  }
  const Decoded decoded = Decode(link);
  const std::optional<DecodedLink> own = ReadShellLink(ReadFile(link));
  ASSERT_TRUE(own);
  EXPECT_EQ(own->arguments.size(), shell::kMaxShellLinkChars);
  EXPECT_TRUE(SameText(Utf8(own->arguments), c.arguments));
  // exiftool reads these strings as UCS-2 and this lnkinfo mangles surrogate
  // pairs, so only text within the BMP is compared through them.
  const auto characters = static_cast<size_t>(g_utf8_strlen(c.arguments.data(), -1));
  if (Utf16(c.arguments).size() == characters) {
    EXPECT_TRUE(SameText(Find(decoded.lnkinfo, "Command line arguments"), c.arguments));
    EXPECT_TRUE(SameText(Find(decoded.exiftool, "CommandLineArguments"), c.arguments));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ShortcutLengthTest, ::testing::ValuesIn(kLengthCases), CaseName());

// --- LinkTargetIDList ---------------------------------------------------------

// Drive paths get an IDList (Computer, drive, one item per name); other
// targets cannot be expressed as one and go without.
struct IdListCase {
  const char* name;
  std::string target, target_ansi;
  std::string volume;
  std::optional<std::vector<std::string>> long_names;  // nullopt: no IDList
  std::vector<std::string> ansi_names;
};

const IdListCase kIdListCases[] = {
    {"DrivePath",
     "C:\\Games\\MyMod\\System\\Run.exe",
     "C:\\Games\\MyMod\\System\\Run.exe",
     "C:\\",
     {{"Games", "MyMod", "System", "Run.exe"}},
     {"Games", "MyMod", "System", "Run.exe"}},
    {"CyrillicDrivePath",
     "d:\\Игры\\Запуск программы.exe",
     "d:\\????\\??????? ?????????.exe",
     "D:\\",
     {{"Игры", "Запуск программы.exe"}},
     {"????", "??????? ?????????.exe"}},
    {"DoubledSeparator",
     "C:\\Games\\\\Run.exe",
     "C:\\Games\\\\Run.exe",
     "C:\\",
     {{"Games", "Run.exe"}},
     {"Games", "Run.exe"}},
    {"DriveRoot", "C:\\", "C:\\", "C:\\", {std::vector<std::string>{}}, {}},
    {"PosixPath", "/games/MyMod/Run.exe", "/games/MyMod/Run.exe", "", std::nullopt, {}},
    {"UncPath", "\\\\server\\share\\Run.exe", "\\\\server\\share\\Run.exe", "", std::nullopt, {}},
    {"DriveRelative", "C:Run.exe", "C:Run.exe", "", std::nullopt, {}},
};

void PrintTo(const IdListCase& c, std::ostream* os) { *os << c.name; }

class IdListTest : public ShortcutTest, public ::testing::WithParamInterface<IdListCase> {};

TEST_P(IdListTest, DecodersSeeTheShellItems) {
  const IdListCase& c = GetParam();
  shell::ShellLink link;
  link.target = Utf16(c.target);
  link.target_ansi = c.target_ansi;
  link.description = u"Play";
  link.working_dir = u"C:\\Games\\";
  link.arguments = u"-log";
  const std::optional<std::string> bytes = shell::EncodeShellLink(link);
  ASSERT_TRUE(bytes);
  const fs::path file = fs::path(Tmp()) / "MyMod.lnk";
  testing_support::WriteFile(file, *bytes);

  const Decoded decoded = Decode(file);
  EXPECT_EQ(Find(decoded.lnkinfo, "Local path"), c.target);
  EXPECT_EQ(Find(decoded.exiftool, "LocalBasePath"), c.target);
  const std::optional<DecodedLink> own = ReadShellLink(*bytes);
  ASSERT_TRUE(own) << "sizes or offsets are off";
  EXPECT_EQ(own->target_ansi, c.target_ansi);
  if (!c.long_names) {
    EXPECT_EQ(own->flags, 0xB6u) << std::hex << own->flags;
    EXPECT_FALSE(Find(decoded.lnkinfo, "Number of items"));
    return;
  }
  EXPECT_EQ(own->flags, 0xB7u) << std::hex << own->flags;
  EXPECT_EQ(Find(decoded.lnkinfo, "Shell folder name"), "My Computer");
  EXPECT_EQ(Find(decoded.lnkinfo, "Volume name"), c.volume);
  EXPECT_EQ(FindAll(decoded.lnkinfo, "Long name"), *c.long_names);
  EXPECT_EQ(FindAll(decoded.lnkinfo, "Name"), c.ansi_names);
  EXPECT_EQ(Find(decoded.lnkinfo, "Number of items"), std::to_string(2 + c.long_names->size()));
  if (!c.ansi_names.empty()) {
    EXPECT_EQ(Find(decoded.exiftool, "TargetFileDOSName"), c.ansi_names.back());
  }
}

// The IDList of the example shortcut to "C:\test\a.txt" published with the
// Shell Link (MS-SHLLINK) format, with the times and file references it
// carries set to 0 as they are unknown here.
TEST(ShellLinkTest, IdListLaidOutLikeThePublishedExample) {
  const std::string example = FromHex(
      "BD 00"
      "14 00 1F 50 E0 4F D0 20 EA 3A 69 10 A2 D8 08 00 2B 30 30 9D"                 // Computer
      "19 00 2F 43 3A 5C 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"  // drive C:
      "46 00 31 00 00 00 00 00 00 00 00 00 10 00 74 65 73 74 00 00"                 // test
      "32 00 07 00 04 00 EF BE 00 00 00 00 00 00 00 00 26 00 00 00 00 00 00 00"
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 74 00 65 00 73 00 74 00 00 00 14 00"
      "48 00 32 00 00 00 00 00 00 00 00 00 20 00 61 2E 74 78 74 00"  // a.txt
      "34 00 07 00 04 00 EF BE 00 00 00 00 00 00 00 00 26 00 00 00 00 00 00 00"
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 61 00 2E 00 74 00 78 00 74 00 00 00 14 00"
      "00 00");
  shell::ShellLink link;
  link.target = u"C:\\test\\a.txt";
  link.target_ansi = "C:\\test\\a.txt";
  const std::optional<std::string> bytes = shell::EncodeShellLink(link);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(ToHex(std::string_view(*bytes).substr(0x4C, example.size())), ToHex(example));
}

INSTANTIATE_TEST_SUITE_P(Cases, IdListTest, ::testing::ValuesIn(kIdListCases), CaseName());

// --- Shortcuts that cannot be saved -----------------------------------------

// The read-only case must run unprivileged: root ignores permission bits.
struct FailureCase {
  const char* name;
  const char* link;       // below the test's folder
  const char* read_only;  // a folder made read-only first, or nullptr
  const char* folder;     // a folder made first, or nullptr
};

const FailureCase kFailureCases[] = {
    {"MissingFolder", "Missing/MyMod.lnk", nullptr, nullptr},
    {"ReadOnlyFolder", "Locked/MyMod.lnk", "Locked", nullptr},
    {"LinkIsAFolder", "MyMod.lnk", nullptr, "MyMod.lnk"},
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

using ShortcutFailureDeathTest = ::testing::TestWithParam<FailureCase>;

TEST_P(ShortcutFailureDeathTest, LeavesNothingAndSaysNothing) {
  const FailureCase& c = GetParam();
  TempDir dir;
  if (c.folder) fs::create_directory(dir.path() / c.folder);
  if (c.read_only) {
    fs::create_directory(dir.path() / c.read_only);
    fs::permissions(dir.path() / c.read_only, fs::perms(0555));
  }
  const passwd* nobody = getpwnam("nobody");
  const bool drop = c.read_only && geteuid() == 0;
  if (drop && nobody == nullptr) GTEST_SKIP() << "running as root and there is no user nobody";
  const std::set<std::string> before = Listing(dir.path());
  const std::string link = (dir.path() / c.link).string();

  // In a child, so that it can drop privileges and anything it prints (on
  // either stream) is caught: the expected output is none at all.
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        if (drop && (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
                     setuid(nobody->pw_uid) != 0)) {
          std::_Exit(3);
        }
        if (!shell::CreateShortcut(dir.path().string() + "/Games/Run.exe", link, "Play", "-log")) {
          std::_Exit(2);
        }
        std::fflush(nullptr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "^$")
      << "2: CreateShortcut failed; 3: could not switch to user nobody";
  EXPECT_EQ(Listing(dir.path()), before);

  if (c.read_only) fs::permissions(dir.path() / c.read_only, fs::perms::owner_all);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShortcutFailureDeathTest, ::testing::ValuesIn(kFailureCases),
                         CaseName());

}  // namespace
