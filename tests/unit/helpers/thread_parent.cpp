// A stand-in container that starts its own child from a second thread (as
// multi-threaded programs, Wine among them, do): runs `sh -c <script>` from
// that thread, waits for it there, and exits with its exit code.
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  int code = 70;
  std::thread starter([&] {
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", argv[1], static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) code = WEXITSTATUS(status);
  });
  starter.join();
  return code;
}
