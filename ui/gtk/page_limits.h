// The limits of a welcome page, beyond which it is refused with an error
// rather than laid out: how deep its elements and tables nest and how many
// boxes float, measured before the renderer builds or lays out the page,
// and the cell spans brought into the range a browser takes.  And the one
// error the user sees for a page that is not shown.
#pragma once

#include <litehtml.h>

#include <chrono>
#include <exception>
#include <new>
#include <string>

#include "os/error.h"

namespace ui::page {

// The error for the user when the page is not shown, and why ("" for no
// reason known).
os::Error Refused(const std::string& why);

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

// How long building the page's boxes (its styles applied, its text
// measured), and then each layout, may take: past it the work stops (the
// document's container throws LayoutTooLong from the calls that measure
// text) and the page is refused.  A welcome page takes milliseconds.
inline constexpr std::chrono::milliseconds kMaxLayoutTime{2000};
// The time allowed: kMaxLayoutTime unless a test has set another
// (OverrideLayoutTime, page.h).
std::chrono::milliseconds LayoutTime();
struct LayoutTooLong : std::exception {
  const char* what() const noexcept override { return "it takes more than 2 s to lay out"; }
};

// The page's text as the renderer is to read it (cell spans brought into
// range), or the error when it nests deeper than the limits; measured
// before the renderer's parser builds it.
os::Result<std::string> WithinSourceLimits(const std::string& utf8);

// The error when the document, its styles applied, lays out tables nested
// too deep or too many floating boxes.
os::Status WithinStyledLimits(const litehtml::element::ptr& root);

}  // namespace ui::page
