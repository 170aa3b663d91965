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

// Well-formed UTF-8 at its edges: the first and last lead bytes of each
// length, the overlong and surrogate forms just past them, and cut or
// extra continuation bytes.  A settings file that fails here is read as
// Windows-1251, so one wrong bound changes every Cyrillic text it holds.
TEST(Utf8, WellFormedAtItsEdges) {
  const struct {
    const char* why;
    std::string bytes;
    bool well_formed;
  } cases[] = {
      {"ASCII's last", "\x7F", true},
      {"a continuation byte alone", "\x80", false},
      {"overlong two bytes (C0)", "\xC0\x80", false},
      {"overlong two bytes (C1)", "\xC1\xBF", false},
      {"the first two-byte lead, U+0080", "\xC2\x80", true},
      {"the last two-byte lead, U+07FF", "\xDF\xBF", true},
      {"a two-byte lead cut short", "\xD0", false},
      {"a two-byte lead before ASCII", "\xD0x", false},
      {"overlong three bytes", "\xE0\x9F\xBF", false},
      {"the first three-byte form, U+0800", "\xE0\xA0\x80", true},
      {"the last before the surrogates, U+D7FF", "\xED\x9F\xBF", true},
      {"a surrogate, U+D800", "\xED\xA0\x80", false},
      {"the last three-byte lead, U+FFFF", "\xEF\xBF\xBF", true},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", false},
      {"the first four-byte form, U+10000", "\xF0\x90\x80\x80", true},
      {"the last code point, U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"past the last code point", "\xF4\x90\x80\x80", false},
      {"a lead past F4", "\xF5\x80\x80\x80", false},
      {"a four-byte form cut short", "\xF0\x90\x80", false},
      {"\"Мой мод\" in Windows-1251", "\xCC\xEE\xE9 \xEC\xEE\xE4", false},
      {"\"и\" in UTF-8, which is \"Рё\" in Windows-1251", "\xD0\xB8", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os::IsUtf8(c.bytes), c.well_formed) << c.why;
    // Between ASCII letters the answer is the same.
    EXPECT_EQ(os::IsUtf8("a" + c.bytes + "b"), c.well_formed) << c.why;
  }
}

}  // namespace
