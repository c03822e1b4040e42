#pragma once
// Small string functions shared by the windows, and GUID texts.
#include <string>
#include <vector>

namespace utils {

// Only the decimal digits, the last 11 of them, left-padded with "0" to 11; "00000000000" when none.
std::wstring normalizePhone(const std::wstring& text);
// The 4 characters from index 3 replaced by "****" ("" for an empty text).
std::wstring maskPhone(const std::wstring& text);
// The last n characters when 0 < n < length, else the whole text.
std::wstring tail(const std::wstring& text, int n);
// The text after the last backslash; "" when there is none.
std::wstring fileNameOf(const std::wstring& path);
// The text after the last occurrence of separator; "" when there is none.
std::wstring afterLast(const std::wstring& text, const std::wstring& separator);
// Without wide white space and without U+3000.
std::wstring removeSpaces(const std::wstring& text);
// Removes every blank and line feed in place; carriage returns and tabs stay.
void removeBlanksAndLineFeeds(std::string& text);
// The non-empty pieces between separators into out; false (out empty) for an empty text or separator.
bool split(const std::string& text, const std::string& separator, std::vector<std::string>& out);
// ASCII letters only change case.
std::wstring toLower(const std::wstring& text);
std::wstring toUpper(const std::wstring& text);
// A new random GUID, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", 36 characters; "" on failure.
std::string createGuidString();
// A device id as users see it: the digits of the decimal id, the last 11 of them, left-padded
// with "0" to 11 characters.
std::wstring formatDeviceId(const std::string& decimalId);

}  // namespace utils
