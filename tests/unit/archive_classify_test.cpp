// What a container is, told from its bytes alone.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "archive_fixture.h"
#include "os/archive.h"

namespace {

using namespace archive_testing;  // the shared fixture and its helpers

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

}  // namespace
