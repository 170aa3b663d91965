// A stand-in for an extraction container that another tool made (one the
// installer cannot look into): told "e -o"<folder>" -y", it writes a
// folder and a file into <folder>, as such a container extracts its
// content.
#include <windows.h>

#include <cstdio>
#include <string>

int main() {
  const std::string line = GetCommandLineA();
  const size_t start = line.find(" -o\"");
  if (start == std::string::npos) return 90;
  const size_t end = line.find('"', start + 4);
  if (end == std::string::npos) return 91;
  std::string folder = line.substr(start + 4, end - start - 4);
  if (!folder.empty() && folder.back() == '\\') folder.pop_back();
  CreateDirectoryA((folder + "\\Mod").c_str(), nullptr);
  std::FILE* file = std::fopen((folder + "\\Mod\\mod.txt").c_str(), "wb");
  if (file == nullptr) return 92;
  const bool written = std::fputs("the mod's own file\n", file) >= 0;
  return std::fclose(file) == 0 && written ? 0 : 93;
}
