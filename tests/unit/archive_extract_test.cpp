// Archives extracted into real folders: the tree, its bits and times, and
// what a failure leaves.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "archive_fixture.h"
#include "os/archive.h"

namespace {

using namespace archive_testing;  // the shared fixture and its helpers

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
  // Locked before it was named, so dead once unlocked, however young.
  const fs::path fresh = dest / "System" / ".pelgar-aaaaaaaaaaaaaaaa";
  // Made by name (no unnamed files there): its writer may not have locked it yet.
  const fs::path fresh_by_name = dest / "System" / ".pelgar-Ab12cD";
  const fs::path not_ours = dest / "System" / ".pelgar-keep-me";
  for (const fs::path& p : {stale_root, stale_sub, running, fresh, fresh_by_name, not_ours})
    WriteFile(p, "half");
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
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(fresh_by_name));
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

}  // namespace

// Names as Windows matches them: a mod's folders and files go into the
// game's own ones of another letter case, never into new ones beside them
// (under Wine the game would see only one of the two).
TEST_F(ArchiveTest, ExistingNamesAreMatchedInAnyLetterCase) {
  const fs::path d = dir_.path();
  // The mod, as packagers write it.
  WriteFile(d / "mod" / "System" / "Gothic2.exe", "new exe");
  WriteFile(d / "mod" / "System" / "Mod.dll", "dll");
  WriteFile(d / "mod" / "_Work" / "Data" / "Textures" / "wall.tex", "tex");
  WriteFile(d / "mod" / "DATA" / "x.txt", "x");
  Sh("cd " + Quote(d / "mod") + " && zip -qr ../mod.zip . && 7zz a -bd ../mod.7z . >/dev/null");
  WriteFile(d / "links" / "Links" / "a.txt", "a");
  Sh("cd " + Quote(d / "links") + " && zip -qr ../links.zip .");
  // Two names of one file in one archive: the later wins, as on Windows.
  WriteFile(d / "twice" / "a" / "readme.txt", "first");
  WriteFile(d / "twice" / "b" / "README.TXT", "second");
  Sh("cd " + Quote(d / "twice" / "a") +
     " && zip -q ../../twice.zip readme.txt && cd ../b && zip -q "
     "../../twice.zip README.TXT");

  for (const char* archive : {"mod.zip", "mod.7z"}) {
    SCOPED_TRACE(archive);
    const fs::path game = d / "game" / archive;
    WriteFile(game / "system" / "GOTHIC2.EXE", "old exe");
    fs::create_directories(game / "_work" / "data" / "Textures");
    // Two candidates: the first in byte order is taken ("Data" < "data").
    fs::create_directories(game / "data");
    fs::create_directories(game / "Data");
    const auto r =
        os::ExtractArchive(Container(d / archive).string(), game.string(), nullptr, no_cancel_);
    const struct {
      fs::path path;
      const char* content;  // nullptr: must not exist
      const char* why;
    } checks[] = {
        {"system/GOTHIC2.EXE", "new exe", "the file of another case is replaced"},
        {"System", nullptr, "no second System folder beside system"},
        {"system/Mod.dll", "dll", "new files go into the existing folder"},
        {"_work/data/Textures/wall.tex", "tex", "each level matched"},
        {"_Work", nullptr, "no second _Work folder"},
        {"Data/x.txt", "x", "of two candidates, the first in byte order"},
        {"DATA", nullptr, "no third data folder"},
        {"data/x.txt", nullptr, "the other candidate left alone"},
    };
    for (const auto& c : checks) {
      SCOPED_TRACE(c.why);
      if (c.content == nullptr) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(game / c.path))) << c.path;
      } else {
        EXPECT_EQ(ReadFile(game / c.path), c.content) << c.path;
      }
    }
    ASSERT_TRUE(r.ok()) << r.error().what();
    EXPECT_FALSE(HasTemporaries(game));
  }

  // The only candidate is a link out of the game: refused, never followed.
  const fs::path linked = d / "game" / "linked";
  fs::create_directories(linked);
  fs::create_directories(d / "victim");
  fs::create_symlink(d / "victim", linked / "links");
  const auto r =
      os::ExtractArchive(Container(d / "links.zip").string(), linked.string(), nullptr, no_cancel_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().problem(), os::ArchiveProblem::kUnsafeEntry);
  EXPECT_TRUE(fs::is_empty(d / "victim"));
  EXPECT_FALSE(fs::exists(linked / "Links"));

  const fs::path twice = d / "game" / "twice";
  fs::create_directories(twice);
  ASSERT_TRUE(
      os::ExtractArchive(Container(d / "twice.zip").string(), twice.string(), nullptr, no_cancel_)
          .ok());
  EXPECT_EQ(ReadFile(twice / "readme.txt"), "second");
  EXPECT_FALSE(fs::exists(twice / "README.TXT"));
}

namespace {
// Set in a child that is to die with its first link made but not yet in
// place (under its temporary name).
bool kill_before_link_named = false;
}  // namespace

// The extraction's renames pass through here (this program's definition
// comes before the C library's); the child above is killed at the first
// rename of a link.
extern "C" int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  using Rename = int (*)(int, const char*, int, const char*);
  static const auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "renameat"));
  struct stat st {};
  if (kill_before_link_named && fstatat(from_folder, from, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode)) {
    raise(SIGKILL);
  }
  return real(from_folder, from, to_folder, to);
}

// A link an extraction killed before it was in place leaves a temporary
// link, which the next extraction into that folder removes at once, as it
// removes a dead temporary file (before, links were never removed).
TEST_F(ArchiveTest, ALinkOfAKilledExtractionGoesAtTheNextRun) {
  const fs::path d = dir_.path();
  WriteFile(d / "linked" / "a.txt", "a");
  fs::create_symlink("a.txt", d / "linked" / "link");
  Sh("cd " + Quote(d / "linked") + " && zip -qy ../linked.zip a.txt link");
  WriteFile(d / "small" / "small.txt", "small");
  Sh("cd " + Quote(d / "small") + " && zip -q ../small.zip small.txt");
  const fs::path dest = d / "dest";
  fs::create_directories(dest);
  const std::string container = Container(d / "linked.zip").string();
  const pid_t pid = fork();
  if (pid == 0) {
    std::atomic<bool> never{false};
    kill_before_link_named = true;
    (void)os::ExtractArchive(container, dest.string(), nullptr, never);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "not killed at the link";
  ASSERT_TRUE(HasTemporaries(dest)) << "the killed extraction left no temporary link";
  ASSERT_TRUE(
      os::ExtractArchive(Container(d / "small.zip").string(), dest.string(), nullptr, no_cancel_)
          .ok());
  EXPECT_FALSE(HasTemporaries(dest));
  EXPECT_EQ(ReadFile(dest / "small.txt"), "small");
}

// An extraction killed half-way through a file leaves a temporary that the
// next extraction into that folder removes at once, however young: it was
// locked before it had a name, so unlocked it is dead.
TEST_F(ArchiveTest, ATemporaryOfAKilledExtractionGoesAtTheNextRun) {
  const fs::path d = dir_.path();
  Sh("mkdir -p " + Quote(d / "big") + " && head -c 50331648 /dev/urandom > " +
     Quote(d / "big" / "big.bin") + " && cd " + Quote(d / "big") +
     " && zip -q0 ../big.zip big.bin" + " && 7zz a -bd -mx=1 ../big.7z big.bin >/dev/null");
  WriteFile(d / "small" / "small.txt", "small");
  Sh("cd " + Quote(d / "small") + " && zip -q ../small.zip small.txt");
  const struct {
    const char* archive;
    const char* why;
  } cases[] = {
      {"big.zip", "zip: files written by the pool"},
      {"big.7z", "7z: files written in the archive's order"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const fs::path dest = d / "dest" / c.archive;
    const std::string container = Container(d / c.archive).string();
    // The pool's progress is told every 10 ms: on a busy machine it may
    // write the whole file before the first report, and the extraction
    // ends unkilled.  Then it is tried again, into an empty folder.
    int status = 0;
    for (int attempt = 0; attempt < 10 && !WIFSIGNALED(status); ++attempt) {
      fs::remove_all(dest);
      fs::create_directories(dest);
      const pid_t pid = fork();
      if (pid == 0) {
        std::atomic<bool> never{false};
        // Killed at the first progress, half-way through the file.
        (void)os::ExtractArchive(
            container, dest.string(),
            [](std::uint64_t done, std::uint64_t total) {
              if (done > 0 && done < total) raise(SIGKILL);
            },
            never);
        _exit(0);
      }
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << "not killed half-way in 10 tries";
    ASSERT_TRUE(HasTemporaries(dest)) << "the killed extraction left no temporary to remove";
    ASSERT_TRUE(
        os::ExtractArchive(Container(d / "small.zip").string(), dest.string(), nullptr, no_cancel_)
            .ok());
    EXPECT_FALSE(HasTemporaries(dest));
    EXPECT_EQ(ReadFile(dest / "small.txt"), "small");
  }
}
