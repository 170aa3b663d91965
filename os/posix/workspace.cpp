// os/workspace.h on POSIX.  The signals that end a program are taken by one
// thread of their own (they are blocked in every other): it removes what
// the packer keeps beside the output, under the same lock as the rename
// that places the package, and ends the program by the same signal.
#include "os/workspace.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace os {

namespace fs = std::filesystem;

namespace {

std::string Reason(int error) { return NativeToUtf8(SystemReason(error)); }

// Whether a name is one of the output's temporaries: its name, then
// ".pelgar-pack-" and the six letters or digits mkdtemp puts there.
bool IsTemporaryOf(const std::string& output_name, const std::string& name) {
  const std::string prefix = output_name + ".pelgar-pack-";
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// The temporaries of the output that a killed packer left: real folders
// (a link of that name is left alone), removed while the lock is held, so
// that no packer is writing them.
void RemoveDeadTemporaries(const fs::path& parent, const std::string& output_name) {
  DIR* dir = opendir(parent.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> dead;
  while (const dirent* d = readdir(dir)) {
    if (IsTemporaryOf(output_name, d->d_name)) dead.emplace_back(d->d_name);
  }
  closedir(dir);
  for (const std::string& name : dead) {
    const fs::path path = parent / name;
    struct stat st {};
    std::error_code ec;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) fs::remove_all(path, ec);
  }
}

// What is removed when a signal ends the packer.
struct Leftovers {
  std::mutex mutex;
  std::string temporary;  // "" when none
  std::string lock;
  std::vector<std::string> made;  // folders, outer first
};

Leftovers& Left() {
  static Leftovers* left = new Leftovers;  // kept for the signal thread to the end
  return *left;
}

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU})
    sigaddset(&set, s);
  return set;
}

void RemoveLeftovers(Leftovers& left) {
  std::error_code ec;
  if (!left.temporary.empty()) fs::remove_all(left.temporary, ec);
  left.temporary.clear();
  if (!left.lock.empty()) unlink(left.lock.c_str());
  left.lock.clear();
  for (auto it = left.made.rbegin(); it != left.made.rend(); ++it) rmdir(it->c_str());
  left.made.clear();
}

// Started once, before any other thread, so that every thread after it
// keeps the signals blocked.
void GuardAgainstSignals() {
  static const bool started = [] {
    const sigset_t set = EndingSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
      int signal_number = 0;
      while (sigwait(&set, &signal_number) != 0) {
      }
      Leftovers& left = Left();
      left.mutex.lock();  // held to the end: nothing is placed after this
      RemoveLeftovers(left);
      signal(signal_number, SIG_DFL);
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, signal_number);
      pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
      raise(signal_number);
      std::_Exit(128 + signal_number);  // a signal whose default is not to end
    }).detach();
    return true;
  }();
  (void)started;
}

}  // namespace

Result<std::unique_ptr<Workspace>, std::string> Workspace::Reserve(const std::string& output) {
  GuardAgainstSignals();
  std::unique_ptr<Workspace> w(new Workspace(output));
  const fs::path path(output);
  // The folders above, made as mkdir -p would; the outermost missing first.
  std::vector<fs::path> missing;
  for (fs::path p = path.parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
    struct stat st {};
    if (stat(p.c_str(), &st) == 0) break;
    missing.insert(missing.begin(), p);
  }
  for (const fs::path& p : missing) {
    if (mkdir(p.c_str(), 0755) == 0) {
      w->made_.push_back(p.string());
      const std::lock_guard<std::mutex> hold(Left().mutex);
      Left().made = w->made_;
    } else if (errno != EEXIST) {
      return "pelgar-pack: " + p.string() + ": " + Reason(errno) + "\n";
    }
  }
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  w->lock_ = (parent / ("." + path.filename().string() + ".pelgar-pack-lock")).string();
  // A lock file another packer removed after this one opened it is no
  // longer the lock: then the one at the path is tried again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = open(w->lock_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return "pelgar-pack: " + w->lock_ + ": " + Reason(errno) + "\n";
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      close(fd);
      if (error == EWOULDBLOCK) {
        return "pelgar-pack: another pelgar-pack is making " + output +
               "; wait for it to end, or make the package elsewhere\n";
      }
      return "pelgar-pack: " + w->lock_ + ": " + Reason(error) + "\n";
    }
    struct stat held {
    }, named{};
    if (fstat(fd, &held) == 0 && lstat(w->lock_.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      w->lock_handle_ = fd;
      {
        const std::lock_guard<std::mutex> hold(Left().mutex);
        Left().lock = w->lock_;
      }
      RemoveDeadTemporaries(parent, path.filename().string());
      return w;
    }
    close(fd);
  }
  return "pelgar-pack: " + w->lock_ + ": the lock changed hands 100 times\n";
}

Workspace::~Workspace() {
  Leftovers& left = Left();
  const std::lock_guard<std::mutex> hold(left.mutex);
  if (placed_) left.made.clear();  // they hold the output now
  RemoveLeftovers(left);           // the lock is removed while it is held
  if (lock_handle_ >= 0) close(static_cast<int>(lock_handle_));
}

Result<std::string> Workspace::MakeTemporary() {
  std::string name = output_ + ".pelgar-pack-XXXXXX";
  const std::lock_guard<std::mutex> hold(Left().mutex);
  if (mkdtemp(name.data()) == nullptr)
    return Error(Utf8(output_ + ".pelgar-pack-*: " + Reason(errno)));
  const mode_t mask = umask(022);
  umask(mask);
  chmod(name.c_str(), 0755 & ~mask);  // as the output would be made
  Left().temporary = name;
  return name;
}

int Workspace::Place() {
  Leftovers& left = Left();
  const std::lock_guard<std::mutex> hold(left.mutex);
  if (rename(left.temporary.c_str(), output_.c_str()) != 0) return errno;
  left.temporary.clear();
  placed_ = true;
  return 0;
}

void Workspace::Discard() {
  Leftovers& left = Left();
  const std::lock_guard<std::mutex> hold(left.mutex);
  std::error_code ec;
  if (!left.temporary.empty()) fs::remove_all(left.temporary, ec);
  left.temporary.clear();
}

}  // namespace os
