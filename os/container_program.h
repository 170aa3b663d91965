// The container program pelgar-pack puts in front of every archive
// (container/stub.cpp), as the installer on Windows knows it: by its title,
// which the program shows when started without arguments and whose UTF-16
// text its image holds.  Header only, for the container program too.
#pragma once

namespace os {

inline constexpr wchar_t kContainerProgramTitle[] = L"Pelgar extraction container";

// The temporary each of its writers writes a file to beside the file, the
// letter ('a' on) naming the writer: deleted by the system when its handle
// closes, and kept open without sharing while it is written.  A program
// killed between making it and marking it so leaves it, empty.
inline constexpr wchar_t kContainerTemporary[] = L".pelgar-extracting-a.tmp";
inline constexpr unsigned kContainerTemporaryLetter = 19;  // where the letter stands

}  // namespace os
