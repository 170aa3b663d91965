#include "ui/gtk/charset.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>

namespace ui {

namespace {

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string Lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), Lower);
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The value after "charset" and "=" at `at` in `s` (quotes and blanks
// dropped), or "".
std::string CharsetValueAt(std::string_view s, size_t at) {
  at += 7;  // "charset"
  while (at < s.size() && IsBlank(s[at])) ++at;
  if (at >= s.size() || s[at] != '=') return {};
  ++at;
  while (at < s.size() && (IsBlank(s[at]) || s[at] == '"' || s[at] == '\'')) ++at;
  size_t end = at;
  while (end < s.size() && !IsBlank(s[end]) && s[end] != '"' && s[end] != '\'' && s[end] != ';' &&
         s[end] != '>' && s[end] != '/') {
    ++end;
  }
  return std::string(s.substr(at, end - at));
}

void AppendUtf8(std::string& out, gunichar c) {
  char buffer[6];
  out.append(buffer, static_cast<size_t>(g_unichar_to_utf8(c, buffer)));
}

// UTF-8 with every invalid sequence replaced.
std::string ValidUtf8(std::string_view bytes) {
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

// `bytes` in `charset` as valid UTF-8; false when the system cannot convert
// it.
bool Convert(std::string_view bytes, const char* charset, std::string& out) {
  GIConv cd = g_iconv_open("UTF-8", charset);
  if (cd == reinterpret_cast<GIConv>(-1)) return false;  // NOLINT(performance-no-int-to-ptr)
  out.clear();
  const char* in = bytes.data();
  gsize in_left = bytes.size();
  char buffer[4096];
  while (in_left > 0) {
    char* to = buffer;
    gsize to_left = sizeof buffer;
    const gsize r = g_iconv(cd, const_cast<char**>(&in), &in_left, &to, &to_left);
    out.append(buffer, sizeof buffer - to_left);
    if (r == static_cast<gsize>(-1)) {
      if (errno == E2BIG) continue;
      // An invalid or incomplete sequence: one replacement character, then on.
      AppendUtf8(out, 0xFFFD);
      ++in;
      --in_left;
    }
  }
  g_iconv_close(cd);
  // Some converters let through what is not UTF-8 (the system's reads a name
  // it does not know, with its stray bytes dropped, as UTF-8, and passes
  // five-byte forms).
  if (!g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) out = ValidUtf8(out);
  return true;
}

}  // namespace

std::string DeclaredCharset(std::string_view bytes) {
  const std::string head = Lowered(bytes.substr(0, 1024));
  for (size_t meta = head.find("<meta"); meta != std::string::npos;
       meta = head.find("<meta", meta + 5)) {
    const size_t end = head.find('>', meta);
    const std::string_view tag = std::string_view(head).substr(
        meta, end == std::string::npos ? std::string::npos : end - meta);
    // <meta charset=...> and <meta http-equiv=... content="...; charset=...">
    // alike: the first "charset" followed by "=" in the tag.
    for (size_t at = tag.find("charset"); at != std::string_view::npos;
         at = tag.find("charset", at + 7)) {
      std::string value = CharsetValueAt(tag, at);
      if (!value.empty()) return value;
    }
  }
  return {};
}

std::string Windows1251ToUtf8(std::string_view bytes) {
  // 0x80 to 0xBF; 0xC0 to 0xFF are U+0410 to U+044F.
  static constexpr std::array<gunichar, 64> kUpper = {
      0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
      0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
      0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
      0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
      0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else if (b < 0xC0) {
      AppendUtf8(out, kUpper[b - 0x80]);
    } else {
      AppendUtf8(out, 0x0410 + (b - 0xC0));
    }
  }
  return out;
}

std::string PageToUtf8(std::string_view bytes) {
  std::string out;
  if (bytes.starts_with("\xEF\xBB\xBF")) return ValidUtf8(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE") && Convert(bytes.substr(2), "UTF-16LE", out)) return out;
  if (bytes.starts_with("\xFE\xFF") && Convert(bytes.substr(2), "UTF-16BE", out)) return out;
  std::string declared = DeclaredCharset(bytes);
  // A page that reached us as bytes cannot be UTF-16 whatever it says
  // (browsers read such a declaration as UTF-8).
  if (declared == "utf-16" || declared == "utf-16le" || declared == "utf-16be") declared = "utf-8";
  if (declared == "utf-8" || declared == "utf8") return ValidUtf8(bytes);
  if (declared == "windows-1251" || declared == "cp1251" || declared == "x-cp1251") {
    return Windows1251ToUtf8(bytes);
  }
  if (!declared.empty() && Convert(bytes, declared.c_str(), out)) return out;
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) {
    return std::string(bytes);
  }
  return Windows1251ToUtf8(bytes);
}

bool HasScript(std::string_view utf8) {
  for (size_t at = utf8.find('<'); at != std::string_view::npos; at = utf8.find('<', at + 1)) {
    std::string_view rest = utf8.substr(at + 1);
    if (rest.size() < 7) return false;
    if (Lowered(rest.substr(0, 6)) == "script" &&
        (IsBlank(rest[6]) || rest[6] == '>' || rest[6] == '/')) {
      return true;
    }
  }
  return false;
}

}  // namespace ui
