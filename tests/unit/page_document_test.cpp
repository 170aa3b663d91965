// The welcome page's document container: backgrounds and pictures as it
// paints them on an image surface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

// Pictures and style sheets are read only from inside the page's folder,
// once each reference is resolved ("." and ".." taken away, links
// followed): one elsewhere is not read, and the page shows without it.
TEST_F(PageTest, PicturesAndStyleSheetsOutsideThePageFolderAreNotRead) {
  std::vector<std::string> decoded;
  os::OverridePictureDecoder([&](std::string_view bytes) -> os::Result<os::Picture> {
    decoded.emplace_back(bytes);
    os::Picture p;
    p.width = p.height = 1;
    p.rgba = {0x10, 0xC0, 0x20, 0xFF};
    return p;
  });
  const testing_support::TempDir elsewhere;
  WriteFile(elsewhere.path() / "out.png", "outside");
  WriteFile(elsewhere.path() / "out.css", "body{background:#ff0000}");
  WriteFile(dir_.path() / "pics" / "in.png", "inside");
  WriteFile(dir_.path() / "in.css", "body{background:#0000ff}");
  std::filesystem::create_symlink(elsewhere.path() / "out.png", dir_.path() / "link.png");
  std::filesystem::create_symlink(elsewhere.path(), dir_.path() / "linked");
  const std::string inside = dir_.path().string(), outside = elsewhere.path().string();
  const std::string up = "../" + elsewhere.path().filename().string();
  const struct {
    const char* name;
    std::string src;
    bool read;
  } pictures[] = {
      {"beside the page", "pics/in.png", true},
      {"inside, as a file URI", "file://" + inside + "/pics/in.png", true},
      {"inside, by a way out and back", "pics/../pics/in.png", true},
      {"outside, as a file URI", "file://" + outside + "/out.png", false},
      {"outside, up from the folder", up + "/out.png", false},
      {"outside, up from a subfolder", "pics/../" + up + "/out.png", false},
      {"outside, up written escaped", "%2e%2e/" + elsewhere.path().filename().string() + "/out.png",
       false},
      {"a link inside to a file outside", "link.png", false},
      {"through a linked folder", "linked/out.png", false},
      {"the system's files", "file:///etc/passwd", false},
  };
  for (const auto& row : pictures) {
    decoded.clear();
    const auto page = Load(Html("", "<img src=\"" + row.src + "\" width=10 height=10>"));
    ASSERT_NE(page, nullptr) << row.name;
    Paint(*page);
    EXPECT_EQ(decoded.size(), row.read ? 1u : 0u) << row.name;
    if (!decoded.empty()) {
      EXPECT_EQ(decoded.front(), "inside") << row.name;
    }
  }
  const struct {
    const char* name;
    std::string head;
    unsigned colour;  // of the page's background
  } sheets[] = {
      {"a style sheet beside the page", "<link rel=stylesheet href=in.css>", 0x0000FF},
      {"a style sheet outside", "<link rel=stylesheet href='file://" + outside + "/out.css'>",
       0xFFFFFF},
      {"a style sheet up from the folder", "<link rel=stylesheet href='" + up + "/out.css'>",
       0xFFFFFF},
  };
  for (const auto& row : sheets) {
    const auto page = Load("<html><head>" + row.head + "</head><body><p>x</p></body></html>");
    ASSERT_NE(page, nullptr) << row.name;
    const Picture shown = Paint(*page);
    // The canvas under a page without a background is left as it was
    // (magenta): white is what a view paints first.
    const unsigned at = shown.At(300, 150);
    EXPECT_EQ(at == 0xFF00FF ? 0xFFFFFFu : at, row.colour) << row.name;
  }
}

// The pictures of one page share a budget of pixels (two of the largest
// decoded): a page naming many large pictures shows those that fit in what
// is left, and not the others, rather than holding gigabytes.
TEST_F(PageTest, PicturesOfOnePageShareABudgetOfPixels) {
  os::OverridePictureDecoder([&](std::string_view bytes) -> os::Result<os::Picture> {
    os::Picture p;
    p.width = 4096;
    p.height = bytes == "half" ? 2048 : 4096;
    p.rgba.resize(static_cast<size_t>(p.width) * p.height * 4);
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
      p.rgba[i + 1] = 0xC0;
      p.rgba[i + 3] = 0xFF;
    }
    return p;
  });
  // 16.7 million pixels, 8.4, 16.7 (past the 33.6 left: not shown), 8.4.
  const char* sizes[] = {"full", "half", "full", "half"};
  const bool shown[] = {true, true, false, true};
  std::string body = "<style>body{margin:0}img{display:block}</style>";
  for (int i = 0; i < 4; ++i) {
    WriteFile(dir_.path() / (std::to_string(i) + ".png"), sizes[i]);
    body += "<img src=" + std::to_string(i) + ".png width=10 height=10>";
  }
  const auto page = Load(Html("", body));
  ASSERT_NE(page, nullptr);
  const Picture p = Paint(*page);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(p.At(5, 10 * i + 5) == 0x00C000u, shown[i])
        << "picture " << i << std::hex << " " << p.At(5, 10 * i + 5);
  }
}

}  // namespace
