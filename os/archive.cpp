// The parts of os/archive.h that are the same on every system.
#include "os/archive.h"

namespace os {

namespace {

std::string Sentence(ArchiveProblem problem, const std::string& entry, const std::string& detail) {
  std::string text;
  switch (problem) {
    case ArchiveProblem::kUnreadable:
      text = "the archive cannot be read";
      break;
    case ArchiveProblem::kDamaged:
      text = "the archive is damaged";
      break;
    case ArchiveProblem::kUnsupported:
      text = "the archive uses a method that is not supported";
      break;
    case ArchiveProblem::kUnsafeEntry:
      text = "the archive holds an unsafe entry";
      break;
    case ArchiveProblem::kNotForContainer:
      text =
          "the container program cannot extract an entry that is encrypted or packed with a "
          "method other than stored and deflated";
      break;
    case ArchiveProblem::kWriteFailed:
      text = "a file could not be written";
      break;
    case ArchiveProblem::kNoRoom:
      text = "the destination has too little free space";
      break;
    case ArchiveProblem::kCancelled:
      text = "the extraction was cancelled";
      break;
  }
  if (!entry.empty()) text += " (" + entry + ")";
  if (!detail.empty()) text += ": " + detail;
  return text;
}

}  // namespace

// The base class is initialised first, so Sentence reads entry and detail before they are moved
// into the members.
ArchiveError::ArchiveError(ArchiveProblem problem, std::string entry, std::string detail)
    : Error(Utf8(Sentence(problem, entry, detail))),
      problem_(problem),
      entry_(std::move(entry)),
      detail_(std::move(detail)) {}

ArchiveError::ArchiveError(std::uint64_t needed, std::uint64_t free)
    : ArchiveError(ArchiveProblem::kNoRoom, "",
                   "needs " + Megabytes(needed) + ", " + Megabytes(free) + " are free") {
  // A delegating constructor can't initialise members in its list, so the exact byte counts are
  // set here; the message holds only rounded figures.
  needed_ = needed;
  free_ = free;
}

std::uint64_t TenthsOfMegabytes(std::uint64_t bytes) {
  // Rounded to the nearest tenth, a tie to the even one, as "%.1f" does;
  // by hand: formatted output would bring the C library's printf engine
  // (about 25 KB) into the Windows program.
  constexpr std::uint64_t kMiB = std::uint64_t{1024} * 1024;
  const std::uint64_t scaled = bytes % kMiB * 10;
  std::uint64_t tenths = bytes / kMiB * 10 + scaled / kMiB;
  const std::uint64_t rest = scaled % kMiB;
  if (rest > kMiB / 2 || (rest == kMiB / 2 && tenths % 2 == 1)) ++tenths;
  return tenths;
}

std::string Megabytes(std::uint64_t bytes) {
  const std::uint64_t tenths = TenthsOfMegabytes(bytes);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

}  // namespace os
