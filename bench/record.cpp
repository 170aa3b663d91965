// The record's cost (bench/record.sh), in one process, runs alternating:
//   - the same container extracted into an empty folder without a record
//     and with one (os::ExtractArchive with the installation's
//     RecordWriter, as an installation on Linux does);
//   - the recorded tree uninstalled (installer::Uninstall: every file's
//     CRC-32 checked, then removed) against `rm -r` of the other one.
// Usage: bench_record <container> <work folder> [runs]
// Prints one line per run: "<plain s> <recorded s> <uninstall s> <rm -r s>".
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "installer/Record.h"
#include "installer/Uninstall.h"
#include "os/archive.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool Extract(const std::string& container, const os::ContainerInfo& info,
             const std::string& destination, os::ExtractionObserver* observer) {
  const std::atomic<bool> cancel{false};
  const auto done = os::ExtractArchive(container, info, destination, nullptr, cancel, observer);
  if (!done) std::fprintf(stderr, "extraction failed: %s\n", done.error().what());
  return done.ok();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_record <container> <work folder> [runs]\n");
    return 2;
  }
  const std::string container = argv[1];
  const fs::path work = argv[2];
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  const os::ContainerInfo info = os::ClassifyContainer(container);
  const std::string plain = (work / "plain").string();
  const std::string recorded = (work / "recorded").string();
  for (int run = 0; run < runs; ++run) {
    fs::remove_all(plain);
    fs::remove_all(recorded);
    fs::create_directories(plain);
    fs::create_directories(recorded);
    double without = 0;
    double with = 0;
    for (int turn = 0; turn < 2; ++turn) {
      std::system("sync");
      const bool record = (turn + run) % 2 == 1;
      const Clock::time_point start = Clock::now();
      if (record) {
        auto writer = installer::RecordWriter::Begin(recorded, "Bench", 1, false);
        if (!writer) return std::fprintf(stderr, "%s\n", writer.error().what()), 1;
        if (!Extract(container, info, recorded, writer->get())) return 1;
        (void)(*writer)->Add(installer::RecordLine::Of(installer::RecordLine::Kind::kFinished));
        writer->reset();  // the record flushed to the disk and closed
        with = Since(start);
      } else {
        if (!Extract(container, info, plain, nullptr)) return 1;
        without = Since(start);
      }
    }
    double uninstall = 0;
    double rm = 0;
    for (int turn = 0; turn < 2; ++turn) {
      std::system("sync");
      const Clock::time_point start = Clock::now();
      if ((turn + run) % 2 == 0) {
        const auto plan = installer::PlanUninstall(recorded, "", false);
        if (!plan) return std::fprintf(stderr, "%s\n", plan.error().what()), 1;
        const installer::UninstallResult result = installer::Uninstall(*plan, false);
        uninstall = Since(start);
        if (result.failed || !fs::is_empty(recorded)) {
          return std::fprintf(stderr, "uninstall left files behind\n"), 1;
        }
      } else {
        if (std::system(("rm -r '" + plain + "'").c_str()) != 0) return 1;
        rm = Since(start);
      }
    }
    std::printf("%.3f %.3f %.3f %.3f\n", without, with, uninstall, rm);
    std::fflush(stdout);
  }
  return 0;
}
