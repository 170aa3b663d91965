// What the archive tests share: archives made with 7-Zip and Info-ZIP,
// appended to a small Windows program, extracted into real folders.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "fixture.h"

namespace archive_testing {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TinyPe;
using testing_support::WriteFile;

inline void Sh(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

inline std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// A file's bytes in one read (ReadFile goes a character at a time, slow for
// these sizes in a debug build); "" when there is none.
inline std::string Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string bytes(fs::exists(p) ? static_cast<size_t>(fs::file_size(p)) : 0, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Text that packs as game data do (deflate about 1 : 3), different for each
// seed.
inline std::string Content(int seed, size_t size) {
  std::string out;
  std::uint32_t x = 2654435761u * static_cast<std::uint32_t>(seed + 1);
  static const char* const kWords[] = {"mesh ",   "texture ", "0.25 ", "npc_",    "\n",
                                       "Gothic ", "script ",  "1024 ", "dialog_", "world "};
  while (out.size() < size) {
    x = x * 1103515245 + 12345;
    out += kWords[(x >> 16) % 10];
    if ((x >> 8) % 7 == 0) out += static_cast<char>('a' + (x >> 20) % 26);
  }
  out.resize(size);
  return out;
}

// Everything below root: kind, content, permission bits and modification
// time of each path.
struct Node {
  char kind;  // 'f' file, 'd' folder, 'l' link
  std::string content;
  long long mtime;
  unsigned mode = 0;
  bool operator==(const Node&) const = default;
};
inline std::map<std::string, Node> Tree(const fs::path& root) {
  std::map<std::string, Node> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    lstat(e.path().c_str(), &st);
    Node n{'f', "", static_cast<long long>(st.st_mtime)};
    if (S_ISDIR(st.st_mode)) {
      n = {'d', "", 0};  // a folder's time is checked on its own
    } else if (S_ISLNK(st.st_mode)) {
      n = {'l', fs::read_symlink(e.path()).string(), 0};
    } else {
      n.content = ReadFile(e.path());
      n.mode = st.st_mode & 07777;
    }
    tree[fs::relative(e.path(), root).string()] = n;
  }
  return tree;
}

inline bool HasTemporaries(const fs::path& root) {
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.path().filename().string().rfind(".pelgar-", 0) == 0) return true;
  return false;
}

class ArchiveTest : public ::testing::Test {
 protected:
  // The content packagers ship: folders, Cyrillic names and names with
  // spaces, nested and empty folders, a 0-byte file, a Windows program
  // (which 7-Zip's BCJ2 filter treats) and a larger compressible file.
  fs::path MakeContent() {
    const fs::path src = dir_.path() / "content";
    WriteFile(src / "System" / "Game.exe", TinyPe() + std::string(70000, '\x90') + TinyPe());
    WriteFile(src / "System" / "Game.ini", "[Game]\nwindowed=1\n");
    chmod((src / "System" / "Game.ini").c_str(), 0444);  // read-only, as some games ship it
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "строка " + std::to_string(i * 7919 % 1000) + "\n";
    WriteFile(src / "Data" / "Мои файлы" / "big text.txt", text);
    WriteFile(src / "Data" / "Мои файлы" / "пустой.dat", "");
    fs::create_directories(src / "Data" / "empty" / "nested");
    fs::create_directories(src / "Пустая папка");
    Sh("touch -d '2019-05-04 03:02:01' " + Quote(src / "System" / "Game.ini"));
    return src;
  }

  // A container: the Windows program with the archive appended.
  fs::path Container(const fs::path& archive, const std::string& between = "") {
    const fs::path exe = dir_.path() / (archive.stem().string() + ".exe");
    WriteFile(exe, TinyPe() + between + ReadFile(archive));
    return exe;
  }

  fs::path Destination() {
    const fs::path d = dir_.path() / "dest" / "Game";
    fs::create_directories(d);
    return d;
  }

  TempDir dir_;
  std::atomic<bool> no_cancel_{false};
};

}  // namespace archive_testing
