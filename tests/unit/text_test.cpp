// Native text reaching the screen: converted to UTF-8 without losing the
// rest of a text to one bad byte.
#include <gtest/gtest.h>

#include "os/text.h"

namespace {

TEST(NativeText, ConvertsWhatItCanAndReplacesTheRest) {
  // The tests run in the "C" locale, whose text is taken as UTF-8.
  const struct {
    std::string native;
    std::string utf8;
  } cases[] = {
      {"Pelgar Demo", "Pelgar Demo"},
      {"Мой мод", "Мой мод"},
      {"My\xff Mod", "My\xEF\xBF\xBD Mod"},
      {"\xcc\xee\xe9 \xec\xee\xe4",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // CP1251
      {"cut \xd0", "cut \xEF\xBF\xBD"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(os::NativeToUtf8(c.native), c.utf8) << c.native;
}

TEST(NativeText, ConcatenationMixesKindsAsUtf8) {
  EXPECT_EQ(os::Concat({os::Native("a"), os::Native("b")}), os::Native("ab"));
  EXPECT_EQ(os::Concat({os::Utf8("Выбор '"), os::Native("Mod\xff"), os::Utf8("'.")}),
            os::Utf8("Выбор 'Mod\xEF\xBF\xBD'."));
}

}  // namespace
