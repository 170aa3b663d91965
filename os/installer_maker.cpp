#include "os/installer_maker.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace os {

namespace {

std::uint32_t Le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
std::uint32_t Le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}

}  // namespace

std::uint64_t PeImageEnd(const ByteReader& read_at) {
  unsigned char dos[64];
  if (!read_at(0, dos, sizeof dos)) return 0;
  const std::uint32_t pe = Le32(dos + 0x3C);
  unsigned char header[24 + 64];
  if (!read_at(pe, header, sizeof header) || std::memcmp(header, "PE\0\0", 4) != 0) return 0;
  const unsigned sections = Le16(header + 4 + 2);
  const unsigned optional_size = Le16(header + 4 + 16);
  std::uint64_t end = optional_size >= 64 ? Le32(header + 24 + 60) : 0;  // SizeOfHeaders
  const std::uint64_t table = std::uint64_t{pe} + 24 + optional_size;
  for (unsigned i = 0; i < sections; ++i) {
    unsigned char section[40];
    if (!read_at(table + 40ULL * i, section, sizeof section)) return 0;
    const std::uint32_t raw_size = Le32(section + 16);
    const std::uint32_t raw_pointer = Le32(section + 20);
    if (raw_size != 0) end = std::max<std::uint64_t>(end, std::uint64_t{raw_pointer} + raw_size);
  }
  return end;
}

std::string InstallerMaker(const ByteReader& read_at, std::uint64_t size, std::uint64_t image_end,
                           bool beyond) {
  constexpr std::uint64_t kLook = 4 << 20;  // their markers sit in the image or just after it
  const auto image = static_cast<size_t>(std::min(image_end, kLook));
  const auto length =
      static_cast<size_t>(std::min<std::uint64_t>(image + (beyond ? kLook : 0), size));
  std::string bytes(length, '\0');
  if (length == 0 || !read_at(0, bytes.data(), length)) return {};
  const std::string_view view(bytes);
  if (view.substr(0, image).find("rDlPtS") != std::string_view::npos) return "Inno Setup";
  if (view.substr(0, std::min<size_t>(image, 4096)).find(".wixburn") != std::string_view::npos)
    return "WiX";
  static constexpr unsigned char kNsis[] = {0xEF, 0xBE, 0xAD, 0xDE, 'N', 'u', 'l', 'l',
                                            's',  'o',  'f',  't',  'I', 'n', 's', 't'};
  for (size_t at = 4; at + sizeof kNsis <= view.size(); at += 512) {
    if (std::memcmp(view.data() + at, kNsis, sizeof kNsis) == 0) return "NSIS";
  }
  if (view.find("Inno Setup Setup Data (") != std::string_view::npos) return "Inno Setup";
  return {};
}

}  // namespace os
