// os/archive.h's PackContainerEntries: a pelgar-pack container's zip
// directory, read as its program reads it, for the record the installer
// writes before it runs the program (installer/win32/SystemSteps.cpp).
#include <windows.h>

#include "os/archive.h"
#include "os/container_program.h"
#include "os/entry_name.h"
#include "os/pe_image.h"
#include "os/win32/zip_directory.h"
#include "os/zip_records.h"

namespace os {

namespace {

// A stored name as the container program writes it (its ConvertName), in
// UTF-8 with '/' between folders: UTF-8, flagged or not, else DOS code page
// 866; "." and empty parts left out.  "" when it cannot be read.
std::string ContainerName(const std::string& stored, bool flagged) {
  const bool utf8 = flagged || stored.empty() ||
                    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, stored.data(),
                                        static_cast<int>(stored.size()), nullptr, 0) > 0;
  std::string out;
  size_t start = 0;
  while (start < stored.size()) {
    size_t end = start;
    while (end < stored.size() && !IsEntrySeparator(stored[end])) ++end;
    const std::string part = stored.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (!out.empty()) out += '/';
    if (utf8) {
      out += part;
      continue;
    }
    wchar_t wide[1024];
    const int n = MultiByteToWideChar(866, 0, part.data(), static_cast<int>(part.size()), wide,
                                      static_cast<int>(sizeof wide / sizeof wide[0]));
    char bytes[4096];
    const int m =
        n <= 0 ? 0
               : WideCharToMultiByte(CP_UTF8, 0, wide, n, bytes, sizeof bytes, nullptr, nullptr);
    if (m <= 0) return {};
    out.append(bytes, static_cast<size_t>(m));
  }
  return out;
}

}  // namespace

std::optional<std::vector<ArchiveEntry>> PackContainerEntries(const std::string& path) {
  const win32::File file(path);
  const auto read = [&file](std::uint64_t at, unsigned char* to, size_t n) {
    return file.Read(at, to, n);
  };
  // The container program is some tens of kilobytes, its archive right
  // behind it.
  const std::uint64_t image_end = file.ok() ? PeImageEnd(read) : 0;
  unsigned char magic[4] = {};
  if (image_end == 0 || image_end > (std::uint64_t{1} << 20) || !file.Read(image_end, magic, 4) ||
      zip::Le32(magic) != zip::kLocalSignature)
    return std::nullopt;
  std::string image(static_cast<size_t>(image_end), '\0');
  if (!file.Read(0, image.data(), image.size())) return std::nullopt;
  std::string title;
  for (const wchar_t* c = kContainerProgramTitle; *c != 0; ++c) {
    title += static_cast<char>(*c & 0xFF);
    title += static_cast<char>(*c >> 8);
  }
  if (image.find(title) == std::string::npos) return std::nullopt;
  const auto entries = win32::ReadDirectory(file);
  if (!entries) return std::nullopt;
  std::vector<ArchiveEntry> listed;
  for (const win32::ZipEntry& e : *entries) {
    std::string name = ContainerName(e.name, (e.flags & zip::kUtf8Flag) != 0);
    if (name.empty()) return std::nullopt;  // refused by the program as unreadable
    listed.push_back({std::move(name), e.size, e.folder, e.crc});
  }
  return listed;
}

}  // namespace os
