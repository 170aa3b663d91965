// os/files.h on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <libdeflate.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "os/error.h"
#include "os/files.h"

namespace os {

std::string FolderOf(std::string_view path) {
  const auto slash = path.rfind(kPathSeparator);
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string FullPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string full = real;
  std::free(real);
  return full;
}

bool IsInsideFolder(const std::string& folder, const std::string& path) {
  char* real_folder = realpath(folder.c_str(), nullptr);
  char* real_path = realpath(path.c_str(), nullptr);
  bool inside = false;
  if (real_folder != nullptr && real_path != nullptr) {
    const std::string_view f(real_folder), p(real_path);
    inside = p.starts_with(f) && (p.size() == f.size() || f == "/" || p[f.size()] == '/');
  }
  std::free(real_folder);
  std::free(real_path);
  return inside;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FileType TypeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return FileType::kNone;
  if (S_ISREG(st.st_mode)) return FileType::kRegular;
  if (S_ISDIR(st.st_mode)) return FileType::kFolder;
  if (S_ISFIFO(st.st_mode)) return FileType::kFifo;
  if (S_ISSOCK(st.st_mode)) return FileType::kSocket;
  return FileType::kDevice;
}

std::optional<bool> HasExecuteBit(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

std::string CaseKey(std::string_view name) {
  std::string key;
  key.reserve(name.size());
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
    for (const char c : name) key += g_ascii_toupper(c);
    return key;
  }
  for (const char* p = name.data(); p < name.data() + name.size(); p = g_utf8_next_char(p)) {
    char bytes[6];
    const gint n = g_unichar_to_utf8(g_unichar_toupper(g_utf8_get_char(p)), bytes);
    key.append(bytes, static_cast<size_t>(n));
  }
  return key;
}

const NameCandidate* PickCaseMatch(std::string_view name, bool want_folder,
                                   const std::vector<NameCandidate>& candidates) {
  const std::string key = CaseKey(name);
  const NameCandidate* best = nullptr;
  for (const NameCandidate& c : candidates) {
    if (c.name == name) return &c;
    if (CaseKey(c.name) != key) continue;
    if (best == nullptr || (c.folder == want_folder && best->folder != want_folder) ||
        (c.folder == best->folder && c.name < best->name)) {
      best = &c;
    }
  }
  return best;
}

std::vector<NameCandidate> CaseCandidatesIn(int folder, std::string_view name) {
  std::vector<NameCandidate> found;
  const int own = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return found;
  DIR* dir = fdopendir(own);
  if (dir == nullptr) {
    close(own);
    return found;
  }
  const std::string key = CaseKey(name);
  while (const dirent* entry = readdir(dir)) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name == "." || entry_name == ".." || entry_name.size() != name.size() ||
        CaseKey(entry_name) != key) {
      continue;
    }
    struct stat st {};
    const bool is_folder =
        fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    found.push_back({std::string(entry_name), is_folder});
  }
  closedir(dir);
  return found;
}

namespace {

// The name that stands for `part` in the folder at path (PickCaseMatch),
// or nothing.
std::optional<std::string> CaseMatchIn(const std::string& path, std::string_view part,
                                       bool want_folder) {
  const int fd = open(path.empty() ? "/" : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const std::vector<NameCandidate> candidates = CaseCandidatesIn(fd, part);
  close(fd);
  const NameCandidate* pick = PickCaseMatch(part, want_folder, candidates);
  if (pick == nullptr) return std::nullopt;
  return pick->name;
}

}  // namespace

std::string FindPathBelow(const std::string& folder, std::string_view relative) {
  std::string path = folder;
  bool found = true;  // every part so far is there
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    const bool last = relative.find_first_not_of("/\\", end) == std::string_view::npos;
    start = end + 1;
    if (part.empty()) continue;
    std::string name(part);
    if (found && part != "." && part != "..") {
      const std::optional<std::string> match = CaseMatchIn(path, part, !last);
      found = match.has_value();
      if (found) name = *match;
    }
    path = JoinPath(path, name);
  }
  return path;
}

bool FileExistsBelow(const std::string& folder, std::initializer_list<std::string_view> parts) {
  std::string path = folder;
  for (const std::string_view* part = parts.begin(); part != parts.end(); ++part) {
    const std::optional<std::string> match = CaseMatchIn(path, *part, part + 1 != parts.end());
    if (!match) return false;
    path = JoinPath(path, *match);
  }
  return FileExists(path);
}

bool FolderHasEntries(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

namespace {

// Why mkdir failed, in words.
std::string FolderFailureCause(int error) {
  switch (error) {
    case ENOENT:
      return "the folder it goes in does not exist";
    case ENOTDIR:
      return "a file stands where one of the folders above it must be";
    case EEXIST:
      return "a file of that name is in the way";
    case ENAMETOOLONG:
      return "the name or the whole path is longer than the system allows: " +
             std::to_string(NAME_MAX) + " bytes a name, " + std::to_string(PATH_MAX - 1) +
             " the path";
    case EACCES:
    case EPERM:
      return "no permission to create it in the folder above";
    case EROFS:
      return "the file system is read-only";
    case ENOSPC:
    case EDQUOT:
      return "the disk is full: no space or no inode is left";
    case ELOOP:
      return "too many links on the way to it";
    default:
      return SystemReason(error);
  }
}

}  // namespace

FolderLock::~FolderLock() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool FolderLock::Take(const std::string& folder) {
  // The guard of the steps closes every descriptor it was not given, so
  // only the installer holds it; a kill releases it with the process.
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  int taken = 0;
  do {
    taken = flock(fd, LOCK_EX | LOCK_NB);
  } while (taken != 0 && errno == EINTR);
  if (taken != 0 && errno == EWOULDBLOCK) {
    close(fd);
    return false;
  }
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = fd;  // a file system without locks: held by no one else that we know of
  return true;
}

Status CreateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0) return {};
  const int error = errno;
  return Error(Concat({Utf8("Cannot create the folder \""), Native(path),
                       Utf8("\": " + FolderFailureCause(error))}));
}

FolderChanges::~FolderChanges() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

void FolderChanges::Watch(const std::string& folder) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return;
  handle_ = fd;
  WatchTree(folder);
}

void FolderChanges::WatchTree(const std::string& folder) {
  constexpr size_t kMostFolders = 20000;  // far above a game's; the rest go unwatched
  constexpr std::uint32_t kEvents = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                    IN_MOVED_TO | IN_DELETE | IN_ATTRIB | IN_ONLYDIR;
  // The folder itself may be a link (a game on another disk); what is below
  // it is walked without following links (lstat).
  std::vector<std::string> left{folder};
  while (!left.empty() && folders_.size() < kMostFolders) {
    std::string path = std::move(left.back());
    left.pop_back();
    const int wd = inotify_add_watch(static_cast<int>(handle_), path.c_str(), kEvents);
    if (wd < 0) continue;
    if (DIR* dir = opendir(path.c_str())) {
      while (const dirent* d = readdir(dir)) {
        const std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        std::string below = path;
        below += '/';
        below += name;
        if (lstat(below.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) left.push_back(std::move(below));
      }
      closedir(dir);
    }
    folders_.emplace_back(wd, std::move(path));
  }
}

bool FolderChanges::Changed() {
  if (handle_ < 0) return false;
  bool changed = false;
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t n = read(static_cast<int>(handle_), buffer, sizeof buffer);
    if (n <= 0) break;
    changed = true;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if ((e->mask & IN_ISDIR) == 0 || (e->mask & (IN_CREATE | IN_MOVED_TO)) == 0) continue;
      // A folder made meanwhile: watched too, with what it already holds.
      std::string made;
      for (const auto& [wd, path] : folders_) {
        if (wd == e->wd) made = path + "/" + e->name;
      }
      if (!made.empty()) WatchTree(made);
    }
  }
  return changed;
}

int WriteAccessOf(const std::string& folder) {
  // Opened for writing and closed at once: an unnamed file never appears in
  // the folder, and the kernel frees it with its last descriptor.
  int fd = -1;
  do fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    close(fd);
    return 0;
  }
  int error = errno;
  // The file system makes no unnamed files: its permission bits say.
  if (error == EOPNOTSUPP || error == EISDIR || error == EINVAL)
    error = access(folder.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
  // Only a refusal is this user's to mend; a full disk is the steps' to say
  // (with the room they need).
  return error == EACCES || error == EPERM || error == EROFS ? error : 0;
}

int CheckFileToRead(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
  if (!S_ISREG(st.st_mode)) return kNotARegularFile;
  return static_cast<std::uint64_t>(st.st_size) > kMaxFileSize ? kFileTooLarge : 0;
}

FileContent ReadWholeFile(const std::string& path, std::uint64_t limit) {
  FileContent result;
  // Not even opened unless it is a regular file: opening a FIFO waits for a
  // writer, and some devices act when opened.
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    result.error = kNotARegularFile;
    return result;
  }
  // Without blocking, in case it became a FIFO since.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  if (fstat(fd, &st) != 0) {
    result.error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    result.error = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    result.error = kNotARegularFile;
  } else if (static_cast<std::uint64_t>(st.st_size) > limit) {
    result.error = kFileTooLarge;
  }
  char buffer[65536];
  while (result.error == 0) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno != EINTR) result.error = errno;
      continue;
    }
    if (result.bytes.size() + static_cast<size_t>(n) > limit) {  // it grew meanwhile
      result.error = kFileTooLarge;
      break;
    }
    result.bytes.append(buffer, static_cast<size_t>(n));
  }
  if (result.error != 0) result.bytes.clear();
  close(fd);
  return result;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

namespace {

constexpr std::string_view kTempPrefix = ".pelgar-";
// After a guard's name, the name of the link it guards.
constexpr std::string_view kLinkSuffix = "-link";

// Whether the name is one of our temporaries: the prefix and six
// characters (a settings write) or sixteen (an extracted file).
bool IsTempName(std::string_view name) {
  if ((name.size() != kTempPrefix.size() + 6 && name.size() != kTempPrefix.size() + 16) ||
      name.substr(0, kTempPrefix.size()) != kTempPrefix) {
    return false;
  }
  for (const char c : name.substr(kTempPrefix.size())) {
    if (!g_ascii_isalnum(c)) return false;
  }
  return true;
}

// Whether a temporary of this name was locked before it was named
// (sixteen lower-case hexadecimal digits).
bool LockedBeforeNamed(std::string_view name) {
  if (name.size() != kTempPrefix.size() + 16) return false;
  for (const char c : name.substr(kTempPrefix.size())) {
    if (!g_ascii_isdigit(c) && (c < 'a' || c > 'f')) return false;
  }
  return true;
}

}  // namespace

int CreateLockedTemporary(int folder, unsigned mode, std::string& name) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const int unnamed = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (unnamed >= 0) {
    flock(unnamed, LOCK_EX);
    const std::string self = "/proc/self/fd/" + std::to_string(unnamed);
    for (int attempt = 0; attempt < 16; ++attempt) {
      char hex[17];
      std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(random()));
      name = std::string(kTempPrefix) + hex;
      if (linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return unnamed;
      if (errno != EEXIST) break;
    }
    // No /proc to name it by: made by name instead.
    close(unnamed);
  }
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = std::string(kTempPrefix);
    for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    const int fd =
        openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      flock(fd, LOCK_EX);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

int CreateGuardedLink(int folder, const std::string& target, std::string& guard,
                      std::string& link) {
  const int fd = CreateLockedTemporary(folder, 0600, guard);
  if (fd < 0) return -1;
  link = guard + std::string(kLinkSuffix);
  if (symlinkat(target.c_str(), folder, link.c_str()) != 0) {
    const int error = errno;
    unlinkat(folder, guard.c_str(), 0);
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Removes the temporaries of writes that were killed half-way.  A write
// holds a lock on its temporary for as long as it runs; one made by name
// (not locked at the moment it got its name) must also be a minute old, so
// a write going on in another process that has not taken its lock yet keeps
// its own.  Only our own files go.
void RemoveStaleTemporariesIn(int folder) {
  const int own = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return;
  DIR* dir = fdopendir(own);
  if (dir == nullptr) {
    close(own);
    return;
  }
  const time_t old = time(nullptr) - 60;
  // Removes the temporary file of this name when no running writer holds
  // it (it is locked while it is removed); true also when it is gone.
  const auto remove_if_dead = [&](const char* name) {
    const int fd = openat(dirfd(dir), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    struct stat st {};
    const bool dead = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                      (LockedBeforeNamed(name) || st.st_mtime < old) &&
                      flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (dead) unlinkat(dirfd(dir), name, 0);
    close(fd);
    return dead;
  };
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (IsTempName(name)) {
      remove_if_dead(entry->d_name);
      continue;
    }
    // A link: removed when its guard is dead or gone (its maker renames it
    // before it removes the guard).
    if (name.size() <= kLinkSuffix.size() || !name.ends_with(kLinkSuffix)) continue;
    const std::string guard(name.substr(0, name.size() - kLinkSuffix.size()));
    struct stat st {};
    if (IsTempName(guard) && fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode) && st.st_uid == geteuid() && remove_if_dead(guard.c_str())) {
      unlinkat(dirfd(dir), entry->d_name, 0);
    }
  }
  closedir(dir);
}

namespace {

void RemoveStaleTemporaries(const std::string& folder) {
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  RemoveStaleTemporariesIn(fd);
  close(fd);
}

// Writes the file where it is: over the old bytes, then cut to length, then
// flushed.  Not whole-or-nothing, so only where a replacement cannot be made.
int WriteInPlace(const std::string& path, std::string_view bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  if (!WriteAll(fd, bytes) || ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 ||
      fsync(fd) != 0) {
    error = errno;
  }
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

// The writer behind both: `new_mode`, when given, makes the file anew with
// those bits (less the user's mask) whatever is at the name; otherwise an
// old file keeps its owner, group and bits.
int Write(const std::string& path, std::string_view bytes, AtLink at_link,
          std::optional<mode_t> new_mode) {
  // The system would take the path up to a NUL for a shorter one, and
  // replace whatever file has that name.
  if (path.find('\0') != std::string::npos) return EINVAL;
  std::string target = path;
  struct stat st {};
  bool exists = lstat(path.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    if (at_link == AtLink::kFollow) {
      // The link stays and the file it points at is written; a link to
      // nothing is refused rather than made into a file somewhere else.
      char resolved[PATH_MAX];
      if (realpath(path.c_str(), resolved) == nullptr) return errno;
      target = resolved;
      exists = lstat(target.c_str(), &st) == 0;
    } else {
      exists = false;  // the link itself is replaced, like a missing file
    }
  }
  if (exists && S_ISDIR(st.st_mode)) return EISDIR;
  if (new_mode) exists = false;
  if (exists) {
    if (at_link == AtLink::kFollow && !S_ISREG(st.st_mode)) return EINVAL;
    // The rename below would replace a read-only file; the system would not
    // let it be written in place, so neither do we.
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return errno;
  }

  // A short name of its own: the target's name plus a suffix would fail for
  // names near the system's limit, which the target itself may still have.
  const std::string folder = FolderOf(target);
  RemoveStaleTemporaries(folder);
  // A new file gets its mode from the system's mask, as any file the user
  // makes (the mask is never changed: other threads make files meanwhile);
  // an old one's is set below.  Locked from the start: this write is alive,
  // and RemoveStaleTemporaries keeps it.
  const int folder_fd =
      open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string name;
  const int fd = folder_fd < 0 ? -1
                               : CreateLockedTemporary(
                                     folder_fd, exists ? 0600 : new_mode.value_or(0666), name);
  const int create_error = errno;
  if (folder_fd >= 0) close(folder_fd);
  const std::string temp = folder + name;
  if (fd < 0) {
    const int error = create_error;
    // The file may be writable where its folder is not.
    return exists && (error == EACCES || error == EPERM) ? WriteInPlace(target, bytes) : error;
  }
  if (exists) {
    // The replacement keeps the owner and group, or it is not made: the
    // owner could otherwise no longer write the file (root saving a user's
    // file).  The owner first: changing it clears the set-id bits.
    struct stat mine {};
    const bool same_owner =
        fstat(fd, &mine) == 0 && mine.st_uid == st.st_uid && mine.st_gid == st.st_gid;
    if (!same_owner && fchown(fd, st.st_uid, st.st_gid) != 0) {
      close(fd);
      unlink(temp.c_str());
      return WriteInPlace(target, bytes);
    }
  }
  int error = 0;
  if ((exists && fchmod(fd, st.st_mode & 07777) != 0) || !WriteAll(fd, bytes) || fsync(fd) != 0) {
    error = errno;
  }
  // Renamed while still locked: unlocked, it would look dead to another
  // writer's clean-up.
  if (error == 0 && rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) unlink(temp.c_str());
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

}  // namespace

int WriteFileAtomically(const std::string& path, std::string_view bytes, AtLink at_link) {
  return Write(path, bytes, at_link, std::nullopt);
}

int WriteNewFileAtomically(const std::string& path, std::string_view bytes, unsigned mode) {
  return Write(path, bytes, AtLink::kReplace, static_cast<mode_t>(mode) & 07777);
}

std::string SingleName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == kPathSeparator) c = '_';
  }
  return out;
}

void RemoveStaleTemporariesAt(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  RemoveStaleTemporariesIn(fd);
  close(fd);
}

bool SyncFile(std::FILE* file) { return std::fflush(file) == 0 && fdatasync(fileno(file)) == 0; }

FileSum SumOfBytes(std::string_view bytes) {
  return {bytes.size(),
          static_cast<std::uint32_t>(libdeflate_crc32(0, bytes.data(), bytes.size()))};
}

std::optional<FileSum> SumOfFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<FileSum> sum;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    sum.emplace();
    static thread_local std::vector<unsigned char> buffer(std::size_t{1} << 20);
    for (;;) {
      const ssize_t n = read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        sum.reset();
        break;
      }
      if (n == 0) break;
      sum->crc = static_cast<std::uint32_t>(
          libdeflate_crc32(sum->crc, buffer.data(), static_cast<size_t>(n)));
      sum->size += static_cast<std::uint64_t>(n);
    }
  }
  close(fd);
  return sum;
}

}  // namespace os
