/*
 * Checks the order of device names and the small text helpers for phone numbers, file names,
 * splitting, letter case and GUIDs. The name order exists in several forms: a direct comparison,
 * one with the numbers read beforehand, and a sort key. The tests hold them to the same answers,
 * so a change to one has to be made in the others. Names with a number in parentheses come first,
 * the rest follow in natural order, and empty names close the list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/name_order.h"
#include "core/string_utils.h"

TEST(NameOrder, NumberInParentheses) {
  // Only the first pair of parentheses counts, and it may hold one sign and digits, nothing else.
  // 2147483648 is one above the int range and gives 0, the same answer as no number at all.
  const std::pair<std::string, int> cases[] = {
      {"pad(12)", 12},  {"pad(-3)", -3},          {"pad(+4)", 4},      {"pad()", 0},  {"pad( 5)", 0},
      {"pad(5a)", 0},   {"pad)5(", 0},            {"pad(5", 0},        {"pad", 0},    {"a(1)b(2)", 1},
      {"x(2147483647)", 2147483647}, {"x(2147483648)", 0}, {"x(+-1)", 0}, {"x(-)", 0},
  };
  for (const auto& [name, number] : cases) EXPECT_EQ(utils::numberInParentheses(name), number) << name;
}

TEST(NameOrder, CompareNamesTable) {
  struct Case {
    std::string a;
    std::string b;
    bool less;
  };
  // The result means strictly less, so equivalent names give false both ways, as "pad007" and
  // "pad7" do. Runs of digits compare by value: 9 comes before 10, although the character '1'
  // sorts before '9'.
  const Case cases[] = {
      {"", "a", false},                 // empty names last
      {"a", "", true},
      {"", "", false},
      {"phone(2)", "phone(10)", true},  // numbers in parentheses compare numerically
      {"phone(10)", "phone(2)", false},
      {"zzz(1)", "aaa", true},          // a number in parentheses comes first
      {"aaa", "zzz(1)", false},
      {"b(0)", "a", false},             // 0 counts as no number
      {"a( 3)", "b", true},             // a blank inside: no number, natural order
      {"pad9", "pad10", true},
      {"pad10", "pad9", false},
      {"pad007", "pad7", false},        // equal apart from leading zeros
      {"pad7", "pad007", false},
      {"ab", "abc", true},              // a proper prefix first
      {"云", "a", true},                // non-ASCII bytes order before ASCII
      {"A", "a", true},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::compareNames(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(NameOrder, SortsDeviceNames) {
  std::vector<std::string> names = {"", "pad10", "x(10)", "pad9", "x(2)", "abc"};
  // compareNames treats some different names as equivalent; a stable sort keeps those in their
  // input order.
  std::stable_sort(names.begin(), names.end(), utils::compareNames);
  const std::vector<std::string> expected = {"x(2)", "x(10)", "abc", "pad9", "pad10", ""};
  EXPECT_EQ(names, expected);
}

TEST(NameOrder, DevicesByNameWithTheNumbersReadBeforeOrderAsWithout) {
  const std::vector<std::string> names = {"云机3(12)", "云机3(2)", "A01", "A1", "", "b(x)", "B(7)", "云机10", "云机9", "(-4)"};
  for (const auto& a : names) {
    for (const auto& b : names) {
      // The id pairs cover the lower id first, the higher first and equal ids. "A01" and "A1"
      // differ only in a leading zero and so leave the decision to the ids.
      for (const auto& [idA, idB] : {std::pair<std::int64_t, std::int64_t>{1, 2}, {2, 1}, {5, 5}}) {
        const auto numberA = utils::numberInParentheses(a);
        const auto numberB = utils::numberInParentheses(b);
        EXPECT_EQ(utils::compareDevicesByName(a, numberA, idA, b, numberB, idB),
                  utils::compareDevicesByName(a, idA, b, idB))
            << a << " " << idA << " < " << b << " " << idB;
      }
    }
  }
}

// The sort key must order every pair as compareNames does, and be equal exactly for the names it
// holds equivalent: awkward names by hand, then many made of the bytes around digits and signs.
TEST(NameOrder, SortKeysOrderAsCompareNames) {
  // '/' and ':' are the bytes just before '0' and just after '9', where a key that encodes digit
  // runs is most easily misordered. The longest runs exceed 64 bits, so they cannot be compared by
  // conversion to an integer.
  std::vector<std::string> names = {"", "a", "A", "a0", "a00", "a000", "a01", "a1", "a10", "a010", "a10b", "a/", "a:",
                                    "a9", "a9/", "a9:", "0", "00", "007", "7", "x(0)", "x(7)", "x(07)", "x(-7)", "x(+7)",
                                    "(-2147483648)", "(2147483647)", "(2147483648)", "云机1", "云机01", "云机(3)",
                                    "x99999999999999999999999", "x099999999999999999999999", "x100000000000000000000"};
  // '0' is listed twice to make leading zeros more frequent. The bytes from 0x80 up would expose a
  // mix of signed and unsigned comparison.
  const char alphabet[] = {'0', '0', '1', '9', '/', ':', '(', ')', '+', '-', 'a', 'A', ' ', '\x80', '\xff', '\x7f'};
  // The fixed seed gives the same names on every run, so a failure can be repeated.
  std::mt19937 rng(11);
  for (int n = 0; n < 400; ++n) {
    std::string name(rng() % 8, ' ');
    for (char& c : name) c = alphabet[rng() % sizeof(alphabet)];
    names.push_back(name);
  }
  for (const auto& a : names) {
    const std::string keyA = utils::nameSortKey(a);
    for (const auto& b : names) {
      const std::string keyB = utils::nameSortKey(b);
      // Both loops run over all names, so each pair is checked in both directions and each name
      // against itself. ASSERT stops at the first mismatch instead of printing thousands.
      ASSERT_EQ(keyA < keyB, utils::compareNames(a, b)) << "'" << a << "' < '" << b << "'";
      ASSERT_EQ(keyA == keyB, !utils::compareNames(a, b) && !utils::compareNames(b, a)) << "'" << a << "' ~ '" << b << "'";
    }
  }
}

TEST(Phone, NormaliseTable) {
  // Everything but digits is dropped, then the text is brought to 11 digits: shorter ones get
  // zeros in front, longer ones keep their last 11, so 1234567890123 loses its leading 12.
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"", L"00000000000"},
      {L"abc", L"00000000000"},
      {L"12345", L"00000012345"},
      {L"1234567890123", L"34567890123"},
      {L"12-34 5", L"00000012345"},
      {L"13800138000", L"13800138000"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(utils::normalizePhone(text), expected) << text.size();
}

TEST(Phone, MaskTable) {
  // The four stars stand for the fourth to seventh digits and are added in full even when those
  // are missing: "123456" becomes "123****". Only empty text stays without stars.
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"", L""},
      {L"13800138000", L"138****8000"},
      {L"123456", L"123****"},
      {L"12", L"12****"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(utils::maskPhone(text), expected);
}

TEST(Strings, TailFileNameAfterLast) {
  EXPECT_EQ(utils::tail(L"", 3), L"");
  EXPECT_EQ(utils::tail(L"ABCDEFGHIJKL", 6), L"GHIJKL");
  // A count of 0, a negative one, or one not below the length returns the whole text rather than
  // an empty one.
  EXPECT_EQ(utils::tail(L"ABCDEFGHIJKL", 0), L"ABCDEFGHIJKL");
  EXPECT_EQ(utils::tail(L"ABCDEFGHIJKL", -1), L"ABCDEFGHIJKL");
  EXPECT_EQ(utils::tail(L"ABCDEFGHIJKL", 12), L"ABCDEFGHIJKL");
  EXPECT_EQ(utils::fileNameOf(L"C:\\dir\\file.apk"), L"file.apk");
  // Only the backslash separates folders here; a path with forward slashes gives an empty name.
  EXPECT_EQ(utils::fileNameOf(L"dir/file.apk"), L"");
  EXPECT_EQ(utils::fileNameOf(L""), L"");
  EXPECT_EQ(utils::afterLast(L"a/b/c.png", L"/"), L"c.png");
  EXPECT_EQ(utils::afterLast(L"c.tar.gz", L"."), L"gz");
  // Without the separator the result is empty, not the whole text.
  EXPECT_EQ(utils::afterLast(L"none", L"."), L"");
  EXPECT_EQ(utils::afterLast(L"", L"."), L"");
}

TEST(Strings, SpacesCaseAndSplit) {
  // The ideographic space U+3000 counts as a space too.
  EXPECT_EQ(utils::removeSpaces(L" a\tb\u3000c\n"), L"abc");
  std::string text = "a b\r\nc\td";
  // Only blanks and line feeds go; the carriage return and the tab stay.
  utils::removeBlanksAndLineFeeds(text);
  EXPECT_EQ(text, "ab\rc\td");
  // Letters outside ASCII keep their case, so the result does not depend on the locale.
  EXPECT_EQ(utils::toLower(L"AbC云Ä"), L"abc云Ä");
  EXPECT_EQ(utils::toUpper(L"aBc云ä"), L"ABC云ä");

  // The old entry shows that split empties the output first, also when it then returns false.
  std::vector<std::string> out{"stale"};
  EXPECT_TRUE(utils::split("W|S||A|D|", "|", out));
  // The empty parts between two separators and after the last one are dropped, so positions in the
  // input are not preserved.
  EXPECT_EQ(out, (std::vector<std::string>{"W", "S", "A", "D"}));
  EXPECT_FALSE(utils::split("", "|", out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(utils::split("abc", "", out));
  EXPECT_TRUE(utils::split("line1\rline2", "\r", out));
  EXPECT_EQ(out, (std::vector<std::string>{"line1", "line2"}));
}

TEST(Guid, FormatAndUniqueness) {
  const std::string a = utils::createGuidString();
  const std::string b = utils::createGuidString();
  // 32 hex digits and 4 hyphens make 36. ASSERT guards the indexing below, which would run past a
  // shorter string.
  ASSERT_EQ(a.size(), 36u);
  EXPECT_NE(a, b);
  for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(a[i], '-');
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef-"), std::string::npos);
}
