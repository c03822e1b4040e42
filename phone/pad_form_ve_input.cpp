// Input of the Volcano phone window: overlay touches and the wheel, mapped keys and the joystick
// as fingers in slots 1 to 4, the release of everything held, the Ctrl test, text and the
// key-map switch. UI thread.
#include <vector>

#include "core/global_data.h"
#include "core/key_names.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "phone/pad_form_ve.h"
#include "phone/pad_view.h"
#include "phone/ve_input_geometry.h"
#include "session/pad_control_ve.h"
#include "video/d3d_renderer.h"

namespace {

// The tracker's action numbers differ from the overlay's, which use 2 for up; onTouchEvent
// translates them.
constexpr int kTrackerDown = 0, kTrackerUp = 1, kTrackerMove = 2;

bool openKeymapSetting() { return StorageManager::instance().getBool("open_keymap", false); }

}  // namespace

// Overlay touches.

void PadFormVE::onTouchEvent(int action, int x, int y, int width, int height, int wheelDelta) {
  if (!m_padControl || width <= 0 || height <= 0) return;
  if (action == 3) {
    // A wheel comes as (3, delta, y, width, height, x).
    VolcanoEngineSession::WheelRecord wheel{phoneUnits(wheelDelta, width), phoneUnits(y, height), x};
    m_padControl->sendMouseWheel(wheel);
    return;
  }
  // Overlay action 0 is a down and 2 an up; whatever else arrives counts as a move. The tracker
  // may change the action again, so the code below goes by event.action.
  const int trackerAction = action == 0 ? kTrackerDown : action == 2 ? kTrackerUp : kTrackerMove;
  const MultiTouchEvent event =
      buildMultiTouchEvent(m_touchTracker, mousePointerId(), trackerAction,
                           static_cast<float>(x) / static_cast<float>(width),
                           static_cast<float>(y) / static_cast<float>(height));
  if (!event.valid) return;
  // From here x and y are the position the tracker returned, turned from a 0 to 1 fraction back
  // into overlay pixels. The phone and the macro recorder both get this point, so they agree.
  x = static_cast<int>(event.pointer.x * static_cast<float>(width));
  y = static_cast<int>(event.pointer.y * static_cast<float>(height));
  const int phoneX = phoneUnits(x, width);
  const int phoneY = phoneUnits(y, height);
  int recorderAction = event.action;
  if (event.action == kTrackerDown) {
    m_lastTouchX = phoneX;
    m_lastTouchY = phoneY;
    sendTouchPress({1, 1, phoneX, phoneY, 0});
  } else if (event.action == kTrackerMove) {
    VolcanoMoveTouch move;
    move.x = phoneX;
    move.y = phoneY;
    // zero1 and zero2 carry the distance from the last point sent. A down sets that point, so
    // after a down at 1000, moves to 1200 and 1150 give 200 and -50.
    move.zero1 = phoneX - m_lastTouchX;
    move.zero2 = phoneY - m_lastTouchY;
    m_lastTouchX = phoneX;
    m_lastTouchY = phoneY;
    sendTouchMove(move);
  } else {
    sendTouchPress({1, 0, phoneX, phoneY, 0});
    recorderAction = kTrackerUp;
  }
  const UprightPoint upright = uprightPoint(x, y, width, height, portrait == 1);
  // The overlay's touch is recorded with pointer -1, while mapped keys are recorded with their
  // slot number.
  recordMacroTouch(recorderAction, upright.nx, upright.ny, upright.width, upright.height, -1);
}

void PadFormVE::sendTouchPress(const VolcanoPackedTouch& touch) {
  // The setting is read at the down only and kept for the whole gesture. Moves and the up
  // therefore take the same route as the down, even if the setting changes while the finger is
  // held.
  if (touch.down == 1) m_keymapTouchMode = openKeymapSetting();
  if (m_padControl) {
    if (m_keymapTouchMode) {
      m_padControl->sendTouch({touch.x, touch.y, touch.slot, touch.down == 1 ? kTrackerDown : kTrackerUp});
    } else {
      m_padControl->sendTouchDownUp(touch);
    }
  }
  // Cleared only after the up has been sent, since the route of the up depends on it.
  if (touch.down == 0) m_keymapTouchMode = false;
}

void PadFormVE::sendTouchMove(const VolcanoMoveTouch& move) {
  if (!m_padControl) return;
  if (m_keymapTouchMode) {
    m_padControl->sendTouch({move.x, move.y, 0, kTrackerMove});
  } else {
    m_padControl->sendTouchMove(move);
  }
}

// Mapped keys and the joystick.

int PadFormVE::sendKeymapTouch(const std::string& key, int action, int x, int y, int width, int height) {
  const bool sendable = m_padControl && width > 0 && height > 0;
  // A down or move that cannot be sent is refused before the tracker sees it, so it takes no slot.
  // An up goes on even without a session or a size, so that the tracker still learns of the
  // release; the result is -1 if there is no session.
  if (!sendable && action != kTrackerUp) return -1;
  const float nx = width > 0 ? static_cast<float>(x) / static_cast<float>(width) : 0.0f;
  const float ny = height > 0 ? static_cast<float>(y) / static_cast<float>(height) : 0.0f;
  const MultiTouchEvent event = buildMultiTouchEvent(m_touchTracker, key, action, nx, ny);
  if (!event.valid || !m_padControl) return -1;
  m_padControl->sendTouch({static_cast<int>(event.pointer.x * 65535), static_cast<int>(event.pointer.y * 65535),
                           event.pointer.slot, event.action});
  return event.pointer.slot;
}

KeymapFrame PadFormVE::keymapFrameNow() const { return keymapFrame(videoWidth, videoHeight, portrait == 1); }

void PadFormVE::recordUprightTouch(int action, int x, int y, int pointer) {
  const KeymapFrame frame = keymapFrameNow();
  const UprightPoint upright = uprightPoint(x, y, frame.width, frame.height, portrait == 1);
  recordMacroTouch(action, upright.nx, upright.ny, upright.width, upright.height, pointer);
}

// Returns false only for a name without a map entry, which lets handleKeyMessage treat it as an
// ordinary key. A mapped key is consumed even when no touch is sent: an auto-repeated down finds
// its name already in m_pressedKeys, and an up without a recorded down has nothing to release.
bool PadFormVE::onKeymapKey(const std::string& name, bool down) {
  auto entry = m_keys.find(name);
  if (entry == m_keys.end()) return false;
  if (down) {
    if (!m_pressedKeys.insert(name).second) return true;
  } else if (m_pressedKeys.erase(name) == 0) {
    return true;
  }
  const KeymapFrame frame = keymapFrameNow();
  auto [x, y] = keymapPointOf(entry->second, frame);
  if (StorageManager::instance().getInt("screen_direction", 0) == 1 && portrait == 0) {
    // turnedX is worked out before y takes the old x. In a frame 1280 wide, (300, 200) becomes
    // (1080, 300).
    const int turnedX = frame.width - y;
    y = x;
    x = turnedX;
  }
  const int slot = sendKeymapTouch(name, down ? kTrackerDown : kTrackerUp, x, y, frame.width, frame.height);
  if (slot < 0) {
    // A down that was not sent must not count as held, or the next repeat of the key would be
    // swallowed instead of trying again.
    m_pressedKeys.erase(name);
  } else {
    recordUprightTouch(down ? kTrackerDown : kTrackerUp, x, y, slot);
  }
  return true;
}

const KeyMapItem* PadFormVE::joystickEntry() const {
  return m_joystick.empty() ? nullptr : &m_joystick.begin()->second;
}

// onJoystickKey stores the held flag and the offset before calling this. The first direction puts
// the finger down at the centre and then drags it out; further directions only move it.
void PadFormVE::onKeymapKeyEvent(const std::string& text) {
  const KeyMapItem* entry = joystickEntry();
  if (!entry || !m_padControl || videoWidth <= 0 || videoHeight <= 0) return;
  if (!hasTouchSlot(m_touchTracker, text)) return;
  if (!m_joystickActive) {
    m_joystickActive = true;
    const KeymapFrame frame = keymapFrameNow();
    const auto [cx, cy] = keymapPointOf(*entry, frame);
    const int slot = sendKeymapTouch(text, kTrackerDown, cx, cy, frame.width, frame.height);
    if (slot < 0) {
      // Without a finger on the phone the flag is taken back, so the next direction key starts
      // again with a down.
      m_joystickActive = false;
      return;
    }
    recordUprightTouch(kTrackerDown, cx, cy, slot);
  }
  moveJoystick(text);
}

void PadFormVE::moveJoystick(const std::string& text) {
  const KeyMapItem* entry = joystickEntry();
  if (!m_joystickActive || !entry) return;
  const KeymapFrame frame = keymapFrameNow();
  auto [px, py] = keymapPointOf(*entry, frame);
  // The target is rebuilt from the centre plus all four offsets each time, so nothing accumulates.
  // Released directions hold {0, 0}, and two held directions add up to a diagonal.
  for (const auto& [dx, dy] : m_joystickOffset) {
    px += dx;
    py += dy;
  }
  const int slot = sendKeymapTouch(text, kTrackerMove, px, py, frame.width, frame.height);
  recordUprightTouch(kTrackerMove, px, py, slot);
}

// The caller clears the released direction first. If up is released while left is held, the finger
// only slides to the left position; it is lifted at the centre once no direction is held.
void PadFormVE::onJoystickRelease(const std::string& text) {
  moveJoystick(text);
  const KeyMapItem* entry = joystickEntry();
  if (!m_joystickActive || !entry) return;
  for (bool held : m_joystickHeld) {
    if (held) return;
  }
  m_joystickActive = false;
  const KeymapFrame frame = keymapFrameNow();
  const auto [cx, cy] = keymapPointOf(*entry, frame);
  const int slot = sendKeymapTouch(text, kTrackerUp, cx, cy, frame.width, frame.height);
  recordUprightTouch(kTrackerUp, cx, cy, slot);
}

void PadFormVE::cancelTouches() {
  PadView::cancelTouch(this);
  // A copy is walked because onKeymapKey erases names from m_pressedKeys.
  const std::set<std::string> pressed = m_pressedKeys;
  for (const std::string& name : pressed) onKeymapKey(name, false);
  if (m_joystickActive && !m_joystick.empty()) {
    for (int i = 0; i < 4; ++i) {
      // The flags must be cleared before onJoystickRelease, which returns without lifting the
      // finger while one is still set.
      m_joystickHeld[i] = false;
      m_joystickOffset[i] = {0, 0};
    }
    onJoystickRelease(m_joystick.begin()->first);
  }
  // Picks up what the steps above did not release: the mouse, and keys whose map entry has gone
  // since they were pressed. The copy keeps the loop independent of the releases made to
  // m_touchTracker.
  const TouchTracker remaining = m_touchTracker;
  for (const TouchPointer& pointer : remaining) {
    if (pointer.key == mousePointerId()) {
      buildMultiTouchEvent(m_touchTracker, pointer.key, kTrackerUp, pointer.x, pointer.y);
      if (m_padControl) {
        sendTouchPress({1, 0, static_cast<int>(pointer.x * 65535), static_cast<int>(pointer.y * 65535), pointer.slot});
      }
    } else {
      // The size 1 by 1 keeps this release independent of the video size.
      sendKeymapTouch(pointer.key, kTrackerUp, 0, 0, 1, 1);
    }
  }
  m_pressedKeys.clear();
  for (int i = 0; i < 4; ++i) {
    m_joystickHeld[i] = false;
    m_joystickOffset[i] = {0, 0};
  }
  m_joystickActive = false;
}

bool PadFormVE::isKeyMapped(const std::string& keyName) const { return m_keys.count(keyName) > 0; }

void PadFormVE::loadKeymap() {
  KeymapLayout layout = loadStoredKeymap(StorageManager::instance());
  m_keys = std::move(layout.keys);
  m_joystick = std::move(layout.joysticks);
}

// Text.

void PadFormVE::sendInputText(const std::string& text, const std::string& podId) {
  const auto& viewState = GlobalData::instance().viewState();
  if (!viewState || viewState->syncRunning != 1 || !m_padControl) return;
  m_padControl->sendInputText(text, podId);
}

void PadFormVE::sendInputText(const std::string& text) {
  if (m_padControl) m_padControl->sendInputString(text, true);
}

// The key-map switch.

void PadFormVE::onKeymapSwitch(bool on) {
  // Held touches are released while the old setting still applies. After switching off, key-ups no
  // longer reach the key map, and their fingers would stay down on the phone.
  cancelTouches();
  StorageManager::instance().setBool("open_keymap", on);
  placeToolbar();
}
