/*
 * Checks a password and returns the message for the first rule it breaks, or an empty string when
 * it passes. Length comes first, then the characters one by one, then the need for a letter and a
 * digit.
 */
#include "login/password_rule.h"

#include <cwctype>

namespace {

constexpr wchar_t kSpecials[] = L"!@#$%^&*?()_-=+[]{};:'\"|\\,.";

bool isSpecial(wchar_t c) {
  for (const wchar_t* s = kSpecials; *s; ++s) {
    if (*s == c) return true;
  }
  return false;
}

// Wide strings hold code points here; one beyond the basic plane is two UTF-16 units.
std::size_t utf16Length(const std::wstring& text) {
  std::size_t units = 0;
  // Six letters and one character above 0xFFFF count as 6 + 2 = 8 units, which meets the minimum
  // length.
  for (wchar_t c : text) units += static_cast<std::uint32_t>(c) > 0xFFFF ? 2 : 1;
  return units;
}

}  // namespace

std::wstring checkPasswordRule(const std::wstring& password) {
  const std::size_t length = utf16Length(password);
  if (length < 8 || length > 20) return L"密码长度必须为8~20个字符";
  bool hasLetter = false;
  bool hasDigit = false;
  for (wchar_t c : password) {
    if (std::iswupper(static_cast<wint_t>(c)) || std::iswlower(static_cast<wint_t>(c))) {
      hasLetter = true;
    } else if (std::iswdigit(static_cast<wint_t>(c))) {
      hasDigit = true;
    } else if (!isSpecial(c)) {
      // The first illegal character ends the check: "1234567~" is refused for the "~", not for its
      // missing letter.
      return std::wstring(L"包含非法字符: ") + c;
    }
  }
  if (!hasLetter) return L"必须包含至少一个字母(A-Z或a-z)";
  if (!hasDigit) return L"必须包含至少一个数字(0-9)";
  return L"";
}
