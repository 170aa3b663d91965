// The command line: which arguments make an unattended install, and which
// are refused.
#include <gtest/gtest.h>

#include "installer/CommandLine.h"

namespace {

using installer::ParseCommandLine;

TEST(CommandLineTest, AcceptedArguments) {
  struct Case {
    std::vector<std::string> args;
    bool slashes;
    std::string destination;
    std::optional<int> language;
    bool russian, shortcut, overwrite;
    std::string log;
  };
  const Case cases[] = {
      {{"--unattended", "--destination", "/g"}, false, "/g", {}, false, true, false, ""},
      // Left out: the installation decides (a game found, or exit 2).
      {{"--unattended"}, false, "", {}, false, true, false, ""},
      {{"--destination=/g h", "--unattended"}, false, "/g h", {}, false, true, false, ""},
      {{"--unattended", "--destination", "/g", "--language", "ru", "--russian", "--no-shortcut",
        "--overwrite", "--log", "l.txt"},
       false,
       "/g",
       1,
       true,
       false,
       true,
       "l.txt"},
      {{"--unattended", "--destination", "/g", "--language=en"},
       false,
       "/g",
       0,
       false,
       true,
       false,
       ""},
      {{"/unattended", "/destination", "C:\\G", "/russian", "/log=x"},
       true,
       "C:\\G",
       {},
       true,
       true,
       false,
       "x"},
      // A folder whose name starts like a switch is given after "=".
      {{"--unattended", "--destination=--russian"}, false, "--russian", {}, false, true, false, ""},
  };
  for (const Case& c : cases) {
    const auto r = ParseCommandLine(c.args, c.slashes);
    ASSERT_TRUE(r.unattended) << c.args[0] << ": " << r.error;
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.unattended->destination, c.destination);
    EXPECT_EQ(r.unattended->language, c.language);
    EXPECT_EQ(r.unattended->russian, c.russian);
    EXPECT_EQ(r.unattended->shortcut, c.shortcut);
    EXPECT_EQ(r.unattended->overwrite, c.overwrite);
    EXPECT_EQ(r.unattended->log, c.log);
    EXPECT_EQ(r.unattended->idle_limit, 300) << "the limit unless told";
  }
  // Told: the seconds, 0 for no limit; both spellings.
  for (const auto& [args, seconds] :
       std::initializer_list<std::pair<std::vector<std::string>, int>>{
           {{"--unattended", "--idle-limit", "0"}, 0},
           {{"--unattended", "--idle-limit=86400"}, 86400},
           {{"/unattended", "/idle-limit", "20"}, 20}}) {
    const auto r = ParseCommandLine(args, true);
    ASSERT_TRUE(r.unattended) << r.error;
    EXPECT_EQ(r.unattended->idle_limit, seconds);
  }
}

TEST(CommandLineTest, RefusedArguments) {
  struct Case {
    std::vector<std::string> args;
    bool slashes;
    std::string error;
  };
  const Case cases[] = {
      {{"--destination", "/g"}, false, "--unattended is required"},
      {{"--unattended", "--destination"}, false, "--destination needs a value"},
      // A switch where the value should be: the value was forgotten.
      {{"--unattended", "--destination", "--no-shortcut"}, false, "--destination needs a value"},
      {{"--unattended", "--destination", "/g", "--log", "--russian"}, false, "--log needs a value"},
      {{"/unattended", "/destination", "/russian"}, true, "--destination needs a value"},
      {{"--unattended", "--destination", ""}, false, "--destination needs a folder"},
      {{"--unattended", "--destination", "/g", "--language", "de"}, false, "--language takes"},
      // Seconds as digits, up to a day: not a sign, a unit or an overflow.
      {{"--unattended", "--idle-limit", "-5"}, false, "--idle-limit takes a number of seconds"},
      {{"--unattended", "--idle-limit=1m"}, false, "--idle-limit takes a number of seconds"},
      {{"--unattended", "--idle-limit=86401"}, false, "--idle-limit takes a number of seconds"},
      {{"--unattended", "--idle-limit=99999999999999999999"},
       false,
       "--idle-limit takes a number of seconds"},
      {{"--unattended", "--idle-limit="}, false, "--idle-limit takes a number of seconds"},
      {{"--unattended", "--destination", "/g", "--quiet"}, false, "unknown switch: --quiet"},
      {{"--unattended", "--destination", "/g", "--russian=yes"}, false, "takes no value"},
      {{"/unattended", "/destination", "/g"}, false, "unexpected argument: /unattended"},
      {{"readme.txt"}, false, "unexpected argument: readme.txt"},
      {{"-unattended"}, false, "unexpected argument"},
  };
  for (const Case& c : cases) {
    const auto r = ParseCommandLine(c.args, c.slashes);
    EXPECT_FALSE(r.unattended) << c.error;
    EXPECT_FALSE(r.help);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
  }
}

TEST(CommandLineTest, HelpWinsOverEverythingElse) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"--unattended", "--help"}, {"/?"}, {"/help"}}) {
    const auto r = ParseCommandLine(args, true);
    EXPECT_TRUE(r.help) << args[0];
    EXPECT_EQ(r.error, "");
  }
  EXPECT_FALSE(ParseCommandLine({"/?"}, false).help);
}

}  // namespace

namespace {

// Linux takes one argument that is no switch as the package: alone it
// shows the windows for it, with --unattended it is installed.  Windows
// takes none.
TEST(CommandLineTest, PackageArgument) {
  struct Case {
    std::vector<std::string> args;
    bool package_argument;
    std::string package;
    bool unattended;
    std::string error;  // "" when accepted
  } cases[] = {
      {{"/games/My Mod"}, true, "/games/My Mod", false, ""},
      {{"/games/My Mod/Setup.exe"}, true, "/games/My Mod/Setup.exe", false, ""},
      {{"--unattended", "kit", "--destination", "/g"}, true, "kit", true, ""},
      {{"--unattended", "--destination", "/g", "kit"}, true, "kit", true, ""},
      {{"kit"}, false, "", false, "unexpected argument: kit"},
      {{"kit", "other"}, true, "kit", false, "unexpected argument: other"},
      {{"kit", "--russian"},
       true,
       "kit",
       false,
       "--unattended is required to install without the windows"},
      {{""}, true, "", false, "unexpected argument: "},
  };
  for (const Case& c : cases) {
    const auto r = ParseCommandLine(c.args, false, c.package_argument);
    EXPECT_EQ(r.error, c.error) << c.args[0];
    if (!c.error.empty()) continue;
    EXPECT_EQ(r.package, c.package) << c.args[0];
    EXPECT_EQ(r.unattended.has_value(), c.unattended) << c.args[0];
  }
}

}  // namespace
