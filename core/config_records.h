#pragma once
// The configuration and view records of the session data store: what the server configures
// (common and system configuration) and what the main window's view remembers.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

// One credential block of the Volcano engine.
struct VolcanoCredentials {
  std::string productId;
  std::string token;
  std::string ak;
  std::string sk;

  bool ready() const { return !productId.empty() && !token.empty() && !ak.empty() && !sk.empty(); }
};

struct CommonConfigInfo {
  VolcanoCredentials volcanoCredentials2;  // supplier type "2"
  VolcanoCredentials volcanoCredentials4;  // supplier type "4"
  std::int32_t baiduShortNumber = -1;
  std::int32_t volcanoShortNumber = -1;
  std::int32_t qiracoreShortNumber = -1;  // set by no key, so Qiracore codes always show whole
  std::int32_t adbButtonSwitch = -1;
  std::unordered_map<std::int32_t, std::string> cvmStatusTexts;
  std::string volcanoProductId;
  std::string appealCenterH5;
  std::string qiracoreToken;  // the Qiracore access token the sessions start with

  // The pad code as shown: its last n characters, n being the short number of the supplier
  // type, when 0 < n < length; otherwise the whole code.
  std::string displayPadCode(const std::string& supplierType, const std::string& padCode) const;
};

// One stream level.
struct VideoLevelConfig {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t fps = 0;
  std::int32_t bitrateKbps = 0;
  std::int32_t profileId = 0;  // the Volcano stream profile; 0 for Baidu

  VideoLevelConfig() = default;
  VideoLevelConfig(std::int32_t width, std::int32_t height, std::int32_t fps, std::int32_t bitrateKbps,
                   std::int32_t profileId)
      : width(width), height(height), fps(fps), bitrateKbps(bitrateKbps), profileId(profileId) {}
  bool operator==(const VideoLevelConfig&) const = default;
};
using VideoStreamLevel = VideoLevelConfig;

enum VideoLevelIndex { kLevelUltra = 0, kLevelHigh = 1, kLevelStandard = 2, kLevelSmooth = 3 };

// One backend's levels: the four phone-window levels indexed like the quality_level setting,
// then the preview level.
struct VideoStreamConfig {
  std::array<VideoLevelConfig, 4> large{};
  VideoLevelConfig small;

  bool operator==(const VideoStreamConfig&) const = default;

  static VideoStreamConfig baiduDefaults();
  static VideoStreamConfig volcanoDefaults();
};

// The Volcano profile id of a level: resolution code x 1000 + fps code x 100 + bitrate code;
// 0 when one of the three has no code.
std::int32_t volcanoProfileId(std::int32_t width, std::int32_t height, std::int32_t fps, std::int32_t bitrateKbps);
// Width and height 1 to 4096, fps 1 to 120, bitrate 1 to 100000; Baidu profile 0, Volcano
// profile equal to volcanoProfileId.
bool isValidVideoLevel(const VideoLevelConfig& level, bool isVolcano);
bool isValidVideoStreamConfig(const VideoStreamConfig& config, bool isVolcano);

class SystemConfigInfo {
 public:
  std::string videoQuality;
  std::string videoScale;
  std::string volcengineAccountId;
  std::string groupControlDeviceMaxNumber;
  std::string baiduGroupControlStartLimit;
  std::string volcanoGroupControlStartTotalLimit;
  std::string largeStreamWindowMaxNumber;
  std::int32_t baiduLargeStreamIdleSeconds = 1800;
  std::int32_t volcanoLargeStreamIdleSeconds = 1800;

  // Streaming sessions copy the stream configurations on their own threads while a reply may
  // replace them, so both are reached only through these, under streamConfigMutex.
  VideoStreamConfig getBaiduStreamConfig() const;
  VideoStreamConfig getVolcanoStreamConfig() const;
  void setBaiduStreamConfig(const VideoStreamConfig& config);
  void setVolcanoStreamConfig(const VideoStreamConfig& config);

  // The minutes text of "pc_baidu_large_stream_idle_time" or "pc_volcano_large_stream_idle_time":
  // a decimal integer above 0 and at most INT32_MAX / 60 sets the matching seconds; anything else
  // keeps them. False for an invalid value or another key.
  bool applyLargeStreamIdleTime(const std::string& key, const std::string& minutesText);

 private:
  mutable std::mutex streamConfigMutex;
  VideoStreamConfig baiduStreamConfig = VideoStreamConfig::baiduDefaults();
  VideoStreamConfig volcanoStreamConfig = VideoStreamConfig::volcanoDefaults();
};

// A value the UI thread writes and other threads (sessions, macro replay, vendor callbacks)
// read: every read and write is whole. Copying copies the value.
template <typename T>
class SharedValue : public std::atomic<T> {
 public:
  SharedValue(T value = T{}) : std::atomic<T>(value) {}
  SharedValue(const SharedValue& other) : std::atomic<T>(other.load()) {}
  SharedValue& operator=(const SharedValue& other) {
    this->store(other.load());
    return *this;
  }
  using std::atomic<T>::operator=;
};

// A text with the same promise: readers get a copy taken under its lock.
class SharedText {
 public:
  SharedText() = default;
  SharedText(const SharedText& other) : text_(other.get()) {}
  SharedText& operator=(const SharedText& other);
  SharedText& operator=(std::string text);

  std::string get() const;
  operator std::string() const { return get(); }
  bool empty() const;
  void clear() { *this = std::string(); }
  bool operator==(std::string_view other) const;

 private:
  mutable std::mutex lock_;
  std::string text_;  // under lock_
};

// The UI thread writes it; the group-sync fields are also read on other threads.
struct ViewStateInfo {
  std::int32_t currentGroupId = -10000;  // -10000 until the user picks a group
  SharedText syncMasterPadCode;
  std::string syncSupplierType;
  SharedValue<std::int32_t> syncRunning{0};
  SharedValue<bool> syncRecovering{false};
  std::int32_t cardDirection = 0;  // 0 portrait, 1 landscape
  std::int32_t cardScale = 0;      // 0 to 2
  std::int32_t listMode = 0;
  std::int64_t serverTimeMs = 0;
};
