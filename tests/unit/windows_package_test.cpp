// A Windows package on Linux: what each container, the registry file, the
// launcher and the file opened at the end become, in a package folder with
// real containers, fake prefixes and a recording stand-in for wine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "fixture.h"
#include "installer/SystemSteps.h"
#include "installer/WindowsPackage.h"
#include "os/desktop.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteFile;
using Action = installer::ContainerPlan::Action;

// A Windows program: a self-extractor keeps its archive where the image ends.
std::string Pe() { return testing_support::TinyPe(); }

// Both forms of one command: the argument list carries the destination bare, the line carries it
// in quotes. For windows.exe and /tmp/Mod the second argument is -o/tmp/Mod, while the line reads
// windows.exe e -o"/tmp/Mod" -y.
os::Command AsOnWindows(const std::string& program, const std::string& destination) {
  return {program, {"e", "-o" + destination, "-y"}, program + " e -o\"" + destination + "\" -y"};
}

// Holds two destinations that resolve differently: one inside a plain Wine prefix, where the wine
// on PATH may be used, and one in a Steam game folder, where it may not. PATH is changed for the
// whole process, so the fixture keeps the old value and puts it back.
class WindowsPackageTest : public testing_support::PackageTest {
 protected:
  void SetUp() override {
    // The base class goes first because the paths below are built from Dir().
    PackageTest::SetUp();
    old_path_ = std::getenv("PATH");
    // A plain prefix, and a Steam library whose Proton build is gone.
    WriteFile(Dir() / "pfx" / "system.reg", "");
    fs::create_directories(Dir() / "pfx" / "drive_c" / "Games" / "Mod");
    // The manifest ties the folder common/Game to app 70, and that number leads to compatdata/70.
    // The three names have to agree for InSteam() to be recognised as this game.
    WriteFile(Dir() / "lib/steamapps/appmanifest_70.acf",
              "\"AppState\" { \"installdir\" \"Game\" }");
    fs::create_directories(Dir() / "lib/steamapps/common/Game");
    fs::create_directories(Dir() / "lib/steamapps/compatdata/70/pfx");
    // The second line is where the Proton build is looked up. /gone does not exist, so the prefix
    // is known but has no Wine of its own.
    WriteFile(Dir() / "lib/steamapps/compatdata/70/config_info", "1\n/gone/files/share/fonts/\n");
    // wine: a stand-in that records its prefix, folder and arguments.
    WriteFile(Dir() / "bin" / "wine",
              "#!/bin/sh\n{ echo \"$WINEPREFIX\"; pwd; printf '%s\\n' \"$@\"; } > '" +
                  Record().string() + "'\n: > '" + Record().string() + ".done'\n");
    // Without the execute bit the script could not be started as a program. It writes the prefix,
    // the working folder and then one argument per line, and creates the .done file only after
    // that, so a reader who sees .done finds a complete record.
    chmod((Dir() / "bin" / "wine").c_str(), 0755);
    WithWine(true);
  }
  void TearDown() override {
    // The environment outlives the test, so a changed PATH would reach the tests that run after
    // this one.
    setenv("PATH", old_path_.c_str(), 1);
    os::OverrideDesktop({});
    PackageTest::TearDown();
  }
  void WithWine(bool wine) {
    // Without: a search path that holds no wine (nor anything else).
    const std::string with = (Dir() / "bin").string() + ":" + old_path_;
    // The temporary path lives until the call ends and setenv copies the string, so neither
    // pointer has to last longer.
    setenv("PATH", wine ? with.c_str() : (Dir() / "nowhere").c_str(), 1);
  }
  fs::path Record() const { return Dir() / "wine-record"; }
  // Wine's drive C: is drive_c, so this folder is C:\Games\Mod in the command lines expected
  // below.
  std::string InPrefix() const { return (Dir() / "pfx/drive_c/Games/Mod").string(); }
  std::string InSteam() const { return (Dir() / "lib/steamapps/common/Game").string(); }

  std::string old_path_;
};

TEST_F(WindowsPackageTest, EachContainerIsRunExtractedOrRefused) {
  WriteFile(Dir() / "native.exe", "#!/bin/sh\nexit 0\n");
  chmod((Dir() / "native.exe").c_str(), 0755);
  WriteFile(Dir() / "archive.exe", Pe());
  // Appending the 7z file to the small image makes a self-extractor. a.7z stays in the folder and
  // is used again for nsis.exe and runs.exe, so a failure here has to end the test.
  ASSERT_EQ(
      std::system(
          ("cd '" + Dir().string() +
           "' && echo x > x.txt && 7zz a -bd a.7z x.txt >/dev/null && cat a.7z >> archive.exe")
              .c_str()),
      0);
  WriteFile(Dir() / "windows.exe", Pe() + "no archive here");
  // Another tool's installer with a stored archive inside, and a
  // self-extractor that runs a setup program: both are Windows programs.
  WriteFile(Dir() / "nsis.exe", testing_support::NsisInstaller(Dir() / "a.7z"));
  // The same archive as in archive.exe, with a configuration block before it. RunProgram asks for
  // a program to be started after unpacking, which plain extraction would skip, so this container
  // has to be run.
  WriteFile(Dir() / "runs.exe", Pe() + ";!@Install@!UTF-8!\nRunProgram=\"setup.exe\"\n" +
                                    ";!@InstallEnd@!\n" + ReadFile(Dir() / "a.7z"));
  // PPMd behind the x86 filter, which some releases of the system's archive
  // library cannot read: the container's own extractor runs through Wine.
  ASSERT_EQ(std::system(("cd '" + Dir().string() +
                         "' && mkdir ppmd && cp /bin/ls ppmd/lib.dll && "
                         "7zz a -bd -m0=PPMd ppmd.7z ./ppmd/lib.dll >/dev/null")
                            .c_str()),
            0);
  WriteFile(Dir() / "ppmd.exe", Pe() + ReadFile(Dir() / "ppmd.7z"));
  // Asks the classifier itself whether the archive library on this machine can read the file. If
  // it can, the ppmd.exe cases do not apply and the loop passes over them.
  const bool unreadable_here = os::ClassifyContainer((Dir() / "ppmd.exe").string()).kind ==
                               os::ContainerKind::kWindowsProgram;
  // It has neither an image header nor a script line, so it is refused even with wine at hand.
  // missing.exe is never created, and its command is expected back unchanged.
  WriteFile(Dir() / "text.exe", "plain text");
  const std::string wine = (Dir() / "bin" / "wine").string();
  const std::string windows = (Dir() / "windows.exe").string();

  // The destination picks the drive: InPrefix() becomes C:\Games\Mod, while /tmp/Mod lies in no
  // prefix and becomes Z:\tmp\Mod. windows.exe in InSteam() fails although wine is on PATH,
  // because a Proton prefix must not be handed to another Wine.
  const struct {
    const char* program;
    std::string destination;
    bool wine;
    Action action;
    std::string line;     // kRun: the command line
    const char* english;  // kFail: part of the English text
    const char* russian;  // kFail: part of the Russian text
  } cases[] = {
      {"missing.exe", InPrefix(), true, Action::kRun, "missing.exe e -o\"" + InPrefix() + "\" -y",
       "", ""},
      {"native.exe", InPrefix(), true, Action::kRun, "native.exe e -o\"" + InPrefix() + "\" -y", "",
       ""},
      {"archive.exe", InPrefix(), true, Action::kExtract, "", "", ""},
      {"windows.exe", InPrefix(), true, Action::kRun,
       wine + " " + windows + " e -o\"C:\\Games\\Mod\" -y", "", ""},
      {"windows.exe", "/tmp/Mod", true, Action::kRun,
       wine + " " + windows + " e -o\"Z:\\tmp\\Mod\" -y", "", ""},
      {"nsis.exe", "/tmp/Mod", true, Action::kRun,
       wine + " " + (Dir() / "nsis.exe").string() + " e -o\"Z:\\tmp\\Mod\" -y", "", ""},
      {"runs.exe", "/tmp/Mod", true, Action::kRun,
       wine + " " + (Dir() / "runs.exe").string() + " e -o\"Z:\\tmp\\Mod\" -y", "", ""},
      {"ppmd.exe", "/tmp/Mod", true, Action::kRun,
       wine + " " + (Dir() / "ppmd.exe").string() + " e -o\"Z:\\tmp\\Mod\" -y", "", ""},
      {"ppmd.exe", "/tmp/Mod", false, Action::kFail, "",
       "Installation failed: ppmd.exe could not be extracted: this system's archive library "
       "cannot read its archive (PPMd with the x86 (BCJ) filter, which libarchive 3.",
       "библиотека архивов этой системы не читает его архив (PPMd"},
      {"runs.exe", "/tmp/Mod", false, Action::kFail, "",
       "Installation failed: runs.exe is a Windows program, and Wine",
       "Ошибка установки: runs.exe — программа для Windows, а Wine"},
      {"windows.exe", InPrefix(), false, Action::kFail, "",
       "Installation failed: windows.exe is a Windows program, and Wine",
       "Ошибка установки: windows.exe — программа для Windows, а Wine"},
      {"windows.exe", InSteam(), true, Action::kFail, "", "the Proton build", "сборка Proton"},
      {"text.exe", InPrefix(), true, Action::kFail, "",
       "Installation failed: text.exe is not a program this system can run.",
       "Ошибка установки: text.exe не является программой"},
  };
  for (const auto& c : cases) {
    if (std::string(c.program) == "ppmd.exe" && !unreadable_here) continue;
    SCOPED_TRACE(std::string(c.program) + " " + c.destination);
    WithWine(c.wine);
    // The language may change only the failure text, so action, command line and container are
    // checked again in both.
    for (const bool russian : {false, true}) {
      const installer::ContainerPlan plan =
          installer::PlanContainer(AsOnWindows(c.program, c.destination), c.destination, russian);
      EXPECT_EQ(plan.action, c.action);
      if (c.action == Action::kRun) {
        EXPECT_EQ(plan.command.line, c.line);
      }
      if (c.action == Action::kExtract) {
        EXPECT_EQ(plan.container, (Dir() / c.program).string());
      }
      if (c.action == Action::kFail) {
        // Only a part is compared, because the full text can vary with the machine: the PPMd
        // message is cut off right after "libarchive 3.".
        EXPECT_NE(os::ToUtf8(plan.failure).find(russian ? c.russian : c.english), std::string::npos)
            << os::ToUtf8(plan.failure);
      }
    }
  }

  // Through Wine: the prefix set; our starter, in a folder of its own while
  // the plan lives, is given the container as Wine names it and the command
  // line Windows gives it, the destination as Wine's Windows path.
  WithWine(true);
  // Declared outside the block so that the path is still known once the plan, which owns the
  // starter, is destroyed.
  fs::path starter;
  {
    const installer::ContainerPlan plan =
        installer::PlanContainer(AsOnWindows("windows.exe", InPrefix()), InPrefix(), false);
    ASSERT_NE(plan.starter, nullptr);
    starter = plan.starter->path();
    EXPECT_EQ(starter.filename(), "exact_line_starter.exe");
    struct stat folder {};
    ASSERT_EQ(stat(starter.parent_path().c_str(), &folder), 0);
    // The mask drops the file type bits and leaves the permissions: the folder is open to its
    // owner alone.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(ReadFile(starter).substr(0, 2), "MZ");
    EXPECT_TRUE(os::RunAndWait(plan.command).started);
    std::string container = "Z:" + windows;
    std::replace(container.begin(), container.end(), '/', '\\');
    // The recorded arguments differ from plan.command.line, which shows the container directly
    // after wine. What is really started is the starter, followed by the container's Z: path and
    // the whole Windows command line as a single argument, with its quotes intact.
    EXPECT_EQ(ReadFile(Record()), (Dir() / "pfx").string() + "\n" + Dir().string() + "\n" +
                                      starter.string() + "\n" + container +
                                      "\nwindows.exe e -o\"C:\\Games\\Mod\" -y\n");
  }
  // Destroying the plan removes the starter together with its folder, so the command has to be run
  // while the plan is alive.
  EXPECT_FALSE(fs::exists(starter.parent_path()));
}

TEST_F(WindowsPackageTest, RegistryFileGoesIntoThePrefixOrTheUserIsTold) {
  using RegistryAction = installer::RegistryPlan::Action;
  const os::Command reg{"reg", {"import", "Pelgar.reg"}, "reg import Pelgar.reg"};
  // Outside a prefix: a reg program runs as on Windows; without one the
  // user is told, and the installation goes on.
  WriteFile(Dir() / "bin" / "reg", "#!/bin/sh\n");
  chmod((Dir() / "bin" / "reg").c_str(), 0755);
  const installer::RegistryPlan outside = installer::PlanRegistry(reg, "/tmp/Mod", false);
  EXPECT_EQ(outside.action, RegistryAction::kRun);
  EXPECT_EQ(outside.command.line, "reg import Pelgar.reg");
  fs::remove(Dir() / "bin" / "reg");
  for (const bool russian : {false, true}) {
    const installer::RegistryPlan no_reg = installer::PlanRegistry(reg, "/tmp/Mod", russian);
    EXPECT_EQ(no_reg.action, RegistryAction::kTell);
    EXPECT_EQ(os::ToUtf8(no_reg.notice),
              russian ? "Файл реестра " + (Dir() / "Pelgar.reg").string() +
                            " не применён: /tmp/Mod не находится в префиксе Wine, а программы "
                            "reg, которая применила бы его, нет."
                      : "The registry file " + (Dir() / "Pelgar.reg").string() +
                            " was not applied: /tmp/Mod is in no Wine prefix, and there is no reg "
                            "program to apply it.");
  }

  // The prefix; and a locale Wine reads UTF-8 paths in where the user's
  // is not one (in C it would drop the top bit of every byte past ASCII).
  using Environment = std::vector<std::pair<std::string, std::string>>;
  const Environment in_prefix = {{"WINEPREFIX", (Dir() / "pfx").string()}};
  Environment in_c = in_prefix;
  in_c.emplace_back("LC_ALL", "C.UTF-8");
  for (const auto& [locale, environment] :
       {std::pair{"C.UTF-8", in_prefix}, std::pair{"C", in_c}}) {
    setenv("LC_ALL", locale, 1);
    const installer::RegistryPlan plain = installer::PlanRegistry(reg, InPrefix(), false);
    EXPECT_EQ(plain.action, RegistryAction::kRun);
    EXPECT_EQ(plain.command.line, (Dir() / "bin" / "wine").string() + " reg import Pelgar.reg");
    EXPECT_EQ(plain.command.environment, environment) << locale;
  }
  unsetenv("LC_ALL");

  for (const bool russian : {false, true}) {
    const installer::RegistryPlan steam = installer::PlanRegistry(reg, InSteam(), russian);
    EXPECT_EQ(steam.action, RegistryAction::kFail);
    const std::string notice = os::ToUtf8(steam.notice);
    EXPECT_NE(notice.find(russian ? "Файл реестра " : "The registry file "), std::string::npos);
    EXPECT_NE(notice.find((Dir() / "Pelgar.reg").string()), std::string::npos) << notice;
    EXPECT_NE(notice.find((Dir() / "lib/steamapps/compatdata/70/pfx").string()), std::string::npos)
        << notice;
  }

  // A working folder that is gone: the notice names the file as given.
  const fs::path gone = Dir() / "gone";
  fs::create_directory(gone);
  EXPECT_EXIT(
      {
        if (chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0) std::_Exit(2);
        const std::string notice =
            os::ToUtf8(installer::PlanRegistry(reg, InSteam(), false).notice);
        std::_Exit(notice.find(" Pelgar.reg was not applied") != std::string::npos ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "")
      << "2: the folder could not be set up; 3: the notice does not name the file";
}

// The plan made as a container's step begins carries what the container was
// told to be, and the extraction reads the archive where the plan says: the
// file is not told again (the step opened it five times before, three now).
// A copy whose program header is gone after planning is still extracted;
// told again, it would hold no archive.
TEST_F(WindowsPackageTest, ThePlanIsHandedToTheExtraction) {
  ASSERT_EQ(std::system(("cd '" + Dir().string() +
                         "' && mkdir src && echo planned > src/x.txt && "
                         "cd src && 7zz a -bd ../a.7z x.txt >/dev/null")
                            .c_str()),
            0);
  const std::string container = (Dir() / "archive.exe").string();
  WriteFile(container, Pe() + ReadFile(Dir() / "a.7z"));
  const installer::ContainerPlan plan =
      installer::PlanContainer(AsOnWindows("archive.exe", InPrefix()), InPrefix(), false);
  ASSERT_EQ(plan.action, Action::kExtract);
  EXPECT_EQ(plan.archive.kind, os::ContainerKind::kWindowsArchive);
  EXPECT_EQ(plan.archive.archive_offset, Pe().size()) << "where the image ends";
  std::string bytes = ReadFile(container);
  bytes[0] = 'X';  // no longer a Windows program by its first bytes
  WriteFile(container, bytes);
  ASSERT_NE(os::ClassifyContainer(container).kind, os::ContainerKind::kWindowsArchive);
  const std::atomic<bool> no_cancel{false};
  const fs::path out = Dir() / "out";
  fs::create_directories(out);
  const auto extracted =
      os::ExtractArchive(container, plan.archive, out.string(), nullptr, no_cancel);
  ASSERT_TRUE(extracted.ok()) << extracted.error().what();
  EXPECT_EQ(ReadFile(out / "x.txt"), "planned\n");
  // Without the plan the file is told again, and found to be no container.
  EXPECT_FALSE(os::ExtractArchive(container, out.string(), nullptr, no_cancel).ok());

  // So does the container's step with the plan it made as it began.
  WriteFile(container, Pe() + ReadFile(Dir() / "a.7z"));
  const settings::Settings s;
  const std::unique_ptr<installer::Step> step =
      installer::MakeContainerStep("archive.exe", out.string(), s);
  const auto began = step->Begin();
  ASSERT_TRUE(began.ok() && *began);
  WriteFile(container, bytes);
  fs::remove(out / "x.txt");
  const installer::StepOutcome outcome = step->Run();
  EXPECT_FALSE(outcome.error) << os::ToUtf8(outcome.error->message());
  EXPECT_EQ(ReadFile(out / "x.txt"), "planned\n");
}

TEST_F(WindowsPackageTest, ExtractionFailuresNameContainerReasonAndWhatStays) {
  // Problem, entry and detail. The detail is passed through untranslated, which is why "a path"
  // also stands in the Russian text.
  const os::ArchiveError unsafe(os::ArchiveProblem::kUnsafeEntry, "../outside.txt", "a path");
  EXPECT_EQ(os::ToUtf8(installer::ExtractionFailureText(false, "main_container.exe", unsafe, "/g")),
            "Installation failed: main_container.exe could not be extracted: the archive holds an "
            "unsafe entry \"../outside.txt\" (a path). The installation is incomplete; what was "
            "extracted so far stays in /g.");
  EXPECT_EQ(os::ToUtf8(installer::ExtractionFailureText(true, "main_container.exe", unsafe, "/g")),
            "Ошибка установки: main_container.exe не распакован: архив содержит небезопасный "
            "элемент «../outside.txt» (a path). Установка не завершена; уже распакованное "
            "осталось в /g.");
  // A checksum names the file; too little room is said before anything is
  // written, so nothing is said to stay.
  const os::ArchiveError crc(os::ArchiveProblem::kDamaged, "Data/f.bin", "ZIP bad CRC");
  EXPECT_EQ(os::ToUtf8(installer::ExtractionFailureText(false, "main_container.exe", crc, "/g")),
            "Installation failed: main_container.exe could not be extracted: the archive is "
            "damaged or incomplete in \"Data/f.bin\" (ZIP bad CRC). The installation is "
            "incomplete; what was extracted so far stays in /g.");
  // Bytes needed, then bytes free. 40u << 20 is 41943040, shown as 40.0 MB, so a megabyte here is
  // 1024 * 1024 bytes.
  const os::ArchiveError room(40u << 20, 20u << 20);
  EXPECT_EQ(os::ToUtf8(installer::ExtractionFailureText(false, "main_container.exe", room, "/g")),
            "Installation failed: main_container.exe needs 40.0 MB, 20.0 MB are free in /g.");
  EXPECT_EQ(os::ToUtf8(installer::ExtractionFailureText(true, "main_container.exe", room, "/g")),
            "Ошибка установки: main_container.exe требует 40.0 МБ, а в /g свободно 20.0 МБ.");
}

TEST_F(WindowsPackageTest, LauncherForAPrefixGameAndTheRunFileThroughWine) {
  settings::Settings s;
  s.fname = "Mod";
  s.flink = "System/Game.exe";
  s.fparam = "-window";
  const fs::path desktop = Dir() / "Desktop";
  fs::create_directories(desktop);
  // Outside a prefix there is nothing to start the game through: no launcher is made and the
  // returned path is empty.
  EXPECT_EQ(installer::CreateLauncherFor(desktop.string(), "/tmp/Mod", s), "");
  EXPECT_EQ(installer::CreateLauncherFor(desktop.string(), InPrefix(), s),
            (desktop / "Mod.desktop").string());
  EXPECT_NE(ReadFile(desktop / "Mod.desktop").find("Exec=env"), std::string::npos);
  // The name comes from fname again, so this overwrites the launcher made for the prefix, and the
  // next check reads the new content.
  EXPECT_EQ(installer::CreateLauncherFor(desktop.string(), InSteam(), s),
            (desktop / "Mod.desktop").string());
  // 70 comes from the app manifest and -window from fparam. Steam starts the game itself, so the
  // missing Proton build does not stop the launcher from being made.
  EXPECT_NE(ReadFile(desktop / "Mod.desktop").find("Exec=steam -applaunch 70 -window"),
            std::string::npos);

  // frun: a Windows program in the prefix starts through Wine in its own
  // folder; a text file opens with its default application.
  std::vector<std::string> opened;
  os::OverrideDesktop({nullptr, [&](const std::string& p) { opened.push_back(p); }});
  const std::string game = InPrefix() + "/System/Game.exe";
  WriteFile(game, Pe());
  installer::OpenWhenDone(game, InPrefix());
  // OpenWhenDone does not wait for the program, so the test polls for up to 100 * 50 ms, five
  // seconds. It looks for .done because the shell creates the record file before it has written
  // everything into it.
  for (int i = 0; i < 100 && !fs::exists(Record().string() + ".done"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Here the game is passed by its Unix path and without a starter, and the working folder is the
  // game's own System folder, not the destination.
  EXPECT_EQ(ReadFile(Record()),
            (Dir() / "pfx").string() + "\n" + InPrefix() + "/System\n" + game + "\n");
  installer::OpenWhenDone(InPrefix() + "/readme.txt", InPrefix());
  // Exactly one entry also shows that Game.exe was not handed to the desktop as well.
  EXPECT_EQ(opened, std::vector<std::string>{InPrefix() + "/readme.txt"});
}

}  // namespace
