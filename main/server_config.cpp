/*
 * Turns server configuration replies into settings: a reply is decoded into plain values, and
 * these are then applied to the config objects or to the process-wide device pool limit. System
 * settings are routed by their key: some are stored as plain text, the others are parsed and
 * checked first. A stream config that fails its checks leaves the current one in place, while a
 * failed device limit falls back to 0. ConfigCountDown runs a completion once the expected number
 * of calls has been made.
 */
#include "main/server_config.h"

#include <charconv>

#include "core/json_utils.h"
#include "core/log.h"
#include "core/text_encoding.h"
#include "main/json_read.h"
#include "video/shared_d3d9ex_pool.h"

using namespace main_json;

namespace {

// The order fixes the index in VideoStreamConfig::large: ultra is 0 and smooth is 3.
constexpr const char* kLevelNames[4] = {"ultra", "high", "standard", "smooth"};

// Replaces the first %s only; a pattern without one comes back unchanged.
std::string format(const char* pattern, const std::string& a) {
  std::string text(pattern);
  const auto at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, a);
  return text;
}

// An integer literal of the JSON text (1.0 is a number, not an integer) within 32 bits.
bool isJsonInt(const Json::Value& v) {
  // The isInt check keeps the later asInt calls from throwing: 3000000000 is an integer literal
  // but does not fit.
  return (v.type() == Json::intValue || v.type() == Json::uintValue) && v.isInt();
}

}  // namespace

bool isSharedD3D9ExKey(const std::string& key) { return key == kSharedD3D9ExKey; }

// The counter and the completion live in one shared block, so copies of this object count down
// together.
ConfigCountDown::ConfigCountDown(std::int64_t count, std::function<void()> completion)
    : shared_(std::make_shared<Shared>()) {
  shared_->remaining.store(count);
  shared_->completion = std::move(completion);
}

void ConfigCountDown::operator()() const {
  // fetch_sub returns the value before the subtraction, so with a count of 3 the third call sees 1
  // and runs the completion. Of calls racing on several threads just one can see that 1.
  if (shared_->remaining.fetch_sub(1, std::memory_order_seq_cst) == 1 && shared_->completion) shared_->completion();
}

SystemConfigValue decodeSystemConfigValue(const Json::Value& reply) {
  SystemConfigValue value;
  const Json::Value& data = member(reply, "data");
  // Recorded separately because the key's text alone does not show whether the reply held a string
  // there.
  value.hasKey = member(data, "configKey").isString();
  value.key = readString(data, "configKey");
  value.value = readString(data, "configValue");
  return value;
}

bool storeSystemConfigText(SystemConfigInfo& config, const std::string& key, const std::string& value) {
  std::string* field = nullptr;
  if (key == "video_quality") field = &config.videoQuality;
  else if (key == "video_scale") field = &config.videoScale;
  else if (key == kVolcengineAccountKey) field = &config.volcengineAccountId;
  else if (key == "group_control_device_max_number") field = &config.groupControlDeviceMaxNumber;
  else if (key == "baidu_group_control_start_limit") field = &config.baiduGroupControlStartLimit;
  else if (key == "volcano_group_control_start_total_limit") field = &config.volcanoGroupControlStartTotalLimit;
  else if (key == "pc_large_stream_window_max_number") field = &config.largeStreamWindowMaxNumber;
  // An unknown key leaves the config untouched, and false lets applySystemConfigValue go on to the
  // keys that need parsing.
  if (!field) return false;
  *field = value;
  return true;
}

void applySystemConfigValue(SystemConfigInfo& config, const std::string& requestedKey, const SystemConfigValue& reply) {
  // Only the device limit insists that the reply names the requested key. Other replies are
  // applied under the key they carry, whatever was requested.
  if (isSharedD3D9ExKey(requestedKey) && reply.key != requestedKey) {
    kavo::error("[SharedD3D9Ex][CORE] global device limit response missing or mismatched requestedKey={} responseKey={} appliedLimit=0",
                requestedKey, reply.key);
    applySharedD3D9ExDeviceLimit(requestedKey, "");
    return;
  }
  const std::string& key = reply.key;
  if (storeSystemConfigText(config, key, reply.value)) return;
  if (key == "pc_baidu_large_stream_idle_time" || key == "pc_volcano_large_stream_idle_time") {
    config.applyLargeStreamIdleTime(key, reply.value);
  } else if (isSharedD3D9ExKey(key)) {
    applySharedD3D9ExDeviceLimit(key, reply.value);
  } else if (key == "pc_baidu_video_stream_config" || key == "pc_volcano_video_stream_config") {
    const bool isVolcano = key == "pc_volcano_video_stream_config";
    // Parsed into a local first, so a rejected config cannot leave the current one half
    // overwritten.
    VideoStreamConfig parsed;
    std::string reason;
    if (!parseVideoStreamConfig(reply.value, isVolcano, parsed, reason)) {
      kavo::error("Video stream config invalid key={} reason={}, keep current value", key, reason);
      return;
    }
    if (isVolcano) {
      config.setVolcanoStreamConfig(parsed);
    } else {
      config.setBaiduStreamConfig(parsed);
    }
    kavo::info("Video stream config loaded key={} largeLevels={} small={}x{}@{} bitrateKbps={} profileId={}", key, 4,
               parsed.small.width, parsed.small.height, parsed.small.fps, parsed.small.bitrateKbps, parsed.small.profileId);
  }
}

bool applyVolcengineAccountValue(SystemConfigInfo& config, const SystemConfigValue& reply) {
  // The value is stored before the key is compared: a reply for "video_scale" is still saved, but
  // the result is false. True means that the account id itself was stored.
  return storeSystemConfigText(config, reply.key, reply.value) && reply.key == kVolcengineAccountKey;
}

void applySystemConfigFailure(const std::string& key, int code, const std::wstring& message) {
  if (isSharedD3D9ExKey(key)) {
    // Set before logging, so that appliedLimit shows what the pool reports afterwards.
    SharedD3d9ExPool::setConfiguredDeviceLimit(0);
    kavo::error("[SharedD3D9Ex][CORE] global device limit request failed key={} code={} msg={} requestedLimit=0 appliedLimit={}",
                key, code, utils::wideToUtf8(message), SharedD3d9ExPool::getConfiguredDeviceLimit());
    return;
  }
  kavo::error("System config request failed key={} code={} msg={}, keep current value", key, code,
              utils::wideToUtf8(message));
}

bool parseWholeInteger(const std::string& text, long long& out) {
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars does not accept a leading plus, so it is skipped here. The minus check then stops
  // "+-5" from being read as -5.
  if (first != last && *first == '+') {
    ++first;
    if (first != last && *first == '-') return false;
  }
  if (first == last) return false;
  const auto [end, ec] = std::from_chars(first, last, out);
  // The whole text must be used up: "12px" fails, though out already holds 12, so callers must not
  // use out after false. A number too large for long long fails through ec.
  return ec == std::errc() && end == last;
}

void applySharedD3D9ExDeviceLimit(const std::string& key, const std::string& value) {
  long long requested = 0;
  if (!parseWholeInteger(value, requested) || requested < 0) {
    kavo::error("[SharedD3D9Ex][CORE] global device limit config invalid key={} value={} appliedLimit=0", key, value);
    requested = 0;
  }
  // Clamped before the cast, which would otherwise change the value: 3000000000 becomes
  // 2147483647.
  const int limit = requested > 0x7fffffff ? 0x7fffffff : static_cast<int>(requested);
  SharedD3d9ExPool::setConfiguredDeviceLimit(limit);
  kavo::info("[SharedD3D9Ex][CORE] global device limit config applied key={} value={} requestedLimit={} appliedLimit={} capacityPerDevice=8",
             key, value, limit, SharedD3d9ExPool::getConfiguredDeviceLimit());
}

// Both bounds are inclusive, and out is written only on success.
bool readIntField(const Json::Value& object, const char* name, int minimum, int maximum, int& out, std::string& reason) {
  const Json::Value& v = member(object, name);
  if (!isJsonInt(v)) {
    reason = format("field %s must be an integer", name);
    return false;
  }
  const int value = v.asInt();
  if (value < minimum || value > maximum) {
    reason = format("field %s out of range", name);
    return false;
  }
  out = value;
  return true;
}

bool parseVideoStreamItem(const Json::Value& item, bool isVolcano, VideoStreamLevel& out, std::string& reason) {
  if (!item.isObject()) {
    reason = "stream item must be an object";
    return false;
  }
  VideoStreamLevel level;
  // The chain stops at the first bad field, so reason names that one: width 0 gives "field width
  // out of range".
  if (!readIntField(item, "width", 1, 4096, level.width, reason) ||
      !readIntField(item, "height", 1, 4096, level.height, reason) ||
      !readIntField(item, "fps", 1, 120, level.fps, reason) ||
      !readIntField(item, "bitrateKbps", 1, 100000, level.bitrateKbps, reason)) {
    return false;
  }
  if (isVolcano) {
    // The id is calculated from the four numbers, 0 meaning an unsupported combination. The
    // configured id must equal it; for the other kind of stream profileId is not read at all.
    const int expected = volcanoProfileId(level.width, level.height, level.fps, level.bitrateKbps);
    if (expected == 0) {
      reason = "unsupported Volcano resolution/fps/bitrate combination";
      return false;
    }
    if (!item.isMember("profileId")) {
      reason = "profileId is required for Volcano stream config";
      return false;
    }
    if (!readIntField(item, "profileId", 1, 99999, level.profileId, reason)) return false;
    if (level.profileId != expected) {
      reason = "profileId " + std::to_string(level.profileId) + " does not match calculated value " +
               std::to_string(expected);
      return false;
    }
  }
  out = level;
  return true;
}

bool parseVideoStreamConfig(const std::string& text, bool isVolcano, VideoStreamConfig& out, std::string& reason) {
  Json::Value root;
  if (!parseJsonString(text, root) || !root.isObject()) {
    reason = "configValue is not a valid JSON object";
    return false;
  }
  // The version may be left out, but if present it must be the integer 1; "1" and 1.0 are both
  // refused.
  if (root.isMember("version") && !(isJsonInt(root["version"]) && root["version"].asInt() == 1)) {
    reason = "unsupported config version";
    return false;
  }
  // On this non-const root, operator[] adds a null member when the name is absent, and the
  // isObject check below then rejects it.
  const Json::Value& large = root["large"];
  const Json::Value& levels = member(large, "levels");
  // Exactly four members, together with the isMember check for each of the four names, rules out
  // any extra level.
  if (!large.isObject() || !levels.isObject() || levels.size() != 4) {
    reason = "large.levels must be an object containing exactly ultra, high, standard and smooth";
    return false;
  }
  VideoStreamConfig parsed;
  for (int i = 0; i < 4; ++i) {
    const char* name = kLevelNames[i];
    if (!levels.isMember(name)) {
      reason = format("large.levels.%s is required", name);
      return false;
    }
    std::string itemReason;
    if (!parseVideoStreamItem(levels[name], isVolcano, parsed.large[static_cast<std::size_t>(i)], itemReason)) {
      reason = "large.levels." + std::string(name) + ": " + itemReason;
      return false;
    }
  }
  std::string itemReason;
  // "small" is required too: if absent it reads as null and fails with "small: stream item must be
  // an object".
  if (!parseVideoStreamItem(root["small"], isVolcano, parsed.small, itemReason)) {
    reason = "small: " + itemReason;
    return false;
  }
  // Reached only when all five items passed, so the caller gets a complete config or none.
  out = parsed;
  return true;
}

CommonConfigValues decodeCommonConfig(const Json::Value& reply) {
  const Json::Value& data = member(reply, "data");
  CommonConfigValues values;
  values.volcanoProductId = readString(data, "volcanoProductId");
  values.baiduShortNumber = readInt(data, "baiduShortNumber");
  values.volcanoShortNumber = readInt(data, "volcanoShortNumber");
  values.adbButtonSwitch = readInt(data, "adbButtonSwitch");
  return values;
}

bool applyCommonConfig(CommonConfigInfo& config, const CommonConfigValues& values) {
  // An empty product id keeps the stored one, while the three numbers are overwritten regardless.
  // The result tells only whether a product id was taken, not whether anything changed.
  const bool productId = !values.volcanoProductId.empty();
  if (productId) config.volcanoProductId = values.volcanoProductId;
  config.baiduShortNumber = values.baiduShortNumber;
  config.volcanoShortNumber = values.volcanoShortNumber;
  config.adbButtonSwitch = values.adbButtonSwitch;
  return productId;
}
