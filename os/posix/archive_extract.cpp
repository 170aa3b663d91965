// os/archive.h on POSIX: the destination written with descriptor-relative
// calls that never follow a symbolic link below the destination.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "os/archive.h"
#include "os/files.h"
#include "os/posix/archive_parts.h"

namespace os {

namespace archive_parts {

namespace {

// The destination's tree, walked one level at a time from a descriptor of
// the destination: no symbolic link below it is ever followed.
class Tree {
 public:
  Tree(const std::string& destination, ExtractionObserver* observer)
      : root_(open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), observer_(observer) {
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
        if (observer_ != nullptr) {
          const std::vector<std::string> made(parts.begin(),
                                              parts.begin() + static_cast<long>(i) + 1);
          if (const Status told = observer_->MakingFolder(Joined(made)); !told)
            throw ArchiveError(ArchiveProblem::kWriteFailed, entry, told.error().what());
        }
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

  // The folder holding parts[0..count), made already, opened for another
  // thread (the cache is this thread's): no link on the way is followed.
  Fd OpenFolder(const std::vector<std::string>& parts, size_t count,
                const std::string& entry) const {
    Fd current(fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
    for (size_t i = 0; i < count && current.get() >= 0; ++i) {
      current = Fd(
          openat(current.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (current.get() < 0) Refuse(entry, errno);
    return current;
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

  // The entry's parts as the destination holds them, as Windows matches
  // names: a part that is there in another letter case takes that entry's
  // name (os::PickCaseMatch), the rest stay as written.  The names this
  // extraction makes count as being there from then on, so that `a.txt`
  // and `A.TXT` in one archive are one file, as on Windows.  `folder`: the
  // last part is a folder too.
  std::vector<std::string> Resolve(const std::vector<std::string>& parts, bool folder,
                                   const std::string& entry) {
    std::vector<std::string> out;
    out.reserve(parts.size());
    bool on_disk = true;  // the folder `out` names was there before this extraction
    for (size_t i = 0; i < parts.size(); ++i) {
      auto known = names_.find(out);
      if (known == names_.end()) {
        Names listed;
        if (on_disk) listed = List(Folder(out, out.size(), entry));
        known = names_.emplace(out, std::move(listed)).first;
      }
      const bool want_folder = folder || i + 1 < parts.size();
      std::vector<NameCandidate>& bucket = known->second[CaseKey(parts[i])];
      if (const NameCandidate* pick = PickCaseMatch(parts[i], want_folder, bucket)) {
        out.push_back(pick->name);
        on_disk = on_disk && pick->folder;
      } else {
        bucket.push_back({parts[i], want_folder});
        out.push_back(parts[i]);
        on_disk = false;
      }
    }
    return out;
  }

  // Removes the link an extraction made at parts, if it is still one.
  void RemoveLink(const std::vector<std::string>& raw) {
    const std::vector<std::string> parts = Resolve(raw, false, "");
    const int folder = Folder(parts, parts.size() - 1, "");
    struct stat st {};
    if (fstatat(folder, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      unlinkat(folder, parts.back().c_str(), 0);
    }
  }

 private:
  // A folder's entries by CaseKey.
  using Names = std::unordered_map<std::string, std::vector<NameCandidate>>;

  static Names List(int folder) {
    Names names;
    const int own = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return names;
    DIR* dir = fdopendir(own);
    if (dir == nullptr) {
      close(own);
      return names;
    }
    while (const dirent* entry = readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      const bool is_folder =
          fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      names[CaseKey(name)].push_back({std::string(name), is_folder});
    }
    closedir(dir);
    return names;
  }

  Fd root_;
  ExtractionObserver* observer_;
  std::map<std::vector<std::string>, Names> names_;  // the folders Resolve has seen
  std::set<std::vector<std::string>> cleaned_;       // folders rid of stale temporaries
  Fd cached_;
  std::vector<std::string> cached_parts_;
  size_t cached_count_ = 0;
};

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
  void Name(std::string name) { name_ = std::move(name); }
  int RenameTo(const std::string& final_name) {
    if (renameat(folder_, name_.c_str(), folder_, final_name.c_str()) != 0) return errno;
    name_.clear();
    return 0;
  }

 private:
  int folder_;
  std::string name_;
};

// The user's file mode mask, read where the system shows it: setting and
// restoring it (the only other way) would race with other threads.
mode_t UserMask() {
  static const mode_t mask = [] {
    const FileContent status = ReadWholeFile("/proc/self/status");
    const size_t at = status.bytes.find("\nUmask:");
    if (at == std::string::npos) return static_cast<mode_t>(022);
    return static_cast<mode_t>(std::strtoul(status.bytes.c_str() + at + 7, nullptr, 8));
  }();
  return mask;
}

// What the extraction's threads tell its observer once a file is in place:
// the path each entry took, and the file's size and CRC-32.
class Reporter {
 public:
  explicit Reporter(ExtractionObserver& observer) : observer_(observer) {}
  ExtractionObserver& observer() { return observer_; }
  void Took(const EntryFacts& entry, std::string path) {
    const std::lock_guard<std::mutex> lock(mutex_);
    paths_[&entry] = std::move(path);
  }
  void Wrote(const EntryFacts& entry, std::uint64_t size, std::uint32_t crc) {
    std::string path;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      const auto it = paths_.find(&entry);
      if (it == paths_.end()) return;
      path = std::move(it->second);
      paths_.erase(it);
    }
    observer_.Wrote(path, size, crc);
  }

 private:
  ExtractionObserver& observer_;
  std::mutex mutex_;
  std::unordered_map<const EntryFacts*, std::string> paths_;
};

// The CRC-32 of `count` zero bytes after `crc`: the holes of a sparse file.
std::uint32_t Crc32OfZeros(std::uint64_t count, std::uint32_t crc) {
  static const unsigned char zeros[4096] = {};
  while (count > 0) {
    const auto n = static_cast<size_t>(std::min<std::uint64_t>(count, sizeof zeros));
    crc = Crc32(zeros, n, crc);
    count -= n;
  }
  return crc;
}

// A file written into a temporary in its folder and renamed into place once
// whole, with the entry's permission bits and times.  Any thread may write
// one; a writer that is not finished removes its temporary.  With a
// reporter, the file's CRC-32 is taken as it is written and told once the
// file is in place.
class FileWriter {
 public:
  // Locked before it has a name: this extraction is alive, and another's
  // removal of stale temporaries keeps it; the lock goes with the process,
  // however it ends, and the temporary is then removed at once.
  FileWriter(int folder, const EntryFacts& entry, Reporter* reporter)
      : entry_(entry), temp_(folder, ""), reporter_(reporter) {
    std::string name;
    fd_ = Fd(CreateLockedTemporary(folder, entry.perm | S_IRUSR | S_IWUSR, name));
    if (fd_.get() < 0) Tree::Refuse(entry.name, errno);
    temp_.Name(std::move(name));
  }

  // Writes bytes at offset (where the last write ended, but for a sparse
  // file's holes).
  void Write(std::uint64_t offset, std::string_view bytes) {
    if (offset != position_ && lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
      Tree::Refuse(entry_.name, errno);
    if (!os::WriteAll(fd_.get(), bytes)) Tree::Refuse(entry_.name, errno);
    if (reporter_ != nullptr && !caller_sums_) {
      if (offset != summed_) {
        // Written out of order: no sum of it is told.
        if (offset < summed_) reporter_ = nullptr;
        if (reporter_ != nullptr) crc_ = Crc32OfZeros(offset - summed_, crc_);
      }
      crc_ = Crc32(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), crc_);
      summed_ = offset + bytes.size();
    }
    position_ = offset + bytes.size();
  }
  void Write(std::string_view bytes) { Write(position_, bytes); }

  // Writes bytes at offset, the file's position left as it is: threads may
  // write their parts of one file at once.  `Reached` tells Finish the end.
  void WriteAt(std::uint64_t offset, std::string_view bytes) {
    if (!caller_sums_) reporter_ = nullptr;  // parts in any order: no sum of them is told
    while (!bytes.empty()) {
      const ssize_t n = pwrite(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Tree::Refuse(entry_.name, n < 0 ? errno : ENOSPC);
      bytes.remove_prefix(static_cast<size_t>(n));
      offset += static_cast<std::uint64_t>(n);
    }
  }
  void Reached(std::uint64_t end) { position_ = std::max(position_, end); }

  // The caller sums the content itself and tells the sum (Sum) before
  // Finish: the writer takes none of its own.
  void CallerSums() { caller_sums_ = true; }
  void Sum(std::uint32_t crc) {
    crc_ = crc;
    summed_ = position_;
  }

  // The file, as long as the entry says, put in its place as `final_name`;
  // the bytes written.
  std::uint64_t Finish(const std::string& final_name) {
    // A sparse ending: the file is as long as the entry says.
    if (entry_.size && *entry_.size > position_ &&
        ftruncate(fd_.get(), static_cast<off_t>(*entry_.size)) != 0) {
      Tree::Refuse(entry_.name, errno);
    }
    // The permission bits the archive asks for, less the user's mask: the
    // file was created with owner read and write so that it could be filled.
    const mode_t mode = entry_.perm;
    const mode_t mask = UserMask();
    if ((mode & ~mask) != ((mode | S_IRUSR | S_IWUSR) & ~mask)) fchmod(fd_.get(), mode & ~mask);
    if (entry_.times.any) futimens(fd_.get(), entry_.times.at);
    // Renamed while still locked: unlocked, it would look dead to another
    // extraction's clean-up.
    if (const int error = temp_.RenameTo(final_name)) Tree::Refuse(entry_.name, error);
    if (close(fd_.Release()) != 0) Tree::Refuse(entry_.name, errno);
    const std::uint64_t size = std::max(position_, entry_.size.value_or(0));
    if (reporter_ != nullptr) reporter_->Wrote(entry_, size, Crc32OfZeros(size - summed_, crc_));
    return position_;
  }

 private:
  const EntryFacts& entry_;
  Temporary temp_;
  Reporter* reporter_;
  Fd fd_;
  std::uint64_t position_ = 0;
  std::uint64_t summed_ = 0;  // the bytes crc_ covers
  std::uint32_t crc_ = 0;
  bool caller_sums_ = false;
};

// What every extraction does with the destination, in the archive's order:
// each entry held to the rules with the links already there, folders and
// links made; at the end every link judged again and the folders' times.
class Destination {
 public:
  Destination(const std::string& destination, ExtractionObserver* observer)
      : tree_(destination, observer),
        on_disk_([this](const std::vector<std::string>& parts) { return tree_.LinkAt(parts); }) {
    if (observer != nullptr) reporter_.emplace(*observer);
  }

  // Where the files' writers tell what they wrote; nullptr without an
  // observer.
  Reporter* reporter() { return reporter_ ? &*reporter_ : nullptr; }

  // The entry's parts below the destination; a folder or link made at once.
  std::vector<std::string> Take(const EntryFacts& entry) {
    std::string link_target;
    std::vector<std::string> parts = tree_.Resolve(rules_.Check(entry, on_disk_, &link_target),
                                                   entry.type == AE_IFDIR, entry.name);
    if (reporter_ && (entry.type == AE_IFREG || entry.type == AE_IFLNK)) Tell(entry, parts);
    if (entry.type == AE_IFDIR) {
      tree_.Folder(parts, parts.size(), entry.name);
      folders_.emplace_back(parts, entry.times);
      ++result_.folders;
    } else if (entry.type == AE_IFLNK) {  // the rules let no other kind through
      MakeLink(entry.name, parts, link_target);
    }
    return parts;
  }

  // The folder a file of these parts goes into.
  int FolderOf(const std::vector<std::string>& parts, const std::string& name) {
    return tree_.Folder(parts, parts.size() - 1, name);
  }
  // The same, made already, for another thread.
  Fd OpenFolderOf(const std::vector<std::string>& parts, const std::string& name) const {
    return tree_.OpenFolder(parts, parts.size() - 1, name);
  }

  void FileWritten(std::uint64_t bytes) {
    ++result_.files;
    result_.bytes += bytes;
  }

  ExtractResult Finish() {
    // A later link can change where an earlier one leads: each is judged
    // again with all of them in place, and one that leads out goes.
    if (const EntryRules::Link* out = rules_.Finish(on_disk_)) {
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
  void MakeLink(const std::string& name, const std::vector<std::string>& parts,
                const std::string& target) {
    const int folder = tree_.Folder(parts, parts.size() - 1, name);
    // Under a temporary name that its guard, locked while this process
    // lives, lets the next extraction remove if this one is killed first.
    std::string guard_name;
    std::string link_name;
    const Fd guard_fd(CreateGuardedLink(folder, target, guard_name, link_name));
    if (guard_fd.get() < 0) Tree::Refuse(name, errno);
    const Temporary guard(folder, std::move(guard_name));
    Temporary temp(folder, std::move(link_name));
    if (const int error = temp.RenameTo(parts.back())) Tree::Refuse(name, error);
    ++result_.files;
    if (reporter_) {
      reporter_->observer().Wrote(
          Joined(parts), target.size(),
          Crc32(reinterpret_cast<const unsigned char*>(target.data()), target.size()));
    }
  }

  // The observer told of the file or link about to go to parts; the one
  // there moved where it says.
  void Tell(const EntryFacts& entry, const std::vector<std::string>& parts) {
    const int folder = tree_.Folder(parts, parts.size() - 1, entry.name);
    struct stat st {};
    const bool replacing = fstatat(folder, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                           !S_ISDIR(st.st_mode);
    const std::string path = Joined(parts);
    const Result<std::string> keep = reporter_->observer().WritingFile(path, replacing);
    if (!keep) throw ArchiveError(ArchiveProblem::kWriteFailed, entry.name, keep.error().what());
    if (entry.type == AE_IFREG) reporter_->Took(entry, path);
    if (!replacing || keep->empty()) return;
    const std::vector<std::string> kept = PartsOf(*keep);
    const std::string kept_folder = Joined({kept.begin(), kept.end() - 1});
    if (kept_folder != kept_folder_key_ || kept_folder_.get() < 0) {
      kept_folder_ = Fd(fcntl(tree_.Folder(kept, kept.size() - 1, entry.name), F_DUPFD_CLOEXEC, 0));
      if (kept_folder_.get() < 0) Tree::Refuse(entry.name, errno);
      kept_folder_key_ = kept_folder;
    }
    const int from = tree_.Folder(parts, parts.size() - 1, entry.name);
    if (renameat(from, parts.back().c_str(), kept_folder_.get(), kept.back().c_str()) != 0)
      Tree::Refuse(entry.name, errno);
  }

  Tree tree_;
  std::optional<Reporter> reporter_;
  Fd kept_folder_;
  std::string kept_folder_key_;
  LinkLookup on_disk_;
  EntryRules rules_;
  ExtractResult result_;
  std::vector<std::pair<std::vector<std::string>, Times>> folders_;
};

void CheckCancel(const std::atomic<bool>& cancel) {
  if (cancel.load(std::memory_order_relaxed))
    throw ArchiveError(ArchiveProblem::kCancelled, "", "");
}

// Any archive the library reads, entry after entry as it decodes them.
ExtractResult ExtractInOrder(const std::string& container, const ContainerInfo& info,
                             const std::string& destination, std::uint64_t total,
                             const ExtractProgress& progress, const std::atomic<bool>& cancel,
                             ExtractionObserver* observer) {
  Reader reader(container, info);
  const LibarchiveFunctions& la = reader.la();
  Destination out(destination, observer);
  std::uint64_t done = 0;
  while (archive_entry* entry = reader.Next()) {
    CheckCancel(cancel);
    const EntryFacts facts = FactsOf(entry);
    const std::vector<std::string> parts = out.Take(facts);
    if (facts.type != AE_IFREG) continue;
    FileWriter file(out.FolderOf(parts, facts.name), facts, out.reporter());
    for (;;) {
      CheckCancel(cancel);
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int r = la.archive_read_data_block(reader.get(), &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      // A checksum that does not match is only a warning to the library.
      if (r != ARCHIVE_OK) reader.Fail(facts.name);
      file.Write(static_cast<std::uint64_t>(offset), {static_cast<const char*>(block), size});
      done += size;
      if (progress) progress(done, total);
    }
    out.FileWritten(file.Finish(parts.back()));
  }
  return out.Finish();
}

// Buffers of a MiB and more taken from the system and given back when
// freed: glibc's allocator would otherwise keep them in each thread's arena
// (its threshold rises to 32 MiB as large buffers are freed), and the peak
// would be the sum of what every thread ever held.
void GiveLargeBuffersBack() {
  static const bool set = mallopt(M_MMAP_THRESHOLD, 1 << 20) == 1;
  (void)set;
}

// The threads that decode zip members: as many as the process may run on.
unsigned Workers() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return static_cast<unsigned>(std::clamp(cpus, 1, 32));
}

// Files written by a pool of threads, as FileWriter does, each on its own:
// the calling thread takes the entries in the archive's order (rules,
// folders, links) and hands each file over with what makes its content.
// Memory and open descriptors are bounded; cancel, checked between blocks,
// and the first failure stop them all; the failure told is the earliest
// entry's.  Progress is told on the calling thread.
class FilePool {
 public:
  // What makes a file's content: hands it to `write` in order, block by
  // block; throws ArchiveError for content that fails.
  using Content = std::function<void(const std::function<void(std::string_view)>& write,
                                     const std::atomic<bool>& stop)>;

  FilePool(const std::vector<EntryFacts>& entries, unsigned workers, std::uint64_t total,
           const ExtractProgress& progress, const std::atomic<bool>& cancel, Reporter* reporter)
      : entries_(entries),
        total_(total),
        progress_(progress),
        cancel_(cancel),
        reporter_(reporter) {
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
    limit_ = 4 * std::max(workers, 1u);
  }
  ~FilePool() { Stop(); }
  FilePool(const FilePool&) = delete;
  FilePool& operator=(const FilePool&) = delete;

  // Hands the file of entry (its folder, known as `folder_key`, its name
  // there) to the pool.  Files of one folder go in runs (kRun files or
  // kRunMemory bytes), each run to one thread: threads that create files in
  // one folder at once wait on its lock.  false once the pool has stopped.
  // `crc`: the content's CRC-32 when `content` checks it, which the file's
  // record then takes instead of summing the bytes again.
  bool Add(size_t entry, int folder, const std::string& folder_key, std::string name,
           std::uint64_t memory, Content content, std::optional<std::uint32_t> crc = {}) {
    if (!run_.files.empty() && (folder_key != run_key_ || run_.files.size() >= kRun ||
                                run_.memory + memory > kRunMemory)) {
      Flush();
    }
    if (stop_.load()) return false;
    if (run_.files.empty()) {
      run_.folder = Fd(fcntl(folder, F_DUPFD_CLOEXEC, 0));
      if (run_.folder.get() < 0) Tree::Refuse(entries_[entry].name, errno);
      run_key_ = folder_key;
    }
    run_.files.push_back({entry, std::move(name), std::move(content), crc});
    run_.memory += memory;
    return true;
  }

  // The run gathered so far to the threads, once the memory it takes is
  // free (and a place in the queue, which bounds the open descriptors).
  void Flush() {
    if (run_.files.empty()) return;
    Job job = std::move(run_);
    run_.files.clear();
    run_.memory = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_.load() && in_flight_ > 0 &&
           (memory_ + job.memory > kMemoryBudget || in_flight_ >= limit_)) {
      Wait(lock);
    }
    if (stop_.load()) return;
    memory_ += job.memory;
    ++in_flight_;
    jobs_.push_back(std::move(job));
    work_.notify_one();
  }

  // A failure met by the calling thread at entry.
  void Fail(size_t entry, const ArchiveError& error) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_ || entry < failure_->first) failure_.emplace(entry, error);
    }
    stop_.store(true);
  }
  bool Stopped() const { return stop_.load(); }

  // Bytes the calling thread wrote itself, for the progress.
  void Wrote(std::uint64_t bytes) { done_.fetch_add(bytes, std::memory_order_relaxed); }

  // The caller's cancel passed on to the pool; the progress told.
  void Relay() {
    const std::uint64_t done = done_.load(std::memory_order_relaxed);
    if (progress_ && done != told_) progress_(told_ = done, total_);
    if (cancel_.load(std::memory_order_relaxed)) stop_.store(true);
  }

  // Waits for every file handed over, then throws the earliest failure,
  // or kCancelled; the sizes of the files written otherwise.
  std::vector<std::uint64_t> Finish() {
    Flush();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      while (in_flight_ > 0) Wait(lock);
    }
    Stop();
    if (failure_) throw failure_->second;
    CheckCancel(cancel_);
    Relay();
    return written_;
  }

 private:
  struct File {
    size_t entry;
    std::string name;  // in the folder
    Content content;
    std::optional<std::uint32_t> crc;  // the content's, as checked
  };
  struct Job {
    Fd folder{};
    std::vector<File> files;
    std::uint64_t memory = 0;
  };
  static constexpr std::uint64_t kMemoryBudget = 256u << 20;
  static constexpr size_t kRun = 64;
  static constexpr std::uint64_t kRunMemory = 8u << 20;

  // A while on the lock, the progress told and cancel passed on meanwhile.
  void Wait(std::unique_lock<std::mutex>& lock) {
    done_or_freed_.wait_for(lock, std::chrono::milliseconds(10));
    lock.unlock();
    Relay();
    lock.lock();
  }

  void Work() {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        work_.wait(lock, [this] { return !jobs_.empty() || closed_; });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      for (File& f : job.files) {
        const EntryFacts& entry = entries_[f.entry];
        try {
          if (stop_.load()) throw ArchiveError(ArchiveProblem::kCancelled, "", "");
          FileWriter file(job.folder.get(), entry, reporter_);
          if (f.crc) file.CallerSums();
          f.content(
              [&](std::string_view block) {
                file.Write(block);
                done_.fetch_add(block.size(), std::memory_order_relaxed);
              },
              stop_);
          if (f.crc) file.Sum(*f.crc);
          const std::uint64_t bytes = file.Finish(f.name);
          const std::lock_guard<std::mutex> lock(mutex_);
          written_.push_back(bytes);
        } catch (const ArchiveError& e) {
          if (e.problem() != ArchiveProblem::kCancelled) Fail(f.entry, e);
        } catch (const std::bad_alloc&) {
          Fail(f.entry, ArchiveError(ArchiveProblem::kWriteFailed, entry.name, "out of memory"));
        }
        f.content = nullptr;  // what it held goes as soon as the file is out
      }
      job.files.clear();
      const std::lock_guard<std::mutex> lock(mutex_);
      memory_ -= job.memory;
      --in_flight_;
      done_or_freed_.notify_all();
    }
  }

  // Every thread ended (the jobs left are dropped).
  void Stop() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      if (stop_.load()) {
        in_flight_ -= static_cast<unsigned>(jobs_.size());
        jobs_.clear();
      }
    }
    work_.notify_all();
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
  }

  const std::vector<EntryFacts>& entries_;
  std::uint64_t total_;
  const ExtractProgress& progress_;
  const std::atomic<bool>& cancel_;
  Reporter* reporter_;
  unsigned limit_ = 4;

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_or_freed_;
  std::deque<Job> jobs_;
  bool closed_ = false;
  std::uint64_t memory_ = 0;
  unsigned in_flight_ = 0;
  std::optional<std::pair<size_t, ArchiveError>> failure_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> done_{0};
  std::uint64_t told_ = 0;
  std::vector<std::uint64_t> written_;  // the files' sizes, as they are renamed into place
  Job run_;                             // the calling thread's, not yet handed over
  std::string run_key_;                 // its folder
  std::vector<std::thread> threads_;
};

// A zip archive whose members this module decodes itself (ZipMembers): each
// file decoded, checked and written in the pool.
ExtractResult ExtractZipMembers(int container, const std::vector<EntryFacts>& entries,
                                const std::vector<ZipMember>& members,
                                const std::string& destination, std::uint64_t total,
                                const ExtractProgress& progress, const std::atomic<bool>& cancel,
                                ExtractionObserver* observer) {
  GiveLargeBuffersBack();
  size_t files = 0;
  for (const EntryFacts& e : entries) files += e.type == AE_IFREG ? 1 : 0;
  Destination out(destination, observer);
  FilePool pool(entries, std::min<unsigned>(Workers(), static_cast<unsigned>(files)), total,
                progress, cancel, out.reporter());
  for (size_t i = 0; i < entries.size() && !pool.Stopped(); ++i) {
    pool.Relay();
    const EntryFacts& entry = entries[i];
    try {
      std::vector<std::string> parts = out.Take(entry);
      if (entry.type != AE_IFREG) continue;
      const ZipMember& member = members[i];
      const int folder = out.FolderOf(parts, entry.name);
      std::string name = std::move(parts.back());
      parts.pop_back();
      pool.Add(
          i, folder, Joined(parts), std::move(name), MemberMemory(member),
          [container, &member, &entry](const auto& write, const std::atomic<bool>& stop) {
            DecodeZipMember(container, member, entry.name, write, stop);
          },
          member.crc);
    } catch (const ArchiveError& e) {
      pool.Fail(i, e);
    }
  }
  for (const std::uint64_t bytes : pool.Finish()) out.FileWritten(bytes);
  return out.Finish();
}

// A 7z archive whose folders liblzma decodes (SevenZipFolders), in one of
// two ways:
//   - independent LZMA2 blocks: a pool of threads decodes the blocks ahead,
//     as many as kMemoryBudget holds (each block counted with its
//     dictionary and its decoder's input), while the calling thread takes
//     the entries in order and passes each folder's bytes through its
//     filter;
//   - anything else (one block, LZMA): one thread decodes the folders front
//     to back, filter included, into a ring of kPiece buffers, and the
//     calling thread takes the pieces as they come: the time is the
//     decoder's alone.
// A file whose bytes lie in one decoded piece goes to the file pool, which
// checks its CRC-32 and writes it; one that spans pieces the calling thread
// writes itself, the same way.
class SevenZipExtraction {
 public:
  SevenZipExtraction(int container, const std::vector<EntryFacts>& entries,
                     const SevenZipPlan& plan, const std::string& destination, std::uint64_t total,
                     const ExtractProgress& progress, const std::atomic<bool>& cancel,
                     ExtractionObserver* observer)
      : container_(container),
        entries_(entries),
        plan_(plan),
        out_(destination, observer),
        cancel_(cancel),
        results_(plan.blocks.size()) {
    GiveLargeBuffersBack();
    if (streamed()) {
      threads_.emplace_back([this] { Stream(); });
    } else {
      // Each decoder keeps its dictionary and input; as many as leave room
      // for a block each.
      std::uint64_t dict = 0;
      std::uint64_t largest = 0;
      for (const SevenZipBlock& b : plan_.blocks) {
        dict = std::max<std::uint64_t>(dict, std::min<std::uint64_t>(b.dict, b.size));
        largest = std::max(largest, b.size);
      }
      const std::uint64_t each = dict + SevenZipDecoder::kInput;
      const auto workers = static_cast<unsigned>(
          std::clamp<std::uint64_t>(std::min<std::uint64_t>({Workers(), plan_.blocks.size(),
                                                             kMemoryBudget / (each + largest)}),
                                    1, 32));
      decoders_ = workers * each;
      for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
    }
    files_.emplace(entries, Workers(), total, progress, cancel, out_.reporter());
  }

  ~SevenZipExtraction() {
    // The pool's jobs and owner_ hold pieces, which count against mutex_'s
    // memory: they go while it is there.
    files_.reset();
    owner_.reset();
    Stop();
  }
  SevenZipExtraction(const SevenZipExtraction&) = delete;
  SevenZipExtraction& operator=(const SevenZipExtraction&) = delete;

  ExtractResult Run() {
    size_t stream = 0;
    for (size_t i = 0; i < entries_.size() && !files_->Stopped(); ++i) {
      files_->Relay();
      const EntryFacts& entry = entries_[i];
      try {
        std::vector<std::string> parts = out_.Take(entry);
        if (entry.type == AE_IFLNK) {  // its stream holds the target, made already
          Consume(plan_.streams.sizes[stream++], entry.name, [](std::string_view) {});
          continue;
        }
        if (entry.type != AE_IFREG) continue;
        const std::uint64_t size = entry.size.value_or(0);
        const std::optional<std::uint32_t> crc =
            size > 0 ? plan_.streams.crcs[stream++] : std::nullopt;
        const int folder = out_.FolderOf(parts, entry.name);
        if (piece_at_ == piece_.size() && size > 0) NextPiece(entry.name);
        if (size <= piece_.size() - piece_at_) {
          // In the piece at hand: the pool checks and writes it.
          const std::string_view bytes = piece_.substr(piece_at_, static_cast<size_t>(size));
          piece_at_ += static_cast<size_t>(size);
          std::string name = std::move(parts.back());
          parts.pop_back();
          files_->Add(
              i, folder, Joined(parts), std::move(name), 0,
              [bytes, crc, owner = owner_, &entry](const auto& write, const std::atomic<bool>&) {
                Check(bytes, crc, entry.name);
                write(bytes);
              },
              crc);
          continue;
        }
        FileWriter file(folder, entry, out_.reporter());
        file.CallerSums();
        std::uint32_t sum = 0;
        Consume(size, entry.name, [&](std::string_view block) {
          file.Write(block);
          sum = Crc32(reinterpret_cast<const unsigned char*>(block.data()), block.size(), sum);
          files_->Wrote(block.size());
          files_->Relay();
        });
        if (crc && *crc != sum) Mismatch(entry.name);
        file.Sum(sum);
        written_.push_back(file.Finish(parts.back()));
      } catch (const ArchiveError& e) {
        files_->Fail(i, e);
      }
    }
    std::vector<std::uint64_t> written = files_->Finish();
    written.insert(written.end(), written_.begin(), written_.end());
    for (const std::uint64_t bytes : written) out_.FileWritten(bytes);
    return out_.Finish();
  }

 private:
  // What the decoders and the decoded blocks hold at most (the peak RSS is
  // a little above: the program itself and the files in the pool).
  static constexpr std::uint64_t kMemoryBudget = 288u << 20;
  // The ring a folder decoded front to back goes through.
  static constexpr size_t kPiece = 256u << 10;
  static constexpr size_t kRing = 128;

  static std::uint64_t Memory(const SevenZipBlock& b) { return b.size; }
  bool streamed() const { return plan_.blocks.empty(); }
  [[noreturn]] static void Mismatch(const std::string& entry) {
    throw ArchiveError(ArchiveProblem::kDamaged, entry, "its checksum does not match (CRC-32)");
  }
  static void Check(std::string_view bytes, const std::optional<std::uint32_t>& crc,
                    const std::string& entry) {
    if (crc && *crc != Crc32(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()))
      Mismatch(entry);
  }

  // Hands n bytes of the archive's streams to `take`, block by block, in
  // order; a block that fails names the entry.
  void Consume(std::uint64_t n, const std::string& entry,
               const std::function<void(std::string_view)>& take) {
    while (n > 0) {
      if (piece_at_ == piece_.size()) NextPiece(entry);
      const auto size = static_cast<size_t>(std::min<std::uint64_t>(n, piece_.size() - piece_at_));
      take(piece_.substr(piece_at_, size));
      piece_at_ += size;
      n -= size;
    }
  }

  // Memory that counts against the budget until the last holder lets go.
  std::shared_ptr<const void> Held(const std::shared_ptr<const void>& bytes, std::uint64_t size) {
    return {bytes.get(), [this, bytes, size](const void*) {
              const std::lock_guard<std::mutex> lock(mutex_);
              memory_ -= size;
              // The room goes to the next blocks at once: the calling thread
              // may be waiting for one.
              QueueAheadLocked();
            }};
  }

  void NextPiece(const std::string& entry) {
    CheckCancel(cancel_);
    if (streamed()) {
      NextStreamedPiece(entry);
      return;
    }
    if (next_ == plan_.blocks.size()) {
      throw ArchiveError(ArchiveProblem::kDamaged, entry, "the archive's data end early");
    }
    QueueAhead();
    files_->Flush();  // the files gathered are written while the block is awaited
    Buffer decoded;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!results_[next_].done) {
        decoded_.wait_for(lock, std::chrono::milliseconds(10));
        lock.unlock();
        files_->Relay();
        CheckCancel(cancel_);
        lock.lock();
      }
      if (results_[next_].error) {
        const ArchiveError& e = *results_[next_].error;
        throw ArchiveError(e.problem(), entry, e.detail());
      }
      decoded = std::move(results_[next_].bytes);
    }
    const SevenZipBlock& block = plan_.blocks[next_];
    const bool last_of_folder =
        next_ + 1 == plan_.blocks.size() || plan_.blocks[next_ + 1].folder != block.folder;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ++next_;
    }
    piece_at_ = 0;
    const auto bytes = std::make_shared<Buffer>(std::move(decoded));
    if (!plan_.folders[block.folder].x86) {
      owner_ = Held(bytes, block.size);
      piece_ = {reinterpret_cast<const char*>(bytes->data.get()), bytes->size};
      QueueAhead();
      return;
    }
    // Filtered into a string of its own, the block's bytes freed.
    const auto filtered = std::make_shared<std::string>();
    filtered->reserve(bytes->size + 64);
    if (!filter_) filter_ = std::make_unique<X86Filter>();
    try {
      filter_->Feed(bytes->data.get(), bytes->size, *filtered);
      if (last_of_folder) {
        filter_->Finish(*filtered);
        filter_.reset();
      }
    } catch (const ArchiveError& e) {
      throw ArchiveError(e.problem(), entry, e.detail());
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      memory_ += filtered->size();
      memory_ -= block.size;
    }
    owner_ = Held(filtered, filtered->size());
    piece_ = *filtered;
    QueueAhead();
  }

  // The next piece of the folders decoded front to back, once there.
  void NextStreamedPiece(const std::string& entry) {
    Piece piece;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      while (pieces_.empty() && !stream_error_ && !stream_ended_) {
        decoded_.wait_for(lock, std::chrono::milliseconds(10));
        lock.unlock();
        files_->Relay();
        CheckCancel(cancel_);
        lock.lock();
      }
      if (pieces_.empty()) {
        if (stream_error_) {
          throw ArchiveError(stream_error_->problem(), entry, stream_error_->detail());
        }
        throw ArchiveError(ArchiveProblem::kDamaged, entry, "the archive's data end early");
      }
      piece = std::move(pieces_.front());
      pieces_.pop_front();
    }
    // The buffer goes back to the ring when the last holder lets go.
    unsigned char* const data = piece.data.release();
    owner_ = std::shared_ptr<const void>(data, [this](const void* p) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        ring_.emplace_back(static_cast<unsigned char*>(const_cast<void*>(p)));
      }
      room_.notify_one();
    });
    piece_ = {reinterpret_cast<const char*>(data), piece.size};
    piece_at_ = 0;
  }

  // The folders decoded front to back into the ring's buffers.
  void Stream() {
    try {
      SevenZipDecoder decoder;
      for (const SevenZipFolderData& folder : plan_.folders) {
        decoder.Start(container_, folder);
        while (decoder.Left() > 0) {
          std::unique_ptr<unsigned char[]> buffer;
          {
            std::unique_lock<std::mutex> lock(mutex_);
            room_.wait(lock, [this] { return closed_ || !ring_.empty() || buffers_ < kRing; });
            if (closed_) return;
            if (!ring_.empty()) {
              buffer = std::move(ring_.back());
              ring_.pop_back();
            } else {
              ++buffers_;
            }
          }
          if (!buffer) buffer = std::make_unique_for_overwrite<unsigned char[]>(kPiece);
          const size_t n = decoder.Read(buffer.get(), kPiece);
          {
            const std::lock_guard<std::mutex> lock(mutex_);
            pieces_.push_back({std::move(buffer), n});
          }
          decoded_.notify_all();
        }
        // A folder of nothing: its end is read all the same.
        if (folder.size == 0) decoder.Read(nullptr, 0);
      }
      const std::lock_guard<std::mutex> lock(mutex_);
      stream_ended_ = true;
    } catch (const ArchiveError& e) {
      const std::lock_guard<std::mutex> lock(mutex_);
      stream_error_ = e;
    } catch (const std::bad_alloc&) {
      const std::lock_guard<std::mutex> lock(mutex_);
      stream_error_ = ArchiveError(ArchiveProblem::kWriteFailed, "", "out of memory");
    }
    decoded_.notify_all();
  }

  // Blocks handed to the pool ahead of the writing, as far as the memory
  // allows (always the next one).
  void QueueAhead() {
    const std::lock_guard<std::mutex> lock(mutex_);
    QueueAheadLocked();
  }
  void QueueAheadLocked() {
    while (queued_ < plan_.blocks.size() &&
           (queued_ <= next_ ||
            decoders_ + memory_ + Memory(plan_.blocks[queued_]) <= kMemoryBudget)) {
      memory_ += Memory(plan_.blocks[queued_]);
      jobs_.push_back(queued_++);
      work_.notify_one();
    }
  }

  void Work() {
    SevenZipDecoder decoder;  // kept from block to block, and its dictionary
    for (;;) {
      size_t block = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        work_.wait(lock, [this] { return !jobs_.empty() || closed_; });
        if (closed_) return;
        block = jobs_.front();
        jobs_.pop_front();
      }
      Result result;
      try {
        result.bytes = DecodeSevenZipBlock(decoder, container_, plan_.blocks[block]);
      } catch (const ArchiveError& e) {
        result.error = e;
      } catch (const std::bad_alloc&) {
        result.error = ArchiveError(ArchiveProblem::kWriteFailed, "", "out of memory");
      }
      result.done = true;
      const std::lock_guard<std::mutex> lock(mutex_);
      results_[block] = std::move(result);
      decoded_.notify_all();
    }
  }

  void Stop() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    work_.notify_all();
    room_.notify_all();
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
  }

  struct Piece {
    std::unique_ptr<unsigned char[]> data;
    size_t size = 0;
  };
  struct Result {
    bool done = false;
    Buffer bytes;
    std::optional<ArchiveError> error;
  };

  int container_;
  const std::vector<EntryFacts>& entries_;
  const SevenZipPlan& plan_;
  Destination out_;
  const std::atomic<bool>& cancel_;
  std::vector<std::uint64_t> written_;  // the files this thread wrote

  std::shared_ptr<const void> owner_;  // what holds the piece's bytes
  std::string_view piece_;             // from piece_at_ on not yet taken
  size_t piece_at_ = 0;
  size_t next_ = 0;  // the next block to take
  std::unique_ptr<X86Filter> filter_;

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable decoded_;
  std::deque<size_t> jobs_;
  size_t queued_ = 0;
  std::uint64_t memory_ = 0;    // of the blocks queued, decoded, or not yet written
  std::uint64_t decoders_ = 0;  // their dictionaries and inputs
  bool closed_ = false;
  std::vector<Result> results_;
  // The folders decoded front to back: the pieces ready in order, the
  // ring's buffers free for the decoder, and how many there are in all.
  std::condition_variable room_;
  std::deque<Piece> pieces_;
  std::vector<std::unique_ptr<unsigned char[]>> ring_;
  size_t buffers_ = 0;
  bool stream_ended_ = false;
  std::optional<ArchiveError> stream_error_;
  std::vector<std::thread> threads_;
  std::optional<FilePool> files_;  // last: it goes first
};

// A 7z archive of independent LZMA2 blocks, each block's files written by
// the thread that decodes it as the bytes come, kStep at a time: no thread
// waits for another's block, and the memory is each decoder's dictionary,
// input and step.  A folder behind the x86 filter (programs, a small share
// of the whole) is one thread's work, front to back, the filter in its
// decoder's chain.  The calling thread first
// takes every entry in the archive's order (rules, folders, links, empty
// files).  A file whose bytes lie in several blocks is written in parts at
// their places by the threads of those blocks; the last part in checks its
// CRC-32 (the parts' combined) and puts the file in place.  The failure
// told is the earliest entry's; after one, and after Cancel, no thread
// writes another step.
class SevenZipBlockWriters {
 public:
  SevenZipBlockWriters(int container, const std::vector<EntryFacts>& entries,
                       const SevenZipPlan& plan, const std::string& destination,
                       std::uint64_t total, const ExtractProgress& progress,
                       const std::atomic<bool>& cancel, ExtractionObserver* observer)
      : container_(container),
        entries_(entries),
        plan_(plan),
        out_(destination, observer),
        total_(total),
        progress_(progress),
        cancel_(cancel) {
    // Each folder's blocks, or the folder whole when the x86 filter follows
    // (it runs over the folder's bytes in order); those first, being the
    // longest work.
    std::uint64_t at = 0;
    for (size_t f = 0; f < plan_.folders.size(); ++f) {
      const SevenZipFolderData& folder = plan_.folders[f];
      if (folder.x86) {
        order_.push_back(jobs_.size());
        jobs_.push_back({at, folder.size, nullptr, &folder});
      }
      std::uint64_t block_at = at;
      for (const SevenZipBlock& b : plan_.blocks) {
        if (b.folder != f || folder.x86) continue;
        jobs_.push_back({block_at, b.size, &b, nullptr});
        block_at += b.size;
      }
      at += folder.size;
    }
    for (size_t j = 0; j < jobs_.size(); ++j) {
      block_at_.push_back(jobs_[j].at);
      if (jobs_[j].block != nullptr) order_.push_back(j);
    }
  }
  ~SevenZipBlockWriters() {
    // Left early (the progress's own failure): the threads stop at once.
    stop_.store(true);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      walked_ = true;
    }
    walked_cv_.notify_all();
    Join();
  }
  SevenZipBlockWriters(const SevenZipBlockWriters&) = delete;
  SevenZipBlockWriters& operator=(const SevenZipBlockWriters&) = delete;

  ExtractResult Run() {
    const auto workers = static_cast<unsigned>(std::min<size_t>(Workers(), jobs_.size()));
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
    Walk();
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      walked_ = true;
    }
    walked_cv_.notify_all();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      while (finished_ < threads_.size()) {
        progressed_.wait_for(lock, std::chrono::milliseconds(10));
        lock.unlock();
        Relay();
        lock.lock();
      }
    }
    Join();
    if (failure_) throw failure_->second;
    CheckCancel(cancel_);
    Relay();
    for (const std::uint64_t bytes : written_) out_.FileWritten(bytes);
    return out_.Finish();
  }

 private:
  static constexpr size_t kStep = 256u << 10;

  // What one thread decodes at a time: a block, or a folder whole.
  struct Job {
    std::uint64_t at = 0;  // among the folders' bytes
    std::uint64_t size = 0;
    const SevenZipBlock* block = nullptr;
    const SevenZipFolderData* folder = nullptr;
  };

  // A file written in parts by the threads of its blocks.
  struct Shared {
    std::mutex mutex;
    Fd folder;
    std::optional<FileWriter> file;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> parts;  // CRC-32, size; by block
    size_t left = 0;                                             // parts not yet in
  };
  // A file with content: where its bytes lie among the folders' bytes.
  struct Item {
    size_t entry = 0;
    std::vector<std::string> parts;  // as the destination holds them
    std::uint64_t at = 0;
    std::uint64_t size = 0;
    std::optional<std::uint32_t> crc;
    size_t first_block = 0;
    std::unique_ptr<Shared> shared;  // when in several blocks
  };

  size_t BlockOf(std::uint64_t at) const {
    return static_cast<size_t>(std::upper_bound(block_at_.begin(), block_at_.end(), at) -
                               block_at_.begin()) -
           1;
  }

  // Every entry in the archive's order: folders and links made, empty
  // files written, the others laid out for the threads.
  void Walk() {
    size_t stream = 0;
    std::uint64_t at = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
      const EntryFacts& entry = entries_[i];
      if (cancel_.load(std::memory_order_relaxed)) {
        stop_.store(true);
        return;
      }
      try {
        std::vector<std::string> parts = out_.Take(entry);
        if (entry.type == AE_IFLNK) {  // its stream holds the target, made already
          at += plan_.streams.sizes[stream++];
          continue;
        }
        if (entry.type != AE_IFREG) continue;
        const std::uint64_t size = entry.size.value_or(0);
        if (size == 0) {
          FileWriter file(out_.FolderOf(parts, entry.name), entry, out_.reporter());
          const std::uint64_t bytes = file.Finish(parts.back());
          const std::lock_guard<std::mutex> lock(mutex_);
          written_.push_back(bytes);
          continue;
        }
        Item item{i, std::move(parts), at, size, plan_.streams.crcs[stream++], BlockOf(at), {}};
        const size_t last_block = BlockOf(at + size - 1);
        if (last_block != item.first_block) {
          item.shared = std::make_unique<Shared>();
          item.shared->left = last_block - item.first_block + 1;
          item.shared->parts.resize(item.shared->left);
        }
        at += size;
        items_.push_back(std::move(item));
      } catch (const ArchiveError& e) {
        // The files before it are written all the same.
        const std::lock_guard<std::mutex> lock(mutex_);
        failure_.emplace(i, e);
        return;
      }
    }
  }

  void Fail(size_t entry, const ArchiveError& error) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_ || entry < failure_->first) failure_.emplace(entry, error);
    }
    stop_.store(true);
  }

  // The progress told and Cancel passed on (the calling thread).
  void Relay() {
    const std::uint64_t done = done_.load(std::memory_order_relaxed);
    if (progress_ && done != told_) progress_(told_ = done, total_);
    if (cancel_.load(std::memory_order_relaxed)) stop_.store(true);
  }

  void Work() {
    {  // the entries laid out first
      std::unique_lock<std::mutex> lock(mutex_);
      walked_cv_.wait(lock, [this] { return walked_; });
    }
    // Past the last file laid out, nothing is written.
    const std::uint64_t needed = items_.empty() ? 0 : items_.back().at + items_.back().size;
    try {
      SevenZipDecoder decoder;  // kept from block to block, and its dictionary
      const auto step = std::make_unique_for_overwrite<unsigned char[]>(kStep);
      for (;;) {
        const size_t next = next_job_.fetch_add(1);
        if (next >= order_.size() || stop_.load()) break;
        if (jobs_[order_[next]].at < needed) WriteBlock(decoder, step.get(), order_[next]);
      }
    } catch (const std::bad_alloc&) {
      Fail(entries_.size(), ArchiveError(ArchiveProblem::kWriteFailed, "", "out of memory"));
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ++finished_;
    }
    progressed_.notify_all();
  }

  // A file's bytes from one block, as they come.
  struct Open {
    Item* item = nullptr;
    std::optional<FileWriter> own;  // a file in this block alone
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    void Reset() {
      item = nullptr;
      own.reset();
      crc = 0;
      size = 0;
    }
  };

  void WriteBlock(SevenZipDecoder& decoder, unsigned char* step, size_t block) {
    const Job& job = jobs_[block];
    std::uint64_t pos = job.at;
    const std::uint64_t end = pos + job.size;
    // The first file with bytes in the block.
    size_t next = static_cast<size_t>(
        std::partition_point(items_.begin(), items_.end(),
                             [pos](const Item& it) { return it.at + it.size <= pos; }) -
        items_.begin());
    std::string folder_key;  // the folder last opened, and its descriptor
    Fd folder;
    Open open;
    try {
      if (job.block != nullptr) {
        decoder.Start(container_, *job.block);
      } else {
        decoder.Start(container_, *job.folder);
      }
      while (pos < end) {
        const auto want = static_cast<size_t>(std::min<std::uint64_t>(kStep, end - pos));
        const size_t n = decoder.Read(step, want);
        if (n != want) Damaged("its compressed data end early");
        if (stop_.load()) return;
        std::uint64_t q = pos;
        while (q < pos + n && next < items_.size() && items_[next].at < pos + n) {
          Item& item = items_[next];
          if (item.at > q) q = item.at;  // a link's bytes between
          if (open.item == nullptr) Begin(open, item, folder_key, folder);
          const std::uint64_t to = std::min(pos + n, item.at + item.size);
          const std::string_view bytes(reinterpret_cast<const char*>(step + (q - pos)),
                                       static_cast<size_t>(to - q));
          if (open.own) {
            open.own->Write(bytes);
          } else {
            item.shared->file->WriteAt(q - item.at, bytes);
          }
          open.crc =
              Crc32(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), open.crc);
          open.size += bytes.size();
          done_.fetch_add(bytes.size(), std::memory_order_relaxed);
          q = to;
          if (to == item.at + item.size) {
            End(open, block);
            ++next;
          } else {
            break;
          }
        }
        pos += n;
        progressed_.notify_one();
      }
      if (open.item != nullptr) End(open, block);  // a file the next block goes on with
    } catch (const ArchiveError& e) {
      // Named after the file whose bytes failed (or the next there is).
      size_t entry = entries_.size();
      if (open.item != nullptr) {
        entry = open.item->entry;
      } else if (next < items_.size()) {
        entry = items_[next].entry;
      } else if (!items_.empty()) {
        entry = items_.back().entry;
      }
      Fail(entry, ArchiveError(e.problem(), entry < entries_.size() ? entries_[entry].name : "",
                               e.detail()));
    } catch (const std::bad_alloc&) {
      Fail(open.item != nullptr ? open.item->entry : entries_.size(),
           ArchiveError(ArchiveProblem::kWriteFailed, "", "out of memory"));
    }
  }

  // The file's part in this block begins: its own file, or the shared one
  // made by whichever thread comes first.
  void Begin(Open& open, Item& item, std::string& folder_key, Fd& folder) {
    const EntryFacts& entry = entries_[item.entry];
    open.Reset();
    open.item = &item;
    const std::string key = Joined({item.parts.begin(), item.parts.end() - 1});
    if (item.shared) {
      const std::lock_guard<std::mutex> lock(item.shared->mutex);
      if (!item.shared->file) {
        item.shared->folder = out_.OpenFolderOf(item.parts, entry.name);
        item.shared->file.emplace(item.shared->folder.get(), entry, out_.reporter());
        item.shared->file->CallerSums();
      }
      return;
    }
    if (folder.get() < 0 || key != folder_key) {
      folder = out_.OpenFolderOf(item.parts, entry.name);
      folder_key = key;
    }
    open.own.emplace(folder.get(), entry, out_.reporter());
    open.own->CallerSums();
  }

  // The file's part in this block is written: its own file checked and put
  // in place, or the shared one when its last part is in.
  void End(Open& open, size_t block) {
    Item& item = *open.item;
    const EntryFacts& entry = entries_[item.entry];
    std::optional<std::uint64_t> bytes;
    if (open.own) {
      if (item.crc && *item.crc != open.crc) Mismatch(entry.name);
      open.own->Reached(open.size);
      open.own->Sum(open.crc);
      bytes = open.own->Finish(item.parts.back());
    } else {
      Shared& shared = *item.shared;
      const std::lock_guard<std::mutex> lock(shared.mutex);
      shared.parts[block - item.first_block] = {open.crc, open.size};
      if (--shared.left == 0) {
        std::uint32_t crc = 0;
        for (const auto& [part_crc, part_size] : shared.parts) {
          crc = static_cast<std::uint32_t>(
              crc32_combine(crc, part_crc, static_cast<z_off_t>(part_size)));
        }
        if (item.crc && *item.crc != crc) Mismatch(entry.name);
        shared.file->Reached(item.size);
        shared.file->Sum(crc);
        bytes = shared.file->Finish(item.parts.back());
      }
    }
    open.Reset();
    if (bytes) {
      const std::lock_guard<std::mutex> lock(mutex_);
      written_.push_back(*bytes);
    }
  }

  [[noreturn]] static void Mismatch(const std::string& entry) {
    throw ArchiveError(ArchiveProblem::kDamaged, entry, "its checksum does not match (CRC-32)");
  }
  [[noreturn]] static void Damaged(const std::string& why) {
    throw ArchiveError(ArchiveProblem::kDamaged, "", why);
  }

  void Join() {
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

  int container_;
  const std::vector<EntryFacts>& entries_;
  const SevenZipPlan& plan_;
  Destination out_;
  std::uint64_t total_;
  const ExtractProgress& progress_;
  const std::atomic<bool>& cancel_;
  std::vector<Job> jobs_;                // in the folders' order
  std::vector<size_t> order_;            // the order they are taken in
  std::vector<std::uint64_t> block_at_;  // where each job's bytes start
  std::vector<Item> items_;              // in the archive's order, laid out before the writing

  std::mutex mutex_;
  std::condition_variable walked_cv_;
  std::condition_variable progressed_;
  bool walked_ = false;
  size_t finished_ = 0;  // threads done
  std::optional<std::pair<size_t, ArchiveError>> failure_;
  std::vector<std::uint64_t> written_;
  std::atomic<size_t> next_job_{0};
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> done_{0};
  std::uint64_t told_ = 0;
  std::vector<std::thread> threads_;
};

// The plan of a 7z container whose streams are the library's entries' in
// order (the files' sizes and the links agree), when it has blocks to
// decode side by side; nothing otherwise.
std::optional<SevenZipPlan> BlocksInOrder(int fd, const ContainerInfo& info,
                                          const std::vector<EntryFacts>& entries) {
  if (info.format != "7z") return std::nullopt;
  std::optional<SevenZipPlan> plan = SevenZipFolders(fd, info.archive_offset);
  if (!plan || plan->folders.empty()) return std::nullopt;
  // Side by side only when two blocks at least share the work; else front
  // to back, as the folders that cannot be cut, the writing meanwhile.
  std::uint64_t all = 0;
  std::uint64_t largest = 0;
  for (const SevenZipBlock& b : plan->blocks) {
    all += b.size;
    largest = std::max(largest, b.size);
  }
  if (plan->blocks.size() < 2 || largest > all / 2) plan->blocks.clear();
  const std::vector<std::uint64_t>& sizes = plan->streams.sizes;
  if (plan->streams.crcs.size() != sizes.size()) return std::nullopt;
  size_t stream = 0;
  for (const EntryFacts& e : entries) {
    std::uint64_t size = 0;
    if (e.type == AE_IFREG) size = e.size.value_or(0);
    if (e.type == AE_IFLNK) size = e.link.size();
    if (size == 0) continue;
    if (stream == sizes.size() || sizes[stream] != size) return std::nullopt;
    ++stream;
  }
  if (stream != sizes.size()) return std::nullopt;
  return plan;
}

}  // namespace

}  // namespace archive_parts

Result<ExtractResult, ArchiveError> ExtractArchive(const std::string& container,
                                                   const std::string& destination,
                                                   const ExtractProgress& progress,
                                                   const std::atomic<bool>& cancel) {
  const ContainerInfo info = ClassifyContainer(container);
  return ExtractArchive(container, info, destination, progress, cancel);
}

Result<ExtractResult, ArchiveError> ExtractArchive(const std::string& container,
                                                   const ContainerInfo& info,
                                                   const std::string& destination,
                                                   const ExtractProgress& progress,
                                                   const std::atomic<bool>& cancel,
                                                   ExtractionObserver* observer) {
  using namespace archive_parts;  // this module's own parts
  return Caught([&] {
    // The total first, from the headers alone: reading them without the
    // data costs no decompression.
    // A zip archive is held to its central directory first, as the
    // container program holds it, before the library reads a byte of it.
    std::optional<ZipDirectory> zip;
    if (info.kind == ContainerKind::kWindowsArchive && info.format == "zip")
      zip = ReadZipDirectory(OpenContainer(container).get(), info.archive_offset);
    const std::vector<EntryFacts> entries = Catalogue(Reader(container, info));
    struct statvfs fs {};
    const bool known = statvfs(destination.c_str(), &fs) == 0 && fs.f_frsize > 0;
    const std::uint64_t block = known ? fs.f_frsize : 1;
    std::uint64_t total = 0;
    std::uint64_t taken = 0;     // what the new files take, in whole blocks
    std::uint64_t replaced = 0;  // what the files they replace give back
    std::uint64_t largest = 0;   // ... but only once each is replaced
    for (const EntryFacts& e : entries) {
      if (e.type == AE_IFDIR) continue;
      const std::uint64_t size = e.type == AE_IFREG ? e.size.value_or(0) : 0;
      total += size;
      taken += (size + block - 1) / block * block;
      struct stat old {};
      // Kept aside, a replaced file still takes its room.
      if (known && observer == nullptr &&
          lstat(FindPathBelow(destination, Joined(PartsOf(e.name))).c_str(), &old) == 0 &&
          S_ISREG(old.st_mode)) {
        const auto replaced_size = static_cast<std::uint64_t>(old.st_blocks) * 512;
        replaced += replaced_size;
        largest = std::max(largest, replaced_size);
      }
    }
    // Stopped before the first byte rather than at a full disk half-way.
    if (known) {
      const std::uint64_t free = std::uint64_t{fs.f_bavail} * fs.f_frsize;
      const std::uint64_t needed = taken > replaced ? taken - replaced + largest : largest;
      if (needed > free) throw ArchiveError(needed, free);
    }
    // The container as it was told (`info`), opened once for the reading
    // that follows the catalogue.
    const Fd fd = OpenContainer(container);
    if (zip) {
      if (const auto members = MembersInOrder(std::move(*zip), entries))
        return ExtractZipMembers(fd.get(), entries, *members, destination, total, progress, cancel,
                                 observer);
    }
    if (info.format == "7z") {
      if (const auto plan = BlocksInOrder(fd.get(), info, entries)) {
        // A folder behind the x86 filter is one thread's work: no more
        // than a thread's share of the whole.
        std::uint64_t all = 0;
        std::uint64_t filtered = 0;
        for (const SevenZipFolderData& f : plan->folders) {
          all += f.size;
          filtered += f.x86 ? f.size : 0;
        }
        // Files put in place in any order: no two entries may land on one
        // path (names that differ only in letter case do), the later one
        // would not surely win.
        std::set<std::string> paths;
        const bool apart = std::all_of(entries.begin(), entries.end(), [&](const EntryFacts& e) {
          return paths.insert(CaseKey(Joined(PartsOf(e.name)))).second;
        });
        if (!plan->blocks.empty() && filtered * Workers() <= all && apart) {
          return SevenZipBlockWriters(fd.get(), entries, *plan, destination, total, progress,
                                      cancel, observer)
              .Run();
        }
        return SevenZipExtraction(fd.get(), entries, *plan, destination, total, progress, cancel,
                                  observer)
            .Run();
      }
    }
    return ExtractInOrder(container, info, destination, total, progress, cancel, observer);
  });
}

}  // namespace os
