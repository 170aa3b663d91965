// os/process.h on POSIX: posix_spawn with an argument vector built directly,
// so no character of an argument can change what runs, and without copying
// the starting process's pages (the kernel's vfork).  Not GLib's spawn: it
// hands a file the system cannot start (a Windows program, say) to /bin/sh,
// which then runs the file's lines as commands.
//
// A child's parent is a guard, a copy of our process made (fork) before the
// first child, that runs only RunGuard: it leads a process group of its own,
// is the child subreaper of everything below it (so that a process that
// leaves the group, setsid and all, and loses its parent comes back to it
// rather than to init), starts each child on our word through a socket only
// we hold the other end of, reports its end, and reaps what is orphaned to
// it.  When we die, however we die, the socket reads end-of-file and the
// guard ends every process below it as Terminate does, then itself; so the
// child and what it started go with us, detached or not.  Children started
// one after another (the steps of an install) share one guard, so each step
// costs no extra process; a child started while another runs gets a guard
// of its own, so that ending one never ends the other.
#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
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
#include <set>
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
  int parent = 0;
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
                  " %c %d %d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                  &stat.state, &stat.parent, &stat.group, &stat.started) != 4) {
    return std::nullopt;
  }
  return stat;
}

struct Descendant {
  pid_t pid;
  unsigned long long started;
};

// Off only in tests: the walk a kernel without children lists gets.
std::atomic<bool> read_children_lists = true;

// The processes below `root` (children, their children and so on), zombies
// left out, from every process's parent in /proc: its cost grows with the
// number of processes on the machine (a step took some 9 us longer for each).
std::vector<Descendant> DescendantsByParent(pid_t root) {
  struct Seen {
    pid_t pid;
    pid_t parent;
    unsigned long long started;
  };
  std::vector<Seen> all;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return {};
  while (const dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const int pid = std::atoi(entry->d_name);
    const std::optional<ProcessStat> stat = ReadProcessStat(pid);
    if (stat && stat->state != 'Z' && stat->state != 'X')
      all.push_back({static_cast<pid_t>(pid), static_cast<pid_t>(stat->parent), stat->started});
  }
  closedir(proc);
  std::vector<Descendant> below;
  std::vector<pid_t> parents = {root};
  while (!parents.empty()) {
    const pid_t parent = parents.back();
    parents.pop_back();
    for (const Seen& s : all) {
      if (s.parent != parent) continue;
      below.push_back({s.pid, s.started});
      parents.push_back(s.pid);
    }
  }
  return below;
}

// Adds the children of `pid` to `children`, from each of its threads' lists
// (a child is listed under the thread that started it); false when this
// kernel keeps no such lists.
bool ReadChildren(pid_t pid, std::vector<pid_t>& children) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(pid));
  DIR* tasks = opendir(path);
  if (tasks == nullptr) return true;  // gone: no children
  bool listed = true;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    std::snprintf(path, sizeof path, "/proc/%d/task/%.20s/children", static_cast<int>(pid),
                  entry->d_name);
    const FileContent list = ReadWholeFile(path);
    if (list.error != 0) {
      // A thread that ended meanwhile takes its list along; a thread still
      // there without one means the kernel has none.
      std::snprintf(path, sizeof path, "/proc/%d/task/%.20s", static_cast<int>(pid), entry->d_name);
      if (list.error == ENOENT && Exists(path)) listed = false;
      continue;
    }
    for (const char* at = list.bytes.c_str(); *at != '\0';) {
      char* end = nullptr;
      const long child = std::strtol(at, &end, 10);
      if (end == at) break;
      children.push_back(static_cast<pid_t>(child));
      at = end;
    }
  }
  closedir(tasks);
  return listed;
}

// The processes below `root` (children, their children and so on), zombies
// left out.  Read down from `root` through the kernel's children lists, so
// the cost follows the tree, not the machine (a desktop runs hundreds of
// processes, and this runs as each step starts and four times a second
// while it runs); where the kernel keeps no lists, from every process.
std::vector<Descendant> Descendants(pid_t root) {
  if (!read_children_lists) return DescendantsByParent(root);
  // A process that dies hands its children to `root` (the guard, their
  // subreaper), perhaps after root's list was read: then a walk misses
  // them, and is made again.  A process found alive after its list was
  // read had all its children in it.
  constexpr int kMaxWalks = 8;
  std::vector<Descendant> below;
  std::vector<pid_t> parents;
  for (int walk = 0; walk < kMaxWalks; ++walk) {
    below.clear();
    parents.assign(1, root);
    bool one_died = false;
    while (!parents.empty()) {
      const pid_t parent = parents.back();
      parents.pop_back();
      if (!ReadChildren(parent, parents)) return DescendantsByParent(root);
      if (parent == root) continue;
      const std::optional<ProcessStat> stat = ReadProcessStat(parent);
      if (!stat || stat->state == 'Z' || stat->state == 'X') {
        one_died = true;
      } else {
        below.push_back({parent, stat->started});
      }
    }
    if (!one_died) break;
  }
  return below;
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

// What the guard tells us, one record each: a child started (its pid),
// not started (the system's error number), or ended (its wait status).
struct GuardReport {
  enum Kind : std::int32_t { kStarted = 1, kNotStarted, kEnded };
  std::int32_t kind = 0;
  std::int32_t pid = 0;
  std::int32_t value = 0;
};

bool WriteAll(int fd, const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = send(fd, at, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// False at end-of-file or on an error.
bool ReadAll(int fd, void* data, size_t size) {
  char* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = read(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// What the child gets of ours: the working folder (a descriptor, so that a
// folder deleted or renamed since is still the one it gets), standard
// output and standard error, as they are when it starts.
constexpr int kHandedOver = 3;
constexpr int kOurs[kHandedOver] = {-1, STDOUT_FILENO, STDERR_FILENO};  // -1: the folder

// The size of a request, sent with the descriptors of kOurs (-1: closed
// here, so closed for the child).
bool SendSize(int fd, std::uint64_t size, const int (&handed)[kHandedOver]) {
  std::uint64_t record[2] = {size, 0};  // the size, and which descriptors follow
  int sent[kHandedOver];
  int count = 0;
  for (int i = 0; i < kHandedOver; ++i) {
    if (handed[i] < 0) continue;
    record[1] |= 1U << i;
    sent[count++] = handed[i];
  }
  iovec part{record, sizeof record};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof sent)] = {};
  if (count > 0) {
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(count * sizeof(int));
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(count * sizeof(int));
    std::memcpy(CMSG_DATA(header), sent, count * sizeof(int));
  }
  ssize_t n = 0;
  do {
    n = sendmsg(fd, &message, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof record);
}

// The guard's side of SendSize: `handed` gets the descriptors, -1 for one
// that was closed.
bool ReceiveSize(int fd, std::uint64_t& size, int (&handed)[kHandedOver]) {
  std::uint64_t record[2] = {};
  iovec part{record, sizeof record};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(kHandedOver * sizeof(int))] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n = 0;
  do {
    n = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  int received[kHandedOver] = {-1, -1, -1};
  if (const cmsghdr* header = CMSG_FIRSTHDR(&message);
      header != nullptr && header->cmsg_type == SCM_RIGHTS) {
    std::memcpy(received, CMSG_DATA(header), header->cmsg_len - CMSG_LEN(0));
  }
  for (int i = 0, next = 0; i < kHandedOver; ++i)
    handed[i] = (record[1] & (1U << i)) != 0 ? received[next++] : -1;
  size = record[0];
  // The record never comes apart on a socket of this system.
  return n == static_cast<ssize_t>(sizeof record);
}

// A child to start, as the guard is sent it: the counts of the arguments
// and the variables, then the path, the arguments and the variables, each
// ended by a NUL (none of them can hold one).
std::string StartRequest(const std::string& path, const std::vector<char*>& argv,
                         const std::vector<char*>& envp) {
  const std::uint32_t counts[2] = {static_cast<std::uint32_t>(argv.size() - 1),
                                   static_cast<std::uint32_t>(envp.size() - 1)};
  std::string request(reinterpret_cast<const char*>(counts), sizeof counts);
  request.append(path.c_str()).push_back('\0');
  for (const std::vector<char*>* list : {&argv, &envp}) {
    for (const char* item : *list) {
      if (item != nullptr) request.append(item).push_back('\0');
    }
  }
  return request;
}

// Sends the process `signal_number` if it is still the one that was seen:
// once its descriptor is held, its number cannot pass to another process.
void SignalIfStill(const Descendant& seen, int signal_number) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, seen.pid, 0));
  if (fd < 0) return;  // gone
  const std::optional<ProcessStat> now = ReadProcessStat(seen.pid);
  if (now && now->started == seen.started)
    syscall(SYS_pidfd_send_signal, fd, signal_number, nullptr, 0);
  close(fd);
}

// Sends every process below the guard `signal_number`; with `told`, only
// those not sent it before.
void SignalDescendants(pid_t guard, int signal_number, std::set<pid_t>* told = nullptr) {
  for (const Descendant& d : Descendants(guard)) {
    if (told == nullptr || told->insert(d.pid).second) SignalIfStill(d, signal_number);
  }
}

// The guard's side, in the copy of our process: nothing of ours is touched,
// no lock is taken that another of our threads may have held at the copy
// (the C library's allocator is made safe for that by the library itself),
// and it never returns.
[[noreturn]] void RunGuard(int control) {
  // Deaf to the signals the group is ended with; every other one as a
  // program starts with it, whatever our toolkit set.
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  for (int s = 1; s < NSIG; ++s) {
    const bool deaf = s == SIGTERM || s == SIGINT || s == SIGHUP || s == SIGPIPE;
    action.sa_handler = deaf ? SIG_IGN : SIG_DFL;
    sigaction(s, &action, nullptr);
  }
  sigset_t children_ended;
  sigemptyset(&children_ended);
  sigaddset(&children_ended, SIGCHLD);
  sigprocmask(SIG_SETMASK, &children_ended, nullptr);
  setpgid(0, 0);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  // Nothing of ours open but standard output and error: input from
  // /dev/null, the socket as 3, the end of children as 4.
  const int none = open("/dev/null", O_RDONLY);
  dup2(none, STDIN_FILENO);
  dup2(control, 3);
  const int ended = signalfd(-1, &children_ended, SFD_NONBLOCK);
  dup2(ended, 4);
  syscall(SYS_close_range, 5U, ~0U, 0U);
  control = 3;

  pid_t child = -1;  // the one child we were asked for and is not reported ended
  const auto reap = [&child, control] {
    signalfd_siginfo info;
    while (read(4, &info, sizeof info) > 0) {
    }
    int status = 0;
    pid_t pid = 0;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
      if (pid != child) continue;  // orphaned to us
      const GuardReport report{GuardReport::kEnded, pid, status};
      WriteAll(control, &report, sizeof report);
      child = -1;
    }
  };
  for (;;) {
    pollfd fds[2] = {{control, POLLIN, 0}, {4, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) reap();
    if (fds[0].revents == 0) continue;
    std::uint64_t size = 0;
    int handed[kHandedOver];
    std::string request;
    if (!ReceiveSize(control, size, handed)) break;  // we are gone
    request.resize(size);
    if (!ReadAll(control, request.data(), size) || size < 2 * sizeof(std::uint32_t)) break;
    std::uint32_t counts[2];
    std::memcpy(counts, request.data(), sizeof counts);
    std::vector<char*> items;
    for (size_t at = sizeof counts; at < request.size(); at += std::strlen(&request[at]) + 1)
      items.push_back(&request[at]);
    if (items.size() != 1 + counts[0] + counts[1]) break;
    std::vector<char*> argv(items.begin() + 1, items.begin() + 1 + counts[0]);
    argv.push_back(nullptr);
    std::vector<char*> envp(items.begin() + 1 + counts[0], items.end());
    envp.push_back(nullptr);
    // In our group, the signal mask empty and the signals we are deaf to
    // at their defaults again.
    SpawnSettings settings;
    sigset_t none_blocked;
    sigemptyset(&none_blocked);
    posix_spawnattr_setsigmask(&settings.attributes, &none_blocked);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&settings.attributes, &defaults);
    posix_spawnattr_setflags(&settings.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (handed[0] >= 0) posix_spawn_file_actions_addfchdir_np(&settings.actions, handed[0]);
    for (int i = 1; i < kHandedOver; ++i) {
      if (handed[i] >= 0) {
        posix_spawn_file_actions_adddup2(&settings.actions, handed[i], kOurs[i]);
      } else {
        posix_spawn_file_actions_addclose(&settings.actions, kOurs[i]);
      }
    }
    posix_spawn_file_actions_addclosefrom_np(&settings.actions, STDERR_FILENO + 1);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, items[0], &settings.actions, &settings.attributes,
                                  argv.data(), envp.data());
    for (const int h : handed) {
      if (h >= 0) close(h);
    }
    if (error == 0) child = pid;
    const GuardReport report{error == 0 ? GuardReport::kStarted : GuardReport::kNotStarted,
                             error == 0 ? pid : 0, error};
    if (!WriteAll(control, &report, sizeof report)) break;
  }
  // Ending: SIGTERM to all below us at once, SIGKILL 3 s later to what is
  // left; what is orphaned meanwhile comes to us and goes the same way.
  std::set<pid_t> told;
  kill(0, SIGTERM);
  const auto deadline = Clock::now() + kGraceTime;
  bool killing = false;
  for (;;) {
    reap();
    if (Descendants(getpid()).empty()) break;
    killing = killing || Clock::now() >= deadline;
    SignalDescendants(getpid(), killing ? SIGKILL : SIGTERM, killing ? nullptr : &told);
    poll(nullptr, 0, 20);
  }
  _exit(0);
}

// Ends a guard whose children are done with, without ending what they
// left, and reaps it.
void EndGuard(pid_t guard, int control) {
  kill(guard, SIGKILL);
  while (waitpid(guard, nullptr, 0) < 0 && errno == EINTR) {
  }
  close(control);
}

// A guard lent to one child.  The shared one is kept for the next child
// once this one has ended; any other is ended with its child.
struct Guard {
  pid_t pid = -1;
  int control = -1;  // our end of its socket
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
  EndGuard(shared.guard.pid, shared.guard.control);
  shared.guard = {};
}

// A copy of our process, not a program of its own: only a process that runs
// our code can make itself the subreaper of what it starts.  The copy
// shares our pages until either side writes to them.
Guard NewGuard(int& error) {
  int control[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0) {
    error = errno;
    return {};
  }
  // No signal handler of ours may run in the copy before it sets its own.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = fork();
  if (pid == 0) RunGuard(control[1]);
  error = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(control[1]);
  if (pid < 0) {
    close(control[0]);
    return {};
  }
  return {pid, control[0], false};
}

// The shared guard when it is free (started when there is none yet, or it
// has died), else one of the child's own.  pid -1 and `error` when none can
// be started.
Guard TakeGuard(int& error) {
  SharedGuard& shared = Shared();
  const std::lock_guard lock(shared.mutex);
  if (shared.owner != getpid()) {  // none yet, or our parent's
    if (shared.owner == 0) std::atexit(EndSharedGuard);
    if (shared.guard.control >= 0) close(shared.guard.control);
    shared.guard = {};
    shared.owner = getpid();
    shared.lent = false;
  }
  if (shared.lent) return NewGuard(error);
  if (shared.guard.pid >= 0 && waitpid(shared.guard.pid, nullptr, WNOHANG) != 0) {
    close(shared.guard.control);  // ended by someone else, and now reaped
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

// After the child has ended: the shared guard is kept unless it is gone
// (killed by someone else); any other guard is ended.
void ReturnGuard(const Guard& guard, bool gone) {
  if (!guard.shared) {
    EndGuard(guard.pid, guard.control);
    return;
  }
  SharedGuard& shared = Shared();
  const std::lock_guard lock(shared.mutex);
  if (gone) {
    EndGuard(guard.pid, guard.control);
    shared.guard = {};
  }
  shared.lent = false;
}

class PosixChild final : public Child {
 public:
  PosixChild(pid_t pid, Guard guard, int wake) : pid_(pid), guard_(guard), wake_(wake) {}
  ~PosixChild() override {
    if (!waited_) {
      Terminate();
      Wait();
    }
    close(wake_);
  }
  PosixChild(const PosixChild&) = delete;
  PosixChild& operator=(const PosixChild&) = delete;

  ProcessResult Wait() override {
    bool terminating = false;
    bool killed = false;
    bool guard_gone = false;
    std::set<pid_t> told;  // sent SIGTERM
    Clock::time_point deadline;
    int status = 0;
    // Until the guard reports the child's end.  Whatever is below the guard
    // is what this child and the earlier ones started, left the group or not.
    waiting_ = true;
    for (bool ended = false; !ended;) {
      // Awake four times a second to read the accounting, off the caller's
      // thread (with many processes on the system, looking through /proc
      // takes milliseconds); a step that ends sooner is not looked at.
      int timeout = kSampleMs;
      if (terminating && !killed) timeout = std::min(timeout, MillisecondsTo(deadline));
      pollfd fds[2] = {{guard_.control, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (poll(fds, 2, timeout) == 0) Sample();
      std::uint64_t count = 0;
      if (read(wake_, &count, sizeof count) > 0 && !terminating) {
        terminating = true;
        deadline = Clock::now() + kGraceTime;
        kill(-guard_.pid, SIGTERM);  // the group at once; the guard ignores it
        SignalDescendants(guard_.pid, SIGTERM, &told);
      }
      if (terminating && !killed && Clock::now() >= deadline) {
        SignalDescendants(guard_.pid, SIGKILL);
        killed = true;
      }
      if (fds[0].revents != 0) {
        GuardReport report;
        if (!ReadAll(guard_.control, &report, sizeof report)) {
          // The guard was killed, and the child was orphaned: it is not
          // ours to wait for.
          guard_gone = true;
          status = SIGKILL;
          ended = true;
        } else if (report.kind == GuardReport::kEnded && report.pid == pid_) {
          status = report.value;
          ended = true;
        }
      }
    }
    // Ending: whatever the child started goes too, the same way.
    while (terminating && !guard_gone && !Descendants(guard_.pid).empty()) {
      killed = killed || Clock::now() >= deadline;
      SignalDescendants(guard_.pid, killed ? SIGKILL : SIGTERM, killed ? nullptr : &told);
      usleep(20000);
    }
    ReturnGuard(guard_, guard_gone);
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
  // Reads the accounting of the processes below the guard that started
  // with the child or after it (an earlier step may have left some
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
    for (const Descendant& member : Descendants(guard_.pid)) {
      if (member.started < started_) continue;
      const std::uint64_t now = WrittenBy(member.pid);
      std::uint64_t& seen = written_[member.pid];
      if (now > seen) seen = now;
    }
    std::uint64_t total = 0;
    for (const auto& [member, bytes] : written_) total += bytes;
    written_total_ = total;
  }

  static int MillisecondsTo(Clock::time_point when) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) + 1 : 0;
  }

  const pid_t pid_;
  const Guard guard_;  // the child's parent; leads the group, its pid is the group's id
  const int wake_;     // an event counter: Terminate asks Wait to end the child
  bool waited_ = false;
  std::atomic<bool> waiting_ = false;
  std::mutex sampling_;
  unsigned long long started_ = 0;          // the child's start, under sampling_
  std::map<pid_t, std::uint64_t> written_;  // by process, under sampling_
  std::atomic<std::uint64_t> written_total_ = 0;
};

}  // namespace

void OverrideChildrenLists(bool read) { read_children_lists = read; }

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

  // The guard starts it, in its group, so that Terminate reaches everything
  // the child starts, and so does the guard when we die.
  const std::string request = StartRequest(path, argv, envp);
  const std::uint64_t size = request.size();
  GuardReport report;
  const int here = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int handed[kHandedOver] = {here, fcntl(STDOUT_FILENO, F_GETFD) >= 0 ? STDOUT_FILENO : -1,
                                   fcntl(STDERR_FILENO, F_GETFD) >= 0 ? STDERR_FILENO : -1};
  const bool sent = SendSize(guard.control, size, handed);
  if (here >= 0) close(here);
  if (!sent || !WriteAll(guard.control, request.data(), request.size()) ||
      !ReadAll(guard.control, &report, sizeof report) || report.kind == GuardReport::kEnded) {
    ReturnGuard(guard, true);  // killed by someone else
    if (why_not != nullptr) *why_not = SystemReason(ECHILD);
    return nullptr;
  }
  if (report.kind != GuardReport::kStarted) {  // there, and not startable
    ReturnGuard(guard, false);
    if (why_not != nullptr) *why_not = SystemReason(report.value);
    return nullptr;
  }
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return std::make_unique<PosixChild>(report.pid, guard, wake);
}

std::string FindProgram(const std::string& program) { return Resolve(program); }

}  // namespace os
