// Containers and the archives they carry: real archives made with 7-Zip and
// Info-ZIP, appended to a small Windows program, extracted into real folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>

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
  const std::string config = ";!@Install@!UTF-8!\nTitle=\"x\"\n";  // as some stubs carry
  WriteFile(d / "pe-text-zip.exe", TinyPe() + config + ReadFile(d / "a.zip"));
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

  const struct {
    const char* file;
    os::ContainerKind kind;
    std::uint64_t offset;
    const char* format;
  } cases[] = {
      {"pe-7z.exe", os::ContainerKind::kWindowsArchive, 0x400, "7z"},
      {"pe-text-zip.exe", os::ContainerKind::kWindowsArchive, 0x400 + config.size(), "zip"},
      {"pe-only.exe", os::ContainerKind::kWindowsProgram, 0, ""},
      {"pe-fake7z.exe", os::ContainerKind::kWindowsProgram, 0, ""},
      {"elf", os::ContainerKind::kNativeProgram, 0, ""},
      {"script", os::ContainerKind::kNativeProgram, 0, ""},
      {"script-not-executable", os::ContainerKind::kNotProgram, 0, ""},
      {"text.txt", os::ContainerKind::kNotProgram, 0, ""},
      {"folder.exe", os::ContainerKind::kNotProgram, 0, ""},
      {"missing.exe", os::ContainerKind::kNotProgram, 0, ""},
  };
  for (const auto& c : cases) {
    const os::ContainerInfo info = os::ClassifyContainer((d / c.file).string());
    EXPECT_EQ(info.kind, c.kind) << c.file;
    EXPECT_EQ(info.archive_offset, c.offset) << c.file;
    EXPECT_EQ(info.format, c.format) << c.file;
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

}  // namespace
