// The packager's checker: one small broken package per mistake, the demo
// package and the packaging guide's example, and the program's exit codes and
// JSON.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>

#include "check/PackageCheck.h"
#include "unit/fixture.h"
#include "unit/hostile_pictures.h"

namespace {

using check::Severity;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TinyPe;
using testing_support::WriteFile;
namespace fs = std::filesystem;

constexpr const char* kGoodSettings =
    "[main]\n"                // 1
    "language=0\n"            // 2
    "fname=My Mod\n"          // 3
    "itype=simple\n"          // 4
    "pageE=PelgarE.htm\n"     // 5
    "pageR=PelgarR.htm\n"     // 6
    "\n"                      // 7
    "[link]\n"                // 8
    "flink=System/Run.exe\n"  // 9
    "fdesc=My mod\n"          // 10
    "fparam=-window\n"        // 11
    "\n"                      // 12
    "[run]\n"                 // 13
    "frun=readme.txt\n";      // 14

constexpr const char* kScript = "#!/bin/sh\nexit 0\n";
// Only the first bytes tell what a program is.
constexpr std::string_view kWindowsProgram("MZ\x90\0\3\0\0\0", 8);
constexpr std::string_view kLinuxProgram(
    "\x7f"
    "ELF\2\1\1\0",
    8);

// A package that passes: the installer, its settings, pages and containers.
class Package {
 public:
  enum class For { Linux, Windows };
  explicit Package(For system = For::Linux) {
    const bool windows = system == For::Windows;
    Program(windows ? "Pelgar.exe" : "Pelgar", windows ? kWindowsProgram : kLinuxProgram);
    Write("Pelgar.ini", kGoodSettings);
    Write("PelgarE.htm", "<p>Welcome</p>");
    Write("PelgarR.htm", "<p>Welcome</p>");
    for (const char* c : {"main_container.exe", "data_container.exe"})
      Program(c, windows ? kWindowsProgram : kScript);
  }

  void Write(const std::string& name, std::string_view bytes) const {
    WriteFile(dir_.path() / name, bytes);
  }
  void Program(const std::string& name, std::string_view bytes) const {
    Write(name, bytes);
    chmod(Path(name).c_str(), 0755);
  }
  void Remove(const std::string& name) const { fs::remove_all(dir_.path() / name); }
  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }
  std::string Dir() const { return dir_.path().string(); }
  // Replaces the first occurrence of `from` in the settings file.
  void Edit(const std::string& from, const std::string& to) const {
    std::string ini = ReadFile(dir_.path() / "Pelgar.ini");
    const auto at = ini.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    ini.replace(at, from.size(), to);
    Write("Pelgar.ini", ini);
  }

  check::Report Check() const {
    check::Options options;
    options.folder = Dir();
    return check::CheckPackage(options);
  }

 private:
  TempDir dir_;
};

std::string Describe(const check::Report& r) {
  std::string out;
  for (const check::Finding& f : r.findings)
    out += std::string(check::SeverityName(f.severity)) + " " + f.file + ":" +
           std::to_string(f.line) + " " + f.key + ": " + f.message + "\n";
  return out;
}

// A JPEG of the given size, made by the same library the installer decodes
// with.
std::string Jpeg(int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0x336699ff);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, nullptr);
  std::string bytes(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return bytes;
}

std::string Utf16(std::string_view ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// A self-extracting container as packagers make them: the Windows program
// with a 7-Zip archive of `files` appended, made by 7zz.  `damaged` flips a
// byte of the packed data.
std::string Container(const std::vector<std::string>& files, bool damaged = false) {
  const TempDir dir;
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
  for (const std::string& f : files) WriteFile(dir.path() / "content" / f, text + f);
  const std::string command =
      "cd '" + (dir.path() / "content").string() + "' && 7zz a -bd ../a.7z . >/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  std::string archive = ReadFile(dir.path() / "a.7z");
  if (damaged) archive[40] = static_cast<char>(archive[40] ^ 0x55);
  return TinyPe() + archive;
}

// A container whose archive is made in a fresh folder holding a.txt by
// `command` (run there, writing ../a.<ext>); `after` changes its bytes.
std::string ContainerMadeBy(const std::string& command, const std::string& ext,
                            const std::function<void(std::string&)>& after = nullptr) {
  const TempDir dir;
  WriteFile(dir.path() / "content" / "a.txt", std::string(3000, 'a') + "end");
  const std::string run = "cd '" + (dir.path() / "content").string() + "' && " + command;
  if (std::system(run.c_str()) != 0) return {};
  std::string archive = ReadFile(dir.path() / ("a." + ext));
  if (after) after(archive);
  return TinyPe() + archive;
}

// Another tool's installer (makensis) with a stored 7z among its files.
std::string OtherToolsInstaller() {
  const TempDir dir;
  WriteFile(dir.path() / "inner.7z", ContainerMadeBy("7zz a -bd ../a.7z . >/dev/null", "7z"));
  return testing_support::NsisInstaller(dir.path() / "inner.7z");
}

// --- One mistake per row ------------------------------------------------------

struct Mistake {
  const char* name;
  Package::For system;
  std::function<void(const Package&)> make;
  Severity severity;
  const char* file;
  int line;               // the line named (0: the file as a whole)
  const char* key;        // the key named ("" for none)
  const char* says = "";  // a part of the message that tells this mistake from its neighbours
};

// A package of one container, main_container.exe holding `container`.
void OnlyMain(const Package& p, const std::string& container) {
  p.Write("main_container.exe", container);
  p.Remove("data_container.exe");
}

// A second [main] holding what the first one does.
constexpr const char* kMainAgain =
    "[main]\nlanguage=0\nfname=My Mod\nitype=simple\npageE=PelgarE.htm\npageR=PelgarR.htm\n[run]";

using L = Package::For;
const auto kLinux = L::Linux;
const auto kWindows = L::Windows;

const Mistake kMistakes[] = {
    // The settings file.
    {"SettingsMissing", kLinux, [](const Package& p) { p.Remove("Pelgar.ini"); }, Severity::Error,
     "Pelgar.ini", 0, ""},
    {"SettingsNotNamedAfterTheInstaller", kWindows,
     [](const Package& p) {
       p.Remove("Pelgar.exe");
       p.Program("Setup.exe", kWindowsProgram);
     },
     Severity::Error, "Setup.ini", 0, "", "not Pelgar.ini"},
    {"SettingsInOtherLetterCaseOnLinux", kLinux,
     [](const Package& p) {
       p.Write("pelgar.ini", ReadFile(p.Path("Pelgar.ini")));
       p.Remove("Pelgar.ini");
     },
     Severity::Error, "Pelgar.ini", 0, ""},
    {"ByteOrderMarkHidesTheFirstSection", kLinux,
     [](const Package& p) { p.Edit("[main]", "\xEF\xBB\xBF[main]"); }, Severity::Error,
     "Pelgar.ini", 1, "", "byte-order mark"},
    {"Utf16Settings", kWindows,
     [](const Package& p) { p.Write("Pelgar.ini", Utf16(kGoodSettings)); }, Severity::Error,
     "Pelgar.ini", 0, ""},
    {"Utf8TextForWindows", kWindows,
     [](const Package& p) { p.Edit("fname=My Mod", "fname=\xD0\x9C\xD0\xBE\xD0\xB4"); },
     Severity::Error, "Pelgar.ini", 3, "[main] fname"},
    // Written on Windows: read as Windows-1251 and converted, worth a warning.
    {"Windows1251TextForLinux", kLinux,
     [](const Package& p) { p.Edit("fname=My Mod", "fname=\xCC\xEE\xE4"); }, Severity::Warning,
     "Pelgar.ini", 3, "[main] fname", "read as Windows-1251"},
    {"Windows1251InACommentForLinux", kLinux,
     [](const Package& p) { p.Edit("[link]", "; \xCC\xEE\xE4\n[link]"); }, Severity::Warning,
     "Pelgar.ini", 8, ""},
    {"TrailingComment", kLinux,
     [](const Package& p) { p.Edit("itype=simple", "itype=simple       ; simple | gothic"); },
     Severity::Error, "Pelgar.ini", 4, "[main] itype", "runs to the end"},
    {"TrailingCommentOnTheDescription", kLinux,
     [](const Package& p) { p.Edit("fdesc=My mod", "fdesc=My mod ; comment"); }, Severity::Warning,
     "Pelgar.ini", 10, "[link] fdesc"},
    {"HeaderWithAComment", kLinux, [](const Package& p) { p.Edit("[link]", "[link] ; shortcut"); },
     Severity::Error, "Pelgar.ini", 8, ""},
    {"HashIsNoComment", kLinux, [](const Package& p) { p.Edit("[link]\n", "[link]\n# x=y\n"); },
     Severity::Warning, "Pelgar.ini", 9, "[link] # x", "comment"},
    {"KeyBeforeAnySection", kLinux,
     [](const Package& p) { p.Edit("[main]", "itype=simple\n[main]"); }, Severity::Error,
     "Pelgar.ini", 1, ""},
    {"KeyInTheWrongSection", kLinux,
     [](const Package& p) { p.Edit("fname=My Mod", "fname=My Mod\nflink=Run.exe"); },
     Severity::Error, "Pelgar.ini", 4, "[main] flink"},
    {"UnknownKey", kLinux,
     [](const Package& p) { p.Edit("fname=My Mod", "fname=My Mod\nfnme=My Mod"); },
     Severity::Warning, "Pelgar.ini", 4, "[main] fnme"},
    {"UnknownSectionHoldingAKey", kLinux, [](const Package& p) { p.Edit("[run]", "[rnu]"); },
     Severity::Error, "Pelgar.ini", 13, "[rnu]"},
    {"LineWithoutEquals", kLinux, [](const Package& p) { p.Edit("fdesc=My mod", "fdesc My mod"); },
     Severity::Warning, "Pelgar.ini", 10, ""},
    // Install type and product name.
    {"InstallTypeInOtherCase", kLinux,
     [](const Package& p) { p.Edit("itype=simple", "itype=Simple"); }, Severity::Error,
     "Pelgar.ini", 4, "[main] itype", "letter case"},
    {"InstallTypeUnknown", kLinux,
     [](const Package& p) { p.Edit("itype=simple", "itype=gothic2"); }, Severity::Error,
     "Pelgar.ini", 4, "[main] itype"},
    {"InstallTypeMissing", kLinux, [](const Package& p) { p.Edit("itype=simple\n", ""); },
     Severity::Error, "Pelgar.ini", 0, "[main] itype"},
    {"ProductNameEmptyForSimple", kLinux,
     [](const Package& p) { p.Edit("fname=My Mod", "fname="); }, Severity::Error, "Pelgar.ini", 3,
     "[main] fname"},
    {"ProductNameWithASlash", kLinux,
     [](const Package& p) { p.Edit("fname=My Mod", "fname=My/Mod"); }, Severity::Error,
     "Pelgar.ini", 3, "[main] fname"},
    {"ProductNameWithABackslash", kWindows,
     [](const Package& p) { p.Edit("fname=My Mod", "fname=My\\Mod"); }, Severity::Error,
     "Pelgar.ini", 3, "[main] fname"},
    {"ProductNameWithDotDot", kLinux, [](const Package& p) { p.Edit("fname=My Mod", "fname=.."); },
     Severity::Error, "Pelgar.ini", 3, "[main] fname"},
    {"ProductNameADeviceOnWindows", kWindows,
     [](const Package& p) { p.Edit("fname=My Mod", "fname=CON"); }, Severity::Error, "Pelgar.ini",
     3, "[main] fname", "Windows can hold"},
    {"ProductNameEndingInADotOnWindows", kWindows,
     [](const Package& p) { p.Edit("fname=My Mod", "fname=My Mod."); }, Severity::Error,
     "Pelgar.ini", 3, "[main] fname", "Windows can hold"},
    {"LanguageNeitherZeroNorOne", kLinux,
     [](const Package& p) { p.Edit("language=0", "language=257"); }, Severity::Warning,
     "Pelgar.ini", 2, "[main] language"},
    // Welcome pages, per language.
    {"EnglishPageInOtherCase", kLinux,
     [](const Package& p) { p.Edit("pageE=PelgarE.htm", "pageE=pelgare.htm"); }, Severity::Error,
     "Pelgar.ini", 5, "[main] pageE", "letter case"},
    {"RussianPageUnknown", kLinux,
     [](const Package& p) { p.Edit("pageR=PelgarR.htm", "pageR=Welcome.htm"); }, Severity::Error,
     "Pelgar.ini", 6, "[main] pageR"},
    {"RussianKeyNamesTheEnglishPage", kLinux,
     [](const Package& p) { p.Edit("pageR=PelgarR.htm", "pageR=PelgarE.htm"); }, Severity::Error,
     "Pelgar.ini", 6, "[main] pageR", "other language"},
    {"EnglishPageNamedButMissing", kLinux, [](const Package& p) { p.Remove("PelgarE.htm"); },
     Severity::Error, "Pelgar.ini", 5, "[main] pageE"},
    {"RussianPageFileInOtherCaseOnLinux", kLinux,
     [](const Package& p) {
       p.Remove("PelgarR.htm");
       p.Write("pelgarr.htm", "<p/>");
     },
     Severity::Error, "Pelgar.ini", 6, "[main] pageR", "pelgarr.htm"},
    {"RussianPageMissing", kLinux, [](const Package& p) { p.Edit("pageR=PelgarR.htm\n", ""); },
     Severity::Warning, "Pelgar.ini", 0, "[main] pageR"},
    // Containers.
    {"NoContainer", kLinux,
     [](const Package& p) {
       p.Remove("main_container.exe");
       p.Remove("data_container.exe");
     },
     Severity::Error, "main_container.exe", 0, ""},
    {"OneContainerMissing", kLinux, [](const Package& p) { p.Remove("data_container.exe"); },
     Severity::Note, "data_container.exe", 0, "", "skipped"},
    {"ContainerNotExecutable", kLinux,
     [](const Package& p) { chmod(p.Path("main_container.exe").c_str(), 0644); }, Severity::Error,
     "main_container.exe", 0, "", "not executable"},
    {"ContainerNotAProgram", kLinux,
     [](const Package& p) { p.Program("data_container.exe", "PK\3\4"); }, Severity::Error,
     "data_container.exe", 0, ""},
    {"ContainerAFolder", kLinux,
     [](const Package& p) {
       p.Remove("main_container.exe");
       fs::create_directory(p.Path("main_container.exe"));
     },
     Severity::Error, "main_container.exe", 0, "",
     "a folder, not a program: the installation stops"},
    {"ContainerAFolderForWindows", kWindows,
     [](const Package& p) {
       p.Remove("data_container.exe");
       fs::create_directory(p.Path("data_container.exe"));
     },
     Severity::Error, "data_container.exe", 0, "",
     "a folder, not a program: the installation stops"},
    {"ContainerAFifo", kLinux,
     [](const Package& p) {
       p.Remove("main_container.exe");
       mkfifo(p.Path("main_container.exe").c_str(), 0755);
     },
     Severity::Error, "main_container.exe", 0, "", "a named pipe (FIFO), not a program"},
    {"ContainerALinkToADevice", kLinux,
     [](const Package& p) {
       p.Remove("data_container.exe");
       fs::create_symlink("/dev/zero", p.Path("data_container.exe"));
     },
     Severity::Error, "data_container.exe", 0, "", "a device, not a program"},
    {"InstallerNotExecutable", kLinux,
     [](const Package& p) { chmod(p.Path("Pelgar").c_str(), 0644); }, Severity::Error, "Pelgar", 0,
     "", "not executable"},
    {"ScriptContainerForWindows", kWindows,
     [](const Package& p) { p.Program("main_container.exe", kScript); }, Severity::Error,
     "main_container.exe", 0, ""},
    {"WindowsProgramWithoutArchiveForLinux", kLinux,
     [](const Package& p) { p.Program("main_container.exe", TinyPe()); }, Severity::Warning,
     "main_container.exe", 0, "", "Wine"},
    {"DamagedArchive", kWindows,
     [](const Package& p) { p.Write("data_container.exe", Container({"readme.txt"}, true)); },
     Severity::Error, "data_container.exe", 0, "", "damaged"},
    {"TruncatedArchive", kLinux,
     [](const Package& p) {
       const std::string whole = Container({"System/Run.exe", "readme.txt"});
       p.Write("main_container.exe", whole.substr(0, whole.size() - 40));
     },
     Severity::Error, "main_container.exe", 0, "", "damaged"},
    {"ChecksumOfAStoredZip", kLinux,
     [](const Package& p) {
       p.Write("main_container.exe",
               ContainerMadeBy("zip -q0 ../a.zip a.txt", "zip", [](std::string& a) {
                 a[30 + 5 + 1000] ^= 0x55;  // in the stored data of a.txt
               }));
     },
     Severity::Error, "main_container.exe", 0, "", "damaged or incomplete in \"a.txt\""},
    {"MethodNotSupportedIsNotDamaged", kLinux,
     [](const Package& p) {
       p.Write("main_container.exe",
               ContainerMadeBy("7zz a -bd -m0=Deflate64 ../a.7z . >/dev/null", "7z"));
     },
     Severity::Error, "main_container.exe", 0, "", "a method that is not supported"},
    {"LinkChainLeadingOut", kLinux,
     [](const Package& p) {
       p.Write("main_container.exe",
               ContainerMadeBy("mkdir d && ln -s .. d/b && ln -s d/b/d/b/../../../../etc x && "
                               "7zz a -bd -snl ../a.7z . >/dev/null",
                               "7z"));
     },
     Severity::Error, "main_container.exe", 0, "", "unsafe entry \"x\""},
    {"InstallerOfAnotherToolForLinux", kLinux,
     [](const Package& p) { p.Program("main_container.exe", OtherToolsInstaller()); },
     Severity::Warning, "main_container.exe", 0, "",
     "an installer made with another tool: it runs through Wine on Linux"},
    {"SelfExtractorRunningAProgramForLinux", kLinux,
     [](const Package& p) {
       const std::string sfx = ContainerMadeBy("7zz a -bd ../a.7z . >/dev/null", "7z");
       p.Program("main_container.exe", sfx.substr(0, 0x400) +
                                           ";!@Install@!UTF-8!\nRunProgram=\"setup.exe\"\n" +
                                           ";!@InstallEnd@!\n" + sfx.substr(0x400));
     },
     Severity::Warning, "main_container.exe", 0, "", "runs setup.exe"},
    {"RussianVersionOffered", kLinux,
     [](const Package& p) { p.Program("russian_container.exe", kScript); }, Severity::Note,
     "russian_container.exe", 0, "", "will be offered"},
    // What the containers install (their archives listed).
    {"ShortcutTargetInNoArchive", kWindows,
     [](const Package& p) {
       OnlyMain(p, Container({"readme.txt", "System/Game.exe"}));
     },
     Severity::Error, "Pelgar.ini", 9, "[link] flink", "in no container"},
    {"RunFileInNoArchive", kWindows,
     [](const Package& p) { OnlyMain(p, Container({"System/Run.exe"})); }, Severity::Error,
     "Pelgar.ini", 14, "[run] frun", "in no container"},
    {"ShortcutTargetOnlyInTheRussianContainer", kWindows,
     [](const Package& p) {
       OnlyMain(p, Container({"readme.txt"}));
       p.Write("russian_container.exe", Container({"System/Run.exe"}));
     },
     Severity::Warning, "Pelgar.ini", 9, "[link] flink", "only in russian_container.exe"},
    {"ShortcutTargetWithADriveLetter", kWindows,
     [](const Package& p) { p.Edit("flink=System/Run.exe", "flink=C:\\Games\\Run.exe"); },
     Severity::Warning, "Pelgar.ini", 9, "[link] flink", "relative to the destination"},
    {"ShortcutTargetWithADriveLetterOnLinux", kLinux,
     [](const Package& p) { p.Edit("flink=System/Run.exe", "flink=C:Run.exe"); }, Severity::Warning,
     "Pelgar.ini", 9, "[link] flink", "relative to the destination"},
    {"RunFileWithADriveLetter", kLinux,
     [](const Package& p) { p.Edit("frun=readme.txt", "frun=D:/readme.txt"); }, Severity::Warning,
     "Pelgar.ini", 14, "[run] frun", "relative to the destination"},
    {"ShortcutTargetEmpty", kLinux,
     [](const Package& p) {
       p.Edit("flink=System/Run.exe", "flink=");
       p.Edit("fdesc=My mod\n", "");
       p.Edit("fparam=-window\n", "");
     },
     Severity::Note, "Pelgar.ini", 9, "[link] flink"},
    {"ShortcutTargetEmptyButDescribed", kLinux,
     [](const Package& p) { p.Edit("flink=System/Run.exe", "flink="); }, Severity::Warning,
     "Pelgar.ini", 9, "[link] flink"},
    // Repeated sections and keys.
    {"RepeatedKey", kLinux,
     [](const Package& p) { p.Edit("itype=simple", "itype=gothic\nitype=simple"); },
     Severity::Warning, "Pelgar.ini", 4, "[main] itype"},
    {"RepeatedSectionOnLinux", kLinux, [](const Package& p) { p.Edit("[run]", kMainAgain); },
     Severity::Warning, "Pelgar.ini", 1, "[main]"},
    {"RepeatedMainOnWindowsLosesTheLanguage", kWindows,
     [](const Package& p) { p.Edit("[run]", kMainAgain); }, Severity::Error, "Pelgar.ini", 1,
     "[main]", "language the user picks"},
    {"LongLine", kLinux,
     [](const Package& p) { p.Edit("[link]", "; " + std::string(2050, 'x') + "\n[link]"); },
     Severity::Warning, "Pelgar.ini", 8, ""},
    {"LongShortcutTarget", kLinux,
     [](const Package& p) { p.Edit("flink=System/Run.exe", "flink=" + std::string(2045, 'x')); },
     Severity::Error, "Pelgar.ini", 9, "[link] flink", "2,047"},
    // Registry file and banner.
    {"RegistryFileWithoutHeader", kWindows,
     [](const Package& p) { p.Write("Pelgar.reg", "[HKEY_CURRENT_USER\\Software\\My Mod]\r\n"); },
     Severity::Error, "Pelgar.reg", 1, ""},
    {"RegistryFileUtf8Mark", kWindows,
     [](const Package& p) {
       p.Write("Pelgar.reg", "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n");
     },
     Severity::Warning, "Pelgar.reg", 1, ""},
    {"BannerNotAPicture", kLinux, [](const Package& p) { p.Write("Pelgar.jpg", "not a picture"); },
     Severity::Error, "Pelgar.jpg", 0, ""},
    {"PagePictureClaimingTooManyPixels", kLinux,
     [](const Package& p) {
       p.Write("PelgarE.htm", "<p>Welcome<img src='pics/huge.png'></p>");
       p.Write("pics/huge.png", testing_support::Png(30000, 30000));
     },
     Severity::Error, "PelgarE.htm", 0, "",
     "refers to pics/huge.png: The picture is 30000 x 30000 pixels, more than is shown"},
    {"BannerOfAnotherSize", kLinux, [](const Package& p) { p.Write("Pelgar.jpg", Jpeg(200, 300)); },
     Severity::Warning, "Pelgar.jpg", 0, "", "200 x 300"},
};

void PrintTo(const Mistake& m, std::ostream* os) { *os << m.name; }

class MistakeTest : public ::testing::TestWithParam<Mistake> {};

TEST_P(MistakeTest, IsFoundWithItsSeverityAndPlace) {
  const Mistake& m = GetParam();
  const Package package(m.system);
  m.make(package);
  const check::Report report = package.Check();
  bool found = false;
  for (const check::Finding& f : report.findings) {
    found = found || (f.severity == m.severity && f.file == m.file && f.line == m.line &&
                      f.key == m.key && f.message.find(m.says) != std::string::npos);
  }
  EXPECT_TRUE(found) << "expected " << check::SeverityName(m.severity) << " " << m.file << ":"
                     << m.line << " " << m.key << " \"" << m.says << "\"\nfound:\n"
                     << Describe(report);
  EXPECT_EQ(report.ExitCode(), m.severity == Severity::Error ? 1 : 0) << Describe(report);
}

INSTANTIATE_TEST_SUITE_P(Packages, MistakeTest, ::testing::ValuesIn(kMistakes),
                         [](const auto& row) { return std::string(row.param.name); });

// A FIFO in a container's place is told by what it is, never opened: the
// checker would wait for a writer.
TEST(PackageCheck, NeverOpensAFifo) {
  const Package package;
  package.Remove("main_container.exe");
  ASSERT_EQ(mkfifo(package.Path("main_container.exe").c_str(), 0755), 0);
  const testing_support::FifoReaderWatch watch(package.Path("main_container.exe"));
  const check::Report report = package.Check();
  EXPECT_EQ(report.ExitCode(), 1);
  EXPECT_EQ(watch.readers(), 0);
}

// The well-made packages the rows start from: no finding but notes.
TEST(PackageCheck, GoodPackagesPass) {
  for (const L system : {kLinux, kWindows}) {
    const Package package(system);
    // flink as Windows packages write it: both installers take "\\" for a
    // separator and find names in any letter case.
    package.Edit("flink=System/Run.exe", "flink=System\\Run.exe");
    package.Write("main_container.exe", Container({"readme.txt", "SYSTEM/run.exe"}));
    package.Write("data_container.exe", Container({"Data/levels.txt"}));
    package.Write("russian_container.exe", Container({"Data/levels-ru.txt"}));
    package.Write("Pelgar.reg", system == kWindows
                                    ? Utf16("Windows Registry Editor Version 5.00\r\n")
                                    : std::string("REGEDIT4\r\n"));
    package.Program("reg", kScript);
    package.Write("Pelgar.jpg", Jpeg(137, 289));
    const check::Report report = package.Check();
    EXPECT_EQ(report.Count(Severity::Error) + report.Count(Severity::Warning), 0)
        << Describe(report);
    // Every archive was listed, so flink and frun were looked for in them.
    EXPECT_EQ(Describe(report).find("not checked"), std::string::npos) << Describe(report);
    EXPECT_EQ(report.system, system == kWindows ? check::System::Windows : check::System::Linux);
  }
}

// How each key is read: the in-memory reader's value and line; flink through
// the profile functions.
TEST(PackageCheck, ReportsEveryKeyAsTheInstallerReadsIt) {
  const Package package;
  package.Edit("itype=simple", "itype=simple ; comment");
  package.Edit("fdesc=My mod\n", "");
  const check::Report report = package.Check();
  ASSERT_EQ(report.keys.size(), 9u);
  for (const check::KeyReading& k : report.keys) {
    if (k.key == "itype") {
      EXPECT_EQ(k.value, "simple ; comment");
      EXPECT_EQ(k.line, 4);
    }
    if (k.key == "fdesc") {
      EXPECT_FALSE(k.value.has_value());
    }
    EXPECT_EQ(k.profile_reader, k.key == "flink");
  }
  EXPECT_EQ(report.installer, "Pelgar");
  EXPECT_EQ(report.settings_file, "Pelgar.ini");
}

TEST(PackageCheck, UnreadableFolderCannotBeChecked) {
  check::Options options;
  options.folder = "/nonexistent/package";
  EXPECT_THROW(check::CheckPackage(options), check::CouldNotCheck);
}

// --- The program ---------------------------------------------------------------

struct Output {
  int exit_code = -1;
  std::string out;
};

Output RunChecker(const std::string& arguments, const std::string& program = PELGAR_CHECK) {
  Output run;
  FILE* pipe = popen(("'" + program + "' " + arguments + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  const int status = pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

bool JsonParses(const std::string& json) {
  const TempDir dir;
  WriteFile(dir.path() / "report.json", json);
  const std::string command =
      "python3 -m json.tool '" + (dir.path() / "report.json").string() + "' >/dev/null";
  return std::system(command.c_str()) == 0;
}

TEST(PelgarCheck, DemoPackagePasses) {
  const Output text = RunChecker(std::string("'") + PELGAR_DEMO_PACKAGE + "'");
  EXPECT_EQ(text.exit_code, 0) << text.out;
  EXPECT_NE(text.out.find("[main] itype = \"simple\"  (line 5)"), std::string::npos) << text.out;

  const Output json = RunChecker(std::string("'") + PELGAR_DEMO_PACKAGE + "' --json");
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_TRUE(JsonParses(json.out)) << json.out;
  EXPECT_NE(json.out.find("\"exit_code\": 0"), std::string::npos) << json.out;
}

// The example in the packaging guide, in a package of its own.
TEST(PelgarCheck, PackagingGuideExamplePasses) {
  const std::string guide = ReadFile(fs::path(PELGAR_SOURCE_DIR) / "docs" / "packaging.md");
  const auto start = guide.find("```ini\n");
  ASSERT_NE(start, std::string::npos);
  const auto end = guide.find("```", start + 7);
  ASSERT_NE(end, std::string::npos);
  const Package package;
  package.Remove("Pelgar");
  package.Write("Pelgar.ini", guide.substr(start + 7, end - start - 7));

  const Output run = RunChecker("'" + package.Dir() + "'");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_NE(run.out.find("[main] itype = \"simple\""), std::string::npos) << run.out;
}

TEST(PelgarCheck, ErrorsGiveExitCodeOneAndParseAsJson) {
  const Package package;
  package.Edit("itype=simple", "itype=simple ; \"quoted\" \\ and \xCC\xEE\xE4");
  const Output text = RunChecker("'" + package.Dir() + "'");
  EXPECT_EQ(text.exit_code, 1);
  EXPECT_NE(text.out.find("Pelgar.ini:4: error: [main] itype: "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(": itype=simple\n"), std::string::npos) << text.out;

  const Output json = RunChecker("'" + package.Dir() + "' --json");
  EXPECT_EQ(json.exit_code, 1);
  EXPECT_TRUE(JsonParses(json.out)) << json.out;
}

TEST(PelgarCheck, UnreadableFolderGivesExitCodeTwo) {
  const Output missing = RunChecker("/nonexistent/package --json");
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_TRUE(JsonParses(missing.out)) << missing.out;
  EXPECT_EQ(RunChecker("--no-such-option").exit_code, 2);

  // As nobody, with a copy of the checker where nobody may run it: the
  // build folder may lie where nobody cannot go (a checkout under /root).
  const TempDir bin;
  const fs::path checker = bin.path() / "pelgar-check";
  fs::copy_file(PELGAR_CHECK, checker);
  const Package package;
  ASSERT_EQ(RunChecker("'" + package.Dir() + "'", checker).exit_code, 0);
  chmod(package.Dir().c_str(), 0);
  EXPECT_AS_NOBODY({ return RunChecker("'" + package.Dir() + "'", checker).exit_code == 2; });
  chmod(package.Dir().c_str(), 0755);
}

// The hostile pictures of the shared table as the banner, checked by the
// real checker with its memory bounded (testing_support::MemoryBounded):
// a picture past the limits is an error with the limits' reason, found
// before its pixels are held (unbounded, the 65,500 x 65,500 JPEG took the
// checker to 24 GB); one within them is decoded.
TEST(PelgarCheck, BannerPastThePictureLimitsIsAnErrorWithinBoundedMemory) {
  for (const auto& row : testing_support::HostilePictures()) {
    SCOPED_TRACE(row.name);
    const Package package;
    package.Write("Pelgar.jpg", row.bytes);
    std::string command;
    for (const std::string& a : testing_support::MemoryBounded()) command += "'" + a + "' ";
    command += std::string("'") + PELGAR_CHECK + "' '" + package.Dir() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    for (size_t n = 0; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status)) << "the checker died: " << out;
    const std::string refusal = "The picture is " + std::to_string(row.width) + " x " +
                                std::to_string(row.height) + " pixels, more than is shown";
    if (row.taken) {
      EXPECT_EQ(out.find("more than is shown"), std::string::npos) << out;
      EXPECT_EQ(out.find("not a picture"), std::string::npos) << out;
      EXPECT_LE(WEXITSTATUS(status), 1) << out;
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 1) << out;
      EXPECT_NE(out.find("Pelgar.jpg: error: not a picture the installer can read (" + refusal),
                std::string::npos)
          << out;
    }
  }
}

}  // namespace
