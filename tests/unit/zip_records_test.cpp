// The zip records that the packer, the container program and the Windows
// checker share (os/zip_records.h), read from an archive another tool made:
// Python's zipfile, which writes the zip64 field of an entry over 4 GiB in
// full.  The archive is streamed to a sink that keeps only its tail (its
// data is over 8 GiB of zeros), so nothing large touches the disk.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "os/zip_records.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;

// Three entries: 4 GiB + 3 stored zeros, then a small file and 4 GiB + 3
// deflated zeros, both past 4 GiB.  The last one's zip64 field holds its
// size, its packed size and its offset, three different numbers: any two
// read in each other's place show.  Prints the archive's length, then each
// entry's name, size, packed size and offset as zipfile wrote them.
constexpr const char* kMakeArchive = R"(
import sys, zipfile
class Tail:
    def __init__(self): self.n = 0; self.tail = bytearray()
    def write(self, b):
        self.n += len(b); self.tail += b
        if len(self.tail) > 2 << 20: del self.tail[:len(self.tail) - (1 << 20)]
        return len(b)
    def flush(self): pass
sink = Tail()
z = zipfile.ZipFile(sink, "w")
chunk = bytes(1 << 22)
big = (4 << 30) + 3
for name, method in (("stored.bin", zipfile.ZIP_STORED), ("small.txt", None),
                     ("deflated.bin", zipfile.ZIP_DEFLATED)):
    i = zipfile.ZipInfo(name, (2021, 5, 3, 0, 0, 0))
    if method is None:
        with z.open(i, "w") as f: f.write(b"hello")
        continue
    i.compress_type = method
    i._compresslevel = 1
    with z.open(i, "w", force_zip64=True) as f:
        left = big
        while left:
            n = min(left, len(chunk)); f.write(chunk if n == len(chunk) else chunk[:n]); left -= n
z.close()
open(sys.argv[1], "wb").write(sink.tail)
print(sink.n)
for i in z.infolist(): print(i.filename, i.file_size, i.compress_size, i.header_offset)
)";

TEST(ZipRecords, Zip64FieldReadInItsPublishedOrder) {
  TempDir dir;
  const fs::path script = dir.path() / "make.py";
  const fs::path tail_file = dir.path() / "tail.bin";
  const fs::path listing = dir.path() / "listing.txt";
  testing_support::WriteFile(script, kMakeArchive);
  const std::string command = "python3 '" + script.string() + "' '" + tail_file.string() + "' > '" +
                              listing.string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "python3 could not make the archive";

  std::istringstream lines(ReadFile(listing));
  std::uint64_t length = 0;
  lines >> length;
  struct Expected {
    std::string name;
    std::uint64_t size = 0, packed = 0, header = 0;
  };
  std::vector<Expected> expected;
  for (Expected e; lines >> e.name >> e.size >> e.packed >> e.header;) expected.push_back(e);
  ASSERT_EQ(expected.size(), 3u);
  // The premise: the last entry's three numbers are all past 32 bits and differ.
  const Expected& last = expected.back();
  ASSERT_GT(last.size, os::zip::kMax32);
  ASSERT_LT(last.packed, last.header);
  ASSERT_GT(last.header, os::zip::kMax32);

  const std::string tail = ReadFile(tail_file);
  const auto* bytes = reinterpret_cast<const unsigned char*>(tail.data());
  const std::uint64_t base = length - tail.size();
  os::zip::Directory directory;
  ASSERT_TRUE(os::zip::FindDirectory(bytes, tail.size(), base, directory));
  EXPECT_EQ(directory.count, 3u);
  EXPECT_EQ(directory.shift, 0u);
  ASSERT_GE(directory.start, base);
  const unsigned char* p = bytes + (directory.start - base);
  auto left = static_cast<std::size_t>(directory.size);
  ASSERT_LE(directory.start - base + directory.size, tail.size());
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    os::zip::CentralEntry entry;
    ASSERT_TRUE(os::zip::ReadCentral(p, left, entry));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry.name), entry.name_size), e.name);
    EXPECT_EQ(entry.size, e.size);
    EXPECT_EQ(entry.packed, e.packed);
    EXPECT_EQ(entry.header, e.header);
    p += entry.record_size;
    left -= entry.record_size;
  }
  EXPECT_EQ(left, 0u);
}

// Overlapping entries are found whatever the directory's order: the spans
// are sorted in place (a heap sort, so a directory listed backwards costs
// no more than one in order).
TEST(ZipRecords, OverlapFoundInAnyOrder) {
  constexpr std::size_t kCount = 1001;
  struct Case {
    const char* order;
    std::size_t (*position)(std::size_t);  // where span i is listed
  };
  const Case cases[] = {
      {"in order", [](std::size_t i) { return i; }},
      {"backwards", [](std::size_t i) { return kCount - 1 - i; }},
      {"scattered", [](std::size_t i) { return i * 577 % kCount; }},  // 577 is prime to 1001
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    std::vector<os::zip::Span> spans(kCount);
    // Adjacent spans of varying lengths: touching is not overlapping.
    std::uint64_t at = 1000;
    for (std::size_t i = 0; i < kCount; ++i) {
      spans[c.position(i)] = {at, at + 30 + i % 7};
      at += 30 + i % 7;
    }
    std::vector<os::zip::Span> sorted = spans;
    EXPECT_FALSE(os::zip::AnyOverlap(sorted.data(), sorted.size()));
    for (std::size_t i = 1; i < kCount; ++i) ASSERT_LE(sorted[i - 1].end, sorted[i].start);
    // One byte more for a span in the middle runs into the next one.
    spans[c.position(500)].end += 1;
    EXPECT_TRUE(os::zip::AnyOverlap(spans.data(), spans.size()));
  }
  // Two entries on one header, however short.
  os::zip::Span same[] = {{40, 70}, {0, 40}, {40, 70}};
  EXPECT_TRUE(os::zip::AnyOverlap(same, 3));
}

}  // namespace
