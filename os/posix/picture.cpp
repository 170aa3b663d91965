// os/picture.h on POSIX: GdkPixbuf decodes every format it has a loader for.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include "os/error.h"
#include "os/picture.h"

namespace os {

namespace {

[[noreturn]] void Fail(GError* error, const char* fallback) {
  std::string message = error != nullptr ? error->message : fallback;
  g_clear_error(&error);
  throw Error(Utf8(std::move(message)));
}

}  // namespace

Picture DecodePicture(std::string_view bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  const bool written = gdk_pixbuf_loader_write(
      loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
  // close must run even after a failed write, or the loader complains when
  // it is finalised.
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
  GdkPixbuf* decoded = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (decoded == nullptr) {
    g_object_unref(loader);
    Fail(error, "The picture cannot be decoded");
  }
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  g_object_unref(loader);
  Picture picture;
  picture.width = gdk_pixbuf_get_width(rgba);
  picture.height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  const auto row = static_cast<size_t>(picture.width) * 4;
  picture.rgba.resize(row * static_cast<size_t>(picture.height));
  for (int y = 0; y < picture.height; ++y) {
    std::memcpy(picture.rgba.data() + row * static_cast<size_t>(y),
                pixels + static_cast<ptrdiff_t>(stride) * y, row);
  }
  g_object_unref(rgba);
  return picture;
}

}  // namespace os
