// os/text.h and os/error.h on POSIX: the locale's charset through GLib.
#include <glib.h>

#include <array>
#include <cstring>

#include "os/error.h"
#include "os/text.h"

namespace os {

namespace {

// The charset of a locale that names none ("C", "POSIX") is plain ASCII;
// text beyond it is taken as UTF-8, as the rest of the desktop does.
bool LocaleIsUtf8() {
  const char* charset = nullptr;
  if (g_get_charset(&charset)) return true;
  return g_ascii_strcasecmp(charset, "ANSI_X3.4-1968") == 0 ||
         g_ascii_strcasecmp(charset, "ASCII") == 0 || g_ascii_strcasecmp(charset, "US-ASCII") == 0;
}

}  // namespace

std::string NativeToUtf8(std::string_view native) {
  if (LocaleIsUtf8()) {
    gchar* valid = g_utf8_make_valid(native.data(), static_cast<gssize>(native.size()));
    std::string out(valid);
    g_free(valid);
    return out;
  }
  // Convert piecewise so that one bad byte costs one U+FFFD, not the rest of
  // the text.
  std::string out;
  const char* p = native.data();
  gsize left = native.size();
  while (left > 0) {
    gsize read = 0;
    gsize written = 0;
    GError* error = nullptr;
    gchar* chunk = g_locale_to_utf8(p, static_cast<gssize>(left), &read, &written, &error);
    if (chunk != nullptr) {
      out.append(chunk, written);
      g_free(chunk);
      break;
    }
    g_clear_error(&error);
    if (read > 0) {
      gchar* good = g_locale_to_utf8(p, static_cast<gssize>(read), nullptr, &written, nullptr);
      if (good != nullptr) out.append(good, written);
      g_free(good);
    }
    out += "\xEF\xBF\xBD";
    const gsize skip = read + 1;
    p += skip;
    left -= skip < left ? skip : left;
  }
  return out;
}

bool Utf8ToWindows1251(std::string_view utf8, std::string& out) {
  gsize written = 0;
  gchar* converted = g_convert(utf8.data(), static_cast<gssize>(utf8.size()), "WINDOWS-1251",
                               "UTF-8", nullptr, &written, nullptr);
  if (converted == nullptr) return false;
  out.assign(converted, written);
  g_free(converted);
  return true;
}

std::string Windows1251ToUtf8(std::string_view bytes) {
  // The upper half, each byte converted once by the system's converter.
  static const std::array<std::string, 128> upper = [] {
    std::array<std::string, 128> table;
    for (size_t i = 0; i < table.size(); ++i) {
      const char byte = static_cast<char>(0x80 + i);
      gchar* utf8 = g_convert(&byte, 1, "UTF-8", "WINDOWS-1251", nullptr, nullptr, nullptr);
      table[i] = utf8 != nullptr ? utf8 : "\xEF\xBF\xBD";
      g_free(utf8);
    }
    return table;
  }();
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      out += upper[b - 0x80];
    }
  }
  return out;
}

std::u16string NativeToUtf16(std::string_view native) {
  return ToUtf16(Native(std::string(native)));
}

std::u16string ToUtf16(const Text& t) {
  const std::string utf8 = ToUtf8(t);
  glong written = 0;
  gunichar2* wide =
      g_utf8_to_utf16(utf8.data(), static_cast<glong>(utf8.size()), nullptr, &written, nullptr);
  std::u16string out;
  if (wide != nullptr)
    out.assign(reinterpret_cast<const char16_t*>(wide), static_cast<size_t>(written));
  g_free(wide);
  return out;
}

std::string SystemReason(int error_number) {
  // strerror_r answers in the locale's charset, like every native text.
  char buffer[256] = {};
  const char* reason = strerror_r(error_number, buffer, sizeof buffer);
  return reason;
}

}  // namespace os
