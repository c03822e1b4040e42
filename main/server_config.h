#pragma once
// The replies of the server configuration: the common configuration, and the system
// configuration fetched one key per request. Decoding and checks here; the main window stores
// the values on the UI thread and counts the refresh down.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <json/json.h>

#include "core/config_records.h"

// The keys of a system-configuration refresh come after "volcengine_account_id", in the order of
// kSystemConfigKeys (core/static_tables.h).
inline constexpr const char* kVolcengineAccountKey = "volcengine_account_id";
inline constexpr const char* kSharedD3D9ExKey = "pc_shared_d3d9ex_max_device_count";
// The requests of one refresh: the account id, the input-method read and the keys above.
inline constexpr std::int64_t kSystemConfigRequestCount = 13;

bool isSharedD3D9ExKey(const std::string& key);

// Counts the requests of one refresh down; the call that ends the last one runs the completion
// once, on its own thread. Copies share the count.
class ConfigCountDown {
 public:
  ConfigCountDown(std::int64_t count, std::function<void()> completion);
  void operator()() const;

 private:
  struct Shared {
    std::atomic<std::int64_t> remaining;
    std::function<void()> completion;
  };
  std::shared_ptr<Shared> shared_;
};

// {"configKey", "configValue"} of a "/configure/getSystemConfig" reply; empty when absent.
struct SystemConfigValue {
  bool hasKey = false;
  std::string key;
  std::string value;
};
SystemConfigValue decodeSystemConfigValue(const Json::Value& reply);

// The seven keys stored as received; false for any other key.
bool storeSystemConfigText(SystemConfigInfo& config, const std::string& key, const std::string& value);
// One key's reply (requested key, reply value): stores the value by the reply's own key. For
// the shared-device key a missing or other reply key applies the limit 0.
void applySystemConfigValue(SystemConfigInfo& config, const std::string& requestedKey, const SystemConfigValue& reply);
// The "volcengine_account_id" reply: only the seven text keys; true when the account id was
// stored (the deferred Volcano previews may then start).
bool applyVolcengineAccountValue(SystemConfigInfo& config, const SystemConfigValue& reply);
// A failed request of a refresh key: logs, keeps the value; the shared-device key falls back to 0.
void applySystemConfigFailure(const std::string& key, int code, const std::wstring& message);

// The shared render-device limit: a whole decimal integer of 0 or more, else 0.
void applySharedD3D9ExDeviceLimit(const std::string& key, const std::string& value);
// A whole decimal integer (optional sign, no blanks, within 64 bits); false otherwise.
bool parseWholeInteger(const std::string& text, long long& out);

// The stream-level checks; reason names the first failing rule.
bool readIntField(const Json::Value& object, const char* name, int minimum, int maximum, int& out, std::string& reason);
bool parseVideoStreamItem(const Json::Value& item, bool isVolcano, VideoStreamLevel& out, std::string& reason);
bool parseVideoStreamConfig(const std::string& text, bool isVolcano, VideoStreamConfig& out, std::string& reason);

// The common-configuration fields; true when a non-empty Volcano product id was stored.
struct CommonConfigValues {
  std::string volcanoProductId;
  std::int32_t baiduShortNumber = 0;
  std::int32_t volcanoShortNumber = 0;
  std::int32_t adbButtonSwitch = 0;
};
CommonConfigValues decodeCommonConfig(const Json::Value& reply);
bool applyCommonConfig(CommonConfigInfo& config, const CommonConfigValues& values);
