// The limits of a welcome page (see page_limits.h).
#include "ui/gtk/page_limits.h"

#include "ui/gtk/page.h"

#include <glib.h>
#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace ui::page {

namespace {

// Times below are of the optimised build.
// Deeper than this, a page is not laid out: the time and memory grow with
// the square of the depth (10,000 nested elements took 15 s and 800 MB),
// and no welcome page nests more than a few dozen deep.
constexpr int kMaxDepth = 512;
// Tables inside tables are laid out again at each level, so the time about
// triples with each one (10 took 0.04 s, 12 took 0.33 s, 14 took 2.9 s);
// page layouts made of tables nest a handful.
constexpr int kMaxTableNesting = 10;
// Each floating box is placed against those before it, and the time grows
// faster than the square of their number (1,000 took 0.16 s, 2,000 took
// 1.2 s, 5,000 took 15 s); pages float a picture or a few columns.
constexpr int kMaxFloats = 1000;
// Beyond depth, the page's size: building its elements and applying their
// styles takes the time, before any layout (on a 15-core machine under
// load: 50,000 elements side by side 0.5 s, 100,000 nested 500 deep 4.5 s,
// 8 MB of text 2.9 s, a 15 MB page of paragraphs 9.7 s).  A welcome page
// is a few kilobytes and a few hundred elements; these bounds keep the
// slowest page within about a second.
constexpr size_t kMaxPageBytes = size_t{2} * 1024 * 1024;
constexpr int kMaxElements = 20000;
constexpr size_t kMaxTextBytes = size_t{1024} * 1024;

// How many of the `open` elements stay open as `name` opens: a paragraph,
// list item, term, row, cell or option closes the open one of its kind, and
// what of its family is still open above it (a row closes the row's open
// cell), as the HTML parser does.  Inside SVG or MathML only a paragraph,
// list item or term leaves the picture; rows, cells and options nest there.
size_t ClosedByOpening(std::string_view name, bool foreign, const std::vector<std::string>& open) {
  struct Closes {
    std::string_view name;
    bool in_foreign;
    std::array<std::string_view, 2> kinds;  // "" for none
    std::string_view above;
  };
  static constexpr Closes kRules[] = {
      {"p", true, {"p", ""}, ""},
      {"li", true, {"li", ""}, "p"},
      {"dt", true, {"dt", "dd"}, "p"},
      {"dd", true, {"dt", "dd"}, "p"},
      {"tr", false, {"tr", ""}, "td"},
      {"tr", false, {"tr", ""}, "th"},
      {"td", false, {"td", "th"}, ""},
      {"th", false, {"td", "th"}, ""},
      {"option", false, {"option", ""}, ""},
  };
  for (const Closes& rule : kRules) {
    if (rule.name != name || (foreign && !rule.in_foreign)) continue;
    size_t at = open.size();
    if (!rule.above.empty() && at > 0 && open[at - 1] == rule.above) --at;
    if (at > 0 && (open[at - 1] == rule.kinds[0] || open[at - 1] == rule.kinds[1])) return at - 1;
  }
  return open.size();
}

// How deep the tags in the page's text nest, at most, read without the HTML
// parser (whose time also grows with the square of the depth: 10,000 nested
// elements took it 2 s and 800 MB): void elements, comments and the text of
// scripts and styles do not count, a closing tag closes the nearest open one
// of its name, and a paragraph, list item, term, row, cell or option closes
// the open one of its kind as the parser does (see ClosedByOpening).
int TagDepth(std::string_view html, size_t enough) {
  static constexpr std::string_view kVoid[] = {"area",  "base",   "br",    "col",  "embed",
                                               "hr",    "img",    "input", "link", "meta",
                                               "param", "source", "track", "wbr"};
  static constexpr std::string_view kRawText[] = {"script", "style", "textarea", "title"};
  const auto in = [](std::string_view name, const auto& list) {
    return std::find(std::begin(list), std::end(list), name) != std::end(list);
  };
  std::vector<std::string> open;
  size_t deepest = 0;
  size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos) {
    std::string_view rest = html.substr(at + 1);
    if (rest.starts_with("!--")) {
      const size_t end = html.find("-->", at + 4);
      at = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    const bool closing = rest.starts_with("/");
    if (closing) rest.remove_prefix(1);
    size_t length = 0;
    while (length < rest.size() && g_ascii_isalnum(rest[length])) ++length;
    const size_t end = html.find('>', at);
    if (length == 0) {  // not a tag: "<!DOCTYPE", "<?", "< ", ...
      ++at;
      continue;
    }
    std::string name(rest.substr(0, length));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return static_cast<char>(g_ascii_tolower(c)); });
    at = end == std::string_view::npos ? html.size() : end + 1;
    if (closing) {
      // The nearest open element of that name, looked for not too far down.
      for (size_t i = open.size(), looked = 0; i > 0 && looked < 64; --i, ++looked) {
        if (open[i - 1] == name) {
          open.resize(i - 1);
          break;
        }
      }
      continue;
    }
    // "<div/>" opens a div like "<div>": only void elements, and elements
    // inside SVG or MathML, close themselves.
    const bool foreign = std::find(open.begin(), open.end(), "svg") != open.end() ||
                         std::find(open.begin(), open.end(), "math") != open.end();
    const bool self_closed = end != std::string_view::npos && end > 0 && html[end - 1] == '/';
    const bool opens_foreign = name == "svg" || name == "math";
    if (in(name, kVoid) || (self_closed && (foreign || opens_foreign))) continue;
    if (in(name, kRawText)) {  // to its closing tag, in any letter case
      size_t close = at;
      while ((close = html.find("</", close)) != std::string_view::npos &&
             g_ascii_strncasecmp(html.data() + close + 2, name.c_str(),
                                 std::min(name.size(), html.size() - close - 2)) != 0) {
        close += 2;
      }
      at = close == std::string_view::npos ? html.size() : close;
      continue;
    }
    open.resize(ClosedByOpening(name, foreign, open));
    open.push_back(std::move(name));
    deepest = std::max(deepest, open.size());
    if (deepest > enough) break;
  }
  return static_cast<int>(std::min<size_t>(deepest, INT32_MAX));
}

// A cell's span as a browser takes it: rows 0 to 65,534, columns up to
// 1,000, and a negative span as 1.  The renderer reads spans with atoi and
// trusts them: a negative or huge row span indexes outside its rows.
struct SpanLimit {
  const char* name;
  long most;
};
constexpr SpanLimit kSpanLimits[] = {{"rowspan", 65534}, {"colspan", 1000}};

// Where the page's text must change before the renderer reads it.
struct Rewrite {
  size_t at = 0;
  size_t length = 0;
  std::string text;
};

// The span attributes out of range among `attributes`, as rewrites of their
// values in `source`.
void SpanRewrites(const GumboVector& attributes, std::string_view source,
                  std::vector<Rewrite>& rewrites) {
  for (unsigned i = 0; i < attributes.length; ++i) {
    const auto* attribute = static_cast<const GumboAttribute*>(attributes.data[i]);
    for (const SpanLimit& limit : kSpanLimits) {
      if (g_ascii_strcasecmp(attribute->name, limit.name) != 0) continue;
      const long span = std::strtol(attribute->value, nullptr, 10);
      const GumboStringPiece& written = attribute->original_value;
      // A value the parser made up is not in the text (and no span is).
      if (written.data < source.data() ||
          written.data + written.length > source.data() + source.size())
        continue;
      if (span >= 0 && span <= limit.most) continue;
      rewrites.push_back({static_cast<size_t>(written.data - source.data()), written.length,
                          std::to_string(span < 0 ? 1 : limit.most)});
    }
  }
}

// `source` with `rewrites` made (the parser copies an element it reopens,
// so one value may be named more than once).
std::string Rewritten(const std::string& source, std::vector<Rewrite> rewrites) {
  if (rewrites.empty()) return source;
  std::sort(rewrites.begin(), rewrites.end(),
            [](const Rewrite& a, const Rewrite& b) { return a.at < b.at; });
  std::string out;
  size_t from = 0;
  for (const Rewrite& r : rewrites) {
    if (r.at < from) continue;
    out.append(source, from, r.at - from);
    out += r.text;
    from = r.at + r.length;
  }
  out.append(source, from);
  return out;
}

// How deep the page's elements nest, and its tables inside one another, as
// the HTML parser builds them, and the cell spans to bring into range;
// walked without recursion.
struct Nesting {
  int elements = 0;  // deep
  int tables = 0;
  std::vector<Rewrite> spans;
  int element_count = 0;
  size_t text_bytes = 0;
};
Nesting NestingOf(const std::string& utf8) {
  GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, utf8.c_str(), utf8.size());
  if (out == nullptr) return {};
  Nesting deepest;
  struct Visit {
    const GumboNode* node;
    int elements;
    int tables;
  };
  std::vector<Visit> todo = {{out->root, 1, 0}};
  while (!todo.empty()) {
    auto [node, elements, tables] = todo.back();
    todo.pop_back();
    if (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_TABLE) ++tables;
    if (node->type == GUMBO_NODE_ELEMENT) ++deepest.element_count;
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA ||
        node->type == GUMBO_NODE_WHITESPACE) {
      deepest.text_bytes += std::strlen(node->v.text.text);
    }
    deepest.elements = std::max(deepest.elements, elements);
    deepest.tables = std::max(deepest.tables, tables);
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    SpanRewrites(node->v.element.attributes, utf8, deepest.spans);
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
      todo.push_back({static_cast<const GumboNode*>(children.data[i]), elements + 1, tables});
    }
  }
  gumbo_destroy_output(&kGumboDefaultOptions, out);
  return deepest;
}

// How deep tables, and apart from them table cells, nest once the styles
// are applied (the element tree is at most kMaxDepth deep by then), and how
// many boxes float.
struct Styled {
  int tables = 0;
  int cells = 0;
  int floats = 0;
};
Styled StyledShape(const litehtml::element::ptr& el) {
  Styled shape;
  if (!el) return shape;
  for (size_t i = 0; i < el->get_children_count(); ++i) {
    const Styled child = StyledShape(el->get_child(static_cast<int>(i)));
    shape.tables = std::max(shape.tables, child.tables);
    shape.cells = std::max(shape.cells, child.cells);
    shape.floats = std::min(shape.floats + child.floats, kMaxFloats + 1);
  }
  const litehtml::style_display display = el->get_display();
  if (display == litehtml::display_table || display == litehtml::display_inline_table) {
    ++shape.tables;
  }
  if (display == litehtml::display_table_cell) ++shape.cells;
  if (el->get_float() != litehtml::float_none)
    shape.floats = std::min(shape.floats + 1, kMaxFloats + 1);
  return shape;
}

os::Error TablesTooDeep() {
  return Refused("its tables are nested more than " + std::to_string(kMaxTableNesting) + " deep");
}

}  // namespace

os::Error Refused(const std::string& why) {
  return os::Error(os::Utf8("The welcome page cannot be shown" + (why.empty() ? "" : ": " + why)));
}

namespace {
std::chrono::milliseconds layout_time{0};
}  // namespace

std::chrono::milliseconds LayoutTime() {
  return layout_time.count() > 0 ? layout_time : kMaxLayoutTime;
}
void OverrideLayoutTime(std::chrono::milliseconds time) { layout_time = time; }

os::Result<std::string> WithinSourceLimits(const std::string& utf8) {
  const auto nested_too_deep = [] {
    return Refused("its elements are nested more than " + std::to_string(kMaxDepth) + " deep");
  };
  // Deep nesting is refused before the parser sees it (a generous bound
  // first, from the text alone), then by the depth the parser builds; so
  // is a page larger than any welcome page.
  Nesting nesting;
  nesting.elements = TagDepth(utf8, size_t{4} * kMaxDepth);
  if (nesting.elements > 4 * kMaxDepth) return nested_too_deep();
  if (utf8.size() > kMaxPageBytes) return Refused("it is larger than 2 MB");
  const os::Status measured = Guarded([&] { nesting = NestingOf(utf8); });
  if (!measured) return measured.error();
  if (nesting.elements > kMaxDepth) return nested_too_deep();
  if (nesting.tables > kMaxTableNesting) return TablesTooDeep();
  if (nesting.element_count > kMaxElements) {
    return Refused("it has more than " + std::to_string(kMaxElements) + " elements");
  }
  if (nesting.text_bytes > kMaxTextBytes) return Refused("it has more than 1 MB of text");
  return Rewritten(utf8, std::move(nesting.spans));
}

os::Status WithinStyledLimits(const litehtml::element::ptr& root) {
  // What is laid out as a table is known only with the styles applied: a
  // cell inside a cell with no <table> (in <svg>, or by `display`) also
  // makes a table of its own around it.
  const Styled shape = StyledShape(root);
  if (std::max(shape.tables, shape.cells) > kMaxTableNesting) return TablesTooDeep();
  if (shape.floats > kMaxFloats) {
    return Refused("it has more than " + std::to_string(kMaxFloats) + " floating boxes");
  }
  return {};
}

}  // namespace ui::page
