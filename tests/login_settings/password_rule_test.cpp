// The password rule: length in UTF-16 units, the first refused character named, then the
// missing letter, then the missing digit.
#include <gtest/gtest.h>

#include "login/password_rule.h"

namespace {

struct Case {
  const wchar_t* password;
  const wchar_t* message;
};

const wchar_t kTooShortOrLong[] = L"密码长度必须为8~20个字符";
const wchar_t kNoLetter[] = L"必须包含至少一个字母(A-Z或a-z)";
const wchar_t kNoDigit[] = L"必须包含至少一个数字(0-9)";

TEST(PasswordRuleTest, Table) {
  const Case cases[] = {
      {L"abcd1234", L""},
      {L"Abcdefg1", L""},
      {L"abc123", kTooShortOrLong},
      {L"a1b2c3d", kTooShortOrLong},            // 7
      {L"a1 b2", kTooShortOrLong},              // length wins over the space
      {L"a1b2c3d4e5f6g7h8i9j0", L""},           // 20
      {L"a1b2c3d4e5f6g7h8i9j0k", kTooShortOrLong},  // 21
      {L"abcdefghijklmnopqrstuvwxyz1234", kTooShortOrLong},  // 30, what the edit takes
      {L"abcdefgh", kNoDigit},
      {L"12345678", kNoLetter},
      {L"!@#$%^&*?", kNoLetter},
      {L"abcd 1234", L"包含非法字符:  "},
      {L"abcd/1234", L"包含非法字符: /"},
      {L"ab/cd<12>34", L"包含非法字符: /"},      // only the first refused character
      {L"abcd~1234", L"包含非法字符: ~"},
      {L"abcd`1234", L"包含非法字符: `"},
      {L"abcd中1234", L"包含非法字符: 中"},
      {L"12345678/", L"包含非法字符: /"},        // refusal before the missing letter
      // A character beyond the basic plane is two UTF-16 units.
      {L"a1b2c3\U0001F600", L"包含非法字符: \U0001F600"},
      {L"a1b2c3d4e5f6g7h8i9j\U0001F600", kTooShortOrLong},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checkPasswordRule(c.password), c.message) << testing::PrintToString(std::wstring(c.password));
  }
}

TEST(PasswordRuleTest, TheTwentySevenSpecialsPass) {
  const std::wstring specials = L"!@#$%^&*?()_-=+[]{};:'\"|\\,.";
  ASSERT_EQ(specials.size(), 27u);
  for (wchar_t c : specials) {
    EXPECT_EQ(checkPasswordRule(std::wstring(L"abc123") + c + L"x"), L"") << static_cast<int>(c);
  }
  for (wchar_t c : std::wstring(L" /<>~`")) {
    EXPECT_EQ(checkPasswordRule(std::wstring(L"abc123") + c + L"x"), std::wstring(L"包含非法字符: ") + c);
  }
}

}  // namespace
