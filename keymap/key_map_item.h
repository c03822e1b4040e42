#pragma once
// One key-mapping entry and the stored layout: a JSON array of entries under the settings keys
// "key_config", "key_config_qir_landscape" and "key_config_qir_portrait". The three phone
// windows load a layout through loadKeymapLayout; the edit surface writes it.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class StorageManager;

inline constexpr const char* kDefaultJoystickKeys = "W|S|A|D";
// The joystick's nominal edge in pixels, the unit of scale.
inline constexpr float kJoystickEdge = 140.0f;

class KeyMapItem {
 public:
  std::int32_t type = 0;  // 1 joystick, 2 single key
  std::string key;        // key name, or the joystick's "up|down|left|right"
  std::int32_t left = 0;  // window pixels when saved (informational)
  std::int32_t top = 0;
  std::int32_t cx = 0;  // size at 100 % DPI
  std::int32_t cy = 0;
  float px = 0;  // centre as fractions of the edit surface
  float py = 0;
  float scale = 1.0f;  // width in window pixels / 140
};

// The surface in window pixels.
struct SurfaceRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// A widget's entry (window pixels, as KeyBase::toKeyMapItem gives it) as it is stored: centre
// fractions of the surface, scale cx / 140, size to 100 % DPI.
KeyMapItem storedEntryOf(KeyMapItem widgetEntry, const SurfaceRect& surface, int dpiPercent);
// Where a stored entry's widget goes on a surface at the given DPI: left, top, width, height.
std::array<int, 4> widgetRectOf(const KeyMapItem& entry, const SurfaceRect& surface, int dpiPercent);

std::string keymapLayoutToJson(const std::vector<KeyMapItem>& items);
// Text that does not parse, or a value that is not an array of objects, is an empty layout.
// A scale of 0 or less becomes cx / 140, or 1 when cx < 1.
std::vector<KeyMapItem> parseKeymapLayout(const std::string& text);

// The four direction names of a joystick key text in the order up, down, left, right; "" gives
// the default, and a text of fewer names leaves the missing directions empty.
std::array<std::string, 4> joystickKeysOf(const std::string& text);

// A loaded layout with the phone window's two maps: single keys by name, all other entries by
// key text (an empty key entered as "W|S|A|D").
struct KeymapLayout {
  std::vector<KeyMapItem> items;
  std::map<std::string, KeyMapItem> keys;
  std::map<std::string, KeyMapItem> joysticks;
};
KeymapLayout buildKeymapLayout(std::vector<KeyMapItem> items);

// UI thread: parses the text into the window's maps and refills GlobalData::keymapConfig.
KeymapLayout loadKeymapLayout(const std::string& text);
// The Baidu and Volcano windows' layout: "key_config".
KeymapLayout loadStoredKeymap(StorageManager& storage);
// The Qiracore window's layout text: the key of its orientation; when that is empty, "key_config"
// if both orientation keys are empty, else "[]". Logs the choice.
std::string qiracoreKeymapText(StorageManager& storage, bool portrait);
// Copies "key_config" into the key of the Qiracore window's orientation.
void persistQiracoreKeymap(StorageManager& storage, bool portrait);
