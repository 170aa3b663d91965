// A package made by pelgar-pack, installed through the real installer
// window: language, Browse, Install, Finish, as a player does it; the
// installer extracts the containers itself.  Runs under
// tools/with-display.sh like the other window tests.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "../unit/fixture.h"

namespace {

using testing_support::TempDir;
namespace fs = std::filesystem;

struct Command {
  int status = -1;
  std::string out;
};

Command RunCommand(const std::vector<std::string>& argv) {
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

// A control as the accessibility bus shows it (tests/gui/atspi_dump.py).
struct Control {
  std::string window, id, role, name;
  bool showing = false;
  int x = 0, y = 0, w = 0, h = 0;
};

std::vector<Control> Controls(pid_t pid) {
  const Command c = RunCommand(
      {"/usr/bin/python3", PELGAR_SOURCE_DIR "/tests/gui/atspi_dump.py", std::to_string(pid)});
  std::vector<Control> controls;
  std::istringstream lines(c.out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string v; std::getline(fields, v, '\t');) f.push_back(v);
    f.resize(12);
    controls.push_back({f[0], f[1], f[2], f[10], f[5] == "1", std::atoi(f[6].c_str()),
                        std::atoi(f[7].c_str()), std::atoi(f[8].c_str()), std::atoi(f[9].c_str())});
  }
  return controls;
}

template <typename Predicate>
bool WaitFor(Predicate done, int ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

class PackWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(g_getenv("DISPLAY"), nullptr) << "run under tools/with-display.sh";
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  fs::path Dir() const { return dir_.path(); }

  void Launch(const fs::path& package) {
    gchar* argv[] = {const_cast<gchar*>("./Pelgar"), nullptr};
    GPid pid = 0;
    ASSERT_TRUE(g_spawn_async(
        package.c_str(), argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
        [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGKILL); }, nullptr, &pid, nullptr));
    pid_ = pid;
  }

  // The control once it shows; an empty one (failing the test) if it does not.
  Control WaitForControl(const std::string& window, const std::string& id,
                         const std::string& name = "") {
    Control found;
    const bool shown = WaitFor([&] {
      for (const Control& c : Controls(pid_)) {
        if (c.window == window && c.id == id && c.showing && (name.empty() || c.name == name)) {
          found = c;
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(shown) << window << "/" << id << " " << name << " did not show";
    return found;
  }

  void Click(const Control& c) {
    Xdo({"mousemove", std::to_string(c.x + c.w / 2), std::to_string(c.y + c.h / 2), "click", "1"});
  }

  void Xdo(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_EQ(RunCommand(args).status, 0);
  }

  // Chooses the folder in the folder chooser Browse opens: Ctrl+L, the
  // path, Enter (Delete first drops what the completion proposes).
  void ChooseFolder(const std::string& folder) {
    ASSERT_TRUE(WaitFor([&] {
      for (const Control& c : Controls(pid_)) {
        if (c.role == "file chooser" && c.showing) return true;
      }
      return false;
    }));
    const Command ids = RunCommand(
        {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid_), "--name", "."});
    std::string chooser;
    for (std::istringstream in(ids.out); in >> chooser;) {
    }
    Xdo({"windowfocus", "--sync", chooser, "key", "ctrl+l"});
    Xdo({"type", "--delay", "5", folder});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Xdo({"key", "Delete", "Return"});
  }

  pid_t pid_ = 0;

 private:
  TempDir dir_;
};

TEST_F(PackWindowTest, PackedPackageInstallsThroughTheInstallButton) {
  const fs::path content = Dir() / "content";
  ASSERT_EQ(
      RunCommand({"python3", PELGAR_SOURCE_DIR "/tests/pack/content.py", content.string()}).status,
      0);
  const fs::path package = Dir() / "package";
  const Command packed =
      RunCommand({PELGAR_PACK, package.string(), "--name", "Test Mod", "--type", "simple", "--main",
                  (content / "main").string(), "--data", (content / "data").string(), "--for",
                  "linux", "--linux-installer", PELGAR_BINARY});
  ASSERT_EQ(packed.status, 0) << packed.out;

  Launch(package);
  Click(WaitForControl("LanguageWindow", "ok_button"));
  Click(WaitForControl("InstallerWindow", "browse_button"));
  const fs::path target = Dir() / "target";
  fs::create_directories(target);
  ChooseFolder(target.string());
  Click(WaitForControl("InstallerWindow", "install_button"));
  WaitForControl("InstallerWindow", "exit_button", "Finish");

  const Command same = RunCommand({"python3", PELGAR_SOURCE_DIR "/tests/pack/compare.py",
                                   (target / "Test Mod").string(), (content / "main").string(),
                                   (content / "data").string()});
  EXPECT_EQ(same.status, 0) << same.out;
}

}  // namespace
