/*
 * Reads the wall clock and turns times, durations and sizes into text. The three getTime functions
 * go through sinceEpoch, which returns either the system clock or the moment a test has stored in
 * heldMicroseconds. That one atomic value is the only shared state. The formatters build their
 * text with printWide, and the calendar ones first split the time with localTime.
 */
#include "core/time_utils.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <ctime>
#include <cwchar>

namespace utils {
namespace {

// Marks that no time is held. The lowest value is used so that 0 and moments before 1970 can still
// be held.
constexpr std::int64_t kSystemClock = INT64_MIN;
std::atomic<std::int64_t> heldMicroseconds{kSystemClock};

template <typename Duration>
std::int64_t sinceEpoch() {
  // Loaded once, so that a release between the test and the use cannot make the marker itself come
  // out as a time.
  const std::int64_t held = heldMicroseconds.load();
  if (held != kSystemClock) {
    return std::chrono::duration_cast<Duration>(std::chrono::microseconds(held)).count();
  }
  return std::chrono::duration_cast<Duration>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::tm localTime(std::time_t seconds) {
  std::tm parts{};
  localtime_r(&seconds, &parts);
  return parts;
}

// The buffer holds 127 characters and the terminator. swprintf returns a negative number when the
// text does not fit or cannot be converted, and the result is then empty.
template <typename... Args>
std::wstring printWide(const wchar_t* format, Args... args) {
  wchar_t buffer[128] = {};
  const int written = std::swprintf(buffer, 128, format, args...);
  return written < 0 ? std::wstring() : std::wstring(buffer, static_cast<std::size_t>(written));
}

}  // namespace

std::int64_t getTimeInSeconds() { return sinceEpoch<std::chrono::seconds>(); }
std::int64_t getTimeInMilliseconds() { return sinceEpoch<std::chrono::milliseconds>(); }
std::int64_t getTimeInMicroseconds() { return sinceEpoch<std::chrono::microseconds>(); }

void setTimeForTesting(std::int64_t milliseconds) { heldMicroseconds.store(milliseconds * 1000); }
void setTimeInMicrosecondsForTesting(std::int64_t microseconds) { heldMicroseconds.store(microseconds); }
void advanceTimeForTesting(std::int64_t milliseconds) {
  std::int64_t held = heldMicroseconds.load();
  // Advancing a running clock first takes its present value, so the clock stands still from then
  // on.
  if (held == kSystemClock) held = sinceEpoch<std::chrono::microseconds>();
  heldMicroseconds.store(held + milliseconds * 1000);
}
void releaseTimeForTesting() { heldMicroseconds.store(kSystemClock); }

std::wstring formatTimestampCompact() {
  // One reading supplies both the seconds and the milliseconds, so the two parts cannot come from
  // different seconds.
  const std::int64_t ms = getTimeInMilliseconds();
  const std::tm t = localTime(static_cast<std::time_t>(ms / 1000));
  return printWide(L"%04d%02d%02d%02d%02d%02d%d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                   t.tm_sec, static_cast<int>(ms % 1000));
}

std::wstring formatDateTime(std::int64_t seconds) {
  const std::tm t = localTime(static_cast<std::time_t>(seconds));
  return printWide(L"%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                   t.tm_sec);
}

std::int64_t parseDateTime(const std::string& text) {
  if (text.size() < 10) return 0;
  std::tm parts{};
  // A text that does not match is a bad record from outside, not a reason to abandon the caller.
  if (!strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &parts)) return 0;
  // Has mktime read the text as standard time, without daylight saving.
  parts.tm_isdst = 0;
  const std::time_t seconds = std::mktime(&parts);
  if (seconds == static_cast<std::time_t>(-1)) return 0;
  return static_cast<std::int64_t>(seconds) * 1000;
}

// Whole seconds only; the remainder is dropped. 90061000 ms is 90061 s: 1 day with 3661 s left,
// shown as 1天1小时1分. Exactly 86400 s is not above one day and gives 24小时0分0秒.
std::wstring formatDuration(std::int64_t milliseconds) {
  const long long s = milliseconds / 1000;
  if (s > 86400) {
    const long long rest = s % 86400;
    return printWide(L"%lld天%lld小时%lld分", s / 86400, rest / 3600, rest % 3600 / 60);
  }
  const long long h = s / 3600;
  const long long m = s % 3600 / 60;
  const long long r = s % 60;
  if (h > 0) return printWide(L"%lld小时%lld分%lld秒", h, m, r);
  return printWide(L"%lld分%lld秒", m, r);
}

// 3725000 ms is 3725 s and gives "1:02:05".
std::wstring formatClock(std::uint32_t milliseconds) {
  const unsigned s = milliseconds / 1000;
  return printWide(L"%u:%02u:%02u", s / 3600, s % 3600 / 60, s % 60);
}

// The unit is chosen from the exact byte count, before rounding: 1536 gives "1.50 KB". Negative
// counts take the first branch and print as bytes.
std::wstring formatByteSize(std::int64_t bytes) {
  constexpr double kKb = 1024.0;
  constexpr double kMb = 1048576.0;
  constexpr double kGb = 1073741824.0;
  if (bytes < 1024) return printWide(L"%lld B", static_cast<long long>(bytes));
  if (bytes < 1048576) return printWide(L"%.2f KB", static_cast<double>(bytes) / kKb);
  if (bytes < 1073741824) return printWide(L"%.2f MB", static_cast<double>(bytes) / kMb);
  return printWide(L"%.2f GB", static_cast<double>(bytes) / kGb);
}

}  // namespace utils
