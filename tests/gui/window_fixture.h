// What the window tests share: the real program started in a folder of its
// own, driven with xdotool (pointer and keys) and read through the
// accessibility bus (tests/gui/atspi_dump.py) and screenshots.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "../unit/fixture.h"

namespace gui_testing {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

struct Command {
  int status = -1;
  std::string out;
};

inline Command RunCommand(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Command c;
  gchar* out = nullptr;
  if (g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                   nullptr, &c.status, nullptr)) {
    c.out = out;
  }
  g_free(out);
  return c;
}

// One object as the accessibility bus shows it.
struct Node {
  std::string window;  // the window's control name ("" for dialogs)
  std::string id;      // the control's name
  std::string role;
  bool enabled = false;
  bool checked = false;
  bool showing = false;
  int x = 0, y = 0, w = 0, h = 0;
  std::string name;
  std::string text;
  std::string more_states;  // of "modal editable focused", those it has
  std::string value;        // a progress bar's fraction, "" for objects without one

  bool Has(std::string_view state) const {
    std::istringstream in(more_states);
    for (std::string s; in >> s;) {
      if (s == state) return true;
    }
    return false;
  }
};

inline std::vector<Node> Snapshot(pid_t pid) {
  const Command c = RunCommand(
      {"/usr/bin/python3", PELGAR_SOURCE_DIR "/tests/gui/atspi_dump.py", std::to_string(pid)});
  std::vector<Node> nodes;
  std::istringstream lines(c.out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string v; std::getline(fields, v, '\t');) f.push_back(v);
    f.resize(14);
    nodes.push_back({f[0], f[1], f[2], f[3] == "1", f[4] == "1", f[5] == "1",
                     std::atoi(f[6].c_str()), std::atoi(f[7].c_str()), std::atoi(f[8].c_str()),
                     std::atoi(f[9].c_str()), f[10], f[11], f[12], f[13]});
  }
  return nodes;
}

inline const Node* Find(const std::vector<Node>& nodes, std::string_view window,
                        std::string_view id) {
  for (const Node& n : nodes) {
    if (n.window == window && n.id == id) return &n;
  }
  return nullptr;
}

inline const Node* FindRole(const std::vector<Node>& nodes, std::string_view role) {
  for (const Node& n : nodes) {
    if (n.role == role && n.showing) return &n;
  }
  return nullptr;
}

inline const Node* FindNamed(const std::vector<Node>& nodes, std::string_view role,
                             std::string_view name) {
  for (const Node& n : nodes) {
    if (n.role == role && n.name == name && n.showing) return &n;
  }
  return nullptr;
}

template <typename Predicate>
bool WaitFor(Predicate done, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// Share of pixels in a box whose colour is far from `rgb`.
inline double ShareUnlike(GdkPixbuf* shot, int x0, int y0, int w, int h, guint32 rgb) {
  if (shot == nullptr) return 1;  // no picture: nothing alike
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* px = gdk_pixbuf_get_pixels(shot);
  int unlike = 0;
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) {
      const guchar* p = px + y * stride + x * channels;
      const int d = std::abs(p[0] - int(rgb >> 16 & 0xFF)) + std::abs(p[1] - int(rgb >> 8 & 0xFF)) +
                    std::abs(p[2] - int(rgb & 0xFF));
      if (d > 60) ++unlike;
    }
  }
  return static_cast<double>(unlike) / (w * h);
}

inline constexpr guint32 kEnglishPage = 0x2050C0;  // blue
inline constexpr guint32 kRussianPage = 0x20A040;  // green

inline std::string PageOfColour(const std::string& text, guint32 rgb) {
  char colour[8];
  std::snprintf(colour, sizeof colour, "#%06X", rgb);
  return std::string("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head>") +
         "<body style=\"margin:0;background:" + colour + "\"><p>" + text + "</p></body></html>";
}

// The environment of a stand-in home whose desktop opens files of the
// given types with a recorder: it appends what it is asked to open (a path
// or a URI) to `opened`, one line each.
inline gchar** StandInDesktop(const fs::path& home, const fs::path& opened,
                              std::initializer_list<std::string_view> types) {
  std::string list;
  std::string defaults = "[Default Applications]\n";
  for (std::string_view t : types) {
    list += std::string(t) + ";";
    defaults += std::string(t) + "=pelgar-recorder.desktop\n";
  }
  WriteFile(home / ".local/share/applications/pelgar-recorder.desktop",
            "[Desktop Entry]\nType=Application\nName=Recorder\nMimeType=" + list +
                "\nExec=sh -c 'echo \"$1\" >> " + opened.string() + "' recorder %u\n");
  WriteFile(home / ".config/mimeapps.list", defaults);
  gchar** env = g_get_environ();
  env = g_environ_setenv(env, "HOME", home.c_str(), TRUE);
  env = g_environ_setenv(env, "XDG_CONFIG_HOME", (home / ".config").c_str(), TRUE);
  env = g_environ_setenv(env, "XDG_DATA_HOME", (home / ".local/share").c_str(), TRUE);
  return env;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(g_getenv("DISPLAY"), nullptr) << "run under tools/with-display.sh";
    fs::copy_file(PELGAR_BINARY, Dir() / "Pelgar");
    // Each page in a colour of its own, so that a screenshot tells which one
    // is shown.
    WriteFile(Dir() / "PelgarE.htm", PageOfColour("Welcome", kEnglishPage));
    WriteFile(Dir() / "PelgarR.htm", PageOfColour("Добро пожаловать", kRussianPage));
    fs::create_directories(PELGAR_SHOTS);
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  fs::path Dir() const { return dir_.path(); }
  fs::path Ini() const { return Dir() / "Pelgar.ini"; }

  // The program ends with the test process, should that crash: left
  // running, it would hold ctest's output open until the time-out.
  // Started through `launch_prefix_` when a test sets it (prlimit and its
  // limits, which then runs the program in its own process).
  // `program` and `args` (its arguments), started in `folder`, stand in for
  // the program beside the package started with none.
  void Launch(gchar** envp = nullptr, const std::string& program = "./Pelgar",
              const std::vector<std::string>& args = {}, const fs::path& folder = {}) {
    std::vector<gchar*> argv;
    for (const std::string& a : launch_prefix_) argv.push_back(const_cast<gchar*>(a.c_str()));
    argv.push_back(const_cast<gchar*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
    argv.push_back(nullptr);
    GPid pid = 0;
    ASSERT_TRUE(
        g_spawn_async((folder.empty() ? Dir() : folder).c_str(), argv.data(), envp,
                      static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH),
                      [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGKILL); }, nullptr, &pid, nullptr));
    pid_ = pid;
  }

  void Click(const Node& n) {
    Xdo({"mousemove", std::to_string(n.x + n.w / 2), std::to_string(n.y + n.h / 2), "click", "1"});
  }

  // Chooses `folder` in the folder chooser that Browse opens.
  // The button `name` of the warning box, once the box shows (GTK may
  // name it with its mnemonic, "_Yes"); nullptr when no box comes.
  const Node* WarningButton(const std::string& name) {
    const Node* button = nullptr;
    WaitFor([&] {
      nodes_ = Snapshot(pid_);
      if (FindRole(nodes_, "alert") == nullptr) return false;
      button = FindNamed(nodes_, "push button", "_" + name);
      if (button == nullptr) button = FindNamed(nodes_, "push button", name);
      return button != nullptr;
    });
    return button;
  }

  void ChooseFolder(const std::string& folder) {
    ASSERT_TRUE(WaitFor([&] { return FindRole(Snapshot(pid_), "file chooser") != nullptr; }));
    const Command ids = RunCommand(
        {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid_), "--name", "."});
    std::string chooser;
    for (std::istringstream in(ids.out); in >> chooser;) {
    }
    // Ctrl+L opens the location field; the path and Enter choose the folder
    // (Delete first drops what the field's completion proposes).
    Xdo({"windowfocus", "--sync", chooser, "key", "ctrl+l"});
    Xdo({"type", "--delay", "5", folder});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Xdo({"key", "Delete", "Return"});
  }

  // The program's mapped X windows, one "<id> '<title>' <w>x<h>" each.  By
  // class, which each of its windows has whatever its title (an empty name
  // pattern would also match windows of no one's, the root among them).
  std::vector<std::string> MappedWindows() {
    const Command ids = RunCommand(
        {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid_), "--class", "."});
    std::vector<std::string> windows;
    std::istringstream in(ids.out);
    for (std::string id; in >> id;) {
      std::string title = RunCommand({"xdotool", "getwindowname", id}).out;
      if (!title.empty() && title.back() == '\n') title.pop_back();
      const std::string geometry = RunCommand({"xdotool", "getwindowgeometry", id}).out;
      const size_t at = geometry.find("Geometry: ");
      const std::string size = at == std::string::npos
                                   ? "?"
                                   : geometry.substr(at + 10, geometry.find('\n', at) - at - 10);
      windows.push_back(id + " '" + title + "' " + size);
    }
    return windows;
  }

  // What the program shows, for failure messages: its mapped X windows and
  // the windows the accessibility bus knows.
  std::string DescribeWindows() {
    std::string out = "the program's mapped windows:";
    for (const std::string& w : MappedWindows()) out += "\n  " + w;
    out += "\nits windows on the accessibility bus:";
    for (const Node& n : Snapshot(pid_)) {
      if (n.role == "frame" || n.role == "dialog" || n.role == "alert" ||
          n.role == "file chooser") {
        out += "\n  " + n.role + " '" + n.id + "' '" + n.name + "' " + std::to_string(n.w) + "x" +
               std::to_string(n.h) + (n.showing ? " showing" : " hidden");
      }
    }
    return out;
  }

  // Waits until the window with that control name is on screen, else ends
  // the test (all that follows needs the window) with what shows instead.
  // Start-up may take a while; once the program's mapped windows have stayed
  // the same for 1.5 s without it, it is not coming (a window of another name
  // shows in its place, or the step that should show it failed), nor once
  // the program has ended.
  Node WaitForWindow(std::string_view window) {
    using std::chrono::steady_clock;
    std::vector<std::string> mapped;
    auto since = steady_clock::now();  // when the mapped windows last changed
    int looks = 0;                     // snapshots taken since
    for (;;) {
      nodes_ = Snapshot(pid_);
      const Node* n = Find(nodes_, window, window);
      if (n != nullptr && n->showing) return *n;
      siginfo_t ended{};
      if (waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          ended.si_pid == pid_) {
        throw std::runtime_error(std::string(window) + " is not showing: the program has ended");
      }
      std::vector<std::string> now_mapped = MappedWindows();
      const auto now = steady_clock::now();
      if (now_mapped != mapped) {
        mapped = std::move(now_mapped);
        since = now;
        looks = 0;
      }
      ++looks;
      const auto still = now - since;
      if (mapped.empty() ? still > std::chrono::seconds(10)
                         : looks >= 3 && still >= std::chrono::milliseconds(1500)) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error(std::string(window) + " is not showing; " + DescribeWindows());
  }

  // The X window of ours with the application's title that has this size;
  // none ends the test (all that follows needs it) with what shows instead.
  std::string XWindow(int w, int h) {
    const Command c = RunCommand({"xdotool", "search", "--onlyvisible", "--pid",
                                  std::to_string(pid_), "--name", "^Pelgar Installer$"});
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    std::istringstream ids(c.out);
    for (std::string id; ids >> id;) {
      const Command g = RunCommand({"xdotool", "getwindowgeometry", id});
      if (g.out.find("Geometry: " + size) != std::string::npos) return id;
    }
    throw std::runtime_error("no " + size + " window titled 'Pelgar Installer'; " +
                             DescribeWindows());
  }

  void Xdo(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_EQ(RunCommand(args).status, 0);
  }

  // nullptr, failing the test at once, when there is no window to take: an
  // empty id would make `import` wait for the user to pick one.
  GdkPixbuf* Screenshot(const std::string& xwindow, const std::string& name) {
    if (xwindow.empty()) {
      ADD_FAILURE() << "no window of ours to take " << name << " of (the wrong size?)";
      return nullptr;
    }
    const std::string file = std::string(PELGAR_SHOTS) + "/" + name;
    // A window that went meanwhile would keep import waiting.
    EXPECT_EQ(RunCommand({"timeout", "20", "import", "-window", xwindow, file}).status, 0);
    return gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  }

  // Waits for the installer window's page to fill its box with `colour`;
  // the share of the box in another colour at the last look (below 0.05:
  // the page is drawn).
  double PageShareUnlike(const std::string& xwin, const std::string& name, guint32 colour) {
    double page = 1;
    WaitFor([&] {
      GdkPixbuf* shot = Screenshot(xwin, name);
      page = ShareUnlike(shot, 150, 40, 325, 160, colour);
      if (shot != nullptr) g_object_unref(shot);
      return page < 0.05;
    });
    return page;
  }

  // Chooses a language in the language window and presses OK.
  void ChooseLanguage(bool russian) {
    const std::string lang = XWindow(145, 52);
    ASSERT_FALSE(lang.empty());
    if (russian) {
      Xdo({"windowfocus", "--sync", lang, "key", "Down"});
      ASSERT_TRUE(WaitFor([&] {
        nodes_ = Snapshot(pid_);
        const Node* combo = Find(nodes_, "LanguageWindow", "language_list");
        return combo != nullptr && combo->name == "Русский";
      }));
    }
    Xdo({"mousemove", "--window", lang, "120", "34", "click", "1"});
  }

  // Starts the program and chooses the language: the installer window,
  // once it shows.
  Node OpenInstaller(bool russian = false, gchar** envp = nullptr) {
    Launch(envp);
    WaitForWindow("LanguageWindow");
    ChooseLanguage(russian);
    return WaitForWindow("InstallerWindow");
  }

  // Browse in the installer window, and `folder` chosen in the chooser.
  void Browse(const fs::path& folder) {
    Click(*Find(nodes_, "InstallerWindow", "browse_button"));
    ChooseFolder(folder.string());
  }

  // A package's files into the program's folder, beside it.
  void CopyPackage(const fs::path& package) {
    for (const auto& entry : fs::directory_iterator(package)) {
      fs::copy(entry.path(), Dir() / entry.path().filename(), fs::copy_options::overwrite_existing);
    }
  }

  // The text of the showing alert's label ("" when none shows).
  std::string AlertText() {
    nodes_ = Snapshot(pid_);
    if (FindRole(nodes_, "alert") == nullptr) return {};
    for (const Node& n : nodes_) {
      if (n.role == "label" && n.showing && n.window.empty()) return n.text;
    }
    return {};
  }

  void DismissAlert() {
    const Command c = RunCommand({"xdotool", "search", "--onlyvisible", "--pid",
                                  std::to_string(pid_), "--name", "^Pelgar Installer$"});
    // The alert is the newest window; Return presses its only button.
    std::istringstream ids(c.out);
    std::string last;
    for (std::string id; ids >> id;) last = id;
    Xdo({"windowfocus", "--sync", last, "key", "Return"});
    ASSERT_TRUE(WaitFor([&] { return FindRole(Snapshot(pid_), "alert") == nullptr; }));
  }

  TempDir dir_;
  pid_t pid_ = 0;
  std::vector<Node> nodes_;
  std::vector<std::string> launch_prefix_;
};

// --- The long install ------------------------------------------------------------

inline bool Alive(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t end = stat.rfind(')');
  return end != std::string::npos && stat.size() > end + 2 && stat[end + 2] != 'Z';
}

// Share of pixels that differ between two screenshots in a box.
inline double ShareChanged(GdkPixbuf* a, GdkPixbuf* b, int x0, int y0, int w, int h) {
  if (a == nullptr || b == nullptr) return -1;
  const int stride = gdk_pixbuf_get_rowstride(a);
  const int channels = gdk_pixbuf_get_n_channels(a);
  const guchar* pa = gdk_pixbuf_get_pixels(a);
  const guchar* pb = gdk_pixbuf_get_pixels(b);
  int changed = 0;
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) {
      const size_t at = static_cast<size_t>(y * stride + x * channels);
      if (std::abs(pa[at] - pb[at]) + std::abs(pa[at + 1] - pb[at + 1]) +
              std::abs(pa[at + 2] - pb[at + 2]) >
          30) {
        ++changed;
      }
    }
  }
  return static_cast<double>(changed) / (w * h);
}

// A package whose first container runs for up to 10 s, writing a file every
// tenth of a second into the destination and keeping a child of its own,
// until the file "go" appears in the record folder.
class LongInstallTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    fs::create_directories(Record());
    const std::string record = Record().string();
    WriteFile(Dir() / "main_container.exe",
              "#!/bin/sh\nr='" + record +
                  "'\n"
                  "echo $$ > \"$r/main.pid\"\n"
                  "sleep 60 & echo $! > \"$r/child.pid\"\n"
                  "i=0\n"
                  "while [ $i -lt 100 ] && [ ! -e \"$r/go\" ]; do\n"
                  "  head -c 100000 /dev/zero > \"${2#-o}/part$i\"; i=$((i+1)); sleep 0.1\n"
                  "done\n"
                  "kill $!\n");
    WriteFile(Dir() / "data_container.exe", "#!/bin/sh\necho > '" + record + "/data.ran'\n");
    for (const char* c : {"main_container.exe", "data_container.exe"}) {
      fs::permissions(Dir() / c, fs::perms(0755));
    }
    WriteFile(Ini(), "[main]\nfname=MyMod\nitype=simple\npageE=PelgarE.htm\n");
  }

  fs::path Record() const { return Dir() / "record"; }
  std::string Destination() const { return (Dir() / "target" / "MyMod").string(); }

  // Starts the program, chooses English and the destination, presses
  // Install and waits until the container runs.
  void InstallUntilRunning() {
    OpenInstaller();
    ASSERT_NO_FATAL_FAILURE(ChooseDestination());
    ASSERT_NO_FATAL_FAILURE(PressInstall());
  }

  // Browse in the installer window: the destination folder is chosen.
  void ChooseDestination() {
    fs::create_directories(Dir() / "target");
    Browse(Dir() / "target");
    ASSERT_TRUE(WaitFor([&] {
      nodes_ = Snapshot(pid_);
      const Node* edit = Find(nodes_, "InstallerWindow", "destination_edit");
      return edit != nullptr && edit->text == Destination();
    }));
  }

  // Install pressed; waits until the container runs.
  void PressInstall() {
    Click(*Find(nodes_, "InstallerWindow", "install_button"));
    ASSERT_TRUE(
        WaitFor([&] { return ReadFile(Record() / "child.pid").find('\n') != std::string::npos; }));
    container_ = std::atoi(ReadFile(Record() / "main.pid").c_str());
    child_ = std::atoi(ReadFile(Record() / "child.pid").c_str());
    xwin_ = XWindow(489, 289);
    ASSERT_FALSE(xwin_.empty());
  }

  // Presses a Yes/No box's button.
  void Answer(const char* label) {
    const Node* button = nullptr;
    ASSERT_TRUE(WaitFor([&] {
      nodes_ = Snapshot(pid_);
      button = FindNamed(nodes_, "push button", std::string("_") + label);
      if (button == nullptr) button = FindNamed(nodes_, "push button", label);
      return button != nullptr;
    })) << "no "
        << label << " button";
    Xdo({"mousemove", std::to_string(button->x + 5), std::to_string(button->y + 5), "click", "1"});
  }

  pid_t container_ = 0;
  pid_t child_ = 0;
  std::string xwin_;
};

}  // namespace gui_testing
