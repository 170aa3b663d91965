// os/wine.h on Windows: Windows programs run natively; there is no prefix.
#include "os/wine.h"

namespace os {

std::optional<WinePrefix> FindWinePrefix(const std::string&) { return std::nullopt; }

std::string FindWine(const std::optional<WinePrefix>&) { return {}; }

// The path is already a Windows path, so it passes unchanged.
std::string WindowsPath(const std::string& path, const std::optional<WinePrefix>&) { return path; }

Command WineCommand(const std::string&, const std::optional<WinePrefix>&,
                    const std::string& program, const std::vector<std::string>& arguments) {
  // The program itself is started, with no Wine before it. The line begins with its name: "a.exe"
  // with "/S" and "x" gives "a.exe /S x", with no quotes added.
  Command command{program, arguments, program, {}};
  for (const std::string& a : arguments) command.line += " " + a;
  return command;
}

bool StartDetached(const Command&, const std::string&) { return false; }

}  // namespace os
