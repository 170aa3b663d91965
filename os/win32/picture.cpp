// os/picture.h on Windows: the system's picture component (OleLoadPicture)
// decodes JPEG, BMP, GIF and icons.
#include <windows.h>

#include <ocidl.h>
#include <olectl.h>

#include <cstring>

#include "os/error.h"
#include "os/picture.h"

namespace os {

namespace {

[[noreturn]] void Fail() { throw Error(Native("The picture cannot be decoded")); }

// The bitmap's pixels as 32-bit rows, top down.
Picture PixelsOf(HBITMAP bitmap) {
  BITMAP info{};
  if (GetObjectW(bitmap, sizeof info, &info) == 0 || info.bmWidth <= 0 || info.bmHeight <= 0) {
    Fail();
  }
  Picture picture;
  picture.width = info.bmWidth;
  picture.height = info.bmHeight;
  picture.rgba.resize(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 4);
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = picture.width;
  format.bmiHeader.biHeight = -picture.height;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  HDC screen = GetDC(nullptr);
  const int rows = GetDIBits(screen, bitmap, 0, static_cast<UINT>(picture.height),
                             picture.rgba.data(), &format, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  if (rows != picture.height) Fail();
  // Blue, green, red, unused: to red, green, blue, opaque.
  for (size_t i = 0; i < picture.rgba.size(); i += 4) {
    std::swap(picture.rgba[i], picture.rgba[i + 2]);
    picture.rgba[i + 3] = 0xFF;
  }
  return picture;
}

}  // namespace

Picture DecodePicture(std::string_view bytes) {
  if (bytes.empty()) Fail();
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  if (memory == nullptr) Fail();
  std::memcpy(GlobalLock(memory), bytes.data(), bytes.size());
  GlobalUnlock(memory);
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream))) {
    GlobalFree(memory);
    Fail();
  }
  IPicture* loaded = nullptr;
  const HRESULT hr = OleLoadPicture(stream, static_cast<LONG>(bytes.size()), FALSE, IID_IPicture,
                                    reinterpret_cast<void**>(&loaded));
  stream->Release();
  if (FAILED(hr) || loaded == nullptr) Fail();
  SHORT type = PICTYPE_NONE;
  OLE_HANDLE handle = 0;
  Picture picture;
  bool ok = SUCCEEDED(loaded->get_Type(&type)) && type == PICTYPE_BITMAP &&
            SUCCEEDED(loaded->get_Handle(&handle));
  if (ok) {
    try {
      picture = PixelsOf(reinterpret_cast<HBITMAP>(static_cast<UINT_PTR>(handle)));
    } catch (...) {
      ok = false;
    }
  }
  loaded->Release();
  if (!ok) Fail();
  return picture;
}

}  // namespace os
