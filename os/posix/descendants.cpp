// The processes below a guard (os/posix/guard.h), as /proc shows them: read
// down through the kernel's children lists, or from every process's parent
// where the kernel keeps none; what each has written; and signals sent to
// them only while each is still the process that was seen.
#include "os/posix/descendants.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os/files.h"
#include "os/process.h"

namespace os {

namespace {

// Off only in tests: the walk a kernel without children lists gets.
std::atomic<bool> read_children_lists = true;

// The processes below `root` (children, their children and so on), zombies
// left out, from every process's parent in /proc: its cost grows with the
// number of processes on the machine (a step took some 9 us longer for each).
std::vector<posix::Descendant> DescendantsByParent(pid_t root) {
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
    const std::optional<posix::ProcessStat> stat = posix::ReadProcessStat(pid);
    if (stat && stat->state != 'Z' && stat->state != 'X')
      all.push_back({static_cast<pid_t>(pid), static_cast<pid_t>(stat->parent), stat->started});
  }
  closedir(proc);
  std::vector<posix::Descendant> below;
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
      struct stat thread {};
      if (list.error == ENOENT && stat(path, &thread) == 0) listed = false;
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

}  // namespace

void OverrideChildrenLists(bool read) { read_children_lists = read; }

namespace posix {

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
void SignalDescendants(pid_t guard, int signal_number, std::set<pid_t>* told) {
  for (const Descendant& d : Descendants(guard)) {
    if (told == nullptr || told->insert(d.pid).second) SignalIfStill(d, signal_number);
  }
}

}  // namespace posix

}  // namespace os
