#pragma once
// Reading an application package: values of the APK tool's badging text and one archive entry.
#include <iosfwd>
#include <string>

namespace utils {

// The characters between the first pair of single quotes after the first occurrence of key;
// "" when the key or either quote is missing.
std::string quotedValue(const std::string& text, const std::string& key);

// Appends the entry's bytes to stream and rewinds it for reading. The stream stays untouched
// when the archive or the entry (matched case-sensitively) cannot be opened.
void unzipEntryToStream(const std::string& zipPath, const std::string& entryName, std::iostream& stream);

}  // namespace utils
