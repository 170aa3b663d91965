// os/picture.h on POSIX: GdkPixbuf decodes every format it has a loader for.
// It is opened when the first picture is decoded: a run without windows
// never loads it.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <optional>

#include "os/error.h"
#include "os/module.h"
#include "os/picture.h"

namespace os {

namespace {

#define PELGAR_GDK_PIXBUF_FUNCTIONS(X) \
  X(gdk_pixbuf_loader_new)             \
  X(gdk_pixbuf_loader_new_with_type)   \
  X(gdk_pixbuf_loader_write)           \
  X(gdk_pixbuf_loader_close)           \
  X(gdk_pixbuf_loader_get_pixbuf)      \
  X(gdk_pixbuf_loader_set_size)        \
  X(gdk_pixbuf_add_alpha)              \
  X(gdk_pixbuf_get_width)              \
  X(gdk_pixbuf_get_height)             \
  X(gdk_pixbuf_get_rowstride)          \
  X(gdk_pixbuf_read_pixels)            \
  X(g_object_unref)                    \
  X(g_signal_connect_data)

PELGAR_FUNCTION_TABLE(GdkPixbufFunctions, PELGAR_GDK_PIXBUF_FUNCTIONS);

Error Failure(GError* error, const char* fallback) {
  std::string message = error != nullptr ? error->message : fallback;
  g_clear_error(&error);
  return Error(Utf8(std::move(message)));
}

// The loader for the formats a banner or an icon comes in, told by their
// first bytes: a loader left to find the format itself first asks the
// system's file-type database, which costs more than decoding a banner.
// nullptr for anything else, which the library then tells apart itself.
const char* LoaderFor(std::string_view bytes) {
  static constexpr struct {
    std::string_view start;
    const char* loader;
  } kFormats[] = {
      {"\xFF\xD8\xFF", "jpeg"},
      {"\x89PNG\r\n\x1A\n", "png"},
      {"BM", "bmp"},
      {"GIF8", "gif"},
      {std::string_view("\0\0\1\0", 4), "ico"},
  };
  for (const auto& f : kFormats) {
    if (bytes.substr(0, f.start.size()) == f.start) return f.loader;
  }
  return nullptr;
}

// What the loader's size-prepared signal, sent before the decoder takes
// memory for the pixels, found: a picture beyond the limits is stopped
// there (asked for at 0 × 0 pixels, which every loader refuses).
struct SizeCheck {
  const GdkPixbufFunctions* gdk = nullptr;
  std::optional<Error> refused;
};

void SizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* check = static_cast<SizeCheck*>(data);
  Status within = WithinPictureLimits({width, height});
  if (within) return;
  check->refused = within.error();
  check->gdk->gdk_pixbuf_loader_set_size(loader, 0, 0);
}

}  // namespace

Result<Picture> DecodePictureBySystem(std::string_view bytes) {
  const auto functions = LoadedFunctions<GdkPixbufFunctions>(PELGAR_SONAME_GDK_PIXBUF);
  if (!functions) {
    return Error(Utf8("The picture cannot be decoded (the picture library cannot be loaded: " +
                      functions.error() + ")"));
  }
  const GdkPixbufFunctions& gdk = **functions;
  const char* type = LoaderFor(bytes);
  GdkPixbufLoader* loader =
      type != nullptr ? gdk.gdk_pixbuf_loader_new_with_type(type, nullptr) : nullptr;
  if (loader == nullptr) loader = gdk.gdk_pixbuf_loader_new();
  SizeCheck check{&gdk, std::nullopt};
  gdk.g_signal_connect_data(loader, "size-prepared", G_CALLBACK(SizePrepared), &check, nullptr,
                            static_cast<GConnectFlags>(0));
  GError* error = nullptr;
  const bool written = gdk.gdk_pixbuf_loader_write(
      loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
  // close must run even after a failed write, or the loader complains when
  // it is finalised.
  const bool closed = gdk.gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
  GdkPixbuf* decoded = written && closed ? gdk.gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (check.refused) {
    g_clear_error(&error);
    gdk.g_object_unref(loader);
    return std::move(*check.refused);
  }
  if (decoded == nullptr) {
    gdk.g_object_unref(loader);
    return Failure(error, "The picture cannot be decoded");
  }
  // A copy with an alpha channel: nullptr when its memory cannot be had.
  GdkPixbuf* rgba = gdk.gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  gdk.g_object_unref(loader);
  if (rgba == nullptr) return Error(Utf8("The picture cannot be decoded (out of memory)"));
  Picture picture;
  picture.width = gdk.gdk_pixbuf_get_width(rgba);
  picture.height = gdk.gdk_pixbuf_get_height(rgba);
  const int stride = gdk.gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk.gdk_pixbuf_read_pixels(rgba);
  const auto row = static_cast<size_t>(picture.width) * 4;
  picture.rgba.resize(row * static_cast<size_t>(picture.height));
  for (int y = 0; y < picture.height; ++y) {
    std::memcpy(picture.rgba.data() + row * static_cast<size_t>(y),
                pixels + static_cast<ptrdiff_t>(stride) * y, row);
  }
  gdk.g_object_unref(rgba);
  return picture;
}

}  // namespace os
