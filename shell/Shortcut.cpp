// CreateShortcut without a shell link object: the .lnk file is written
// directly (see shell/ShellLink.h).  Windows builds use the shell's own link
// object from a file of their own instead of this one.
#ifndef _WIN32

#include "shell/Shortcut.h"

#include <glib.h>

#include <optional>

#include "os/files.h"
#include "os/text.h"
#include "shell/ShellLink.h"

namespace shell {

namespace {

// LocalBasePath's ANSI form is read in the code page of whichever Windows
// system opens the link, which is unknown here.  Only ASCII means the same in
// every code page, so anything else becomes '?': it cannot occur in a Windows
// file name, so a reader that knows only the ANSI path fails to find the file
// rather than opening another one.  Readers that know LocalBasePathUnicode
// get the exact path from it.
std::string AnsiPath(const std::string& native) {
  const std::string utf8 = os::NativeToUtf8(native);
  gsize written = 0;
  gchar* ansi = g_convert_with_fallback(utf8.data(), static_cast<gssize>(utf8.size()), "ASCII",
                                        "UTF-8", "?", nullptr, &written, nullptr);
  std::string out;
  if (ansi != nullptr) out.assign(ansi, written);
  g_free(ansi);
  return out;
}

}  // namespace

os::Status CreateShortcut(const std::string& target, const std::string& link_file,
                          const std::string& description, const std::string& arguments) {
  ShellLink link;
  link.target = os::NativeToUtf16(target);
  link.target_ansi = AnsiPath(target);
  link.arguments = os::NativeToUtf16(arguments);
  link.description = os::NativeToUtf16(description);
  link.working_dir = os::NativeToUtf16(os::FolderOf(target));
  const std::optional<std::string> bytes = EncodeShellLink(link);
  if (!bytes) return {};
  // Failing to save is not reported (see the header); the write leaves
  // nothing behind.  A link at the shortcut's name is replaced, never
  // written through: it may point at any file of the user's.
  os::WriteFileAtomically(link_file, *bytes, os::AtLink::kReplace);
  return {};
}

}  // namespace shell

#endif  // _WIN32
