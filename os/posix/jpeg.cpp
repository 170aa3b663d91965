// os/picture.h's JPEG writer on POSIX: GdkPixbuf's, linked by the packer
// (the one program that writes pictures).
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "os/picture.h"

namespace os {

Result<std::string> EncodeJpeg(const Picture& picture) {
  std::vector<guchar> rgb(static_cast<size_t>(picture.width) * picture.height * 3);
  for (size_t i = 0, o = 0; i + 3 < picture.rgba.size(); i += 4, o += 3) {
    const unsigned a = picture.rgba[i + 3];
    for (int c = 0; c < 3; ++c)
      rgb[o + c] = static_cast<guchar>((picture.rgba[i + c] * a + 255 * (255 - a) + 127) / 255);
  }
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, picture.width,
                               picture.height, picture.width * 3, nullptr, nullptr);
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const gboolean saved =
      gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", &error, "quality", "95", nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string why = error != nullptr ? error->message : "the JPEG writer failed";
    if (error != nullptr) g_error_free(error);
    return Error(Utf8(why));
  }
  std::string out(buffer, size);
  g_free(buffer);
  return out;
}

}  // namespace os
