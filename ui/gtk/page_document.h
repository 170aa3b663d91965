// The welcome page's document container (see page.h): what litehtml calls
// back to measure and draw text with pango, paint with cairo, and read the
// style sheets and pictures a page names.  Used by the page's facade
// (page.cpp) only.
#pragma once

#include <cairo.h>
#include <litehtml.h>
#include <pango/pangocairo.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ui::page {

// `s` without the blanks HTML allows around a value.
std::string Trim(std::string_view s);

struct Stop {
  double offset = 0;
  double r = 0, g = 0, b = 0, a = 1;
};

struct Gradient {
  bool radial = false;
  double angle = 180;  // degrees, CSS: 0 up, 90 right, 180 down
  std::vector<Stop> stops;
};

struct Font {
  PangoFontDescription* description = nullptr;
  unsigned decoration = 0;
  litehtml::font_metrics metrics;
  // Widths already measured: a table measures its cells' words again on
  // every pass, and each nesting level doubles the passes.
  std::unordered_map<std::string, int> widths;
};

struct Clip {
  litehtml::position box;
  bool valid_x = true;
  bool valid_y = true;
};

// The document with its container: what litehtml calls back to measure,
// draw and fetch.
class Document final : public litehtml::document_container {
 public:
  explicit Document(const std::string& path);

  // One text context for every page, made once: its fonts and their
  // metrics are found once.
  static PangoContext* SharedPangoContext();

  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  litehtml::document::ptr doc;
  std::string title;
  std::string cursor = "auto";
  std::function<void(const std::string&)> on_anchor;
  int view_width = 0;
  int view_height = 0;
  // When the layout under way must have ended (page_limits.h).
  std::chrono::steady_clock::time_point layout_deadline =
      std::chrono::steady_clock::time_point::max();
  const std::string& uri() const { return uri_; }

  // An absolute URI for `href` against the page (or its <base>).
  std::string Resolve(const std::string& href) const;

  litehtml::uint_ptr create_font(const litehtml::tchar_t* face, int size, int weight,
                                 litehtml::font_style italic, unsigned int decoration,
                                 litehtml::font_metrics* fm) override;

  void delete_font(litehtml::uint_ptr handle) override;

  int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr handle) override;

  void draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr handle,
                 litehtml::web_color color, const litehtml::position& pos) override;

  int pt_to_px(int pt) const override { return static_cast<int>(std::lround(pt * 96.0 / 72.0)); }
  // A browser's defaults: 16 pixels, sans-serif.
  int get_default_font_size() const override { return 16; }
  const litehtml::tchar_t* get_default_font_name() const override { return "sans-serif"; }

  void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) override;

  void load_image(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl,
                  bool /*redraw_on_ready*/) override;

  void get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl,
                      litehtml::size& sz) override;

  void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) override;

  void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& b,
                    const litehtml::position& box, bool /*root*/) override;

  void set_caption(const litehtml::tchar_t* caption) override;
  void set_base_url(const litehtml::tchar_t* base_url) override;
  void link(const std::shared_ptr<litehtml::document>& /*doc*/,
            const litehtml::element::ptr& /*el*/) override {}
  void on_anchor_click(const litehtml::tchar_t* url, const litehtml::element::ptr& /*el*/) override;
  void set_cursor(const litehtml::tchar_t* name) override;

  void transform_text(litehtml::tstring& text, litehtml::text_transform tt) override;

  // Style sheets from local files beside the page; nothing from the network.
  void import_css(litehtml::tstring& text, const litehtml::tstring& url,
                  litehtml::tstring& baseurl) override;

  void set_clip(const litehtml::position& pos, const litehtml::border_radiuses& /*radius*/,
                bool valid_x, bool valid_y) override;
  void del_clip() override;

  void get_client_rect(litehtml::position& client) const override;

  std::shared_ptr<litehtml::element> create_element(
      const litehtml::tchar_t* /*tag_name*/, const litehtml::string_map& /*attributes*/,
      const std::shared_ptr<litehtml::document>& /*doc*/) override;

  void get_media_features(litehtml::media_features& media) const override;

  void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override;

  // Gradients (and any colour the parser does not know) come here.
  litehtml::tstring resolve_color(const litehtml::tstring& text) const override;

 private:
  void SetText(Font* font, const char* text);

  // Runs `paint` inside the clips litehtml has set.
  template <typename Paint>
  void Clipped(cairo_t* cr, Paint paint);

  static void PaintImage(cairo_t* cr, cairo_surface_t* image, const litehtml::position& box);

  void PaintGradient(cairo_t* cr, const Gradient& g, const litehtml::background_paint& bg);

  // A local file's path for a file: URI, "" for anything else.
  static std::string LocalPath(const std::string& uri);

  // The bytes of the style sheet or picture at `uri`: only a file inside
  // the page's folder (links followed), and within what is left of the
  // page's share; nothing for anything else.
  std::optional<std::string> ReadLinked(const std::string& uri);

  // The picture at `src` (against `baseurl`, else the page), decoded once;
  // nullptr when it cannot be read or decoded.
  cairo_surface_t* Image(const std::string& src, const char* baseurl);

  // A font's metrics, found once for each description.
  litehtml::font_metrics Metrics(Font* font);

  std::string uri_;
  std::string base_;
  std::string folder_;                   // the page's, which holds all it may read
  std::uint64_t linked_bytes_left_ = 0;  // of the page's share of files and pixels
  std::int64_t pixels_left_ = 0;
  PangoLayout* layout_ = nullptr;
  std::vector<Clip> clips_;
  std::map<std::string, cairo_surface_t*> images_;
  mutable std::vector<Gradient> gradients_;
  mutable int depth_ = 0;
};

}  // namespace ui::page
