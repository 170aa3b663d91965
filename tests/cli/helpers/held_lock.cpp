// Preloaded into the installer by a test: the first lock taken on a folder
// waits until the test lets it go on.  It creates the file named by
// PELGAR_LOCK_REACHED when the lock is asked for, then waits (at most 10 s)
// for the file named by PELGAR_LOCK_GATE, then takes the lock as asked.
// So a test can make something happen between an installer's first
// decisions and its lock.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

extern "C" int flock(int fd, int operation) {
  using Flock = int (*)(int, int);
  static const Flock real = reinterpret_cast<Flock>(dlsym(RTLD_NEXT, "flock"));
  static bool held_once = false;
  struct stat st {};
  const char* reached = std::getenv("PELGAR_LOCK_REACHED");
  const char* gate = std::getenv("PELGAR_LOCK_GATE");
  if (!held_once && reached != nullptr && gate != nullptr && fstat(fd, &st) == 0 &&
      S_ISDIR(st.st_mode)) {
    held_once = true;
    const int made = open(reached, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (made >= 0) close(made);
    for (int i = 0; i < 200 && access(gate, F_OK) != 0; ++i) usleep(50000);
  }
  return real(fd, operation);
}
