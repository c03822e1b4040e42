/*
 * Stores each device's values in one ini file, with the pad code as section name, and turns the
 * stored size choice into a video width and height.
 */
#include "phone/window_config.h"

#include <algorithm>
#include <cwchar>

#include "core/app_environment.h"
#include "core/file_helpers.h"
#include "core/storage_manager.h"
#include "core/text_encoding.h"

namespace {

std::wstring configFile() { return (AppEnvironment::instance().dataDir() / "config.ini").wstring(); }

}  // namespace

std::wstring readPhoneWindowConfig(const std::string& padCode, const wchar_t* key) {
  return utils::readIni(configFile(), utils::utf8ToWide(padCode), key);
}

void writePhoneWindowConfig(const std::string& padCode, const wchar_t* key, const std::wstring& value) {
  utils::writeIni(configFile(), utils::utf8ToWide(padCode), key, value);
}

// Text that does not start with a number, the empty string included, gives 0; "12px" gives 12.
int parseConfigDecimal(const std::wstring& text) { return static_cast<int>(std::wcstol(text.c_str(), nullptr, 10)); }

std::pair<int, int> configuredVideoSize(std::pair<int, int> smallest) {
  StorageManager& storage = StorageManager::instance();
  const int size = storage.getInt("window_size", 2);
  if (size == 3) {
    const int width = std::clamp(storage.getInt("window_custom_width", 320), 160, 999);
    // The long side follows from the clamped width at 16:9, truncated: 320 gives 568 and 160 gives
    // 284.
    return {width, static_cast<int>(static_cast<float>(width) * 1.7777778f)};
  }
  if (size == 0) return smallest;
  if (size == 1) return {320, 568};
  return {480, 853};
}

bool isPhoneWindowClassName(const std::wstring& name) {
  return name == L"PadFormBD" || name == L"PadFormVE" || name == L"PadFormQir";
}
