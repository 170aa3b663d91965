// The C++ runtime of the Windows program, trimmed for size.  The library's
// versions of these few functions drag in its string-based exception
// classes, a demangler and a random-number device (about 120 KB together);
// the program needs none of them.
#include <cstdlib>
#include <exception>
#include <new>

namespace {

// What the library raises when a container is misused or memory runs out.
class RuntimeFault final : public std::exception {
 public:
  explicit RuntimeFault(const char* what) : what_(what) {}
  const char* what() const noexcept override { return what_; }

 private:
  const char* what_;
};

}  // namespace

// An uncaught exception ends the program without a demangled report.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

namespace std {
void __throw_bad_alloc() { throw std::bad_alloc(); }
void __throw_bad_array_new_length() { throw std::bad_alloc(); }
void __throw_bad_function_call() { throw RuntimeFault("bad function call"); }
void __throw_length_error(const char* what) { throw RuntimeFault(what); }
void __throw_logic_error(const char* what) { throw RuntimeFault(what); }
void __throw_out_of_range_fmt(const char* format, ...) { throw RuntimeFault(format); }
}  // namespace std
