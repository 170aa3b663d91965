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
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "os/error.h"
#include "os/files.h"
#include "os/module.h"
#include "os/posix/descendants.h"
#include "os/posix/guard.h"
#include "os/process.h"

namespace os {

namespace {

using Clock = std::chrono::steady_clock;
using posix::Descendant;
using posix::Descendants;
using posix::Guard;
using posix::GuardReport;
using posix::kGraceTime;
using posix::kHandedOver;
using posix::ProcessStat;
using posix::ReadAll;
using posix::ReadProcessStat;
using posix::ReturnGuard;
using posix::SendSize;
using posix::SignalDescendants;
using posix::StartRequest;
using posix::TakeGuard;
using posix::WriteAll;
using posix::WrittenBy;

constexpr int kSampleMs = 250;  // the I/O accounting read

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
      if (poll(fds, 2, timeout) == 0) {
        Sample();
        KeepGuardRunning();
      }
      std::uint64_t count = 0;
      if (read(wake_, &count, sizeof count) > 0 && !terminating) {
        terminating = true;
        deadline = Clock::now() + kGraceTime;
        kill(-guard_.pid, SIGTERM);  // the group at once; the guard ignores it
        SignalDescendants(guard_.pid, SIGTERM, &told);
        // What was stopped (the guard included) takes the signal only when
        // it runs again.
        kill(-guard_.pid, SIGCONT);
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
          EndOrphaned();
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
    seen_ = Descendants(guard_.pid);
    for (const Descendant& member : seen_) {
      if (member.started < started_) continue;
      const std::uint64_t now = WrittenBy(member.pid);
      std::uint64_t& seen = written_[member.pid];
      if (now > seen) seen = now;
    }
    std::uint64_t total = 0;
    for (const auto& [member, bytes] : written_) total += bytes;
    written_total_ = total;
  }

  // A guard stopped (by the child, or by anyone) can neither tell the
  // child's end nor end what is left: it runs on.
  void KeepGuardRunning() const {
    const std::optional<ProcessStat> guard = ReadProcessStat(guard_.pid);
    if (guard && guard->state == 'T') kill(guard_.pid, SIGCONT);
  }

  // The guard is gone (killed by the child, or by anyone) and what it
  // watched was orphaned to someone else: the child, what runs below it
  // and what was last seen below the guard end now, as on Terminate, so
  // that nothing of this step writes on once its end is told.
  void EndOrphaned() {
    std::vector<Descendant> known;
    {
      const std::lock_guard lock(sampling_);
      for (const Descendant& d : seen_) {
        if (d.started >= started_) known.push_back(d);  // not an earlier step's
      }
    }
    if (const std::optional<ProcessStat> own = ReadProcessStat(pid_))
      known.push_back({pid_, own->started});
    std::set<pid_t> told;
    const auto deadline = Clock::now() + kGraceTime;
    const auto give_up = deadline + std::chrono::seconds(1);  // past SIGKILL: unkillable
    for (bool killing = false; Clock::now() < give_up;) {
      std::vector<Descendant> left;
      for (const Descendant& d : known) {
        const std::optional<ProcessStat> now = ReadProcessStat(d.pid);
        if (!now || now->state == 'Z' || now->started != d.started) continue;
        left.push_back(d);
        for (const Descendant& below : Descendants(d.pid)) left.push_back(below);
      }
      if (left.empty()) return;
      killing = killing || Clock::now() >= deadline;
      const int signal_number = killing ? SIGKILL : SIGTERM;
      kill(-guard_.pid, signal_number);
      kill(-guard_.pid, SIGCONT);
      for (const Descendant& d : left) {
        if (killing || told.insert(d.pid).second) SignalIfStill(d, signal_number);
        SignalIfStill(d, SIGCONT);
      }
      known = std::move(left);
      usleep(20000);
    }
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
  std::vector<Descendant> seen_;            // below the guard when last sampled, under sampling_
  std::atomic<std::uint64_t> written_total_ = 0;
};

// The guard's word on a start.  The child runs before that word is sent and
// may attack its guard in that instant: a guard stopped is continued (it
// would hold us without limit); one killed reads as end-of-file.
bool ReadStartReport(const Guard& guard, GuardReport& report) {
  for (;;) {
    pollfd fd = {guard.control, POLLIN, 0};
    const int ready = poll(&fd, 1, kSampleMs);
    if (ready > 0) return ReadAll(guard.control, &report, sizeof report);
    if (ready < 0 && errno != EINTR) return false;
    const std::optional<ProcessStat> stat = ReadProcessStat(guard.pid);
    if (stat && stat->state == 'T') kill(guard.pid, SIGCONT);
  }
}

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

  // The guard starts it, in its group, so that Terminate reaches everything
  // the child starts, and so does the guard when we die.
  const std::string request = StartRequest(path, argv, envp);
  const std::uint64_t size = request.size();
  GuardReport report;
  const int here = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  // Never a closed descriptor in their place: the child's next file would
  // take it, and its messages would land in that file.
  const int nowhere = command.quiet ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
  const int out =
      command.quiet ? nowhere : (fcntl(STDOUT_FILENO, F_GETFD) >= 0 ? STDOUT_FILENO : -1);
  const int err =
      command.quiet ? nowhere : (fcntl(STDERR_FILENO, F_GETFD) >= 0 ? STDERR_FILENO : -1);
  const int handed[kHandedOver] = {here, out, err};
  const bool sent = SendSize(guard.control, size, handed);
  if (here >= 0) close(here);
  if (nowhere >= 0) close(nowhere);
  if (!sent || !WriteAll(guard.control, request.data(), request.size()) ||
      !ReadStartReport(guard, report) || report.kind == GuardReport::kEnded) {
    // The guard was killed, perhaps by the child before the guard could
    // report it: what it started goes with it (its group; the guard's
    // unreaped end keeps the group's number from being reused).
    kill(-guard.pid, SIGKILL);
    ReturnGuard(guard, true);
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
