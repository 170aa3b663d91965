// A library carried inside the program as bytes, opened from memory: what
// it exports is callable; bytes that are no library, and a library whose
// symbols cannot all be bound, are refused with the loader's reason.
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"
#include "os/module.h"

namespace {

TEST(LibraryImage, OpensFromMemoryOrSaysWhyNot) {
  const struct {
    const char* name;
    std::string image;
    const char* reason;  // nullptr: opens, and its probe answers 42
  } cases[] = {
      {"a library", testing_support::ReadFile(PELGAR_IMAGE_PROBE), nullptr},
      {"not a library", std::string(4096, 'x'), "invalid ELF header"},
      {"an unbound symbol", testing_support::ReadFile(PELGAR_IMAGE_PROBE_UNBOUND),
       "PelgarNowhereDefined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.image.size(), 0u);
    std::string why_not;
    void* library = os::OpenLibraryImage("probe.so", c.image, why_not);
    if (c.reason == nullptr) {
      ASSERT_NE(library, nullptr) << why_not;
      auto* probe = reinterpret_cast<int (*)()>(os::LibrarySymbol(library, "PelgarImageProbe"));
      ASSERT_NE(probe, nullptr);
      EXPECT_EQ(probe(), 42);
    } else {
      EXPECT_EQ(library, nullptr);
      EXPECT_NE(why_not.find(c.reason), std::string::npos) << why_not;
    }
  }
}

}  // namespace
