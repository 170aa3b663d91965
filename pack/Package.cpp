// pack/Package.h: MakePackage runs the three steps of pack/Plan.h; the
// last, the checker reading the result as each installer will, lives here.
#include "pack/Package.h"

#include <string>
#include <vector>

#include "check/PackageCheck.h"
#include "check/Report.h"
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
  auto plan = Judge(options);
  if (!plan) {
    Outcome refused;
    refused.exit_code = 2;
    refused.error = plan.error();
    return refused;
  }
  Outcome outcome = Write(*plan);
  if (outcome.exit_code == 0) CheckWritten(*plan, outcome);
  return outcome;
}

}  // namespace pack
