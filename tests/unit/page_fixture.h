// The welcome page's renderer on an image surface, for the tests of its
// parts: a page written beside the package's other files, laid out at the
// view's size, and painted.
#pragma once

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fixture.h"
#include "os/picture.h"
#include "ui/gtk/charset.h"
#include "ui/gtk/page.h"

namespace testing_support {

inline std::string Html(std::string_view head, std::string_view body) {
  return "<html><head>" + std::string(head) + "</head><body>" + std::string(body) +
         "</body></html>";
}

class PageTest : public ::testing::Test {
 protected:
  void TearDown() override { os::OverridePictureDecoder({}); }

  std::unique_ptr<ui::page::Page> Load(const std::string& html, int width = 337, int height = 201) {
    const std::string path = (dir_.path() / "PelgarE.htm").string();
    WriteFile(path, html);
    os::Result<std::unique_ptr<ui::page::Page>> page =
        ui::page::Page::Create(ui::PageToUtf8(html), path);
    EXPECT_TRUE(page.ok());
    if (!page) return nullptr;
    EXPECT_TRUE((*page)->Layout(width, height).ok());
    return std::move(*page);
  }

  // The page painted at the top, as 0xRRGGBB pixels.
  struct Picture {
    cairo_surface_t* surface;
    ~Picture() { cairo_surface_destroy(surface); }
    unsigned At(int x, int y) const {
      const unsigned char* data = cairo_image_surface_get_data(surface);
      const int stride = cairo_image_surface_get_stride(surface);
      return *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4) & 0xFFFFFF;
    }
  };
  static Picture Paint(ui::page::Page& page, int width = 337, int height = 201) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 0, 1);  // magenta: what the page leaves unpainted
    cairo_paint(cr);
    EXPECT_TRUE(page.Paint(cr, 0, 0, {0, 0, width, height}).ok());
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return {surface};
  }

  TempDir dir_;
};

}  // namespace testing_support
