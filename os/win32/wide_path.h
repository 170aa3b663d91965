// A UTF-8 path as the wide functions take it, with '/' turned into the
// system's '\' (the packer names its files with '/' on every system).
#pragma once

#include <windows.h>

#include <string>

namespace os::win32 {

inline std::wstring WidePath(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  for (wchar_t& c : w) {
    if (c == L'/') c = L'\\';
  }
  return w;
}

}  // namespace os::win32
