// A library carried inside the program as bytes, opened from memory: what
// it exports is callable; bytes that are no library, and a library whose
// symbols cannot all be bound, are refused with the loader's reason.  A
// system library opened by name at first use: its functions are callable,
// a missing library or function is told with the reason.
#include <glib.h>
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

// A table of one function typed as g_strdup, looked up under the name a
// case gives.
struct OneFunction {
  const char* name;
  decltype(&::g_strdup) function = nullptr;
  template <typename Visit>
  void Each(Visit visit) {
    visit(name, function);
  }
};

TEST(SystemLibrary, OpensByNameOrSaysWhyNot) {
  const struct {
    const char* library;
    const char* function;
    const char* reason;  // nullptr: opens, and the function copies a text
  } cases[] = {
      {"libglib-2.0.so.0", "g_strdup", nullptr},
      {"libpelgar-nowhere.so.0", "g_strdup",
       "libpelgar-nowhere.so.0: cannot open shared object file"},
      {"libglib-2.0.so.0", "pelgar_nowhere_defined",
       "libglib-2.0.so.0 has no function pelgar_nowhere_defined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    std::string why_not;
    const bool opens = os::OpenSystemLibrary(c.library, why_not) != nullptr;
    OneFunction table{c.function};
    const bool loaded = os::LoadFunctions(c.library, table, why_not);
    if (c.reason == nullptr) {
      ASSERT_TRUE(opens && loaded) << why_not;
      gchar* copy = table.function("probe");
      EXPECT_STREQ(copy, "probe");
      g_free(copy);
    } else {
      EXPECT_FALSE(loaded);
      EXPECT_EQ(table.function, nullptr);
      EXPECT_NE(why_not.find(c.reason), std::string::npos) << why_not;
    }
  }
  // The loader's reason for a library that is not installed.
  std::string why_not;
  EXPECT_EQ(os::OpenSystemLibrary("libpelgar-nowhere.so.0", why_not), nullptr);
  EXPECT_NE(why_not.find("libpelgar-nowhere.so.0: cannot open shared object file"),
            std::string::npos)
      << why_not;
}

}  // namespace
