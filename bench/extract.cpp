// The extraction benchmark's driver (bench/extract.sh):
//   content <folder> <MiB>     writes game-like content: text, records, programs
//   extract <container> <dest> extracts with the installer's own extractor and
//                              prints "<seconds> <RSS before kB> <peak RSS kB>"
//   list|test <container>      for trying a container by hand
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// A small deterministic generator: the same content on every run.
struct Random {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  std::uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  unsigned Below(unsigned n) { return static_cast<unsigned>(Next() % n); }
};

// Content that compresses as game data does (about 3 to 5 times): text of
// a few thousand words, tables of records with small varying fields, and
// program-like bytes.
int WriteContent(const std::string& folder, long mib) {
  Random random;
  std::vector<std::string> words;
  for (int i = 0; i < 5000; ++i) {
    std::string w;
    for (unsigned n = 2 + random.Below(9); n > 0; --n)
      w += static_cast<char>('a' + random.Below(26));
    words.push_back(w);
  }
  const std::uint64_t total = static_cast<std::uint64_t>(mib) << 20;
  std::uint64_t written = 0;
  for (int i = 0; written < total; ++i) {
    const std::string dir = folder + "/Data" + std::to_string(i % 12);
    std::filesystem::create_directories(dir);
    const std::uint64_t size =
        std::min<std::uint64_t>(total - written, 100000 + random.Below(8000000));
    std::string bytes;
    bytes.reserve(size);
    const unsigned kind = i % 3;
    while (bytes.size() < size) {
      if (kind == 0) {
        bytes += words[random.Below(static_cast<unsigned>(words.size()))];
        bytes += random.Below(12) == 0 ? '\n' : ' ';
      } else if (kind == 1) {
        char record[32] = {};
        std::snprintf(record, sizeof record, "ID%06u;%u;%u;", random.Below(50000),
                      random.Below(100), random.Below(7));
        bytes.append(record, sizeof record);
      } else {
        // Calls and moves with nearby targets, as compiled code has.
        const unsigned char op[] = {0xE8, 0x8B, 0x48, 0x89, 0x0F, 0xC3};
        bytes += static_cast<char>(op[random.Below(6)]);
        bytes += static_cast<char>(random.Below(16));
        bytes += static_cast<char>(random.Below(4));
        bytes += '\0';
      }
    }
    bytes.resize(size);
    const std::string name = dir + "/file" + std::to_string(i) + (kind == 2 ? ".dll" : ".dat");
    std::ofstream(name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    written += size;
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
  if (verb == "content" && argc >= 4) return WriteContent(argv[2], std::stol(argv[3]));
  const auto failed = [](const os::Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  };
  if (verb == "list") {
    const auto entries = os::ListArchive(argv[2]);
    if (!entries) return failed(entries.error());
    for (const os::ArchiveEntry& e : *entries)
      std::printf("%12llu %s%s\n", static_cast<unsigned long long>(e.size), e.name.c_str(),
                  e.folder ? "/" : "");
    return 0;
  }
  if (verb == "test") {
    if (const auto tested = os::TestArchive(argv[2]); !tested) return failed(tested.error());
    std::puts("OK");
    return 0;
  }
  if (verb != "extract" || argc < 4) return 2;
  const std::atomic<bool> cancel{false};
  const long before = PeakKb();
  const auto start = std::chrono::steady_clock::now();
  const auto r = os::ExtractArchive(argv[2], argv[3], nullptr, cancel);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!r) return failed(r.error());
  std::printf("%.3f %ld %ld %llu %llu\n", took.count(), before, PeakKb(),
              static_cast<unsigned long long>(r->files), static_cast<unsigned long long>(r->bytes));
  return 0;
}
