// The welcome page's renderer (see page.h): litehtml's document container,
// painting with cairo and measuring and drawing text with pango.
#include "ui/gtk/page.h"

#include <glib.h>
#include <gumbo.h>
#include <litehtml.h>
#include <litehtml/el_text.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>

#include "os/files.h"
#include "os/picture.h"

namespace resources {
extern const std::string_view kPageStyle;  // the default look of HTML elements
}

namespace ui::page {

namespace {

// Style sheets and pictures a page may pull in: more than any welcome page
// needs, little enough to read at once.
constexpr std::uint64_t kMaxLinkedFile = std::uint64_t{16} * 1024 * 1024;

// A box's far edges in floating point: a hostile page's lengths put its
// boxes near the ends of int, where the layout's own right() and bottom()
// overflow.
double RightOf(const litehtml::position& p) { return double(p.x) + double(p.width); }
double BottomOf(const litehtml::position& p) { return double(p.y) + double(p.height); }

// A colour that stands for a gradient: the style parser takes
// "linear-gradient(...)" for a colour and asks the container to resolve it;
// the answer is a colour no page uses (alpha 1, a marker in red), whose
// green and blue number the gradient.
constexpr litehtml::byte kGradientMarker = 0x47;

struct Stop {
  double offset = 0;
  double r = 0, g = 0, b = 0, a = 1;
};

struct Gradient {
  bool radial = false;
  double angle = 180;  // degrees, CSS: 0 up, 90 right, 180 down
  std::vector<Stop> stops;
};

std::string Trim(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t\r\n\f");
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(" \t\r\n\f");
  return std::string(s.substr(first, last - first + 1));
}

// Splits at commas outside parentheses.
std::vector<std::string> SplitArguments(std::string_view s) {
  std::vector<std::string> parts;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '(') ++depth;
    if (s[i] == ')') --depth;
    if (s[i] == ',' && depth == 0) {
      parts.push_back(Trim(s.substr(start, i - start)));
      start = i + 1;
    }
  }
  parts.push_back(Trim(s.substr(start)));
  return parts;
}

// A CSS gradient ("linear-gradient(to right, #fff, red 40%)"), or none
// when the text is no gradient this renderer reads.
std::optional<Gradient> ParseGradient(const std::string& text, litehtml::document_container* self) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return static_cast<char>(g_ascii_tolower(c)); });
  Gradient g;
  size_t open = lower.find('(');
  const size_t close = lower.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  const std::string name = Trim(std::string_view(lower).substr(0, open));
  if (name.find("radial-gradient") != std::string::npos) {
    g.radial = true;
  } else if (name.find("linear-gradient") == std::string::npos) {
    return std::nullopt;
  }
  std::vector<std::string> args =
      SplitArguments(std::string_view(text).substr(open + 1, close - open - 1));
  if (args.empty()) return std::nullopt;
  // A first argument that is a direction or an angle, or a radial shape.
  std::string first = args.front();
  std::transform(first.begin(), first.end(), first.begin(),
                 [](char c) { return static_cast<char>(g_ascii_tolower(c)); });
  bool direction = false;
  if (first.rfind("to ", 0) == 0) {
    const bool top = first.find("top") != std::string::npos;
    const bool bottom = first.find("bottom") != std::string::npos;
    const bool left = first.find("left") != std::string::npos;
    const bool right = first.find("right") != std::string::npos;
    const double x = right ? 1 : left ? -1 : 0;
    const double y = bottom ? 1 : top ? -1 : 0;
    g.angle = std::atan2(x, -y) * 180 / G_PI;
    direction = true;
  } else if (first.size() > 3 && first.compare(first.size() - 3, 3, "deg") == 0) {
    g.angle = g_ascii_strtod(first.c_str(), nullptr);
    direction = true;
  } else if (g.radial && (first.find("circle") != std::string::npos ||
                          first.find("ellipse") != std::string::npos ||
                          first.find(" at ") != std::string::npos || first.rfind("at ", 0) == 0)) {
    direction = true;
  }
  if (direction) args.erase(args.begin());
  for (const std::string& arg : args) {
    // "colour [position]": the colour may hold blanks inside parentheses.
    std::string colour = arg;
    double offset = -1;
    const size_t paren = arg.rfind(')');
    const size_t blank = arg.find_last_of(' ');
    if (blank != std::string::npos && (paren == std::string::npos || blank > paren)) {
      colour = Trim(std::string_view(arg).substr(0, blank));
      const std::string position = Trim(std::string_view(arg).substr(blank + 1));
      if (!position.empty() && position.back() == '%') {
        offset = g_ascii_strtod(position.c_str(), nullptr) / 100;
      }
    }
    const litehtml::web_color c = litehtml::web_color::from_string(colour.c_str(), self);
    g.stops.push_back({offset, c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0});
  }
  if (g.stops.empty()) return std::nullopt;
  // Stops without a position are spread evenly between their neighbours.
  if (g.stops.front().offset < 0) g.stops.front().offset = 0;
  if (g.stops.back().offset < 0) g.stops.back().offset = 1;
  for (size_t i = 1; i < g.stops.size(); ++i) {
    if (g.stops[i].offset >= 0) continue;
    size_t next = i;
    while (g.stops[next].offset < 0) ++next;
    const double from = g.stops[i - 1].offset;
    const double step = (g.stops[next].offset - from) / static_cast<double>(next - i + 1);
    for (size_t k = i; k < next; ++k)
      g.stops[k].offset = from + step * static_cast<double>(k - i + 1);
  }
  return g;
}

// litehtml passes fonts and drawing contexts as integers.
template <class T>
T* FromHandle(litehtml::uint_ptr handle) {
  return reinterpret_cast<T*>(handle);  // NOLINT(performance-no-int-to-ptr)
}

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

void RoundedRectangle(cairo_t* cr, const litehtml::position& box,
                      const litehtml::border_radiuses& r) {
  const double x = box.x, y = box.y, w = box.width, h = box.height;
  if (r.top_left_x == 0 && r.top_right_x == 0 && r.bottom_left_x == 0 && r.bottom_right_x == 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  const auto corner = [cr](double cx, double cy, double radius, double from) {
    if (radius <= 0) {
      cairo_line_to(cr, cx, cy);
    } else {
      cairo_arc(cr, cx, cy, radius, from, from + G_PI / 2);
    }
  };
  cairo_new_sub_path(cr);
  const double tl = std::min({double(r.top_left_x), w / 2, h / 2});
  const double tr = std::min({double(r.top_right_x), w / 2, h / 2});
  const double br = std::min({double(r.bottom_right_x), w / 2, h / 2});
  const double bl = std::min({double(r.bottom_left_x), w / 2, h / 2});
  if (tl > 0)
    corner(x + tl, y + tl, tl, G_PI);
  else
    cairo_move_to(cr, x, y);
  if (tr > 0)
    corner(x + w - tr, y + tr, tr, -G_PI / 2);
  else
    cairo_line_to(cr, x + w, y);
  if (br > 0)
    corner(x + w - br, y + h - br, br, 0);
  else
    cairo_line_to(cr, x + w, y + h);
  if (bl > 0)
    corner(x + bl, y + h - bl, bl, G_PI / 2);
  else
    cairo_line_to(cr, x, y + h);
  cairo_close_path(cr);
}

void SetColour(cairo_t* cr, const litehtml::web_color& c) {
  cairo_set_source_rgba(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0);
}

}  // namespace

// The document with its container: what litehtml calls back to measure,
// draw and fetch.
class Document final : public litehtml::document_container {
 public:
  explicit Document(const std::string& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    uri_ = uri != nullptr ? uri : "";
    base_ = uri_;
    g_free(uri);
    layout_ = pango_layout_new(SharedPangoContext());
  }

  // One text context for every page, made once: its fonts and their
  // metrics are found once.
  static PangoContext* SharedPangoContext() {
    static PangoContext* context = [] {
      PangoContext* c = pango_font_map_create_context(pango_cairo_font_map_get_default());
      // Unhinted metrics and positions, so that words are measured and
      // placed as a browser places them, whatever the screen's settings.
      cairo_font_options_t* options = cairo_font_options_create();
      cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
      cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
      cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
      pango_cairo_context_set_font_options(c, options);
      cairo_font_options_destroy(options);
      pango_context_set_round_glyph_positions(c, FALSE);
      return c;
    }();
    return context;
  }

  ~Document() {
    doc.reset();
    for (auto& [url, surface] : images_) {
      if (surface != nullptr) cairo_surface_destroy(surface);
    }
    g_object_unref(layout_);
  }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  litehtml::document::ptr doc;
  std::string title;
  std::string cursor = "auto";
  std::function<void(const std::string&)> on_anchor;
  int view_width = 0;
  int view_height = 0;
  const std::string& uri() const { return uri_; }

  // An absolute URI for `href` against the page (or its <base>).
  std::string Resolve(const std::string& href) const {
    GError* error = nullptr;
    gchar* resolved = g_uri_resolve_relative(base_.c_str(), href.c_str(), G_URI_FLAGS_NONE, &error);
    if (resolved == nullptr) {
      g_clear_error(&error);
      return {};
    }
    std::string out = resolved;
    g_free(resolved);
    return out;
  }

  litehtml::uint_ptr create_font(const litehtml::tchar_t* face, int size, int weight,
                                 litehtml::font_style italic, unsigned int decoration,
                                 litehtml::font_metrics* fm) override {
    std::string families;
    for (const char c : std::string_view(face != nullptr ? face : "")) {
      if (c != '"' && c != '\'') families.push_back(c);
    }
    auto* font = new Font;
    font->description = pango_font_description_new();
    pango_font_description_set_family(font->description,
                                      families.empty() ? "sans-serif" : families.c_str());
    pango_font_description_set_absolute_size(font->description,
                                             std::clamp(size, 1, 2000) * double(PANGO_SCALE));
    pango_font_description_set_weight(font->description,
                                      static_cast<PangoWeight>(std::clamp(weight, 100, 1000)));
    pango_font_description_set_style(font->description, italic == litehtml::fontStyleItalic
                                                            ? PANGO_STYLE_ITALIC
                                                            : PANGO_STYLE_NORMAL);
    font->decoration = decoration;
    font->metrics = Metrics(font);
    font->metrics.draw_spaces = decoration != litehtml::font_decoration_none;
    if (fm != nullptr) *fm = font->metrics;
    return reinterpret_cast<litehtml::uint_ptr>(font);
  }

  void delete_font(litehtml::uint_ptr handle) override {
    auto* font = FromHandle<Font>(handle);
    if (font == nullptr) return;
    pango_font_description_free(font->description);
    delete font;
  }

  int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr handle) override {
    auto* font = FromHandle<Font>(handle);
    if (font == nullptr || text == nullptr) return 0;
    const auto [known, added] = font->widths.try_emplace(text, 0);
    if (!added) return known->second;
    SetText(font, text);
    PangoRectangle logical;
    pango_layout_get_extents(layout_, nullptr, &logical);
    known->second = static_cast<int>((std::int64_t{logical.width} + PANGO_SCALE / 2) / PANGO_SCALE);
    return known->second;
  }

  void draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr handle,
                 litehtml::web_color color, const litehtml::position& pos) override {
    auto* cr = FromHandle<cairo_t>(hdc);
    auto* font = FromHandle<Font>(handle);
    if (cr == nullptr || font == nullptr || text == nullptr) return;
    SetText(font, text);
    PangoAttrList* attributes = pango_attr_list_new();
    if (font->decoration & litehtml::font_decoration_underline) {
      pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    }
    if (font->decoration & litehtml::font_decoration_linethrough) {
      pango_attr_list_insert(attributes, pango_attr_strikethrough_new(TRUE));
    }
    if (font->decoration & litehtml::font_decoration_overline) {
      pango_attr_list_insert(attributes, pango_attr_overline_new(PANGO_OVERLINE_SINGLE));
    }
    pango_layout_set_attributes(layout_, attributes);
    pango_attr_list_unref(attributes);
    const double baseline = pango_layout_get_baseline(layout_) / double(PANGO_SCALE);
    Clipped(cr, [&] {
      SetColour(cr, color);
      cairo_move_to(cr, pos.x, BottomOf(pos) - font->metrics.descent - baseline);
      pango_cairo_show_layout(cr, layout_);
    });
    pango_layout_set_attributes(layout_, nullptr);
  }

  int pt_to_px(int pt) const override { return static_cast<int>(std::lround(pt * 96.0 / 72.0)); }
  // A browser's defaults: 16 pixels, sans-serif.
  int get_default_font_size() const override { return 16; }
  const litehtml::tchar_t* get_default_font_name() const override { return "sans-serif"; }

  void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) override {
    auto* cr = FromHandle<cairo_t>(hdc);
    if (cr == nullptr) return;
    if (!marker.image.empty()) {
      if (cairo_surface_t* image = Image(marker.image, marker.baseurl)) {
        Clipped(cr, [&] { PaintImage(cr, image, marker.pos); });
      }
      return;
    }
    Clipped(cr, [&] {
      SetColour(cr, marker.color);
      const litehtml::position& p = marker.pos;
      switch (marker.marker_type) {
        case litehtml::list_style_type_circle:
          cairo_set_line_width(cr, 1);
          cairo_arc(cr, p.x + p.width / 2.0, p.y + p.height / 2.0, p.width / 2.0 - 0.5, 0,
                    2 * G_PI);
          cairo_stroke(cr);
          break;
        case litehtml::list_style_type_disc:
          cairo_arc(cr, p.x + p.width / 2.0, p.y + p.height / 2.0, p.width / 2.0, 0, 2 * G_PI);
          cairo_fill(cr);
          break;
        case litehtml::list_style_type_square:
          cairo_rectangle(cr, p.x, p.y, p.width, p.height);
          cairo_fill(cr);
          break;
        default:
          break;  // numbered markers are drawn as text
      }
    });
  }

  void load_image(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl,
                  bool /*redraw_on_ready*/) override {
    Image(src != nullptr ? src : "", baseurl);
  }

  void get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl,
                      litehtml::size& sz) override {
    cairo_surface_t* image = Image(src != nullptr ? src : "", baseurl);
    sz.width = image != nullptr ? cairo_image_surface_get_width(image) : 0;
    sz.height = image != nullptr ? cairo_image_surface_get_height(image) : 0;
  }

  void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) override {
    auto* cr = FromHandle<cairo_t>(hdc);
    if (cr == nullptr) return;
    Clipped(cr, [&] {
      RoundedRectangle(cr, bg.border_box, bg.border_radius);
      cairo_clip(cr);
      cairo_rectangle(cr, bg.clip_box.x, bg.clip_box.y, bg.clip_box.width, bg.clip_box.height);
      cairo_clip(cr);
      if (bg.color.alpha == 1 && bg.color.red == kGradientMarker) {
        const size_t index = size_t(bg.color.green) << 8 | bg.color.blue;
        if (index < gradients_.size()) PaintGradient(cr, gradients_[index], bg);
      } else if (bg.color.alpha > 0) {
        SetColour(cr, bg.color);
        cairo_paint(cr);
      }
      if (bg.image.empty()) return;
      cairo_surface_t* image = Image(bg.image, bg.baseurl.c_str());
      if (image == nullptr || bg.image_size.width <= 0 || bg.image_size.height <= 0) return;
      const double sx = bg.image_size.width / double(cairo_image_surface_get_width(image));
      const double sy = bg.image_size.height / double(cairo_image_surface_get_height(image));
      cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image);
      cairo_matrix_t matrix;
      cairo_matrix_init_scale(&matrix, 1 / sx, 1 / sy);
      cairo_matrix_translate(&matrix, -bg.position_x, -bg.position_y);
      cairo_pattern_set_matrix(pattern, &matrix);
      const bool repeat_x = bg.repeat == litehtml::background_repeat_repeat ||
                            bg.repeat == litehtml::background_repeat_repeat_x;
      const bool repeat_y = bg.repeat == litehtml::background_repeat_repeat ||
                            bg.repeat == litehtml::background_repeat_repeat_y;
      cairo_pattern_set_extend(pattern,
                               repeat_x || repeat_y ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_NONE);
      cairo_set_source(cr, pattern);
      // One direction of repetition: the tiles are kept to their row or
      // column.
      const litehtml::position& c = bg.clip_box;
      const double x = repeat_x ? c.x : bg.position_x;
      const double w = repeat_x ? c.width : bg.image_size.width;
      const double y = repeat_y ? c.y : bg.position_y;
      const double h = repeat_y ? c.height : bg.image_size.height;
      cairo_rectangle(cr, x, y, w, h);
      cairo_fill(cr);
      cairo_pattern_destroy(pattern);
    });
  }

  void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& b,
                    const litehtml::position& box, bool /*root*/) override {
    auto* cr = FromHandle<cairo_t>(hdc);
    if (cr == nullptr) return;
    Clipped(cr, [&] {
      const auto side = [cr](const litehtml::border& border, double x0, double y0, double x1,
                             double y1) {
        if (border.width <= 0 || border.style <= litehtml::border_style_hidden) return;
        SetColour(cr, border.color);
        cairo_set_line_width(cr, border.width);
        // In floating point: a hostile page's widths come near the end of int.
        const double dash =
            double(border.width) * (border.style == litehtml::border_style_dotted ? 1 : 3);
        if (border.style == litehtml::border_style_dotted ||
            border.style == litehtml::border_style_dashed) {
          cairo_set_dash(cr, &dash, 1, 0);
        }
        cairo_move_to(cr, x0, y0);
        cairo_line_to(cr, x1, y1);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
      };
      const double l = box.x, t = box.y, r = RightOf(box), btm = BottomOf(box);
      side(b.top, l, t + b.top.width / 2.0, r, t + b.top.width / 2.0);
      side(b.bottom, l, btm - b.bottom.width / 2.0, r, btm - b.bottom.width / 2.0);
      side(b.left, l + b.left.width / 2.0, t, l + b.left.width / 2.0, btm);
      side(b.right, r - b.right.width / 2.0, t, r - b.right.width / 2.0, btm);
    });
  }

  void set_caption(const litehtml::tchar_t* caption) override {
    title = caption != nullptr ? caption : "";
  }
  void set_base_url(const litehtml::tchar_t* base_url) override {
    if (base_url == nullptr || *base_url == '\0') return;
    const std::string resolved = Resolve(base_url);
    if (!resolved.empty()) base_ = resolved;
  }
  void link(const std::shared_ptr<litehtml::document>& /*doc*/,
            const litehtml::element::ptr& /*el*/) override {}
  void on_anchor_click(const litehtml::tchar_t* url,
                       const litehtml::element::ptr& /*el*/) override {
    if (on_anchor && url != nullptr) on_anchor(url);
  }
  void set_cursor(const litehtml::tchar_t* name) override {
    cursor = name != nullptr ? name : "auto";
  }

  void transform_text(litehtml::tstring& text, litehtml::text_transform tt) override {
    gchar* out = nullptr;
    switch (tt) {
      case litehtml::text_transform_uppercase:
        out = g_utf8_strup(text.c_str(), -1);
        break;
      case litehtml::text_transform_lowercase:
        out = g_utf8_strdown(text.c_str(), -1);
        break;
      case litehtml::text_transform_capitalize: {
        if (text.empty()) return;
        const gchar* next = g_utf8_next_char(text.c_str());
        const size_t first = static_cast<size_t>(next - text.c_str());
        gchar* upper = g_utf8_strup(text.c_str(), static_cast<gssize>(first));
        text = std::string(upper) + text.substr(std::min(first, text.size()));
        g_free(upper);
        return;
      }
      default:
        return;
    }
    text = out;
    g_free(out);
  }

  // Style sheets from local files beside the page; nothing from the network.
  void import_css(litehtml::tstring& text, const litehtml::tstring& url,
                  litehtml::tstring& baseurl) override {
    const std::string uri = Resolve(url);
    const std::string path = LocalPath(uri);
    if (path.empty()) return;
    const os::FileContent content = os::ReadWholeFile(path, kMaxLinkedFile);
    if (content.error != 0) return;
    text = content.bytes;
    baseurl = uri;
  }

  void set_clip(const litehtml::position& pos, const litehtml::border_radiuses& /*radius*/,
                bool valid_x, bool valid_y) override {
    clips_.push_back({pos, valid_x, valid_y});
  }
  void del_clip() override {
    if (!clips_.empty()) clips_.pop_back();
  }

  void get_client_rect(litehtml::position& client) const override {
    client = litehtml::position(0, 0, view_width, view_height);
  }

  std::shared_ptr<litehtml::element> create_element(
      const litehtml::tchar_t* /*tag_name*/, const litehtml::string_map& /*attributes*/,
      const std::shared_ptr<litehtml::document>& /*doc*/) override {
    return nullptr;
  }

  void get_media_features(litehtml::media_features& media) const override {
    media.type = litehtml::media_type_screen;
    media.width = view_width;
    media.height = view_height;
    media.device_width = view_width;
    media.device_height = view_height;
    media.color = 8;
    media.monochrome = 0;
    media.color_index = 256;
    media.resolution = 96;
  }

  void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override {
    language = "en";
    culture = "";
  }

  // Gradients (and any colour the parser does not know) come here.
  litehtml::tstring resolve_color(const litehtml::tstring& text) const override {
    if (text.find("gradient(") == std::string::npos || depth_ > 0) return {};
    ++depth_;  // the gradient's own colours are resolved by the same parser
    std::optional<Gradient> g = ParseGradient(text, const_cast<Document*>(this));
    --depth_;
    if (!g || gradients_.size() > 0xFFFF) return {};
    const size_t index = gradients_.size();
    gradients_.push_back(std::move(*g));
    char marker[64];
    std::snprintf(marker, sizeof marker, "rgba(%d,%zu,%zu,0.0045)", kGradientMarker, index >> 8,
                  index & 0xFF);
    return marker;
  }

 private:
  void SetText(Font* font, const char* text) {
    pango_layout_set_font_description(layout_, font->description);
    pango_layout_set_text(layout_, text, -1);
  }

  // Runs `paint` inside the clips litehtml has set.
  template <typename Paint>
  void Clipped(cairo_t* cr, Paint paint) {
    cairo_save(cr);
    for (const Clip& c : clips_) {
      const double x = c.valid_x ? c.box.x : -1e6, w = c.valid_x ? c.box.width : 2e6;
      const double y = c.valid_y ? c.box.y : -1e6, h = c.valid_y ? c.box.height : 2e6;
      cairo_rectangle(cr, x, y, w, h);
      cairo_clip(cr);
    }
    paint();
    cairo_restore(cr);
  }

  static void PaintImage(cairo_t* cr, cairo_surface_t* image, const litehtml::position& box) {
    const int iw = cairo_image_surface_get_width(image), ih = cairo_image_surface_get_height(image);
    if (iw <= 0 || ih <= 0 || box.width <= 0 || box.height <= 0) return;
    cairo_translate(cr, box.x, box.y);
    cairo_scale(cr, box.width / double(iw), box.height / double(ih));
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
  }

  void PaintGradient(cairo_t* cr, const Gradient& g, const litehtml::background_paint& bg) {
    const litehtml::position& b = bg.border_box;
    cairo_pattern_t* pattern = nullptr;
    if (g.radial) {
      const double cx = b.x + b.width / 2.0, cy = b.y + b.height / 2.0;
      const double radius = std::hypot(b.width / 2.0, b.height / 2.0);
      pattern = cairo_pattern_create_radial(cx, cy, 0, cx, cy, std::max(radius, 1.0));
    } else {
      // The CSS gradient line: through the centre at the angle, long enough
      // that the corners get the first and last colours.
      const double a = g.angle * G_PI / 180;
      const double dx = std::sin(a), dy = -std::cos(a);
      const double half = (std::abs(b.width * dx) + std::abs(b.height * dy)) / 2;
      const double cx = b.x + b.width / 2.0, cy = b.y + b.height / 2.0;
      pattern = cairo_pattern_create_linear(cx - dx * half, cy - dy * half, cx + dx * half,
                                            cy + dy * half);
    }
    for (const Stop& s : g.stops) {
      cairo_pattern_add_color_stop_rgba(pattern, std::clamp(s.offset, 0.0, 1.0), s.r, s.g, s.b,
                                        s.a);
    }
    cairo_set_source(cr, pattern);
    cairo_paint(cr);
    cairo_pattern_destroy(pattern);
  }

  // A local file's path for a file: URI, "" for anything else.
  static std::string LocalPath(const std::string& uri) {
    if (uri.rfind("file:", 0) != 0) return {};
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (path == nullptr) return {};
    std::string out = path;
    g_free(path);
    return out;
  }

  // The picture at `src` (against `baseurl`, else the page), decoded once;
  // nullptr when it cannot be read or decoded.
  cairo_surface_t* Image(const std::string& src, const char* baseurl) {
    std::string uri;
    if (baseurl != nullptr && *baseurl != '\0') {
      gchar* resolved = g_uri_resolve_relative(baseurl, src.c_str(), G_URI_FLAGS_NONE, nullptr);
      if (resolved != nullptr) uri = resolved;
      g_free(resolved);
    } else {
      uri = Resolve(src);
    }
    const auto found = images_.find(uri);
    if (found != images_.end()) return found->second;
    cairo_surface_t*& surface = images_[uri];
    const std::string path = LocalPath(uri);
    if (path.empty()) return nullptr;
    const os::FileContent content = os::ReadWholeFile(path, kMaxLinkedFile);
    if (content.error != 0) return nullptr;
    const os::Result<os::Picture> picture = os::DecodePicture(content.bytes);
    if (!picture || picture->width <= 0 || picture->height <= 0) return nullptr;
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, picture->width, picture->height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(surface);
      surface = nullptr;
      return nullptr;
    }
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < picture->height; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<size_t>(y) * stride);
      const std::uint8_t* in = picture->rgba.data() + static_cast<size_t>(y) * picture->width * 4;
      for (int x = 0; x < picture->width; ++x, in += 4) {
        const std::uint32_t a = in[3];
        const auto pre = [a](std::uint32_t v) { return (v * a + 127) / 255; };
        row[x] = a << 24 | pre(in[0]) << 16 | pre(in[1]) << 8 | pre(in[2]);
      }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
  }

  // A font's metrics, found once for each description.
  litehtml::font_metrics Metrics(Font* font) {
    static std::map<std::string, litehtml::font_metrics> known;
    gchar* key = pango_font_description_to_string(font->description);
    const auto [at, added] = known.try_emplace(key);
    g_free(key);
    litehtml::font_metrics& m = at->second;
    if (!added) return m;
    PangoFont* loaded = pango_context_load_font(SharedPangoContext(), font->description);
    if (loaded != nullptr) {
      PangoFontMetrics* metrics = pango_font_get_metrics(loaded, nullptr);
      m.ascent = PANGO_PIXELS_CEIL(pango_font_metrics_get_ascent(metrics));
      m.descent = PANGO_PIXELS_CEIL(pango_font_metrics_get_descent(metrics));
      pango_font_metrics_unref(metrics);
      g_object_unref(loaded);
    }
    m.height = m.ascent + m.descent;
    SetText(font, "x");
    PangoRectangle ink;
    pango_layout_get_pixel_extents(layout_, &ink, nullptr);
    m.x_height = ink.height > 0 ? ink.height : m.ascent / 2;
    return m;
  }

  std::string uri_;
  std::string base_;
  PangoLayout* layout_ = nullptr;
  std::vector<Clip> clips_;
  std::map<std::string, cairo_surface_t*> images_;
  mutable std::vector<Gradient> gradients_;
  mutable int depth_ = 0;
};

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
  int elements = 0;
  int tables = 0;
  std::vector<Rewrite> spans;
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

// The error for the user when the page is not shown, and why ("" for no
// reason known).
os::Error Refused(const std::string& why) {
  return os::Error(os::Utf8("The welcome page cannot be shown" + (why.empty() ? "" : ": " + why)));
}

os::Error TablesTooDeep() {
  return Refused("its tables are nested more than " + std::to_string(kMaxTableNesting) + " deep");
}

// Runs `work`, turning what the renderer throws into the error for the user.
template <typename Work>
os::Status Guarded(Work work) {
  try {
    work();
    return {};
  } catch (const std::bad_alloc&) {
    return Refused("out of memory");
  } catch (const std::exception& e) {
    return Refused(e.what());
  } catch (...) {
    return Refused("");
  }
}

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
  // Deep nesting is refused before the parser sees it (a generous bound
  // first, from the text alone), then by the depth the parser builds.
  Nesting nesting{TagDepth(utf8, size_t{4} * kMaxDepth), 0, {}};
  const os::Status measured = Guarded([&] {
    if (nesting.elements <= 4 * kMaxDepth) nesting = NestingOf(utf8);
  });
  if (!measured) return measured.error();
  if (nesting.elements > kMaxDepth) {
    return Refused("its elements are nested more than " + std::to_string(kMaxDepth) + " deep");
  }
  if (nesting.tables > kMaxTableNesting) return TablesTooDeep();
  const os::Status parsed = Guarded([&] {
    // The default style sheet, parsed once.
    static litehtml::context* context = [] {
      auto* c = new litehtml::context;
      c->load_master_stylesheet(std::string(resources::kPageStyle).c_str());
      return c;
    }();
    d.doc = litehtml::document::createFromUTF8(Rewritten(utf8, std::move(nesting.spans)).c_str(),
                                               &d, context);
  });
  if (!parsed) return parsed.error();
  if (!d.doc) return Refused("it cannot be read");
  // What is laid out as a table is known only with the styles applied: a
  // cell inside a cell with no <table> (in <svg>, or by `display`) also
  // makes a table of its own around it.
  const Styled shape = StyledShape(d.doc->root());
  if (std::max(shape.tables, shape.cells) > kMaxTableNesting) return TablesTooDeep();
  if (shape.floats > kMaxFloats) {
    return Refused("it has more than " + std::to_string(kMaxFloats) + " floating boxes");
  }
  d.on_anchor = [p = page.get()](const std::string& href) {
    if (p->on_link) p->on_link(href);
  };
  return page;
}

os::Status Page::Layout(int width, int view_height) {
  Document& d = *doc_;
  d.view_width = std::max(width, 1);
  d.view_height = std::max(view_height, 1);
  os::Status laid = Guarded([&] {
    d.doc->media_changed();
    d.doc->render(d.view_width);
  });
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
