// os/console.h on POSIX: the terminal is already ours; interrupts are
// signals.
#include <csignal>
#include <initializer_list>

#include "os/console.h"

namespace os {

namespace {

void (*interrupt_handler)() = nullptr;

void OnSignal(int /*signal*/) {
  if (interrupt_handler != nullptr) interrupt_handler();
}

}  // namespace

void StartConsoleProgram() {}

void OnInterrupt(void (*handler)()) {
  interrupt_handler = handler;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

}  // namespace os
