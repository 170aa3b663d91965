/*
 * Turns the bytes of a registry file into two lists of key names, those its bracketed headers
 * write and those they delete, and answers questions about such names. The bytes become UTF-8
 * first; each header's name then passes through NormalKeyName, which gives the hive its long name,
 * and AddOnce, which drops repeats. The functions after the reader measure depth and ancestry by
 * backslashes alone, so they rely on names in that normal form. Everything works on text and keeps
 * no state between calls.
 */
#include "installer/RegistryFile.h"

#include <cstdint>

#include "os/text.h"

namespace installer {

namespace {

struct Hive {
  const char* name;
  const char* short_name;
};
constexpr Hive kHives[] = {
    {"HKEY_LOCAL_MACHINE", "HKLM"}, {"HKEY_CURRENT_USER", "HKCU"},   {"HKEY_CLASSES_ROOT", "HKCR"},
    {"HKEY_USERS", "HKU"},          {"HKEY_CURRENT_CONFIG", "HKCC"},
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only ASCII letters are folded, so other letters, such as Cyrillic ones, must match byte for
// byte.
bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

void AppendUtf8(std::uint32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// UTF-16LE after its byte order mark as UTF-8; a lone surrogate becomes
// U+FFFD, an odd last byte is dropped.
std::string FromUtf16(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() / 2);
  const auto unit = [&](size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
  };
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    std::uint32_t c = unit(i);
    // Both halves of a pair must be present in full. D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = U+1F600, and the extra step below skips the second half.
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 &&
        unit(i + 2) <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(c, out);
  }
  return out;
}

bool PlainAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The first spelling met is the one kept; a later one that differs only in ASCII case is dropped.
void AddOnce(std::vector<std::string>& keys, std::string key) {
  for (const std::string& k : keys) {
    if (SameLetters(k, key)) return;
  }
  keys.push_back(std::move(key));
}

}  // namespace

// Gives "HKEY_LOCAL_MACHINE\Software" for "hklm\\Software\": the hive is spelled out, empty parts
// vanish, and the other parts keep their letter case. An unknown hive, a leading backslash or an
// empty name gives an empty result.
std::string NormalKeyName(std::string_view name) {
  std::string out;
  size_t start = 0;
  bool first = true;
  while (start <= name.size()) {
    size_t end = name.find('\\', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    start = end + 1;
    if (first) {
      first = false;
      for (const Hive& hive : kHives) {
        if (SameLetters(part, hive.name) || SameLetters(part, hive.short_name)) out = hive.name;
      }
      if (out.empty()) return {};
      continue;
    }
    if (part.empty()) continue;
    out += '\\';
    out.append(part);
  }
  return out;
}

RegistryFileKeys ReadRegistryFileKeys(std::string_view bytes) {
  std::string text;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    text = FromUtf16(bytes.substr(2));
  } else {
    // The mark has to go before the ASCII test, which it would fail, and before the search for
    // '[', which would miss a header on the first line.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
#ifdef _WIN32
    // The ANSI code page, as the registry tool reads the file here.
    text = PlainAscii(bytes) ? std::string(bytes) : os::NativeToUtf8(bytes);
#else
    text = PlainAscii(bytes) ? std::string(bytes) : os::Windows1251ToUtf8(bytes);
#endif
  }
  RegistryFileKeys keys;
  size_t start = 0;
  while (start < text.size()) {
    // A CR LF pair ends two lines here, the second of them empty and skipped below.
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(start, end - start);
    start = end + 1;
    const size_t open = line.find_first_not_of(" \t");
    if (open == std::string_view::npos || line[open] != '[') continue;
    // The last bracket closes the name, since a key's name may itself contain ']'.
    const size_t close = line.rfind(']');
    if (close == std::string_view::npos || close < open) continue;
    std::string_view name = line.substr(open + 1, close - open - 1);
    // The dash comes off before the hive is looked up, as "-HKLM" matches none. A key may end up
    // in both lists.
    const bool deleted = name.starts_with('-');
    if (deleted) name.remove_prefix(1);
    std::string key = NormalKeyName(name);
    if (key.empty()) continue;  // no hive: the tool takes no such key
    AddOnce(deleted ? keys.deleted : keys.written, std::move(key));
  }
  return keys;
}

size_t KeyDepth(std::string_view key) {
  size_t depth = 0;
  for (const char c : key) depth += c == '\\' ? 1 : 0;
  return depth;
}

// Depth 0 is the hive alone. For "HKCU\Software\Pelgar", depth 1 gives "HKCU\Software", and 2 or
// more gives the whole key.
std::string KeyAtDepth(std::string_view key, size_t depth) {
  size_t at = 0;
  for (size_t d = 0; d <= depth; ++d) {
    at = key.find('\\', at == 0 ? 0 : at + 1);
    if (at == std::string_view::npos) return std::string(key);
  }
  return std::string(key.substr(0, at));
}

bool KeyWithin(std::string_view key, std::string_view ancestor) {
  if (key.size() < ancestor.size() || !SameLetters(key.substr(0, ancestor.size()), ancestor))
    return false;
  // The backslash test keeps "HKCU\Pelgar2" from counting as inside "HKCU\Pelgar". A key lies
  // within itself.
  return key.size() == ancestor.size() || key[ancestor.size()] == '\\';
}

bool KeepableKey(std::string_view key) {
  for (const char c : key) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  // An empty key needs its own test because it equals its normal form. The comparison refuses
  // short hive names and doubled or trailing backslashes.
  return !key.empty() && NormalKeyName(key) == key && KeyDepth(key) >= kLeastKeptDepth &&
         os::IsUtf8(key);
}

bool NamedOrParent(std::string_view key, const RegistryFileKeys& keys) {
  for (const std::vector<std::string>* list : {&keys.written, &keys.deleted}) {
    for (const std::string& named : *list) {
      // The given key is the ancestor here, so it matches when it is a listed key or lies above
      // one, not below.
      if (KeyWithin(named, key)) return true;
    }
  }
  return false;
}

bool Named(std::string_view key, const RegistryFileKeys& keys) {
  for (const std::vector<std::string>* list : {&keys.written, &keys.deleted}) {
    for (const std::string& named : *list) {
      if (SameLetters(named, key)) return true;
    }
  }
  return false;
}

}  // namespace installer
