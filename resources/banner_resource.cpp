// The default banner on Windows: the JPEG bytes of the "BANNER" resource of
// the program's own module (see Pelgar.rc), used where they lie.
#include <windows.h>

#include <string_view>

namespace resources {

namespace {

std::string_view ModuleResource(const char* name) {
  HRSRC found = FindResourceA(nullptr, name, MAKEINTRESOURCEA(10));  // RT_RCDATA
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(nullptr, found);
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) return {};
  return {static_cast<const char*>(bytes), SizeofResource(nullptr, found)};
}

}  // namespace

extern const std::string_view kDefaultBanner = ModuleResource("BANNER");

}  // namespace resources
