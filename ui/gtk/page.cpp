// The welcome page's renderer (see page.h): the facade over the document
// and its container (page_document.h), within the page's limits
// (page_limits.h).
#include "ui/gtk/page.h"

#include <glib.h>
#include <litehtml.h>
#include <litehtml/el_text.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ui/gtk/page_document.h"
#include "ui/gtk/page_limits.h"

namespace resources {
extern const std::string_view kPageStyle;  // the default look of HTML elements
}

namespace ui::page {

namespace {

Box ToBox(const litehtml::position& p) { return {p.x, p.y, p.width, p.height}; }

bool IsAll(std::string_view s, std::string_view of) {
  return s.find_first_not_of(of) == std::string_view::npos;
}

}  // namespace

Page::Page() = default;
Page::~Page() = default;

os::Result<std::unique_ptr<Page>> Page::Create(const std::string& utf8, const std::string& path) {
  std::unique_ptr<Page> page(new Page);
  page->doc_ = std::make_unique<Document>(path);
  Document& d = *page->doc_;
  const os::Result<std::string> source = WithinSourceLimits(utf8);
  if (!source) return source.error();
  const os::Status parsed = Guarded([&] {
    // The default style sheet, parsed once.
    static litehtml::context* context = [] {
      auto* c = new litehtml::context;
      c->load_master_stylesheet(std::string(resources::kPageStyle).c_str());
      return c;
    }();
    // Its text is measured as its styles are applied, within the time.
    d.layout_deadline = std::chrono::steady_clock::now() + LayoutTime();
    d.doc = litehtml::document::createFromUTF8(source->c_str(), &d, context);
  });
  d.layout_deadline = std::chrono::steady_clock::time_point::max();
  if (!parsed) return parsed.error();
  if (!d.doc) return Refused("it cannot be read");
  if (const os::Status shape = WithinStyledLimits(d.doc->root()); !shape) return shape.error();
  d.on_anchor = [p = page.get()](const std::string& href) {
    if (p->on_link) p->on_link(href);
  };
  return page;
}

os::Status Page::Layout(int width, int view_height) {
  Document& d = *doc_;
  d.view_width = std::max(width, 1);
  d.view_height = std::max(view_height, 1);
  d.layout_deadline = std::chrono::steady_clock::now() + LayoutTime();
  os::Status laid = Guarded([&] {
    d.doc->media_changed();
    d.doc->render(d.view_width);
  });
  d.layout_deadline = std::chrono::steady_clock::time_point::max();
  if (!laid) return laid;
  return Guarded([&] { CollectText(); });
}

int Page::width() const { return doc_->doc->width(); }
int Page::height() const { return doc_->doc->height(); }
const std::string& Page::title() const { return doc_->title; }
const std::string& Page::cursor() const { return doc_->cursor; }
const std::string& Page::uri() const { return doc_->uri(); }

os::Status Page::Paint(cairo_t* cr, int scroll_x, int scroll_y, const Box& clip) {
  return Guarded([&] {
    const litehtml::position area(clip.x, clip.y, clip.width, clip.height);
    doc_->doc->draw(reinterpret_cast<litehtml::uint_ptr>(cr), -scroll_x, -scroll_y, &area);
  });
}

// Walks the laid-out tree in source order: the words and spaces that show,
// and the links they belong to.
void Page::CollectText() {
  runs_.clear();
  links_.clear();
  const std::function<void(const litehtml::element::ptr&, int)> walk =
      [&](const litehtml::element::ptr& el, int link) {
        if (!el) return;
        if (dynamic_cast<litehtml::el_text*>(el.get()) != nullptr) {
          std::string text;
          el->get_text(text);
          const litehtml::position p = el->get_placement();
          if (text.empty() || p.width <= 0 || p.height <= 0) return;
          if (IsAll(text, " \t\r\n\f")) text = " ";
          runs_.push_back({ToBox(p), text, link});
          if (link >= 0) links_[static_cast<size_t>(link)].boxes.push_back(ToBox(p));
          return;
        }
        if (!el->is_visible()) return;
        const char* tag = el->get_tagName();
        if (tag != nullptr && g_ascii_strcasecmp(tag, "a") == 0) {
          if (const char* href = el->get_attr("href")) {
            links_.push_back({href, {}});
            link = static_cast<int>(links_.size() - 1);
          }
        } else if (tag != nullptr && link >= 0 && g_ascii_strcasecmp(tag, "img") == 0) {
          links_[static_cast<size_t>(link)].boxes.push_back(ToBox(el->get_placement()));
        }
        for (size_t i = 0; i < el->get_children_count(); ++i)
          walk(el->get_child(static_cast<int>(i)), link);
      };
  walk(doc_->doc->root(), -1);
  // A link with nothing that shows cannot be reached.
  for (auto& l : links_) {
    if (l.boxes.empty()) l.href.clear();
  }
}

std::string Page::Text(size_t first, size_t last) const {
  std::string out;
  const Run* previous = nullptr;
  for (size_t i = first; i <= last && i < runs_.size(); ++i) {
    const Run& r = runs_[i];
    const bool new_line =
        previous != nullptr && r.box.y >= std::int64_t{previous->box.y} + previous->box.height / 2;
    if (new_line) {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      if (!out.empty()) out += '\n';
    }
    if (r.text == " " && (out.empty() || out.back() == '\n' || out.back() == ' ')) {
      previous = &r;
      continue;
    }
    // Words apart on one line with no space between them (table cells,
    // blocks side by side) are read as separate words.
    if (!new_line && previous != nullptr &&
        r.box.x > std::int64_t{previous->box.x} + previous->box.width + 1 && !out.empty() &&
        out.back() != ' ' && out.back() != '\n' && r.text != " ") {
      out += ' ';
    }
    out += r.text;
    previous = &r;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
  return out;
}

namespace {

// One pointer event for the document; true when something must be repainted.
template <typename Event>
bool Pointer(litehtml::document& doc, Event event) {
  bool redraw = false;
  const os::Status s = Guarded([&] {
    litehtml::position::vector boxes;
    redraw = event(doc, boxes);
  });
  return s.ok() && redraw;
}

}  // namespace

bool Page::MouseMove(int x, int y) {
  return Pointer(*doc_->doc, [&](litehtml::document& d, litehtml::position::vector& boxes) {
    return d.on_mouse_over(x, y, x, y, boxes);
  });
}

bool Page::MouseDown(int x, int y) {
  return Pointer(*doc_->doc, [&](litehtml::document& d, litehtml::position::vector& boxes) {
    return d.on_lbutton_down(x, y, x, y, boxes);
  });
}

bool Page::MouseUp(int x, int y) {
  return Pointer(*doc_->doc, [&](litehtml::document& d, litehtml::position::vector& boxes) {
    return d.on_lbutton_up(x, y, x, y, boxes);
  });
}

bool Page::MouseLeave() {
  return Pointer(*doc_->doc, [](litehtml::document& d, litehtml::position::vector& boxes) {
    return d.on_mouse_leave(boxes);
  });
}

std::string Page::Resolve(const std::string& href) const {
  const std::string trimmed = Trim(href);
  if (trimmed.empty()) return {};
  std::string scheme = trimmed.substr(0, trimmed.find(':'));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](char c) { return static_cast<char>(g_ascii_tolower(c)); });
  if (scheme == "javascript" || scheme == "vbscript" || scheme == "about") return {};
  return doc_->Resolve(trimmed);
}

int Page::AnchorTop(const std::string& fragment) const {
  if (fragment.empty()) return 0;
  int top = -1;
  const os::Status s = Guarded([&] {
    const std::function<bool(const litehtml::element::ptr&)> find =
        [&](const litehtml::element::ptr& el) {
          if (!el) return false;
          if (dynamic_cast<litehtml::el_text*>(el.get()) != nullptr) return false;
          const char* id = el->get_attr("id");
          const char* name = el->get_attr("name");
          const char* tag = el->get_tagName();
          if ((id != nullptr && fragment == id) ||
              (name != nullptr && tag != nullptr && g_ascii_strcasecmp(tag, "a") == 0 &&
               fragment == name)) {
            top = el->get_placement().y;
            return true;
          }
          for (size_t i = 0; i < el->get_children_count(); ++i) {
            if (find(el->get_child(static_cast<int>(i)))) return true;
          }
          return false;
        };
    find(doc_->doc->root());
  });
  return s.ok() ? top : -1;
}

}  // namespace ui::page
