// The welcome page's renderer: HTML and CSS laid out by litehtml, painted
// with cairo and pango, pictures read by the installer's picture decoder
// (os/picture.h).  No toolkit widget here: ui/gtk/pageview.* puts a Page on
// screen, and the fuzz target paints one on an image surface.
//
// Scripts are not run.  Faults of the renderer (a page it cannot parse or
// lay out, or an exception from inside it) come back as os::Error values.
#pragma once

#include <cairo.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "os/error.h"

namespace ui::page {

struct Box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool Contains(int px, int py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
  }
};

// A word or a space of the page's text where it was laid out, in page
// coordinates, in the order of the page's source; `link` indexes links().
struct Run {
  Box box;
  std::string text;
  int link = -1;
};

// A link: where it goes (its href as written) and its boxes (the runs and
// pictures inside it).
struct Link {
  std::string href;
  std::vector<Box> boxes;
};

class Document;

// Test seam: the time one layout may take (page_limits.h), in place of its
// 2 s; 0 restores it.  A page slow enough to lay out is refused by the
// other limits first.
void OverrideLayoutTime(std::chrono::milliseconds time);

class Page {
 public:
  // Parses the page's text (UTF-8); `path` is the page file's path, against
  // which pictures, style sheets and links are resolved.
  static os::Result<std::unique_ptr<Page>> Create(const std::string& utf8, const std::string& path);
  ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // Lays the page out for a view `width` × `height` pixels; then height()
  // is the page's full height.
  os::Status Layout(int width, int view_height);
  int width() const;
  int height() const;

  // Paints the part of the page within `clip` (page coordinates) with its
  // top-left corner at (-scroll_x, -scroll_y) of `cr`.
  os::Status Paint(cairo_t* cr, int scroll_x, int scroll_y, const Box& clip);

  const std::vector<Run>& runs() const { return runs_; }
  const std::vector<Link>& links() const { return links_; }
  // The text of runs [first, last] as a reader reads it: words as written,
  // a line break where the next run starts a new line.
  std::string Text(size_t first, size_t last) const;
  std::string Text() const { return runs_.empty() ? std::string() : Text(0, runs_.size() - 1); }
  const std::string& title() const;

  // The pointer, in page coordinates.  A press and release on a link call
  // `on_link` with its href; true when something must be repainted.
  bool MouseMove(int x, int y);
  bool MouseDown(int x, int y);
  bool MouseUp(int x, int y);
  bool MouseLeave();
  // The cursor the page asks for under the pointer ("pointer", "auto", ...).
  const std::string& cursor() const;
  std::function<void(const std::string& href)> on_link;

  // The link's target as an absolute URI, or "" when it names nothing to
  // open (an empty or script link).
  std::string Resolve(const std::string& href) const;
  // The top of the element named `fragment` (id, or name of an <a>), or -1.
  int AnchorTop(const std::string& fragment) const;
  // The page file's URI.
  const std::string& uri() const;

 private:
  Page();
  void CollectText();

  std::unique_ptr<Document> doc_;
  std::vector<Run> runs_;
  std::vector<Link> links_;
};

}  // namespace ui::page
