// os::DecodePicture: every format the picture library writes comes back
// whole, whether its first bytes name it or the library has to find it out;
// damaged data is an error with the library's reason; a picture claiming
// more pixels than are shown is refused before they are held.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fixture.h"
#include "hostile_pictures.h"

#include "os/error.h"
#include "os/picture.h"

namespace {

namespace fs = std::filesystem;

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

// What the picture probe (a child, its memory bounded) says of the file:
// "WxH" or "error: " and the decoder's message; "died: " when it did not
// end by itself.
std::string Probe(const fs::path& file) {
  std::vector<std::string> command = testing_support::MemoryBounded();
  command.insert(command.end(), {PELGAR_PICTURE_PROBE, file.string()});
  std::vector<gchar*> argv;
  for (std::string& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gint status = -1;
  const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                nullptr, &out, nullptr, &status, nullptr);
  std::string said = out != nullptr ? out : "";
  g_free(out);
  if (!ran || !g_spawn_check_wait_status(status, nullptr)) return "died: " + said;
  return said;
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

// Each hostile picture decoded by a child with its memory bounded
// (testing_support::MemoryBounded: prlimit, 384 MB of data): one within the limits comes back
// whole, one beyond them is refused with the limits' reason before the decoder takes its memory
// (unbounded, the 65,500 x 65,500 JPEG took 24 GB), so that a regression fails here instead of
// taking the machine.
TEST(Picture, HostileSizesAreRefusedBeforeTheirPixelsAreHeld) {
  testing_support::TempDir dir;
  for (const auto& row : testing_support::HostilePictures()) {
    SCOPED_TRACE(row.name);
    // The size read from the header alone: the claim (TIFF's is read by
    // the decoder, at its size-prepared signal).
    const std::optional<os::PictureSize> size = os::PictureSizeOf(row.bytes);
    if (std::string(row.name).starts_with("TIFF")) {
      EXPECT_FALSE(size.has_value());
    } else {
      ASSERT_TRUE(size.has_value());
      EXPECT_EQ(size->width, row.width);
      EXPECT_EQ(size->height, row.height);
    }
    const auto file = dir.path() / "picture";
    testing_support::WriteFile(file, row.bytes);
    const auto started = std::chrono::steady_clock::now();
    const std::string said = Probe(file);
    const std::string claim = std::to_string(row.width) + "x" + std::to_string(row.height);
    if (row.taken) {
      EXPECT_EQ(said, claim);
    } else {
      EXPECT_EQ(said,
                "error: The picture is " + std::to_string(row.width) + " x " +
                    std::to_string(row.height) +
                    " pixels, more than is shown (at most 8192 a side and 16,777,216 in all)");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
}

// A bitmap whose header has a length no version of the format has is
// refused before the decoder, which would take memory for a header that
// long (4 GB for this 278-byte file, found by the picture fuzz target).
TEST(Picture, BitmapWithADamagedHeaderLengthIsRefusedFirst) {
  testing_support::TempDir dir;
  const auto file = dir.path() / "picture";
  testing_support::WriteFile(file,
                             testing_support::ReadFile(fs::path(PELGAR_SOURCE_DIR) /
                                                       "fuzz/corpus/picture/bmp-header-of-4-gb"));
  EXPECT_EQ(Probe(file), "error: The picture cannot be decoded (a damaged bitmap header)");
}

// Headers cut short anywhere are read without going past their end (the
// sanitized build sees a read past it) and give no size or a size, never
// a fault.
TEST(Picture, HeadersCutShortAreReadWithinTheirBytes) {
  for (const auto& row : testing_support::HostilePictures()) {
    SCOPED_TRACE(row.name);
    const size_t most = std::min<size_t>(row.bytes.size(), 2048);
    for (size_t n = 0; n <= most; ++n) {
      const std::string cut = row.bytes.substr(0, n);  // its own allocation, ending at n
      (void)os::PictureSizeOf(cut);
    }
  }
}

}  // namespace
