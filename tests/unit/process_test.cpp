// os::Child: a child program and everything it starts, watched, counted and
// ended; and gone with the installer when the installer is killed outright.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fixture.h"
#include "os/process.h"
#include "os/thread.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool Alive(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t end = stat.rfind(')');
  return end != std::string::npos && stat.size() > end + 2 && stat[end + 2] != 'Z';
}

// Runs /bin/sh with `script`; the script may write pids into `dir`.
os::Command Shell(const std::string& script) { return {"/bin/sh", {"-c", script}, script}; }

pid_t WaitForPid(const fs::path& file) {
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < end) {
    const std::string text = ReadFile(file);
    if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::atoi(text.c_str()));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// Terminate: SIGTERM to the whole group at once; what ignores it gets
// SIGKILL three seconds later; Wait returns only when all of it is gone.
TEST(Child, TerminateEndsTheWholeGroupAndKillsWhatIgnoresIt) {
  TempDir dir;
  const struct {
    const char* name;
    const char* trap;  // in the grandchild
    double min_s, max_s;
  } cases[] = {
      {"obeys SIGTERM", "", 0, 1.0},
      {"ignores SIGTERM", "trap '' TERM;", 2.9, 4.0},
  };
  for (const auto& c : cases) {
    const fs::path pid_file = dir.path() / (std::string(c.name) + ".pid");
    const auto child = os::Child::Start(Shell(std::string("(") + c.trap +
                                              " while :; do sleep 0.05; done) & echo $! > '" +
                                              pid_file.string() + "'; wait"));
    ASSERT_NE(child, nullptr);
    const pid_t grandchild = WaitForPid(pid_file);
    ASSERT_GT(grandchild, 0);
    const auto start = Clock::now();
    os::Thread waiter([&] { child->Wait(); });
    child->Terminate();
    waiter.Join();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(took, c.min_s) << c.name;
    EXPECT_LE(took, c.max_s) << c.name;
    EXPECT_FALSE(Alive(grandchild)) << c.name;
  }
}

// Bytes written by the child and by what it starts, counted by the system
// while they run; the figure never goes back when one of them ends.
TEST(Child, BytesWrittenCountsTheWholeGroup) {
  TempDir dir;
  const std::string out = dir.path().string();
  const auto child = os::Child::Start(
      Shell("head -c 2097152 /dev/zero > '" + out + "/a'; (head -c 3145728 /dev/zero > '" + out +
            "/b'; echo > '" + out + "/b.done'; sleep 30) & while [ ! -e '" + out +
            "/go' ]; do sleep 0.02; done; kill $!"));
  ASSERT_NE(child, nullptr);
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (!fs::exists(out + "/b.done") && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::uint64_t written = child->BytesWritten();
  EXPECT_GE(written, 5u << 20);
  EXPECT_LT(written, 6u << 20);
  WriteFile(out + "/go", "");
  EXPECT_EQ(child->Wait().exit_code, 0);
  EXPECT_GE(child->BytesWritten(), written);
}

// Killed outright, the installer takes the running child with it.
TEST(Child, DiesWithTheProgramThatStartedIt) {
  TempDir dir;
  const fs::path pid_file = dir.path() / "child.pid";
  const pid_t installer = fork();
  if (installer == 0) {
    const auto child = os::Child::Start(Shell("echo $$ > '" + pid_file.string() + "'; sleep 60"));
    pause();
    _exit(0);
  }
  const pid_t child = WaitForPid(pid_file);
  ASSERT_GT(child, 0);
  kill(installer, SIGKILL);
  waitpid(installer, nullptr, 0);
  const auto end = Clock::now() + std::chrono::seconds(2);
  while (Alive(child) && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(Alive(child));
}

}  // namespace
