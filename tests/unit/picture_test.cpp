// os::DecodePicture: every format the picture library writes comes back
// whole, whether its first bytes name it or the library has to find it out;
// damaged data is an error with the library's reason.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <string>

#include "os/error.h"
#include "os/picture.h"

namespace {

// A picture of one colour in the given format, made by the library itself.
std::string Encoded(const char* format, int width, int height) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(p, 0x2050e0ff);
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(p, &buffer, &size, format, nullptr, nullptr)) << format;
  std::string bytes(buffer, size);
  g_free(buffer);
  g_object_unref(p);
  return bytes;
}

TEST(Picture, EachFormatDecodesToItsSizeAndColour) {
  // "tiff" starts with no bytes the decoder looks for itself.
  for (const char* format : {"jpeg", "png", "bmp", "ico", "tiff"}) {
    SCOPED_TRACE(format);
    const auto decoded = os::DecodePicture(Encoded(format, 24, 16));
    ASSERT_TRUE(decoded.ok()) << decoded.error().what();
    const os::Picture& p = *decoded;
    ASSERT_EQ(p.width, 24);
    ASSERT_EQ(p.height, 16);
    ASSERT_EQ(p.rgba.size(), 24u * 16 * 4);
    const size_t middle = (8 * 24 + 12) * 4;
    EXPECT_NEAR(p.rgba[middle], 0x20, 8);
    EXPECT_NEAR(p.rgba[middle + 1], 0x50, 8);
    EXPECT_NEAR(p.rgba[middle + 2], 0xe0, 8);
    EXPECT_EQ(p.rgba[middle + 3], 0xff);
  }
}

TEST(Picture, DamagedDataIsAnErrorWithTheReason) {
  const std::string png = Encoded("png", 24, 16);
  for (const std::string& bytes :
       {png.substr(0, png.size() / 2), std::string("BM") + "junk",
        std::string("\xFF\xD8\xFF") + "junk", std::string("no picture")}) {
    SCOPED_TRACE(bytes.substr(0, 8));
    const auto decoded = os::DecodePicture(bytes);
    ASSERT_FALSE(decoded.ok()) << "no error";
    EXPECT_FALSE(std::string(decoded.error().what()).empty());
  }
}

}  // namespace
