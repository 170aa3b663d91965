// Where an archive's entry goes below the destination, and the rules that
// keep every entry inside it.
#include <glib.h>

#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/archive.h"
#include "os/posix/archive_parts.h"

namespace os::archive_parts {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The names of a link's target, split as PartsOf splits (both separators).
std::deque<std::string> TargetParts(const std::string& target) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= target.size()) {
    size_t end = start;
    while (end < target.size() && !IsSeparator(target[end])) ++end;
    parts.emplace_back(target, start, end - start);
    start = end + 1;
  }
  return parts;
}

bool IsAbsolute(const std::string& target) {
  return target.empty() || IsSeparator(target[0]) ||
         (target.size() >= 2 && g_ascii_isalpha(target[0]) && target[1] == ':');
}

}  // namespace

std::vector<std::string> PartsOf(const std::string& name) {
  const auto unsafe = [&](const char* why) {
    throw ArchiveError(ArchiveProblem::kUnsafeEntry, name, why);
  };
  if (name.empty()) unsafe("an entry without a name");
  if (IsSeparator(name[0])) unsafe("an absolute path");
  if (name.size() >= 2 && g_ascii_isalpha(name[0]) && name[1] == ':') unsafe("a drive letter");
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const std::string part = name.substr(start, end - start);
    if (part == "..") unsafe("a path that leads out of the folder (\"..\")");
    if (!part.empty() && part != ".") {
      gchar* native = g_filename_from_utf8(part.c_str(), -1, nullptr, nullptr, nullptr);
      if (native == nullptr) unsafe("a name the file system cannot hold");
      parts.emplace_back(native);
      g_free(native);
    }
    start = end + 1;
  }
  if (parts.empty()) unsafe("an entry without a name");
  return parts;
}

// Whether a link in the folder `at` (names below the destination) pointing
// at `target` resolves inside the destination, following each link it
// meets on the way as the system would: a link passed through may lead
// elsewhere than its name suggests ("d/b" -> ".." makes "d/b/../.." climb
// out).  A chain longer than the system follows counts as leaving.  The
// installer and the checker decide every link with this, each with the
// links it knows (the destination's, or the archive's own).
bool LinkResolvesInside(std::vector<std::string> at, const std::string& target,
                        const LinkLookup& link_at) {
  constexpr int kMostLinks = 40;  // as the system's own limit
  if (IsAbsolute(target)) return false;
  std::deque<std::string> left = TargetParts(target);
  int followed = 0;
  while (!left.empty()) {
    std::string part = std::move(left.front());
    left.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    at.push_back(std::move(part));
    if (std::optional<std::string> next = link_at(at)) {
      if (++followed > kMostLinks || IsAbsolute(*next)) return false;
      at.pop_back();
      std::deque<std::string> more = TargetParts(*next);
      left.insert(left.begin(), more.begin(), more.end());
    }
  }
  return true;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& p : parts) path += (path.empty() ? "" : "/") + p;
  return path;
}

std::vector<std::string> EntryRules::Check(const EntryFacts& entry, const LinkLookup& link_at,
                                           std::string* link_target) {
  const std::string& name = entry.name;
  std::vector<std::string> parts = PartsOf(name);
  if (entry.hard_link) throw ArchiveError(ArchiveProblem::kUnsupported, name, "a hard link");
  const unsigned type = entry.type;
  if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
    throw ArchiveError(ArchiveProblem::kUnsafeEntry, name, "a device file or FIFO");
  }
  for (size_t i = 1; i < parts.size() && !links_.empty(); ++i) {
    if (links_.count(Joined({parts.begin(), parts.begin() + static_cast<long>(i)})) != 0) {
      throw ArchiveError(ArchiveProblem::kUnsafeEntry, name, "a path through a symbolic link");
    }
  }
  if (type != AE_IFLNK) return parts;
  gchar* native = g_filename_from_utf8(entry.link.c_str(), -1, nullptr, nullptr, nullptr);
  if (native == nullptr) {
    throw ArchiveError(ArchiveProblem::kUnsafeEntry, name, "a name the file system cannot hold");
  }
  Link link{parts, name, native};
  g_free(native);
  Judge(link, link_at);
  links_[Joined(parts)] = link.target;
  if (link_target != nullptr) *link_target = link.target;
  order_.push_back(std::move(link));
  return parts;
}

const EntryRules::Link* EntryRules::Finish(const LinkLookup& link_at) const {
  for (const Link& link : order_) {
    if (!LinkResolvesInside({link.parts.begin(), link.parts.end() - 1}, link.target, link_at))
      return &link;
  }
  return nullptr;
}

LinkLookup EntryRules::OwnLinks() const {
  return [this](const std::vector<std::string>& parts) -> std::optional<std::string> {
    const auto it = links_.find(Joined(parts));
    if (it == links_.end()) return std::nullopt;
    return it->second;
  };
}

void EntryRules::Refuse(const Link& link) {
  throw ArchiveError(ArchiveProblem::kUnsafeEntry, link.name,
                     "a symbolic link that leads outside the folder");
}

void EntryRules::Judge(const Link& link, const LinkLookup& link_at) {
  if (!LinkResolvesInside({link.parts.begin(), link.parts.end() - 1}, link.target, link_at))
    Refuse(link);
}

}  // namespace os::archive_parts
