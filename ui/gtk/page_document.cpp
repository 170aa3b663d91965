// The welcome page's document container (see page_document.h).
#include "ui/gtk/page_document.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "os/files.h"
#include "os/picture.h"
#include "ui/gtk/page_limits.h"

namespace ui::page {

std::string Trim(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t\r\n\f");
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(" \t\r\n\f");
  return std::string(s.substr(first, last - first + 1));
}

namespace {

// Style sheets and pictures a page may pull in: more than any welcome page
// needs, little enough to read at once.
constexpr std::uint64_t kMaxLinkedFile = std::uint64_t{16} * 1024 * 1024;
// All that one page pulls in, each file read once: a page naming thousands
// of files is shown without those past this.
constexpr std::uint64_t kMaxLinkedBytes = std::uint64_t{64} * 1024 * 1024;
// The pixels of all of a page's pictures: two of the largest decoded
// (128 MB as the page holds them); pictures past this are not shown.
constexpr std::int64_t kMaxPagePixels = 2 * os::kMaxPicturePixels;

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

Document::Document(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  uri_ = uri != nullptr ? uri : "";
  base_ = uri_;
  g_free(uri);
  folder_ = os::FolderOf(path);
  linked_bytes_left_ = kMaxLinkedBytes;
  pixels_left_ = kMaxPagePixels;
  layout_ = pango_layout_new(SharedPangoContext());
}

PangoContext* Document::SharedPangoContext() {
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

Document::~Document() {
  doc.reset();
  for (auto& [url, surface] : images_) {
    if (surface != nullptr) cairo_surface_destroy(surface);
  }
  g_object_unref(layout_);
}

std::string Document::Resolve(const std::string& href) const {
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

litehtml::uint_ptr Document::create_font(const litehtml::tchar_t* face, int size, int weight,
                                         litehtml::font_style italic, unsigned int decoration,
                                         litehtml::font_metrics* fm) {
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

void Document::delete_font(litehtml::uint_ptr handle) {
  auto* font = FromHandle<Font>(handle);
  if (font == nullptr) return;
  pango_font_description_free(font->description);
  delete font;
}

int Document::text_width(const litehtml::tchar_t* text, litehtml::uint_ptr handle) {
  if (std::chrono::steady_clock::now() > layout_deadline) throw LayoutTooLong();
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

void Document::draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text,
                         litehtml::uint_ptr handle, litehtml::web_color color,
                         const litehtml::position& pos) {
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

void Document::draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) {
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
        cairo_arc(cr, p.x + p.width / 2.0, p.y + p.height / 2.0, p.width / 2.0 - 0.5, 0, 2 * G_PI);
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

void Document::load_image(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl,
                          bool /*redraw_on_ready*/) {
  Image(src != nullptr ? src : "", baseurl);
}

void Document::get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl,
                              litehtml::size& sz) {
  cairo_surface_t* image = Image(src != nullptr ? src : "", baseurl);
  sz.width = image != nullptr ? cairo_image_surface_get_width(image) : 0;
  sz.height = image != nullptr ? cairo_image_surface_get_height(image) : 0;
}

void Document::draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) {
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

void Document::draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& b,
                            const litehtml::position& box, bool /*root*/) {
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

void Document::set_caption(const litehtml::tchar_t* caption) {
  title = caption != nullptr ? caption : "";
}

void Document::set_base_url(const litehtml::tchar_t* base_url) {
  if (base_url == nullptr || *base_url == '\0') return;
  const std::string resolved = Resolve(base_url);
  if (!resolved.empty()) base_ = resolved;
}

void Document::on_anchor_click(const litehtml::tchar_t* url, const litehtml::element::ptr& /*el*/) {
  if (on_anchor && url != nullptr) on_anchor(url);
}

void Document::set_cursor(const litehtml::tchar_t* name) {
  cursor = name != nullptr ? name : "auto";
}

void Document::transform_text(litehtml::tstring& text, litehtml::text_transform tt) {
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

void Document::import_css(litehtml::tstring& text, const litehtml::tstring& url,
                          litehtml::tstring& baseurl) {
  const std::string uri = Resolve(url);
  const std::optional<std::string> bytes = ReadLinked(uri);
  if (!bytes) return;
  text = *bytes;
  baseurl = uri;
}

void Document::set_clip(const litehtml::position& pos, const litehtml::border_radiuses& /*radius*/,
                        bool valid_x, bool valid_y) {
  clips_.push_back({pos, valid_x, valid_y});
}

void Document::del_clip() {
  if (!clips_.empty()) clips_.pop_back();
}

void Document::get_client_rect(litehtml::position& client) const {
  client = litehtml::position(0, 0, view_width, view_height);
}

std::shared_ptr<litehtml::element> Document::create_element(
    const litehtml::tchar_t* /*tag_name*/, const litehtml::string_map& /*attributes*/,
    const std::shared_ptr<litehtml::document>& /*doc*/) {
  return nullptr;
}

void Document::get_media_features(litehtml::media_features& media) const {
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

void Document::get_language(litehtml::tstring& language, litehtml::tstring& culture) const {
  language = "en";
  culture = "";
}

litehtml::tstring Document::resolve_color(const litehtml::tstring& text) const {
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

void Document::SetText(Font* font, const char* text) {
  pango_layout_set_font_description(layout_, font->description);
  pango_layout_set_text(layout_, text, -1);
}

template <typename Paint>
void Document::Clipped(cairo_t* cr, Paint paint) {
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

void Document::PaintImage(cairo_t* cr, cairo_surface_t* image, const litehtml::position& box) {
  const int iw = cairo_image_surface_get_width(image), ih = cairo_image_surface_get_height(image);
  if (iw <= 0 || ih <= 0 || box.width <= 0 || box.height <= 0) return;
  cairo_translate(cr, box.x, box.y);
  cairo_scale(cr, box.width / double(iw), box.height / double(ih));
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
}

void Document::PaintGradient(cairo_t* cr, const Gradient& g, const litehtml::background_paint& bg) {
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
    pattern =
        cairo_pattern_create_linear(cx - dx * half, cy - dy * half, cx + dx * half, cy + dy * half);
  }
  for (const Stop& s : g.stops) {
    cairo_pattern_add_color_stop_rgba(pattern, std::clamp(s.offset, 0.0, 1.0), s.r, s.g, s.b, s.a);
  }
  cairo_set_source(cr, pattern);
  cairo_paint(cr);
  cairo_pattern_destroy(pattern);
}

std::string Document::LocalPath(const std::string& uri) {
  if (uri.rfind("file:", 0) != 0) return {};
  gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  if (path == nullptr) return {};
  std::string out = path;
  g_free(path);
  return out;
}

std::optional<std::string> Document::ReadLinked(const std::string& uri) {
  const std::string path = LocalPath(uri);
  if (path.empty() || !os::IsInsideFolder(folder_, path)) return std::nullopt;
  const os::FileContent content =
      os::ReadWholeFile(path, std::min(kMaxLinkedFile, linked_bytes_left_));
  if (content.error != 0) return std::nullopt;
  linked_bytes_left_ -= std::min<std::uint64_t>(content.bytes.size(), linked_bytes_left_);
  return content.bytes;
}

cairo_surface_t* Document::Image(const std::string& src, const char* baseurl) {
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
  const std::optional<std::string> bytes = ReadLinked(uri);
  if (!bytes) return nullptr;
  const std::optional<os::PictureSize> claimed = os::PictureSizeOf(*bytes);
  if (claimed && claimed->width * claimed->height > pixels_left_) return nullptr;
  const os::Result<os::Picture> picture = os::DecodePicture(*bytes);
  if (!picture || picture->width <= 0 || picture->height <= 0) return nullptr;
  const std::int64_t pixels = std::int64_t{picture->width} * picture->height;
  if (pixels > pixels_left_) return nullptr;
  pixels_left_ -= pixels;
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

litehtml::font_metrics Document::Metrics(Font* font) {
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

}  // namespace ui::page
