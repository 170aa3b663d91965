// Start-up, the language window and the installer window's presentation,
// driven through the headless backend.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "os/picture.h"
#include "program_fixture.h"
#include "resources/Forms.h"

namespace {

using testing_support::PackageTest;
using testing_support::ReadFile;
using testing_support::WriteFile;
namespace fs = std::filesystem;

// A JPEG of the given size, made here so that it can be told apart from the
// embedded banner.
void WriteJpeg(const fs::path& path, int width, int height) {
  // The pixbuf has no alpha channel and 8 bits per sample. Its memory is not initialised by
  // gdk_pixbuf_new, so the fill that follows is what gives the picture defined contents.
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  // The colour is read as RRGGBBAA; the last byte has no effect on a pixbuf without alpha.
  gdk_pixbuf_fill(p, 0x3366aaff);
  // ASSERT_TRUE needs a function returning void. A failure leaves only this helper, and the
  // calling test goes on.
  ASSERT_TRUE(gdk_pixbuf_save(p, path.c_str(), "jpeg", nullptr, nullptr));
  g_object_unref(p);
}

class StartupTest : public testing_support::ProgramTest {
 protected:
  std::vector<std::string> Captions() const {
    // Reads through program_, so a program must have been started before this is called.
    const auto& f = program_->installer_window;
    // The order here must match kEnglish and kRussian, since the lists are compared element by
    // element.
    return {os::ToUtf8(f.exit_button.text()), os::ToUtf8(f.browse_button.text()),
            os::ToUtf8(f.install_button.text()), os::ToUtf8(f.russian_option.text()),
            os::ToUtf8(f.shortcut_option.text())};
  }
};

const std::vector<std::string> kEnglish = {"Exit", "Browse", "Install", "Russian version",
                                           "Create shortcut"};
const std::vector<std::string> kRussian = {"Выход", "Обзор...", "Установить", "Рус. версия",
                                           "Создать ярлык"};

TEST_F(StartupTest, ComesUpWithTheLanguageWindowAndAHiddenInstallerWindow) {
  auto& p = Start();
  EXPECT_EQ(backend_.title, "Pelgar Installer");
  EXPECT_EQ(app_->main_window(), &p.language_window.window);
  EXPECT_TRUE(p.language_window.window.visible());
  EXPECT_FALSE(p.installer_window.window.visible());
  // With no settings file the list starts at index 0, the entry that is saved as language=0 and
  // gives English captions.
  EXPECT_EQ(p.language_window.language_list.item_index(), 0);
  // The installer window was created before any language was chosen.
  EXPECT_EQ(os::ToUtf8(p.installer_window.version_label.text()), "Pelgar v.");
  // Captions are filled in when the installer window is shown, not when it is created, so they are
  // still empty here.
  EXPECT_EQ(os::ToUtf8(p.installer_window.exit_button.text()), "");
  ASSERT_TRUE(backend_.picture.has_value());
  // 137 by 289 is the size of the embedded banner; later tests use the width to tell which picture
  // is on display.
  EXPECT_EQ(backend_.picture->width, 137);
  EXPECT_EQ(backend_.picture->height, 289);
  EXPECT_TRUE(backend_.boxes.empty());
  // Starting up must not create the settings file; it appears once a language has been confirmed.
  EXPECT_FALSE(fs::exists(Ini()));
}

TEST_F(StartupTest, VersionLabelComesFromTheExecutablesRecord) {
  // This test program carries the same version record as the installer.
  fs::create_symlink(fs::read_symlink("/proc/self/exe"), Exe());
  Start();
  // The label is the fixed text "Pelgar v." with the version appended, so "0.7" gives "Pelgar
  // v.0.7" and an empty version leaves the bare prefix.
  EXPECT_EQ(os::ToUtf8(program_->installer_window.version_label.text()), "Pelgar v.0.7");
  EXPECT_EQ(installer::ReadFileVersion(Exe()), "0.7");
  // A file without a version record and a missing file both yield an empty string rather than an
  // error.
  WriteFile(Dir() / "plain", "not an executable");
  EXPECT_EQ(installer::ReadFileVersion((Dir() / "plain").string()), "");
  EXPECT_EQ(installer::ReadFileVersion((Dir() / "missing").string()), "");
}

TEST_F(StartupTest, OkWritesTheLanguageAndHandsOverToTheInstallerWindow) {
  const struct {
    int index;
    const char* file;
    const std::vector<std::string>* captions;
  } cases[] = {{1, "[main]\nlanguage=1\n", &kRussian}, {0, "[main]\nlanguage=0\n", &kEnglish}};
  for (const auto& c : cases) {
    // Each round begins without a settings file, so the exact comparison below covers only what
    // this round wrote.
    fs::remove(Ini());
    Start();
    ChooseLanguage(c.index);
    EXPECT_EQ(ReadFile(Ini()), c.file);
    EXPECT_TRUE(program_->installer_window.window.visible());
    EXPECT_FALSE(program_->language_window.window.visible());
    EXPECT_EQ(Captions(), *c.captions);
    EXPECT_TRUE(backend_.boxes.empty());
  }
}

TEST_F(StartupTest, ReadOnlySettingsFileShowsTheErrorEachTimeAndStays) {
  WriteIni("[main]\nlanguage=0\n");
  // Mode 0444 does not stop root, which is why the steps below run as an unprivileged user.
  chmod(Ini().c_str(), 0444);
  const std::string message = "Unable to write to " + Ini().string() + ".";
  // The block condenses its checks into one returned bool. Choosing twice shows that the first
  // failure neither closes the language window nor suppresses the second message.
  EXPECT_AS_NOBODY({
    auto& p = Start();
    ChooseLanguage(1);
    ChooseLanguage(1);
    return backend_.Errors() == std::vector<std::string>{message, message} &&
           p.language_window.window.visible() && !p.installer_window.window.visible();
  });
  EXPECT_EQ(ReadFile(Ini()), "[main]\nlanguage=0\n");
}

TEST_F(StartupTest, CreationOffersTheOptionsWhosePrerequisitesExist) {
  const struct {
    const char* name;
    bool russian_file;    // russian_container.exe in the working directory
    bool russian_folder;  // a folder of that name instead
    const char* ini;
    bool russian_enabled;
    bool shortcut;
  } cases[] = {
      {"nothing", false, false, "", false, false},
      {"russian container", true, false, "", true, false},
      {"folder named like it", false, true, "", false, false},
      {"flink", false, false, "[link]\nflink=System/Run.exe\n", false, true},
      {"empty flink", false, false, "[link]\nflink=\n", false, false},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // The previous case may have left a file or a folder under this name, and remove_all handles
    // both. For example, the third case could not create its folder while the second case's file
    // was still there. The error_code overload keeps the call from throwing.
    fs::remove_all(Dir() / "russian_container.exe", ec);
    if (c.russian_file) WriteFile(Dir() / "russian_container.exe", "");
    if (c.russian_folder) fs::create_directory(Dir() / "russian_container.exe");
    WriteIni(c.ini);
    auto& f = Start().installer_window;
    EXPECT_EQ(f.russian_option.enabled(), c.russian_enabled) << c.name;
    // The Russian option is only offered, never ticked in advance, whereas the shortcut option is
    // ticked as soon as it is enabled.
    EXPECT_FALSE(f.russian_option.checked()) << c.name;
    EXPECT_EQ(f.shortcut_option.enabled(), c.shortcut) << c.name;
    EXPECT_EQ(f.shortcut_option.checked(), c.shortcut) << c.name;
  }
}

TEST_F(StartupTest, RussianContainerCountsOnlyInTheWorkingDirectory) {
  WriteFile(Dir() / "russian_container.exe", "");
  testing_support::TempDir elsewhere;
  // The container stays in Dir() and only the working directory moves, so an enabled option would
  // mean the lookup had used some other folder.
  fs::current_path(elsewhere.path());
  EXPECT_FALSE(Start().installer_window.russian_option.enabled());
}

TEST_F(StartupTest, BannerFileReplacesTheEmbeddedPicture) {
  WriteJpeg(Dir() / "Pelgar.jpg", 20, 40);
  Start();
  ASSERT_TRUE(backend_.picture.has_value());
  EXPECT_EQ(backend_.picture->width, 20);
  EXPECT_TRUE(backend_.boxes.empty());
}

TEST_F(StartupTest, UndecodableBannerIsReportedAndStartUpGoesOn) {
  // The first 300 bytes keep the JPEG signature but not the whole image, so this input looks like
  // a picture and fails later in decoding.
  const std::string truncated_jpeg = std::string(resources::kDefaultBanner.substr(0, 300));
  for (const std::string& bytes : {std::string("GIF89a, or so it says"), truncated_jpeg}) {
    WriteFile(Dir() / "Pelgar.jpg", bytes);
    // The container and the flink entry serve as witnesses: their options must be enabled even
    // though the banner fails afterwards.
    WriteFile(Dir() / "russian_container.exe", "");
    WriteIni("[link]\nflink=Run.exe\n");
    // Earlier messages are dropped so that the count of one below belongs to this round alone.
    backend_.boxes.clear();
    auto& p = Start();
    ASSERT_EQ(backend_.Errors().size(), 1U);
    EXPECT_EQ(backend_.boxes[0].caption, "Pelgar Installer");
    // What came before the banner has taken effect; the embedded one stays.
    EXPECT_TRUE(p.installer_window.russian_option.enabled());
    EXPECT_TRUE(p.installer_window.shortcut_option.checked());
    EXPECT_EQ(backend_.picture->width, 137);
    EXPECT_TRUE(p.language_window.window.visible());
  }
}

// Without a decoder for the embedded banner (a system without the JPEG
// loader), start-up reports it like any other error and goes on: both windows
// are made and the language window comes up.
TEST_F(StartupTest, EmbeddedBannerThatCannotBeDecodedIsReported) {
  WriteIni("[link]\nflink=Run.exe\n");
  // The start is spelled out here because the order matters: shared state and backend are reset
  // before the Application is built on them, and the failing decoder is in place before Program is
  // constructed and loads the banner.
  installer::shared = {};
  backend_ = ui::HeadlessBackend();
  os::OverridePictureDecoder(
      [](std::string_view) { return os::Error(os::Utf8("Unrecognized image file format")); });
  app_ = std::make_unique<ui::Application>(backend_);
  program_ = std::make_unique<app::Program>(*app_);
  app_->Run();
  // The normal decoder is restored before the first ASSERT, because a failing ASSERT returns at
  // once and would leave the override active for later tests.
  os::OverridePictureDecoder(nullptr);
  // The decoder's message has no full stop, but the box shows one: it is added when the error is
  // reported.
  ASSERT_EQ(backend_.Errors(), std::vector<std::string>{"Unrecognized image file format."});
  EXPECT_EQ(backend_.boxes[0].caption, "Pelgar Installer");
  // Unlike a bad banner file, which leaves the embedded picture in place, this failure leaves no
  // picture at all.
  EXPECT_FALSE(backend_.picture.has_value());
  EXPECT_TRUE(program_->language_window.window.visible());
  EXPECT_TRUE(program_->installer_window.shortcut_option.checked());  // creation ran
}

TEST_F(StartupTest, ShowingPicksCaptionsAndTheRecognisedPage) {
  // Only the low eight bits of the language count: 257 is 256 + 1, so it acts as 1 and selects
  // Russian. Text that is not a number, or a missing key, falls back to English. A page opens only
  // if its key belongs to the chosen language and its name matches a known one exactly, including
  // letter case.
  const struct {
    const char* name;
    const char* ini;
    const std::vector<std::string>* captions;
    const char* page;  // nullptr: none
  } cases[] = {
      {"russian", "language=1\npageR=PelgarR.htm\npageE=PelgarE.htm\n", &kRussian, "PelgarR.htm"},
      {"russian alternate", "language=1\npageR=AlternateR.htm\n", &kRussian, "AlternateR.htm"},
      {"russian without its page", "language=1\npageE=PelgarE.htm\n", &kRussian, nullptr},
      {"english", "language=0\npageE=PelgarE.htm\npageR=PelgarR.htm\n", &kEnglish, "PelgarE.htm"},
      {"english alternate", "pageE=AlternateE.htm\n", &kEnglish, "AlternateE.htm"},
      {"other letter case", "pageE=pelgare.htm\n", &kEnglish, nullptr},
      {"unknown page", "pageE=Readme.htm\n", &kEnglish, nullptr},
      {"low eight bits", "language=257\npageR=PelgarR.htm\n", &kRussian, "PelgarR.htm"},
      {"not a number", "language=abc\npageE=PelgarE.htm\n", &kEnglish, "PelgarE.htm"},
  };
  for (const auto& c : cases) {
    auto& p = Start();
    backend_.pages.clear();
    WriteIni(std::string("[main]\n") + c.ini);  // edited after start: show reads afresh
    // Showing the window directly bypasses the language window, whose OK would write the language
    // key and disturb the values under test.
    p.installer_window.window.Show();
    EXPECT_EQ(Captions(), *c.captions) << c.name;
    // A page is opened by its full path in the program's folder; where none is recognised the list
    // must be empty.
    const std::vector<std::string> expected =
        c.page ? std::vector<std::string>{(Dir() / c.page).string()} : std::vector<std::string>{};
    EXPECT_EQ(backend_.pages, expected) << c.name;
  }
}

TEST_F(StartupTest, SettingsFileHoldingOnlyTheLanguage) {
  Start();
  ChooseLanguage(1);
  EXPECT_EQ(ReadFile(Ini()), "[main]\nlanguage=1\n");
  EXPECT_EQ(Captions(), kRussian);
  EXPECT_TRUE(backend_.pages.empty());
  // The file just written has no page or flink entry, so no page opens and the shortcut option
  // stays disabled.
  EXPECT_FALSE(program_->installer_window.shortcut_option.enabled());
}

// The program's own path is the one it was started from, also once that
// file has been deleted or replaced while it runs (an update): the settings
// file is looked for beside it, never as "<path> (deleted).ini".  A file
// that really bears such a name keeps it.
TEST(ExecutablePathTest, IsThePathItWasStartedFrom) {
  const struct {
    const char* name;
    const char* file;
    std::function<void(const fs::path&)> change;
  } cases[] = {
      {"as it is", "Pelgar", [](const fs::path&) {}},
      {"deleted", "Pelgar", [](const fs::path& p) { fs::remove(p); }},
      {"replaced", "Pelgar",
       [](const fs::path& p) {
         // Removing first gives the new file its own inode. Writing into the old one would be
         // refused while it is being executed.
         fs::remove(p);
         WriteFile(p, "the new version");
       }},
      {"named like a deleted one", "Pelgar (deleted)", [](const fs::path&) {}},
  };
  for (const auto& c : cases) {
    testing_support::TempDir dir;
    const fs::path exe = dir.path() / c.file;
    fs::copy_file(PELGAR_EXE_PATH_PROBE, exe);
    const std::string program = exe.string();
    gchar* argv[] = {const_cast<gchar*>(program.c_str()), nullptr};
    GPid pid = 0;
    gint in = -1, out = -1;
    // G_SPAWN_DO_NOT_REAP_CHILD keeps the process a direct child, which waitpid below needs. The
    // call returns only once the program has been executed or has failed to, so the change that
    // follows cannot remove the file too early.
    ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                         nullptr, &pid, &in, &out, nullptr, nullptr))
        << c.name;
    c.change(exe);
    // The newline goes out only after the change, so the child can be held until its file has been
    // deleted or replaced.
    ASSERT_EQ(write(in, "\n", 1), 1);
    close(in);
    std::string printed;
    char buffer[4096];
    // One read may return only part of the output, so reading goes on until end of file, when the
    // child has closed its side.
    for (ssize_t n; (n = read(out, buffer, sizeof buffer)) > 0;) {
      printed.append(buffer, static_cast<size_t>(n));
    }
    close(out);
    waitpid(pid, nullptr, 0);
    // The comparison is exact: an added " (deleted)" fails in the deleted case, and a stripped one
    // fails for the file really named that way.
    EXPECT_EQ(printed, program) << c.name;
  }
}

}  // namespace
