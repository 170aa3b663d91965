// The welcome page's limits: spans brought into range, and pages nested
// deeper or floating more than a page needs refused with an error, in time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "page_fixture.h"

namespace {

using testing_support::Html;
using testing_support::PageTest;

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

// Beyond depth, a page's size has a budget (bytes, elements, text) and
// its layout a time: past them the page is refused with the error box,
// within a second or so, rather than holding the window for tens of
// seconds (a 15 MB page took 13 s and 2.5 GB, 200 nests of 500 spans 20 s).
TEST_F(PageTest, PagesPastTheSizeBudgetAreRefusedInTime) {
  const auto repeat = [](std::string_view s, int n) {
    std::string out;
    out.reserve(s.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const struct {
    const char* name;
    std::string html;
    std::string refused;  // empty: shown
  } cases[] = {
      {"19,990 elements side by side", repeat("<span>x</span>", 19990), ""},
      {"20,001 elements side by side", repeat("<span>x</span>", 20001),
       "it has more than 20000 elements"},
      {"100 nests of 500 spans", repeat(repeat("<span>", 500) + "x" + repeat("</span>", 500), 100),
       "it has more than 20000 elements"},
      {"600 KB of text", "<p>" + repeat("word ", 120000), ""},
      {"1.1 MB of text", "<p>" + repeat("word ", 230000), "it has more than 1 MB of text"},
      {"a 15 MB page of paragraphs", repeat("<p>abcdefgh</p>", 1000000), "it is larger than 2 MB"},
      {"a 15 MB page of blanks", std::string(15000000, ' ') + "<p>x", "it is larger than 2 MB"},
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
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << c.name;
  }
}

// Laying a page out past its time stops there, and the page is refused
// (here with the time cut to a millisecond, which measuring the text of
// 50,000 words takes more than); with its time the same page is shown.
TEST_F(PageTest, LayoutPastItsTimeIsRefused) {
  std::string words = "<p>";
  for (int i = 0; i < 50000; ++i) words += "w" + std::to_string(i) + " ";
  ui::page::OverrideLayoutTime(std::chrono::milliseconds(1));
  os::Result<std::unique_ptr<ui::page::Page>> page = ui::page::Page::Create(words, "/p.htm");
  ui::page::OverrideLayoutTime(std::chrono::milliseconds(0));
  ASSERT_FALSE(page.ok());
  EXPECT_STREQ(page.error().what(),
               "The welcome page cannot be shown: it takes more than 2 s to lay out");
  page = ui::page::Page::Create(words, "/p.htm");
  ASSERT_TRUE(page.ok());
  EXPECT_TRUE((*page)->Layout(337, 201).ok());
}

}  // namespace
