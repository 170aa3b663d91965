// The guard, a copy of our process that starts our children and ends what
// they leave (see os/posix/process.cpp): the records it and we exchange
// over its socket, and the guards lent to children.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace os::posix {

constexpr auto kGraceTime = std::chrono::seconds(3);  // SIGTERM to SIGKILL

// --- What goes over the guard's socket ---

// What the guard tells us, one record each: a child started (its pid),
// not started (the system's error number), or ended (its wait status).
struct GuardReport {
  enum Kind : std::int32_t { kStarted = 1, kNotStarted, kEnded };
  std::int32_t kind = 0;
  std::int32_t pid = 0;
  std::int32_t value = 0;
};

bool WriteAll(int fd, const void* data, size_t size);

// False at end-of-file or on an error.
bool ReadAll(int fd, void* data, size_t size);

// What the child gets of ours: the working folder (a descriptor, so that a
// folder deleted or renamed since is still the one it gets), standard
// output and standard error, as they are when it starts.
constexpr int kHandedOver = 3;

// The size of a request, sent with the descriptors of kOurs (-1: closed
// here, so closed for the child).
bool SendSize(int fd, std::uint64_t size, const int (&handed)[kHandedOver]);

// A child to start, as the guard is sent it: the counts of the arguments
// and the variables, then the path, the arguments and the variables, each
// ended by a NUL (none of them can hold one).
std::string StartRequest(const std::string& path, const std::vector<char*>& argv,
                         const std::vector<char*>& envp);

// --- The guards lent to children ---

// A guard lent to one child.  The shared one is kept for the next child
// once this one has ended; any other is ended with its child.
struct Guard {
  pid_t pid = -1;
  int control = -1;  // our end of its socket
  bool shared = false;
};

// The shared guard when it is free (started when there is none yet, or it
// has died), else one of the child's own.  pid -1 and `error` when none can
// be started.
Guard TakeGuard(int& error);

// After the child has ended: the shared guard is kept unless it is gone
// (killed by someone else); any other guard is ended.
void ReturnGuard(const Guard& guard, bool gone);

}  // namespace os::posix
