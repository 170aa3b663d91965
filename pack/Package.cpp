// pack/Package.h: MakePackage runs the three steps of pack/Plan.h; the
// last, the checker reading the result as each installer will, lives here.
#include "pack/Package.h"

#include <memory>
#include <string>
#include <vector>

#include "check/PackageCheck.h"
#include "check/Report.h"
#include "os/content.h"
#include "os/files.h"
#include "os/workspace.h"
#include "pack/Plan.h"

namespace pack {

void CheckWritten(const Plan& plan, Outcome& outcome) {
  std::vector<std::string> installers;
  if (HasWindows(plan.options.target)) installers.push_back(kWindowsInstaller);
  if (HasLinux(plan.options.target)) installers.push_back(kLinuxInstaller);
  for (const std::string& installer : installers) {
    check::Options options;
    options.folder = plan.output;
    options.installer = installer;
    try {
      const check::Report report = check::CheckPackage(options);
      const int errors = report.Count(check::Severity::Error);
      const int warnings = report.Count(check::Severity::Warning);
      if (errors > 0 || warnings > 0) {
        outcome.report += check::FormatText(report);
      } else {
        outcome.report += "Checked for " + installer + ": no errors, no warnings.\n";
      }
      if (errors > 0) outcome.exit_code = 1;
    } catch (const check::CouldNotCheck& e) {
      outcome.report += std::string("The package could not be checked: ") + e.what() + "\n";
      outcome.exit_code = 1;
    }
  }
}

Outcome MakePackage(const Options& options) {
  Outcome refused;
  refused.exit_code = 2;
  // One packer at a time judges and writes the output.
  std::string output = options.output;
  while (output.size() > 1 && (output.back() == '/' || output.back() == os::kPathSeparator))
    output.pop_back();
  std::unique_ptr<os::Workspace> workspace;
  if (!output.empty()) {
    auto reserved = os::Workspace::Reserve(os::ContentPath(output));
    if (!reserved) {
      refused.error = reserved.error();
      return refused;
    }
    workspace = std::move(*reserved);
  }
  auto plan = Judge(options);
  if (!plan) {
    refused.error = plan.error();
    return refused;
  }
  Outcome outcome = Write(*plan, *workspace);
  outcome.report = plan->notes + outcome.report;
  if (outcome.exit_code == 0) CheckWritten(*plan, outcome);
  return outcome;
}

}  // namespace pack
