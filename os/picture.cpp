// The parts of os/picture.h that are the same on every system.
#include "os/picture.h"

#include <algorithm>

#include "os/error.h"
#include "os/files.h"

namespace os {

namespace {

// Returns a reference so that OverridePictureDecoder sets the object DecodePicture tests; it is
// built at the first call, whatever the static initialization order.
std::function<Result<Picture>(std::string_view)>& Replacement() {
  static std::function<Result<Picture>(std::string_view)> decoder;
  return decoder;
}

// Unsigned integers at `at` of `b`, or nothing past its end.
std::optional<std::uint32_t> Big(std::string_view b, size_t at, int bytes) {
  if (at > b.size() || b.size() - at < static_cast<size_t>(bytes)) return std::nullopt;
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<std::uint8_t>(b[at + i]);
  return v;
}
std::optional<std::uint32_t> Little(std::string_view b, size_t at, int bytes) {
  if (at > b.size() || b.size() - at < static_cast<size_t>(bytes)) return std::nullopt;
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(b[at + i]);
  return v;
}

PictureSize Larger(PictureSize a, PictureSize b) {
  return {std::max(a.width, b.width), std::max(a.height, b.height)};
}

// PNG: the IHDR chunk, which must come first.
std::optional<PictureSize> PngSize(std::string_view b) {
  if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
  const auto w = Big(b, 16, 4), h = Big(b, 20, 4);
  if (!w || !h) return std::nullopt;
  return PictureSize{*w, *h};
}

// JPEG: the first start-of-frame marker, found from segment to segment.
std::optional<PictureSize> JpegSize(std::string_view b) {
  size_t at = 2;
  while (at + 4 <= b.size()) {
    if (static_cast<std::uint8_t>(b[at]) != 0xFF) return std::nullopt;
    const auto marker = static_cast<std::uint8_t>(b[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length
      at += 2;
      continue;
    }
    const auto length = Big(b, at + 2, 2);
    if (!length || *length < 2) return std::nullopt;
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      const auto h = Big(b, at + 5, 2), w = Big(b, at + 7, 2);
      // A height of 0 is given later, by a DNL marker; it is not read here.
      if (!h || !w || *h == 0) return std::nullopt;
      return PictureSize{*w, *h};
    }
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // scan before any frame
    at += 2 + *length;
  }
  return std::nullopt;
}

// GIF: the logical screen and every frame's far edges.
std::optional<PictureSize> GifSize(std::string_view b) {
  const auto sw = Little(b, 6, 2), sh = Little(b, 8, 2), flags = Little(b, 10, 1);
  if (!sw || !sh || !flags) return std::nullopt;
  PictureSize size{*sw, *sh};
  size_t at = 13;
  if (*flags & 0x80) at += size_t{3} << ((*flags & 7) + 1);
  const auto skip_blocks = [&b](size_t& p) {
    while (true) {
      const auto n = Little(b, p, 1);
      if (!n) return false;
      p += 1 + *n;
      if (*n == 0) return true;
    }
  };
  while (true) {
    const auto kind = Little(b, at, 1);
    if (!kind || *kind == 0x3B) return size;  // the end, or data cut short after the header
    if (*kind == 0x21) {                      // an extension: its label, then its blocks
      at += 2;
      if (!skip_blocks(at)) return size;
    } else if (*kind == 0x2C) {  // a frame
      const auto left = Little(b, at + 1, 2), top = Little(b, at + 3, 2);
      const auto w = Little(b, at + 5, 2), h = Little(b, at + 7, 2);
      const auto local = Little(b, at + 9, 1);
      if (!left || !top || !w || !h || !local) return size;
      size = Larger(size, {std::int64_t{*left} + *w, std::int64_t{*top} + *h});
      at += 10;
      if (*local & 0x80) at += size_t{3} << ((*local & 7) + 1);
      at += 1;  // the code size
      if (!skip_blocks(at)) return size;
    } else {
      return size;
    }
  }
}

// A device-independent bitmap's header at `at` (after the file header of a
// BMP, or an icon's image); `icon` halves the height, which counts the mask.
std::optional<PictureSize> DibSize(std::string_view b, size_t at, bool icon) {
  const auto header = Little(b, at, 4);
  if (!header) return std::nullopt;
  std::int64_t w = 0, h = 0;
  if (*header == 12) {  // the OS/2 header: 16-bit sizes
    const auto w16 = Little(b, at + 4, 2), h16 = Little(b, at + 6, 2);
    if (!w16 || !h16) return std::nullopt;
    w = *w16;
    h = static_cast<std::int16_t>(*h16);
  } else {
    const auto w32 = Little(b, at + 4, 4), h32 = Little(b, at + 8, 4);
    if (!w32 || !h32) return std::nullopt;
    w = static_cast<std::int32_t>(*w32);
    h = static_cast<std::int32_t>(*h32);
  }
  w = w < 0 ? -w : w;  // rows top down, or a bad width: its size either way
  h = h < 0 ? -h : h;
  return PictureSize{w, icon ? h / 2 : h};
}

// Icons and cursors: every image in the directory, as its own header gives
// it (PNG or bitmap), and no smaller than the directory says.
std::optional<PictureSize> IconSize(std::string_view b) {
  const auto count = Little(b, 4, 2);
  if (!count) return std::nullopt;
  PictureSize size;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const size_t entry = 6 + size_t{16} * i;
    const auto w = Little(b, entry, 1), h = Little(b, entry + 1, 1);
    const auto offset = Little(b, entry + 12, 4);
    if (!w || !h || !offset) return std::nullopt;
    size = Larger(size, {*w == 0 ? 256 : *w, *h == 0 ? 256 : *h});
    const std::string_view image = *offset < b.size() ? b.substr(*offset) : std::string_view();
    const std::optional<PictureSize> own =
        image.starts_with("\x89PNG\r\n\x1A\n") ? PngSize(image) : DibSize(b, *offset, true);
    if (!own) return std::nullopt;
    size = Larger(size, *own);
  }
  return size;
}

// A BMP whose bitmap header has a length no version of the format has: the
// system's decoder would first take memory for a header that long (4 GB
// for a 278-byte file, found by the picture fuzz target).
bool DamagedBmp(std::string_view b) {
  if (!b.starts_with("BM")) return false;
  static constexpr std::uint32_t kHeaderLengths[] = {12, 16, 40, 52, 56, 64, 108, 124};
  const auto header = Little(b, 14, 4);
  return !header || std::find(std::begin(kHeaderLengths), std::end(kHeaderLengths), *header) ==
                        std::end(kHeaderLengths);
}

// WebP: the lossy, lossless or extended header after the RIFF one.
std::optional<PictureSize> WebpSize(std::string_view b) {
  const std::string_view chunk = b.size() >= 16 ? b.substr(12, 4) : std::string_view();
  if (chunk == "VP8 ") {
    const auto w = Little(b, 26, 2), h = Little(b, 28, 2);
    if (!w || !h) return std::nullopt;
    return PictureSize{*w & 0x3FFF, *h & 0x3FFF};
  }
  if (chunk == "VP8L") {
    const auto bits = Little(b, 21, 4);
    if (!bits) return std::nullopt;
    return PictureSize{(*bits & 0x3FFF) + 1, (*bits >> 14 & 0x3FFF) + 1};
  }
  if (chunk == "VP8X") {
    const auto w = Little(b, 24, 3), h = Little(b, 27, 3);
    if (!w || !h) return std::nullopt;
    return PictureSize{std::int64_t{*w} + 1, std::int64_t{*h} + 1};
  }
  return std::nullopt;
}

}  // namespace

std::optional<PictureSize> PictureSizeOf(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return PngSize(bytes);
  if (bytes.starts_with("\xFF\xD8\xFF")) return JpegSize(bytes);
  if (bytes.starts_with("GIF8")) return GifSize(bytes);
  if (bytes.starts_with("BM")) return DibSize(bytes, 14, false);
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
    return WebpSize(bytes);
  if (bytes.starts_with(std::string_view("\0\0\1\0", 4)) ||
      bytes.starts_with(std::string_view("\0\0\2\0", 4))) {
    return IconSize(bytes);
  }
  return std::nullopt;
}

Status WithinPictureLimits(PictureSize size) {
  if (size.width <= kMaxPictureSide && size.height <= kMaxPictureSide &&
      size.width * size.height <= kMaxPicturePixels) {
    return {};
  }
  return Error(Utf8("The picture is " + std::to_string(size.width) + " x " +
                    std::to_string(size.height) +
                    " pixels, more than is shown (at most 8192 a side and 16,777,216 in all)"));
}

void OverridePictureDecoder(std::function<Result<Picture>(std::string_view)> decoder) {
  Replacement() = std::move(decoder);
}

Result<Picture> DecodePicture(std::string_view bytes) {
  if (DamagedBmp(bytes))
    return Error(Utf8("The picture cannot be decoded (a damaged bitmap header)"));
  if (const std::optional<PictureSize> size = PictureSizeOf(bytes)) {
    if (Status within = WithinPictureLimits(*size); !within) return within.error();
  }
  return Replacement() ? Replacement()(bytes) : DecodePictureBySystem(bytes);
}

Result<Picture> DecodePictureFile(const std::string& path) {
  const FileContent content = ReadWholeFile(path);
  // A failed read returns here, so the caller gets the file's error, not a decoder's complaint.
  if (content.error != 0) return OpenError(path, content.error);
  return DecodePicture(content.bytes);
}

}  // namespace os
