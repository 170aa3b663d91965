// The files a welcome page refers to (pictures, style sheets, backgrounds),
// as the page views load them: relative to the page, from the page's own
// folder.  The packer copies them along with the page; the checker tells
// which of them the package lacks.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace check {

struct PageReference {
  std::string written;  // as the page or style sheet writes it
  std::string path;     // '/' between folders, relative to the page's folder;
                        // "" when it points outside that folder
};

// Reads a file relative to the page's folder ('/' between folders);
// nothing when it is not there or cannot be read.
using ReadRelative = std::function<std::optional<std::string>(const std::string& path)>;

// The local files the page refers to, each once, in the order met: <img>,
// <input type=image>, <video poster>, <source>, <audio>, <embed>, <object
// data>, <script>, <link rel=stylesheet|icon>, any element's background,
// and url() and @import in style attributes, <style> and the style sheets
// themselves (read through `read`, relative to each sheet's folder).
// Addresses with a scheme (https:, data:, mailto:, ...), and those that are
// only a fragment or query, are not files of the package.
std::vector<PageReference> PageReferences(std::string_view html, const ReadRelative& read);

}  // namespace check
