// Solid 7z archives of several LZMA2 blocks (as a multi-threaded 7-Zip
// writes them) decoded on all cores: blocks decoded side by side, the files
// written in order, each checked, each whole or absent, whatever fails.
// Archives that cannot be cut (one LZMA2 block, LZMA) are decoded front to
// back on a thread of their own, held to the same checks.
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "os/archive.h"

namespace {

using namespace archive_testing;  // the shared fixture and its helpers

std::uint32_t Crc(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return crc ^ 0xFFFFFFFFu;
}
void PutLe32(std::string& bytes, size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

// The number of LZMA2 chunks that reset everything (where a block starts)
// in the first folder, its packed data right after the start header.
int Blocks(const std::string& archive) {
  size_t p = 32;
  int blocks = 0;
  while (p < archive.size()) {
    const auto c = static_cast<unsigned char>(archive[p]);
    const auto at = [&](size_t i) {
      return static_cast<size_t>(static_cast<unsigned char>(archive[p + i]));
    };
    if (c == 0) break;
    if (c == 1 || c == 2) {
      p += 3 + (at(1) << 8 | at(2)) + 1;
    } else if (c >= 0x80) {
      blocks += c >= 0xE0 ? 1 : 0;
      p += (c >= 0xC0 ? 6 : 5) + (at(3) << 8 | at(4)) + 1;
    } else {
      return -1;
    }
  }
  return blocks;
}

class SevenZipOnAllCores : public ArchiveTest {
 protected:
  void SetUp() override {
    src_ = dir_.path() / "src";
    for (int i = 1; i <= 12; ++i) {
      const std::string name = (i % 4 == 0 ? "Data/" : "") + std::string("f") +
                               (i < 10 ? "0" : "") + std::to_string(i) + ".dat";
      files_.emplace_back(name, Content(i, 600000));
      WriteFile(src_ / name, files_.back().second);
    }
    // A program, whose calls the x86 filter turns back.
    files_.emplace_back("System/tool.exe", Bytes("/bin/ls") + Bytes("/bin/cp"));
    WriteFile(src_ / "System/tool.exe", files_.back().second);
    files_.emplace_back("Data/empty.txt", "");
    WriteFile(src_ / "Data/empty.txt", "");
    fs::create_directories(src_ / "Empty folder");
    // 7-Zip's fastest level cuts LZMA2 into 1 MiB blocks; headers plain so
    // that a test can reach the checksums.
    Sh("cd " + Quote(src_) + " && 7zz a -bd -mx=1 -mhc=off ../lzma2.7z . >/dev/null" +
       " && 7zz a -bd -mx=1 -mhc=off -mf=BCJ ../bcj.7z . >/dev/null" +
       " && 7zz a -bd -mx=1 -mhc=off -mf=off ../unfiltered.7z . >/dev/null");
    Sh("7zz l -slt " + Quote(dir_.path() / "bcj.7z") + " | grep -q 'Method = BCJ LZMA2'");
  }
  fs::path Of(const std::string& archive) {
    const fs::path exe = dir_.path() / (archive + ".exe");
    WriteFile(exe, TinyPe() + Bytes(dir_.path() / archive));
    return exe;
  }
  // What landed, each whole; `absent` is not there.
  void ExpectWholeOrAbsent(const fs::path& dest, const std::string& absent) {
    EXPECT_FALSE(HasTemporaries(dest));
    if (!absent.empty()) {
      EXPECT_FALSE(fs::exists(dest / absent)) << absent;
    }
    for (const auto& [name, content] : files_) {
      if (fs::exists(dest / name)) {
        EXPECT_TRUE(Bytes(dest / name) == content) << name;
      }
    }
  }
  // The rows of BlocksDecodeSideBySideAndEachFileIsChecked for an archive.
  void CheckEachFile(const std::string& plain);
  fs::path src_;
  std::vector<std::pair<std::string, std::string>> files_;
};

// Intact archives land as the source, times and bits too, the progress
// told up to the total; a damaged block or a checksum that fails in the
// middle stops at the entry it belongs to, which never lands.  With the
// program in a folder of its own behind the x86 filter and with no filter
// (each block's files written by its own thread), and with every file
// behind the filter (the blocks taken in order).
TEST_F(SevenZipOnAllCores, BlocksDecodeSideBySideAndEachFileIsChecked) {
  for (const char* const archive : {"lzma2.7z", "unfiltered.7z", "bcj.7z"}) {
    SCOPED_TRACE(archive);
    CheckEachFile(Bytes(dir_.path() / archive));
  }
}

void SevenZipOnAllCores::CheckEachFile(const std::string& plain) {
  ASSERT_GE(Blocks(plain), 5) << "7-Zip made too few blocks for the test";
  // The middle file's checksum in the plain headers, and the start header's
  // checksums made right again: only the file's own check can find it.
  const std::string& middle = files_[6].second;
  std::string bad_crc = plain;
  std::string crc_bytes(4, '\0');
  PutLe32(crc_bytes, 0, Crc(middle));
  const size_t header = 32 + static_cast<size_t>(static_cast<unsigned char>(plain[12])) +
                        (static_cast<size_t>(static_cast<unsigned char>(plain[13])) << 8) +
                        (static_cast<size_t>(static_cast<unsigned char>(plain[14])) << 16) +
                        (static_cast<size_t>(static_cast<unsigned char>(plain[15])) << 24);
  const size_t crc_at = bad_crc.find(crc_bytes, header);
  ASSERT_NE(crc_at, std::string::npos);
  bad_crc[crc_at] ^= 0x01;
  PutLe32(bad_crc, 28, Crc(bad_crc.substr(header)));
  PutLe32(bad_crc, 8, Crc(bad_crc.substr(12, 20)));
  // Every file's checksum: files inside one block and files across blocks
  // alike fail, none lands.
  std::string all_crcs = plain;
  for (const auto& [name, content] : files_) {
    if (content.empty()) continue;
    PutLe32(crc_bytes, 0, Crc(content));
    const size_t at = all_crcs.find(crc_bytes, header);
    ASSERT_NE(at, std::string::npos) << name;
    all_crcs[at] ^= 0x01;
  }
  PutLe32(all_crcs, 28, Crc(all_crcs.substr(header)));
  PutLe32(all_crcs, 8, Crc(all_crcs.substr(12, 20)));
  // Bytes in the middle of the packed data: a block the decoder refuses.
  std::string bad_block = plain;
  for (size_t i = 0; i < 64; ++i) bad_block[32 + (header - 32) / 2 + i] ^= 0x55;

  const struct {
    const char* row;
    std::string archive;
    std::string damaged;  // "" for intact; "?" for whichever file the block holds, "*" for all
  } rows[] = {
      {"LZMA2, intact", plain, ""},
      {"x86 filter and LZMA2, intact", Bytes(dir_.path() / "bcj.7z"), ""},
      {"the middle file's checksum", bad_crc, files_[6].first},
      {"every file's checksum", all_crcs, "*"},
      {"a damaged block in the middle", bad_block, "?"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.row);
    const fs::path exe = dir_.path() / "row.exe";
    WriteFile(exe, TinyPe() + row.archive);
    const fs::path dest = dir_.path() / "dest";
    fs::remove_all(dest);
    fs::create_directories(dest);
    std::uint64_t last_done = 0;
    std::uint64_t announced = 0;
    const auto extracted = os::ExtractArchive(
        exe.string(), dest.string(),
        [&](std::uint64_t done, std::uint64_t total) {
          EXPECT_GE(done, last_done);
          last_done = done;
          announced = total;
        },
        no_cancel_);
    if (row.damaged.empty()) {
      ASSERT_TRUE(extracted.ok()) << extracted.error().what();
      EXPECT_EQ(Tree(dest), Tree(src_));
      EXPECT_EQ(extracted->files, files_.size());
      EXPECT_EQ(last_done, announced);
      EXPECT_EQ(extracted->bytes, announced);
      continue;
    }
    ASSERT_FALSE(extracted.ok()) << "installed";
    EXPECT_EQ(extracted.error().problem(), os::ArchiveProblem::kDamaged)
        << extracted.error().what();
    const std::string entry = extracted.error().entry();
    if (row.damaged != "?" && row.damaged != "*") {
      EXPECT_EQ(entry, row.damaged);
    }
    if (row.damaged == "*") {
      for (const auto& [name, content] : files_) {
        EXPECT_TRUE(content.empty() || !fs::exists(dest / name)) << name << " landed";
      }
    }
    EXPECT_TRUE(
        std::any_of(files_.begin(), files_.end(), [&](const auto& f) { return f.first == entry; }))
        << "names no file: " << extracted.error().what();
    ExpectWholeOrAbsent(dest, entry);
  }
}

// Cancel, set at the first progress (in the first block), stops before the
// next block is taken: what landed is whole, the files of the later blocks
// are not out, no temporary stays.
TEST_F(SevenZipOnAllCores, CancelStopsBetweenBlocks) {
  for (const char* const archive : {"lzma2.7z", "unfiltered.7z", "bcj.7z"}) {
    SCOPED_TRACE(archive);
    const fs::path dest = dir_.path() / "dest" / archive;
    fs::create_directories(dest);
    std::atomic<bool> cancel{false};
    const auto extracted = os::ExtractArchive(
        Of(archive).string(), dest.string(), [&](std::uint64_t, std::uint64_t) { cancel = true; },
        cancel);
    ASSERT_FALSE(extracted.ok()) << "not cancelled";
    EXPECT_EQ(extracted.error().problem(), os::ArchiveProblem::kCancelled);
    ExpectWholeOrAbsent(dest, "");
    int landed = 0;
    for (const auto& [name, content] : files_) {
      landed += !content.empty() && fs::exists(dest / name);
    }
    EXPECT_LT(landed, 6);  // seven blocks of about 1 MiB, files of 600 kB
  }
}

// A file system that runs out of files while the blocks are decoded fails
// with kWriteFailed naming an entry; what landed is whole, no temporary
// stays.  Needs a tmpfs of its own (root).
TEST_F(SevenZipOnAllCores, NoRoomFailsCleanly) {
  const fs::path small = dir_.path() / "small";
  fs::create_directories(small);
  for (const char* const archive : {"lzma2.7z", "unfiltered.7z", "bcj.7z"}) {
    SCOPED_TRACE(archive);
    if (mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,nr_inodes=8") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
    }
    const auto extracted =
        os::ExtractArchive(Of(archive).string(), small.string(), nullptr, no_cancel_);
    ExpectWholeOrAbsent(small, "");
    umount(small.c_str());
    ASSERT_FALSE(extracted.ok()) << "extracted";
    EXPECT_EQ(extracted.error().problem(), os::ArchiveProblem::kWriteFailed)
        << extracted.error().what();
    EXPECT_FALSE(extracted.error().entry().empty());
  }
}

// The start header's checksums made right again after the headers changed
// (header: where the headers start).
void Reseal(std::string& archive, size_t header) {
  PutLe32(archive, 28, Crc(archive.substr(header)));
  PutLe32(archive, 8, Crc(archive.substr(12, 20)));
}
size_t HeaderAt(const std::string& archive) {
  size_t offset = 0;
  for (int i = 0; i < 4; ++i)
    offset |= size_t{static_cast<unsigned char>(archive[12 + i])} << (8 * i);
  return 32 + offset;
}

// Two entries on one path (names that differ only in letter case): the
// later one is what stays, as when the entries are written in order.  The
// earlier is large and ends blocks later than where the later starts.
TEST_F(SevenZipOnAllCores, OnePathTwiceKeepsTheLaterEntry) {
  const fs::path src = dir_.path() / "twice";
  WriteFile(src / "X" / "DUP.DAT", Content(1, 4000000));  // first in 7-Zip's order
  for (int i = 2; i <= 4; ++i)
    WriteFile(src / ("f" + std::to_string(i) + ".dat"), Content(i, 600000));
  WriteFile(src / "x" / "dup.dat", "the later entry\n");  // last
  Sh("cd " + Quote(src) + " && 7zz a -bd -mx=1 -mf=off ../twice.7z . >/dev/null");
  const std::string archive = Bytes(dir_.path() / "twice.7z");
  ASSERT_GE(Blocks(archive), 5) << "7-Zip made too few blocks for the test";
  const auto listed = os::ListArchive(Of("twice.7z").string());
  ASSERT_TRUE(listed.ok()) << listed.error().what();
  ASSERT_EQ(listed->back().name, "x/dup.dat") << "7-Zip's order changed";
  const fs::path dest = dir_.path() / "dest";
  fs::create_directories(dest);
  const auto extracted =
      os::ExtractArchive(Of("twice.7z").string(), dest.string(), nullptr, no_cancel_);
  ASSERT_TRUE(extracted.ok()) << extracted.error().what();
  EXPECT_EQ(Bytes(dest / "X" / "DUP.DAT"), "the later entry\n");
  EXPECT_FALSE(fs::exists(dest / "x"));
}

// One-block and LZMA archives, as a single-threaded 7-Zip makes them: the
// programs in a folder of their own behind the x86 filter, or every file
// behind it.
class SevenZipFrontToBack : public SevenZipOnAllCores {
 protected:
  void SetUp() override {
    SevenZipOnAllCores::SetUp();
    const std::string in = "cd " + Quote(src_) + " && 7zz a -bd -mx=1 -mhc=off ";
    Sh(in + "-mmt1 ../one.7z . >/dev/null && " + in + "-m0=LZMA ../lzma.7z . >/dev/null && " + in +
       "-mmt1 -mf=BCJ ../one-bcj.7z . >/dev/null && " + in +
       "-m0=LZMA -mf=BCJ ../lzma-bcj.7z . >/dev/null");
    Sh("7zz l -slt " + Quote(dir_.path() / "lzma-bcj.7z") + " | grep -q 'Method = BCJ LZMA:'");
  }
  // Extracts the archive's bytes into a fresh "dest"; cancel is set at the
  // first progress when asked.
  os::Result<os::ExtractResult, os::ArchiveError> Extract(const std::string& archive,
                                                          bool cancel_at_once = false) {
    const fs::path exe = dir_.path() / "row.exe";
    WriteFile(exe, TinyPe() + archive);
    dest_ = dir_.path() / "dest";
    fs::remove_all(dest_);
    fs::create_directories(dest_);
    cancel_ = false;
    return os::ExtractArchive(
        exe.string(), dest_.string(),
        [&](std::uint64_t, std::uint64_t) { cancel_ = cancel_ || cancel_at_once; }, cancel_);
  }
  fs::path dest_;
  std::atomic<bool> cancel_{false};
};

// Each kind lands as the source (the x86 filter turned back, LZMA's known
// size honoured); a file's checksum that fails, packed data cut short and
// damaged bytes stop at the entry they belong to, which never lands, and
// what landed is whole.
TEST_F(SevenZipFrontToBack, FoldersDecodeFrontToBackAndEachFileIsChecked) {
  const std::string one = Bytes(dir_.path() / "one.7z");
  ASSERT_EQ(Blocks(one), 1) << "7-Zip cut the archive into blocks";
  const size_t header = HeaderAt(one);
  // The middle file's checksum changed, the headers sealed again: only the
  // file's own check finds it.
  const std::string& middle = files_[6].second;
  std::string bad_crc = one;
  std::string crc_bytes(4, '\0');
  PutLe32(crc_bytes, 0, Crc(middle));
  const size_t crc_at = bad_crc.find(crc_bytes, header);
  ASSERT_NE(crc_at, std::string::npos);
  bad_crc[crc_at] ^= 0x01;
  Reseal(bad_crc, header);
  // An LZMA2 end where a chunk in the middle starts: the stream ends before
  // the folder's data do.
  std::string short_data = one;
  for (size_t p = 32, chunks = 0;; ++chunks) {
    const auto c = static_cast<unsigned char>(one[p]);
    ASSERT_NE(c, 0) << "too few chunks";
    const auto at = [&](size_t i) { return size_t{static_cast<unsigned char>(one[p + i])}; };
    if (chunks >= 4 && p > 32 + (header - 32) / 3) {
      short_data[p] = 0;
      break;
    }
    p += c < 0x80 ? 3 + (at(1) << 8 | at(2)) + 1 : (c >= 0xC0 ? 6 : 5) + (at(3) << 8 | at(4)) + 1;
  }
  // Bytes in the middle of the packed data.
  std::string bad_bytes = one;
  for (size_t i = 0; i < 64; ++i) bad_bytes[32 + (header - 32) / 2 + i] ^= 0x55;

  const struct {
    const char* row;
    std::string archive;
    std::string damaged;  // "" for intact; "?" for whichever file the bytes belong to
    const char* why;      // in the reason told
  } rows[] = {
      {"LZMA2 in one block, programs behind the x86 filter", one, "", ""},
      {"LZMA, programs behind the x86 filter", Bytes(dir_.path() / "lzma.7z"), "", ""},
      {"every file behind the x86 filter, LZMA2", Bytes(dir_.path() / "one-bcj.7z"), "", ""},
      {"every file behind the x86 filter, LZMA", Bytes(dir_.path() / "lzma-bcj.7z"), "", ""},
      {"the middle file's checksum", bad_crc, files_[6].first, "checksum"},
      // Found by the decoder, before any checksum could be.
      {"the stream ending early", short_data, "?", "end early"},
      {"damaged bytes in the middle", bad_bytes, "?", "damaged"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.row);
    const auto extracted = Extract(row.archive);
    if (row.damaged.empty()) {
      ASSERT_TRUE(extracted.ok()) << extracted.error().what();
      EXPECT_EQ(Tree(dest_), Tree(src_));
      EXPECT_EQ(extracted->files, files_.size());
      continue;
    }
    ASSERT_FALSE(extracted.ok()) << "installed";
    EXPECT_EQ(extracted.error().problem(), os::ArchiveProblem::kDamaged)
        << extracted.error().what();
    EXPECT_NE(extracted.error().detail().find(row.why), std::string::npos)
        << extracted.error().detail();
    const std::string entry = extracted.error().entry();
    if (row.damaged != "?") {
      EXPECT_EQ(entry, row.damaged);
    }
    EXPECT_TRUE(
        std::any_of(files_.begin(), files_.end(), [&](const auto& f) { return f.first == entry; }))
        << "names no file: " << extracted.error().what();
    ExpectWholeOrAbsent(dest_, entry);
  }
}

// Cancel, set at the first progress, stops inside the one block, inside
// the file being written: nothing lands, no temporary stays.
TEST_F(SevenZipFrontToBack, CancelStopsInsideTheBlock) {
  const auto extracted = Extract(Bytes(dir_.path() / "one.7z"), true);
  ASSERT_FALSE(extracted.ok()) << "not cancelled";
  EXPECT_EQ(extracted.error().problem(), os::ArchiveProblem::kCancelled);
  ExpectWholeOrAbsent(dest_, "");
  int landed = 0;
  for (const auto& [name, content] : files_) landed += !content.empty() && fs::exists(dest_ / name);
  // Files of 600 kB, the decoded bytes taken a quarter MiB at a time: the
  // first file is stopped half-way, none lands.
  EXPECT_EQ(landed, 0);
}

}  // namespace
