// os/process.h on POSIX: posix_spawn with an argument vector built directly,
// so no character of an argument can change what runs, and without copying
// our pages (the kernel's vfork).  Not GLib's spawn: it hands a file the
// system cannot start (a Windows program, say) to /bin/sh, which then runs
// the file's lines as commands.
//
// The child's process group belongs to a guard, started before the child:
// it leads the group, holds nothing but the read end of a lifeline pipe
// whose write end only we hold, and waits on it.  When we die, however we
// die, the lifeline reads end-of-file and the guard ends the group as
// Terminate does; so the child and what it started go with us.  The group
// id is the guard's pid, known before the child exists, and taken by no
// other process while the guard is ours and unreaped.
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

// The processes of a group as /proc lists them, zombies and `except` left
// out.
std::vector<pid_t> GroupMembers(pid_t group, pid_t except) {
  std::vector<pid_t> members;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return members;
  while (const dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const int pid = std::atoi(entry->d_name);
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (n <= 0) continue;
    buffer[n] = '\0';
    // "pid (name) state ppid pgrp ...": the name may hold anything.
    const char* end = std::strrchr(buffer, ')');
    char state = 0;
    int parent = 0;
    int pgrp = 0;
    if (end == nullptr || std::sscanf(end + 1, " %c %d %d", &state, &parent, &pgrp) != 3) continue;
    if (pgrp == group && pid != except && state != 'Z' && state != 'X') {
      members.push_back(static_cast<pid_t>(pid));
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

class PosixChild final : public Child {
 public:
  PosixChild(pid_t pid, pid_t guard, int lifeline, int exited, int wake)
      : pid_(pid), guard_(guard), lifeline_(lifeline), exited_(exited), wake_(wake) {}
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
        kill(-guard_, SIGTERM);  // the guard ignores it
      }
      if (terminating && !killed && Clock::now() >= deadline) {
        kill(-guard_, SIGKILL);
        killed = true;
      }
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid_) {
        break;
      }
    }
    // Ending: whatever the child started goes too, the same way.
    while (terminating && !GroupMembers(guard_, guard_).empty()) {
      if (!killed && Clock::now() >= deadline) {
        kill(-guard_, SIGKILL);
        killed = true;
      }
      usleep(20000);
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    EndGuard(guard_, lifeline_);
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
  // Reads the accounting of the group's processes; a process that has gone
  // keeps what it wrote last.  One thread at a time; a second one meanwhile
  // is given the last figure.
  void Sample() {
    const std::unique_lock lock(sampling_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    for (const pid_t member : GroupMembers(guard_, guard_)) {
      const std::uint64_t now = WrittenBy(member);
      std::uint64_t& seen = written_[member];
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
  const pid_t guard_;   // leads the group; its pid is the group's id
  const int lifeline_;  // the guard's lifeline, write end
  const int exited_;    // the child's process descriptor, readable once it has ended; -1: none
  const int wake_;      // an event counter: Terminate asks Wait to end the child
  bool waited_ = false;
  std::atomic<bool> waiting_ = false;
  std::mutex sampling_;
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

  int lifeline[2];
  if (pipe2(lifeline, O_CLOEXEC) != 0) {
    if (why_not != nullptr) *why_not = SystemReason(errno);
    return nullptr;
  }
  const pid_t guard = StartGuard(lifeline[0]);
  const int guard_error = errno;
  close(lifeline[0]);
  if (guard < 0) {
    close(lifeline[1]);
    if (why_not != nullptr) *why_not = SystemReason(guard_error);
    return nullptr;
  }

  // The guard's group, so that Terminate reaches everything the child
  // starts, and so does the guard when we die.  No descriptor of ours above
  // standard error, input from /dev/null, the signal mask and SIGPIPE at
  // their defaults whatever the toolkit set for us.
  SpawnSettings settings;
  posix_spawnattr_setpgroup(&settings.attributes, guard);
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
    EndGuard(guard, lifeline[1]);
    if (why_not != nullptr) *why_not = SystemReason(error);
    return nullptr;
  }
  const int exited = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return std::make_unique<PosixChild>(pid, guard, lifeline[1], exited, wake);
}

ProcessResult RunAndWait(const Command& command) {
  ProcessResult result;
  const std::unique_ptr<Child> child = Child::Start(command, &result.start_failure);
  if (child == nullptr) return result;
  return child->Wait();
}

}  // namespace os
