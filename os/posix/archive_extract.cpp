// os/archive.h on POSIX: the destination written with descriptor-relative
// calls that never follow a symbolic link below the destination.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <set>
#include <utility>

#include "os/archive.h"
#include "os/files.h"
#include "os/posix/archive_parts.h"

namespace os {

namespace archive_parts {

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The destination's tree, walked one level at a time from a descriptor of
// the destination: no symbolic link below it is ever followed.
class Tree {
 public:
  explicit Tree(const std::string& destination)
      : root_(open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (root_.get() < 0) {
      throw ArchiveError(ArchiveProblem::kWriteFailed, "",
                         NativeToUtf8(destination) + ": " + SystemReason(errno));
    }
    RemoveStaleTemporariesIn(root_.get());
  }

  // The folder holding parts[0..count), created where missing.  entry names
  // the archive entry for messages.
  int Folder(const std::vector<std::string>& parts, size_t count, const std::string& entry) {
    if (count == 0) return root_.get();
    if (cached_.get() >= 0 && cached_count_ == count &&
        std::equal(parts.begin(), parts.begin() + static_cast<long>(count), cached_parts_.begin()))
      return cached_.get();
    Fd current;
    int at = root_.get();
    for (size_t i = 0; i < count; ++i) {
      const char* name = parts[i].c_str();
      int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT) {
        if (mkdirat(at, name, 0777) != 0 && errno != EEXIST) Refuse(entry, errno);
        fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if (fd < 0) {
        const int error = errno;
        struct stat st {};
        if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
          throw ArchiveError(ArchiveProblem::kUnsafeEntry, entry, "a path through a symbolic link");
        }
        Refuse(entry, error);
      }
      current = Fd(fd);
      at = fd;
    }
    cached_ = std::move(current);
    cached_parts_.assign(parts.begin(), parts.begin() + static_cast<long>(count));
    cached_count_ = count;
    if (cleaned_.insert(cached_parts_).second) RemoveStaleTemporariesIn(cached_.get());
    return cached_.get();
  }

  [[noreturn]] static void Refuse(const std::string& entry, int error) {
    throw ArchiveError(ArchiveProblem::kWriteFailed, entry, SystemReason(error));
  }

  // The target of the link at parts, as the destination holds it now.  The
  // folders on the way are real ones (LinkResolvesInside replaces each link
  // it meets by its target before going on).
  std::optional<std::string> LinkAt(const std::vector<std::string>& parts) const {
    Fd current;
    int at = root_.get();
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      const int fd = openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return std::nullopt;
      current = Fd(fd);
      at = fd;
    }
    char target[PATH_MAX];
    const ssize_t n = readlinkat(at, parts.back().c_str(), target, sizeof target);
    if (n < 0) return std::nullopt;
    return std::string(target, static_cast<size_t>(n));
  }

  // Removes the link an extraction made at parts, if it is still one.
  void RemoveLink(const std::vector<std::string>& parts) {
    const int folder = Folder(parts, parts.size() - 1, "");
    struct stat st {};
    if (fstatat(folder, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      unlinkat(folder, parts.back().c_str(), 0);
    }
  }

 private:
  Fd root_;
  std::set<std::vector<std::string>> cleaned_;  // folders rid of stale temporaries
  Fd cached_;
  std::vector<std::string> cached_parts_;
  size_t cached_count_ = 0;
};

// A name for a temporary in the entry's folder; hidden, and unlike any name
// an archive is likely to hold.
std::string TemporaryName() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char name[32];
  std::snprintf(name, sizeof name, ".pelgar-%016llx", static_cast<unsigned long long>(random()));
  return name;
}

struct Times {
  timespec at[2]{{0, UTIME_OMIT}, {0, UTIME_OMIT}};  // access, modification
  bool any = false;
};

Times TimesOf(archive_entry* entry) {
  const LibarchiveFunctions& la = Libarchive();
  Times t;
  if (la.archive_entry_mtime_is_set(entry)) {
    t.at[1] = {la.archive_entry_mtime(entry), la.archive_entry_mtime_nsec(entry)};
    t.at[0] = t.at[1];
    t.any = true;
  }
  if (la.archive_entry_atime_is_set(entry)) {
    t.at[0] = {la.archive_entry_atime(entry), la.archive_entry_atime_nsec(entry)};
    t.any = true;
  }
  return t;
}

// A temporary file or link in a folder, removed unless it was renamed into
// place.
class Temporary {
 public:
  Temporary(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
  ~Temporary() {
    if (!name_.empty()) unlinkat(folder_, name_.c_str(), 0);
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  const char* name() const { return name_.c_str(); }
  int RenameTo(const std::string& final_name) {
    if (renameat(folder_, name_.c_str(), folder_, final_name.c_str()) != 0) return errno;
    name_.clear();
    return 0;
  }

 private:
  int folder_;
  std::string name_;
};

class Extraction {
 public:
  Extraction(Reader& reader, const std::string& destination, std::uint64_t total,
             const ExtractProgress& progress, const std::atomic<bool>& cancel)
      : la_(reader.la()),
        reader_(reader),
        tree_(destination),
        total_(total),
        progress_(progress),
        cancel_(cancel) {}

  ExtractResult Run() {
    const LinkLookup on_disk = [this](const std::vector<std::string>& parts) {
      return tree_.LinkAt(parts);
    };
    while (archive_entry* entry = reader_.Next()) {
      CheckCancel();
      const std::string name = NameOf(entry);
      std::string link_target;
      const std::vector<std::string> parts = rules_.Check(entry, name, on_disk, &link_target);
      switch (la_.archive_entry_filetype(entry)) {
        case AE_IFREG:
          WriteFile(entry, name, parts);
          break;
        case AE_IFDIR:
          tree_.Folder(parts, parts.size(), name);
          folders_.push_back({parts, TimesOf(entry)});
          ++result_.folders;
          break;
        default:  // a link: the rules let nothing else through
          MakeLink(name, parts, link_target);
          break;
      }
    }
    // A later link can change where an earlier one leads: each is judged
    // again with all of them in place, and one that leads out goes.
    if (const EntryRules::Link* out = rules_.Finish(on_disk)) {
      tree_.RemoveLink(out->parts);
      EntryRules::Refuse(*out);
    }
    // Folder times last: writing into a folder changes its time.
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
      if (!it->second.any) continue;
      const int fd = tree_.Folder(it->first, it->first.size(), "");
      futimens(fd, it->second.at);
    }
    return result_;
  }

 private:
  void CheckCancel() const {
    if (cancel_.load(std::memory_order_relaxed))
      throw ArchiveError(ArchiveProblem::kCancelled, "", "");
  }

  void WriteFile(archive_entry* entry, const std::string& name,
                 const std::vector<std::string>& parts) {
    const int folder = tree_.Folder(parts, parts.size() - 1, name);
    const mode_t mode = la_.archive_entry_perm(entry) & 0777;
    std::string temp_name = TemporaryName();
    Fd fd(openat(folder, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 mode | S_IRUSR | S_IWUSR));
    if (fd.get() < 0) Tree::Refuse(name, errno);
    Temporary temp(folder, std::move(temp_name));
    // This extraction is alive: another's removal of stale temporaries
    // keeps it.  The lock goes with the process, however it ends.
    flock(fd.get(), LOCK_EX);
    std::int64_t position = 0;
    for (;;) {
      CheckCancel();
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int r = la_.archive_read_data_block(reader_.get(), &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      // A checksum that does not match is only a warning to the library.
      if (r != ARCHIVE_OK) reader_.Fail(name);
      if (offset != position && lseek(fd.get(), offset, SEEK_SET) < 0) Tree::Refuse(name, errno);
      if (!os::WriteAll(fd.get(), {static_cast<const char*>(block), size}))
        Tree::Refuse(name, errno);
      position = offset + static_cast<la_int64_t>(size);
      done_ += size;
      if (progress_) progress_(done_, total_);
    }
    // A sparse ending: the file is as long as the entry says.
    if (la_.archive_entry_size_is_set(entry) && la_.archive_entry_size(entry) > position &&
        ftruncate(fd.get(), la_.archive_entry_size(entry)) != 0) {
      Tree::Refuse(name, errno);
    }
    // The permission bits the archive asks for, less the user's mask: the
    // file was created with owner read and write so that it could be filled.
    const mode_t mask = UserMask();
    if ((mode & ~mask) != ((mode | S_IRUSR | S_IWUSR) & ~mask)) fchmod(fd.get(), mode & ~mask);
    const Times times = TimesOf(entry);
    if (times.any) futimens(fd.get(), times.at);
    if (close(fd.Release()) != 0) Tree::Refuse(name, errno);
    if (const int error = temp.RenameTo(parts.back())) Tree::Refuse(name, error);
    ++result_.files;
    result_.bytes += static_cast<std::uint64_t>(position);
  }

  void MakeLink(const std::string& name, const std::vector<std::string>& parts,
                const std::string& target) {
    const int folder = tree_.Folder(parts, parts.size() - 1, name);
    std::string temp_name = TemporaryName();
    if (symlinkat(target.c_str(), folder, temp_name.c_str()) != 0) Tree::Refuse(name, errno);
    Temporary temp(folder, std::move(temp_name));
    if (const int error = temp.RenameTo(parts.back())) Tree::Refuse(name, error);
    ++result_.files;
  }

  // The user's file mode mask, read where the system shows it: setting and
  // restoring it (the only other way) would race with other threads.
  static mode_t UserMask() {
    static const mode_t mask = [] {
      const FileContent status = ReadWholeFile("/proc/self/status");
      const size_t at = status.bytes.find("\nUmask:");
      if (at == std::string::npos) return static_cast<mode_t>(022);
      return static_cast<mode_t>(std::strtoul(status.bytes.c_str() + at + 7, nullptr, 8));
    }();
    return mask;
  }

  const LibarchiveFunctions& la_;
  Reader& reader_;
  Tree tree_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  const ExtractProgress& progress_;
  const std::atomic<bool>& cancel_;
  ExtractResult result_;
  EntryRules rules_;
  std::vector<std::pair<std::vector<std::string>, Times>> folders_;
};

}  // namespace

}  // namespace archive_parts

Result<ExtractResult, ArchiveError> ExtractArchive(const std::string& container,
                                                   const std::string& destination,
                                                   const ExtractProgress& progress,
                                                   const std::atomic<bool>& cancel) {
  using namespace archive_parts;  // NOLINT(google-build-using-namespace): this module's own
  return Caught([&] {
    // The total first, from the headers alone: reading them without the
    // data costs no decompression.
    struct statvfs fs {};
    const bool known = statvfs(destination.c_str(), &fs) == 0 && fs.f_frsize > 0;
    const std::uint64_t block = known ? fs.f_frsize : 1;
    std::uint64_t total = 0;
    std::uint64_t taken = 0;     // what the new files take, in whole blocks
    std::uint64_t replaced = 0;  // what the files they replace give back
    std::uint64_t largest = 0;   // ... but only once each is replaced
    for (const ArchiveEntry& e : Entries(container)) {
      total += e.size;
      if (e.folder) continue;
      taken += (e.size + block - 1) / block * block;
      struct stat old {};
      if (known && lstat((destination + "/" + Joined(PartsOf(e.name))).c_str(), &old) == 0 &&
          S_ISREG(old.st_mode)) {
        const auto size = static_cast<std::uint64_t>(old.st_blocks) * 512;
        replaced += size;
        largest = std::max(largest, size);
      }
    }
    // Stopped before the first byte rather than at a full disk half-way.
    if (known) {
      const std::uint64_t free = std::uint64_t{fs.f_bavail} * fs.f_frsize;
      const std::uint64_t needed = taken > replaced ? taken - replaced + largest : largest;
      if (needed > free) throw ArchiveError(needed, free);
    }
    Reader reader(container);
    return Extraction(reader, destination, total, progress, cancel).Run();
  });
}

}  // namespace os
