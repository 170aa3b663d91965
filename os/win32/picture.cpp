// os/picture.h on Windows: the system's picture component (OleLoadPicture)
// decodes JPEG, BMP and GIF.
#include <windows.h>

#include <ocidl.h>
#include <olectl.h>

#include <cstring>
#include <optional>

#include "os/error.h"
#include "os/picture.h"

namespace os {

namespace {

// Every failure below ends in this one error, so callers learn that decoding failed but not at
// which step.
Error Undecodable() { return Error(Native("The picture cannot be decoded")); }

// The bitmap's pixels as 32-bit rows, top down; nothing when it cannot be read.
std::optional<Picture> PixelsOf(HBITMAP bitmap) {
  BITMAP info{};
  // GetObjectW returns 0 for a handle that is not a bitmap; refusing sizes of zero or less keeps
  // the multiplication below meaningful.
  if (GetObjectW(bitmap, sizeof info, &info) == 0 || info.bmWidth <= 0 || info.bmHeight <= 0) {
    return std::nullopt;
  }
  Picture picture;
  picture.width = info.bmWidth;
  picture.height = info.bmHeight;
  // Widened before multiplying, so a large picture does not overflow int. At 32 bits a row needs
  // no padding: 3 by 2 pixels take exactly 24 bytes.
  picture.rgba.resize(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 4);
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = picture.width;
  // A negative height asks for the top row first; a positive one would deliver the picture upside
  // down.
  format.bmiHeader.biHeight = -picture.height;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  HDC screen = GetDC(nullptr);
  const int rows = GetDIBits(screen, bitmap, 0, static_cast<UINT>(picture.height),
                             picture.rgba.data(), &format, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  // GetDIBits returns the number of rows it copied, so a partial copy counts as a failure too.
  if (rows != picture.height) return std::nullopt;
  // Blue, green, red, unused: to red, green, blue, opaque.
  for (size_t i = 0; i < picture.rgba.size(); i += 4) {
    // For example, the bytes 10 20 30 00 become 30 20 10 FF.
    std::swap(picture.rgba[i], picture.rgba[i + 2]);
    picture.rgba[i + 3] = 0xFF;
  }
  return picture;
}

}  // namespace

Result<Picture> DecodePictureBySystem(std::string_view bytes) {
  // The system's component takes a picture's memory with no say of ours:
  // only a picture whose header gives a size within the limits goes to it
  // (JPEG, BMP and GIF, the bitmaps it makes, all give theirs).
  const std::optional<PictureSize> size = PictureSizeOf(bytes);
  if (!size) return Undecodable();
  if (Status within = WithinPictureLimits(*size); !within) return within.error();
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  if (memory == nullptr) return Undecodable();
  std::memcpy(GlobalLock(memory), bytes.data(), bytes.size());
  GlobalUnlock(memory);
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream))) {
    GlobalFree(memory);
    return Undecodable();
  }
  IPicture* loaded = nullptr;
  const HRESULT hr = OleLoadPicture(stream, static_cast<LONG>(bytes.size()), FALSE, IID_IPicture,
                                    reinterpret_cast<void**>(&loaded));
  stream->Release();
  if (FAILED(hr) || loaded == nullptr) return Undecodable();
  SHORT type = PICTYPE_NONE;
  OLE_HANDLE handle = 0;
  std::optional<Picture> picture;
  if (SUCCEEDED(loaded->get_Type(&type)) && type == PICTYPE_BITMAP &&
      SUCCEEDED(loaded->get_Handle(&handle))) {
    picture = PixelsOf(reinterpret_cast<HBITMAP>(static_cast<UINT_PTR>(handle)));
  }
  loaded->Release();
  if (!picture) return Undecodable();
  return std::move(*picture);
}

}  // namespace os
