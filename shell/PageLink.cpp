#include "shell/PageLink.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "os/files.h"
#include "texts/Texts.h"

namespace shell {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The scheme of an absolute URI, lower case; "" when it has none.
std::string SchemeOf(std::string_view uri) {
  const size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  for (size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(uri[i]);
    const bool ok = std::isalpha(c) != 0 ||
                    (i > 0 && (std::isdigit(c) != 0 || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
  }
  return Lower(uri.substr(0, colon));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The local path of a file: URI ("file:///a/b%20c", "file://localhost/a"),
// its query and fragment dropped; "" when it names another host.
std::string FilePath(std::string_view uri) {
  std::string_view rest = uri.substr(uri.find(':') + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    const std::string host = Lower(rest.substr(0, slash));
    if (!host.empty() && host != "localhost") return {};
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && HexValue(rest[i + 1]) >= 0 &&
        HexValue(rest[i + 2]) >= 0) {
      path.push_back(static_cast<char>(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2])));
      i += 2;
    } else {
      path.push_back(rest[i]);
    }
  }
#ifdef _WIN32
  if (path.size() >= 3 && path[0] == '/' && path[2] == ':') path.erase(0, 1);  // "/C:/..."
  std::replace(path.begin(), path.end(), '/', '\\');
#endif
  return path;
}

// Names of files that run, or make changes, when the desktop opens them.
constexpr std::array<std::string_view, 31> kProgramExtensions = {
    ".exe", ".com", ".bat", ".cmd", ".msi",      ".msp",     ".scr",    ".pif",
    ".cpl", ".lnk", ".url", ".vbs", ".vbe",      ".js",      ".jse",    ".wsf",
    ".wsh", ".ps1", ".hta", ".jar", ".reg",      ".sh",      ".bash",   ".py",
    ".pl",  ".rb",  ".run", ".bin", ".appimage", ".desktop", ".command"};

struct LinkText {
  LinkKind kind;
  texts::Id text;  // {1}: the file or the link
};
constexpr LinkText kLinkTexts[] = {
    {LinkKind::kProgram, texts::Id::kLinkToProgram},
    {LinkKind::kOtherScheme, texts::Id::kLinkToOtherScheme},
    {LinkKind::kOutside, texts::Id::kLinkOutside},
    {LinkKind::kMissing, texts::Id::kLinkMissing},
};

}  // namespace

bool IsProgramFile(const std::string& path) {
  const std::string lower = Lower(path);
  for (const std::string_view ext : kProgramExtensions) {
    if (lower.size() > ext.size() && lower.ends_with(ext)) return true;
  }
  return os::TypeOf(path) == os::FileType::kRegular && os::HasExecuteBit(path).value_or(false);
}

LinkDecision DecidePageLink(std::string_view uri, const std::string& package_folder) {
  const std::string scheme = SchemeOf(uri);
  if (uri.empty() || scheme == "javascript" || scheme == "vbscript" || scheme == "about") return {};
  LinkDecision d{LinkKind::kOtherScheme, std::string(uri), std::string(uri)};
  if (scheme == "http" || scheme == "https" || scheme == "mailto") {
    d.kind = LinkKind::kWeb;
    // The browser is handed the scheme in lower case, as every one reads it.
    d.uri = scheme + std::string(uri.substr(scheme.size()));
    return d;
  }
  if (scheme != "file") return d;
  const std::string path = FilePath(uri);
  d.shown = path.empty() ? std::string(uri) : path;
  if (path.empty() || !os::IsInsideFolder(package_folder, path)) {
    // One that is not there is missing when its folder is the package's.
    const bool missing = !path.empty() && os::TypeOf(path) == os::FileType::kNone &&
                         os::IsInsideFolder(package_folder, os::FolderOf(path));
    d.kind = missing ? LinkKind::kMissing : LinkKind::kOutside;
    return d;
  }
  switch (os::TypeOf(path)) {
    case os::FileType::kRegular:
      d.kind = IsProgramFile(path) ? LinkKind::kProgram : LinkKind::kPackageFile;
      break;
    case os::FileType::kFolder:
      d.kind = LinkKind::kPackageFile;  // shown in the file manager
      break;
    case os::FileType::kNone:
      d.kind = LinkKind::kMissing;
      break;
    default:  // a FIFO, a device, a socket: nothing to open
      d.kind = LinkKind::kOutside;
      break;
  }
  return d;
}

std::optional<os::Text> LinkMessage(const LinkDecision& decision, bool russian) {
  for (const LinkText& t : kLinkTexts) {
    if (t.kind == decision.kind) return texts::Say(russian, t.text, {os::Utf8(decision.shown)});
  }
  return std::nullopt;
}

}  // namespace shell
