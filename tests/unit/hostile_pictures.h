// Pictures a hostile packager ships: small files whose headers claim more
// pixels than any banner or page shows, in every format the decoders read,
// and the largest that are still taken.  One table for the decoder, the
// checker and the installer's windows.  Made with GdkPixbuf, then their
// sizes written into the headers (with the checksum PNG keeps).
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "os/picture.h"

namespace testing_support {

struct HostilePicture {
  const char* name;
  std::string bytes;
  std::int64_t width;  // what the header claims
  std::int64_t height;
  bool taken;  // within the limits: decoded and shown
};

// A picture of `format` made by the library, `width` × `height` pixels.
inline std::string Saved(const char* format, int width, int height) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(p, 0x2050e0ff);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(p, &buffer, &size, format, nullptr, nullptr);
  std::string bytes(buffer, size);
  g_free(buffer);
  g_object_unref(p);
  return bytes;
}

inline void PutBig(std::string& b, size_t at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>(v >> (8 * (bytes - 1 - i)));
}
inline void PutLittle(std::string& b, size_t at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

inline std::uint32_t Crc32(std::string_view data) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const char c : data) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int k = 0; k < 8; ++k) crc = crc >> 1 ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

inline std::string Jpeg(std::uint32_t w, std::uint32_t h) {
  std::string b = Saved("jpeg", 8, 8);
  for (size_t at = 2; at + 9 < b.size();) {  // to the frame header
    const auto marker = static_cast<std::uint8_t>(b[at + 1]);
    if (marker == 0xC0 || marker == 0xC2) {
      PutBig(b, at + 5, h, 2);
      PutBig(b, at + 7, w, 2);
      break;
    }
    at += 2 + (static_cast<std::uint8_t>(b[at + 2]) << 8 | static_cast<std::uint8_t>(b[at + 3]));
  }
  return b;
}

inline std::string Png(std::uint32_t w, std::uint32_t h) {
  std::string b = Saved("png", 8, 8);
  PutBig(b, 16, w, 4);
  PutBig(b, 20, h, 4);
  PutBig(b, 29, Crc32(std::string_view(b).substr(12, 17)), 4);
  return b;
}

inline std::string Bmp(std::uint32_t w, std::uint32_t h) {
  std::string b = Saved("bmp", 8, 8);
  PutLittle(b, 18, w, 4);
  PutLittle(b, 22, h, 4);
  return b;
}

// One frame of `fw` × `fh` on a screen of `sw` × `sh`, all of one colour.
inline std::string Gif(std::uint32_t sw, std::uint32_t sh, std::uint32_t fw, std::uint32_t fh) {
  std::string b = "GIF89a";
  b.append(7, '\0');
  PutLittle(b, 6, sw, 2);
  PutLittle(b, 8, sh, 2);
  b[10] = static_cast<char>(0x80);  // two colours follow
  b += std::string("\x20\x50\xE0\xFF\xFF\xFF", 6);
  b += std::string("\x2C\0\0\0\0", 5);
  b.append(5, '\0');
  PutLittle(b, 19 + 5, fw, 2);
  PutLittle(b, 19 + 7, fh, 2);
  b += std::string("\x02\x02\x44\x01\x00\x3B", 6);  // code size, one block, the end
  return b;
}

// TIFF, whose size only the decoder reads: its width and length tags.
inline std::string Tiff(std::uint32_t w, std::uint32_t h) {
  std::string b = Saved("tiff", 8, 8);
  const bool little = b[0] == 'I';
  const auto get = [&](size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      const int k = little ? bytes - 1 - i : i;
      v = v << 8 | static_cast<std::uint8_t>(b[at + k]);
    }
    return v;
  };
  const auto put = [&](size_t at, std::uint32_t v, int bytes) {
    little ? PutLittle(b, at, v, bytes) : PutBig(b, at, v, bytes);
  };
  const size_t ifd = get(4, 4);
  for (std::uint32_t i = 0, n = get(ifd, 2); i < n; ++i) {
    const size_t entry = ifd + 2 + 12 * i;
    const std::uint32_t tag = get(entry, 2), type = get(entry + 2, 2);
    if (tag != 256 && tag != 257) continue;
    const std::uint32_t value = tag == 256 ? w : h;
    if (type == 3) {
      put(entry + 8, value, 2);
    } else {
      put(entry + 8, value, 4);
    }
  }
  return b;
}

// An icon whose one image's bitmap header claims `w` × `h`.
inline std::string Icon(std::uint32_t w, std::uint32_t h) {
  std::string b = Saved("ico", 16, 16);
  const size_t image = static_cast<std::uint8_t>(b[18]) | static_cast<std::uint8_t>(b[19]) << 8;
  PutLittle(b, image + 4, w, 4);
  PutLittle(b, image + 8, h * 2, 4);
  return b;
}

// The start of a command that runs a program with its memory bounded, so
// that a picture that would take gigabytes fails instead of taking the
// machine: prlimit with 384 MB of data and 10 s of processor time.  Under
// AddressSanitizer, whose shadow memory is reserved as data, the data
// limit is its allocator's largest allocation instead.
inline std::vector<std::string> MemoryBounded() {
#if defined(__SANITIZE_ADDRESS__)
  const char* options = std::getenv("ASAN_OPTIONS");
  return {"env",
          std::string("ASAN_OPTIONS=") + (options != nullptr ? std::string(options) + ":" : "") +
              "max_allocation_size_mb=384:allocator_may_return_null=1",
          "prlimit", "--cpu=10", "--"};
#else
  return {"prlimit", "--data=402653184", "--cpu=10", "--"};
#endif
}

inline std::vector<HostilePicture> HostilePictures() {
  return {
      {"JPEG claiming 65,500 x 65,500", Jpeg(65500, 65500), 65500, 65500, false},
      {"JPEG claiming 20,000 x 20,000", Jpeg(20000, 20000), 20000, 20000, false},
      {"JPEG of 8,193 x 16, one past the side", Jpeg(8193, 16), 8193, 16, false},
      {"PNG claiming 30,000 x 30,000", Png(30000, 30000), 30000, 30000, false},
      {"PNG claiming 4,097 x 4,096, past the pixels", Png(4097, 4096), 4097, 4096, false},
      {"PNG claiming 2^31 x 1", Png(0x80000000U, 1), 0x80000000LL, 1, false},
      {"BMP claiming 40,000 x 40,000", Bmp(40000, 40000), 40000, 40000, false},
      {"BMP claiming 40,000 x 40,000 top down", Bmp(40000, static_cast<std::uint32_t>(-40000)),
       40000, 40000, false},
      {"GIF screen of 65,535 x 65,535", Gif(65535, 65535, 1, 1), 65535, 65535, false},
      {"GIF frame of 60,000 x 60,000 on a small screen", Gif(1, 1, 60000, 60000), 60000, 60000,
       false},
      {"icon image claiming 30,000 x 30,000", Icon(30000, 30000), 30000, 30000, false},
      {"TIFF claiming 20,000 x 20,000 (read by the decoder)", Tiff(20000, 20000), 20000, 20000,
       false},
      {"JPEG of 137 x 289, a banner", Saved("jpeg", 137, 289), 137, 289, true},
      {"PNG of 4,096 x 4,096, the most pixels", Saved("png", 4096, 4096), 4096, 4096, true},
      {"GIF of 8,192 x 1, the longest side", Gif(8192, 1, 8192, 1), 8192, 1, true},
  };
}

}  // namespace testing_support
