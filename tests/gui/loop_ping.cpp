// Measures how long a window's program keeps the desktop waiting: sends the
// window manager's ping (_NET_WM_PING) to the window again and again and
// times each answer, which the program's message loop sends back.  A loop
// that stalls answers late.
//
// Usage: loop_ping <window id> <milliseconds>
// Prints: <pings answered> <longest answer in ms> <median answer in ms>
// Exit status 1 when a ping went unanswered for a second.
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: loop_ping <window id> <milliseconds>\n", stderr);
    return 2;
  }
  const Window window = std::strtoul(argv[1], nullptr, 0);
  const auto length = std::chrono::milliseconds(std::atoi(argv[2]));
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 2;
  const Window root = DefaultRootWindow(display);
  // The answer goes to the root window, as to a window manager.
  XSelectInput(display, root, SubstructureNotifyMask);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(display, "_NET_WM_PING", False);

  std::vector<double> answers;
  const Clock::time_point end = Clock::now() + length;
  for (unsigned long serial = 1; Clock::now() < end; ++serial) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(ping);
    event.xclient.data.l[1] = static_cast<long>(serial);  // the "time", to match the answer
    event.xclient.data.l[2] = static_cast<long>(window);
    const Clock::time_point sent = Clock::now();
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    bool answered = false;
    while (!answered) {
      while (XPending(display) > 0) {
        XEvent reply;
        XNextEvent(display, &reply);
        if (reply.type == ClientMessage && reply.xclient.message_type == protocols &&
            static_cast<Atom>(reply.xclient.data.l[0]) == ping &&
            static_cast<unsigned long>(reply.xclient.data.l[1]) == serial) {
          answered = true;
        }
      }
      if (answered) break;
      if (Clock::now() - sent > std::chrono::seconds(1)) {
        std::printf("%zu unanswered\n", answers.size());
        return 1;
      }
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, 5);
    }
    answers.push_back(Ms(Clock::now() - sent));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (answers.empty()) return 1;
  const double longest = *std::max_element(answers.begin(), answers.end());
  std::nth_element(answers.begin(), answers.begin() + static_cast<long>(answers.size() / 2),
                   answers.end());
  std::printf("%zu %.1f %.1f\n", answers.size(), longest, answers[answers.size() / 2]);
  XCloseDisplay(display);
  return 0;
}
