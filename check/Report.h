// The checker's report: for people, and as JSON for scripts.
#pragma once

#include <string>

#include "check/PackageCheck.h"

namespace check {

// How the installer reads every key, then the findings, each with its file,
// line, severity and fix, then the count.
std::string FormatText(const Report& report);

// The same as one JSON object: folder, installer, system, settings_file,
// keys[], findings[], errors, warnings, notes, exit_code.
std::string FormatJson(const Report& report);

// When the package could not be checked: {"error": ..., "exit_code": 2}.
std::string FormatJsonFailure(const std::string& reason);

}  // namespace check
