// Extracts a container's archive with the installer's own extractor and
// prints "<seconds> <peak RSS kB> <files> <bytes>" (bench/extract.sh).
// Also: "list" and "test" for trying a container by hand.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "os/archive.h"

namespace {

long PeakKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s extract|list|test <container> [destination]\n", argv[0]);
    return 2;
  }
  const std::string verb = argv[1];
  try {
    if (verb == "list") {
      for (const os::ArchiveEntry& e : os::ListArchive(argv[2]))
        std::printf("%12llu %s%s\n", static_cast<unsigned long long>(e.size), e.name.c_str(),
                    e.folder ? "/" : "");
      return 0;
    }
    if (verb == "test") {
      os::TestArchive(argv[2]);
      std::puts("OK");
      return 0;
    }
    if (verb != "extract" || argc < 4) return 2;
    const std::atomic<bool> cancel{false};
    const auto start = std::chrono::steady_clock::now();
    const os::ExtractResult r = os::ExtractArchive(argv[2], argv[3], nullptr, cancel);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.3f %ld %llu %llu\n", took.count(), PeakKb(),
                static_cast<unsigned long long>(r.files), static_cast<unsigned long long>(r.bytes));
  } catch (const os::Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
