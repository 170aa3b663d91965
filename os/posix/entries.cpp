// os/entries.h on POSIX: paths are the file system's bytes.
#include "os/entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace os {

Text EntryText(const std::string& path) { return Native(path); }

std::string NativeOfEntry(const std::string& path) { return path; }

namespace {

EntryInfo InfoOf(const struct stat& st) {
  EntryInfo info;
  if (S_ISREG(st.st_mode)) {
    info.type = EntryType::kFile;
    info.size = static_cast<std::uint64_t>(st.st_size);
  } else if (S_ISDIR(st.st_mode)) {
    info.type = EntryType::kFolder;
  } else if (S_ISLNK(st.st_mode)) {
    info.type = EntryType::kLink;
    return info;
  } else {
    info.type = EntryType::kOther;
  }
  info.time = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return info;
}

}  // namespace

EntryInfo InfoAt(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return {};
  return InfoOf(st);
}

std::int64_t StampNanoseconds(std::int64_t stamp_time) { return stamp_time; }

bool FolderIsEmpty(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return false;
  bool empty = true;
  while (const dirent* d = readdir(dir)) {
    const std::string_view name = d->d_name;
    if (name != "." && name != "..") empty = false;
  }
  closedir(dir);
  return empty;
}

int MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return 0;
  return errno;
}

int RenameEntry(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int RemoveFile(const std::string& path) {
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
  return errno;
}

int RemoveEmptyFolder(const std::string& path) { return rmdir(path.c_str()) == 0 ? 0 : errno; }

int CopyNewFile(const std::string& from, const std::string& to) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (out < 0) {
    const int error = errno;
    close(in);
    return error;
  }
  int error = 0;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) error = errno;
      break;
    }
    if (!WriteAll(out, std::string_view(buffer, static_cast<size_t>(n)))) {
      error = errno;
      break;
    }
  }
  // The bits whatever the user's mask: the copy is started as a program.
  if (error == 0 && fchmod(out, 0700) != 0) error = errno;
  if (close(out) != 0 && error == 0) error = errno;
  close(in);
  if (error != 0) unlink(to.c_str());
  return error;
}

std::FILE* OpenNewFile(const std::string& path) { return std::fopen(path.c_str(), "wbx"); }

std::optional<FileSum> SumOfEntry(const std::string& path) { return SumOfFile(path); }

FileContent ReadWholeEntry(const std::string& path, std::uint64_t limit) {
  return ReadWholeFile(path, limit);
}

std::optional<std::string> LinkTarget(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

std::string PathKey(std::string_view path) { return std::string(path); }

void RemoveLeftTemporaries(const std::string& folder) { RemoveStaleTemporariesAt(folder); }

std::string SpeltAsStored(const std::string&, const std::string& relative) { return relative; }

int FolderErrorNumber() { return EISDIR; }

int LastEntryError() { return errno; }

}  // namespace os
