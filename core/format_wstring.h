#pragma once
// printf-style formatting of wide text into at most 259 characters. The C library's wide
// conversions apply: "%ls" takes a wide string, "%s" a narrow one.
#include <string>

// The formatted text, or the format itself when formatting fails or would not fit.
std::wstring FormatWString(const wchar_t* format, ...);
