// os/content.h on POSIX: readdir and lstat, pread on a descriptor opened
// with O_NOFOLLOW | O_NONBLOCK, and plain descriptors for what is written.
#include "os/content.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace os {

namespace {

FileStamp StampOf(const struct stat& st) {
  FileStamp s;
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.time = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

}  // namespace

std::string ContentPath(const std::string& native) { return native; }

Result<std::vector<FolderEntry>, int> ListFolder(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return errno;
  std::vector<std::string> names;
  while (const dirent* d = readdir(dir)) {
    const std::string name = d->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::vector<FolderEntry> entries;
  for (const std::string& name : names) {
    FolderEntry e;
    e.name = name;
    e.path = path;
    e.path += '/';
    e.path += name;
    struct stat st {};
    if (lstat(e.path.c_str(), &st) != 0) return errno;
    e.mtime = st.st_mtime;
    e.mode = st.st_mode;
    e.stamp = StampOf(st);
    e.kind = S_ISDIR(st.st_mode)   ? EntryKind::kFolder
             : S_ISREG(st.st_mode) ? EntryKind::kFile
             : S_ISLNK(st.st_mode) ? EntryKind::kLink
                                   : EntryKind::kOther;
    entries.push_back(std::move(e));
  }
  return entries;
}

bool IsPlainFileBelow(const std::string& folder, const std::string& relative) {
  std::string path = relative;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  struct stat st {};
  return lstat((folder + "/" + path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

ContentFile::ContentFile(const std::string& path, const FileStamp& listed) : listed_(listed) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A link (ELOOP) or nothing where a file was listed.
    error_ = errno == ELOOP || errno == ENOENT || errno == ENOTDIR ? kChangedWhileRead : errno;
    return;
  }
  handle_ = fd;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error_ = errno;
  } else if (!S_ISREG(st.st_mode) || !(StampOf(st) == listed_)) {
    error_ = kChangedWhileRead;
  }
}

ContentFile::~ContentFile() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool ContentFile::Read(std::uint64_t at, std::uint64_t n, std::vector<unsigned char>& out) {
  if (error_ != 0) return false;
  const size_t start = out.size();
  out.resize(start + static_cast<size_t>(n));
  std::uint64_t done = 0;
  while (done < n) {
    const ssize_t r = pread(static_cast<int>(handle_), out.data() + start + done, n - done,
                            static_cast<off_t>(at + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      error_ = r < 0 ? errno : kChangedWhileRead;  // ended early: it shrank
      return false;
    }
    done += static_cast<std::uint64_t>(r);
  }
  return true;
}

bool ContentFile::StillAsListed() {
  struct stat st {};
  if (error_ == 0 && (fstat(static_cast<int>(handle_), &st) != 0 || !(StampOf(st) == listed_)))
    error_ = kChangedWhileRead;
  return error_ == 0;
}

NewFile::~NewFile() { Close(); }

int NewFile::Create(const std::string& path, unsigned mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  handle_ = fd;
  size_ = 0;
  return 0;
}

int NewFile::SetMode(unsigned mode) {
  return fchmod(static_cast<int>(handle_), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

int NewFile::Write(const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = write(static_cast<int>(handle_), p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return w < 0 ? errno : ENOSPC;
    p += w;
    n -= static_cast<size_t>(w);
    size_ += static_cast<std::uint64_t>(w);
  }
  return 0;
}

int NewFile::WriteAt(std::uint64_t at, const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = pwrite(static_cast<int>(handle_), p, n, static_cast<off_t>(at));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return w < 0 ? errno : ENOSPC;
    p += w;
    n -= static_cast<size_t>(w);
    at += static_cast<std::uint64_t>(w);
  }
  return 0;
}

int NewFile::Close() {
  if (handle_ < 0) return 0;
  const int r = close(static_cast<int>(handle_));
  handle_ = -1;
  return r == 0 ? 0 : errno;
}

std::string CaseFolded(const std::string& utf8) {
  gchar* fold = g_utf8_casefold(utf8.c_str(), static_cast<gssize>(utf8.size()));
  std::string key = fold;
  g_free(fold);
  return key;
}

int CreateFolders(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) == 0) return 0;
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (const int e = CreateFolders(path.substr(0, slash)); e != 0) return e;
  }
  return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST ? 0 : errno;
}

}  // namespace os
