// The welcome page's renderer without a window: how a page's bytes are
// read, its text and its links.  Its container's painting is tested in
// page_document_test.cpp, its limits in page_limits_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "page_fixture.h"
#include "ui/gtk/charset.h"
#include "ui/gtk/page.h"

// Font configuration is read once and kept for the process; the leak
// checker of sanitized builds would report it at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using testing_support::Html;
using testing_support::PageTest;

// "Привет, мир" in Windows-1251.
constexpr std::string_view kHello1251 = "\xcf\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0";
constexpr std::string_view kHello = "Привет, мир";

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

}  // namespace
