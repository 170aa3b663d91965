// The welcome page's document container: backgrounds and pictures as it
// paints them on an image surface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "page_fixture.h"

namespace {

using testing_support::Html;
using testing_support::PageTest;
using testing_support::WriteFile;

// Backgrounds: plain colours, and gradients as gradients (never black).
TEST_F(PageTest, GradientBackgroundsAreDrawnAsGradients) {
  const struct {
    const char* style;
    unsigned top, bottom;  // the colours at the top and the bottom
  } cases[] = {
      {"background:#2050C0", 0x2050C0, 0x2050C0},
      {"background:linear-gradient(#ff0000, #0000ff)", 0xFF0000, 0x0000FF},
      {"background:linear-gradient(to top, red, blue)", 0x0000FF, 0xFF0000},
      {"background-color:linear-gradient(180deg, #00ff00 0%, #00ff00 50%, #000080 100%)", 0x00FF00,
       0x000080},
  };
  for (const auto& c : cases) {
    const auto page =
        Load(Html("", std::string("<div style=\"height:200px;margin:0;") + c.style + "\"></div>")
                 .replace(0, 0, "<style>body{margin:0}</style>"));
    ASSERT_NE(page, nullptr);
    const Picture p = Paint(*page);
    const auto near = [](unsigned a, unsigned b) {
      for (int shift : {0, 8, 16}) {
        if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > 12) return false;
      }
      return true;
    };
    EXPECT_TRUE(near(p.At(100, 0), c.top)) << c.style << std::hex << " top " << p.At(100, 0);
    EXPECT_TRUE(near(p.At(100, 199), c.bottom))
        << c.style << std::hex << " bottom " << p.At(100, 199);
  }
}

// Pictures come through the installer's picture decoder, from beside the page.
TEST_F(PageTest, PicturesGoThroughThePictureDecoder) {
  std::string decoded;
  os::OverridePictureDecoder([&](std::string_view bytes) -> os::Result<os::Picture> {
    decoded = bytes;
    os::Picture p;
    p.width = 2;
    p.height = 2;
    p.rgba = {0x10, 0xC0, 0x20, 0xFF, 0x10, 0xC0, 0x20, 0xFF,
              0x10, 0xC0, 0x20, 0xFF, 0x10, 0xC0, 0x20, 0xFF};
    return p;
  });
  WriteFile(dir_.path() / "pics" / "logo.png", "picture bytes");
  const auto page = Load(Html("<style>body{margin:0}</style>",
                              "<img src=\"pics/logo.png\" width=\"40\" height=\"30\">"));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(decoded, "picture bytes");
  const Picture p = Paint(*page);
  EXPECT_EQ(p.At(20, 15), 0x10C020u);
}

}  // namespace
