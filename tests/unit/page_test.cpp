// The welcome page's renderer without a window: how a page's bytes are
// read, what it lays out and paints on an image surface, its text, its
// links, and its faults as errors.
#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <string>

#include "fixture.h"
#include "os/picture.h"
#include "ui/gtk/charset.h"
#include "ui/gtk/page.h"

// Font configuration is read once and kept for the process; the leak
// checker of sanitized builds would report it at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

// "Привет, мир" in Windows-1251.
constexpr std::string_view kHello1251 = "\xcf\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0";
constexpr std::string_view kHello = "Привет, мир";

std::string Html(std::string_view head, std::string_view body) {
  return "<html><head>" + std::string(head) + "</head><body>" + std::string(body) +
         "</body></html>";
}

TEST(PageCharset, ByteOrderMarkThenDeclarationThenUtf8ElseWindows1251) {
  const std::string utf16le = [] {
    // "<p>Ж" in UTF-16 LE, after its mark.
    return std::string("\xFF\xFE<\0p\0>\0\x16\x04", 10);
  }();
  const struct {
    const char* name;
    std::string bytes;
    std::string text;  // what the page reads as, UTF-8
  } cases[] = {
      {"1251 without a declaration", Html("", "<p>" + std::string(kHello1251)),
       Html("", "<p>" + std::string(kHello))},
      {"valid UTF-8 without a declaration", Html("", "<p>Привет"), Html("", "<p>Привет")},
      {"meta charset 1251", Html("<meta charset=\"windows-1251\">", std::string(kHello1251)),
       Html("<meta charset=\"windows-1251\">", std::string(kHello))},
      {"http-equiv, in capitals, unquoted",
       Html("<META HTTP-EQUIV=Content-Type CONTENT=\"text/html; CHARSET=windows-1251\">",
            std::string(kHello1251)),
       Html("<META HTTP-EQUIV=Content-Type CONTENT=\"text/html; CHARSET=windows-1251\">",
            std::string(kHello))},
      {"koi8-r declared", Html("<meta charset='koi8-r'>", "\xf0\xd2\xc9\xd7\xc5\xd4"),
       Html("<meta charset='koi8-r'>", "Привет")},
      // UTF-8 bytes declared as 1251 are read as declared (a browser does too).
      {"declaration wins over valid UTF-8", Html("<meta charset=cp1251>", "\xd0\x96"),
       Html("<meta charset=cp1251>", "Р–")},
      {"a UTF-8 mark wins over the declaration",
       "\xEF\xBB\xBF" + Html("<meta charset=windows-1251>", "Ж"),
       Html("<meta charset=windows-1251>", "Ж")},
      {"UTF-16 LE mark", utf16le, "<p>Ж"},
      {"unknown charset declared: valid UTF-8", Html("<meta charset=no-such>", "Ж"),
       Html("<meta charset=no-such>", "Ж")},
      {"unknown charset declared: else 1251",
       Html("<meta charset=no-such>", std::string(kHello1251)),
       Html("<meta charset=no-such>", std::string(kHello))},
      {"a declaration past the first 1024 bytes is not read",
       std::string(1100, ' ') + "<meta charset=koi8-r>\xd0\x96",
       std::string(1100, ' ') + "<meta charset=koi8-r>Ж"},
      {"a charset name with stray bytes, read as UTF-8 by the system, then a five-byte form",
       "<meta charset=utf-\x86"
       "8>\xfb\x86\x86\x86\x86",
       "<meta charset=utf-\xEF\xBF\xBD"
       "8>\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"0x98, which 1251 leaves empty", "\x98\xc0", "\xEF\xBF\xBD\xD0\x90"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::PageToUtf8(c.bytes), c.text) << c.name;
}

TEST(PageCharset, ScriptsAreFoundInAnyLetterCase) {
  const struct {
    const char* html;
    bool script;
  } cases[] = {{"<p>x</p>", false},
               {"<script>alert(1)</script>", true},
               {"<SCRIPT src=a.js></SCRIPT>", true},
               {"<p>a <scripts> b</p>", false},
               {"<p>the word script</p>", false},
               {"<script", false}};
  for (const auto& c : cases) EXPECT_EQ(ui::HasScript(c.html), c.script) << c.html;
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

TEST_F(PageTest, TextReadsInSourceOrderWithLineBreaks) {
  const auto page = Load(Html("<title>Добро</title><style>p{margin:0}</style>",
                              "<h1>Привет</h1><p>один <b>два</b> три</p><p>четыре</p>"
                              "<script>var hidden = 1;</script>"));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->title(), "Добро");
  EXPECT_EQ(page->Text(), "Привет\nодин два три\nчетыре");
}

// Words placed near the end of the pixel range (CSS lengths reach it only
// in steps of 128 px, hence the sums) still read as they show: on one line,
// and with no gap after a word that ends past the range.
TEST_F(PageTest, TextOfWordsFarDownAndRightReadsAsShown) {
  const struct {
    const char* name;
    const char* body;
  } cases[] = {
      {"far down", "<p style='padding-top:2147483520px;border-top:112px solid'>ab<b>cd</b>"},
      {"far right, then back to the left",
       "<span style='position:absolute;top:0;left:2147483520px;margin-left:110px'>abc</span>"
       "<span style='position:absolute;top:0;left:0'>d</span>"},
  };
  for (const auto& c : cases) {
    const auto page = Load(Html("", c.body));
    ASSERT_NE(page, nullptr) << c.name;
    EXPECT_EQ(page->Text(), "abcd") << c.name;
  }
}

// Cell spans are taken as a browser takes them; a negative or huge span
// once sent the layout outside its rows.
TEST_F(PageTest, CellSpansOutOfRangeAreBroughtIntoRange) {
  const struct {
    const char* name;
    const char* span;
  } cases[] = {
      {"a row span of two", "rowspan=2"},
      {"a negative row span", "rowspan=-5"},
      {"a row span past int", "rowspan=66666666666"},
      {"the largest int as a row span", "rowspan='2147483647'"},
      {"a row span written with a character reference", "rowspan='&#45;9'"},
      {"a huge column span", "colspan=99999999999"},
      {"a negative column span", "COLSPAN=-3"},
  };
  for (const auto& c : cases) {
    const std::string row = std::string("<tr><td ") + c.span + ">a<td>b</tr>";
    const auto page = Load(Html("", "<table>" + row + row + row + "</table>"));
    ASSERT_NE(page, nullptr) << c.name;
    EXPECT_EQ(page->Text().substr(0, 3), "a b") << c.name;
  }
}

// Where the spans put the cells, as a browser puts them: in the first row
// cell A carries the span and B follows it; in the second row C, D and E.
// A row span of 1 leaves C under A; a span over every row pushes C under
// B.  A column span of 1 leaves B over D; a wider one moves B right of D.
TEST_F(PageTest, CellSpansPlaceTheCellsAsABrowserDoes) {
  enum class B { kOverD, kRightOfD };
  const struct {
    const char* span;
    bool c_under_a;  // the row span is taken as 1
    B b;
  } cases[] = {
      {"rowspan=-5", true, B::kOverD},
      {"rowspan=1", true, B::kOverD},
      {"rowspan=66666666666", false, B::kOverD},
      {"rowspan=3", false, B::kOverD},
      {"colspan=-3", true, B::kOverD},
      {"colspan=0", true, B::kOverD},
      {"colspan=99999999999", true, B::kRightOfD},
      {"colspan=2", true, B::kRightOfD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.span);
    const auto a = [](const char* id) {
      return std::string("<a href='#") + id + "'>" + id + "</a>";
    };
    const auto page = Load(Html("<style>body{margin:0} td{padding:0;width:30px}</style>",
                                std::string("<table cellspacing=0><tr><td ") + c.span + ">" +
                                    a("A") + "<td>" + a("B") + "<tr><td>" + a("C") + "<td>" +
                                    a("D") + "<td>" + a("E") + "</table>"));
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->links().size(), 5u);
    const auto x = [&](size_t i) { return page->links()[i].boxes.front().x; };
    const int ax = x(0), bx = x(1), cx = x(2), dx = x(3), ex = x(4);
    EXPECT_LT(dx, ex);
    if (c.c_under_a) {
      EXPECT_EQ(cx, ax) << "C under A";
      EXPECT_EQ(c.b == B::kOverD ? bx == dx : bx > dx, true) << "B at " << bx << ", D at " << dx;
    } else {
      EXPECT_EQ(cx, bx) << "C under B";
      EXPECT_GT(cx, ax);
    }
  }
}

// A scheme in capitals is the same scheme: a web link opens as one, a
// script link goes nowhere, a file link names the same file.
TEST_F(PageTest, SchemesInAnyLetterCaseGoWhereTheirLowerCaseGoes) {
  const auto page = Load(Html("", "<p>x"));
  ASSERT_NE(page, nullptr);
  const std::string file = (dir_.path() / "readme.txt").string();
  const struct {
    std::string href;
    std::string lower;
  } cases[] = {
      {"HTTP://example.org/x", "http://example.org/x"},
      {"Https://example.org/x", "https://example.org/x"},
      {"FILE://" + file, "file://" + file},
      {"File:readme.txt", "file:readme.txt"},
      {"JAVASCRIPT:go()", "javascript:go()"},
      {"  JavaScript:go()", "javascript:go()"},
      {"VBScript:msgbox", "vbscript:msgbox"},
      {"ABOUT:blank", "about:blank"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page->Resolve(c.href), page->Resolve(c.lower)) << c.href;
  }
  EXPECT_EQ(page->Resolve("HTTP://example.org/x"), "http://example.org/x");
  EXPECT_EQ(page->Resolve("JAVASCRIPT:go()"), "");
}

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

TEST_F(PageTest, LinksResolveAgainstThePageAndScriptLinksGoNowhere) {
  const auto page =
      Load(Html("",
                "<p><a href=\"readme.txt\">read</a> <a href=\"https://example.org/x\">web</a> "
                "<a href=\"javascript:go()\">js</a> <a href=\"#end\">down</a></p>"
                "<p style=\"margin-top:600px\" id=\"end\">end</p>"));
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->links().size(), 4u);
  const std::string folder = "file://" + dir_.path().string();
  EXPECT_EQ(page->Resolve(page->links()[0].href), folder + "/readme.txt");
  EXPECT_EQ(page->Resolve(page->links()[1].href), "https://example.org/x");
  EXPECT_EQ(page->Resolve(page->links()[2].href), "");
  EXPECT_EQ(page->Resolve(page->links()[3].href), folder + "/PelgarE.htm#end");
  EXPECT_GT(page->AnchorTop("end"), 600);
  // A click on a link reports its href.
  std::string clicked;
  page->on_link = [&](const std::string& href) { clicked = href; };
  const ui::page::Box b = page->links()[1].boxes.front();
  page->MouseMove(b.x + 2, b.y + 2);
  EXPECT_EQ(page->cursor(), "pointer");
  page->MouseDown(b.x + 2, b.y + 2);
  page->MouseUp(b.x + 2, b.y + 2);
  EXPECT_EQ(clicked, "https://example.org/x");
}

// Nesting deeper than a page needs is refused as an error before it is laid
// out (its time and memory grow with the square of the depth); pages with
// many unclosed paragraphs or list items are not taken for deep ones.
TEST_F(PageTest, DeepNestingIsAnErrorNotAHang) {
  const auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const auto tables = [&](int n) {
    return repeat("<table><tr><td>a</td><td>", n) + "x" + repeat("</td></tr></table>", n);
  };
  const auto floats = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      out += "<div style='float:" + std::string(i % 2 ? "left" : "right") +
             ";width:" + std::to_string(5 + i % 7) + "px;height:" + std::to_string(3 + i % 11) +
             "px'>x</div>";
    }
    return out;
  };
  const std::string elements = "its elements are nested more than 512 deep";
  const std::string nested_tables = "its tables are nested more than 10 deep";
  const struct {
    const char* name;
    std::string html;
    std::string refused;  // empty: shown
  } cases[] = {
      {"400 nested divs", repeat("<div>", 400) + "x", ""},
      {"600 nested divs", repeat("<div>", 600) + "x", elements},
      {"a million nested divs", repeat("<div>", 1000000) + "x", elements},
      {"nested inline elements", repeat("<b><i>", 2000) + "x", elements},
      {"divs written as if they closed themselves", repeat("<div/>", 20000) + "x", elements},
      {"3000 shapes in a picture", "<svg>" + repeat("<path d='M0 0'/>", 3000) + "</svg>", ""},
      {"3000 unclosed paragraphs", repeat("<p>x", 3000), ""},
      {"3000 unclosed list items", "<ul>" + repeat("<li>x", 3000) + "</ul>", ""},
      {"3000 closed divs", repeat("<div>x</div>", 3000), ""},
      {"tags inside a script", "<script>" + repeat("<div>", 5000) + "</SCRIPT><p>x", ""},
      {"10 tables one inside another", tables(10), ""},
      {"11 tables one inside another", tables(11), nested_tables},
      {"30 tables one inside another", tables(30), nested_tables},
      {"100 tables side by side", repeat("<table><tr><td>x</td></tr></table>", 100), ""},
      {"10 cells one inside another in a picture", "<svg>" + repeat("<td>b", 10), ""},
      {"11 cells one inside another in a picture", "<svg>" + repeat("<td>b", 11), nested_tables},
      {"11 boxes styled as cells one inside another",
       "<style>div{display:table-cell}</style>" + repeat("<div>", 11) + "x", nested_tables},
      {"11 boxes styled as tables one inside another",
       "<style>div{display:table}</style>" + repeat("<div>", 11) + "x", nested_tables},
      {"20000 cells one inside another in a picture", "<svg>" + repeat("<td>", 20000), elements},
      {"20000 rows one inside another in a formula", "<math>" + repeat("<tr>", 20000), elements},
      {"1500 rows with their cells left open", "<table>" + repeat("<tr><th>a<td>b", 1500), ""},
      {"1500 list items with their paragraphs left open", "<ul>" + repeat("<li><p>x", 1500), ""},
      {"1500 terms with their paragraphs left open", "<dl>" + repeat("<dt>a<dd><p>b", 1500), ""},
      {"3000 options", "<select>" + repeat("<option>x", 3000) + "</select>", ""},
      {"1000 floating boxes of mixed sizes", floats(1000), ""},
      {"1001 floating boxes", floats(1001), "it has more than 1000 floating boxes"},
      {"5000 floating boxes", floats(5000), "it has more than 1000 floating boxes"},
      {"a picture closed by its own tag, then 1500 rows",
       "<svg/><table>" + repeat("<tr><td>x", 1500), ""},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    os::Result<std::unique_ptr<ui::page::Page>> page = ui::page::Page::Create(c.html, "/p.htm");
    EXPECT_EQ(page.ok(), c.refused.empty()) << c.name;
    if (!page) {
      EXPECT_EQ(page.error().message().bytes, "The welcome page cannot be shown: " + c.refused)
          << c.name;
    } else {
      EXPECT_TRUE((*page)->Layout(337, 201).ok()) << c.name;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << c.name;
  }
}

}  // namespace
