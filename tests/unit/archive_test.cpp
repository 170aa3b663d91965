// Containers and the archives they carry: real archives made with 7-Zip and
// Info-ZIP, appended to a small Windows program, extracted into real folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "os/archive.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TinyPe;
using testing_support::WriteFile;

void Sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Everything below root: kind, content, permission bits and modification
// time of each path.
struct Node {
  char kind;  // 'f' file, 'd' folder, 'l' link
  std::string content;
  long long mtime;
  unsigned mode = 0;
  bool operator==(const Node&) const = default;
};
std::map<std::string, Node> Tree(const fs::path& root) {
  std::map<std::string, Node> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    lstat(e.path().c_str(), &st);
    Node n{'f', "", static_cast<long long>(st.st_mtime)};
    if (S_ISDIR(st.st_mode)) {
      n = {'d', "", 0};  // a folder's time is checked on its own
    } else if (S_ISLNK(st.st_mode)) {
      n = {'l', fs::read_symlink(e.path()).string(), 0};
    } else {
      n.content = ReadFile(e.path());
      n.mode = st.st_mode & 07777;
    }
    tree[fs::relative(e.path(), root).string()] = n;
  }
  return tree;
}

bool HasTemporaries(const fs::path& root) {
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.path().filename().string().rfind(".pelgar-", 0) == 0) return true;
  return false;
}

class ArchiveTest : public ::testing::Test {
 protected:
  // The content packagers ship: folders, Cyrillic names and names with
  // spaces, nested and empty folders, a 0-byte file, a Windows program
  // (which 7-Zip's BCJ2 filter treats) and a larger compressible file.
  fs::path MakeContent() {
    const fs::path src = dir_.path() / "content";
    WriteFile(src / "System" / "Game.exe", TinyPe() + std::string(70000, '\x90') + TinyPe());
    WriteFile(src / "System" / "Game.ini", "[Game]\nwindowed=1\n");
    chmod((src / "System" / "Game.ini").c_str(), 0444);  // read-only, as some games ship it
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "строка " + std::to_string(i * 7919 % 1000) + "\n";
    WriteFile(src / "Data" / "Мои файлы" / "big text.txt", text);
    WriteFile(src / "Data" / "Мои файлы" / "пустой.dat", "");
    fs::create_directories(src / "Data" / "empty" / "nested");
    fs::create_directories(src / "Пустая папка");
    Sh("touch -d '2019-05-04 03:02:01' " + Quote(src / "System" / "Game.ini"));
    return src;
  }

  // A container: the Windows program with the archive appended.
  fs::path Container(const fs::path& archive, const std::string& between = "") {
    const fs::path exe = dir_.path() / (archive.stem().string() + ".exe");
    WriteFile(exe, TinyPe() + between + ReadFile(archive));
    return exe;
  }

  fs::path Destination() {
    const fs::path d = dir_.path() / "dest" / "Game";
    fs::create_directories(d);
    return d;
  }

  TempDir dir_;
  std::atomic<bool> no_cancel_{false};
};

TEST_F(ArchiveTest, ContainersAreToldApartByTheirBytes) {
  const fs::path d = dir_.path();
  Sh("cd " + Quote(d) +
     " && echo data > a.txt && 7zz a -bd a.7z a.txt >/dev/null && zip -q a.zip a.txt");
  WriteFile(d / "pe-7z.exe", TinyPe() + ReadFile(d / "a.7z"));
  // A self-extractor's configuration between the program and the archive;
  // one that runs a program once the files are out is a setup, which only
  // the program itself does as on Windows.
  const std::string config = ";!@Install@!UTF-8!\nTitle=\"x\"\n;!@InstallEnd@!\n";
  WriteFile(d / "pe-text-zip.exe", TinyPe() + config + ReadFile(d / "a.zip"));
  WriteFile(d / "pe-runs.exe", TinyPe() +
                                   ";!@Install@!UTF-8!\nTitle=\"x\"\nRunProgram=\"setup.exe\"\n"
                                   ";!@InstallEnd@!\n" +
                                   ReadFile(d / "a.7z"));
  WriteFile(d / "pe-executes.exe",
            TinyPe() + ";!@Install@!UTF-8!\r\nExecuteFile=\"go.bat\"\r\n;!@InstallEnd@!" +
                ReadFile(d / "a.zip"));
  // An archive further in belongs to the program (an installer's data).
  WriteFile(d / "pe-later-7z.exe", TinyPe() + std::string(512, '\0') + ReadFile(d / "a.7z"));
  WriteFile(d / "nsis.exe", testing_support::NsisInstaller(d / "a.7z"));
  ASSERT_NE(ReadFile(d / "nsis.exe").find(ReadFile(d / "a.7z")), std::string::npos);
  // A self-extractor whose stored zip holds that NSIS installer, its first
  // header on a 512-byte boundary of the container: still a self-extractor.
  const std::string long_name = std::string(200, 'd') + "/" + std::string(200, 'e') + "/" +
                                std::string(80, 'f');  // 0x400 + 30 + 482: 512-aligned data
  Sh("cd " + Quote(d) +
     " && python3 -c \"import zipfile; z = zipfile.ZipFile('nsis-inside.zip', 'w'); "
     "z.writestr('" +
     long_name + "', open('nsis.exe', 'rb').read()); z.close()\"");
  WriteFile(d / "sfx-with-nsis.exe", TinyPe() + ReadFile(d / "nsis-inside.zip"));
  ASSERT_EQ((ReadFile(d / "sfx-with-nsis.exe").find("NullsoftInst") - 8) % 512, 0u);
  // Inno Setup's loader keeps its offset table in the program.
  WriteFile(d / "inno.exe", TinyPe().replace(0x300, 12,
                                             "rDlPtS02\x87"
                                             "eVx") +
                                ReadFile(d / "a.zip"));
  WriteFile(d / "pe-only.exe", TinyPe() + std::string(5000, 'P') + "7z");
  // A 7z signature whose start header checksum does not match.
  WriteFile(d / "pe-fake7z.exe",
            TinyPe() + std::string("7z\xBC\xAF\x27\x1C", 6) + std::string(40, 'x'));
  fs::copy_file("/bin/true", d / "elf");
  WriteFile(d / "script", "#!/bin/sh\nexit 0\n");
  WriteFile(d / "script-not-executable", "#!/bin/sh\nexit 0\n");
  WriteFile(d / "text.txt", "hello");
  chmod((d / "script").c_str(), 0755);
  chmod((d / "pe-only.exe").c_str(), 0755);  // as on a Windows file system
  chmod((d / "pe-7z.exe").c_str(), 0755);
  fs::create_directories(d / "folder.exe");

  using Kind = os::ContainerKind;
  using Why = os::ProgramReason;
  const struct {
    const char* file;
    os::ContainerKind kind;
    std::uint64_t offset;
    const char* format;
    os::ProgramReason reason = Why::kPlain;
    const char* detail = "";
  } cases[] = {
      {"pe-7z.exe", Kind::kWindowsArchive, 0x400, "7z"},
      {"pe-text-zip.exe", Kind::kWindowsArchive, 0x400 + config.size(), "zip"},
      {"pe-runs.exe", Kind::kWindowsProgram, 0, "", Why::kRunsProgram, "setup.exe"},
      {"pe-executes.exe", Kind::kWindowsProgram, 0, "", Why::kRunsProgram, "go.bat"},
      {"pe-later-7z.exe", Kind::kWindowsProgram, 0, ""},
      {"nsis.exe", Kind::kWindowsProgram, 0, "", Why::kOtherInstaller, "NSIS"},
      {"sfx-with-nsis.exe", Kind::kWindowsArchive, 0x400, "zip"},
      {"inno.exe", Kind::kWindowsProgram, 0, "", Why::kOtherInstaller, "Inno Setup"},
      {"pe-only.exe", Kind::kWindowsProgram, 0, ""},
      {"pe-fake7z.exe", Kind::kWindowsProgram, 0, ""},
      {"elf", Kind::kNativeProgram, 0, ""},
      {"script", Kind::kNativeProgram, 0, ""},
      {"script-not-executable", Kind::kNotProgram, 0, ""},
      {"text.txt", Kind::kNotProgram, 0, ""},
      {"folder.exe", Kind::kNotProgram, 0, ""},
      {"missing.exe", Kind::kNotProgram, 0, ""},
  };
  for (const auto& c : cases) {
    const os::ContainerInfo info = os::ClassifyContainer((d / c.file).string());
    EXPECT_EQ(info.kind, c.kind) << c.file;
    EXPECT_EQ(info.archive_offset, c.offset) << c.file;
    EXPECT_EQ(info.format, c.format) << c.file;
    EXPECT_EQ(info.reason, c.reason) << c.file;
    EXPECT_EQ(info.detail, c.detail) << c.file;
  }
}

TEST_F(ArchiveTest, InstalledTreeEqualsTheSourceByteForByte) {
  const fs::path src = MakeContent();
  const fs::path d = dir_.path();
  // 7-Zip as packagers use it: LZMA2, solid, BCJ2 for programs; and zip.
  Sh("cd " + Quote(src) + " && 7zz a -bd -t7z -mx=5 -ms=on -mf=BCJ2 " + Quote(d / "solid.7z") +
     " . >/dev/null && zip -qr " + Quote(d / "plain.zip") + " .");
  Sh("7zz l -slt " + Quote(d / "solid.7z") + " | grep -q 'Method = BCJ2 LZMA2'");
  Sh("7zz l -slt " + Quote(d / "solid.7z") + " | grep -q 'Solid = +'");

  for (const char* archive : {"solid.7z", "plain.zip"}) {
    SCOPED_TRACE(archive);
    const fs::path dest = dir_.path() / "dest" / archive;
    fs::create_directories(dest);
    WriteFile(dest / "System" / "Game.ini", "old content, to be replaced");
    std::uint64_t last_done = 0;
    std::uint64_t announced = 0;
    const auto extracted = os::ExtractArchive(
        Container(d / archive).string(), dest.string(),
        [&](std::uint64_t done, std::uint64_t total) {
          EXPECT_GE(done, last_done);
          last_done = done;
          announced = total;
        },
        no_cancel_);
    ASSERT_TRUE(extracted.ok()) << extracted.error().what();
    const os::ExtractResult& r = *extracted;
    EXPECT_EQ(Tree(dest), Tree(src));
    EXPECT_EQ(r.bytes, last_done);
    EXPECT_EQ(announced, r.bytes);
    EXPECT_EQ(r.files, 4u);
    struct stat st {};
    ASSERT_EQ(stat((dest / "Пустая папка").c_str(), &st), 0);
    struct stat source {};
    ASSERT_EQ(stat((src / "Пустая папка").c_str(), &source), 0);
    EXPECT_EQ(st.st_mtime, source.st_mtime);
  }
}

TEST_F(ArchiveTest, ListAndTestReadTheWholeArchive) {
  const fs::path src = MakeContent();
  const fs::path d = dir_.path();
  Sh("cd " + Quote(src) + " && 7zz a -bd -ms=on " + Quote(d / "a.7z") + " . >/dev/null");
  const fs::path exe = Container(d / "a.7z");
  std::map<std::string, std::uint64_t> listed;
  const auto entries = os::ListArchive(exe.string());
  ASSERT_TRUE(entries.ok()) << entries.error().what();
  for (const os::ArchiveEntry& e : *entries) listed[e.name] = e.folder ? 1234567 : e.size;
  EXPECT_EQ(listed["System/Game.ini"], 18u);
  EXPECT_EQ(listed["Data/Мои файлы/пустой.dat"], 0u);
  EXPECT_EQ(listed["Data/empty/nested"], 1234567u);
  EXPECT_EQ(listed.size(), 10u);
  EXPECT_TRUE(os::TestArchive(exe.string()).ok());

  // A flipped byte in the packed data is found by a test, which writes
  // nothing.
  std::string bytes = ReadFile(exe);
  bytes[0x400 + 32 + 1000] ^= 0x55;
  WriteFile(exe, bytes);
  const auto tested = os::TestArchive(exe.string());
  ASSERT_FALSE(tested.ok());
  EXPECT_EQ(tested.error().problem(), os::ArchiveProblem::kDamaged) << tested.error().what();
}

TEST_F(ArchiveTest, CancelStopsBetweenBlocksAndLeavesNoHalfFile) {
  const fs::path d = dir_.path();
  std::string big;
  for (int i = 0; i < 400000; ++i) big += std::to_string(i) + " ";
  WriteFile(d / "src" / "big.txt", big);
  Sh("cd " + Quote(d / "src") + " && 7zz a -bd " + Quote(d / "a.7z") + " . >/dev/null");
  const fs::path dest = Destination();
  std::atomic<bool> cancel{false};
  const auto extracted = os::ExtractArchive(
      Container(d / "a.7z").string(), dest.string(),
      [&](std::uint64_t, std::uint64_t) { cancel = true; }, cancel);
  ASSERT_FALSE(extracted.ok()) << "not cancelled";
  EXPECT_EQ(extracted.error().problem(), os::ArchiveProblem::kCancelled);
  EXPECT_TRUE(fs::is_empty(dest));
}

TEST_F(ArchiveTest, ZipNamesWithoutTheUnicodeFlagAreDosCyrillic) {
  const fs::path d = dir_.path();
  // Info-ZIP in the C locale stores the bytes of the name as they are, and
  // no Unicode flag: here the CP866 bytes of "Мой файл.txt".
  const std::string cp866 = "\x8c\xae\xa9 \xe4\xa0\xa9\xab.txt";
  WriteFile(d / "src" / cp866, "dos");
  Sh("cd " + Quote(d / "src") + " && LC_ALL=C zip -q ../dos.zip *");
  const fs::path dest = Destination();
  ASSERT_TRUE(
      os::ExtractArchive(Container(d / "dos.zip").string(), dest.string(), nullptr, no_cancel_)
          .ok());
  EXPECT_EQ(ReadFile(dest / "Мой файл.txt"), "dos");
}

// Each bad archive fails with its reason, names its entry, and puts nothing
// outside the destination; no temporary is left behind.
TEST_F(ArchiveTest, BadArchivesFailWithTheirReasonAndWriteNothingOutside) {
  const fs::path d = dir_.path();
  const fs::path outside = d / "dest" / "outside.txt";  // next to the destination
  const fs::path victim = d / "victim";                 // a folder a link points to
  fs::create_directories(victim);
  std::string text;
  for (int i = 0; i < 50000; ++i) text += "line " + std::to_string(i) + "\n";
  WriteFile(d / "good" / "Data" / "text.txt", text);
  Sh("cd " + Quote(d / "good") + " && 7zz a -bd " + Quote(d / "good.7z") + " . >/dev/null");
  const std::string good = ReadFile(d / "good.7z");
  WriteFile(d / "truncated.7z", good.substr(0, good.size() / 2));
  std::string flipped = good;
  flipped[32 + (flipped.size() - 32) / 3] ^= 0x55;
  WriteFile(d / "flipped.7z", flipped);

  // "../outside.txt" and an absolute name, stored as given.
  WriteFile(d / "dest" / "Game" / "x", "");
  WriteFile(outside, "original");
  Sh("cd " + Quote(d / "dest" / "Game") + " && 7zz a -bd -spf " + Quote(d / "dots.7z") +
     " ../outside.txt >/dev/null");
  WriteFile(d / "abs" / "absolute.txt", "absolute");
  Sh("7zz a -bd -spf " + Quote(d / "absolute.7z") + " " + Quote(d / "abs" / "absolute.txt") +
     " >/dev/null");
  fs::remove_all(d / "abs");

  // A link pointing out of the folder, then a file through it.
  fs::create_directories(d / "l1");
  fs::create_symlink(victim, d / "l1" / "evil");
  WriteFile(d / "l2" / "evil" / "payload.txt", "payload");
  Sh("cd " + Quote(d / "l1") +
     " && zip -qy ../linkout.zip evil && cd ../l2 && zip -q ../linkout.zip evil/payload.txt");
  // A link that stays inside, then a file through it.
  WriteFile(d / "l3" / "sub" / "a.txt", "a");
  fs::create_symlink("sub", d / "l3" / "inner");
  WriteFile(d / "l4" / "inner" / "payload.txt", "payload");
  Sh("cd " + Quote(d / "l3") +
     " && zip -qry ../linkin.zip sub inner && cd ../l4 && zip -q ../linkin.zip inner/payload.txt");

  // A method this reader does not know (Deflate64 in 7z).
  Sh("cd " + Quote(d / "good") + " && 7zz a -bd -m0=Deflate64 " + Quote(d / "deflate64.7z") +
     " . >/dev/null");

  const struct {
    const char* archive;
    os::ArchiveProblem problem;
    std::string entry;
  } cases[] = {
      {"truncated.7z", os::ArchiveProblem::kDamaged, ""},
      {"flipped.7z", os::ArchiveProblem::kDamaged, "Data/text.txt"},
      {"dots.7z", os::ArchiveProblem::kUnsafeEntry, "../outside.txt"},
      {"absolute.7z", os::ArchiveProblem::kUnsafeEntry, (d / "abs" / "absolute.txt").string()},
      {"linkout.zip", os::ArchiveProblem::kUnsafeEntry, "evil"},
      {"linkin.zip", os::ArchiveProblem::kUnsafeEntry, "inner/payload.txt"},
      {"deflate64.7z", os::ArchiveProblem::kUnsupported, "Data/text.txt"},
  };
  // Nothing of a failed read stays open.
  const auto open_files = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
  };
  const auto open_before = open_files();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    const fs::path dest = d / "dest" / "Game";
    fs::remove_all(dest);
    fs::create_directories(dest);
    const auto extracted =
        os::ExtractArchive(Container(d / c.archive).string(), dest.string(), nullptr, no_cancel_);
    EXPECT_FALSE(extracted.ok()) << "no error";
    if (!extracted.ok()) {
      const os::ArchiveError& e = extracted.error();
      EXPECT_EQ(e.problem(), c.problem) << e.what();
      EXPECT_EQ(e.entry(), c.entry) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.entry), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFile(outside), "original");
    EXPECT_FALSE(fs::exists(d / "abs"));
    EXPECT_TRUE(fs::is_empty(victim));
    EXPECT_FALSE(HasTemporaries(d));
    std::set<std::string> beside;
    for (const auto& e : fs::directory_iterator(d / "dest")) beside.insert(e.path().filename());
    EXPECT_EQ(beside, (std::set<std::string>{"Game", "outside.txt"}));
    EXPECT_EQ(open_files(), open_before);
  }
}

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

// A checksum that does not match fails the entry it belongs to, whatever
// the method; the file is not left behind, nor its temporary, and a test
// of the archive finds the same.
TEST_F(ArchiveTest, DataThatFailsItsChecksumIsNotInstalled) {
  const fs::path d = dir_.path();
  std::string content;
  std::uint32_t x = 12345;
  for (int i = 0; i < 50000; ++i) content += static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  for (int i = 0; i < 5000; ++i) content += "hello world ";
  WriteFile(d / "src" / "Data" / "f.bin", content);
  const struct {
    const char* archive;
    const char* command;  // run in src
  } cases[] = {
      {"lzma2.7z", "7zz a -bd -m0=LZMA2 ../lzma2.7z . >/dev/null"},
      {"copy.7z", "7zz a -bd -m0=Copy ../copy.7z . >/dev/null"},
      {"deflate.zip", "zip -qr ../deflate.zip ."},
      {"stored.zip", "zip -qr0 ../stored.zip ."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    Sh("cd " + Quote(d / "src") + " && " + c.command);
    std::string bytes = ReadFile(d / c.archive);
    // A byte well inside the packed data of the file.
    bytes[std::string(c.archive).ends_with(".7z") ? 32 + 20000 : 100 + 20000] ^= 0x55;
    WriteFile(d / c.archive, bytes);
    const fs::path exe = Container(d / c.archive);
    const auto tested = os::TestArchive(exe.string());
    ASSERT_FALSE(tested.ok()) << "passed";
    EXPECT_EQ(tested.error().problem(), os::ArchiveProblem::kDamaged) << tested.error().what();
    const fs::path dest = d / "dest" / c.archive;
    fs::create_directories(dest);
    const auto extracted = os::ExtractArchive(exe.string(), dest.string(), nullptr, no_cancel_);
    ASSERT_FALSE(extracted.ok()) << "installed";
    EXPECT_EQ(extracted.error().problem(), os::ArchiveProblem::kDamaged)
        << extracted.error().what();
    EXPECT_EQ(extracted.error().entry(), "Data/f.bin");
    EXPECT_FALSE(fs::exists(dest / "Data" / "f.bin"));
    EXPECT_FALSE(HasTemporaries(dest));
  }
}

// Programs and scripts keep their execute bits (less the user's mask) and
// start; other files stay without them.
TEST_F(ArchiveTest, ExtractedProgramsKeepTheirExecuteBits) {
  const fs::path d = dir_.path();
  WriteFile(d / "src" / "bin" / "start.sh", "#!/bin/sh\necho started\n");
  chmod((d / "src" / "bin" / "start.sh").c_str(), 0755);
  WriteFile(d / "src" / "readme.txt", "text");
  chmod((d / "src" / "readme.txt").c_str(), 0644);
  Sh("cd " + Quote(d / "src") + " && zip -qr ../x.zip . && 7zz a -bd ../x.7z . >/dev/null");
  const mode_t mask = umask(022);
  umask(mask);
  for (const char* archive : {"x.zip", "x.7z"}) {
    SCOPED_TRACE(archive);
    const fs::path dest = d / "dest" / archive;
    fs::create_directories(dest);
    ASSERT_TRUE(
        os::ExtractArchive(Container(d / archive).string(), dest.string(), nullptr, no_cancel_)
            .ok());
    struct stat st {};
    ASSERT_EQ(stat((dest / "bin" / "start.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755 & ~mask);
    ASSERT_EQ(stat((dest / "readme.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
    Sh(Quote(dest / "bin" / "start.sh") + " >/dev/null");
  }
}

// Temporaries that an extraction killed half-way left behind go when the
// next one writes into that folder; a running one's (locked) and a fresh
// one (its writer may not have locked it yet) stay.
TEST_F(ArchiveTest, StaleTemporariesOfDeadExtractionsAreRemoved) {
  const fs::path d = dir_.path();
  WriteFile(d / "src" / "System" / "Game.exe", "new");
  Sh("cd " + Quote(d / "src") + " && zip -qr ../a.zip .");
  const fs::path dest = Destination();
  const fs::path stale_root = dest / ".pelgar-00112233aabbccdd";
  const fs::path stale_sub = dest / "System" / ".pelgar-0123456789abcdef";
  const fs::path running = dest / "System" / ".pelgar-fedcba9876543210";
  const fs::path fresh = dest / "System" / ".pelgar-aaaaaaaaaaaaaaaa";
  const fs::path not_ours = dest / "System" / ".pelgar-keep-me";
  for (const fs::path& p : {stale_root, stale_sub, running, fresh, not_ours}) WriteFile(p, "half");
  const timespec old[2] = {{time(nullptr) - 120, 0}, {time(nullptr) - 120, 0}};
  for (const fs::path& p : {stale_root, stale_sub, running, not_ours})
    utimensat(AT_FDCWD, p.c_str(), old, 0);
  const int lock = open(running.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);  // as a running extraction holds it
  ASSERT_TRUE(
      os::ExtractArchive(Container(d / "a.zip").string(), dest.string(), nullptr, no_cancel_).ok());
  close(lock);
  EXPECT_FALSE(fs::exists(stale_root));
  EXPECT_FALSE(fs::exists(stale_sub));
  EXPECT_TRUE(fs::exists(running));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(not_ours));
  EXPECT_EQ(ReadFile(dest / "System" / "Game.exe"), "new");
}

// The free space is checked before the first byte: a file system with less
// room than the files need gets nothing.  Needs a tmpfs of its own (root).
TEST_F(ArchiveTest, TooLittleRoomStopsBeforeWriting) {
  const fs::path d = dir_.path();
  WriteFile(d / "src" / "a.dat", std::string(2 << 20, 'a'));
  WriteFile(d / "src" / "b.dat", "small");
  Sh("cd " + Quote(d / "src") + " && 7zz a -bd ../a.7z . >/dev/null");
  const fs::path small = d / "small";
  fs::create_directories(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
  }
  const auto extracted =
      os::ExtractArchive(Container(d / "a.7z").string(), small.string(), nullptr, no_cancel_);
  const bool empty = fs::is_empty(small);
  umount(small.c_str());
  ASSERT_FALSE(extracted.ok()) << "extracted";
  EXPECT_EQ(extracted.error().problem(), os::ArchiveProblem::kNoRoom) << extracted.error().what();
  EXPECT_EQ(os::Megabytes(extracted.error().needed()), "2.0 MB");
  EXPECT_EQ(os::Megabytes(extracted.error().free()), "1.0 MB");
  EXPECT_TRUE(empty);
}

// The room a user may use decides, not the blocks only root may write: on
// a file system that keeps half its blocks for root, an archive that fits
// in the free blocks but not in the user's share is refused before the
// first byte, and the free space told is the user's.  Needs a loop device
// (root).
TEST_F(ArchiveTest, OnlyTheRoomAUserMayUseCounts) {
  const fs::path d = dir_.path();
  WriteFile(d / "src" / "a.dat", std::string(5 << 20, 'a'));
  Sh("cd " + Quote(d / "src") + " && 7zz a -bd ../a.7z . >/dev/null");
  const fs::path image = d / "reserved.img";
  const fs::path mounted = d / "reserved";
  fs::create_directories(mounted);
  Sh("truncate -s 8M " + Quote(image) + " && mke2fs -q -F -t ext2 -m 50 " + Quote(image));
  if (std::system(
          ("mount -o loop " + Quote(image) + " " + Quote(mounted) + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "cannot mount a loop device here";
  }
  struct statvfs vfs {};
  ASSERT_EQ(statvfs(mounted.c_str(), &vfs), 0);
  const std::uint64_t available = std::uint64_t{vfs.f_bavail} * vfs.f_frsize;
  const std::uint64_t free_blocks = std::uint64_t{vfs.f_bfree} * vfs.f_frsize;
  const auto extracted =
      os::ExtractArchive(Container(d / "a.7z").string(), mounted.string(), nullptr, no_cancel_);
  const bool only_lost_and_found =
      std::distance(fs::directory_iterator(mounted), fs::directory_iterator()) == 1;
  umount(mounted.c_str());
  // The premise: 5 MB fit in the free blocks, not in the user's share.
  ASSERT_GT(free_blocks, std::uint64_t{5 << 20});
  ASSERT_LT(available, std::uint64_t{5 << 20});
  ASSERT_FALSE(extracted.ok()) << "extracted into the blocks kept for root";
  EXPECT_EQ(extracted.error().problem(), os::ArchiveProblem::kNoRoom) << extracted.error().what();
  EXPECT_EQ(extracted.error().free(), available);
  EXPECT_TRUE(only_lost_and_found);
}

// A valid archive the system's library cannot read (PPMd behind the x86
// filter 7-Zip gives programs, in some releases) is never called damaged:
// the container is a program (Wine runs its own extractor), and the reason
// names the method and the library's release.  Where the library reads it,
// it installs byte for byte.  PPMd alone is read everywhere.
TEST_F(ArchiveTest, ArchivesThisLibraryCannotReadAreNotCalledDamaged) {
  const fs::path d = dir_.path();
  fs::create_directories(d / "src");
  fs::copy_file("/bin/true", d / "src" / "prog.exe");
  fs::copy_file("/bin/ls", d / "src" / "lib.dll");
  WriteFile(d / "src" / "readme.txt", "text");
  // Headers packed (7-Zip's default) and plain.
  Sh("cd " + Quote(d / "src") + " && 7zz a -bd -m0=PPMd ../x86.7z . >/dev/null" +
     " && 7zz a -bd -m0=PPMd -mhc=off ../x86-open.7z . >/dev/null" +
     " && 7zz a -bd -m0=PPMd -mf=off ../plain.7z . >/dev/null");
  Sh("7zz l -slt " + Quote(d / "x86.7z") + " | grep -q 'Method = BCJ PPMD'");
  for (const char* archive : {"x86.7z", "x86-open.7z", "plain.7z"}) {
    SCOPED_TRACE(archive);
    const fs::path exe = Container(d / archive);
    const os::ContainerInfo info = os::ClassifyContainer(exe.string());
    const fs::path dest = d / "dest" / archive;
    fs::create_directories(dest);
    const auto extracted = os::ExtractArchive(exe.string(), dest.string(), nullptr, no_cancel_);
    if (info.kind == os::ContainerKind::kWindowsArchive) {
      ASSERT_TRUE(extracted.ok()) << extracted.error().what();
      EXPECT_EQ(ReadFile(dest / "lib.dll"), ReadFile("/bin/ls"));
      continue;
    }
    EXPECT_NE(std::string(archive), "plain.7z") << "PPMd alone is read";
    EXPECT_EQ(info.kind, os::ContainerKind::kWindowsProgram);
    EXPECT_EQ(info.reason, os::ProgramReason::kLibraryCannotRead);
    EXPECT_NE(info.detail.find("PPMd with the x86 (BCJ) filter, which libarchive 3."),
              std::string::npos)
        << info.detail;
    ASSERT_FALSE(extracted.ok());
    EXPECT_NE(extracted.error().problem(), os::ArchiveProblem::kDamaged);
    EXPECT_TRUE(fs::is_empty(dest));
  }
}

}  // namespace
