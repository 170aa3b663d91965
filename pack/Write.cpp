// pack/Plan.h: the second step.  The package is written into the
// packer's own temporary beside the output (pack/Workspace.h) and renamed
// into place once whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <thread>

#include "os/error.h"
#include "pack/Plan.h"
#include "pack/Workspace.h"

namespace resources {
extern const std::string_view kContainerStub;  // the container program (i686 Windows)
}

namespace pack {

namespace fs = std::filesystem;

namespace {

std::string Reason(int error) { return os::NativeToUtf8(os::SystemReason(error)); }

// Writes a whole file into the package folder being made.
int WriteNew(const std::string& path, std::string_view bytes, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      close(fd);
      return error;
    }
    done += static_cast<size_t>(n);
  }
  if (fchmod(fd, mode) != 0 || close(fd) != 0) return errno;
  return 0;
}

std::string Plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

Outcome Write(const Plan& plan, Workspace& workspace) {
  Outcome outcome;
  const auto fail = [&](const std::string& why) {
    workspace.Discard();
    outcome.error = "pelgar-pack: " + why + "\n";
    outcome.exit_code = 2;
    return outcome;
  };
  auto made = workspace.MakeTemporary();
  if (!made) return fail(made.error().what());
  const std::string& partial = *made;
  const unsigned threads = plan.options.threads != 0
                               ? plan.options.threads
                               : std::max(1u, std::thread::hardware_concurrency());
  for (const auto& [name, entries] : plan.containers) {
    const std::string path = (fs::path(partial) / name).string();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    if (fd < 0) return fail(path + ": " + Reason(errno));
    const std::string_view stub = resources::kContainerStub;
    const bool stub_written =
        write(fd, stub.data(), stub.size()) == static_cast<ssize_t>(stub.size());
    const auto zip = stub_written ? WriteZip(fd, entries, threads)
                                  : os::Result<ZipStats>(os::Error(os::Utf8(Reason(errno))));
    const bool closed = close(fd) == 0;
    if (!zip) return fail(name + ": " + zip.error().what());
    if (!closed) return fail(path + ": " + Reason(errno));
    outcome.report += name + ": " + Plural(entries.size(), "entry", "entries") + " (" +
                      std::to_string(zip->deflated) + " deflated, " + std::to_string(zip->stored) +
                      " stored), " + std::to_string(zip->bytes + stub.size()) + " bytes\n";
  }
  for (const auto& [name, bytes] : plan.copies) {
    const bool program = name == std::string(kWindowsInstaller) || name == kLinuxInstaller;
    const std::string path = (fs::path(partial) / name).string();
    // A page's pictures and style sheets keep their folders.
    std::error_code ec;
    if (name.find('/') != std::string::npos)
      fs::create_directories(fs::path(path).parent_path(), ec);
    if (const int e = WriteNew(path, bytes, program ? 0755 : 0644); e != 0)
      return fail(path + ": " + Reason(e));
  }
  if (const int e = WriteNew(partial + "/" + kSettingsFile, plan.settings, 0644); e != 0)
    return fail(partial + "/" + kSettingsFile + ": " + Reason(e));
  // An empty folder at the output is replaced; anything else was refused.
  if (const int e = workspace.Place(); e != 0) return fail(plan.output + ": " + Reason(e));
  return outcome;
}

}  // namespace pack
