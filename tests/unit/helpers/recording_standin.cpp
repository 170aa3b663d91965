// A compiled stand-in for a child program: records the argument vector it
// was given (NUL-separated) and the file the system started, in the folder
// named by PELGAR_TEST_RECORD, under the started file's name.  A script
// cannot show its argument zero: the system puts the script's path there.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  const char* record = std::getenv("PELGAR_TEST_RECORD");
  if (record == nullptr) return 70;
  char exe[PATH_MAX] = {};
  if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return 71;
  std::string name = exe;
  name = name.substr(name.rfind('/') + 1);
  const std::string base = std::string(record) + "/" + name;
  std::ofstream(base + ".exe", std::ios::binary) << exe;
  std::ofstream out(base + ".argv", std::ios::binary);
  for (int i = 0; i < argc; ++i) out << argv[i] << '\0';
  std::ofstream(std::string(record) + "/order", std::ios::app) << name << '\n';
  return 0;
}
