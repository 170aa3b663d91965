// os/text.h and os/error.h on Windows: the ANSI code page through the
// system's own converters.
#include <windows.h>

#include "os/error.h"
#include "os/text.h"

namespace os {

namespace {

std::wstring Widen(UINT code_page, std::string_view bytes) {
  if (bytes.empty()) return {};
  const int size = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(code_page, 0, bytes.data(), size, out.data(), n);
  return out;
}

std::string Utf8From(UINT code_page, std::string_view bytes) {
  const std::wstring wide = Widen(code_page, bytes);
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::string NativeToUtf8(std::string_view native) { return Utf8From(CP_ACP, native); }

std::string Utf8ToNative(std::string_view utf8) {
  const std::wstring wide = Widen(CP_UTF8, utf8);
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, wide.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

bool Utf8ToWindows1251(std::string_view utf8, std::string& out) {
  out.clear();
  if (utf8.empty()) return true;
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return false;
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                      w.data(), n);
  BOOL lost = FALSE;
  const int m =
      WideCharToMultiByte(1251, WC_NO_BEST_FIT_CHARS, w.data(), n, nullptr, 0, nullptr, &lost);
  if (m <= 0 || lost) return false;
  out.resize(static_cast<size_t>(m));
  WideCharToMultiByte(1251, WC_NO_BEST_FIT_CHARS, w.data(), n, out.data(), m, nullptr, &lost);
  return !lost;
}

std::string Windows1251ToUtf8(std::string_view bytes) {
  // The system maps the code page's undefined byte 0x98 to U+0098, which no
  // other byte gives: U+FFFD, as elsewhere.
  std::string out = Utf8From(1251, bytes);
  for (size_t at = out.find("\xC2\x98"); at != std::string::npos; at = out.find("\xC2\x98", at))
    out.replace(at, 2, "\xEF\xBF\xBD");
  return out;
}

std::u16string NativeToUtf16(std::string_view native) {
  const std::wstring wide = Widen(CP_ACP, native);
  return {wide.begin(), wide.end()};
}

std::u16string ToUtf16(const Text& t) {
  const std::wstring wide = Widen(t.native ? CP_ACP : CP_UTF8, t.bytes);
  return {wide.begin(), wide.end()};
}

std::string SystemReason(int error_number) {
  char* buffer = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error_number), 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string reason(buffer != nullptr ? buffer : "", n);
  LocalFree(buffer);
  // The system ends its reasons with a full stop and a line end; the
  // messages they go into add their own.
  while (!reason.empty() &&
         (static_cast<unsigned char>(reason.back()) <= ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  if (reason.empty()) reason = "System error " + std::to_string(error_number);
  return reason;
}

}  // namespace os
