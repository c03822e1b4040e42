#pragma once
// UTF-8 <-> wide text for the Windows stand-ins. Wide strings hold one code point per wchar_t;
// UTF16Length counts what the same text takes in UTF-16 units.
#include <string>
#include <string_view>

namespace win {

std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);
size_t Utf16Length(std::wstring_view text);
// The longest prefix of text that fits in max_units UTF-16 units without splitting a pair.
std::wstring TruncateUtf16(std::wstring_view text, size_t max_units);

}  // namespace win
