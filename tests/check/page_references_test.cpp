// The files a welcome page refers to: what the packer copies with it and
// the checker looks for in the package.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "check/PageReferences.h"

namespace {

TEST(PageReferences, WhatAPageNames) {
  // Style sheets the pages below refer to, by their path from the page.
  const std::map<std::string, std::string> sheets = {
      {"css/page.css", "@import 'more.css'; body { background: URL( ../img/back.png ) }"},
      {"css/more.css", "h1 { background: url(\"../img/h1.png\") } @import url(page.css);"},
  };
  const check::ReadRelative read = [&](const std::string& path) -> std::optional<std::string> {
    const auto it = sheets.find(path);
    if (it == sheets.end()) return std::nullopt;
    return it->second;
  };
  struct Case {
    const char* what;
    const char* html;
    std::vector<std::string> paths;  // "" for one outside the page's folder
  } cases[] = {
      {"a picture, quoted or bare",
       "<IMG SRC=\"img/a.png\"><img src=b.png alt='x'>",
       {"img/a.png", "b.png"}},
      {"a table cell's and the body's background",
       "<body background='back.jpg'><td background=img/cell.gif>",
       {"back.jpg", "img/cell.gif"}},
      {"a style sheet and what it imports and names, each once, against its own folder",
       "<link rel=\"stylesheet\" href=\"css/page.css\">",
       {"css/page.css", "css/more.css", "img/h1.png", "img/back.png"}},
      {"url() in a style attribute and a <style> block",
       "<div style=\"background:url('img/d.png')\"></div><style>p{background:url(p.png)}</style>",
       {"img/d.png", "p.png"}},
      {"addresses that are no files of the package",
       "<img src=\"https://example.org/x.png\"><img src=\"data:image/png;base64,AAAA\">"
       "<a href=\"mailto:a@b\">m</a><img src=\"#top\"><img src=\"\"><a href=\"page2.htm\">",
       {}},
      {"a path with escapes, a query and a fragment, and a Windows separator",
       "<img src=\"my%20pictures/a&amp;b.png?v=2#x\"><img src=\"img\\win.png\">",
       {"my pictures/a&b.png", "img/win.png"}},
      {"paths that leave the page's folder",
       "<img src=\"../outside.png\"><img src=\"/etc/x.png\"><img src=\"C:\\x.png\">"
       "<img src=\"file:///C:/x.png\">",
       {"", "", "", ""}},
      {"a path that goes up and down again", "<img src=\"img/../img/./x.png\">", {"img/x.png"}},
      {"commented out, and a script's text",
       "<!-- <img src=\"no.png\"> --><script>"
       "var s = '<img src=\"no2.png\">';</script><script src=\"js/a.js\"></script>",
       {"js/a.js"}},
      {"an icon, a poster, an image button, an object",
       "<link rel=icon href=fav.ico><video poster=v.jpg src=v.mp4></video>"
       "<input type=image src=go.png><object data=o.swf></object>",
       {"fav.ico", "v.mp4", "v.jpg", "go.png", "o.swf"}},
      {"a tag never closed", "<img src=\"a.png\"><img src=\"b.png", {"a.png"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> paths;
    for (const check::PageReference& r : check::PageReferences(c.html, read))
      paths.push_back(r.path);
    EXPECT_EQ(paths, c.paths) << c.what;
  }
}

}  // namespace
