// Archives listed and tested through the archive library, and the names
// they store.
#include <filesystem>
#include <map>
#include <string>

#include "archive_fixture.h"
#include "os/archive.h"

namespace {

using namespace archive_testing;  // the shared fixture and its helpers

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

}  // namespace
