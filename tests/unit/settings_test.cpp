// The settings file: its name, the two readers, and the language writer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <cstddef>
#include <optional>
#include <set>

#include "fixture.h"
#include "os/error.h"
#include "settings/IniFiles.h"
#include "settings/Settings.h"

namespace {

using settings::IniSnapshot;
using settings::ProfileFile;
using testing_support::PackageTest;
using testing_support::ReadFile;
using testing_support::WriteFile;
namespace fs = std::filesystem;
using namespace std::string_literals;

TEST(SettingsFileName, ReplacesOnlyTheExecutablesExtension) {
  const struct {
    const char* exe;
    const char* ini;
  } cases[] = {
      {"/opt/pkg/Pelgar", "/opt/pkg/Pelgar.ini"},
      {"/opt/pkg/Setup.exe", "/opt/pkg/Setup.ini"},
      {"/opt/my.pkg/Pelgar", "/opt/my.pkg/Pelgar.ini"},
      {"/opt/pkg/a.b.c", "/opt/pkg/a.b.ini"},
      {"Pelgar", "Pelgar.ini"},
  };
  for (const auto& c : cases) EXPECT_EQ(settings::SettingsFileFor(c.exe), c.ini) << c.exe;
}

struct LookupCase {
  const char* name;
  std::string text;
  const char* section;
  const char* key;
  std::optional<std::string> expected;  // nothing: the default answers
};

// Test names only, not the bytes of each case.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class InMemoryReader : public ::testing::TestWithParam<LookupCase> {};

TEST_P(InMemoryReader, FindsWhatTheRulesSay) {
  const LookupCase& c = GetParam();
  const auto ini = IniSnapshot::FromText(c.text);
  EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected.value_or("<default>"));
}

const std::string kLongValue(1 << 20, 'v');

INSTANTIATE_TEST_SUITE_P(
    Rules, InMemoryReader,
    ::testing::Values(
        LookupCase{"Plain", "[main]\nfname=Foo\n", "main", "fname", "Foo"},
        LookupCase{"NamesIgnoreCase", "[MAIN]\nFNAME=Foo\n", "main", "fname", "Foo"},
        LookupCase{"BlanksAroundEquals", "[main]\nfname = My Mod  \n", "main", "fname", "My Mod"},
        LookupCase{"ControlCharactersTrimmed", "\t[main]\x01\n\x02 fname=x\x7f\t\n", "main",
                   "fname", "x\x7f"},
        LookupCase{"SectionNameTrimmed", "[ main ]\nfname=x\n", "main", "fname", "x"},
        LookupCase{"LastKeyWins", "[main]\nfname=A\nfname=B\n", "main", "fname", "B"},
        LookupCase{"LastSectionHidesEarlier", "[main]\nfname=A\nitype=simple\n[main]\nfname=B\n",
                   "main", "itype", std::nullopt},
        LookupCase{"LastSectionAnswers", "[main]\nfname=A\n[main]\nfname=B\n", "main", "fname",
                   "B"},
        LookupCase{"KeyBeforeAnySection", "fname=Foo\n[main]\n", "main", "fname", std::nullopt},
        // Read as a key, the comment would be found under the name ";fname".
        LookupCase{"CommentSkipped", "[main]\n;fname=Foo\n", "main", ";fname", std::nullopt},
        LookupCase{"LineWithoutEqualsNeverMatches", "[main]\nfname\n", "main", "fname",
                   std::nullopt},
        LookupCase{"EverythingAfterFirstEquals", "[main]\nfparam=-a=b\n", "main", "fparam", "-a=b"},
        LookupCase{"EmptyValueIsNotMissing", "[main]\nfname=\n", "main", "fname", ""},
        LookupCase{"NotASectionWithoutClosingBracket", "[main]\n[link\nfname=x\n", "main", "fname",
                   "x"},
        LookupCase{"CrLfLineEnds", "[main]\r\nfname=Foo\r\nitype=simple\r\n", "main", "itype",
                   "simple"},
        LookupCase{"LoneCrLineEnds", "[main]\rfname=Foo\ritype=simple\r", "main", "fname", "Foo"},
        LookupCase{"NoSectionsAtAll", "fname=Foo\nitype=simple\n", "main", "itype", std::nullopt},
        LookupCase{"NulBytesKept", "[main]\nfname=a\0b\n\0"s, "main", "fname", "a\0b"s},
        LookupCase{"Cp1251BytesKept", "[main]\nfname=\xcc\xee\xe9 \xec\xee\xe4\n", "main", "fname",
                   "\xcc\xee\xe9 \xec\xee\xe4"},
        LookupCase{"InvalidUtf8Kept", "[main]\nfname=\xff\xfe\xc3\n", "main", "fname",
                   "\xff\xfe\xc3"},
        LookupCase{"MegabyteLine", "[main]\nfname=" + kLongValue + "\n", "main", "fname",
                   kLongValue}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(InMemoryReader, ReadsIntegersByItsOwnRules) {
  const struct {
    const char* value;
    int expected;
  } cases[] = {
      {"257", 257},       {"0x101", 257},     {"0X101", 257},
      {"-1", -1},         {"+5", 5},          {"0xFFFFFFFF", -1},
      {"abc", 7},         {"0x", 7},          {"", 7},
      {"1.5", 7},         {"+-5", 7},         {"0xg", 7},
      {"99999999999", 7}, {"0x100000000", 7}, {"12abc", 7},
  };
  for (const auto& c : cases) {
    const auto ini = IniSnapshot::FromText(std::string("[main]\nlanguage=") + c.value + "\n");
    EXPECT_EQ(ini.ReadInteger("main", "language", 7), c.expected) << '"' << c.value << '"';
  }
}

class SettingsFileTest : public PackageTest {};

TEST_F(SettingsFileTest, LanguageKeepsTheLowEightBits) {
  const struct {
    const char* value;
    int language;
  } cases[] = {{"1", 1}, {"257", 1}, {"0x101", 1}, {"-255", 1}, {"abc", 0}, {"2", 2}, {"", 0}};
  for (const auto& c : cases) {
    WriteIni(std::string("[main]\nlanguage=") + c.value + "\n");
    settings::Settings s;
    s.language = 9;
    settings::ReadLanguageGuarded(s);
    EXPECT_EQ(s.language, c.language) << c.value;
  }
}

TEST_F(SettingsFileTest, MissingFileOrFolderInItsPlaceHoldsNothing) {
  EXPECT_EQ(IniSnapshot::Read(Ini().string())->ReadString("main", "fname", "d"), "d");
  fs::create_directory(Ini());
  EXPECT_EQ(IniSnapshot::Read(Ini().string())->ReadString("main", "fname", "d"), "d");
  EXPECT_EQ(ProfileFile(Ini().string()).ReadString("link", "flink", "d"), "d");
}

TEST_F(SettingsFileTest, UnreadableFileRaisesTheOpenError) {
  WriteIni("[main]\nlanguage=1\n");
  chmod(Ini().c_str(), 0);
  const std::string path = Ini().string();
  EXPECT_AS_NOBODY({
    const auto ini = IniSnapshot::Read(path);
    return !ini &&
           ini.error().message().bytes == "Cannot open file \"" + path + "\". Permission denied";
  });
  // A guarded read swallows it: English.
  EXPECT_AS_NOBODY({
    settings::Settings s;
    s.language = 1;
    settings::ReadLanguageGuarded(s);
    return s.language == 0;
  });
}

TEST_F(SettingsFileTest, ProfileReaderTakesThePlainLineAndCutsLongValues) {
  const std::string long_value(3000, 'x');
  WriteIni(
      "[main]\nlanguage=1\n[LINK]\n  FLink = System/Run.exe \nflink=second\n[link]\nflink=third\n"
      "fdesc=\"quoted\"\nflong=" +
      long_value + "\n");
  const ProfileFile ini(Ini().string());
  // Repeated sections and keys: the last counts, as for the in-memory reader.
  EXPECT_EQ(ini.ReadString("link", "flink", ""), "third");
  WriteIni("[LINK]\n  FLink = System/Run.exe \n");
  EXPECT_EQ(ini.ReadString("link", "flink", ""), "System/Run.exe");
  EXPECT_EQ(ini.ReadString("link", "missing", "dflt"), "dflt");
  WriteIni("[link]\nfdesc=\"quoted\"\n");
  EXPECT_EQ(ini.ReadString("link", "fdesc", ""), "quoted");
  // At most 2,047 characters: the system's reader has a buffer of 2,048.
  for (const size_t length : {2046, 2047, 2048, 3000}) {
    WriteIni("[link]\nflong=" + long_value.substr(0, length) + "\n");
    EXPECT_EQ(ini.ReadString("link", "flong", "").size(), std::min<size_t>(length, 2047)) << length;
  }
}

// A package written on Windows: the whole file is read as Windows-1251
// when it is not UTF-8, every value both readers return converted, and the
// language written back into the file's own bytes.
TEST_F(SettingsFileTest, TextWrittenOnWindowsIsReadAsWindows1251) {
  // "Мой мод" in Windows-1251.
  const std::string mod_1251 = "\xCC\xEE\xE9 \xEC\xEE\xE4";
  const std::string mod_utf8 = "Мой мод";
  const struct {
    const char* name;
    std::string fname;     // as written in the file
    std::string expected;  // as the installer reads it
  } cases[] = {
      {"Windows-1251", mod_1251, mod_utf8},
      {"UTF-8, as today", mod_utf8, mod_utf8},
      {"ASCII", "My Mod", "My Mod"},
      // A value that is valid UTF-8 alone ("Рё" is D0 B8 = "и") in a file
      // that is not: the file decides.
      {"Windows-1251 that passes for UTF-8", "\xD0\xB8" + mod_1251, "Рё" + mod_utf8},
      {"the undefined byte", "x\x98y", "x\uFFFDy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = "[main]\r\nlanguage=0\r\nfname=" + c.fname +
                             "\r\n[link]\r\nflink=" + c.fname + "\\Game.exe\r\nfdesc=" + c.fname +
                             "\r\nfparam=-n " + c.fname + "\r\n[run]\r\nfrun=" + c.fname +
                             ".txt\r\n";
    WriteIni(text);
    // The Linux installer's rules, whichever system reads.
    const auto ini = IniSnapshot::Read(Ini().string(), true);
    ASSERT_TRUE(ini);
    EXPECT_EQ(ini->ReadString("main", "fname", ""), c.expected);
    EXPECT_EQ(ini->ReadString("link", "fdesc", ""), c.expected);
    EXPECT_EQ(ini->ReadString("link", "fparam", ""), "-n " + c.expected);
    EXPECT_EQ(ini->ReadString("run", "frun", ""), c.expected + ".txt");
    EXPECT_EQ(ProfileFile(Ini().string(), true).ReadString("link", "flink", ""),
              c.expected + "\\Game.exe");
    // The Windows installer's rules keep the bytes.
    EXPECT_EQ(IniSnapshot::Read(Ini().string(), false)->ReadString("main", "fname", ""), c.fname);
    EXPECT_EQ(ProfileFile(Ini().string(), false).ReadString("link", "flink", ""),
              c.fname + "\\Game.exe");
    // The language goes into the file as it is: no other byte changes.
    ASSERT_TRUE(ProfileFile(Ini().string(), true).WriteInteger("main", "language", 1));
    std::string expected = text;
    expected.replace(expected.find("language=0"), 10, "language=1");
    EXPECT_EQ(ReadFile(Ini()), expected);
  }
}

// The charset is decided once for the whole file: a value that is valid
// UTF-8 alone ("\xD0\xB8", which is "и" in UTF-8) is read as Windows-1251
// ("Рё") when another line of the file is not UTF-8, by both readers; in a
// file that is UTF-8 throughout it stays "и".
TEST_F(SettingsFileTest, OneValueThatPassesForUtf8FollowsTheWholeFile) {
  const struct {
    const char* why;
    std::string fdesc;     // another value in the file
    std::string expected;  // fname and flink ("\xD0\xB8") as read
  } cases[] = {
      {"another value in Windows-1251", "\xCC\xEE\xE9 \xEC\xEE\xE4", "Рё"},
      {"another value in UTF-8", "Мой мод", "и"},
      {"the rest ASCII", "My Mod", "и"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    WriteIni("[main]\r\nfname=\xD0\xB8\r\n[link]\r\nflink=\xD0\xB8\r\nfdesc=" + c.fdesc + "\r\n");
    const auto ini = IniSnapshot::Read(Ini().string(), true);
    ASSERT_TRUE(ini);
    EXPECT_EQ(ini->ReadString("main", "fname", ""), c.expected);
    EXPECT_EQ(ProfileFile(Ini().string(), true).ReadString("link", "flink", ""), c.expected);
  }
}

struct WriteCase {
  const char* name;
  std::optional<std::string> before;  // nothing: no file
  std::string after;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class LanguageWriter : public PackageTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(LanguageWriter, ChangesOnlyTheLanguageLine) {
  const WriteCase& c = GetParam();
  if (c.before) WriteIni(*c.before);
  EXPECT_TRUE(ProfileFile(Ini().string()).WriteInteger("main", "language", 1).ok());
  EXPECT_EQ(ReadFile(Ini()), c.after);
  // What was written is found again by the in-memory reader.
  EXPECT_EQ(IniSnapshot::Read(Ini().string())->ReadInteger("main", "language", 0), 1);
  // Nothing else appears beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir()), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LanguageWriter,
    ::testing::Values(
        WriteCase{"NoFile", std::nullopt, "[main]\nlanguage=1\n"},
        WriteCase{"EmptyFile", "", "[main]\nlanguage=1\n"},
        WriteCase{"ReplacesTheValue", "[main]\nlanguage=0\nfname=X\n",
                  "[main]\nlanguage=1\nfname=X\n"},
        WriteCase{"KeyInOtherCase", "[MAIN]\n  Language = 0 \n", "[MAIN]\nlanguage=1\n"},
        WriteCase{
            "AddsToTheSectionKeepingBlankLines",
            "; my mod\n\n[link]\nflink=a\n\n[main]\nfname=M\n\n\n[run]\nfrun=r\n",
            "; my mod\n\n[link]\nflink=a\n\n[main]\nfname=M\nlanguage=1\n\n\n[run]\nfrun=r\n"},
        WriteCase{"KeepsCrLf", "[main]\r\nfname=X\r\n", "[main]\r\nfname=X\r\nlanguage=1\r\n"},
        WriteCase{"ReplacesKeepingCrLf", "[main]\r\nlanguage=0\r\nfname=X\r\n",
                  "[main]\r\nlanguage=1\r\nfname=X\r\n"},
        WriteCase{"AppendsTheSection", "[link]\nflink=a\n",
                  "[link]\nflink=a\n[main]\nlanguage=1\n"},
        WriteCase{"NoFinalLineEnd", "[link]\nflink=a", "[link]\nflink=a\n[main]\nlanguage=1\n"},
        WriteCase{"TheSectionTheReaderUsesIsWritten", "[main]\nlanguage=0\n[main]\nlanguage=0\n",
                  "[main]\nlanguage=0\n[main]\nlanguage=1\n"},
        // Twice in one section: the last line, which every reader here takes.
        WriteCase{"TheKeyTheReaderUsesIsWritten", "[main]\nlanguage=0\nfname=X\nLANGUAGE=0\n",
                  "[main]\nlanguage=0\nfname=X\nlanguage=1\n"},
        WriteCase{"StrangeBytesKept", "[link]\nfdesc=\xcc\xee\xe9\xff\0x\n[main]\nlanguage=0\n"s,
                  "[link]\nfdesc=\xcc\xee\xe9\xff\0x\n[main]\nlanguage=1\n"s}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(SettingsFileTest, FailedWriteRaisesAndLeavesTheFileAsItWas) {
  const std::string before = "[main]\nlanguage=0\nfname=Keep me\n";
  WriteIni(before);
  chmod(Ini().c_str(), 0444);
  const std::string path = Ini().string();
  const std::string dir = Dir().string();
  EXPECT_AS_NOBODY({
    const os::Status written = ProfileFile(path).WriteInteger("main", "language", 1);
    return !written && written.error().message().bytes == "Unable to write to " + path;
  });
  EXPECT_EQ(ReadFile(Ini()), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir()), fs::directory_iterator()), 1);

  // A folder in the file's place.
  fs::remove(Ini());
  fs::create_directory(Ini());
  EXPECT_FALSE(ProfileFile(path).WriteInteger("main", "language", 1).ok());
}

TEST_F(SettingsFileTest, WriteThroughALinkReplacesItsTarget) {
  WriteFile(Dir() / "real.ini", "[main]\nlanguage=0\n");
  fs::create_symlink(Dir() / "real.ini", Ini());
  EXPECT_TRUE(ProfileFile(Ini().string()).WriteInteger("main", "language", 1).ok());
  EXPECT_TRUE(fs::is_symlink(Ini()));
  EXPECT_EQ(ReadFile(Dir() / "real.ini"), "[main]\nlanguage=1\n");
}

#ifndef _WIN32  // our own writer's temporaries and the POSIX file mode mask

// A write killed half-way leaves its temporary behind; the next write
// removes it, and only it: not one that a running write holds, not a young
// one (a write that has not taken its lock yet), not another user's, not a
// file of another name.
TEST_F(SettingsFileTest, NextWriteRemovesStaleTemporariesOnly) {
  WriteIni("[main]\nlanguage=0\n");
  const auto make = [&](const std::string& name, bool old) {
    const fs::path path = Dir() / name;
    WriteFile(path, std::string(100000, 'x'));
    if (old) {
      const timespec hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
      utimensat(AT_FDCWD, path.c_str(), hour_ago, 0);
    }
  };
  make(".pelgar-Ab12cD", true);
  make(".pelgar-young1", false);
  make(".pelgar-locked", true);
  make(".pelgar-abc", true);
  make("x.pelgar-Ab12cD", true);
  std::set<std::string> kept = {"Pelgar.ini", ".pelgar-young1", ".pelgar-locked", ".pelgar-abc",
                                "x.pelgar-Ab12cD"};
  if (geteuid() == 0) {
    make(".pelgar-other1", true);
    ASSERT_EQ(chown((Dir() / ".pelgar-other1").c_str(), 65534, 65534), 0);
    kept.insert(".pelgar-other1");
  }
  const int held = open((Dir() / ".pelgar-locked").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  EXPECT_TRUE(ProfileFile(Ini().string()).WriteInteger("main", "language", 1).ok());
  close(held);
  std::set<std::string> listing;
  for (const auto& entry : fs::directory_iterator(Dir())) listing.insert(entry.path().filename());
  EXPECT_EQ(listing, kept);
  EXPECT_EQ(ReadFile(Ini()), "[main]\nlanguage=1\n");
}

// From now on, the call that changes the file mode mask ends the process.
bool EndProcessOnMaskChange() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_umask, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A new settings file takes its mode from the process's mask, like any file
// the user makes, and the mask is never changed meanwhile: other threads
// (the web engine's) create files of their own while the language is saved.
// The write runs in a child in which the call that changes the mask ends the
// process.
TEST_F(SettingsFileTest, NewFileTakesTheMaskWhichIsNeverChanged) {
  const mode_t previous = umask(027);
  const std::string path = Ini().string();
  EXPECT_EXIT(
      {
        if (!EndProcessOnMaskChange()) std::_Exit(2);
        std::_Exit(ProfileFile(path).WriteInteger("main", "language", 1).ok() ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "")
      << "2: the filter could not be set; killed: the mask was changed";
  umask(previous);
  struct stat st {};
  ASSERT_EQ(stat(Ini().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640);
}

#endif  // _WIN32

}  // namespace
