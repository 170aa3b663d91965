// The settings keys described once: each read by its own reader into its
// own value, guarded or not, by the one function the window's handlers and
// the unattended mode share.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "fixture.h"
#include "settings/Settings.h"

namespace {

using settings::Key;
using testing_support::PackageTest;

class SettingsKeysTest : public PackageTest {};

// Every key lands in its own value, flink through the profile functions and
// the rest from one snapshot of the file.
TEST_F(SettingsKeysTest, EachKeyIsReadIntoItsOwnValueByItsReader) {
  WriteIni(
      "[main]\nlanguage=257\nfname=Mod\nitype=gothic\npageE=PelgarE.htm\npageR=PelgarR.htm\n"
      "[link]\nflink=System\\Run.exe\nfdesc=Play\nfparam=-window\n[run]\nfrun=readme.txt\n");
  settings::Settings s;
  ASSERT_TRUE(
      settings::ReadKeys(s, {Key::kLanguage, Key::kFname, Key::kItype, Key::kPageE, Key::kPageR,
                             Key::kFlink, Key::kFdesc, Key::kFparam, Key::kFrun}));
  const struct {
    const std::string& value;
    const char* expected;
  } cases[] = {
      {s.fname, "Mod"},         {s.itype, "gothic"},          {s.pageE, "PelgarE.htm"},
      {s.pageR, "PelgarR.htm"}, {s.flink, "System\\Run.exe"}, {s.fdesc, "Play"},
      {s.fparam, "-window"},    {s.frun, "readme.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, c.expected);
  EXPECT_EQ(s.language, 1) << "the low eight bits of 257";
  EXPECT_EQ(s.SettingsFile, Ini().string()) << "the file beside the executable";
}

// Only the keys asked for change; a key missing from the file keeps the
// value it held (language: 0).
TEST_F(SettingsKeysTest, OnlyTheKeysAskedForChangeAndMissingOnesKeepTheirValue) {
  WriteIni("[main]\nfname=Mod\nlanguage=1\n[run]\nfrun=new.txt\n");
  settings::Settings s;
  s.fname = "old";
  s.itype = "simple";
  s.frun = "kept.txt";
  s.language = 1;
  ASSERT_TRUE(settings::ReadKeys(s, {Key::kFname, Key::kItype}));
  EXPECT_EQ(s.fname, "Mod");
  EXPECT_EQ(s.itype, "simple") << "missing from the file: the value stands";
  EXPECT_EQ(s.frun, "kept.txt") << "not asked for";
  EXPECT_EQ(s.language, 1) << "not asked for";
}

// A file that cannot be read: a guarded key keeps its value and nothing
// fails; an unguarded one fails with the reader's error.
TEST_F(SettingsKeysTest, GuardedKeysSwallowAnUnreadableFileAndOthersFail) {
  WriteIni("[main]\nlanguage=1\nfname=Mod\npageE=AlternateE.htm\n");
  chmod(Ini().c_str(), 0);
  const std::string path = Ini().string();
  EXPECT_AS_NOBODY({
    settings::Settings s;
    s.pageE = "PelgarE.htm";
    s.language = 7;
    if (!settings::ReadKeys(s, {Key::kLanguage, Key::kPageE, Key::kPageR})) return false;
    return s.pageE == "PelgarE.htm" && s.language == 7;
  });
  EXPECT_AS_NOBODY({
    settings::Settings s;
    const os::Status read = settings::ReadKeys(s, {Key::kPageE, Key::kFname});
    return !read &&
           read.error().message().bytes == "Cannot open file \"" + path + "\". Permission denied";
  });
}

// The table itself: the keys the installer reads by the profile functions
// and those whose failure is swallowed, as the window has always read them.
TEST(SettingsKeys, TableSaysReaderAndGuardOfEachKey) {
  const struct {
    Key key;
    const char* section;
    const char* name;
    settings::Reader reader;
    bool guarded;
  } cases[] = {
      {Key::kLanguage, "main", "language", settings::Reader::kSnapshot, true},
      {Key::kFname, "main", "fname", settings::Reader::kSnapshot, false},
      {Key::kItype, "main", "itype", settings::Reader::kSnapshot, false},
      {Key::kPageE, "main", "pageE", settings::Reader::kSnapshot, true},
      {Key::kPageR, "main", "pageR", settings::Reader::kSnapshot, true},
      {Key::kFlink, "link", "flink", settings::Reader::kProfile, false},
      {Key::kFdesc, "link", "fdesc", settings::Reader::kSnapshot, false},
      {Key::kFparam, "link", "fparam", settings::Reader::kSnapshot, false},
      {Key::kFrun, "run", "frun", settings::Reader::kSnapshot, false},
  };
  ASSERT_EQ(std::size(settings::kKeys), std::size(cases));
  for (const auto& c : cases) {
    const settings::KeyInfo& info = settings::Describe(c.key);
    EXPECT_EQ(info.section, c.section) << c.name;
    EXPECT_EQ(info.name, c.name);
    EXPECT_EQ(info.reader, c.reader) << c.name;
    EXPECT_EQ(info.guarded, c.guarded) << c.name;
  }
}

}  // namespace
