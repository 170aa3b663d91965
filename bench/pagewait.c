/* pagewait X Y W H [CX CY]: returns once the box of the screen shows a drawn
 * page (its text on a light background: at least 60 % of its pixels light and
 * 2 % dark), printing the milliseconds it waited.  The language window over
 * the box, or the empty white box before the page is drawn, does not count.
 * With CX CY, it first clicks there (button 1, through XTest) and counts from
 * the button's release, so that the time a tool takes to find the window and
 * start does not count as the program's.  The screen is grabbed every 2 ms,
 * not back to back: grabbing without a pause takes half a core from the
 * program measured.  Gives up after 10 s (exit 1). */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc != 5 && argc != 7) return 2;
  const int x = atoi(argv[1]), y = atoi(argv[2]), w = atoi(argv[3]), h = atoi(argv[4]);
  Display* d = XOpenDisplay(NULL);
  if (d == NULL) return 2;
  if (argc == 7) {
    XTestFakeMotionEvent(d, -1, atoi(argv[5]), atoi(argv[6]), CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
  }
  const long all = (long)w * h;
  const double start = now_ms();
  while (now_ms() - start < 10000) {
    XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, w, h, AllPlanes, ZPixmap);
    long light = 0, dark = 0;
    for (int j = 0; img != NULL && j < h; ++j) {
      for (int i = 0; i < w; ++i) {
        const unsigned long p = XGetPixel(img, i, j);
        const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        if (r >= 0xD0 && g >= 0xD0 && b >= 0xD0) ++light;
        if (r + g + b < 384) ++dark;
      }
    }
    if (img != NULL) XDestroyImage(img);
    if (light * 10 >= all * 6 && dark * 50 >= all) {
      printf("%.1f\n", now_ms() - start);
      return 0;
    }
    const struct timespec pause = {0, 2000000};
    nanosleep(&pause, NULL);
  }
  return 1;
}
