// The container program pelgar-pack puts in front of every archive
// (container/stub.cpp), as the installer on Windows knows it: by its title,
// which the program shows when started without arguments and whose UTF-16
// text its image holds.  Header only, for the container program too.
#pragma once

namespace os {

inline constexpr wchar_t kContainerProgramTitle[] = L"Pelgar extraction container";

}  // namespace os
