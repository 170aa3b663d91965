// os/posix/guard.h: the guard's records, its loop in the copy of our
// process, and the guards lent to children.
#include "os/posix/guard.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "os/posix/descendants.h"

namespace os::posix {

namespace {

using Clock = std::chrono::steady_clock;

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

// What the guard does with each descriptor it is handed.
constexpr int kOurs[kHandedOver] = {-1, STDOUT_FILENO, STDERR_FILENO};  // -1: the folder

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

}  // namespace

// --- What goes over the guard's socket ---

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

// --- The guards lent to children ---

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

}  // namespace os::posix
