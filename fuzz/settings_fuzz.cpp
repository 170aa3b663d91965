// The in-memory settings reader: arbitrary text, looked up by arbitrary
// names, must answer what a plain line-by-line reading of the rules answers;
// integers must follow the integer rules exactly.
//
// Input: section 0x1F key 0x1F file text.
#include <climits>
#include <optional>

#include "fuzz.h"
#include "settings/IniFiles.h"

namespace {

bool Blank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view Trimmed(std::string_view s) {
  size_t first = 0;
  while (first < s.size() && Blank(s[first])) ++first;
  size_t last = s.size();
  while (last > first && Blank(s[last - 1])) --last;
  return s.substr(first, last - first);
}

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The rules read forwards: a header of the wanted section starts afresh (so
// the last such section answers), and within it the last matching key wins.
std::optional<std::string> Expected(std::string_view text, std::string_view section,
                                    std::string_view key) {
  std::optional<std::string> found;
  bool inside = false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trimmed(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      inside = SameIgnoringAsciiCase(Trimmed(line.substr(1, line.size() - 2)), section);
      if (inside) found.reset();
      continue;
    }
    const size_t eq = line.find('=');
    if (inside && eq != std::string_view::npos &&
        SameIgnoringAsciiCase(Trimmed(line.substr(0, eq)), key)) {
      found = std::string(Trimmed(line.substr(eq + 1)));
    }
  }
  return found;
}

// The integer rules, digit by digit.
std::optional<int> ExpectedInteger(std::string_view t) {
  auto digit = [](char c, int base) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    std::uint64_t v = 0;
    for (const char c : t.substr(2)) {
      const int d = digit(c, 16);
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<unsigned>(d);
      if (v > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<int>(static_cast<std::uint32_t>(v));  // wraps, as 32 bits do
  }
  size_t i = 0;
  const bool negative = !t.empty() && t[0] == '-';
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) ++i;
  if (i == t.size()) return std::nullopt;
  std::int64_t v = 0;
  for (; i < t.size(); ++i) {
    const int d = digit(t[i], 10);
    if (d < 0) return std::nullopt;
    v = v * 10 + d;
    if (v > std::int64_t{INT_MAX} + 1) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > INT_MAX || v < INT_MIN) return std::nullopt;
  return static_cast<int>(v);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto fields = fuzz::Fields(data, size, 3);
  if (fields.size() < 3) return -1;  // not kept in the corpus
  const std::string& section = fields[0];
  const std::string& key = fields[1];
  const std::string& text = fields[2];
  const auto ini = settings::IniSnapshot::FromText(text);

  // A default no line can hold tells "missing" apart from any value.
  const std::string missing("\n<missing>\n");
  const std::optional<std::string> expected = Expected(text, section, key);
  const std::string got = ini.ReadString(section, key, missing);
  FUZZ_CHECK(got == expected.value_or(missing));

  const std::optional<int> number = ExpectedInteger(got == missing ? "" : got);
  FUZZ_CHECK(ini.ReadInteger(section, key, INT_MIN + 7) == number.value_or(INT_MIN + 7));
  FUZZ_CHECK(settings::ParseInteger(key) == ExpectedInteger(key));
  FUZZ_CHECK(settings::ParseInteger(section) == ExpectedInteger(section));

  // The keys the installer reads, as it reads them.
  static const char* const kKeys[][2] = {{"main", "language"}, {"main", "fname"}, {"main", "itype"},
                                         {"main", "pageE"},    {"link", "flink"}, {"run", "frun"}};
  for (const auto& [s, k] : kKeys) {
    const std::optional<std::string> want = Expected(text, s, k);
    FUZZ_CHECK(ini.ReadString(s, k, missing) == want.value_or(missing));
    FUZZ_CHECK(ini.ReadInteger(s, k, 0) == ExpectedInteger(want.value_or("")).value_or(0));
  }
  return 0;
}
