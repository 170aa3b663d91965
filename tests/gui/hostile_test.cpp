// The welcome page and the banner as a hostile packager makes them, tried
// on the real program under prlimit (so that a regression fails instead of
// taking the machine): a page that names the network in every way a page
// can, drawn by the installer and shown by the web engine, with a local
// listener on 127.0.0.1 standing for the network, which must see no
// request; links of the scripted page handed to the installer's one
// decision; and every picture of the hostile table as the banner.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

#include "../unit/hostile_pictures.h"
#include "window_fixture.h"

namespace {

using namespace gui_testing;

// A listener on 127.0.0.1 that records the first line of every request.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 64);
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        pollfd r{c, POLLIN, 0};
        char buffer[512] = {};
        const ssize_t got = poll(&r, 1, 500) > 0 ? read(c, buffer, sizeof buffer - 1) : 0;
        std::string line(buffer, got > 0 ? static_cast<size_t>(got) : 0);
        line = line.substr(0, line.find('\r'));
        const std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(line.empty() ? "(a connection)" : line);
        close(c);
      }
    });
  }
  ~Listener() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  std::vector<std::string> Requests() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// Each way a page names the network, with the path it asks for: one
// table for both kinds of page (the script's rows only in the scripted
// one).  {L} stands for the listener.
struct Fetch {
  const char* what;
  const char* html;
  bool script;
};
constexpr Fetch kFetches[] = {
    {"a style sheet", "<link rel=stylesheet href='{L}/sheet.css'>", false},
    {"an @import", "<style>@import url('{L}/import.css');</style>", false},
    {"a picture", "<img src='{L}/picture.png' width=4 height=4>", false},
    {"a background", "<div style=\"background:url('{L}/background.png');height:4px\"></div>",
     false},
    {"a list bullet", "<ul style=\"list-style-image:url('{L}/bullet.png')\"><li>x</ul>", false},
    {"a font",
     "<style>@font-face{font-family:f;src:url('{L}/font.woff')}p.f{font-family:f}</style>"
     "<p class=f>x</p>",
     false},
    {"a frame", "<iframe src='{L}/frame.htm' width=4 height=4></iframe>", false},
    {"an object", "<object data='{L}/object.htm' width=4 height=4></object>", false},
    {"an embed", "<embed src='{L}/embed.swf' width=4 height=4>", false},
    {"a video", "<video src='{L}/video.mp4' autoplay preload=auto width=4></video>", false},
    {"an audio", "<audio src='{L}/audio.ogg' autoplay preload=auto></audio>", false},
    {"a picture in SVG", "<svg width=4 height=4><image href='{L}/svg.png' width=4 height=4/></svg>",
     false},
    {"an icon", "<link rel=icon href='{L}/icon.png'>", false},
    {"a prefetch",
     "<link rel=prefetch href='{L}/prefetch'><link rel=preload as=image "
     "href='{L}/preload.png'>",
     false},
    {"a refresh", "<meta http-equiv=refresh content=\"1;url={L}/refresh\">", false},
    {"a script file", "<script src='{L}/script.js'></script>", true},
    {"fetch, with the page's address",
     "<script>fetch('{L}/fetch?' + encodeURIComponent(location.href)).catch(() => {});</script>",
     true},
    {"a picture made by the script, with the user agent",
     "<script>new Image().src = '{L}/image?' + encodeURIComponent(navigator.userAgent);</script>",
     true},
    {"a request made by the script",
     "<script>try { const x = new XMLHttpRequest(); x.open('GET', '{L}/xhr'); x.send(); } "
     "catch (e) {}</script>",
     true},
    {"a beacon", "<script>try { navigator.sendBeacon('{L}/beacon', 'x'); } catch (e) {}</script>",
     true},
    {"a web socket",
     "<script>try { new WebSocket('ws://127.0.0.1:{P}/socket'); } catch (e) {}</script>", true},
    {"a window the script opens", "<script>window.open('{L}/window');</script>", true},
    {"a form the script sends",
     "<form id=f action='{L}/form' method=post><input name=a value=b></form>"
     "<script>setTimeout(() => document.getElementById('f').submit(), 200);</script>",
     true},
    {"the page sent elsewhere",
     "<script>setTimeout(() => { location.href = '{L}/navigate'; }, 400);</script>", true},
};

std::string Filled(std::string html, const Listener& listener) {
  for (const auto& [key, value] :
       {std::pair<std::string, std::string>{"{L}", listener.Base()},
        std::pair<std::string, std::string>{"{P}", std::to_string(listener.port())}}) {
    for (size_t at; (at = html.find(key)) != std::string::npos;)
      html.replace(at, key.size(), value);
  }
  return html;
}

// The resident memory of `pid` and every process below it, in kB.
long TreeResidentKb(pid_t pid) {
  long total = 0;
  std::vector<pid_t> todo = {pid};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    const std::string status = ReadFile("/proc/" + std::to_string(p) + "/status");
    const size_t at = status.find("VmRSS:");
    if (at != std::string::npos) total += std::atol(status.c_str() + at + 6);
    // A process may end while it is read: what is gone counts nothing.
    std::error_code gone;
    for (fs::directory_iterator task("/proc/" + std::to_string(p) + "/task",
                                     fs::directory_options::skip_permission_denied, gone);
         !gone && task != fs::directory_iterator(); task.increment(gone)) {
      std::istringstream children(ReadFile(task->path() / "children"));
      for (pid_t c = 0; children >> c;) todo.push_back(c);
    }
  }
  return total;
}

class HostileTest : public WindowTest {
 protected:
  // The program runs under prlimit: at most 60 s of processor time, and
  // for the page the installer draws at most 2 GB of data.  The web
  // engine's processes reserve some 70 GB of address space as data from
  // the start, which no such limit can tell from use: their resident
  // memory, with the installer's, is watched instead, and the processes
  // are ended past 2 GB.
  void Limit(bool web_engine) {
    launch_prefix_ = {"prlimit", "--cpu=60", "--"};
    if (!web_engine) launch_prefix_.insert(launch_prefix_.begin() + 1, "--data=2147483648");
  }
  void SetUp() override {
    WindowTest::SetUp();
    watching_ = true;
    watch_ = std::thread([this] {
      while (watching_) {
        const pid_t pid = pid_;
        if (pid > 0) {
          const long kb = TreeResidentKb(pid);
          peak_kb_ = std::max(peak_kb_.load(), kb);
          if (kb > 2L * 1024 * 1024) kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  void TearDown() override {
    watching_ = false;
    watch_.join();
    WindowTest::TearDown();
    EXPECT_LE(peak_kb_.load(), 2L * 1024 * 1024)
        << "the program's processes held " << peak_kb_ << " kB";
  }

  std::atomic<bool> watching_{false};
  std::atomic<long> peak_kb_{0};
  std::thread watch_;
};

// Neither kind of page sends anything to the network: the listener sees
// no request while the page shows and for two seconds after (the page's
// timers run by then), and the page stays where it is.
TEST_F(HostileTest, PageFetchesNothingDrawnOrScripted) {
  for (const bool scripted : {false, true}) {
    SCOPED_TRACE(scripted ? "the page with a script" : "the page drawn by the installer");
    Limit(scripted);
    Listener listener;
    std::string body = "<p>Welcome</p>";
    for (const Fetch& f : kFetches) {
      if (!f.script || scripted) body += Filled(f.html, listener);
    }
    // The page turns green once shown: by its own style, or by its script.
    const std::string colour = scripted ? "#2050C0" : "#20A040";
    std::string page =
        "<!DOCTYPE html><html><head><meta charset=utf-8></head><body style=\"margin:"
        "0;background:" +
        colour + "\">" + body;
    if (scripted) page += "<script>document.body.style.background = '#20A040';</script>";
    WriteFile(Dir() / "PelgarE.htm", page + "</body></html>");
    WriteFile(Ini(), "[main]\npageE=PelgarE.htm\n");
    OpenInstaller();
    const std::string xwin = XWindow(489, 289);
    EXPECT_LT(PageShareUnlike(xwin, scripted ? "hostile-scripted.png" : "hostile-drawn.png",
                              kRussianPage),
              0.05)
        << "the page is not shown";
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::string seen;
    for (const std::string& r : listener.Requests()) seen += "\n  " + r;
    EXPECT_TRUE(seen.empty()) << "the listener saw:" << seen;
    // Still the page, not another in its place.
    EXPECT_LT(PageShareUnlike(xwin, "hostile-after.png", kRussianPage), 0.05);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
}

// Every picture of the hostile table as the banner, in the installer
// under prlimit: one past the limits is the error box at start-up, with
// the limits' reason, before its pixels are held (unbounded, a 65,500 x
// 65,500 JPEG took 9.6 GB); one within them shows, with no box.
TEST_F(HostileTest, BannerPastThePictureLimitsIsTheErrorBoxAtStartUp) {
  Limit(false);
  WriteFile(Ini(), "[main]\n");
  for (const auto& row : testing_support::HostilePictures()) {
    SCOPED_TRACE(row.name);
    WriteFile(Dir() / "Pelgar.jpg", row.bytes);
    Launch();
    std::string alert;
    if (row.taken) {
      WaitForWindow("LanguageWindow");
      alert = AlertText();
      EXPECT_EQ(alert, "");
    } else {
      EXPECT_TRUE(WaitFor([&] { return !(alert = AlertText()).empty(); })) << DescribeWindows();
      EXPECT_EQ(alert, "The picture is " + std::to_string(row.width) + " x " +
                           std::to_string(row.height) +
                           " pixels, more than is shown (at most 8192 a side and 16,777,216 in "
                           "all)");
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
}

// Links on the page with a script go to the installer's one decision, as
// those of the drawn page: a file of the package to its application, a web
// link (its scheme in capitals) to the browser, a program only after a
// question, which No answers; nothing shows in the page's place.
TEST_F(HostileTest, ScriptedPageLinksGoToTheInstallersDecision) {
  Limit(true);
  const fs::path home = Dir() / "home";
  const fs::path opened = Dir() / "opened.txt";
  WriteFile(Dir() / "readme.txt", "read me\n");
  WriteFile(Dir() / "setup.exe", "MZ");
  const char* block = "style='display:block;height:60px;background:#20A040'";
  WriteFile(Dir() / "PelgarE.htm",
            std::string("<!DOCTYPE html><html><body style='margin:0;background:#2050C0'>") +
                "<a href='readme.txt' " + block + ">file</a><a href='HTTPS://example.org/mod' " +
                block + ">web</a><a href='setup.exe' " + block +
                ">program</a><script>document.body.style.background = '#20A040';</script>"
                "</body></html>");
  WriteFile(Ini(), "[main]\npageE=PelgarE.htm\n");
  gchar** env = StandInDesktop(home, opened,
                               {"text/plain", "x-scheme-handler/https", "application/x-msdownload",
                                "application/x-ms-dos-executable"});
  const Node window = OpenInstaller(false, env);
  g_strfreev(env);
  const std::string xwin = XWindow(489, 289);
  ASSERT_LT(PageShareUnlike(xwin, "scripted-links.png", kRussianPage), 0.05);
  const auto click = [&](int y) {
    Xdo({"mousemove", std::to_string(window.x + 144 + 40), std::to_string(window.y + 8 + y),
         "click", "1"});
  };
  const std::string file = (Dir() / "readme.txt").string();
  click(30);
  EXPECT_TRUE(WaitFor([&] { return ReadFile(opened) == file + "\n"; })) << ReadFile(opened);
  click(90);
  EXPECT_TRUE(WaitFor([&] { return ReadFile(opened) == file + "\nhttps://example.org/mod\n"; }))
      << ReadFile(opened);
  click(150);
  std::string question;
  ASSERT_TRUE(WaitFor([&] { return !(question = AlertText()).empty(); }));
  // (The accessibility bus gives the box's line breaks as blanks.)
  EXPECT_EQ(question.rfind("The welcome page links to a program:", 0), 0u) << question;
  EXPECT_NE(question.find((Dir() / "setup.exe").string()), std::string::npos) << question;
  Xdo({"key", "Escape"});  // No
  ASSERT_TRUE(WaitFor([&] { return AlertText().empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(ReadFile(opened), file + "\nhttps://example.org/mod\n");
  EXPECT_LT(PageShareUnlike(xwin, "scripted-links-after.png", kRussianPage), 0.05);
}

// Pages past the renderer's budget, with a script or without: the error
// box comes within a few seconds of OK, the language window is gone, and
// the web engine does not take a page the renderer refused (a 15 MB page
// held the installer 13 s and took 2.5 GB).
TEST_F(HostileTest, PagePastTheBudgetIsTheErrorBoxInTime) {
  const auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const struct {
    const char* name;
    std::string html;
    std::string refused;
  } cases[] = {
      {"a 15 MB page", repeat("<p>abcdefgh</p>", 1000000), "it is larger than 2 MB"},
      {"100 nests of 500 spans, with a script",
       repeat(repeat("<span>", 500) + "x" + repeat("</span>", 500), 100) + "<script></script>",
       "it has more than 20000 elements"},
  };
  Limit(true);  // the second page would go to the web engine
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Dir() / "PelgarE.htm", c.html);
    WriteFile(Ini(), "[main]\npageE=PelgarE.htm\n");
    Launch();
    WaitForWindow("LanguageWindow");
    const auto pressed = std::chrono::steady_clock::now();
    ChooseLanguage(false);
    std::string alert;
    ASSERT_TRUE(WaitFor([&] { return !(alert = AlertText()).empty(); }, 10000));
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(4));
    EXPECT_EQ(alert, "The welcome page cannot be shown: " + c.refused + ".");
    EXPECT_FALSE(Find(nodes_, "LanguageWindow", "LanguageWindow") != nullptr &&
                 Find(nodes_, "LanguageWindow", "LanguageWindow")->showing);
    DismissAlert();
    // Nothing of the page: the web engine was not started for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(RunCommand({"pgrep", "-P", std::to_string(pid_), "WebKitWebProces"}).out, "");
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
}

// Every picture of the hostile table on a page, drawn and scripted: the
// page shows, and the program's processes stay within their bounds (the
// drawn page leaves out those past the limits; a 65,500 x 65,500 JPEG on
// a page took the installer to 9.6 GB).
TEST_F(HostileTest, PagePicturesPastTheLimitsDoNotTakeTheMachine) {
  const auto pictures = testing_support::HostilePictures();
  for (const bool scripted : {false, true}) {
    SCOPED_TRACE(scripted ? "the page with a script" : "the page drawn by the installer");
    Limit(scripted);
    std::string body;
    for (size_t i = 0; i < pictures.size(); ++i) {
      const std::string name = "p" + std::to_string(i) + ".img";
      WriteFile(Dir() / name, pictures[i].bytes);
      body += "<img src='" + name + "' width=8 height=8>";
    }
    const std::string colour = scripted ? "#2050C0" : "#20A040";
    std::string page =
        "<!DOCTYPE html><html><body style='margin:0;background:" + colour + "'>" + body;
    if (scripted) page += "<script>document.body.style.background = '#20A040';</script>";
    WriteFile(Dir() / "PelgarE.htm", page + "</body></html>");
    WriteFile(Ini(), "[main]\npageE=PelgarE.htm\n");
    OpenInstaller();
    const std::string xwin = XWindow(489, 289);
    EXPECT_LT(PageShareUnlike(xwin, "hostile-pictures.png", kRussianPage), 0.05);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(AlertText(), "");
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
}

}  // namespace
