// pack/Plan.h: the second step.  The package is written into the
// packer's own temporary beside the output (os/workspace.h) and renamed
// into place once whole.
#include <algorithm>
#include <string_view>

#include "os/content.h"
#include "os/error.h"
#include "os/files.h"
#include "os/thread.h"
#include "os/workspace.h"
#include "pack/Plan.h"

namespace resources {
extern const std::string_view kContainerStub;  // the container program (i686 Windows)
}

namespace pack {

namespace {

std::string Reason(int error) { return os::NativeToUtf8(os::SystemReason(error)); }

// Writes a whole file into the package folder being made, with exactly
// these permission bits where files carry them.
int WriteNew(const std::string& path, std::string_view bytes, unsigned mode) {
  os::NewFile file;
  if (const int e = file.Create(path, mode); e != 0) return e;
  if (const int e = file.Write(bytes.data(), bytes.size()); e != 0) return e;
  if (const int e = file.SetMode(mode); e != 0) return e;
  return file.Close();
}

// A name in the package ('/' between its folders) inside the temporary.
std::string Inside(const std::string& folder, std::string name) {
  std::replace(name.begin(), name.end(), '/', os::kPathSeparator);
  return folder + os::kPathSeparator + name;
}

std::string Plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

Outcome Write(const Plan& plan, os::Workspace& workspace) {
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
  const unsigned threads = plan.options.threads != 0 ? plan.options.threads : os::ProcessorCount();
  for (const auto& [name, entries] : plan.containers) {
    const std::string path = Inside(partial, name);
    os::NewFile file;
    if (const int e = file.Create(path, 0755); e != 0) return fail(path + ": " + Reason(e));
    const std::string_view stub = resources::kContainerStub;
    const int stub_error = file.Write(stub.data(), stub.size());
    const auto zip = stub_error == 0
                         ? WriteZip(file, entries, threads)
                         : os::Result<ZipStats>(os::Error(os::Utf8(Reason(stub_error))));
    const int closed = file.Close();
    if (!zip) return fail(name + ": " + zip.error().what());
    if (closed != 0) return fail(path + ": " + Reason(closed));
    outcome.report += name + ": " + Plural(entries.size(), "entry", "entries") + " (" +
                      std::to_string(zip->deflated) + " deflated, " + std::to_string(zip->stored) +
                      " stored), " + std::to_string(zip->bytes + stub.size()) + " bytes\n";
  }
  for (const auto& [name, bytes] : plan.copies) {
    const bool program = name == std::string(kWindowsInstaller) || name == kLinuxInstaller;
    const std::string path = Inside(partial, name);
    // A page's pictures and style sheets keep their folders.
    if (const size_t slash = name.rfind('/'); slash != std::string::npos)
      os::CreateFolders(Inside(partial, name.substr(0, slash)));
    if (const int e = WriteNew(path, bytes, program ? 0755 : 0644); e != 0)
      return fail(path + ": " + Reason(e));
  }
  const std::string settings = Inside(partial, kSettingsFile);
  if (const int e = WriteNew(settings, plan.settings, 0644); e != 0)
    return fail(settings + ": " + Reason(e));
  // An empty folder at the output is replaced; anything else was refused.
  if (const int e = workspace.Place(); e != 0) return fail(plan.output + ": " + Reason(e));
  return outcome;
}

}  // namespace pack
