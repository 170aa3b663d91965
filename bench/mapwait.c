/* mapwait TITLE PROGRAM [ARGS...]: starts the program (its output thrown
 * away) and prints "us pid" once a window titled TITLE is mapped: the
 * microseconds from just before the program was started.  It waits for the X server's map notices
 * rather than asking for the window list again and again, so that looking costs the program under
 * test no processor time and adds no delay.  Gives up after 10 s (exit 1); the program is left
 * running for the caller to end. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* The window or one of its children (a window manager's frame holds the
 * program's window) bears the title. */
static int titled(Display* d, Window w, const char* title, int depth) {
  char* name = NULL;
  int found = XFetchName(d, w, &name) && name != NULL && strcmp(name, title) == 0;
  if (name != NULL) XFree(name);
  if (found || depth == 0) return found;
  Window root, parent, *children = NULL;
  unsigned n = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) found = titled(d, children[i], title, depth - 1);
    if (children != NULL) XFree(children);
  }
  return found;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  Display* d = XOpenDisplay(NULL);
  if (d == NULL) return 2;
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XSync(d, False);
  const double start = now_ms();
  const pid_t pid = fork();
  if (pid == 0) {
    close(ConnectionNumber(d));
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  const int fd = ConnectionNumber(d);
  while (now_ms() - start < 10000) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == MapNotify && titled(d, e.xmap.window, argv[1], 1)) {
        printf("%.0f %d\n", (now_ms() - start) * 1000, (int)pid);
        return 0;
      }
    }
    fd_set in;
    FD_ZERO(&in);
    FD_SET(fd, &in);
    struct timeval tv = {0, 100000};
    select(fd + 1, &in, NULL, NULL, &tv);
  }
  return 1;
}
