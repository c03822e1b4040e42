/*
 * Checks time, size and wide-string formatting against fixed tables, chosen around the points
 * where the output changes form. Tests that turn local time into text or back use a fixture that
 * switches the process to UTC and afterwards restores the earlier zone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/format_wstring.h"
#include "core/time_utils.h"

namespace {

// Date tests run in a fixed zone so that local-time results are known.
class LocalTimeUtc : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    // Kept apart from the text so that an unset TZ is unset again rather than restored as empty.
    hadTz_ = old != nullptr;
    // Copied now, since the setenv below may invalidate the pointer getenv returned.
    if (old) oldTz_ = old;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (hadTz_) setenv("TZ", oldTz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  bool hadTz_ = false;
  std::string oldTz_;
};

}  // namespace

TEST(Durations, Table) {
  // Exactly 24 hours still prints hours, and the day form starts above that and drops seconds:
  // 90061000 ms is 1 day, 1 hour, 1 minute and 1 second. Negative input truncates toward zero in
  // each part.
  const std::pair<std::int64_t, std::wstring> cases[] = {
      {0, L"0分0秒"},
      {59999, L"0分59秒"},
      {60000, L"1分0秒"},
      {3599999, L"59分59秒"},
      {3600000, L"1小时0分0秒"},
      {86400000, L"24小时0分0秒"},
      {86401000, L"1天0小时0分"},
      {90061000, L"1天1小时1分"},
      {-61000, L"-1分-1秒"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(utils::formatDuration(ms), text) << ms;
}

TEST(ClockText, Table) {
  // Hours don't roll over into days, and the leftover 999 ms are cut, not rounded.
  const std::pair<std::uint32_t, std::wstring> cases[] = {
      {0, L"0:00:00"}, {61000, L"0:01:01"}, {3600000, L"1:00:00"}, {90061999, L"25:01:01"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(utils::formatClock(ms), text) << ms;
}

TEST(ByteSizes, Table) {
  // The unit is chosen before rounding: 1048575 bytes is just under 1 MB, so it stays in KB and
  // rounds up to 1024.00.
  const std::pair<std::int64_t, std::wstring> cases[] = {
      {-5, L"-5 B"},          {0, L"0 B"},           {1023, L"1023 B"},         {1024, L"1.00 KB"},
      {1536, L"1.50 KB"},     {1048575, L"1024.00 KB"}, {1048576, L"1.00 MB"},  {1073741824, L"1.00 GB"},
      {5368709120, L"5.00 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(utils::formatByteSize(bytes), text) << bytes;
}

TEST_F(LocalTimeUtc, ParseDateTimeTable) {
  const std::pair<std::string, std::int64_t> cases[] = {
      {"", 0},
      {"2024-01-0", 0},                        // 9 characters
      {"2024-01-01", 0},                       // a date without the time part is bad input
      {"not a date at all", 0},
      {"1970-01-01 00:00:01", 1000},
      {"2024-02-29 12:34:56", 1709210096000},
      {"2024-02-29 12:34:56.789 trailing", 1709210096000},
  };
  for (const auto& [text, ms] : cases) EXPECT_EQ(utils::parseDateTime(text), ms) << text;
}

TEST_F(LocalTimeUtc, FormatDateTimeAndCompactStamp) {
  EXPECT_EQ(utils::formatDateTime(0), L"1970-01-01 00:00:00");
  // This takes seconds, while parseDateTime returns milliseconds for the same moment.
  EXPECT_EQ(utils::formatDateTime(1709210096), L"2024-02-29 12:34:56");
  const std::wstring stamp = utils::formatTimestampCompact();
  EXPECT_GE(stamp.size(), 15u);
  EXPECT_LE(stamp.size(), 17u);
  EXPECT_EQ(stamp.find_first_not_of(L"0123456789"), std::wstring::npos);
}

TEST(Clocks, UnitsAgree) {
  // Read from coarsest to finest, so a later reading, scaled down, is not below an earlier one.
  const auto s = utils::getTimeInSeconds();
  const auto ms = utils::getTimeInMilliseconds();
  const auto us = utils::getTimeInMicroseconds();
  EXPECT_GT(s, 1600000000);
  EXPECT_LE(s, ms / 1000);
  EXPECT_LE(ms, us / 1000);
  EXPECT_LE(us / 1000000 - s, 1);
}

TEST(FormatWString, FormatsOrFallsBack) {
  EXPECT_EQ(FormatWString(L"%d-%ls", 42, L"云"), L"42-云");
  EXPECT_EQ(FormatWString(L"同步操作支持最大云机数量%lld", 20LL), L"同步操作支持最大云机数量20");
  const std::wstring longText(300, L'x');
  EXPECT_EQ(FormatWString(L"%ls", longText.c_str()), L"%ls");  // would not fit in 259 characters
  // The longest text that fits; the 300-character one above yields the format string itself.
  const std::wstring exact(259, L'y');
  EXPECT_EQ(FormatWString(L"%ls", exact.c_str()), exact);
}
