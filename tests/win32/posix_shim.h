// The few POSIX calls that the portable unit tests' fixtures make, on
// Windows (forced into their compilation with -include).
#pragma once

#ifdef __cplusplus
#include <direct.h>
#include <io.h>
#include <sys/stat.h>

#include <cstring>

// A fresh folder from a pattern ending in "XXXXXX".
inline char* mkdtemp(char* pattern) {
  if (_mktemp_s(pattern, std::strlen(pattern) + 1) != 0 || _mkdir(pattern) != 0) return nullptr;
  return pattern;
}

// std::filesystem paths are wide on Windows.
inline int chmod(const wchar_t* path, int mode) { return _wchmod(path, mode); }

// Windows has no user ids: the tests that change them are left out, and the
// rest run as they are.
inline unsigned geteuid() { return 1; }
inline int setuid(unsigned) { return 0; }
inline int setgid(unsigned) { return 0; }
#endif
