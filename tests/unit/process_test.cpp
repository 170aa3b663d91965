// os::Child: a child program and everything it starts, watched, counted and
// ended; and gone with the installer when the installer is killed outright.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// A stand-in container: writes its pid into `<name>.pid`, starts a child of
// its own that runs `trap` and only then writes its pid into
// `<name>.child.pid` (so that a test waiting for that file knows the trap is
// set), and waits for it.  With `own_trap`, the container runs it first
// (its child then inherits what it ignores).
os::Command Container(const fs::path& dir, const std::string& name, const std::string& trap,
                      const std::string& own_trap = "") {
  const std::string base = (dir / name).string();
  WriteFile(base + ".sh",
            trap + "\necho $$ > '" + base + ".child.pid'\nwhile :; do sleep 0.05; done\n");
  return Shell(own_trap + (own_trap.empty() ? "" : "; ") + "echo $$ > '" + base + ".pid'; sh '" +
               base + ".sh' & wait");
}

// Seconds until none of `pids` runs, looking for at most `limit` seconds.
double SecondsUntilGone(const std::vector<pid_t>& pids, double limit) {
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(limit);
  while (Clock::now() < end && std::any_of(pids.begin(), pids.end(), Alive)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Terminate: SIGTERM to the whole group at once; what ignores it gets
// SIGKILL three seconds later, the child itself as much as what it started;
// Wait returns only when all of it is gone.
// RunAndWait, the same on every system: what became of the program, told
// apart as the steps need it (not there, there but not startable, ended).
TEST(RunAndWait, TellsNotFoundNotStartableAndTheExitCode) {
  const TempDir dir;
  const std::string folder = (dir.path() / "folder.exe").string();
  fs::create_directory(folder);
  const struct {
    os::Command command;
    bool started;
    bool start_failure;  // a reason given
    int exit_code;
    const char* why;
  } cases[] = {
      {Shell("exit 3"), true, false, 3, "the child's own exit code"},
      {Shell("kill -9 $$"), true, false, 128 + 9, "ended by a signal: 128 + its number"},
      {{"no-such-program-here", {}, "no-such-program-here"},
       false,
       false,
       0,
       "not found: skipped without a word"},
      {{folder, {}, folder}, false, true, 0, "found and not startable: the system's reason"},
  };
  for (const auto& c : cases) {
    const os::ProcessResult r = os::RunAndWait(c.command);
    EXPECT_EQ(r.started, c.started) << c.why;
    EXPECT_EQ(!r.start_failure.empty(), c.start_failure) << c.why << ": " << r.start_failure;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.why;
  }
}

// A quiet command's output and errors go to /dev/null, never to a closed
// descriptor (the child's next file would take its place); any other
// command's reach ours.
TEST(RunAndWait, AQuietCommandWritesIntoNothing) {
  TempDir dir;
  const std::string where = (dir.path() / "where").string();
  for (const bool quiet : {true, false}) {
    SCOPED_TRACE(quiet);
    // The shell's own descriptors 1 and 2, read by a child of it.
    os::Command command = Shell("readlink /proc/$$/fd/1 /proc/$$/fd/2 | cat > '" + where + "'");
    command.quiet = quiet;
    ASSERT_EQ(os::RunAndWait(command).exit_code, 0);
    const std::string seen = ReadFile(where);
    const std::string ours = fs::read_symlink("/proc/self/fd/1").string() + "\n" +
                             fs::read_symlink("/proc/self/fd/2").string() + "\n";
    EXPECT_EQ(seen, quiet ? "/dev/null\n/dev/null\n" : ours);
  }
}

TEST(Child, TerminateEndsTheWholeGroupAndKillsWhatIgnoresIt) {
  TempDir dir;
  const struct {
    const char* name;
    const char* trap;      // in the grandchild
    const char* own_trap;  // in the child
    double min_s, max_s;
  } cases[] = {
      {"obeys SIGTERM", "", "", 0, 1.0},
      {"its child ignores SIGTERM", "trap '' TERM", "", 2.9, 4.0},
      {"ignores SIGTERM itself", "", "trap '' TERM", 2.9, 4.0},
  };
  for (const auto& c : cases) {
    const auto child = os::Child::Start(Container(dir.path(), c.name, c.trap, c.own_trap));
    ASSERT_NE(child, nullptr);
    const pid_t pid = WaitForPid(dir.path() / (std::string(c.name) + ".pid"));
    const pid_t grandchild = WaitForPid(dir.path() / (std::string(c.name) + ".child.pid"));
    ASSERT_GT(pid, 0);
    ASSERT_GT(grandchild, 0);
    const auto start = Clock::now();
    std::atomic<bool> waited = false;
    os::Thread waiter([&] {
      child->Wait();
      waited = true;
    });
    child->Terminate();
    while (!waited && Clock::now() < start + std::chrono::duration<double>(c.max_s + 2)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(waited) << c.name << ": still waiting for what ignores SIGTERM";
    if (!waited) {  // so that the test itself ends
      kill(grandchild, SIGKILL);
      kill(pid, SIGKILL);
    }
    waiter.Join();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(took, c.min_s) << c.name;
    EXPECT_LE(took, c.max_s) << c.name;
    EXPECT_FALSE(Alive(pid)) << c.name;
    EXPECT_FALSE(Alive(grandchild)) << c.name;
  }
}

// Bytes written by the child and by what it starts, counted by the system
// while they run; the figure never goes back when one of them ends.
TEST(Child, BytesWrittenCountsTheWholeGroup) {
  TempDir dir;
  const std::string out = dir.path().string();
  // An earlier step that left a process running in the background, which
  // has written 2 MiB: not counted for the next one.
  ASSERT_EQ(os::RunAndWait(Shell("(printf '%2097152s' '' > '" + out +
                                 "/earlier'; exec sleep 30) & "
                                 "echo $! > '" +
                                 out + "/earlier.pid'"))
                .exit_code,
            0);
  const pid_t earlier = WaitForPid(out + "/earlier.pid");
  ASSERT_GT(earlier, 0);
  for (int i = 0; i < 500 && ReadFile(out + "/earlier").size() < 2097152; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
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
  kill(earlier, SIGKILL);
}

// What a child starts from a thread of its own (listed by the kernel under
// that thread) is counted and ended like the rest, whichever way the
// processes below the child are found.  It leaves the group, so that the
// group's signal does not end it.
TEST(Child, WhatAThreadOfTheChildStartedIsCountedAndEnded) {
  const struct {
    const char* name;
    bool children_lists;
  } cases[] = {{"the kernel's children lists", true}, {"every process's parent", false}};
  for (const auto& c : cases) {
    os::OverrideChildrenLists(c.children_lists);
    TempDir dir;
    const std::string out = dir.path().string();
    const auto child =
        os::Child::Start({PELGAR_THREAD_PARENT,
                          {"head -c 3145728 /dev/zero > '" + out + "/b'; echo $$ > '" + out +
                           "/b.pid'; exec setsid sleep 30"},
                          "thread_parent"});
    ASSERT_NE(child, nullptr) << c.name;
    const pid_t pid = WaitForPid(out + "/b.pid");
    ASSERT_GT(pid, 0) << c.name;
    EXPECT_GE(child->BytesWritten(), 3u << 20) << c.name;
    os::Thread waiter([&] { child->Wait(); });
    child->Terminate();
    waiter.Join();
    EXPECT_FALSE(Alive(pid)) << c.name << ": left running";
    if (Alive(pid)) kill(pid, SIGKILL);
  }
  os::OverrideChildrenLists(true);
}

// Children started one after another share a process group (and its
// guard); one started while another runs gets a group of its own, so that
// ending it leaves the other running.
TEST(Child, OnlyChildrenOneAfterAnotherShareAGroup) {
  TempDir dir;
  const std::string out = dir.path().string();
  // The shell's group, from /proc (the fifth field of its stat).
  const auto group_into = [&](const std::string& name, const std::string& then) {
    return Shell("set -- $(cat /proc/$$/stat); echo $5 > '" + out + "/" + name + "'; " + then);
  };
  for (const char* name : {"first", "second"}) {
    ASSERT_EQ(os::RunAndWait(group_into(name, "")).exit_code, 0);
  }
  EXPECT_EQ(ReadFile(out + "/first"), ReadFile(out + "/second"));

  const auto running = os::Child::Start(
      group_into("running", "while [ ! -e '" + out + "/go' ]; do sleep 0.02; done"));
  ASSERT_NE(running, nullptr);
  const auto beside = os::Child::Start(group_into("beside", "sleep 30"));
  ASSERT_NE(beside, nullptr);
  ASSERT_GT(WaitForPid(out + "/running"), 0);
  ASSERT_GT(WaitForPid(out + "/beside"), 0);
  EXPECT_NE(ReadFile(out + "/running"), ReadFile(out + "/beside"));
  beside->Terminate();
  EXPECT_EQ(beside->Wait().exit_code, 128 + SIGTERM);
  WriteFile(out + "/go", "");
  EXPECT_EQ(running->Wait().exit_code, 0);  // not ended with the other
}

// Killed outright, the installer takes the running child with it, and what
// the child started: SIGTERM at once, SIGKILL three seconds later to what
// ignores it.  Two children at once: each one's guard answers to the
// installer alone.
TEST(Child, DiesWithTheProgramThatStartedIt) {
  const struct {
    const char* name;
    const char* trap;  // in the child's own child
    int children;
    double min_s, max_s;
  } cases[] = {
      {"its child obeys SIGTERM", "", 1, 0, 1.0},
      {"its child ignores SIGTERM", "trap '' TERM", 1, 2.9, 4.0},
      {"two at once", "", 2, 0, 1.0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const pid_t installer = fork();
    if (installer == 0) {
      std::vector<std::unique_ptr<os::Child>> children;
      for (int i = 0; i < c.children; ++i) {
        children.push_back(os::Child::Start(Container(dir.path(), std::to_string(i), c.trap)));
      }
      pause();
      _exit(0);
    }
    std::vector<pid_t> started;
    for (int i = 0; i < c.children; ++i) {
      for (const char* file : {".pid", ".child.pid"}) {
        started.push_back(WaitForPid(dir.path() / (std::to_string(i) + file)));
        ASSERT_GT(started.back(), 0) << c.name;
      }
    }
    kill(installer, SIGKILL);
    waitpid(installer, nullptr, 0);
    const double took = SecondsUntilGone(started, c.max_s + 1);
    EXPECT_GE(took, c.min_s) << c.name;
    EXPECT_LE(took, c.max_s) << c.name;
    for (const pid_t pid : started) {
      EXPECT_FALSE(Alive(pid)) << c.name;
      if (Alive(pid)) kill(pid, SIGKILL);
    }
  }
}

// What a child started that left its process group and session (setsid),
// its parent still running or gone, is ended with the child: by Terminate,
// and when the installer is killed outright.
TEST(Child, WhatLeftTheGroupGoesWithIt) {
  const struct {
    const char* name;
    const char* start;  // starts the detached process, which runs `detached`
    bool installer_killed;
  } cases[] = {
      {"detached, ended by Terminate", "setsid sh -c \"$1\" & wait", false},
      {"detached and orphaned, ended by Terminate",
       "(setsid sh -c \"$1\" &); while :; do sleep 0.05; done", false},
      {"detached, the installer killed", "setsid sh -c \"$1\" & wait", true},
      {"detached and orphaned, the installer killed",
       "(setsid sh -c \"$1\" &); while :; do sleep 0.05; done", true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string out = dir.path().string();
    // Its own session id, then its pid once that is written.
    const std::string detached = "set -- $(cat /proc/$$/stat); echo $6 > '" + out +
                                 "/session'; echo $$ > '" + out + "/detached.pid'; exec sleep 60";
    const os::Command command{"/bin/sh", {"-c", c.start, "sh", detached}, c.start};
    pid_t installer = 0;
    std::unique_ptr<os::Child> child;
    if (c.installer_killed) {
      installer = fork();
      if (installer == 0) {
        auto running = os::Child::Start(command);
        pause();
        _exit(0);
      }
    } else {
      child = os::Child::Start(command);
      ASSERT_NE(child, nullptr);
    }
    const pid_t pid = WaitForPid(out + "/detached.pid");
    ASSERT_GT(pid, 0) << c.name;
    EXPECT_EQ(std::atoi(ReadFile(out + "/session").c_str()), pid) << c.name << ": not detached";
    if (c.installer_killed) {
      kill(installer, SIGKILL);
      waitpid(installer, nullptr, 0);
    } else {
      os::Thread waiter([&] { child->Wait(); });
      child->Terminate();
      waiter.Join();
    }
    EXPECT_LE(SecondsUntilGone({pid}, 2.0), 1.0) << c.name;
    EXPECT_FALSE(Alive(pid)) << c.name;
    if (Alive(pid)) kill(pid, SIGKILL);
  }
}

// What an ended step left running in the background is the package's
// business while the installer runs on: it stays when the installer exits,
// and goes when the installer is killed.  A step still running when the
// installer exits goes with it.
TEST(Child, WhatAStepLeftRunningStaysWhenTheProgramExits) {
  const struct {
    const char* name;
    bool killed;
    bool step_running;
    bool stays;
  } cases[] = {
      {"exits", false, false, true},
      {"is killed", true, false, false},
      {"exits while a step runs", false, true, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string out = dir.path().string();
    const pid_t installer = fork();
    if (installer == 0) {
      const std::string script = "sleep 30 & echo $! > '" + out + "/left.pid'";
      if (c.step_running) {
        auto step = os::Child::Start(Shell(script + "; wait"));
        while (ReadFile(out + "/left.pid").empty()) usleep(10000);
        [[maybe_unused]] os::Child* running = step.release();  // at the exit still
      } else {
        os::RunAndWait(Shell(script));
      }
      if (c.killed) pause();
      std::exit(0);  // as the program ends
    }
    const pid_t left = WaitForPid(out + "/left.pid");
    ASSERT_GT(left, 0) << c.name;
    if (c.killed) kill(installer, SIGKILL);
    waitpid(installer, nullptr, 0);
    SecondsUntilGone({left}, 1.0);
    EXPECT_EQ(Alive(left), c.stays) << c.name;
    kill(left, SIGKILL);
  }
}

}  // namespace

namespace {

// The guard of a running child: its parent.
pid_t ParentOf(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t end = stat.rfind(')');
  if (end == std::string::npos) return 0;
  int parent = 0;
  char state = 0;
  std::sscanf(stat.c_str() + end + 2, "%c %d", &state, &parent);
  return parent;
}

}  // namespace

// A guard stopped (here by the test, as a child could in the instant
// before the guard reports its start) is continued: Start does not wait on
// it without limit, and the child runs.
TEST(Child, AStoppedGuardDoesNotHoldStart) {
  TempDir dir;
  const std::string out = dir.path().string();
  // The first child finds the guard that the next one will share.
  auto first =
      os::Child::Start({"/bin/sh", {"-c", "echo $PPID > \"$1/guard.pid\"", "sh", out}, ""});
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->Wait().exit_code, 0);
  const pid_t guard = std::stoi(ReadFile(out + "/guard.pid"));
  ASSERT_EQ(kill(guard, SIGSTOP), 0);
  std::atomic<bool> started{false};
  std::unique_ptr<os::Child> second;
  os::Thread starter([&] {
    second = os::Child::Start({"/bin/sh", {"-c", "echo > \"$1/ran\"", "sh", out}, ""});
    started = true;
  });
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (!started && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(started) << "Start waited on a stopped guard";
  if (!started) kill(guard, SIGCONT);  // lets the test end
  starter.Join();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Wait().exit_code, 0);
  EXPECT_TRUE(fs::exists(dir.path() / "ran"));
}

// A child that kills or stops its guard is still ended with its step:
// nothing of it writes on once Wait has returned, and Wait returns.  The
// child attacks once it runs (half a second in), after the guard has
// reported it started: on a loaded machine the child could otherwise run
// before the guard's report.
TEST(Child, AChildThatAttacksItsGuardIsEndedWithTheStep) {
  const struct {
    const char* name;
    const char* script;  // $1: the folder; writes "$1/late" if it outlives Wait
    bool terminate;      // Terminate is asked once the child runs
    bool ends_itself;    // Wait returns on its own, with the child's exit code 0
  } cases[] = {
      {"kills its guard",
       "echo $$ > \"$1/child.pid\"; sleep 0.5; kill -9 $PPID; sleep 2; echo > \"$1/late\"", false,
       false},
      {"kills its guard, its own child detached",
       "setsid sh -c 'sleep 2; echo > \"$1/late\"' sh \"$1\" & echo $$ > \"$1/child.pid\"; sleep "
       "0.5; kill -9 $PPID; wait",
       false, false},
      {"stops its guard, then ends",
       "echo $$ > \"$1/child.pid\"; sleep 0.5; kill -STOP $PPID; sleep 0.3", false, true},
      {"stops its guard, then Terminate",
       "echo $$ > \"$1/child.pid\"; sleep 0.5; kill -STOP $PPID; while :; do sleep 0.05; done",
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string out = dir.path().string();
    std::string why_not;
    auto child = os::Child::Start({"/bin/sh", {"-c", c.script, "sh", out}, c.script}, &why_not);
    ASSERT_NE(child, nullptr) << why_not;
    const pid_t pid = WaitForPid(out + "/child.pid");
    ASSERT_GT(pid, 0);
    const pid_t guard = ParentOf(pid);
    std::atomic<bool> done{false};
    os::ProcessResult result;
    os::Thread waiter([&] {
      result = child->Wait();
      done = true;
    });
    if (c.terminate) {
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      child->Terminate();
    }
    const auto end = Clock::now() + std::chrono::seconds(6);
    while (!done && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(done) << "Wait did not return";
    if (!done && guard > 0) kill(guard, SIGCONT);  // lets the test go on
    waiter.Join();
    // Once Wait has returned, nothing of the child runs or writes.
    EXPECT_FALSE(Alive(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_FALSE(fs::exists(dir.path() / "late"));
    if (c.ends_itself) {
      EXPECT_EQ(result.exit_code, 0);
    }
  }
}
