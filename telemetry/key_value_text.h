#pragma once
// The launch-state files: UTF-8 lines "key=value\n", no sections, later keys win.
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace kavo::telemetry {

using KeyValueMap = std::map<std::string, std::string>;

// The most bytes a field of the launch-state files keeps.
inline constexpr std::size_t kFieldBytes = 128;

KeyValueMap parseKeyValueText(std::string_view text);

// The value of the last line holding key, or an empty view. Allocation-free.
std::string_view lastValueOf(std::string_view text, std::string_view key) noexcept;

// Carriage returns, line feeds and tabs become blanks; the result is cut to maxBytes on a
// character boundary.
std::string sanitizeField(std::string_view text, std::size_t maxBytes);
// The same into a caller's buffer (of at least maxBytes); returns the length. Allocation-free.
std::size_t sanitizeFieldInto(std::string_view text, std::size_t maxBytes, char* out) noexcept;

// The last maxBytes of the file; empty when it cannot be read.
std::string readFileTail(const std::filesystem::path& path, std::size_t maxBytes);
// Replaces the file with the text as a whole (a temporary file renamed over it); a file that
// cannot be written is skipped and the old one stays.
void writeWholeFile(const std::filesystem::path& path, std::string_view text);
// True when the path exists and is not a folder.
bool fileExists(const std::filesystem::path& path);

}  // namespace kavo::telemetry
