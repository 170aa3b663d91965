// The rules that keep every entry of an archive inside the destination.
#include <filesystem>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "os/archive.h"

namespace {

using namespace archive_testing;  // the shared fixture and its helpers

// A link already in the destination is never followed: the game folder's
// "System" pointing elsewhere does not let the archive write there.
TEST_F(ArchiveTest, LinksAlreadyInTheDestinationAreNotFollowed) {
  const fs::path d = dir_.path();
  WriteFile(d / "src" / "System" / "Game.exe", "new");
  Sh("cd " + Quote(d / "src") + " && zip -qr ../a.zip .");
  const fs::path elsewhere = d / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path dest = Destination();
  fs::create_directory_symlink(elsewhere, dest / "System");
  const auto extracted =
      os::ExtractArchive(Container(d / "a.zip").string(), dest.string(), nullptr, no_cancel_);
  EXPECT_FALSE(extracted.ok()) << "no error";
  if (!extracted.ok()) {
    EXPECT_EQ(extracted.error().problem(), os::ArchiveProblem::kUnsafeEntry)
        << extracted.error().what();
  }
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

namespace safety {

// One archive entry as Python's zipfile stores it: a file, or a symbolic
// link (Unix mode 0120777, its target as the content).
struct Item {
  std::string name;
  std::string link;  // "" for a file
};

// A zip of the items, made by Python's zipfile, names stored as given.
void MakeZip(const fs::path& zip, const std::vector<Item>& items) {
  std::string script = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n";
  for (const Item& item : items) {
    // repr() of Python's own: the names hold backslashes and colons.
    const auto py = [](const std::string& text) {
      std::string out = "bytes([";
      for (unsigned char c : text) out += std::to_string(c) + ",";
      return out + "]).decode('utf-8')";
    };
    script += "i = zipfile.ZipInfo(" + py(item.name) + ")\ni.create_system = 3\n";
    script += item.link.empty()
                  ? "i.external_attr = 0o100644 << 16\nz.writestr(i, 'data')\n"
                  : "i.external_attr = 0o120777 << 16\nz.writestr(i, " + py(item.link) + ")\n";
  }
  script += "z.close()\n";
  WriteFile(zip.parent_path() / "make.py", script);
  Sh("python3 " + Quote(zip.parent_path() / "make.py") + " " + Quote(zip));
}

// A 7z of the items, made by 7-Zip from real files and links: it stores a
// '\\' in a Linux file name as it is (the zip reader turns it into '/').
void Make7z(const fs::path& archive, const std::vector<Item>& items) {
  const fs::path src = archive.parent_path() / "items";
  fs::remove_all(src);
  for (const Item& item : items) {
    fs::create_directories((src / item.name).parent_path());
    if (item.link.empty()) {
      WriteFile(src / item.name, "data");
    } else {
      fs::create_symlink(item.link, src / item.name);
    }
  }
  Sh("cd " + Quote(src) + " && 7zz a -bd -snl " + Quote(archive) + " . >/dev/null");
}

}  // namespace safety

// One row per rule that keeps an entry inside the destination: each archive
// breaks that rule alone (every other rule would let it through), and the
// refusal names the entry.  The listing the checker reads judges the same.
// A row with entry "" is the boundary the rules allow.
TEST_F(ArchiveTest, EachEntryRuleRefusesWhatOnlyItCatches) {
  using safety::Item;
  const fs::path d = dir_.path();
  const struct {
    const char* rule;
    std::vector<Item> items;
    std::string entry;            // the entry refused; "" when the archive is allowed
    const char* on_disk = "";     // a link already in the destination: "name>target"
    bool listing_sees_it = true;  // false: only the destination shows the fault
    bool seven_zip = false;       // made by 7zz rather than zipfile
  } rows[] = {
      {"drive letter", {{"C:x", ""}}, "C:x"},
      {"drive letter and backslash", {{"C:\\x", ""}}, "C:\\x", "", true, true},
      {"backslash separates", {{"a\\..\\..\\x", ""}}, "a\\..\\..\\x", "", true, true},
      {"mixed separators", {{"a/..\\..\\x", ""}}, "a/..\\..\\x", "", true, true},
      {"backslash in a name that stays inside", {{"a\\b\\c", ""}}, "", "", true, true},
      {"absolute", {{"/tmp/pelgar-absolute", ""}}, "/tmp/pelgar-absolute"},
      {"dot-dot", {{"a/../../x", ""}}, "a/../../x"},
      {"dot-dot at the end", {{"a/..", ""}}, "a/.."},
      {"link one level out", {{"up", ".."}}, "up"},
      {"link one level out, deeper", {{"d/up", "../.."}}, "d/up"},
      {"link to exactly the destination", {{"d/top", ".."}, {"d/here", "."}}, ""},
      {"link with backslashes out", {{"d/up", "..\\.."}}, "d/up"},
      {"link to an absolute path", {{"etc", "/etc"}}, "etc"},
      {"link chain through an earlier link",
       {{"d/b", ".."}, {"x", "d/b/d/b/../../../../etc"}},
       "x"},
      {"link chain through a later link", {{"x", "d/b/../../etc"}, {"d/b", ".."}}, "x"},
      {"link chain that stays inside", {{"d/b", ".."}, {"x", "d/b/d/b/d"}}, ""},
      {"link chain made by 7-Zip",
       {{"d/b", ".."}, {"x", "d/b/d/b/../../../../etc"}},
       "x",
       "",
       true,
       true},
      {"link through a link already there", {{"x", "ext/etc"}}, "x", "ext>..", false},
      {"link led out by a later link through one already there",
       {{"x", "y/.."}, {"y", "ext"}},
       "x",
       "ext>.",
       false},
      // The last link of the chain is one already there, and absolute.
      {"link chain ending in an absolute link already there",
       {{"x", "ext/etc"}},
       "x",
       "ext>/",
       false},
      // The way out is a link already there in a folder of the destination.
      {"link out through a link already there in a folder",
       {{"x", "d/ext/etc"}},
       "x",
       "d/ext>../..",
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.rule);
    const fs::path archive = d / (row.seven_zip ? "rule.7z" : "rule.zip");
    fs::remove(archive);
    (row.seven_zip ? safety::Make7z : safety::MakeZip)(archive, row.items);
    const fs::path exe = Container(archive);
    const fs::path dest = d / "dest" / "Game";
    fs::remove_all(d / "dest");
    fs::create_directories(dest);
    if (*row.on_disk != '\0') {
      const std::string link = row.on_disk;
      const fs::path at = dest / link.substr(0, link.find('>'));
      fs::create_directories(at.parent_path());
      fs::create_symlink(link.substr(link.find('>') + 1), at);
    }
    const auto listed = os::ListArchive(exe.string());
    const auto extracted = os::ExtractArchive(exe.string(), dest.string(), nullptr, no_cancel_);
    if (row.entry.empty()) {
      EXPECT_TRUE(listed.ok()) << listed.error().what();
      EXPECT_TRUE(extracted.ok()) << extracted.error().what();
      continue;
    }
    EXPECT_FALSE(extracted.ok()) << "allowed";
    if (extracted.ok()) continue;
    EXPECT_EQ(extracted.error().problem(), os::ArchiveProblem::kUnsafeEntry)
        << extracted.error().what();
    EXPECT_EQ(extracted.error().entry(), row.entry) << extracted.error().what();
    EXPECT_NE(std::string(extracted.error().what()).find(row.entry), std::string::npos);
    EXPECT_EQ(!listed.ok(), row.listing_sees_it);
    if (!listed.ok()) {
      EXPECT_EQ(listed.error().entry(), row.entry) << listed.error().what();
    }
    // Nothing that leads out stays.
    for (const auto& e : fs::recursive_directory_iterator(dest)) {
      if (!e.is_symlink() || e.path().filename() == "ext") continue;
      const fs::path resolved = fs::weakly_canonical(e.path());
      EXPECT_EQ(resolved.string().rfind(fs::canonical(dest).string(), 0), 0u) << e.path();
    }
    EXPECT_FALSE(fs::exists("/tmp/pelgar-absolute"));
    EXPECT_FALSE(HasTemporaries(d / "dest"));
  }
}

}  // namespace
