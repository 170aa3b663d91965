// os/process.h on POSIX: posix_spawn with an argument vector built directly,
// so no character of an argument can change what runs, and without copying
// our pages (the kernel's vfork).  Not GLib's spawn: it hands a file the
// system cannot start (a Windows program, say) to /bin/sh, which then runs
// the file's lines as commands.
//
// A child's process group belongs to a guard, started before the child: it
// leads the group, holds nothing but the read end of a lifeline pipe whose
// write end only we hold, and waits on it.  When we die, however we die, the
// lifeline reads end-of-file and the guard ends the group as Terminate does;
// so the child and what it started go with us.  The group id is the guard's
// pid, known before the child exists, and taken by no other process while
// the guard is ours and unreaped.  Children started one after another (the
// steps of an install) share one guard and its group, so each step costs no
// extra process; a child started while another runs gets a guard of its
// own, so that ending one never ends the other.
#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "os/error.h"
#include "os/files.h"
#include "os/module.h"
#include "os/process.h"

namespace os {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kGraceTime = std::chrono::seconds(3);  // SIGTERM to SIGKILL
constexpr int kSampleMs = 250;                        // the I/O accounting read

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// The program's full path, looked up as Windows looks up a bare name: the
// installer's own folder, the working directory, then the search path.  In
// the first two, whatever bears the name is the program, as it is for
// Windows, even when it cannot be started; on the search path only a
// program counts.
std::string Resolve(const std::string& program) {
  if (program.find('/') != std::string::npos) return Exists(program) ? program : std::string();
  std::string own = FolderOf(ExecutablePath()) + program;
  if (Exists(own)) return own;
  gchar* cwd = g_get_current_dir();
  std::string here = JoinPath(cwd, program);
  g_free(cwd);
  if (Exists(here)) return here;
  gchar* found = g_find_program_in_path(program.c_str());
  std::string result = found != nullptr ? found : "";
  g_free(found);
  return result;
}

struct ProcessStat {
  char state = 0;
  int group = 0;
  unsigned long long started = 0;  // clock ticks after boot
};

// "pid (name) state ppid pgrp ... starttime ..." of /proc/<pid>/stat: the
// name may hold anything, so fields are counted from its closing bracket.
std::optional<ProcessStat> ReadProcessStat(int pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[512];
  const ssize_t n = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  if (n <= 0) return std::nullopt;
  buffer[n] = '\0';
  const char* end = std::strrchr(buffer, ')');
  ProcessStat stat;
  if (end == nullptr ||
      std::sscanf(end + 1,
                  " %c %*d %d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                  &stat.state, &stat.group, &stat.started) != 3) {
    return std::nullopt;
  }
  return stat;
}

struct GroupMember {
  pid_t pid;
  unsigned long long started;
};

// The processes of a group as /proc lists them, zombies and `except` left
// out.
std::vector<GroupMember> GroupMembers(pid_t group, pid_t except) {
  std::vector<GroupMember> members;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return members;
  while (const dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const int pid = std::atoi(entry->d_name);
    const std::optional<ProcessStat> stat = ReadProcessStat(pid);
    if (stat && stat->group == group && pid != except && stat->state != 'Z' && stat->state != 'X') {
      members.push_back({static_cast<pid_t>(pid), stat->started});
    }
  }
  closedir(proc);
  return members;
}

// What a process has handed to write calls so far ("wchar" of its I/O
// accounting: it counts on every file system, tmpfs included).
std::uint64_t WrittenBy(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/io", static_cast<int>(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[512];
  const ssize_t n = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  if (n <= 0) return 0;
  buffer[n] = '\0';
  const char* at = std::strstr(buffer, "wchar:");
  return at != nullptr ? std::strtoull(at + 6, nullptr, 10) : 0;
}

// What posix_spawn is told, released however Start returns.
struct SpawnSettings {
  SpawnSettings() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSettings() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
  posix_spawnattr_t attributes{};
  posix_spawn_file_actions_t actions{};
};

// The guard: the system's shell, leading a group of its own, deaf to the
// signals the group is ended with (blocked from its start, and ignored),
// with the lifeline's read end as its input and nothing else of ours open.
// At end-of-file it ends its group as Terminate does, itself last.  A
// program of its own rather than a fork of ours: it then shares none of our
// memory, so starting it costs no copy of our pages.  -1 and errno when it
// cannot be started.
pid_t StartGuard(int lifeline) {
  static const std::string script = "trap '' TERM INT HUP PIPE; read _; kill -TERM 0; sleep " +
                                    std::to_string(kGraceTime.count()) + "; kill -KILL 0";
  SpawnSettings settings;
  posix_spawnattr_setpgroup(&settings.attributes, 0);
  sigset_t deaf;
  sigemptyset(&deaf);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
    sigaddset(&deaf, signal_number);
  }
  posix_spawnattr_setsigmask(&settings.attributes, &deaf);
  posix_spawnattr_setflags(&settings.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_adddup2(&settings.actions, lifeline, STDIN_FILENO);
  posix_spawn_file_actions_addopen(&settings.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&settings.actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&settings.actions, STDERR_FILENO + 1);
  char shell[] = "/bin/sh";
  char option[] = "-c";
  std::string text = script;
  char* const argv[] = {shell, option, text.data(), nullptr};
  char path[] = "PATH=/usr/bin:/bin";  // for sleep
  char* const envp[] = {path, nullptr};
  pid_t guard = -1;
  const int error = posix_spawn(&guard, shell, &settings.actions, &settings.attributes, argv, envp);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return guard;
}

// Ends a guard whose group is done with, without ending the group, and
// reaps it; then its lifeline goes.
void EndGuard(pid_t guard, int lifeline) {
  kill(guard, SIGKILL);
  while (waitpid(guard, nullptr, 0) < 0 && errno == EINTR) {
  }
  close(lifeline);
}

// A guard lent to one child.  The shared one is kept for the next child
// once this one has ended; any other is ended with its child.
struct Guard {
  pid_t pid = -1;
  int lifeline = -1;  // write end
  bool shared = false;
};

// The guard children share, ours alone: a process forked from ours inherits
// this record and must not use (or end) its parent's guard.
struct SharedGuard {
  std::mutex mutex;
  Guard guard;
  pid_t owner = 0;
  bool lent = false;
};

SharedGuard& Shared() {
  static auto* const shared = new SharedGuard;  // still there for the exit handler
  return *shared;
}

// On a normal exit the shared guard goes without ending its group: what a
// step left running in the background stays, as it would with no guard.
// Not while a child runs: the guard then ends it as we go, as when killed.
void EndSharedGuard() {
  SharedGuard& shared = Shared();
  const std::lock_guard lock(shared.mutex);
  if (shared.owner != getpid() || shared.guard.pid < 0 || shared.lent) return;
  EndGuard(shared.guard.pid, shared.guard.lifeline);
  shared.guard = {};
}

Guard NewGuard(int& error) {
  int lifeline[2];
  if (pipe2(lifeline, O_CLOEXEC) != 0) {
    error = errno;
    return {};
  }
  const pid_t pid = StartGuard(lifeline[0]);
  error = errno;
  close(lifeline[0]);
  if (pid < 0) {
    close(lifeline[1]);
    return {};
  }
  return {pid, lifeline[1], false};
}

// The shared guard when it is free (started when there is none yet, or it
// has died), else one of the child's own.  pid -1 and `error` when none can
// be started.
Guard TakeGuard(int& error) {
  SharedGuard& shared = Shared();
  const std::lock_guard lock(shared.mutex);
  if (shared.owner != getpid()) {  // none yet, or our parent's
    if (shared.owner == 0) std::atexit(EndSharedGuard);
    if (shared.guard.lifeline >= 0) close(shared.guard.lifeline);
    shared.guard = {};
    shared.owner = getpid();
    shared.lent = false;
  }
  if (shared.lent) return NewGuard(error);
  if (shared.guard.pid >= 0 && waitpid(shared.guard.pid, nullptr, WNOHANG) != 0) {
    close(shared.guard.lifeline);  // ended by someone else, and now reaped
    shared.guard = {};
  }
  if (shared.guard.pid < 0) {
    shared.guard = NewGuard(error);
    if (shared.guard.pid < 0) return {};
    shared.guard.shared = true;
  }
  shared.lent = true;
  return shared.guard;
}

// After the child has ended: the shared guard is kept unless it was killed
// with its group; any other guard is ended.
void ReturnGuard(const Guard& guard, bool killed) {
  if (!guard.shared) {
    EndGuard(guard.pid, guard.lifeline);
    return;
  }
  SharedGuard& shared = Shared();
  const std::lock_guard lock(shared.mutex);
  if (killed) {
    EndGuard(guard.pid, guard.lifeline);
    shared.guard = {};
  }
  shared.lent = false;
}

class PosixChild final : public Child {
 public:
  PosixChild(pid_t pid, Guard guard, int exited, int wake)
      : pid_(pid), guard_(guard), exited_(exited), wake_(wake) {}
  ~PosixChild() override {
    if (!waited_) {
      Terminate();
      Wait();
    }
    if (exited_ >= 0) close(exited_);
    close(wake_);
  }
  PosixChild(const PosixChild&) = delete;
  PosixChild& operator=(const PosixChild&) = delete;

  ProcessResult Wait() override {
    bool terminating = false;
    bool killed = false;
    Clock::time_point deadline;
    // Until the child has ended.  The guard stays ours and unreaped until the
    // end, so that its process id, which names the group, cannot be taken by
    // another process while the rest of the group is ended.
    waiting_ = true;
    for (;;) {
      // Awake four times a second to read the accounting, off the caller's
      // thread (with many processes on the system, looking through /proc
      // takes milliseconds); a step that ends sooner is not looked at.
      int timeout = exited_ >= 0 ? kSampleMs : 100;  // no process descriptor: look now and then
      if (terminating && !killed) timeout = MillisecondsTo(deadline);
      pollfd fds[2] = {{exited_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (poll(exited_ >= 0 ? fds : fds + 1, exited_ >= 0 ? 2 : 1, timeout) == 0) Sample();
      std::uint64_t count = 0;
      if (read(wake_, &count, sizeof count) > 0 && !terminating) {
        terminating = true;
        deadline = Clock::now() + kGraceTime;
        kill(-guard_.pid, SIGTERM);  // the guard ignores it
      }
      if (terminating && !killed && Clock::now() >= deadline) {
        kill(-guard_.pid, SIGKILL);
        killed = true;
      }
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid_) {
        break;
      }
    }
    // Ending: whatever the child started goes too, the same way.
    while (terminating && !GroupMembers(guard_.pid, guard_.pid).empty()) {
      if (!killed && Clock::now() >= deadline) {
        kill(-guard_.pid, SIGKILL);
        killed = true;
      }
      usleep(20000);
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ReturnGuard(guard_, killed);
    waited_ = true;
    ProcessResult result;
    result.started = true;
    if (WIFSIGNALED(status)) {
      result.signalled = true;
      result.exit_code = 128 + WTERMSIG(status);
    } else {
      result.exit_code = WEXITSTATUS(status);
    }
    return result;
  }

  void Terminate() override {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wake_, &one, sizeof one);
  }

  std::uint64_t BytesWritten() override {
    if (!waiting_) Sample();
    return written_total_;
  }

 private:
  // Reads the accounting of the group's processes that started with the
  // child or after it (the group may still hold what an earlier step left
  // running); a process that has gone keeps what it wrote last.  One thread
  // at a time; a second one meanwhile is given the last figure.
  void Sample() {
    const std::unique_lock lock(sampling_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    if (started_ == 0) {
      const std::optional<ProcessStat> own = ReadProcessStat(pid_);
      if (!own) return;
      started_ = own->started;
    }
    for (const GroupMember& member : GroupMembers(guard_.pid, guard_.pid)) {
      if (member.started < started_) continue;
      const std::uint64_t now = WrittenBy(member.pid);
      std::uint64_t& seen = written_[member.pid];
      if (now > seen) seen = now;
    }
    if (const std::uint64_t own = WrittenBy(pid_); own > written_[pid_]) written_[pid_] = own;
    std::uint64_t total = 0;
    for (const auto& [member, bytes] : written_) total += bytes;
    written_total_ = total;
  }

  static int MillisecondsTo(Clock::time_point when) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) + 1 : 0;
  }

  const pid_t pid_;
  const Guard guard_;  // leads the group; its pid is the group's id
  const int exited_;   // the child's process descriptor, readable once it has ended; -1: none
  const int wake_;     // an event counter: Terminate asks Wait to end the child
  bool waited_ = false;
  std::atomic<bool> waiting_ = false;
  std::mutex sampling_;
  unsigned long long started_ = 0;          // the child's start, under sampling_
  std::map<pid_t, std::uint64_t> written_;  // by process, under sampling_
  std::atomic<std::uint64_t> written_total_ = 0;
};

}  // namespace

std::unique_ptr<Child> Child::Start(const Command& command, std::string* why_not) {
  const std::string path = Resolve(command.program);
  if (path.empty()) return nullptr;

  // argv[0] is the resolved path: self-extracting programs open it to find
  // their own payload.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : command.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Our environment, with the command's variables replacing ours.
  std::vector<std::string> variables;
  for (const auto& [name, value] : command.environment)
    variables.emplace_back(name).append("=").append(value);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    const bool replaced =
        std::any_of(command.environment.begin(), command.environment.end(), [&](const auto& v) {
          return entry.size() > v.first.size() && entry.compare(0, v.first.size(), v.first) == 0 &&
                 entry[v.first.size()] == '=';
        });
    if (!replaced) envp.push_back(*e);
  }
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);

  int guard_error = 0;
  const Guard guard = TakeGuard(guard_error);
  if (guard.pid < 0) {
    if (why_not != nullptr) *why_not = SystemReason(guard_error);
    return nullptr;
  }

  // The guard's group, so that Terminate reaches everything the child
  // starts, and so does the guard when we die.  No descriptor of ours above
  // standard error, input from /dev/null, the signal mask and SIGPIPE at
  // their defaults whatever the toolkit set for us.
  SpawnSettings settings;
  posix_spawnattr_setpgroup(&settings.attributes, guard.pid);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&settings.attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&settings.attributes, &defaults);
  posix_spawnattr_setflags(&settings.attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_addopen(&settings.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&settings.actions, STDERR_FILENO + 1);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, path.c_str(), &settings.actions, &settings.attributes,
                                argv.data(), envp.data());
  if (error != 0) {  // there, and not startable
    ReturnGuard(guard, false);
    if (why_not != nullptr) *why_not = SystemReason(error);
    return nullptr;
  }
  const int exited = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return std::make_unique<PosixChild>(pid, guard, exited, wake);
}

ProcessResult RunAndWait(const Command& command) {
  ProcessResult result;
  const std::unique_ptr<Child> child = Child::Start(command, &result.start_failure);
  if (child == nullptr) return result;
  return child->Wait();
}

}  // namespace os
