#pragma once
// Wall-clock readings since 1970-01-01 00:00:00 UTC, date-time texts in local time, and the
// human-readable durations and sizes shown in the windows.
#include <cstdint>
#include <string>

namespace utils {

std::int64_t getTimeInSeconds();
std::int64_t getTimeInMilliseconds();
std::int64_t getTimeInMicroseconds();

// Tests hold the wall clock at a moment of their choosing: every reading above returns it until
// it is moved again or released. Any thread may read while a test moves it.
void setTimeForTesting(std::int64_t milliseconds);
void setTimeInMicrosecondsForTesting(std::int64_t microseconds);
void advanceTimeForTesting(std::int64_t milliseconds);
void releaseTimeForTesting();

// Local time now as year, month, day, hour, minute, second (zero-padded) and unpadded milliseconds.
std::wstring formatTimestampCompact();
// "%04d-%02d-%02d %02d:%02d:%02d" of the given seconds since the epoch, in local time.
std::wstring formatDateTime(std::int64_t seconds);
// Milliseconds since the epoch of a local "%Y-%m-%d %H:%M:%S" text (characters after the seconds
// are ignored); 0 for a text shorter than 10 characters or one that does not match.
std::int64_t parseDateTime(const std::string& text);

// "%d天%d小时%d分" above one day, else "%d小时%d分%d秒", or "%d分%d秒" below one hour.
std::wstring formatDuration(std::int64_t milliseconds);
// "%u:%02u:%02u" (hours unpadded and unlimited).
std::wstring formatClock(std::uint32_t milliseconds);
// "%d B", "%.2f KB", "%.2f MB" or "%.2f GB".
std::wstring formatByteSize(std::int64_t bytes);

}  // namespace utils
