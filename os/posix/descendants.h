// The processes below a guard (os/posix/guard.h) as /proc shows them, for
// the guard and for our side of it (os/posix/process.cpp).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace os::posix {

struct ProcessStat {
  char state = 0;
  int parent = 0;
  int group = 0;
  unsigned long long started = 0;  // clock ticks after boot
};

// "pid (name) state ppid pgrp ... starttime ..." of /proc/<pid>/stat: the
// name may hold anything, so fields are counted from its closing bracket.
std::optional<ProcessStat> ReadProcessStat(int pid);

struct Descendant {
  pid_t pid;
  unsigned long long started;
};

// The processes below `root` (children, their children and so on), zombies
// left out.  Read down from `root` through the kernel's children lists, so
// the cost follows the tree, not the machine (a desktop runs hundreds of
// processes, and this runs as each step starts and four times a second
// while it runs); where the kernel keeps no lists, from every process.
std::vector<Descendant> Descendants(pid_t root);

// What a process has handed to write calls so far ("wchar" of its I/O
// accounting: it counts on every file system, tmpfs included).
std::uint64_t WrittenBy(pid_t pid);

// Sends the process `signal_number` if it is still the one that was seen:
// once its descriptor is held, its number cannot pass to another process.
void SignalIfStill(const Descendant& seen, int signal_number);

// Sends every process below the guard `signal_number`; with `told`, only
// those not sent it before.
void SignalDescendants(pid_t guard, int signal_number, std::set<pid_t>* told = nullptr);

}  // namespace os::posix
