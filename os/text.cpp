// The parts of os/text.h that are the same on every system.
#include "os/text.h"

namespace os {

Text Concat(std::initializer_list<Text> parts) {
  bool all_native = true;
  bool all_utf8 = true;
  for (const Text& t : parts) (t.native ? all_utf8 : all_native) = false;
  Text out;
  out.native = all_native && parts.size() > 0;
  for (const Text& t : parts) out.bytes += (all_native || all_utf8) ? t.bytes : ToUtf8(t);
  return out;
}

}  // namespace os
