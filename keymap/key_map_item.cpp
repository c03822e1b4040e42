/*
 * Converts key-mapping entries between widget pixels, stored form and JSON text, and picks the
 * stored text to use. storedEntryOf keeps an entry's centre as fractions of the surface, and
 * widgetRectOf turns them back into pixels. Loading runs from parseKeymapLayout through
 * buildKeymapLayout to loadKeymapLayout, which also refills the shared list in GlobalData. The
 * portrait and landscape texts are copies of "key_config" made by persistQiracoreKeymap.
 */
#include "keymap/key_map_item.h"

#include <json/json.h>

#include <memory>

#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/storage_manager.h"

namespace {

constexpr const char* kLandscapeKey = "key_config_qir_landscape";
constexpr const char* kPortraitKey = "key_config_qir_portrait";

}  // namespace

// The surface must have a width and height above zero, as both divide. On an 800 by 600 surface at
// (0, 0), a 140 by 140 widget at (130, 80) gets px = 200 / 800 = 0.25, py = 150 / 600 = 0.25 and
// scale 1.
KeyMapItem storedEntryOf(KeyMapItem e, const SurfaceRect& s, int dpiPercent) {
  const float cx = static_cast<float>(e.cx), cy = static_cast<float>(e.cy);
  e.px = (static_cast<float>(e.left - s.left) + cx / 2) / static_cast<float>(s.width);
  e.py = (static_cast<float>(e.top - s.top) + cy / 2) / static_cast<float>(s.height);
  e.scale = cx / kJoystickEdge;
  // Comes after the centre and scale, which need the size in window pixels. At 150 percent a cx of
  // 140 is stored as 93.
  if (dpiPercent != 100 && dpiPercent > 0) {
    e.cx = e.cx * 100 / dpiPercent;
    e.cy = e.cy * 100 / dpiPercent;
  }
  return e;
}

// Places the widget by its centre and ignores left and top. Whole-number division can lose a
// pixel: a stored 93 at 150 percent comes back as 139, not 140.
std::array<int, 4> widgetRectOf(const KeyMapItem& e, const SurfaceRect& s, int dpiPercent) {
  const int width = e.cx * dpiPercent / 100;
  const int height = e.cy * dpiPercent / 100;
  const int x = static_cast<int>(static_cast<float>(s.left) + e.px * static_cast<float>(s.width) -
                                 static_cast<float>(width) / 2);
  const int y = static_cast<int>(static_cast<float>(s.top) + e.py * static_cast<float>(s.height) -
                                 static_cast<float>(height) / 2);
  return {x, y, width, height};
}

std::string keymapLayoutToJson(const std::vector<KeyMapItem>& items) {
  Json::Value array(Json::arrayValue);
  for (const KeyMapItem& e : items) {
    Json::Value v(Json::objectValue);
    v["type"] = e.type;
    v["key"] = e.key;
    v["left"] = e.left;
    v["top"] = e.top;
    v["cx"] = e.cx;
    v["cy"] = e.cy;
    v["px"] = e.px;
    v["py"] = e.py;
    v["scale"] = e.scale;
    array.append(v);
  }
  std::string text = jsonToString(array);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::vector<KeyMapItem> parseKeymapLayout(const std::string& text) {
  Json::Value value;
  if (!parseJsonString(text, value) || !value.isArray()) return {};
  std::vector<KeyMapItem> items;
  for (const Json::Value& element : value) {
    // One element that is not an object rejects the whole layout, so no half-read list gets out.
    if (!element.isObject()) return {};
    KeyMapItem e;
    e.type = jsonInt(element, "type");
    e.key = jsonString(element, "key");
    e.left = jsonInt(element, "left");
    e.top = jsonInt(element, "top");
    e.cx = jsonInt(element, "cx");
    e.cy = jsonInt(element, "cy");
    e.px = static_cast<float>(jsonDouble(element, "px"));
    e.py = static_cast<float>(jsonDouble(element, "py"));
    // A missing or unusable scale is taken from the width: a cx of 280 gives 2, a cx below 1 gives
    // 1.
    e.scale = static_cast<float>(jsonDouble(element, "scale"));
    // A scale of 0 would make a joystick that cannot move.
    if (!(e.scale > 0)) e.scale = e.cx < 1 ? 1.0f : static_cast<float>(e.cx) / kJoystickEdge;
    items.push_back(std::move(e));
  }
  return items;
}

// Missing parts stay empty and parts past the fourth are dropped: "W|S" gives W, S and two empty
// keys.
std::array<std::string, 4> joystickKeysOf(const std::string& text) {
  const std::string source = text.empty() ? kDefaultJoystickKeys : text;
  std::array<std::string, 4> keys;
  std::size_t part = 0, start = 0;
  while (part < keys.size()) {
    const std::size_t bar = source.find('|', start);
    keys[part++] = source.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return keys;
}

// When two entries share a key, the later one wins in the map while items keeps both. The default
// joystick keys go into the map entry only, not into items.
KeymapLayout buildKeymapLayout(std::vector<KeyMapItem> items) {
  KeymapLayout layout;
  layout.items = std::move(items);
  for (const KeyMapItem& e : layout.items) {
    if (e.type == 2) {
      layout.keys[e.key] = e;
    } else {
      KeyMapItem entry = e;
      if (entry.key.empty()) entry.key = kDefaultJoystickKeys;
      layout.joysticks[entry.key] = entry;
    }
  }
  return layout;
}

KeymapLayout loadKeymapLayout(const std::string& text) {
  KeymapLayout layout = buildKeymapLayout(parseKeymapLayout(text));
  auto& shared = GlobalData::instance().keymapConfig();
  shared.clear();
  // The shared list gets its own copies, and text that cannot be parsed leaves it empty.
  for (const KeyMapItem& e : layout.items) shared.push_back(std::make_shared<KeyMapItem>(e));
  return layout;
}

KeymapLayout loadStoredKeymap(StorageManager& storage) {
  return loadKeymapLayout(storage.getString("key_config", "[]"));
}

std::string qiracoreKeymapText(StorageManager& storage, bool portrait) {
  const char* modeKey = portrait ? kPortraitKey : kLandscapeKey;
  std::string text = storage.getString(modeKey, "");
  bool legacyFallback = false;
  if (text.empty()) {
    // The common layout serves only while neither mode has a text of its own. Once landscape is
    // stored, portrait without one gets "[]", not the common layout.
    if (storage.getString(kLandscapeKey, "").empty() && storage.getString(kPortraitKey, "").empty()) {
      text = storage.getString("key_config", "[]");
      legacyFallback = true;
    } else {
      text = "[]";
    }
  }
  kavo::info("PadFormQir::loadKeymapConfig mode={} key={} size={} legacyFallback={}", portrait ? 1 : 0, modeKey,
             text.size(), legacyFallback);
  return text;
}

// "key_config" must already hold the layout of this mode. If nothing is stored there, "[]" is
// written, which is not empty and so ends the fallback for both modes.
void persistQiracoreKeymap(StorageManager& storage, bool portrait) {
  const char* modeKey = portrait ? kPortraitKey : kLandscapeKey;
  const std::string text = storage.getString("key_config", "[]");
  storage.setString(modeKey, text);
  kavo::info("PadFormQir::persistCurrentModeKeymapConfig mode={} key={} size={}", portrait ? 1 : 0, modeKey,
             text.size());
}
