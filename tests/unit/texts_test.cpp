// The table of texts: every row in both languages with the same numbered
// placeholders, and the formatter that fills them in each language's order.
#include <gtest/gtest.h>

#include <map>
#include <span>
#include <string>
#include <vector>

#include "os/text.h"
#include "texts/Texts.h"

namespace {

// How often each placeholder {n} occurs; a '{' that begins none is counted
// under 0.
std::map<int, int> Placeholders(std::string_view text) {
  std::map<int, int> found;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '{') continue;
    const bool placeholder =
        i + 2 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9' && text[i + 2] == '}';
    ++found[placeholder ? text[i + 1] - '0' : 0];
  }
  return found;
}

bool HasLatinLetter(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{' && i + 2 < text.size() && text[i + 2] == '}') {
      i += 2;  // a placeholder is no word
      continue;
    }
    if ((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= 'A' && text[i] <= 'Z')) return true;
  }
  return false;
}

// Cyrillic letters are U+0400 to U+04FF: D0 or D1 as their first byte.
bool HasCyrillicLetter(std::string_view text) {
  return text.find('\xD0') != std::string_view::npos || text.find('\xD1') != std::string_view::npos;
}

// The Windows program leaves out the rows only the Linux program shows
// (both columns empty there, to keep within its size budget).
bool LeftOutHere(const texts::Entry& row) {
#ifdef _WIN32
  return *row.english == '\0' && *row.russian == '\0';
#else
  (void)row;
  return false;
#endif
}

TEST(TextTable, EveryRowHasBothLanguagesAndTheSamePlaceholders) {
  ASSERT_EQ(texts::Table().size(), static_cast<size_t>(texts::Id::kCount));
  for (const texts::Entry& row : texts::Table()) {
    const auto id = static_cast<int>(row.id);
    ASSERT_NE(row.english, nullptr) << id;
    ASSERT_NE(row.russian, nullptr) << id;
    if (LeftOutHere(row)) continue;
    // An empty column would show the user nothing.
    EXPECT_STRNE(row.english, "") << id;
    EXPECT_STRNE(row.russian, "") << id;
    // The backends take the table's words as UTF-8.
    EXPECT_TRUE(os::IsUtf8(row.english)) << id;
    EXPECT_TRUE(os::IsUtf8(row.russian)) << id;
    // A Russian column with words but no Cyrillic one was left untranslated
    // (program names such as Wine and reg stay Latin in both).
    if (HasLatinLetter(row.english)) {
      EXPECT_TRUE(HasCyrillicLetter(row.russian)) << id << ": " << row.russian;
    }
    // Each language places the same values, each as often.
    const std::map<int, int> english = Placeholders(row.english);
    EXPECT_EQ(english, Placeholders(row.russian)) << id << ": " << row.english;
    // No brace that begins no placeholder ("{1" or "{x}" would be shown).
    EXPECT_EQ(english.count(0), 0U) << id << ": " << row.english;
    // Numbered from 1 without a gap: a value never given would stay unfilled.
    int expected = 1;
    for (const auto& [n, times] : english) {
      if (n == 0) continue;
      EXPECT_EQ(n, expected++) << id << ": " << row.english;
    }
  }
}

// Filled with as many values as it has placeholders, a text keeps none of
// them, and shows each value where its placeholder stood, in both languages.
TEST(TextTable, EveryPlaceholderIsFilled) {
  const os::Text values[] = {os::Utf8("<one>"),   os::Utf8("<two>"),   os::Utf8("<three>"),
                             os::Utf8("<four>"),  os::Utf8("<five>"),  os::Utf8("<six>"),
                             os::Utf8("<seven>"), os::Utf8("<eight>"), os::Utf8("<nine>")};
  for (const texts::Entry& row : texts::Table()) {
    for (const bool russian : {false, true}) {
      const std::map<int, int> wanted = Placeholders(russian ? row.russian : row.english);
      const int count = wanted.empty() ? 0 : wanted.rbegin()->first;
      ASSERT_LE(count, 9);
      const os::Text said =
          texts::Say(russian, row.id, std::span(values, static_cast<size_t>(count)));
      EXPECT_FALSE(said.native);
      EXPECT_TRUE(Placeholders(said.bytes).empty())
          << static_cast<int>(row.id) << ": " << said.bytes;
      for (const auto& [n, times] : wanted) {
        const std::string& value = values[n - 1].bytes;
        int seen = 0;
        for (size_t at = said.bytes.find(value); at != std::string::npos;
             at = said.bytes.find(value, at + 1)) {
          ++seen;
        }
        EXPECT_EQ(seen, times) << static_cast<int>(row.id) << ": " << said.bytes;
      }
    }
  }
}

TEST(TextTable, FormatterPlacesValuesInEachLanguagesOrder) {
  // The tests run in the "C" locale, whose text is taken as UTF-8.
  const struct {
    texts::Id id;
    bool russian;
    std::vector<os::Text> values;
    std::string said;
    const char* why;
  } cases[] = {
      {texts::Id::kTooLittleRoom,
       false,
       {os::Native("m.exe"), os::Utf8("2.0"), os::Utf8("1.0"), os::Native("/g")},
       "Installation failed: m.exe needs 2.0 MB, 1.0 MB are free in /g.",
       "English order"},
      {texts::Id::kTooLittleRoom,
       true,
       {os::Native("m.exe"), os::Utf8("2.0"), os::Utf8("1.0"), os::Native("/g")},
       "Ошибка установки: m.exe требует 2.0 МБ, а в /g свободно 1.0 МБ.",
       "the folder before the free space in Russian"},
#ifndef _WIN32  // where native text is UTF-8; Windows's code page has a letter for every byte
      {texts::Id::kPromptSimple,
       true,
       {os::Native("Mod\xff")},
       "Выбор директории для установки 'Mod\xEF\xBF\xBD'.",
       "a native value is converted, a byte that does not convert replaced"},
#endif
      {texts::Id::kStep,
       false,
       {os::Utf8("a.exe")},
       "Installing: a.exe ({2} of {3})",
       "a value not given leaves its placeholder to be seen"},
      {texts::Id::kExitCaption, true, {}, "Выход", "a text without placeholders"},
  };
  for (const auto& c : cases) {
    if (LeftOutHere(texts::Table()[static_cast<size_t>(c.id)])) continue;
    EXPECT_EQ(texts::Say(c.russian, c.id, c.values), os::Utf8(c.said)) << c.why;
  }
  if (!LeftOutHere(texts::Table()[static_cast<size_t>(texts::Id::kReasonUnsafeEntry)])) {
    EXPECT_EQ(texts::Words(true, texts::Id::kReasonUnsafeEntry, {"../x"}),
              "архив содержит небезопасный элемент «../x»");
  }
}

TEST(TextTable, TenthsTakeTheLanguagesDecimalMark) {
  const struct {
    bool russian;
    std::uint64_t tenths;
    const char* said;
  } cases[] = {
      {false, 0, "0.0"},
      {false, 123, "12.3"},
      {true, 123, "12,3"},
      {true, 10, "1,0"},
      {false, 184467440737095516, "18446744073709551.6"},  // no overflow near the top
  };
  for (const auto& c : cases) EXPECT_EQ(texts::Tenths(c.russian, c.tenths), c.said) << c.tenths;
}

}  // namespace
