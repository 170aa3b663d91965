// The welcome page's renderer: arbitrary bytes as a page file are decoded,
// parsed, laid out at the view's size and painted on an image surface, at
// the top and scrolled to the bottom, with the pointer pressed on it.  The
// renderer's faults must come back as errors, never as a crash; the text it
// gives the accessibility bus is valid UTF-8 whatever the bytes.
//
// Pictures named by the page are read from beside it (one file, "p.png",
// is there) by a stand-in decoder, so that every picture path is walked
// without the system's decoder's own cost.
#include <glib.h>

#include "fuzz.h"
#include "os/picture.h"
#include "ui/gtk/charset.h"
#include "ui/gtk/page.h"

// Font configuration is read once and kept for the process; the leak
// checker of sanitized builds would report it at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

std::string& PagePath() {
  static std::string path;
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzz::RemoveScratchAtExit();
  PagePath() = os::JoinPath(fuzz::Scratch(), "page.htm");
  FILE* picture = std::fopen(os::JoinPath(fuzz::Scratch(), "p.png").c_str(), "wb");
  if (picture != nullptr) {
    std::fputs("picture", picture);
    std::fclose(picture);
  }
  os::OverridePictureDecoder([](std::string_view bytes) -> os::Result<os::Picture> {
    if (bytes.empty()) return os::Error(os::Utf8("empty"));
    os::Picture p;
    p.width = 3;
    p.height = 2;
    p.rgba.assign(3 * 2 * 4, static_cast<std::uint8_t>(bytes.size()));
    return p;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string utf8 =
      ui::PageToUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  FUZZ_CHECK(g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), nullptr) ||
             utf8.find('\0') != std::string::npos);
  os::Result<std::unique_ptr<ui::page::Page>> page = ui::page::Page::Create(utf8, PagePath());
  if (!page) return 0;
  ui::page::Page& p = **page;
  p.on_link = [&p](const std::string& href) { (void)p.Resolve(href); };
  constexpr int kWidth = 337, kHeight = 201;
  if (!p.Layout(kWidth, kHeight)) return 0;
  // One surface for every input, as the window's is: a fresh one each time
  // would spend the run mapping and clearing memory.
  static cairo_surface_t* const surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  const int bottom = std::max(0, p.height() - kHeight);
  for (const int scroll : {0, bottom}) {
    if (!p.Paint(cr, 0, scroll, {0, scroll, kWidth, kHeight})) break;
  }
  cairo_destroy(cr);
  const std::string text = p.Text();
  FUZZ_CHECK(g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr));
  for (const ui::page::Link& link : p.links()) {
    if (link.boxes.empty()) continue;
    const ui::page::Box& b = link.boxes.front();
    p.MouseMove(b.x + 1, b.y + 1);
    p.MouseDown(b.x + 1, b.y + 1);
    p.MouseUp(b.x + 1, b.y + 1);
    (void)p.AnchorTop(link.href);
  }
  p.MouseLeave();
  return 0;
}
