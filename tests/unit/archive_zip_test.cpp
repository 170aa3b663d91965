// Zip archives decoded on all cores: members written out of order by a pool
// of threads, each checked, each whole or absent, whatever fails.
#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "archive_fixture.h"
#include "os/archive.h"

namespace {

using namespace archive_testing;  // the shared fixture and its helpers

// Nine files in a row, the fifth in the middle; one larger than a member
// decoded whole (16 MiB), which goes in blocks; an empty one.
struct Source {
  std::vector<std::pair<std::string, std::string>> files;  // name, content
};
Source MakeSource(const fs::path& src) {
  Source s;
  for (int i = 1; i <= 9; ++i) s.files.emplace_back("part" + std::to_string(i) + ".dat", "");
  s.files.emplace_back("Data/large.bin", "");
  s.files.emplace_back("Data/empty.txt", "");
  for (size_t i = 0; i < 9; ++i) s.files[i].second = Content(static_cast<int>(i), 300000);
  const std::string block = Content(99, 1u << 20);
  for (int i = 0; i < 17; ++i) s.files[9].second += block;
  s.files[9].second += Content(98, 12345);
  for (const auto& [name, content] : s.files) WriteFile(src / name, content);
  return s;
}

// The bytes from the start of the member's local header, its data and its
// central directory entry, found by its name (the first occurrence is the
// local header, the last the directory's).
struct Member {
  size_t local;
  size_t data;
  size_t central;
};
Member Find(const std::string& zip, const std::string& name) {
  const auto le16 = [&](size_t at) {
    return static_cast<size_t>(static_cast<unsigned char>(zip[at]) |
                               static_cast<unsigned char>(zip[at + 1]) << 8);
  };
  const size_t local = zip.find(name) - 30;
  const size_t central = zip.rfind(name) - 46;
  return {local, local + 30 + le16(local + 26) + le16(local + 28), central};
}

class ZipOnAllCores : public ArchiveTest {
 protected:
  void SetUp() override {
    src_ = dir_.path() / "src";
    source_ = MakeSource(src_);
    Sh("cd " + Quote(src_) + " && zip -qr1 ../deflated.zip . && zip -qr0 ../stored.zip .");
  }
  // A container of the archive (as Container, read in one go).
  fs::path Of(const char* archive) {
    const fs::path exe = dir_.path() / (std::string(archive) + ".exe");
    WriteFile(exe, TinyPe() + Bytes(dir_.path() / archive));
    return exe;
  }
  fs::path src_;
  Source source_;
};

// Intact archives land byte for byte, with the progress told up to the
// total; each damaged one fails with kDamaged naming the entry that
// carries the damage, and that file is absent with no temporary anywhere.
// Members decoded at the same time may land or not; those that land are
// whole.
TEST_F(ZipOnAllCores, EachMemberIsCheckedAndADamagedOneNeverLands) {
  const struct {
    const char* row;
    const char* archive;
    std::string damaged;  // the entry; "" for an intact archive
    void (*harm)(std::string& zip, const Member& m);
  } rows[] = {
      {"deflated, intact", "deflated.zip", "", nullptr},
      {"stored, intact", "stored.zip", "", nullptr},
      // A byte of stored data: only the checksum finds it.
      {"stored, the middle member's data", "stored.zip", "part5.dat",
       [](std::string& zip, const Member& m) { zip[m.data + 1000] ^= 0x01; }},
      // The checksum itself, where the directory and the local header keep it.
      {"deflated, the middle member's checksum", "deflated.zip", "part5.dat",
       [](std::string& zip, const Member& m) {
         zip[m.local + 14] ^= 0x01;
         zip[m.central + 16] ^= 0x01;
       }},
      // Compressed bytes: the decoder or the checksum finds it.
      {"deflated, the middle member's data", "deflated.zip", "part5.dat",
       [](std::string& zip, const Member& m) {
         for (size_t i = 0; i < 64; ++i) zip[m.data + 20000 + i] ^= 0x55;
       }},
      // A member decoded in blocks, damaged past its first block.
      {"deflated, the large member's data", "deflated.zip", "Data/large.bin",
       [](std::string& zip, const Member& m) {
         for (size_t i = 0; i < 64; ++i) zip[m.data + (3u << 20) + i] ^= 0x55;
       }},
      {"stored, the large member's data", "stored.zip", "Data/large.bin",
       [](std::string& zip, const Member& m) { zip[m.data + (9u << 20)] ^= 0x01; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.row);
    std::string zip = Bytes(dir_.path() / row.archive);
    if (row.harm != nullptr) row.harm(zip, Find(zip, row.damaged));
    const fs::path container = dir_.path() / "harmed.exe";
    WriteFile(container, TinyPe() + zip);
    const fs::path dest = dir_.path() / "dest";
    fs::remove_all(dest);
    fs::create_directories(dest);
    std::uint64_t last_done = 0;
    std::uint64_t announced = 0;
    const auto extracted = os::ExtractArchive(
        container.string(), dest.string(),
        [&](std::uint64_t done, std::uint64_t total) {
          EXPECT_GE(done, last_done);  // told on one thread, never backwards
          last_done = done;
          announced = total;
        },
        no_cancel_);
    EXPECT_FALSE(HasTemporaries(dest));
    if (row.damaged.empty()) {
      ASSERT_TRUE(extracted.ok()) << extracted.error().what();
      for (const auto& [name, content] : source_.files) {
        EXPECT_TRUE(Bytes(dest / name) == content) << name;
      }
      EXPECT_EQ(extracted->files, source_.files.size());
      EXPECT_EQ(last_done, announced);
      EXPECT_EQ(extracted->bytes, announced);
      continue;
    }
    ASSERT_FALSE(extracted.ok()) << "installed";
    EXPECT_EQ(extracted.error().problem(), os::ArchiveProblem::kDamaged)
        << extracted.error().what();
    EXPECT_EQ(extracted.error().entry(), row.damaged) << extracted.error().what();
    EXPECT_FALSE(fs::exists(dest / row.damaged));
    for (const auto& [name, content] : source_.files) {
      if (fs::exists(dest / name)) {
        EXPECT_TRUE(Bytes(dest / name) == content) << name;
      }
    }
  }
}

// Cancel, set at the first progress while the pool decodes, ends the
// extraction with kCancelled before every file is out: what landed is
// whole, no temporary stays.
TEST_F(ZipOnAllCores, CancelStopsThePoolBetweenBlocks) {
  for (const char* archive : {"deflated.zip", "stored.zip"}) {
    SCOPED_TRACE(archive);
    const fs::path dest = dir_.path() / "dest" / archive;
    fs::create_directories(dest);
    std::atomic<bool> cancel{false};
    const auto extracted = os::ExtractArchive(
        Of(archive).string(), dest.string(), [&](std::uint64_t, std::uint64_t) { cancel = true; },
        cancel);
    ASSERT_FALSE(extracted.ok()) << "not cancelled";
    EXPECT_EQ(extracted.error().problem(), os::ArchiveProblem::kCancelled);
    // Far from done at the first block when it is inflated; stored, it is
    // copied so fast that a loaded machine may report the first progress
    // only after it landed (seen on 2 cores under AddressSanitizer).
    if (std::string_view(archive) == "deflated.zip") {
      EXPECT_FALSE(fs::exists(dest / "Data" / "large.bin"));
    }
    EXPECT_FALSE(HasTemporaries(dest));
    for (const auto& [name, content] : source_.files) {
      if (fs::exists(dest / name)) {
        EXPECT_TRUE(Bytes(dest / name) == content) << name;
      }
    }
  }
}

// A destination that runs out of room while the pool writes (a file system
// with blocks to spare but few files, which the free space does not show)
// fails with kWriteFailed naming an entry; what landed is whole, no
// temporary stays.  And one with too few blocks gets nothing, before the
// pool starts.  Needs tmpfs mounts of its own (root).
TEST_F(ZipOnAllCores, NoRoomFailsCleanly) {
  const fs::path small = dir_.path() / "small";
  fs::create_directories(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,nr_inodes=8") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
  }
  const auto extracted =
      os::ExtractArchive(Of("deflated.zip").string(), small.string(), nullptr, no_cancel_);
  const bool temporaries = HasTemporaries(small);
  std::vector<std::string> broken;
  for (const auto& [name, content] : source_.files) {
    if (fs::exists(small / name) && Bytes(small / name) != content) broken.push_back(name);
  }
  umount(small.c_str());
  ASSERT_FALSE(extracted.ok()) << "extracted";
  EXPECT_EQ(extracted.error().problem(), os::ArchiveProblem::kWriteFailed)
      << extracted.error().what();
  EXPECT_FALSE(extracted.error().entry().empty());
  EXPECT_FALSE(temporaries);
  EXPECT_TRUE(broken.empty()) << broken.front();

  ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m"), 0);
  const auto refused =
      os::ExtractArchive(Of("stored.zip").string(), small.string(), nullptr, no_cancel_);
  const bool empty = fs::is_empty(small);
  umount(small.c_str());
  ASSERT_FALSE(refused.ok()) << "extracted";
  EXPECT_EQ(refused.error().problem(), os::ArchiveProblem::kNoRoom) << refused.error().what();
  EXPECT_TRUE(empty);
}

}  // namespace
