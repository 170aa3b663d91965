// The entry in the system's list of installed programs: its key name, the
// names a record may give, and its commands, read back as the system's
// command-line parser reads them (on Windows by CommandLineToArgvW itself).
#include "installer/UninstallEntry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/CommandLine.h"

#ifdef _WIN32
#include <windows.h>
// shellapi.h needs windows.h before it.
#include <shellapi.h>
#endif

namespace {

using installer::IsUninstallEntryName;
using installer::QuotedArgument;
using installer::UninstallEntryName;

TEST(UninstallEntry, NameIsOnePerDestinationAndProduct) {
  const std::string name = UninstallEntryName("C:\\Games\\Gothic", "My Mod");
  EXPECT_TRUE(IsUninstallEntryName(name)) << name;
  EXPECT_EQ(name.rfind("Pelgar-", 0), 0u) << name;
  const struct {
    const char* destination;
    const char* product;
    bool same;
    const char* why;
  } rows[] = {
      {"C:\\Games\\Gothic", "My Mod", true, "the same installation again: the same name"},
      {"c:\\games\\GOTHIC", "My Mod", true, "the folder in another letter case is the folder"},
      {"C:/Games/Gothic/", "My Mod", true, "either separator, and a trailing one"},
      {"C:\\Games\\Gothic", "My mod", false, "another product: its own entry"},
      {"C:\\Games\\Gothic 2", "My Mod", false, "another folder: its own entry"},
      {"C:\\Games\\GothicMy Mod", "", false, "folder and product do not run into each other"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(UninstallEntryName(row.destination, row.product) == name, row.same);
  }
}

TEST(UninstallEntry, RecordMayNameOnlyAnEntryOfOurs) {
  const struct {
    const char* name;
    bool ours;
    const char* why;
  } rows[] = {
      {"Pelgar-0123456789abcdef", true, "our prefix and 16 hex digits"},
      {"Pelgar-0123456789ABCDEF", false, "written in lower case only"},
      {"Pelgar-0123456789abcde", false, "a digit short"},
      {"Pelgar-0123456789abcdef0", false, "a digit too many"},
      {"Pelgar-0123456789abcde\\", false, "a separator: another key"},
      {"Pelgar-..\\..\\Run\\xxxxxxx", false, "a path up to another key"},
      {"Steam App 65540", false, "another program's entry"},
      {"", false, "no name: the Uninstall key itself"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(IsUninstallEntryName(row.name), row.ours);
  }
}

// How the system splits a command line into arguments.
std::vector<std::string> Split(const std::string& line) {
#ifdef _WIN32
  std::vector<std::string> out;
  const std::wstring wide(line.begin(), line.end());  // ASCII in these rows
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(wide.c_str(), &count);
  for (int i = 0; i < count; ++i) {
    const std::wstring w = argv[i];
    out.emplace_back(w.begin(), w.end());
  }
  LocalFree(argv);
  return out;
#else
  // The parser's rules: 2n backslashes before a quote are n and the quote
  // opens or closes; 2n+1 are n and a quote; others stay as they are.
  std::vector<std::string> out;
  std::string arg;
  bool quoted = false;
  bool any = false;
  for (size_t i = 0; i < line.size(); ++i) {
    size_t slashes = 0;
    while (i < line.size() && line[i] == '\\') ++slashes, ++i;
    if (i < line.size() && line[i] == '"') {
      arg.append(slashes / 2, '\\');
      if (slashes % 2 == 1) {
        arg += '"';
      } else {
        quoted = !quoted;
      }
      any = true;
      continue;
    }
    arg.append(slashes, '\\');
    if (i == line.size()) break;
    if (!quoted && line[i] == ' ') {
      if (any || !arg.empty()) out.push_back(arg);
      arg.clear();
      any = false;
      continue;
    }
    arg += line[i];
    any = true;
  }
  if (any || !arg.empty()) out.push_back(arg);
  return out;
#endif
}

TEST(UninstallEntry, EachArgumentComesBackAsItIs) {
  const char* rows[] = {
      "C:\\Games\\Gothic",  // backslashes before no quote stay single
      "C:\\",               // a root: the closing quote is not swallowed
      "C:\\Games\\\\",      // two before the end
      "My \"Best\" Mod",    // quotes inside
      "a\\\"b",             // a backslash before a quote
      "",                   // nothing
      "/product",           // one that looks like a switch
  };
  for (const char* row : rows) {
    SCOPED_TRACE(row);
    const std::vector<std::string> back = Split("x.exe " + QuotedArgument(row) + " next");
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[1], row);
    EXPECT_EQ(back[2], "next");
  }
}

TEST(UninstallEntry, CommandsUndoThisInstallationWithTheKeptCopy) {
  const os::UninstallEntry entry = installer::UninstallEntryFor("C:\\Games\\.pelgar\\1\\Pelgar.exe",
                                                                "C:\\", "/My Mod", "", true);
  EXPECT_EQ(entry.display_name, "/My Mod") << "the product's name when it has no description";
  EXPECT_EQ(entry.install_location, "C:\\");
  EXPECT_EQ(entry.display_icon, "C:\\Games\\.pelgar\\1\\Pelgar.exe");
  // The commands, read back as the program reads its arguments.
  for (const std::string& command : {entry.quiet_uninstall_string, entry.uninstall_string}) {
    SCOPED_TRACE(command);
    std::vector<std::string> arguments = Split(command);
    ASSERT_FALSE(arguments.empty());
    EXPECT_EQ(arguments.front(), "C:\\Games\\.pelgar\\1\\Pelgar.exe");
    arguments.erase(arguments.begin());
    const installer::CommandLine parsed = installer::ParseCommandLine(arguments, true);
    ASSERT_TRUE(parsed.error.empty()) << parsed.error;
    ASSERT_TRUE(parsed.uninstall.has_value());
    EXPECT_EQ(parsed.uninstall->destination, "C:\\");
    EXPECT_EQ(parsed.uninstall->product, "/My Mod") << "a name like a switch is still the name";
    EXPECT_EQ(parsed.uninstall->language, 1) << "in the language it was installed in";
    EXPECT_EQ(parsed.uninstall->ask, command == entry.uninstall_string)
        << "the list's Uninstall asks; the quiet one does not";
  }
  EXPECT_EQ(installer::UninstallEntryFor("p", "D:\\G", "M", "My Mod, the best", false).display_name,
            "My Mod, the best")
      << "the description when there is one";
}

}  // namespace
