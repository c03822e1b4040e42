// Key mapping in the Baidu phone window: the layout under "key_config", its side of the editor,
// the keyboard branch of the message handler (key capture, the AltGr filter, mapped keys, the
// joystick, the hotkeys for the neighbouring devices), mapped keys and the joystick as fingers of
// the multi-touch tracker, and the release of everything held. UI thread.
#include <algorithm>
#include <set>
#include <tuple>

#include "core/key_names.h"
#include "core/log.h"
#include "core/storage_manager.h"
#include "keymap/key_map_item.h"
#include "keymap/my_box.h"
#include "phone/pad_form_bd.h"
#include "phone/pad_view.h"
#include "platform/kit/box.h"
#include "platform/kit/label.h"
#include "session/pad_control_bd.h"
#include "video/video_box_bd.h"

namespace {

constexpr int kKeymapTouchDown = 0, kKeymapTouchUp = 1, kKeymapTouchMove = 2;
// Directions in the order up, down, left, right; the offsets are indexed left, down, right, up.
constexpr int kBdOffsetIndex[4] = {3, 1, 0, 2};

// Read from storage on every call, so a change of the switch holds from the next key message on.
// Without a stored value the key map is off.
bool bdOpenKeymapSetting() { return StorageManager::instance().getBool("open_keymap", false); }

}  // namespace

// Layout.

void PadFormBD::loadKeymap() { keymap = loadStoredKeymap(StorageManager::instance()); }

// Editor.

void PadFormBD::onKeymapEditorOpening() {
  // While extraPanelOpen is set, onKeyMessage hands each key message to captureKeymapKey, so a
  // key-up arriving then would lift no finger. Whatever is held is therefore lifted first.
  if (IsMaximized()) Restore();
  cancelTouches();
}

// While the key map is edited, the session draws into the panel's video box.
void PadFormBD::showPictureInPanel(bool inPanel) {
  if (!padControl) return;
  if (inPanel) padControl->changeDisplay(videoBox);
  else padControl->changeDisplay(getVideoDisplay());
}

void PadFormBD::onKeymapSwitch(bool on) {
  // With the setting off, onKeyMessage no longer looks keys up in the map, so the key-up of a key
  // still held would leave its finger on the phone.
  if (!on) cancelTouches();
  StorageManager::instance().setBool("open_keymap", on);
  placeToolbar();
}

// Fingers of mapped keys and the joystick.

PadFormBD::KeyArea PadFormBD::keyArea() const {
  // Width is always the shorter side, whichever way the picture lies: 1280x720 and 720x1280 both
  // give 720x1280. Touches are computed in this upright frame and turned for landscape by the
  // callers.
  return {std::min(videoWidth, videoHeight), std::max(videoWidth, videoHeight)};
}

// True means the name is mapped and the message is used up, even if no touch went out; false lets
// onKeyMessage go on to the hotkeys and the forwarding.
bool PadFormBD::onKeymapKey(const std::string& name, bool down) {
  auto it = keymap.keys.find(name);
  if (it == keymap.keys.end()) return false;
  if (down) {
    // Without a free slot the key is swallowed but not entered in pressedKeys, so its later key-up
    // ends at the erase below and sends nothing.
    if (!hasTouchSlot(touchTracker, name)) return true;
    // Windows repeats key-down while a key is held. The failed insert stops those repeats from
    // putting the finger down again.
    if (!pressedKeys.insert(name).second) return true;
  } else if (pressedKeys.erase(name) == 0) {
    return true;
  }
  const KeyArea area = keyArea();
  const int action = down ? kKeymapTouchDown : kKeymapTouchUp;
  bool sent = false;
  float nx = 0, ny = 0;
  if (area.width > 0 && area.height > 0) {
    const KeyMapItem& item = it->second;
    const auto w = static_cast<float>(area.width), h = static_cast<float>(area.height);
    int x = 0, y = 0;
    if (portrait == 1) {
      x = static_cast<int>(item.px * w);
      y = static_cast<int>(item.py * h);
    } else {
      // In landscape the stored position is turned by a quarter. With a 720x1280 area and px = py
      // = 0.25, x is 720 - 180 = 540 and y is 320, so the touch goes to (0.75, 0.25).
      x = area.width - static_cast<int>(item.py * w);
      y = static_cast<int>(item.px * h);
    }
    nx = static_cast<float>(x) / w;
    ny = static_cast<float>(y) / h;
    sent = sendTouch(name, action, nx, ny);
  }
  if (sent) {
    recordMacroTouch(action, nx, ny, area.width, area.height, -1);
  } else {
    // A press that was not sent is forgotten, so the next repeat of the key tries again. On a
    // release the name is gone already and this changes nothing.
    pressedKeys.erase(name);
  }
  return true;
}

// Same turn as in onKeymapKey, but left in pixels of keyArea, because joystickMove adds pixel
// offsets before dividing by the area.
PadFormBD::TouchPoint PadFormBD::joystickCentre(const KeyMapItem& joystick) const {
  const KeyArea area = keyArea();
  const auto w = static_cast<float>(area.width), h = static_cast<float>(area.height);
  if (portrait == 1) return {static_cast<int>(joystick.px * w), static_cast<int>(joystick.py * h)};
  return {area.width - static_cast<int>(joystick.py * w), static_cast<int>(joystick.px * h)};
}

// The first direction held puts one finger down at the centre and then moves it out; further
// directions only move that finger. The caller must have stored the new direction's offset
// already, since joystickMove reads it.
void PadFormBD::joystickPress(const std::string& joystickKey) {
  const KeyArea area = keyArea();
  if (!padControl || area.width <= 0 || area.height <= 0 || keymap.joysticks.empty()) return;
  if (!hasTouchSlot(touchTracker, joystickKey)) return;
  if (!joystickEngaged) {
    joystickEngaged = true;
    const TouchPoint centre = joystickCentre(keymap.joysticks.begin()->second);
    const float nx = static_cast<float>(centre.x) / static_cast<float>(area.width);
    const float ny = static_cast<float>(centre.y) / static_cast<float>(area.height);
    if (!sendTouch(joystickKey, kKeymapTouchDown, nx, ny)) {
      // Taken back so that the next direction pressed tries the touch down again instead of moving
      // a finger that is not there.
      joystickEngaged = false;
      return;
    }
    recordMacroTouch(kKeymapTouchDown, nx, ny, area.width, area.height, -1);
  }
  joystickMove(joystickKey);
}

void PadFormBD::joystickMove(const std::string& joystickKey) {
  const KeyArea area = keyArea();
  if (!joystickEngaged || !padControl || area.width <= 0 || area.height <= 0 || keymap.joysticks.empty()) return;
  // Summing the four offsets gives diagonals and lets opposite keys cancel out. At scale 1, up and
  // right add to (70, -70); landscape turns that into (70, 70). The pair is built before the
  // assignment, so dx is not overwritten too early.
  int dx = 0, dy = 0;
  for (const auto& offset : joystickOffsets) {
    dx += offset.first;
    dy += offset.second;
  }
  // In landscape the phone's upright frame is turned against the keyboard's directions.
  if (portrait != 1) std::tie(dx, dy) = std::pair<int, int>(-dy, dx);
  const TouchPoint centre = joystickCentre(keymap.joysticks.begin()->second);
  const float nx = static_cast<float>(centre.x + dx) / static_cast<float>(area.width);
  const float ny = static_cast<float>(centre.y + dy) / static_cast<float>(area.height);
  sendTouch(joystickKey, kKeymapTouchMove, nx, ny);
  recordMacroTouch(kKeymapTouchMove, nx, ny, area.width, area.height, -1);
}

// Called after the released direction's flag and offset are cleared. The move takes the finger to
// the sum of the directions still held, or back to the centre when none is left; only in that case
// is it lifted.
void PadFormBD::joystickRelease(const std::string& joystickKey) {
  joystickMove(joystickKey);
  const KeyArea area = keyArea();
  if (!joystickEngaged || !padControl || area.width <= 0 || area.height <= 0 || keymap.joysticks.empty()) return;
  if (std::any_of(std::begin(joystickDirections), std::end(joystickDirections), [](bool held) { return held; })) return;
  joystickEngaged = false;
  recordMacroTouch(kKeymapTouchUp, 0, 0, area.width, area.height, -1);
  const TouchPoint centre = joystickCentre(keymap.joysticks.begin()->second);
  sendTouch(joystickKey, kKeymapTouchUp, static_cast<float>(centre.x) / static_cast<float>(area.width),
            static_cast<float>(centre.y) / static_cast<float>(area.height));
}

// Works from the specific to the general: the pointer touch, mapped keys, the joystick, then
// whatever the tracker still holds. The state is cleared last, because the release steps before it
// depend on it.
void PadFormBD::cancelTouches() {
  PadView::cancelTouch(this);
  // A copy, because onKeymapKey erases from pressedKeys while this loop runs.
  const std::set<std::string> pressed = pressedKeys;
  for (const std::string& name : pressed) onKeymapKey(name, false);
  if (joystickEngaged && !keymap.joysticks.empty()) {
    // joystickRelease lifts the finger only when no direction is held, so flags and offsets have
    // to be cleared before the call.
    for (auto& held : joystickDirections) held = false;
    for (auto& offset : joystickOffsets) offset = {0, 0};
    joystickRelease(keymap.joysticks.begin()->first);
  }
  // Catches fingers the steps above missed, such as one whose key has since left the key map, for
  // which onKeymapKey returns false without a touch. The loop runs over a copy, so changes to the
  // tracker cannot disturb it.
  const TouchTracker held = touchTracker;
  for (const TouchPointer& pointer : held) sendTouch(pointer.key, kKeymapTouchUp, pointer.x, pointer.y);
  touchTracker.clear();
  pressedKeys.clear();
  for (auto& flag : joystickDirections) flag = false;
  for (auto& offset : joystickOffsets) offset = {0, 0};
  joystickEngaged = false;
}

bool PadFormBD::isCtrlFree() {
  return utils::isCtrlDown(bdOpenKeymapSetting(), keymap.keys.count("LCTRL") > 0, keymap.keys.count("RCTRL") > 0);
}

// The keyboard branch of the message handler; true when the message is done with.
bool PadFormBD::onKeyMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  const bool press = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
  if (press) noteKeyPress(false);
  // The order of the branches sets the priority: editor capture, joystick, mapped keys, device
  // hotkeys, then the phone's own keyboard input. A key that is both mapped and a hotkey therefore
  // acts as the mapped key.
  if (extraPanelOpen) return captureKeymapKey(message, wParam, lParam);
  const bool keymapOn = bdOpenKeymapSetting();
  // On layouts with AltGr, Windows sends a left Ctrl message along with the right Alt. Dropping it
  // keeps AltGr from pressing a mapped LCTRL as well.
  if (keymapOn && isAltGrPhantomCtrl(message, wParam, lParam)) return true;
  const int vk = static_cast<int>(wParam);
  if (keymapOn) {
    const std::string name = utils::keyNameFromMessage(wParam, lParam);
    if (!keymap.joysticks.empty()) {
      // Only the first joystick of the map is driven by the keyboard; joystickPress, joystickMove
      // and joystickRelease take the same entry.
      const KeyMapItem& joystick = keymap.joysticks.begin()->second;
      const std::string joystickKey = keymap.joysticks.begin()->first;
      const auto names = joystickKeysOf(joystickKey);
      // Travel in keyArea pixels, truncated to a whole number: scale 1.5 gives 105.
      const int v = static_cast<int>(70.0f * joystick.scale);
      const std::pair<int, int> offsets[4] = {{0, -v}, {0, v}, {-v, 0}, {v, 0}};
      for (int d = 0; d < 4; ++d) {
        if (names[d].empty() || names[d] != name) continue;
        // A repeat of a direction already held, or a key-up for one not held, enters neither
        // branch but is still used up below.
        if (press && !joystickDirections[d]) {
          joystickDirections[d] = true;
          joystickOffsets[kBdOffsetIndex[d]] = offsets[d];
          joystickPress(joystickKey);
        } else if (!press && joystickDirections[d]) {
          joystickDirections[d] = false;
          joystickOffsets[kBdOffsetIndex[d]] = {0, 0};
          joystickRelease(joystickKey);
        }
        if (press) noteKeyPress(true);
        return true;
      }
    }
    if (onKeymapKey(name, press)) {
      if (press) noteKeyPress(true);
      return true;
    }
  }
  if (press && isCtrlFree()) {
    auto& storage = StorageManager::instance();
    // Read at each press, so a newly stored hotkey works at once. A result of 0 counts as no
    // hotkey, and if both names give the same key, upper wins.
    const int upperKey = utils::virtualKeyOfName(storage.getString("upper", ""));
    const int belowKey = utils::virtualKeyOfName(storage.getString("below", ""));
    if (upperKey != 0 && vk == upperKey) {
      upper();
      return true;
    }
    if (belowKey != 0 && vk == belowKey) {
      below();
      return true;
    }
  }
  return forwardKeyMessage(vk, press);
}
