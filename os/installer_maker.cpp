#include "os/installer_maker.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace os {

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
