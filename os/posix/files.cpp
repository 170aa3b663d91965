// os/files.h on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "os/error.h"
#include "os/files.h"

namespace os {

std::string FolderOf(std::string_view path) {
  const auto slash = path.rfind(kPathSeparator);
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// Finds the rest of the parts below `path`, trying the exact name first and
// then every entry whose name differs only in ASCII letter case.
bool FindBelow(const std::string& path, const std::string_view* part, const std::string_view* end) {
  if (part == end) return FileExists(path);
  const std::string exact = JoinPath(path, *part);
  if (part + 1 == end ? FileExists(exact) : DirectoryExists(exact)) {
    if (FindBelow(exact, part + 1, end)) return true;
  }
  DIR* dir = opendir(path.empty() ? "/" : path.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (!found) {
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == *part || name.size() != part->size() ||
        g_ascii_strncasecmp(name.data(), part->data(), name.size()) != 0) {
      continue;
    }
    found = FindBelow(JoinPath(path, name), part + 1, end);
  }
  closedir(dir);
  return found;
}

}  // namespace

bool FileExistsBelow(const std::string& folder, std::initializer_list<std::string_view> parts) {
  return FindBelow(folder, parts.begin(), parts.end());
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

// The runtime's error codes (Windows numbering) for what mkdir reports.
int InOutCode(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return 3;  // the parent is missing
    case EACCES:
    case EPERM:
    case EROFS:
      return 5;
    case EEXIST:
      return 183;  // a file is in the way
    case ENOSPC:
    case EDQUOT:
      return 101;
    case EMFILE:
    case ENFILE:
      return 4;
    default:
      return -1;
  }
}

}  // namespace

void CreateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0) return;
  const int error = errno;
  const int code = InOutCode(error);
  throw Error(Native(code >= 0 ? InOutErrorText(code) : "I/O error " + std::to_string(error)));
}

FileContent ReadWholeFile(const std::string& path) {
  FileContent result;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      result.error = errno;
      result.bytes.clear();
      break;
    }
    result.bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return result;
}

namespace {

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

}  // namespace

namespace {

// Writes bytes to a new temporary beside target, with the given permission
// bits, and renames it over target (which rename never follows).
int ReplaceWith(const std::string& target, std::string_view bytes, mode_t mode) {
  // A short name of its own: the target's name plus a suffix would fail for
  // names near the system's limit, which the target itself may still have.
  std::string temp = FolderOf(target) + ".pelgar-XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  if (fchmod(fd, mode) != 0 || !WriteAll(fd, bytes) || fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) unlink(temp.c_str());
  return error;
}

mode_t UserMask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

int WriteNewFileAtomically(const std::string& path, std::string_view bytes, unsigned mode) {
  if (path.find('\0') != std::string::npos) return EINVAL;
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return EISDIR;
  return ReplaceWith(path, bytes, static_cast<mode_t>(mode) & 07777 & ~UserMask());
}

int WriteFileAtomically(const std::string& path, std::string_view bytes) {
  // The system would take the path up to a NUL for a shorter one, and
  // replace whatever file has that name.
  if (path.find('\0') != std::string::npos) return EINVAL;
  // Follow a link so that the link stays and its target is replaced.
  std::string target = path;
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) target = resolved;

  struct stat st {};
  const bool exists = stat(target.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    // The rename below would replace a read-only file; the system would not
    // let it be written in place, so neither do we.
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return errno;
  }

  return ReplaceWith(target, bytes, exists ? st.st_mode & 07777 : 0666 & ~UserMask());
}

}  // namespace os
