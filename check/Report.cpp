/*
 * Turns a finished Report into one string, as plain text for people or as a JSON object for
 * scripts, and leaves the output to the caller. Both forms go through the readings and then the
 * findings in the order the report holds them, and take their totals from Report::Count, so the
 * two agree. A check that could not be made has no Report and gets its own small JSON object.
 */
#include "check/Report.h"

#include "check/Text.h"

namespace check {

namespace {

// Printable must run first: it leaves valid UTF-8 without control bytes, and JsonEscape then
// doubles the backslashes it added. A byte 0xFF becomes \xFF and then \\xFF, which a JSON parser
// reads back as the four characters \xFF.
std::string Quoted(const std::string& bytes) { return "\"" + JsonEscape(Printable(bytes)) + "\""; }

std::string Location(const Finding& f) {
  return Printable(f.file) + (f.line > 0 ? ":" + std::to_string(f.line) : "");
}

std::string Plural(int n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

std::string FormatText(const Report& report) {
  std::string out;
  out += "Package " + Printable(report.folder) + ": installer " + Printable(report.installer) +
         (report.installer_found ? "" : " (not in the folder)") + ", checked for " +
         SystemName(report.system) + "\n";
  out += "\nHow the installer reads " + Printable(report.settings_file) + ":\n";
  for (const KeyReading& k : report.keys) {
    std::string line = "  [" + k.section + "] " + k.key;
    // An empty value still prints as = "", unlike a key that was not found.
    if (k.value) {
      line += " = \"" + Printable(*k.value) + "\"";
      line += "  (line " + std::to_string(k.line) +
              (k.profile_reader ? ", through the system's profile functions)" : ")");
    } else {
      line += ": not found";
    }
    out += line + "\n";
  }
  out += "\nFindings:\n";
  if (report.findings.empty()) out += "  none\n";
  for (const Finding& f : report.findings) {
    out += Location(f) + ": " + SeverityName(f.severity) + ": " +
           (f.key.empty() ? "" : Printable(f.key) + ": ") + Printable(f.message) + "\n";
    if (!f.fix.empty()) out += "    fix: " + Printable(f.fix) + "\n";
  }
  out += "\n" + Plural(report.Count(Severity::Error), "error") + ", " +
         Plural(report.Count(Severity::Warning), "warning") + ", " +
         Plural(report.Count(Severity::Note), "note") + ".\n";
  return out;
}

std::string FormatJson(const Report& report) {
  std::string out = "{\n";
  out += "  \"folder\": " + Quoted(report.folder) + ",\n";
  out += "  \"installer\": " + Quoted(report.installer) + ",\n";
  out +=
      std::string("  \"installer_found\": ") + (report.installer_found ? "true" : "false") + ",\n";
  out += std::string("  \"system\": \"") + SystemName(report.system) + "\",\n";
  out += "  \"settings_file\": " + Quoted(report.settings_file) + ",\n";
  out += "  \"keys\": [";
  for (size_t i = 0; i < report.keys.size(); ++i) {
    const KeyReading& k = report.keys[i];
    // The comma goes before each element but the first, since JSON allows none after the last.
    out += i == 0 ? "\n" : ",\n";
    // A key that was not found gives null, an empty value gives "".
    out += "    {\"section\": " + Quoted(k.section) + ", \"key\": " + Quoted(k.key) +
           ", \"value\": " + (k.value ? Quoted(*k.value) : "null") +
           ", \"line\": " + std::to_string(k.line) + ", \"reader\": \"" +
           (k.profile_reader ? "profile" : "in-memory") + "\"}";
  }
  out += "\n  ],\n  \"findings\": [";
  for (size_t i = 0; i < report.findings.size(); ++i) {
    const Finding& f = report.findings[i];
    out += i == 0 ? "\n" : ",\n";
    out += std::string("    {\"severity\": \"") + SeverityName(f.severity) +
           "\", \"file\": " + Quoted(f.file) + ", \"line\": " + std::to_string(f.line) +
           ", \"key\": " + Quoted(f.key) + ", \"message\": " + Quoted(f.message) +
           ", \"fix\": " + Quoted(f.fix) + "}";
  }
  out += report.findings.empty() ? "],\n" : "\n  ],\n";
  out += "  \"errors\": " + std::to_string(report.Count(Severity::Error)) + ",\n";
  out += "  \"warnings\": " + std::to_string(report.Count(Severity::Warning)) + ",\n";
  out += "  \"notes\": " + std::to_string(report.Count(Severity::Note)) + ",\n";
  out += "  \"exit_code\": " + std::to_string(report.ExitCode()) + "\n}\n";
  return out;
}

// Exit code 2 stays apart from the 0 and 1 of Report::ExitCode, so a script can tell a failed
// check from a package with errors.
std::string FormatJsonFailure(const std::string& reason) {
  return "{\n  \"error\": " + Quoted(reason) + ",\n  \"exit_code\": 2\n}\n";
}

}  // namespace check
