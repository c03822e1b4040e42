#pragma once
// Conversions between the narrow UTF-8 strings of the program and the wide strings of window
// texts, and byte-limited cuts that never split a UTF-8 character.
#include <cstddef>
#include <string>

namespace utils {

std::wstring utf8ToWide(const std::string& text);
std::string wideToUtf8(const std::wstring& text);

// The longest prefix of at most maxBytes bytes that ends on a character boundary.
std::string truncateUtf8(const std::string& text, std::size_t maxBytes);

// The longest prefix whose UTF-16 length is at most maxUnits, never splitting a character.
std::wstring truncateUtf16Units(const std::wstring& text, std::size_t maxUnits);

}  // namespace utils
