// The real program in real windows: started as a user would start it, driven
// with xdotool (pointer and keys) and read through the accessibility bus and
// screenshots.  Runs under tools/with-display.sh, which provides a display
// (Xvfb when there is none) and a session bus.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <thread>

#include "window_fixture.h"

// Last, and their macros that clash with the names above taken back.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef None
#undef Status
#undef Bool

namespace {

using namespace gui_testing;  // NOLINT(google-build-using-namespace)

struct Placement {
  const char* id;
  int left, top, width, height;
};

void ExpectPlacements(const std::vector<Node>& nodes, const char* window, const Node& frame,
                      std::initializer_list<Placement> placements) {
  for (const Placement& p : placements) {
    const Node* n = Find(nodes, window, p.id);
    ASSERT_NE(n, nullptr) << p.id;
    EXPECT_EQ(n->x - frame.x, p.left) << p.id;
    EXPECT_EQ(n->y - frame.y, p.top) << p.id;
    EXPECT_EQ(n->w, p.width) << p.id;
    EXPECT_EQ(n->h, p.height) << p.id;
  }
}

TEST_F(WindowTest, LanguageWindowLooksAsDefined) {
  Launch();
  const Node frame = WaitForWindow("LanguageWindow");
  EXPECT_EQ(frame.name, "Pelgar Installer");
  EXPECT_EQ(frame.w, 145);
  EXPECT_EQ(frame.h, 52);
  ExpectPlacements(nodes_, "LanguageWindow", frame,
                   {{"prompt_label", 8, 8, 128, 12},
                    {"language_list", 8, 24, 89, 20},
                    {"ok_button", 104, 24, 33, 20}});
  EXPECT_EQ(Find(nodes_, "LanguageWindow", "prompt_label")->text, "Please select a language.");
  EXPECT_EQ(Find(nodes_, "LanguageWindow", "language_list")->name, "English");
  EXPECT_EQ(Find(nodes_, "LanguageWindow", "ok_button")->name, "OK");

  // Centred on the screen, a small tool window on top of the others.
  const Command screen = RunCommand({"xdotool", "getdisplaygeometry"});
  int sw = 0, sh = 0;
  std::istringstream(screen.out) >> sw >> sh;
  EXPECT_NEAR(frame.x, (sw - 145) / 2, 1);
  EXPECT_NEAR(frame.y, (sh - 52) / 2, 1);
  const std::string xwin = XWindow(145, 52);
  const Command props = RunCommand({"xprop", "-id", xwin, "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE"});
  EXPECT_NE(props.out.find("_NET_WM_WINDOW_TYPE_UTILITY"), std::string::npos) << props.out;
  EXPECT_NE(props.out.find("_NET_WM_STATE_ABOVE"), std::string::npos) << props.out;
  // The application's icon, given once the window has been drawn: the
  // window shown by then takes it too.
  EXPECT_TRUE(WaitFor([&] {
    return RunCommand({"xprop", "-id", xwin, "_NET_WM_ICON"}).out.find("Icon (") !=
           std::string::npos;
  })) << RunCommand({"xprop", "-id", xwin, "_NET_WM_ICON"}).out;
  g_object_unref(Screenshot(xwin, "language.png"));
}

TEST_F(WindowTest, RussianChoiceIsWrittenAndTheInstallerWindowComesUpInRussian) {
  WriteFile(Ini(), "[main]\nlanguage=0\npageE=PelgarE.htm\npageR=PelgarR.htm\n[link]\nflink=Run\n");
  const Node frame = OpenInstaller(true);
  EXPECT_EQ(ReadFile(Ini()),
            "[main]\nlanguage=1\npageE=PelgarE.htm\npageR=PelgarR.htm\n[link]\nflink=Run\n");
  EXPECT_FALSE(Find(nodes_, "LanguageWindow", "LanguageWindow") != nullptr &&
               Find(nodes_, "LanguageWindow", "LanguageWindow")->showing);
  EXPECT_EQ(frame.w, 489);
  EXPECT_EQ(frame.h, 289);
  ExpectPlacements(nodes_, "InstallerWindow", frame,
                   {{"banner", 0, 0, 137, 289},
                    {"welcome_page", 144, 8, 337, 201},
                    {"install_button", 144, 216, 65, 20},
                    {"destination_edit", 216, 216, 265, 20},
                    {"exit_button", 144, 240, 65, 20},
                    {"browse_button", 216, 240, 65, 20},
                    {"shortcut_option", 288, 240, 97, 20},
                    {"russian_option", 384, 240, 97, 20},
                    {"separator", 144, 264, 337, 2},
                    {"notice_label", 283, 272, 198, 12}});
  const struct {
    const char* id;
    const char* caption;
    bool enabled;
    bool checked;
  } controls[] = {
      {"exit_button", "Выход", true, false},
      {"browse_button", "Обзор...", true, false},
      {"install_button", "Установить", false, false},
      {"russian_option", "Рус. версия", false, false},
      {"shortcut_option", "Создать ярлык", true, true},
  };
  for (const auto& c : controls) {
    const Node* n = Find(nodes_, "InstallerWindow", c.id);
    ASSERT_NE(n, nullptr) << c.id;
    EXPECT_EQ(n->name, c.caption) << c.id;
    EXPECT_EQ(n->enabled, c.enabled) << c.id;
    EXPECT_EQ(n->checked, c.checked) << c.id;
  }
  EXPECT_EQ(Find(nodes_, "InstallerWindow", "version_label")->text, "Pelgar v.0.7");
  const Node* version = Find(nodes_, "InstallerWindow", "version_label");
  EXPECT_EQ(version->x - frame.x, 144);
  EXPECT_EQ(version->y - frame.y, 272);
  EXPECT_GT(version->w, 0);

  // Centred on the screen, as the language window is.
  const Command screen = RunCommand({"xdotool", "getdisplaygeometry"});
  int sw = 0, sh = 0;
  std::istringstream(screen.out) >> sw >> sh;
  EXPECT_NEAR(frame.x, (sw - 489) / 2, 1);
  EXPECT_NEAR(frame.y, (sh - 289) / 2, 1);

  // The Russian page is the one shown: its colour fills the page area.
  const std::string xwin = XWindow(489, 289);
  const double page = PageShareUnlike(xwin, "installer-ru.png", kRussianPage);
  EXPECT_LT(page, 0.05) << "the Russian page is not shown: " << page
                        << " of its area is another colour";
  // The embedded banner is drawn: dark, unlike the window's face.
  GdkPixbuf* shot = Screenshot(xwin, "installer-ru.png");
  EXPECT_GT(ShareUnlike(shot, 4, 120, 129, 160, 0xE4E6EA), 0.9);
  g_object_unref(shot);
  // Both windows drawn without a vector renderer: the skin gives the
  // drop-down's arrow and the check mark (the theme's own would bring some
  // 7 MB into the installer for them).
  const std::string maps = ReadFile(fs::path("/proc") / std::to_string(pid_) / "maps");
  EXPECT_EQ(maps.find("librsvg"), std::string::npos);
}

TEST_F(WindowTest, EnglishChoiceWithTheBannerFileBesideTheInstaller) {
  GdkPixbuf* red = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 40, 60);
  gdk_pixbuf_fill(red, 0xD01010FF);
  ASSERT_TRUE(gdk_pixbuf_save(red, (Dir() / "Pelgar.jpg").c_str(), "jpeg", nullptr, nullptr));
  g_object_unref(red);
  WriteFile(Ini(), "[main]\npageE=PelgarE.htm\n");
  OpenInstaller();
  EXPECT_EQ(ReadFile(Ini()), "[main]\npageE=PelgarE.htm\nlanguage=0\n");
  for (const auto& [id, caption] : std::initializer_list<std::pair<const char*, const char*>>{
           {"exit_button", "Exit"},
           {"browse_button", "Browse"},
           {"install_button", "Install"},
           {"russian_option", "Russian version"},
           {"shortcut_option", "Create shortcut"}}) {
    EXPECT_EQ(Find(nodes_, "InstallerWindow", id)->name, caption) << id;
  }
  EXPECT_FALSE(Find(nodes_, "InstallerWindow", "shortcut_option")->enabled);
  const std::string xwin = XWindow(489, 289);
  const double page = PageShareUnlike(xwin, "installer-en.png", kEnglishPage);
  EXPECT_LT(page, 0.05) << "the English page is not shown: " << page
                        << " of its area is another colour";
  // The small red picture is stretched over the whole banner box.
  GdkPixbuf* shot = Screenshot(xwin, "installer-en.png");
  EXPECT_LT(ShareUnlike(shot, 2, 2, 133, 285, 0xD01010), 0.02);
  g_object_unref(shot);
}

TEST_F(WindowTest, UndecodableBannerShowsTheErrorBoxAndStartUpGoesOn) {
  WriteFile(Dir() / "Pelgar.jpg", "this is no picture");
  Launch();
  const Node* alert = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    nodes_ = Snapshot(pid_);
    alert = FindRole(nodes_, "alert");
    return alert != nullptr;
  }));
  // Captioned with the application's title; the decoder's message ends in a
  // full stop.
  EXPECT_FALSE(XWindow(alert->w, alert->h).empty());
  std::string message;
  for (const Node& n : nodes_) {
    if (n.role == "label" && n.showing) message = n.text;
  }
  ASSERT_FALSE(message.empty());
  EXPECT_EQ(message.back(), '.');
  DismissAlert();
  WaitForWindow("LanguageWindow");
}

TEST_F(WindowTest, UnwritableSettingsFileKeepsTheLanguageWindow) {
  fs::create_directory(Ini());  // a folder where the file should be
  Launch();
  WaitForWindow("LanguageWindow");
  for (int attempt = 0; attempt < 2; ++attempt) {
    ChooseLanguage(false);
    std::string texts;
    ASSERT_TRUE(WaitFor([&] {
      nodes_ = Snapshot(pid_);
      texts.clear();
      for (const Node& n : nodes_) {
        if (n.showing) texts += n.name + "|" + n.text + "\n";
      }
      return FindRole(nodes_, "alert") != nullptr;
    }));
    EXPECT_NE(texts.find("Unable to write to " + Ini().string() + "."), std::string::npos) << texts;
    DismissAlert();
    nodes_ = Snapshot(pid_);
    EXPECT_TRUE(Find(nodes_, "LanguageWindow", "LanguageWindow")->showing);
    const Node* installer = Find(nodes_, "InstallerWindow", "InstallerWindow");
    EXPECT_TRUE(installer == nullptr || !installer->showing);
  }
}

TEST_F(WindowTest, BrowseChoosesAFolderByKeyboardAndAsksBeforeAFullOne) {
  const fs::path games = Dir() / "games";
  WriteFile(games / "MyMod" / "old.txt", "");
  WriteFile(Ini(), "[main]\nfname=MyMod\nitype=simple\n");
  OpenInstaller();
  const Node browse = *Find(nodes_, "InstallerWindow", "browse_button");
  Xdo({"mousemove", std::to_string(browse.x + 10), std::to_string(browse.y + 10), "click", "1"});

  const Node* prompt = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    nodes_ = Snapshot(pid_);
    prompt = FindRole(nodes_, "file chooser") != nullptr
                 ? FindNamed(nodes_, "label",
                             "Select a destination directory where 'MyMod' will be installed.")
                 : nullptr;
    return prompt != nullptr;
  })) << "no folder chooser with its prompt";
  ChooseFolder(games.string());

  const Node* yes = WarningButton("Yes");
  ASSERT_NE(yes, nullptr) << "no warning box";
  EXPECT_NE(FindNamed(nodes_, "label",
                      "Directory you have selected is not empty. Do you want to continue?"),
            nullptr);
  Xdo({"mousemove", std::to_string(yes->x + 5), std::to_string(yes->y + 5), "click", "1"});
  ASSERT_TRUE(WaitFor([&] {
    nodes_ = Snapshot(pid_);
    return FindRole(nodes_, "alert") == nullptr;
  }));
  // Yes keeps the folder: no chooser comes back.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  nodes_ = Snapshot(pid_);
  EXPECT_EQ(FindRole(nodes_, "file chooser"), nullptr) << "Yes opened the chooser again";
  EXPECT_EQ(Find(nodes_, "InstallerWindow", "destination_edit")->text, (games / "MyMod").string());
  EXPECT_TRUE(Find(nodes_, "InstallerWindow", "install_button")->enabled);

  // No opens the chooser again at once; the folder picked then stands.
  const fs::path other = Dir() / "other";
  fs::create_directories(other);
  Browse(games);
  const Node* no = WarningButton("No");
  ASSERT_NE(no, nullptr) << "no warning box the second time";
  Xdo({"mousemove", std::to_string(no->x + 5), std::to_string(no->y + 5), "click", "1"});
  ChooseFolder(other.string());  // fails unless the chooser is showing again
  ASSERT_TRUE(WaitFor([&] {
    nodes_ = Snapshot(pid_);
    const Node* edit = Find(nodes_, "InstallerWindow", "destination_edit");
    return edit != nullptr && edit->text == (other / "MyMod").string();
  })) << "No did not lead to the folder picked next";
  EXPECT_EQ(FindRole(nodes_, "alert"), nullptr);
}

// The demo package installed through the real windows, with the desktop of a
// stand-in home and a stand-in default application that records what the
// desktop is asked to open.
TEST_F(WindowTest, DemoInstallsEndToEnd) {
  CopyPackage(PELGAR_DEMO_PACKAGE);
  const fs::path home = Dir() / "home";
  const fs::path opened = Dir() / "opened.txt";
  WriteFile(home / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
  fs::create_directories(home / "Desktop");
  gchar** env = StandInDesktop(home, opened, {"text/plain"});
  OpenInstaller(false, env);
  g_strfreev(env);

  const fs::path target = Dir() / "target";
  fs::create_directories(target);
  Browse(target);
  const std::string dest = (target / "Pelgar Demo").string();
  ASSERT_TRUE(WaitFor([&] {
    nodes_ = Snapshot(pid_);
    const Node* edit = Find(nodes_, "InstallerWindow", "destination_edit");
    return edit != nullptr && edit->text == dest;
  }));
  EXPECT_TRUE(Find(nodes_, "InstallerWindow", "shortcut_option")->checked);
  Click(*Find(nodes_, "InstallerWindow", "russian_option"));  // the Russian version too
  ASSERT_TRUE(WaitFor([&] {
    nodes_ = Snapshot(pid_);
    return Find(nodes_, "InstallerWindow", "russian_option")->checked;
  }));
  Click(*Find(nodes_, "InstallerWindow", "install_button"));
  ASSERT_TRUE(WaitFor([&] {
    nodes_ = Snapshot(pid_);
    const Node* b = Find(nodes_, "InstallerWindow", "exit_button");
    return b != nullptr && b->name == "Finish";
  }));
  g_object_unref(Screenshot(XWindow(489, 289), "finished.png"));

  for (const char* file :
       {"System/DemoRun", "readme.txt", "Data/strings.txt", "Data/strings-ru.txt"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::path(dest) / file)) << file;
  }
  const Command info = RunCommand({"lnkinfo", (home / "Desktop/Pelgar Demo.lnk").string()});
  ASSERT_EQ(info.status, 0) << info.out;
  for (const std::string& line : {"Local path\t\t\t: " + dest + "/System/DemoRun",
                                  "Working directory\t\t: " + dest + "/System/",
                                  std::string("Description\t\t\t: Pelgar demo product"),
                                  std::string("Command line arguments\t\t: -window -lang en")}) {
    EXPECT_NE(info.out.find(line), std::string::npos) << line << "\n" << info.out;
  }
  EXPECT_TRUE(WaitFor([&] { return ReadFile(opened) == dest + "/readme.txt\n"; }))
      << ReadFile(opened);
}

// A Windows package as packagers make it, installed by the Linux program
// into a game in a Wine prefix: containers that are MinGW programs with a
// 7z (LZMA2, solid, BCJ2) or zip archive appended are extracted, the
// registry file goes into the prefix through wine (a recording stand-in on
// the search path), a launcher joins the shortcut, and frun, a Windows
// program, starts through Wine.  A container with an unsafe entry then
// stops another installation with its message, and never "Finish".
TEST_F(WindowTest, WindowsPackageInstallsIntoAWinePrefix) {
  const fs::path work = Dir() / "work";
  const fs::path content = work / "content";
  WriteFile(work / "stub.c", "int main(void) { return 0; }\n");
  ASSERT_EQ(RunCommand({"x86_64-w64-mingw32-gcc", "-Os", "-s", (work / "stub.c").string(), "-o",
                        (work / "stub.exe").string()})
                .status,
            0);
  const std::string stub = testing_support::ReadFile(work / "stub.exe");
  WriteFile(content / "main" / "System" / "Game.exe", stub + std::string(50000, '\x90'));
  WriteFile(content / "main" / "Data" / "Мои данные" / "file one.txt", std::string(100000, 'x'));
  WriteFile(content / "main" / "Data" / "empty.dat", "");
  fs::create_directories(content / "main" / "Saves" / "slot 1");
  WriteFile(content / "data" / "Data" / "strings.txt", "strings\n");
  WriteFile(content / "data" / "readme.txt", "readme\n");
  const auto sh = [](const std::string& line) {
    return RunCommand({"/bin/sh", "-c", line}).status;
  };
  ASSERT_EQ(sh("cd '" + (content / "main").string() +
               "' && 7zz a -bd -t7z -ms=on -mf=BCJ2 ../main.7z . >/dev/null && cd ../data && "
               "zip -qr ../data.zip ."),
            0);
  WriteFile(Dir() / "main_container.exe", stub + testing_support::ReadFile(content / "main.7z"));
  WriteFile(Dir() / "data_container.exe", stub + testing_support::ReadFile(content / "data.zip"));
  WriteFile(Dir() / "Pelgar.reg", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Mod]\r\n");
  WriteFile(
      Ini(),
      "[main]\nfname=Мой мод\nitype=simple\npageE=PelgarE.htm\n[link]\nflink=System/Game.exe\n"
      "fdesc=My mod\nfparam=-window\n[run]\nfrun=System/Game.exe\n");
  // The game's prefix, and wine: a stand-in that logs each call, and whose
  // registry holds no key (an export or query ends with exit code 1).
  const fs::path prefix = Dir() / "prefix";
  WriteFile(prefix / "system.reg", "WINE REGISTRY Version 2\n");
  fs::create_directories(prefix / "drive_c" / "Games");
  const fs::path log = Dir() / "wine.log";
  WriteFile(Dir() / "bin" / "wine", "#!/bin/sh\nprintf '%s\\n' \"$WINEPREFIX|$(pwd)|$*\" >> '" +
                                        log.string() +
                                        "'\ncase \"$2\" in export|query) exit 1;; esac\n");
  fs::permissions(Dir() / "bin" / "wine", fs::perms(0755));
  const fs::path home = Dir() / "home";
  WriteFile(home / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
  fs::create_directories(home / "Desktop");
  gchar** env = g_get_environ();
  env = g_environ_setenv(env, "HOME", home.c_str(), TRUE);
  env = g_environ_setenv(env, "XDG_CONFIG_HOME", (home / ".config").c_str(), TRUE);
  env = g_environ_setenv(env, "PATH", ((Dir() / "bin").string() + ":/usr/bin:/bin").c_str(), TRUE);

  const auto install = [&](const fs::path& folder) {
    OpenInstaller(false, env);
    Browse(folder);
    const std::string dest = (folder / "Мой мод").string();
    EXPECT_TRUE(WaitFor([&] {
      nodes_ = Snapshot(pid_);
      const Node* edit = Find(nodes_, "InstallerWindow", "destination_edit");
      return edit != nullptr && edit->text == dest;
    }));
    Click(*Find(nodes_, "InstallerWindow", "install_button"));
    return fs::path(dest);
  };
  const fs::path dest = install(prefix / "drive_c" / "Games");
  ASSERT_TRUE(WaitFor([&] {
    nodes_ = Snapshot(pid_);
    const Node* b = Find(nodes_, "InstallerWindow", "exit_button");
    return b != nullptr && b->name == "Finish";
  }));
  g_object_unref(Screenshot(XWindow(489, 289), "windows-package-finished.png"));

  // The installed tree equals the two archives' content byte for byte (the
  // installation's record beside it).
  ASSERT_EQ(
      sh("mkdir -p '" + (work / "both").string() + "' && cp -a '" + (content / "main").string() +
         "/.' '" + (content / "data").string() + "/.' '" + (work / "both").string() +
         "' && diff -r -x .pelgar '" + (work / "both").string() + "' '" + dest.string() + "'"),
      0);
  // The registry file through wine in the prefix, run from the package's
  // folder, after the key it names was looked for (to be kept in the
  // record); frun, a Windows program, through wine in its own folder.
  const std::string in_package = prefix.string() + "|" + Dir().string() + "|reg ";
  EXPECT_TRUE(WaitFor([&] {
    return testing_support::ReadFile(log) ==
           in_package +
               "export HKEY_CURRENT_USER\\Software\\Mod C:\\Games\\Мой "
               "мод\\.pelgar\\1\\registry\\1.reg.export /y\n" +
               in_package + "query HKEY_CURRENT_USER\\Software\\Mod /ve\n" + in_package +
               "import Pelgar.reg\n" + prefix.string() + "|" + (dest / "System").string() + "|" +
               (dest / "System/Game.exe").string() + "\n";
  })) << testing_support::ReadFile(log);
  EXPECT_NE(testing_support::ReadFile(dest / ".pelgar/1/record.txt")
                .find("registry\tHKEY_CURRENT_USER\\\\Software\\\\Mod\t-\n"),
            std::string::npos)
      << "the key the import makes, kept as missing";
  const fs::path launcher = home / "Desktop" / "Мой мод.desktop";
  EXPECT_TRUE(fs::exists(home / "Desktop" / "Мой мод.lnk"));
  EXPECT_EQ(RunCommand({"desktop-file-validate", launcher.string()}).status, 0);
  EXPECT_NE(testing_support::ReadFile(launcher).find("Exec=env WINEPREFIX=" + prefix.string() +
                                                     " " + (Dir() / "bin/wine").string()),
            std::string::npos)
      << testing_support::ReadFile(launcher);
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = 0;

  // An entry that leads out of the destination: refused, with its message.
  WriteFile(Dir() / "outside.txt", "outside");
  ASSERT_EQ(sh("cd '" + (prefix / "drive_c/Games").string() + "' && 7zz a -bd -spf '" +
               (work / "bad.7z").string() + "' '../../../outside.txt' >/dev/null"),
            0);
  fs::remove(Dir() / "outside.txt");
  WriteFile(Dir() / "main_container.exe", stub + testing_support::ReadFile(work / "bad.7z"));
  fs::create_directories(Dir() / "second");
  install(Dir() / "second");
  const Node* alert = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    nodes_ = Snapshot(pid_);
    alert = FindRole(nodes_, "alert");
    return alert != nullptr;
  }));
  std::string message;
  for (const Node& n : nodes_) {
    if (n.role == "label" && n.showing) message = n.text;
  }
  EXPECT_NE(message.find("Installation failed: main_container.exe could not be extracted: the "
                         "archive holds an unsafe entry \"../../../outside.txt\""),
            std::string::npos)
      << message;
  EXPECT_FALSE(fs::exists(Dir() / "outside.txt"));
  DismissAlert();
  nodes_ = Snapshot(pid_);
  EXPECT_EQ(Find(nodes_, "InstallerWindow", "exit_button")->name, "Cancel");
  g_strfreev(env);
}

// While the installer extracts a container's archive itself, the bar shows
// the share written, as the accessibility bus reads it: between 0 and 1,
// growing, and the share the strip's figures give.  PPMd, which the
// archive library decodes slowly, makes the step last about two seconds.
TEST_F(WindowTest, ProgressBarShowsTheShareExtracted) {
  const fs::path work = Dir() / "work";
  std::string noise(12 << 20, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : noise) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  WriteFile(work / "content" / "noise.bin", noise);
  ASSERT_EQ(RunCommand({"/bin/sh", "-c",
                        "cd '" + (work / "content").string() +
                            "' && 7zz a -bd -m0=PPMd:mem=16m:o=2 ../main.7z . >/dev/null"})
                .status,
            0);
  WriteFile(Dir() / "main_container.exe",
            testing_support::TinyPe() + testing_support::ReadFile(work / "main.7z"));
  WriteFile(Ini(), "[main]\nfname=Mod\nitype=simple\n");
  fs::create_directories(Dir() / "target");
  OpenInstaller(false);
  Browse(Dir() / "target");
  ASSERT_TRUE(WaitFor([&] {
    nodes_ = Snapshot(pid_);
    const Node* edit = Find(nodes_, "InstallerWindow", "destination_edit");
    return edit != nullptr && edit->text == (Dir() / "target" / "Mod").string();
  }));
  Click(*Find(nodes_, "InstallerWindow", "install_button"));

  std::vector<double> shares;
  double last_figures = 0;
  WaitFor(
      [&] {
        nodes_ = Snapshot(pid_);
        const Node* bar = Find(nodes_, "InstallerWindow", "install_progress_bar");
        const Node* text = Find(nodes_, "InstallerWindow", "install_progress_text");
        const Node* exit = Find(nodes_, "InstallerWindow", "exit_button");
        if (exit != nullptr && exit->name == "Finish") return true;
        if (bar == nullptr || text == nullptr || !bar->showing || bar->value.empty()) return false;
        const double value = std::atof(bar->value.c_str());
        double done = 0, total = 0;
        const size_t at = text->name.find("), ");
        if (at == std::string::npos ||
            std::sscanf(text->name.c_str() + at + 3, "%lf of %lf MB", &done, &total) != 2 ||
            total <= 0)
          return false;
        // The bar follows the extraction itself, the figures the system's
        // account of what was written, read four times a second: the
        // figures lag the bar by up to a reading or more on a loaded
        // machine, but the bar is never behind what the figures said
        // before (both rounded: 0.05), nor past the whole.
        EXPECT_GE(value, last_figures - 0.05) << text->name;
        EXPECT_LE(value, 1.0) << text->name;
        last_figures = done / total;
        if (value > 0 && value < 1) shares.push_back(value);
        return false;
      },
      20000);
  ASSERT_GE(shares.size(), 2u) << "the step went by too fast to be seen";
  for (size_t i = 1; i < shares.size(); ++i) EXPECT_GE(shares[i], shares[i - 1]) << i;
  EXPECT_GT(shares.back(), shares.front());
  nodes_ = Snapshot(pid_);
  EXPECT_EQ(Find(nodes_, "InstallerWindow", "exit_button")->name, "Finish");
  EXPECT_EQ(testing_support::ReadFile(Dir() / "target" / "Mod" / "noise.bin").size(), noise.size());
}

// GTK and the web engine start with GL off unless the user says otherwise:
// with nothing set, the installer opens no GL vendor library (libGLX_*) and
// no GL driver (Mesa's, which brings LLVM), while the page renderer opens its
// own and the page is drawn; the user's own GDK_GL (here empty: GTK's
// default) or EGL driver list is kept.  The page holds a script, so that
// the web engine shows it: the script turns it from blue to green, which
// tells the engine's drawing from the installer's own.
TEST_F(WindowTest, GlStaysOffUnlessTheUserAsksForIt) {
  const struct {
    const char* name;  // the user's variable, nullptr for none
    const char* value;
    bool glx_opened, driver_opened;
  } cases[] = {{nullptr, nullptr, false, false},
               {"GDK_GL", "", true, true},
               {"__EGL_VENDOR_LIBRARY_FILENAMES", "/usr/share/glvnd/egl_vendor.d/50_mesa.json",
                false, true}};
  for (const auto& c : cases) {
    const std::string user = c.name != nullptr ? std::string(c.name) + " set" : "nothing set";
    gchar** env = g_get_environ();
    for (const char* name : {"GDK_GL", "WEBKIT_DISABLE_COMPOSITING_MODE",
                             "__EGL_VENDOR_LIBRARY_FILENAMES", "__EGL_VENDOR_LIBRARY_DIRS"}) {
      env = g_environ_unsetenv(env, name);
    }
    if (c.name != nullptr) env = g_environ_setenv(env, c.name, c.value, TRUE);
    WriteFile(Ini(), "[main]\npageE=PelgarE.htm\n");  // the language is asked each time
    WriteFile(Dir() / "PelgarE.htm",
              PageOfColour("Welcome<script>document.body.style.background = '#20A040';</script>",
                           kEnglishPage));
    OpenInstaller(false, env);
    g_strfreev(env);
    const std::string xwin = XWindow(489, 289);
    const double page = PageShareUnlike(xwin, "installer-gl.png", kRussianPage);
    EXPECT_LT(page, 0.05) << user << ": the page is not drawn; " << page
                          << " of its area is another colour";
    const std::string maps = ReadFile(fs::path("/proc") / std::to_string(pid_) / "maps");
    EXPECT_EQ(maps.find("/libGLX_") != std::string::npos, c.glx_opened) << user;
    EXPECT_EQ(maps.find("/libEGL_mesa") != std::string::npos, c.driver_opened) << user;
    EXPECT_EQ(maps.find("/libLLVM") != std::string::npos, c.driver_opened) << user;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
}

// The program installed apart from any package (as the Debian package puts
// it) and started from another working folder: pointed at the demo
// package, its folder or its installer's file, it shows the package's page
// and shortcut option and lets Install be used, as if it stood there; with
// no package, a box in both languages says what is missing and how to
// point it at one, and OK ends it with exit code 2.
TEST_F(WindowTest, PointedAtAPackageFromElsewhere) {
  const fs::path bin = Dir() / "bin";
  fs::create_directories(bin);
  fs::copy_file(PELGAR_BINARY, bin / "pelgar");
  const fs::path package = Dir() / "package";
  fs::copy(PELGAR_DEMO_PACKAGE, package, fs::copy_options::recursive);
  const fs::path elsewhere = Dir() / "elsewhere";
  fs::create_directories(elsewhere);
  for (const fs::path& given : {package, package / "Pelgar"}) {
    SCOPED_TRACE(given);
    Launch(nullptr, (bin / "pelgar").string(), {given.string()}, elsewhere);
    WaitForWindow("LanguageWindow");
    ChooseLanguage(false);
    WaitForWindow("InstallerWindow");
    EXPECT_TRUE(Find(nodes_, "InstallerWindow", "shortcut_option")->enabled);
    EXPECT_TRUE(Find(nodes_, "InstallerWindow", "russian_option")->enabled);
    const fs::path target = Dir() / "target";
    fs::create_directories(target);
    Browse(target);
    ASSERT_TRUE(WaitFor([&] {
      nodes_ = Snapshot(pid_);
      return Find(nodes_, "InstallerWindow", "install_button")->enabled;
    }));
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  // The settings the language window writes went to the package's file.
  EXPECT_NE(ReadFile(package / "Pelgar.ini").find("language=0"), std::string::npos);
  EXPECT_FALSE(fs::exists(bin / "pelgar.ini"));

  Launch(nullptr, (bin / "pelgar").string(), {}, elsewhere);
  std::string said;
  ASSERT_TRUE(WaitFor([&] { return !(said = AlertText()).empty(); }));
  EXPECT_NE(said.find("There is no package to install"), std::string::npos) << said;
  EXPECT_NE(said.find("pelgar PACKAGE-FOLDER"), std::string::npos) << said;
  EXPECT_NE(said.find("Нет пакета для установки"), std::string::npos) << said;
  DismissAlert();
  int status = -1;
  ASSERT_TRUE(WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }));
  pid_ = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
}

// Started from the desktop with arguments it does not know (files dropped
// on it, a switch it has not got), without --unattended: a box in both
// languages says so, and OK ends it with exit code 2, as the Windows
// program does.  Standard error, which no one reads then, has the usage too.
TEST_F(WindowTest, ArgumentsItDoesNotKnowAreSaidInABox) {
  const struct {
    std::vector<std::string> args;
    const char* said;  // in the box, after "does not know what to do with: "
  } cases[] = {
      {{"mod.zip", "readme.txt"}, "mod.zip readme.txt"},
      {{"--silent"}, "--silent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    Launch(nullptr, "./Pelgar", c.args);
    std::string said;
    ASSERT_TRUE(WaitFor([&] { return !(said = AlertText()).empty(); }));
    EXPECT_NE(said.find(std::string("Pelgar Installer does not know what to do with: ") + c.said),
              std::string::npos)
        << said;
    EXPECT_NE(said.find(std::string("Pelgar Installer не знает, что делать с: ") + c.said),
              std::string::npos)
        << said;
    DismissAlert();
    int status = -1;
    ASSERT_TRUE(WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }));
    pid_ = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  }
}

TEST_F(WindowTest, ExitEndsTheProgramWithCodeZero) {
  const Node frame = OpenInstaller();
  const Node* exit_button = Find(nodes_, "InstallerWindow", "exit_button");
  Xdo({"mousemove", std::to_string(exit_button->x + 10), std::to_string(exit_button->y + 10),
       "click", "1"});
  int status = -1;
  ASSERT_TRUE(WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }));
  pid_ = 0;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  (void)frame;
}

// While the container runs the window lives: it answers the desktop within
// 100 ms, shows the step and a moving strip, and Cancel asks; No goes on to
// Finish.
TEST_F(LongInstallTest, WindowStaysAliveShowsProgressAndCancelNoGoesOn) {
  InstallUntilRunning();
  nodes_ = Snapshot(pid_);
  EXPECT_EQ(Find(nodes_, "InstallerWindow", "exit_button")->name, "Cancel");
  EXPECT_FALSE(Find(nodes_, "InstallerWindow", "install_button")->enabled);
  EXPECT_FALSE(Find(nodes_, "InstallerWindow", "browse_button")->enabled);
  const Node* step = Find(nodes_, "InstallerWindow", "install_progress_text");
  ASSERT_NE(step, nullptr);
  EXPECT_EQ(step->name.rfind("Installing: main_container.exe (1 of 2), ", 0), 0u) << step->name;
  EXPECT_NE(step->name.find(" MB written"), std::string::npos) << step->name;

  // The loop answers the desktop's ping promptly the whole time.
  const Command ping = RunCommand({PELGAR_LOOP_PING, xwin_, "2000"});
  ASSERT_EQ(ping.status, 0) << ping.out;
  int answered = 0;
  double longest = 0;
  std::istringstream(ping.out) >> answered >> longest;
  EXPECT_GT(answered, 20) << ping.out;
  EXPECT_LE(longest, 100.0) << ping.out;
  RecordProperty("longest_loop_stall_ms", std::to_string(longest));

  // The strip moves: its bar and its figure.
  GdkPixbuf* first = Screenshot(xwin_, "installer-progress.png");
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  GdkPixbuf* second = Screenshot(xwin_, "installer-progress-later.png");
  EXPECT_GT(ShareChanged(first, second, 144, 165, 337, 44), 0.005);
  EXPECT_EQ(ShareChanged(first, second, 0, 0, 137, 289), 0.0);  // the banner stays
  // The bar by itself, not only the figure above it.
  const Node* window = Find(nodes_, "InstallerWindow", "InstallerWindow");
  const Node* bar = Find(nodes_, "InstallerWindow", "install_progress_bar");
  ASSERT_TRUE(window != nullptr && bar != nullptr);
  const int bar_x = bar->x - window->x, bar_y = bar->y - window->y;
  ASSERT_TRUE(bar->w > 0 && bar->h > 0 && bar_x >= 0 && bar_y >= 0 && bar_x + bar->w <= 489 &&
              bar_y + bar->h <= 289)
      << bar_x << "," << bar_y << " " << bar->w << "x" << bar->h;
  EXPECT_GT(ShareChanged(first, second, bar_x, bar_y, bar->w, bar->h), 0.05)
      << "the bar stands still";
  g_object_unref(first);
  g_object_unref(second);

  Click(*Find(nodes_, "InstallerWindow", "exit_button"));
  ASSERT_TRUE(WaitFor([&] { return !AlertText().empty(); }));
  EXPECT_EQ(AlertText(), "Stop the installation? What has been installed so far stays in " +
                             Destination() + ".");
  Answer("No");
  WriteFile(Record() / "go", "");
  ASSERT_TRUE(WaitFor([&] {
    nodes_ = Snapshot(pid_);
    const Node* b = Find(nodes_, "InstallerWindow", "exit_button");
    return b != nullptr && b->name == "Finish";
  }));
  EXPECT_TRUE(fs::exists(Record() / "data.ran"));
  EXPECT_FALSE(Find(nodes_, "InstallerWindow", "install_progress")->showing);
}

// Cancel + Yes ends the container and its own child within 4 s, says the
// installation is incomplete, and the button then ends the program.
TEST_F(LongInstallTest, CancelYesEndsTheContainerAndItsChild) {
  InstallUntilRunning();
  Click(*Find(nodes_, "InstallerWindow", "exit_button"));
  ASSERT_TRUE(WaitFor([&] { return !AlertText().empty(); }));
  const auto pressed = std::chrono::steady_clock::now();
  Answer("Yes");
  ASSERT_TRUE(WaitFor([&] { return !Alive(container_) && !Alive(child_); }, 4000));
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(4));
  ASSERT_TRUE(WaitFor([&] { return AlertText().rfind("The installation was stopped", 0) == 0; }));
  EXPECT_EQ(AlertText(),
            "The installation was stopped and is incomplete. What was installed so "
            "far is in " +
                Destination() + ".");
  DismissAlert();
  EXPECT_FALSE(fs::exists(Record() / "data.ran"));
  nodes_ = Snapshot(pid_);
  const Node* exit_button = Find(nodes_, "InstallerWindow", "exit_button");
  EXPECT_EQ(exit_button->name, "Exit");
  Click(*exit_button);
  int status = -1;
  ASSERT_TRUE(WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }));
  pid_ = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Signals to the installer in the middle of a step: SIGTERM stops the
// installation as Cancel + Yes does, then the program ends by the signal;
// SIGKILL takes the container with the installer, and the container's own
// child within 4 s.
TEST_F(LongInstallTest, SignalsMidStepLeaveNoContainer) {
  for (const int signal_number : {SIGTERM, SIGKILL}) {
    fs::remove_all(Record());
    fs::create_directories(Record());
    fs::remove_all(Dir() / "target");
    InstallUntilRunning();
    kill(pid_, signal_number);
    int status = -1;
    ASSERT_TRUE(WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 4000))
        << signal_number;
    pid_ = 0;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    EXPECT_TRUE(WaitFor([&] { return !Alive(container_); }, 1000)) << signal_number;
    if (signal_number == SIGTERM) {
      EXPECT_FALSE(Alive(child_));
    } else {
      EXPECT_TRUE(WaitFor([&] { return !Alive(child_); }, 4000)) << "the container's child runs on";
    }
    EXPECT_FALSE(fs::exists(Record() / "data.ran")) << signal_number;
    if (Alive(child_)) kill(child_, SIGKILL);
  }
}

// --- The welcome page ------------------------------------------------------------

// The X window titled "Pelgar Installer" (or one of its children, the
// window manager's frame holding it) among `w` and its children.
bool Titled(Display* d, ::Window w, int depth) {
  char* name = nullptr;
  const bool found = XFetchName(d, w, &name) != 0 && name != nullptr &&
                     std::string_view(name) == "Pelgar Installer";
  if (name != nullptr) XFree(name);
  if (found || depth == 0) return found;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  bool in_child = false;
  if (XQueryTree(d, w, &root, &parent, &children, &n) != 0) {
    for (unsigned i = 0; i < n && !in_child; ++i) in_child = Titled(d, children[i], depth - 1);
    if (children != nullptr) XFree(children);
  }
  return in_child;
}

// Share of pixels that differ between two pictures of the same size,
// whatever their channels.
double ShareDiffering(GdkPixbuf* a, GdkPixbuf* b) {
  const int w = gdk_pixbuf_get_width(a), h = gdk_pixbuf_get_height(a);
  if (w != gdk_pixbuf_get_width(b) || h != gdk_pixbuf_get_height(b)) return 1;
  int differing = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const guchar* pa = gdk_pixbuf_get_pixels(a) + y * gdk_pixbuf_get_rowstride(a) +
                         x * gdk_pixbuf_get_n_channels(a);
      const guchar* pb = gdk_pixbuf_get_pixels(b) + y * gdk_pixbuf_get_rowstride(b) +
                         x * gdk_pixbuf_get_n_channels(b);
      if (std::abs(pa[0] - pb[0]) + std::abs(pa[1] - pb[1]) + std::abs(pa[2] - pb[2]) > 30) {
        ++differing;
      }
    }
  }
  return static_cast<double>(differing) / (w * h);
}

class WelcomePageTest : public WindowTest {
 protected:
  // Starts the program and presses OK (through XTest) the moment the X
  // server reports the language window mapped, before it has been drawn.
  void LaunchAndPressOkAtTheMap() {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);
    Launch();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool pressed = false;
    while (!pressed && std::chrono::steady_clock::now() < end) {
      XEvent e;
      if (XPending(d) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      XNextEvent(d, &e);
      if (e.type != MapNotify || !Titled(d, e.xmap.window, 1)) continue;
      XWindowAttributes a;
      ::Window child = 0;
      int x = 0, y = 0;
      XGetWindowAttributes(d, e.xmap.window, &a);
      XTranslateCoordinates(d, e.xmap.window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
      // The OK button's middle, in the frame's client area (the frame's
      // decorations, if any, are above and left of it).
      const int left = x + (a.width - 145), top = y + (a.height - 52);
      XTestFakeMotionEvent(d, -1, left + 120, top + 34, CurrentTime);
      XTestFakeButtonEvent(d, 1, True, CurrentTime);
      XTestFakeButtonEvent(d, 1, False, CurrentTime);
      XSync(d, False);
      pressed = true;
    }
    XCloseDisplay(d);
    ASSERT_TRUE(pressed) << "the language window never mapped";
  }

  // The page's box in a screenshot of the installer window.
  static constexpr int kPageX = 144, kPageY = 8, kPageW = 337, kPageH = 201;
};

// OK pressed the moment the language window maps: the page is drawn all
// the same, every time.
TEST_F(WelcomePageTest, PageIsDrawnWhenOkIsPressedAtTheMap) {
  WriteFile(Ini(), "[main]\npageE=PelgarE.htm\n");
  for (int run = 0; run < 5; ++run) {
    WriteFile(Ini(), "[main]\npageE=PelgarE.htm\n");
    LaunchAndPressOkAtTheMap();
    WaitForWindow("InstallerWindow");
    const double page = PageShareUnlike(XWindow(489, 289), "page-at-map.png", kEnglishPage);
    EXPECT_LT(page, 0.05) << "run " << run << ": the page is not drawn; " << page
                          << " of its area is another colour";
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
}

// The page's text, in both languages, read as a screen reader reads it;
// a page without a script never opens the web engine.
TEST_F(WelcomePageTest, TextIsReadThroughTheAccessibilityBusInBothLanguages) {
  for (const bool russian : {false, true}) {
    WriteFile(Ini(), "[main]\npageE=PelgarE.htm\npageR=PelgarR.htm\n");
    OpenInstaller(russian);
    const std::string expected = russian ? "Добро пожаловать" : "Welcome";
    std::string text;
    EXPECT_TRUE(WaitFor([&] {
      nodes_ = Snapshot(pid_);
      const Node* document = Find(nodes_, "InstallerWindow", "welcome_page_document");
      text = document != nullptr ? document->text : "(no document)";
      return text == expected;
    })) << text;
    const Node* document = Find(nodes_, "InstallerWindow", "welcome_page_document");
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->role, "document frame");
    const std::string maps = ReadFile(fs::path("/proc") / std::to_string(pid_) / "maps");
    EXPECT_EQ(maps.find("libwebkit2gtk"), std::string::npos);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
}

// A page in Windows-1251 without a declaration, with a style sheet, a
// gradient, a picture, a list, a table and a link, compared pixel for pixel
// with its picture drawn once (tests/gui/reference/welcome-page.png; the
// fonts are the project's own, tests/gui/fonts.conf.in).  Its text reads
// right.
TEST_F(WelcomePageTest, RichPageLooksAsItsReference) {
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 24, 24);
  gdk_pixbuf_fill(picture, 0xC03020FF);
  ASSERT_TRUE(gdk_pixbuf_save(picture, (Dir() / "logo.png").c_str(), "png", nullptr, nullptr));
  g_object_unref(picture);
  // "Привет" and "Установка" in Windows-1251.
  WriteFile(
      Dir() / "PelgarR.htm",
      "<html><head><title>T</title><style>"
      "body{margin:0;padding:6px 8px;font:12px/1.3 Verdana,sans-serif;color:#1d2330;"
      "background:linear-gradient(#ffffff,#c8d4f0)}"
      "h1{font:bold 16px Georgia,serif;color:#2b3a55;margin:0 0 4px}"
      "td{border:1px solid #8090b0;padding:2px 4px}"
      "</style></head><body>"
      "<h1><img src=\"logo.png\" width=\"16\" height=\"16\"> \xcf\xf0\xe8\xe2\xe5\xf2</h1>"
      "<ul><li>\xd3\xf1\xf2\xe0\xed\xee\xe2\xea\xe0</li><li><b>bold</b> <i>italic</i></li></ul>"
      "<table><tr><td bgcolor=\"#ffe080\">one</td><td>two</td></tr></table>"
      "<p><a href=\"readme.txt\">readme</a></p></body></html>");
  WriteFile(Ini(), "[main]\npageR=PelgarR.htm\n");
  OpenInstaller(true);
  ASSERT_TRUE(WaitFor([&] {
    nodes_ = Snapshot(pid_);
    const Node* document = Find(nodes_, "InstallerWindow", "welcome_page_document");
    return document != nullptr && document->text.find("Привет") != std::string::npos;
  })) << "the page's text does not read right";
  const Node* document = Find(nodes_, "InstallerWindow", "welcome_page_document");
  EXPECT_EQ(document->text, "Привет Установка bold italic one two readme");
  // Away from the page, so that no link is hovered.
  Xdo({"mousemove", "0", "0"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  GdkPixbuf* shot = Screenshot(XWindow(489, 289), "page-rich.png");
  ASSERT_NE(shot, nullptr);
  GdkPixbuf* page = gdk_pixbuf_new_subpixbuf(shot, kPageX, kPageY, kPageW, kPageH);
  const std::string reference = PELGAR_SOURCE_DIR "/tests/gui/reference/welcome-page.png";
  GdkPixbuf* expected = gdk_pixbuf_new_from_file(reference.c_str(), nullptr);
  if (expected == nullptr) {
    gdk_pixbuf_save(page, PELGAR_SHOTS "/welcome-page.png", "png", nullptr, nullptr);
    ADD_FAILURE() << "no reference picture " << reference << "; this run's is "
                  << PELGAR_SHOTS "/welcome-page.png";
  } else {
    // Pixels that differ at all: none, but for a few at the edges of glyphs.
    EXPECT_LT(ShareDiffering(expected, page), 0.002)
        << "the page differs from " << reference << "; see " PELGAR_SHOTS "/page-rich.png";
    // Not black where the gradient is: its last colour at the bottom.
    EXPECT_LT(ShareUnlike(page, 2, kPageH - 10, kPageW - 4, 8, 0xC8D4F0), 0.05);
    g_object_unref(expected);
  }
  g_object_unref(page);
  g_object_unref(shot);
}

// A page the renderer refuses (nested too deep) is an error in the error
// box, and the window goes on without a page.
TEST_F(WelcomePageTest, PageTheRendererRefusesShowsTheErrorBox) {
  std::string deep;
  for (int i = 0; i < 3000; ++i) deep += "<div>";
  WriteFile(Dir() / "PelgarE.htm", deep + "x");
  WriteFile(Ini(), "[main]\npageE=PelgarE.htm\n");
  Launch();
  WaitForWindow("LanguageWindow");
  ChooseLanguage(false);
  std::string message;
  ASSERT_TRUE(WaitFor([&] {
    nodes_ = Snapshot(pid_);
    if (FindRole(nodes_, "alert") == nullptr) return false;
    for (const Node& n : nodes_) {
      if (n.role == "label" && n.showing && n.window.empty()) message = n.text;
    }
    return !message.empty();
  }));
  EXPECT_EQ(message,
            "The welcome page cannot be shown: its elements are nested more than 512 deep.");
  DismissAlert();
  nodes_ = Snapshot(pid_);
  EXPECT_TRUE(Find(nodes_, "InstallerWindow", "browse_button")->enabled);
}

// The keyboard and the mouse on a long page: the page scrolls (End, Home,
// the wheel), Tab reaches the first link and Enter opens it in the default
// browser, a click on a file link opens the file beside the page, and Ctrl+A
// Ctrl+C copies the page's text.
TEST_F(WelcomePageTest, KeysScrollAndFollowLinks) {
  const fs::path home = Dir() / "home";
  const fs::path opened = Dir() / "opened.txt";
  WriteFile(Dir() / "readme.txt", "read me\n");
  std::string body =
      "<p><a href=\"https://example.org/mod\">web</a> <a href=\"readme.txt\">file</a></p>";
  for (int i = 0; i < 40; ++i) body += "<p>line " + std::to_string(i) + "</p>";
  WriteFile(Dir() / "PelgarE.htm", "<html><body style=\"margin:4px\">" + body + "</body></html>");
  WriteFile(Ini(), "[main]\npageE=PelgarE.htm\n");
  gchar** env = StandInDesktop(home, opened, {"text/plain", "x-scheme-handler/https"});
  OpenInstaller(false, env);
  g_strfreev(env);
  const std::string xwin = XWindow(489, 289);
  ASSERT_TRUE(WaitFor([&] {
    nodes_ = Snapshot(pid_);
    const Node* d = Find(nodes_, "InstallerWindow", "welcome_page_document");
    return d != nullptr && d->text.find("line 39") != std::string::npos;
  }));
  const Node page = *Find(nodes_, "InstallerWindow", "welcome_page");
  const auto shot_of_page = [&](const char* name) {
    GdkPixbuf* shot = Screenshot(xwin, name);
    GdkPixbuf* box = gdk_pixbuf_new_subpixbuf(shot, kPageX, kPageY, kPageW - 20, kPageH);
    GdkPixbuf* copy = gdk_pixbuf_copy(box);
    g_object_unref(box);
    g_object_unref(shot);
    return copy;
  };
  // A click on blank page (right of the lines) gives it the focus.
  Xdo({"windowfocus", "--sync", xwin});
  Xdo({"mousemove", std::to_string(page.x + 300), std::to_string(page.y + 190), "click", "1"});
  GdkPixbuf* top = shot_of_page("page-top.png");
  Xdo({"key", "End"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  GdkPixbuf* bottom = shot_of_page("page-end.png");
  EXPECT_GT(ShareChanged(top, bottom, 0, 0, kPageW - 20, kPageH), 0.01) << "End did not scroll";
  Xdo({"key", "Home"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  GdkPixbuf* home_again = shot_of_page("page-home.png");
  EXPECT_EQ(ShareChanged(top, home_again, 0, 0, kPageW - 20, kPageH), 0.0)
      << "Home did not go back";
  Xdo({"click", "5", "click", "5"});  // the wheel, down
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  GdkPixbuf* wheeled = shot_of_page("page-wheel.png");
  EXPECT_GT(ShareChanged(top, wheeled, 0, 0, kPageW - 20, kPageH), 0.01)
      << "the wheel did not scroll";
  for (GdkPixbuf* p : {top, bottom, home_again, wheeled}) g_object_unref(p);
  Xdo({"key", "Home", "Tab", "Return"});
  EXPECT_TRUE(WaitFor([&] { return ReadFile(opened) == "https://example.org/mod\n"; }))
      << ReadFile(opened);
  // The second link, clicked: the page's own folder's file.
  Xdo({"key", "Tab", "Return"});
  // (The desktop hands a local file to the application as its path.)
  const std::string file = (Dir() / "readme.txt").string();
  EXPECT_TRUE(WaitFor([&] {
    return ReadFile(opened) == "https://example.org/mod\n" + file + "\n";
  })) << ReadFile(opened);
  Xdo({"key", "ctrl+a", "ctrl+c"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const Command clip = RunCommand({"xclip", "-selection", "clipboard", "-o"});
  EXPECT_EQ(clip.out.rfind("web file\nline 0\nline 1\n", 0), 0u) << clip.out;
}

}  // namespace
