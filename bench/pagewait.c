/* pagewait X Y W H: returns once the box of the screen holds a drawn page
 * (more than 5 % of its pixels not white), printing the milliseconds it
 * waited.  Gives up after 10 s (exit 1). */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const int x = atoi(argv[1]), y = atoi(argv[2]), w = atoi(argv[3]), h = atoi(argv[4]);
  Display* d = XOpenDisplay(NULL);
  if (d == NULL) return 2;
  const double start = now_ms();
  while (now_ms() - start < 10000) {
    XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, w, h, AllPlanes, ZPixmap);
    long unlike = 0;
    for (int j = 0; img != NULL && j < h; ++j) {
      for (int i = 0; i < w; ++i) {
        if ((XGetPixel(img, i, j) & 0xFFFFFF) != 0xFFFFFF) ++unlike;
      }
    }
    if (img != NULL) XDestroyImage(img);
    if (unlike * 20 > (long)w * h) {
      printf("%.1f\n", now_ms() - start);
      return 0;
    }
  }
  return 1;
}
