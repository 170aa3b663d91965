// The keys a registry file names, read in both of its forms and from
// hostile bytes; the registry tool's command lines; and the registry lines
// of a record, whose hand-edited forms are refused before anything runs.
#include "installer/RegistryFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "installer/Record.h"
#include "installer/RegistryRecord.h"
#include "installer/Step.h"
#include "installer/Uninstall.h"
#include "os/text.h"
#include "tests/unit/fixture.h"

namespace {

using installer::ReadRegistryFileKeys;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;
using Keys = std::vector<std::string>;

// UTF-8 text as the tool's UTF-16LE form, with its byte order mark.
std::string Utf16(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  const std::u16string wide = os::ToUtf16(os::Utf8(utf8));
  for (const char16_t c : wide) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

constexpr char kVersion5[] = "Windows Registry Editor Version 5.00\r\n\r\n";

TEST(RegistryFileTest, KeysOfBothFormsAreRead) {
  const struct {
    std::string bytes;
    Keys written;
    Keys deleted;
    const char* why;
  } rows[] = {
      {"REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Vendor\\Game]\r\n\"Name\"=\"x\"\r\n",
       {"HKEY_CURRENT_USER\\Software\\Vendor\\Game"},
       {},
       "the ANSI form"},
      {Utf16(std::string(kVersion5) + "[HKEY_CURRENT_USER\\Software\\Мой мод]\r\n@=\"y\"\r\n"),
       {"HKEY_CURRENT_USER\\Software\\Мой мод"},
       {},
       "the UTF-16LE form, Cyrillic kept"},
      {"REGEDIT4\n[-HKEY_CURRENT_USER\\Software\\Old]\n[HKCU\\Software\\New]\n",
       {"HKEY_CURRENT_USER\\Software\\New"},
       {"HKEY_CURRENT_USER\\Software\\Old"},
       "a deletion; a short hive name read as the long one"},
      {"REGEDIT4\n[hklm\\Software\\A]\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\a]\n",
       {"HKEY_LOCAL_MACHINE\\Software\\A"},
       {},
       "a key named twice in another letter case is one key"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\\\Software\\\\X\\]\n",
       {"HKEY_CURRENT_USER\\Software\\X"},
       {},
       "empty parts left out, as the registry leaves them"},
      {"REGEDIT4\n  \t[HKEY_CURRENT_USER\\Software\\Y] ; a comment ]\n",
       {"HKEY_CURRENT_USER\\Software\\Y] ; a comment "},
       {},
       "blanks before it; the last ']' closes the name, as the tool reads it"},
      {"REGEDIT4\n[HKEY_NOWHERE\\Software\\Z]\n[HKEY_CURRENT_USER\\Software\\No end\n"
       "; "
       "[HKEY_CURRENT_USER\\Software\\Commented]\n\"[HKEY_CURRENT_USER\\Software\\Value]\"=\"\"\n",
       {},
       {},
       "no hive, no ']', a comment, a value's name: no key"},
      {"REGEDIT4\r[HKEY_CURRENT_USER\\Software\\Mac]\r",
       {"HKEY_CURRENT_USER\\Software\\Mac"},
       {},
       "lines ended by a carriage return alone"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\Software\\\xCC\xEE\xE4]\n",
       {"HKEY_CURRENT_USER\\Software\\Мод"},
       {},
       "the ANSI form beyond ASCII read as Windows-1251"},
      {"\xEF\xBB\xBFREGEDIT4\n[HKCU\\Software\\Bom]\n",
       {"HKEY_CURRENT_USER\\Software\\Bom"},
       {},
       "a UTF-8 byte order mark passed over"},
      {std::string("\xFF\xFE[\0H\0K\0C\0U\0\\\0S\0\\\0\x3D\xD8\x00\xDE]\0\n\0", 26),
       {"HKEY_CURRENT_USER\\S\\\xF0\x9F\x98\x80"},
       {},
       "a surrogate pair as one character"},
      {std::string("\xFF\xFE[\0H\0K\0C\0U\0\\\0S\0\\\0\x00\xD8]\0\n", 23),
       {"HKEY_CURRENT_USER\\S\\\xEF\xBF\xBD"},
       {},
       "a lone surrogate becomes U+FFFD, an odd last byte is dropped"},
      {"REGEDIT4\n[HKEY_CURRENT_USER]\n[HKCU\\Environment]\n",
       {"HKEY_CURRENT_USER", "HKEY_CURRENT_USER\\Environment"},
       {},
       "a hive and a key right below it are read (and never kept)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const installer::RegistryFileKeys keys = ReadRegistryFileKeys(row.bytes);
    EXPECT_EQ(keys.written, row.written);
    EXPECT_EQ(keys.deleted, row.deleted);
  }
}

// Whatever the bytes, reading ends, and every key it gives is a normal
// name in UTF-8 (what the record and the tool are given).
TEST(RegistryFileTest, HostileBytesGiveNormalKeysOnly) {
  std::mt19937 random(36);
  const std::string pieces[] = {"[",    "]",        "-",  "\\",   "HKCU", "HKEY_USERS",
                                "\r",   "\n",       "\0", "\xFF", "\xFE", "\xD8",
                                "\xDC", "Software", " ",  "\"",   "="};
  for (int round = 0; round < 20000; ++round) {
    std::string bytes = round % 2 == 0 ? "\xFF\xFE" : "REGEDIT4\n";
    const int count = static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) {
      if (random() % 3 == 0) {
        bytes += static_cast<char>(random() & 0xFF);
      } else {
        bytes += pieces[random() % std::size(pieces)];
      }
    }
    const installer::RegistryFileKeys keys = ReadRegistryFileKeys(bytes);
    for (const Keys* list : {&keys.written, &keys.deleted}) {
      for (const std::string& key : *list) {
        ASSERT_EQ(installer::NormalKeyName(key), key) << "not normal, from " << bytes.size();
        ASSERT_TRUE(os::IsUtf8(key)) << key;
      }
    }
  }
}

TEST(RegistryFileTest, KeysAreComparedAndMeasured) {
  const std::string game = "HKEY_CURRENT_USER\\Software\\Vendor\\Game";
  EXPECT_EQ(installer::KeyDepth(game), 3u);
  EXPECT_EQ(installer::KeyDepth("HKEY_CURRENT_USER"), 0u);
  EXPECT_EQ(installer::KeyAtDepth(game, 0), "HKEY_CURRENT_USER");
  EXPECT_EQ(installer::KeyAtDepth(game, 2), "HKEY_CURRENT_USER\\Software\\Vendor");
  EXPECT_EQ(installer::KeyAtDepth(game, 7), game);
  const struct {
    const char* key;
    const char* ancestor;
    bool within;
    const char* why;
  } rows[] = {
      {"HKEY_CURRENT_USER\\Software\\Vendor\\Game", "HKEY_CURRENT_USER\\Software\\vendor", true,
       "a parent in another letter case"},
      {"HKEY_CURRENT_USER\\Software\\Vendor", "HKEY_CURRENT_USER\\Software\\Vendor", true,
       "itself"},
      {"HKEY_CURRENT_USER\\Software\\Vendors", "HKEY_CURRENT_USER\\Software\\Vendor", false,
       "a longer name beside it"},
      {"HKEY_CURRENT_USER\\Software", "HKEY_CURRENT_USER\\Software\\Vendor", false, "a parent"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(installer::KeyWithin(row.key, row.ancestor), row.within);
  }
  for (const char* key : {"HKEY_CURRENT_USER\\Software", "HKEY_CURRENT_USER", "HKCU\\Software\\V",
                          "HKEY_CURRENT_USER\\Software\\\x01", "HKEY_CURRENT_USER\\Software\\\xFF",
                          "", "HKEY_CURRENT_USER\\Software\\\\V"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(installer::KeepableKey(key)) << "a hive, right below one, or not normal";
  }
  EXPECT_TRUE(installer::KeepableKey("HKEY_CURRENT_USER\\Software\\Vendor"));
}

// The line Windows gives the tool: blanks and quotes quoted, backslashes
// doubled only before a quote; the import's line as it always was.
TEST(RegistryFileTest, ToolCommandLinesAreQuotedAsWindowsReadsThem) {
  const struct {
    std::vector<std::string> arguments;
    const char* line;
  } rows[] = {
      {{"import", "Pelgar.reg"}, "reg import Pelgar.reg"},
      {{"export", "HKEY_CURRENT_USER\\Software\\My Mod", "C:\\G\\1.reg", "/y"},
       "reg export \"HKEY_CURRENT_USER\\Software\\My Mod\" C:\\G\\1.reg /y"},
      {{"delete", "HKCU\\Software\\a\"b\\", "/f"}, "reg delete \"HKCU\\Software\\a\\\"b\\\\\" /f"},
      {{"query", ""}, "reg query \"\""},
  };
  for (const auto& row : rows) {
    const os::Command command = installer::RegistryToolCommand(row.arguments);
    EXPECT_EQ(command.line, row.line);
    EXPECT_EQ(command.arguments, row.arguments) << "the arguments as they are";
    EXPECT_EQ(command.program, "reg");
  }
  // The import, spelled out for the Windows program, reads as the others.
  const os::Command import = installer::RegistryToolCommand({"import", "Pelgar.reg"});
  EXPECT_EQ(installer::RegistryCommand().line, import.line);
  EXPECT_EQ(installer::RegistryCommand().arguments, import.arguments);
}

std::string Head();

// A registry tool that cannot be started: whatever it is asked fails.
class NoTool final : public installer::RegistryTool {
 public:
  os::Command Command(const os::Command& as_on_windows) const override {
    os::Command c = as_on_windows;
    c.program = "/nonexistent/reg";
    return c;
  }
  std::string PathForTool(const std::string& path) const override { return path; }
};

// Keys that cannot be kept are told, never written: a hive, a key right
// below one, a name with a control character (which the record's reader
// would refuse, losing the whole record), an export that fails.  The
// registry file is kept all the same.
TEST(RegistryFileTest, KeysThatCannotBeKeptAreToldNotWritten) {
  TempDir dir;
  const std::string file =
      "REGEDIT4\n[HKCU\\Software\\a\x01"
      "b]\n[HKCU\\Environment]\n[HKCU\\Software\\V\\G]\n";
  auto writer = installer::RecordWriter::Begin(dir.path().string(), "Mod", 1, false);
  ASSERT_TRUE(writer.ok()) << writer.error().what();
  const auto told = installer::KeepRegistryKeys(NoTool(), **writer, file, false);
  ASSERT_TRUE(told.ok()) << told.error().what();
  ASSERT_TRUE(told->has_value());
  EXPECT_EQ(
      (*told)->bytes,
      "The registry key HKEY_CURRENT_USER\\Environment was not kept, so uninstalling will "
      "not put it back as it was: it is a hive or right below one, which is never deleted. "
      "The registry key HKEY_CURRENT_USER\\Software\\a\x01"
      "b was not kept, so uninstalling "
      "will not put it back as it was: its name holds a control character. The registry key "
      "HKEY_CURRENT_USER\\Software\\V\\G was not kept, so uninstalling will not put it back as "
      "it was: reg export HKEY_CURRENT_USER\\Software\\V\\G " +
          (dir.path() / ".pelgar/1/registry/1.reg.export").string() + " /y could not be started.");
  EXPECT_EQ(ReadFile(dir.path() / ".pelgar/1/Pelgar.reg"), file);
  EXPECT_EQ(ReadFile(dir.path() / ".pelgar/1/record.txt"), Head()) << "no registry line";
  EXPECT_FALSE((*writer)->changed());
}

std::string Head() { return std::string(installer::kRecordHeader) + "\nproduct\tMod\norder\t1\n"; }

// A registry line written and read back; the reader refuses a hive or a key
// right below one, and a kept name other than digits or "-".
TEST(RegistryFileTest, RegistryLinesOfARecord) {
  installer::RecordLine line =
      installer::RecordLine::Of(installer::RecordLine::Kind::kRegistry, "HKEY_CURRENT_USER\\S\\V");
  line.kept = "3";
  EXPECT_EQ(installer::FormatLine(line), "registry\tHKEY_CURRENT_USER\\\\S\\\\V\t3");
  const auto back = installer::ParseRecord(Head() + installer::FormatLine(line) + "\n", "r", false);
  ASSERT_TRUE(back.ok()) << back.error().what();
  EXPECT_EQ(back->lines.back().path, line.path);
  EXPECT_EQ(back->lines.back().kept, "3");
  const struct {
    const char* line;
    const char* said;
    const char* why;
  } rows[] = {
      {"registry\tHKEY_CURRENT_USER\\\\Software\t-", "names no registry key an installation keeps",
       "a key right below a hive"},
      {"registry\tHKEY_CURRENT_USER\t-", "names no registry key", "a hive"},
      {"registry\tHKCU\\\\Software\\\\V\t-", "names no registry key", "not the name as written"},
      {"registry\tHKEY_CURRENT_USER\\\\Software\\\\V\t../x", "is not a line",
       "a kept name that leaves the folder"},
      {"registry\tHKEY_CURRENT_USER\\\\Software\\\\V\t", "is not a line", "no kept name"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const auto record = installer::ParseRecord(Head() + row.line + "\n", "r", false);
    ASSERT_FALSE(record.ok());
    EXPECT_NE(std::string(record.error().what()).find("line 4 " + std::string(row.said)),
              std::string::npos)
        << record.error().what();
  }
}

// A record edited by hand is refused before the registry tool is looked
// for: a key its kept registry file does not name, an export that is a
// link or missing.  Nothing is changed.
TEST(RegistryFileTest, HandEditedRegistryLinesAreRefused) {
  TempDir dir;
  const fs::path game = dir.path() / "game";
  const fs::path own = game / ".pelgar/1";
  const std::string reg = "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Vendor\\Game\\Sub]\n";
  WriteFile(dir.path() / "elsewhere.reg", "REGEDIT4\n[-HKEY_CURRENT_USER\\Software]\n");
  const struct {
    std::string lines;
    bool kept_file;
    bool linked_export;
    const char* said;
    const char* why;
  } rows[] = {
      {"registry\tHKEY_CURRENT_USER\\\\Software\\\\Other\t-\n", true, false,
       "names a registry key that the installation's registry file does not touch",
       "a key the kept file does not name"},
      {"registry\tHKEY_CURRENT_USER\\\\Software\\\\Vendor\\\\Game\\\\Sub\\\\Deeper\t-\n", true,
       false, "names a registry key that the installation's registry file does not touch",
       "a key below one it names"},
      {"registry\tHKEY_CURRENT_USER\\\\Software\\\\Vendor\t-\n", false, false,
       "names a registry key that the installation's registry file does not touch",
       "no kept registry file"},
      {"registry\tHKEY_CURRENT_USER\\\\Software\\\\Vendor\\\\Game\\\\Sub\t1\n", true, true,
       "names something other than a plain file", "an export that is a link"},
      {"registry\tHKEY_CURRENT_USER\\\\Software\\\\Vendor\\\\Game\\\\Sub\t2\n", true, false,
       "names something other than a plain file", "an export that is not there"},
      {"registry\tHKEY_CURRENT_USER\\\\Software\\\\Vendor\t3\n", true, false,
       "names a registry key that the installation's registry file does not touch",
       "an export of a parent: only a key the file names is exported"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(game);
    WriteFile(game / "Data/own.txt", "the game's");
    WriteFile(own / "record.txt", Head() + row.lines);
    if (row.kept_file) WriteFile(own / "Pelgar.reg", reg);
    fs::create_directories(own / "registry");
    if (row.linked_export) fs::create_symlink(dir.path() / "elsewhere.reg", own / "registry/1.reg");
    WriteFile(own / "registry/3.reg", "REGEDIT4\n");
    const auto plan = installer::PlanUninstall(game.string(), "", false);
    ASSERT_FALSE(plan.ok());
    EXPECT_NE(std::string(plan.error().what()).find("line 4 " + std::string(row.said)),
              std::string::npos)
        << plan.error().what();
    EXPECT_EQ(ReadFile(own / "record.txt"), Head() + row.lines) << "the record stays";
    EXPECT_EQ(ReadFile(game / "Data/own.txt"), "the game's");
  }
  // The parents of a key it names may be named: refused only by what is
  // missing (the kept export), not by the key.
  WriteFile(own / "record.txt", Head() + "registry\tHKEY_CURRENT_USER\\\\Software\\\\Vendor\t-\n");
  WriteFile(own / "Pelgar.reg", reg);
  fs::remove(own / "registry/1.reg");
  const auto plan = installer::PlanUninstall(game.string(), "", false);
  ASSERT_TRUE(plan.ok()) << plan.error().what();

  // With no registry tool to put it back (no prefix, no reg program): told,
  // and the record stays for another try.
  const std::string path = std::getenv("PATH");
  setenv("PATH", (dir.path() / "empty").c_str(), 1);
  const installer::UninstallResult result = installer::Uninstall(*plan, false);
  setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(result.failed);
  ASSERT_EQ(result.told.size(), 1u);
  EXPECT_EQ(result.told[0].bytes,
            "The registry key HKEY_CURRENT_USER\\Software\\Vendor could not be put back: no "
            "registry tool can be run for " +
                game.string());
  EXPECT_TRUE(fs::exists(own / "record.txt"));
  EXPECT_TRUE(fs::exists(own / "Pelgar.reg"));
}

}  // namespace
