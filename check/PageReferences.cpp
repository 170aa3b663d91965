// check/PageReferences.h: a scan of tags and their attributes (comments
// skipped, quoted or bare values, entities in values undone), and of url()
// and @import in style text.  It need not build a document: it asks only
// which addresses the page names.
#include "check/PageReferences.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace check {

namespace {

constexpr size_t kMaxReferences = 1000;  // a page that names more is not a welcome page

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string LowerCopy(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), Lower);
  return out;
}

bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The few entities a path may hold.
std::string Unescape(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '&') {
      const std::pair<std::string_view, char> named[] = {
          {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
      bool done = false;
      for (const auto& [name, c] : named) {
        if (v.substr(i, name.size()) == name) {
          out += c;
          i += name.size() - 1;
          done = true;
          break;
        }
      }
      if (done) continue;
    }
    out += v[i];
  }
  return out;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The path an address names relative to `folder` (the referring file's
// folder, '/' at its end or ""), or "" when it leaves the page's folder;
// nothing when it is no file.
std::optional<std::string> Resolve(std::string address, const std::string& folder) {
  while (!address.empty() && Space(address.front())) address.erase(0, 1);
  while (!address.empty() && Space(address.back())) address.pop_back();
  if (const size_t cut = address.find_first_of("?#"); cut != std::string::npos) address.resize(cut);
  if (address.empty()) return std::nullopt;
  // A scheme: letters, digits, + - . after a letter, then ':'; one letter
  // before ':' is a drive.
  const size_t colon = address.find(':');
  if (colon != std::string::npos && colon > 1 &&
      std::isalpha(static_cast<unsigned char>(address[0])) &&
      std::all_of(address.begin(), address.begin() + static_cast<long>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      })) {
    if (LowerCopy(address.substr(0, colon)) != "file") return std::nullopt;
    return std::string();  // a file named by its absolute address
  }
  std::string decoded;
  for (size_t i = 0; i < address.size(); ++i) {
    if (address[i] == '%' && i + 2 < address.size() && Hex(address[i + 1]) >= 0 &&
        Hex(address[i + 2]) >= 0) {
      decoded += static_cast<char>(Hex(address[i + 1]) * 16 + Hex(address[i + 2]));
      i += 2;
    } else {
      decoded += address[i] == '\\' ? '/' : address[i];
    }
  }
  if (decoded.front() == '/' || colon != std::string::npos) return std::string();
  std::vector<std::string> parts;
  const std::string whole = folder + decoded;
  size_t at = 0;
  while (at <= whole.size()) {
    size_t end = whole.find('/', at);
    if (end == std::string::npos) end = whole.size();
    const std::string part = whole.substr(at, end - at);
    if (part == "..") {
      if (parts.empty()) return std::string();
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  if (parts.empty() || whole.back() == '/') return std::nullopt;  // a folder
  std::string path;
  for (const std::string& part : parts) path += (path.empty() ? "" : "/") + part;
  return path;
}

class Scan {
 public:
  explicit Scan(const ReadRelative& read) : read_(read) {}

  std::vector<PageReference> found;

  void Html(std::string_view html) {
    size_t i = 0;
    while (i < html.size() && found.size() < kMaxReferences) {
      const size_t open = html.find('<', i);
      if (open == std::string_view::npos) return;
      if (html.substr(open, 4) == "<!--") {
        const size_t end = html.find("-->", open + 4);
        if (end == std::string_view::npos) return;
        i = end + 3;
        continue;
      }
      i = Tag(html, open + 1);
    }
  }

  void Css(std::string_view css, const std::string& folder) {
    for (size_t i = 0; i < css.size() && found.size() < kMaxReferences;) {
      if (css.substr(i, 2) == "/*") {
        const size_t end = css.find("*/", i + 2);
        if (end == std::string_view::npos) return;
        i = end + 2;
        continue;
      }
      const std::string head = LowerCopy(css.substr(i, 7));
      if (head.starts_with("url(")) {
        size_t end = css.find(')', i + 4);
        if (end == std::string_view::npos) return;
        std::string v(css.substr(i + 4, end - i - 4));
        v = Unquote(v);
        Add(v, folder, false);
        i = end + 1;
      } else if (head == "@import") {
        size_t j = i + 7;
        while (j < css.size() && Space(css[j])) ++j;
        if (j < css.size() && (css[j] == '"' || css[j] == '\'')) {
          const size_t end = css.find(css[j], j + 1);
          if (end == std::string_view::npos) return;
          Add(std::string(css.substr(j + 1, end - j - 1)), folder, true);
          i = end + 1;
        } else {
          i = j;  // url(...) follows, read as such
        }
      } else {
        ++i;
      }
    }
  }

 private:
  static std::string Unquote(std::string v) {
    while (!v.empty() && Space(v.front())) v.erase(0, 1);
    while (!v.empty() && Space(v.back())) v.pop_back();
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    return v;
  }

  // Reads the tag after '<' at `at`; returns where scanning goes on.
  size_t Tag(std::string_view html, size_t at) {
    size_t i = at;
    while (i < html.size() && !Space(html[i]) && html[i] != '>' && html[i] != '/') ++i;
    const std::string name = LowerCopy(html.substr(at, i - at));
    std::vector<std::pair<std::string, std::string>> attributes;
    while (i < html.size() && html[i] != '>') {
      if (Space(html[i]) || html[i] == '/') {
        ++i;
        continue;
      }
      const size_t start = i;
      while (i < html.size() && !Space(html[i]) && html[i] != '=' && html[i] != '>' &&
             html[i] != '/')
        ++i;
      std::string key = LowerCopy(html.substr(start, i - start));
      while (i < html.size() && Space(html[i])) ++i;
      std::string value;
      if (i < html.size() && html[i] == '=') {
        ++i;
        while (i < html.size() && Space(html[i])) ++i;
        if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
          const size_t end = html.find(html[i], i + 1);
          if (end == std::string_view::npos) return html.size();
          value = std::string(html.substr(i + 1, end - i - 1));
          i = end + 1;
        } else {
          const size_t begin = i;
          while (i < html.size() && !Space(html[i]) && html[i] != '>') ++i;
          value = std::string(html.substr(begin, i - begin));
        }
      }
      if (key.empty()) {
        ++i;
        continue;
      }
      attributes.emplace_back(std::move(key), Unescape(value));
    }
    const size_t after = i < html.size() ? i + 1 : html.size();
    const auto get = [&](const char* key) -> const std::string* {
      for (const auto& [k, v] : attributes)
        if (k == key) return &v;
      return nullptr;
    };
    const auto add = [&](const char* key, bool css) {
      if (const std::string* v = get(key)) Add(*v, "", css);
    };
    if (name == "img" || name == "script" || name == "embed" || name == "audio" ||
        name == "source" || name == "track" || name == "video" ||
        (name == "input" && get("type") != nullptr && LowerCopy(*get("type")) == "image")) {
      add("src", false);
    }
    if (name == "video") add("poster", false);
    if (name == "object") add("data", false);
    if (name == "link" && get("rel") != nullptr) {
      const std::string rel = LowerCopy(*get("rel"));
      if (rel.find("stylesheet") != std::string::npos) add("href", true);
      if (rel.find("icon") != std::string::npos) add("href", false);
    }
    add("background", false);
    if (const std::string* style = get("style")) Css(*style, "");
    if (name == "style" || name == "script") {
      // Their text is not markup: it runs to the closing tag.
      const std::string close = "</" + name;
      size_t end = after;
      while (end < html.size() && LowerCopy(html.substr(end, close.size())) != close) ++end;
      if (name == "style") Css(html.substr(after, end - after), "");
      return end;
    }
    return after;
  }

  void Add(const std::string& written, const std::string& folder, bool css) {
    const std::optional<std::string> path = Resolve(written, folder);
    if (!path || found.size() >= kMaxReferences) return;
    const std::string key = path->empty() ? "\n" + written : *path;
    if (!seen_.insert(key).second) return;
    found.push_back({written, *path});
    if (css && !path->empty()) {
      if (const std::optional<std::string> sheet = read_(*path)) {
        const size_t slash = path->rfind('/');
        Css(*sheet, slash == std::string::npos ? "" : path->substr(0, slash + 1));
      }
    }
  }

  const ReadRelative& read_;
  std::set<std::string> seen_;
};

}  // namespace

std::vector<PageReference> PageReferences(std::string_view html, const ReadRelative& read) {
  Scan scan(read);
  scan.Html(html);
  return std::move(scan.found);
}

}  // namespace check
