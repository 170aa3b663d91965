// Started by the unit tests as a copy of itself: waits for one line on its
// input (the test deletes or replaces the copy meanwhile), then prints the
// path the program finds for itself.
#include <cstdio>
#include <iostream>
#include <string>

#include "os/module.h"

int main() {
  std::string line;
  std::getline(std::cin, line);
  std::cout << os::ExecutablePath() << std::flush;
  return 0;
}
