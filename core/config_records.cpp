/*
 * Supplies default video levels, checks levels against code tables, and guards values that several
 * threads share. A Volcano level is accepted only if its profile id equals the one computed from
 * its size, frame rate and bitrate, so tables and defaults must change together. Stream configs
 * are copied whole under one mutex, and SharedText does the same for a single string under its own
 * lock. Idle times arrive as minutes in text and replace the stored seconds only when valid.
 */
#include "core/config_records.h"

#include <charconv>
#include <limits>
#include <utility>

#include "core/log.h"

namespace {

// Returns 0 for a key that is not listed, which works as "not found" because no table here uses 0
// as a code.
template <std::size_t N>
std::int32_t lookup(const std::pair<std::int32_t, std::int32_t> (&table)[N], std::int32_t key) {
  for (const auto& [value, code] : table) {
    if (value == key) return code;
  }
  return 0;
}

constexpr std::pair<std::int32_t, std::int32_t> kFpsCodes[] = {{1, 5},  {2, 9},  {5, 6},  {10, 7}, {15, 8},
                                                               {20, 1}, {25, 2}, {30, 3}, {60, 4}};
constexpr std::pair<std::int32_t, std::int32_t> kBitrateCodes[] = {
    {200, 13}, {400, 14},  {600, 15},  {1000, 1}, {1500, 2}, {2000, 3},   {2500, 4},   {3000, 5},
    {3500, 6}, {4000, 7},  {5000, 8},  {6000, 9}, {8000, 10}, {10000, 11}, {12000, 12}};

struct ResolutionCode {
  std::int32_t width;
  std::int32_t height;
  std::int32_t code;
};
// Width comes first and is the shorter side, so 720 by 1280 is found but 1280 by 720 is not.
constexpr ResolutionCode kResolutionCodes[] = {
    {144, 256, 7},   {216, 384, 8},   {288, 512, 9},    {360, 640, 10},   {480, 848, 11},
    {540, 960, 12},  {600, 1024, 13}, {480, 1280, 14},  {720, 1280, 15},  {720, 1920, 16},
    {1080, 1920, 17}, {1440, 1920, 18}, {1600, 2560, 19}};

bool inRange(std::int32_t value, std::int32_t low, std::int32_t high) { return value >= low && value <= high; }

}  // namespace

std::string CommonConfigInfo::displayPadCode(const std::string& supplierType, const std::string& padCode) const {
  std::int32_t n = 0;
  if (supplierType == "1") n = baiduShortNumber;
  else if (supplierType == "2" || supplierType == "4") n = volcanoShortNumber;
  else if (supplierType == "7") n = qiracoreShortNumber;
  // With n = 4, ABCDEFGH is shown as EFGH. A count of zero or less, an unknown supplier, or a
  // count not below the code's length shows the full code; the sign test comes first because a
  // negative n would turn huge in the cast.
  if (n > 0 && static_cast<std::size_t>(n) < padCode.size()) return padCode.substr(padCode.size() - n);
  return padCode;
}

VideoStreamConfig VideoStreamConfig::baiduDefaults() {
  VideoStreamConfig config;
  // The last value, the profile id, must be 0 here, since isValidVideoLevel rejects any other for
  // a level that is not Volcano.
  config.large = {VideoLevelConfig(720, 1280, 20, 4096, 0), VideoLevelConfig(576, 1024, 15, 2048, 0),
                  VideoLevelConfig(432, 768, 15, 1024, 0), VideoLevelConfig(288, 512, 15, 512, 0)};
  config.small = VideoLevelConfig(288, 512, 10, 512, 0);
  return config;
}

VideoStreamConfig VideoStreamConfig::volcanoDefaults() {
  VideoStreamConfig config;
  // Each last value must match volcanoProfileId for the four before it; changing a bitrate alone
  // makes the level invalid.
  config.large = {VideoLevelConfig(720, 1280, 20, 2000, 15103), VideoLevelConfig(540, 960, 15, 1000, 12801),
                  VideoLevelConfig(360, 640, 15, 600, 10815), VideoLevelConfig(288, 512, 15, 600, 9815)};
  config.small = VideoLevelConfig(144, 256, 1, 200, 7513);
  return config;
}

std::int32_t volcanoProfileId(std::int32_t width, std::int32_t height, std::int32_t fps, std::int32_t bitrateKbps) {
  std::int32_t resolution = 0;
  for (const auto& entry : kResolutionCodes) {
    if (entry.width == width && entry.height == height) resolution = entry.code;
  }
  const std::int32_t fpsCode = lookup(kFpsCodes, fps);
  const std::int32_t bitrateCode = lookup(kBitrateCodes, bitrateKbps);
  if (resolution == 0 || fpsCode == 0 || bitrateCode == 0) return 0;
  // 720 by 1280 at 20 fps and 2000 kbps has the codes 15, 1 and 3, giving 15000 + 100 + 3 = 15103.
  // Frame rate codes stay below 10 and bitrate codes below 100, so the parts never overlap and
  // different combinations get different ids.
  return resolution * 1000 + fpsCode * 100 + bitrateCode;
}

bool isValidVideoLevel(const VideoLevelConfig& level, bool isVolcano) {
  if (!inRange(level.width, 1, 4096) || !inRange(level.height, 1, 4096) || !inRange(level.fps, 1, 120) ||
      !inRange(level.bitrateKbps, 1, 100000)) {
    return false;
  }
  if (!isVolcano) return level.profileId == 0;
  const std::int32_t expected = volcanoProfileId(level.width, level.height, level.fps, level.bitrateKbps);
  // The zero test matters: a combination missing from the tables yields 0 and must not pass by
  // matching a level whose id is also 0.
  return expected != 0 && inRange(level.profileId, 1, 99999) && level.profileId == expected;
}

bool isValidVideoStreamConfig(const VideoStreamConfig& config, bool isVolcano) {
  for (const auto& level : config.large) {
    if (!isValidVideoLevel(level, isVolcano)) return false;
  }
  return isValidVideoLevel(config.small, isVolcano);
}

VideoStreamConfig SystemConfigInfo::getBaiduStreamConfig() const {
  // The copy is made while the lock is held, so the caller gets four large levels and a small one
  // from the same update.
  std::lock_guard<std::mutex> lock(streamConfigMutex);
  return baiduStreamConfig;
}

VideoStreamConfig SystemConfigInfo::getVolcanoStreamConfig() const {
  std::lock_guard<std::mutex> lock(streamConfigMutex);
  return volcanoStreamConfig;
}

void SystemConfigInfo::setBaiduStreamConfig(const VideoStreamConfig& config) {
  std::lock_guard<std::mutex> lock(streamConfigMutex);
  baiduStreamConfig = config;
}

void SystemConfigInfo::setVolcanoStreamConfig(const VideoStreamConfig& config) {
  std::lock_guard<std::mutex> lock(streamConfigMutex);
  volcanoStreamConfig = config;
}

bool SystemConfigInfo::applyLargeStreamIdleTime(const std::string& key, const std::string& minutesText) {
  std::int32_t* seconds = nullptr;
  if (key == "pc_baidu_large_stream_idle_time") seconds = &baiduLargeStreamIdleSeconds;
  else if (key == "pc_volcano_large_stream_idle_time") seconds = &volcanoLargeStreamIdleSeconds;
  if (!seconds) return false;
  // Only an optional sign and digits: from_chars rejects blanks, and a trailing character
  // leaves the end pointer short of the text's end.
  const char* first = minutesText.data();
  const char* last = first + minutesText.size();
  // from_chars accepts a minus but no plus, so the plus is skipped by hand. A lone + leaves
  // nothing to parse and is invalid; -5 parses but fails the test for more than 0.
  if (first != last && *first == '+') ++first;
  long long minutes = 0;
  const auto [end, ec] = std::from_chars(first, last, minutes);
  const bool valid = first != last && ec == std::errc() && end == last;
  // The upper limit is 35791394 minutes, or 2147483640 seconds, the last whole minute that fits in
  // 32 bits. The text 5 stores 300.
  if (valid && minutes > 0 && minutes <= std::numeric_limits<std::int32_t>::max() / 60) {
    *seconds = static_cast<std::int32_t>(minutes * 60);
    kavo::info("Large stream idle time config loaded key={} minutes={} seconds={}", key, minutes, *seconds);
    return true;
  }
  kavo::error("Large stream idle time config invalid key={} value={}, keepSeconds={}", key, minutesText, *seconds);
  return false;
}

SharedText& SharedText::operator=(const SharedText& other) {
  // get() releases the other object's lock before this one's is taken. Holding both could deadlock
  // two threads that assign a pair of objects to each other.
  if (this != &other) *this = other.get();
  return *this;
}

SharedText& SharedText::operator=(std::string text) {
  std::lock_guard<std::mutex> hold(lock_);
  text_ = std::move(text);
  return *this;
}

std::string SharedText::get() const {
  std::lock_guard<std::mutex> hold(lock_);
  // Returns a copy, because a reference would be read after the lock is gone.
  return text_;
}

bool SharedText::empty() const {
  std::lock_guard<std::mutex> hold(lock_);
  return text_.empty();
}

bool SharedText::operator==(std::string_view other) const {
  std::lock_guard<std::mutex> hold(lock_);
  return text_ == other;
}
