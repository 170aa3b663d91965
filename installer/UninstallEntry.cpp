#include "installer/UninstallEntry.h"

#include <cstdint>

namespace installer {

namespace {

constexpr char kPrefix[] = "Pelgar-";
constexpr size_t kPrefixLength = sizeof kPrefix - 1;
constexpr size_t kDigits = 16;

// FNV-1a, 64 bits: the same name for the same installation on every run.
std::uint64_t Mix(std::uint64_t hash, unsigned char c) { return (hash ^ c) * 0x100000001b3ULL; }

}  // namespace

std::string UninstallEntryName(std::string_view destination, std::string_view product) {
  while (destination.size() > 1 && (destination.back() == '\\' || destination.back() == '/'))
    destination.remove_suffix(1);
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : destination) {
    char folded = c == '/' ? '\\' : c;
    if (folded >= 'A' && folded <= 'Z') folded = static_cast<char>(folded - 'A' + 'a');
    hash = Mix(hash, static_cast<unsigned char>(folded));
  }
  hash = Mix(hash, '\0');  // no destination and product run into each other
  for (const char c : product) hash = Mix(hash, static_cast<unsigned char>(c));
  static const char kHex[] = "0123456789abcdef";
  std::string name = kPrefix;
  for (size_t i = kDigits; i-- > 0;) name += kHex[(hash >> (4 * i)) & 15];
  return name;
}

bool IsUninstallEntryName(std::string_view name) {
  if (name.size() != kPrefixLength + kDigits || !name.starts_with(kPrefix)) return false;
  for (const char c : name.substr(kPrefixLength)) {
    if ((c < '0' || c > '9') && (c < 'a' || c > 'f')) return false;
  }
  return true;
}

std::string QuotedArgument(std::string_view argument) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // Before the closing quote as well.
  out.append(2 * backslashes, '\\');
  return out + "\"";
}

os::UninstallEntry UninstallEntryFor(const std::string& program, const std::string& destination,
                                     const std::string& product, const std::string& description,
                                     bool russian) {
  // Each value after "=": one that begins like a switch ("/", "--") is
  // still the value.
  std::string quiet = QuotedArgument(program) + " /uninstall=" + QuotedArgument(destination);
  // The product names its own record; without one the latest is undone.
  if (!product.empty()) quiet += " /product=" + QuotedArgument(product);
  if (russian) quiet += " /language ru";
  os::UninstallEntry entry;
  // The list leaves out an entry without a name.
  entry.display_name = !description.empty() ? description
                       : !product.empty()   ? product
                                            : destination;
  entry.uninstall_string = quiet + " /ask";
  entry.quiet_uninstall_string = quiet;
  entry.install_location = destination;
  entry.display_icon = program;
  return entry;
}

}  // namespace installer
