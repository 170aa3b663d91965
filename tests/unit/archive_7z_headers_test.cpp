// 7z archives whose methods some releases of the archive library cannot
// read, found from the archive's headers.
#include <filesystem>
#include <string>

#include "archive_fixture.h"
#include "os/archive.h"

namespace {

using namespace archive_testing;  // the shared fixture and its helpers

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
