// The registry keys a package's Pelgar.reg touches, kept before the import
// and put back by --uninstall, with the real program and the real Wine: a
// value changed, a value added, a key made below a parent that was missing.
// After the uninstall the key exports byte for byte as before and the new
// parent is gone.  A record edited by hand to name a key right below a
// hive is refused, and nothing is touched.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../unit/fixture.h"
#include "os/text.h"
#include "prefix.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteFile;

using RealWine = wine_tests::RealWineTest;

constexpr char kKept[] = "HKEY_CURRENT_USER\\Software\\Pelgar Record Test\\Game";
constexpr char kNewParent[] = "HKEY_CURRENT_USER\\Software\\Pelgar Record New";

// UTF-8 text as the registry tool's UTF-16LE form, with its byte order mark.
std::string Utf16(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  for (const char16_t c : os::ToUtf16(os::Utf8(utf8))) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

class RegistryRecord : public RealWine {
 protected:
  // The registry tool in the prefix; its exit code.  Wine reads its
  // arguments in the locale's character set: UTF-8, for the Cyrillic key,
  // whatever locale the tests run in (a fresh system's is POSIX).
  int Reg(const std::string& arguments) const {
    const int status = wine_tests::InPrefix(
        prefix_, "LC_ALL=C.UTF-8 '" + wine64_.string() + "' reg " + arguments + " >/dev/null 2>&1");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The key as the tool exports it, read from the file.
  std::string Export(const std::string& key) const {
    const fs::path file = package_.path() / "export.reg";
    fs::remove(file);
    EXPECT_EQ(Reg("export '" + key + "' 'Z:" + file.string() + "' /y"), 0) << key;
    return fs::exists(file) ? ReadFile(file) : std::string();
  }
  int Pelgar(const std::string& arguments) const {
    const int status =
        std::system(("cd '" + package_.path().string() + "' && timeout -s KILL 120 ./Pelgar " +
                     arguments + " >out.txt 2>&1")
                        .c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Out() const { return ReadFile(package_.path() / "out.txt"); }
};

TEST_F(RegistryRecord, KeysAreKeptBeforeTheImportAndPutBackByTheUninstall) {
  const fs::path package = package_.path();
  fs::copy_file(PELGAR_BINARY, package / "Pelgar");
  WriteFile(package / "Pelgar.ini", "[main]\nfname=MyMod\nitype=simple\n");
  const std::string body = std::string("[") + kKept +
                           "]\r\n\"Changed\"=\"new\"\r\n\"Added\"=dword:00000007\r\n\r\n[" +
                           kNewParent + "\\Мод\\Sub]\r\n\"Made\"=\"yes\"\r\n";
  const struct {
    const char* why;
    std::string file;
    bool container;  // a native container besides: a record that also holds files
  } rows[] = {
      {"the UTF-16LE form, a Cyrillic key, and nothing but the registry file",
       Utf16("Windows Registry Editor Version 5.00\r\n\r\n" + body), false},
      {"the ANSI form (the Cyrillic key in Windows-1251), with a container",
       "REGEDIT4\r\n\r\n[" + std::string(kKept) +
           "]\r\n\"Changed\"=\"new\"\r\n\"Added\"=dword:00000007\r\n\r\n[" + kNewParent +
           "\\\xCC\xEE\xE4\\Sub]\r\n\"Made\"=\"yes\"\r\n",
       true},
  };
  const fs::path games = prefix_ / "drive_c" / "Games" / "Registry record";
  const fs::path dest = games / "MyMod";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(games);
    fs::create_directories(games);
    Reg("delete 'HKEY_CURRENT_USER\\Software\\Pelgar Record Test' /f");
    Reg(std::string("delete '") + kNewParent + "' /f");
    ASSERT_EQ(Reg(std::string("add '") + kKept + "' /v Changed /d old /f"), 0);
    ASSERT_EQ(Reg(std::string("add '") + kKept + "\\Below' /v Kept /t REG_DWORD /d 3 /f"), 0);
    const std::string before = Export(kKept);
    ASSERT_FALSE(before.empty());
    WriteFile(package / "Pelgar.reg", row.file);
    fs::remove(package / "main_container.exe");
    if (row.container) {
      WriteFile(
          package / "main_container.exe",
          "#!/bin/sh\nd=\"${2#-o}\"\nmkdir -p \"$d/Data\" && echo mod > \"$d/Data/mod.txt\"\n");
      fs::permissions(package / "main_container.exe", fs::perms(0755));
    }

    ASSERT_EQ(Pelgar("--unattended --no-shortcut --destination '" + games.string() + "'"), 0)
        << Out();
    const std::string record = ReadFile(dest / ".pelgar/1/record.txt");
    EXPECT_NE(record.find("registry\tHKEY_CURRENT_USER\\\\Software\\\\Pelgar Record "
                          "Test\\\\Game\t1\n"),
              std::string::npos)
        << "the existing key exported: " << record;
    EXPECT_NE(record.find("registry\tHKEY_CURRENT_USER\\\\Software\\\\Pelgar Record New\t-\n"),
              std::string::npos)
        << "the highest missing parent of the new key: " << record;
    EXPECT_EQ(ReadFile(dest / ".pelgar/1/Pelgar.reg"), row.file) << "the registry file kept";
    EXPECT_EQ(Reg(std::string("query '") + kKept + "' /v Added"), 0) << "imported";
    EXPECT_NE(Export(kKept), before);
    EXPECT_EQ(Reg(std::string("query '") + kNewParent + "' /ve"), 0) << Out();
    // (The ANSI form's key is named as the prefix's code page reads it.)
    if (!row.container) {
      EXPECT_EQ(Reg(std::string("query '") + kNewParent + "\\Мод\\Sub' /v Made"), 0) << Out();
    }

    // Edited by hand to name a key right below a hive: refused, nothing done.
    const fs::path record_file = dest / ".pelgar/1/record.txt";
    WriteFile(record_file, record + "registry\tHKEY_CURRENT_USER\\\\Software\t-\n");
    EXPECT_EQ(Pelgar("--uninstall '" + dest.string() + "'"), 2) << Out();
    EXPECT_NE(Out().find("names no registry key an installation keeps"), std::string::npos)
        << Out();
    EXPECT_EQ(Reg(std::string("query '") + kKept + "' /v Added"), 0) << "untouched";
    EXPECT_EQ(Reg(std::string("query '") + kNewParent + "' /ve"), 0) << "untouched";
    WriteFile(record_file, record);

    EXPECT_EQ(Pelgar("--uninstall '" + dest.string() + "'"), 0) << Out();
    EXPECT_EQ(Export(kKept), before) << "the key byte for byte as before";
    EXPECT_EQ(Reg(std::string("query '") + kNewParent + "' /ve"), 1)
        << "the parent the import made is gone";
    EXPECT_FALSE(fs::exists(dest)) << "the folder the installation made, with its record";
  }
  Reg("delete 'HKEY_CURRENT_USER\\Software\\Pelgar Record Test' /f");
  fs::remove_all(games);
  EXPECT_EQ(WaitForTheServer(), 0);
}

// An import that fails (a file the registry tool will not read, its keys
// named all the same) fails the installation after the keys were kept:
// the uninstall puts back what is there and takes a key that never came
// for one already gone, so it ends as it would after a killed installer.
TEST_F(RegistryRecord, AnInstallationWhoseImportFailedIsUndoneToo) {
  const fs::path package = package_.path();
  fs::copy_file(PELGAR_BINARY, package / "Pelgar");
  WriteFile(package / "Pelgar.ini", "[main]\nfname=MyMod\nitype=simple\n");
  WriteFile(package / "Pelgar.reg", std::string("Not a registry file\r\n[") + kKept +
                                        "]\r\n\"Changed\"=\"new\"\r\n[" + kNewParent +
                                        "\\Sub]\r\n");
  const fs::path games = prefix_ / "drive_c" / "Games" / "Registry failed";
  const fs::path dest = games / "MyMod";
  fs::remove_all(games);
  fs::create_directories(games);
  Reg("delete 'HKEY_CURRENT_USER\\Software\\Pelgar Record Test' /f");
  Reg(std::string("delete '") + kNewParent + "' /f");
  ASSERT_EQ(Reg(std::string("add '") + kKept + "' /v Changed /d old /f"), 0);
  const std::string before = Export(kKept);

  EXPECT_EQ(Pelgar("--unattended --no-shortcut --destination '" + games.string() + "'"), 1)
      << Out();
  EXPECT_NE(Out().find("reg ended with exit code 1"), std::string::npos) << Out();
  const std::string record = ReadFile(dest / ".pelgar/1/record.txt");
  EXPECT_NE(record.find("registry\tHKEY_CURRENT_USER\\\\Software\\\\Pelgar Record New\t-\n"),
            std::string::npos)
      << record;
  EXPECT_EQ(Pelgar("--uninstall '" + dest.string() + "'"), 0) << Out();
  EXPECT_EQ(Export(kKept), before);
  EXPECT_EQ(Reg(std::string("query '") + kNewParent + "' /ve"), 1);
  EXPECT_FALSE(fs::exists(dest / ".pelgar")) << "the record went with it";
  Reg("delete 'HKEY_CURRENT_USER\\Software\\Pelgar Record Test' /f");
  fs::remove_all(games);
  EXPECT_EQ(WaitForTheServer(), 0);
}

}  // namespace
