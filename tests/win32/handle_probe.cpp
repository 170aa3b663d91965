// A stand-in child that tells whether it received one of its parent's
// handles: given the handle's number, it writes one byte to it.  Exit code 0
// when the number names no handle in this process, 1 when the byte was
// written, 2 when it names some other object of ours that takes no bytes.
#include <windows.h>

#include <cstdint>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) return 3;
  const auto value = static_cast<std::uintptr_t>(std::strtoull(argv[1], nullptr, 10));
  const auto handle = reinterpret_cast<HANDLE>(value);  // NOLINT(performance-no-int-to-ptr)
  DWORD flags = 0;
  if (!GetHandleInformation(handle, &flags)) return 0;
  DWORD written = 0;
  return WriteFile(handle, "!", 1, &written, nullptr) && written == 1 ? 1 : 2;
}
