// The C++ runtime of the Windows program, trimmed for size.  The program is
// built without exception support (its errors travel as values, os/error.h):
// the library's versions of these functions would throw, and with that bring
// the unwinder, its tables and the string-based exception classes (about
// 50 KB).  What they report is a fault of the program itself, or memory
// running out: said in a box, and the program ends.
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <new>

namespace {

[[noreturn]] void Fatal(const char* what) {
  MessageBoxA(nullptr, what, "Pelgar Installer", MB_OK | MB_ICONERROR);
  ExitProcess(3);
}

void* Allocate(std::size_t size) {
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  Fatal("Out of memory");
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size != 0 ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

// A program without exceptions ends the same way on a terminate.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

namespace std {
void __throw_bad_alloc() { Fatal("Out of memory"); }
void __throw_bad_array_new_length() { Fatal("Out of memory"); }
void __throw_bad_function_call() { Fatal("bad function call"); }
void __throw_length_error(const char* what) { Fatal(what); }
void __throw_logic_error(const char* what) { Fatal(what); }
void __throw_out_of_range_fmt(const char* format, ...) { Fatal(format); }

// The library's clock is built with exception tables, which would bring the
// exception runtime back with it; the system's counter is the same clock.
chrono::steady_clock::time_point chrono::steady_clock::now() noexcept {
  LARGE_INTEGER count;
  LARGE_INTEGER frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  const auto ticks = static_cast<long long>(count.QuadPart);
  const auto per_second = static_cast<long long>(frequency.QuadPart);
  const long long nanoseconds =
      ticks / per_second * 1000000000LL + ticks % per_second * 1000000000LL / per_second;
  return time_point(duration(nanoseconds));
}
}  // namespace std
