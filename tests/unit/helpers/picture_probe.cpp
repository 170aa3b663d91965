// Started by the unit tests, under prlimit: decodes the picture file named
// by its argument with the installer's decoder and prints "WxH", or
// "error: " and the decoder's message.
#include <cstdio>

#include "os/picture.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const os::Result<os::Picture> picture = os::DecodePictureFile(argv[1]);
  if (!picture) {
    std::printf("error: %s", picture.error().what());
    return 0;
  }
  std::printf("%dx%d", picture->width, picture->height);
  return 0;
}
