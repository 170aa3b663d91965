// Shared test fixtures: a package folder in which the program "lives".
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "os/files.h"
#include "os/module.h"

namespace testing_support {

namespace fs = std::filesystem;

// The file's bytes; "" when it cannot be opened or reading it fails (a
// process's /proc files fail so, ESRCH, when it ends while they are read,
// and the stream would throw).
inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string bytes;
  try {
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
  }
  return bytes;
}

inline void WriteFile(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A Windows program of one section, 1 KiB long: headers up to 0x200, the
// section's raw data from 0x200 to 0x400.  What follows is its overlay.
inline std::string TinyPe() {
  std::string pe(0x400, '\0');
  const auto put = [&](size_t at, unsigned value, int bytes) {
    for (int i = 0; i < bytes; ++i) pe[at + i] = static_cast<char>(value >> (8 * i));
  };
  pe[0] = 'M';
  pe[1] = 'Z';
  put(0x3C, 0x40, 4);
  std::memcpy(&pe[0x40], "PE\0\0", 4);
  put(0x44, 0x8664, 2);      // x86-64
  put(0x46, 1, 2);           // one section
  put(0x54, 0xF0, 2);        // size of the optional header (PE32+)
  put(0x58, 0x20B, 2);       // PE32+
  put(0x58 + 60, 0x200, 4);  // size of headers
  const size_t section = 0x58 + 0xF0;
  std::memcpy(&pe[section], ".text", 5);
  put(section + 8, 0x200, 4);    // virtual size
  put(section + 12, 0x1000, 4);  // virtual address
  put(section + 16, 0x200, 4);   // size of raw data
  put(section + 20, 0x200, 4);   // pointer to raw data
  return pe;
}

// An installer made by another installer-maker: makensis (Debian's nsis)
// packing `file` without compression, so that the file's own bytes, an
// archive among them, lie in the program as they are.  "" when makensis
// fails.
inline std::string NsisInstaller(const fs::path& file) {
  const fs::path script = file.parent_path() / "setup.nsi";
  const fs::path out = file.parent_path() / "setup-nsis.exe";
  WriteFile(script, "OutFile \"" + out.string() +
                        "\"\nSetCompress off\nRequestExecutionLevel user\nSection\n"
                        "SetOutPath $INSTDIR\nFile \"" +
                        file.string() + "\"\nSectionEnd\n");
  if (std::system(("makensis -V1 '" + script.string() + "' >/dev/null").c_str()) != 0) return {};
  return ReadFile(out);
}

// A fresh folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "pelgar-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    chmod(path_.c_str(), 0755);  // other users may look in (tests that drop privileges)
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

#ifndef _WIN32  // FIFOs are a POSIX premise
// Watches a path while it lives: whenever a FIFO there has a reader, opens
// it for writing at once and closes it again, so that a reader blocked in
// open() is let go (and reads end-of-file) instead of waiting for ever, and
// counts those times.  Nothing that must never open the FIFO may raise the
// count.
class FifoReaderWatch {
 public:
  explicit FifoReaderWatch(fs::path path)
      : path_(std::move(path)), thread_([this] {
          while (!stop_) {
            struct stat st {};
            if (stat(path_.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
              const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
              if (fd >= 0) {  // someone reads: ENXIO otherwise
                if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) ++readers_;
                close(fd);
              }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~FifoReaderWatch() {
    stop_ = true;
    thread_.join();
  }
  FifoReaderWatch(const FifoReaderWatch&) = delete;
  FifoReaderWatch& operator=(const FifoReaderWatch&) = delete;
  int readers() const { return readers_; }

 private:
  fs::path path_;
  std::atomic<bool> stop_ = false;
  std::atomic<int> readers_ = 0;
  std::thread thread_;
};
#endif

// The program's folder: the executable is <dir>/Pelgar, its settings file
// <dir>/Pelgar.ini, and the working directory is the folder too (unless a
// test moves it).
class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
    os::OverrideExecutablePath(Exe());
  }
  void TearDown() override {
    os::OverrideExecutablePath("");
    fs::current_path(previous_cwd_);
  }

  std::string Exe() const { return (dir_.path() / "Pelgar").string(); }
  fs::path Ini() const { return dir_.path() / "Pelgar.ini"; }
  fs::path Dir() const { return dir_.path(); }
  void WriteIni(std::string_view text) const { WriteFile(Ini(), text); }

 private:
  TempDir dir_;
  fs::path previous_cwd_;
};

// Runs `body` in a child process as the unprivileged user "nobody" (root
// would ignore permission bits); the test expects the child to exit 0.
// Inside the body, report failure by returning false.
#define EXPECT_AS_NOBODY(...)                                               \
  EXPECT_EXIT(                                                              \
      {                                                                     \
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) { \
          std::_Exit(2);                                                    \
        }                                                                   \
        std::_Exit(([&]() -> bool __VA_ARGS__)() ? 0 : 1);                  \
      },                                                                    \
      ::testing::ExitedWithCode(0), "")

}  // namespace testing_support
