// Key mapping in the Qiracore phone window: the layout of the window's orientation, its side of
// the editor, the keyboard branch of the message handler, mapped keys and the joystick as fingers
// on the phone, and the keys forwarded as Android key codes. UI thread.
#include <algorithm>
#include <cstring>

#include "core/global_data.h"
#include "core/key_names.h"
#include "core/log.h"
#include "core/storage_manager.h"
#include "core/text_encoding.h"
#include "keymap/key_map_item.h"
#include "keymap/my_box.h"
#include "phone/pad_form_qir.h"
#include "phone/pad_view.h"
#include "platform/kit/box.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"
#include "platform/win/clipboard.h"
#include "platform/win/key_state.h"
#include "platform/win/virtual_keys.h"
#include "session/pad_control_qir.h"
#include "video/video_box_qir.h"

namespace {

// A Qiracore multi-touch event carries at most this many fingers.
constexpr int kMaxPointers = 5;

// Windows virtual key to the key code of the Qiracore session; -1 when it has none.
int qiracoreKeyCode(int vk) {
  // Keys outside the letter and digit ranges need this table: Backspace (8) becomes 67 and Enter
  // (13) becomes 66. Letters and digits pass as their own virtual key.
  static const std::map<int, int> kCodes = {{8, 67},  {9, 61},  {13, 66}, {16, 59}, {17, 113}, {18, 57},
                                            {32, 62}, {37, 21}, {38, 19}, {39, 22}, {40, 20},  {46, 112}};
  if ((vk >= 48 && vk <= 57) || (vk >= 65 && vk <= 90)) return vk;
  auto it = kCodes.find(vk);
  return it == kCodes.end() ? -1 : it->second;
}

// The name a layout gives the key: its character, or an arrow.
std::string qiracoreKeyName(int vk) {
  switch (vk) {
    case 37: return "←";
    case 38: return "↑";
    case 39: return "→";
    case 40: return "↓";
    // For letters and digits the virtual key equals the upper-case character, so 65 gives "A". The
    // result is compared with the names in the layout, which must be spelled the same way.
    default: return std::string(1, static_cast<char>(vk & 0xFF));
  }
}

bool inRange(int v, int low, int high) { return v >= low && v <= high; }

// Directions run up, down, left, right; the joystick's offsets are kept left, down, right, up.
constexpr int kJoystickOffsetIndex[4] = {3, 1, 0, 2};

// Keys that reach the phone as characters, or not at all.
bool heldBackOnPress(int vk) {
  // The gap from 37 to 40 leaves out the arrows, which keptLocal deals with. Letters and digits
  // fall within 41 to 126; unless mapped, they reach the phone through onchar.
  return inRange(vk, 32, 36) || inRange(vk, 41, 126) || inRange(vk, 187, 192) || vk == 229;
}

// The release of V is forwarded (the paste holds back only its press).
bool heldBackOnRelease(int vk) {
  // The same ranges as for the press, with 86 (V) cut out of the middle.
  return inRange(vk, 32, 36) || inRange(vk, 41, 85) || inRange(vk, 87, 126) || inRange(vk, 187, 192) || vk == 229;
}

bool ctrlHeld() { return win::GetKeyState(win::VK_CONTROL) < 0; }

}  // namespace

// Layout.

void PadFormQir::loadKeymap() {
  // The layout is chosen by the window's orientation, not the phone's; sendKeyTouch turns the
  // points later if the two differ.
  keymap = loadKeymapLayout(qiracoreKeymapText(StorageManager::instance(), portrait == 1));
}

void PadFormQir::persistCurrentModeKeymapConfig() { persistQiracoreKeymap(StorageManager::instance(), portrait == 1); }

// Editor.

// The surface shows this window's own layout, whichever window loaded one last.
void PadFormQir::onKeymapEditorOpening() { loadKeymap(); }

// The editor's switch counts once the layout is saved; the surface saved the layout under the
// shared key, which is then copied to the key of the window's orientation.
void PadFormQir::onKeymapSaved() {
  // keymapActive reads this setting on each key, so the switch works from the next press. Without
  // the check box the setting stays unchanged.
  if (auto* check = ui::findControl<ui::CheckBox>(this, L"chk_open_keyboard")) {
    StorageManager::instance().setBool("open_keymap", check->IsSelected());
  }
  persistCurrentModeKeymapConfig();
}

// While the key map is edited, the session draws into the panel's video box.
void PadFormQir::showPictureInPanel(bool inPanel) {
  if (!padControl) return;
  if (inPanel) padControl->setVideoSink(dynamic_cast<ui::VideoBoxQir*>(videoView));
  else padControl->setVideoSink(getRenderer());
}

// Fingers of mapped keys and the joystick.

PadFormQir::KeyArea PadFormQir::keyArea() const {
  // The size is stored for portrait and swapped otherwise: a videoWidth of 720 and a videoHeight
  // of 1280 give an area of 1280 by 720 in landscape.
  if (portrait == 1) return {videoWidth, videoHeight};
  return {videoHeight, videoWidth};
}

// Keeps the set of held fingers by key name and sends the whole set on each change. Actions are 0
// down, 1 up, 2 move, and the point must be in the phone's orientation already. An up takes effect
// where the finger last was, not at the point passed in.
void PadFormQir::sendMultiTouch(const std::string& name, int action, int x, int y, int width, int height) {
  if (!padControl) return;
  auto held = keyPositions.find(name);
  // A key that holds no finger (one dropped for want of a free pointer) lifts nothing.
  if (action != 0 && held == keyPositions.end()) return;
  // Copied now because the entry is erased below on an up, and the closing up still needs the
  // finger's last point.
  const std::pair<float, float> last =
      held != keyPositions.end() ? held->second : std::pair<float, float>(static_cast<float>(x), static_cast<float>(y));
  if (action == 0) {
    // A repeated press of a held key keeps its pointer id and is not counted against the limit.
    if (!pointerIds.count(name)) {
      if (static_cast<int>(keyPositions.size()) >= kMaxPointers) {
        kavo::info("PadFormQir::sendMultiTouch dropped key={} reason=all {} pointers held", name, kMaxPointers);
        return;
      }
      // Ids count up while any finger is down and start again at 0 after the last one lifts, so a
      // new finger never gets the id of one still held.
      pointerIds[name] = nextPointerId++;
    }
    keyPositions[name] = {static_cast<float>(x), static_cast<float>(y)};
  } else if (action == 2) {
    keyPositions[name] = {static_cast<float>(x), static_cast<float>(y)};
  } else {
    keyPositions.erase(name);
  }
  // Remembered for releaseKeymapFingers, which lifts fingers later and has no area of its own.
  keyTouchArea = {width, height};

  struct Finger {
    int id, x, y;
  };
  std::vector<Finger> fingers;
  for (const auto& [key, pos] : keyPositions) {
    auto id = pointerIds.find(key);
    fingers.push_back({id == pointerIds.end() ? 0 : id->second, static_cast<int>(pos.first),
                       static_cast<int>(pos.second)});
  }
  // Sorting by id puts the fingers in the order they went down instead of the order of their key
  // names.
  std::stable_sort(fingers.begin(), fingers.end(), [](const Finger& a, const Finger& b) { return a.id < b.id; });
  const int count = std::min(static_cast<int>(fingers.size()), kMaxPointers);
  // The slots past count stay 0; the log line below prints all five.
  int ids[kMaxPointers] = {}, xs[kMaxPointers] = {}, ys[kMaxPointers] = {};
  for (int i = 0; i < count; ++i) {
    ids[i] = fingers[i].id;
    xs[i] = fingers[i].x;
    ys[i] = fingers[i].y;
  }
  kavo::debug(
      "PadFormQir::sendMultiTouch key={} action={} totalCount={} x={} y={} width={} height={} ids=[{},{},{},{},{}] "
      "pts=[({},{})({},{})({},{})({},{})({},{})]",
      name, action, count, x, y, width, height, ids[0], ids[1], ids[2], ids[3], ids[4], xs[0], ys[0], xs[1], ys[1],
      xs[2], ys[2], xs[3], ys[3], xs[4], ys[4]);
  // With A and B held, releasing A leaves one finger, so a move (2) with B's point is sent. When
  // the last finger goes, count is 0 and a real up follows below.
  if (action != 1 || count > 0) {
    // The released finger is simply gone from the set the others move in.
    const int sendAction = action == 1 ? 2 : action;
    if (count == 1) {
      kavo::debug("PadFormQir::sendMultiTouch branch=single key={} sendAction={} sendX={} sendY={}", name, sendAction,
                  xs[0], ys[0]);
      sendSessionTouch(sendAction, xs[0], ys[0], width, height);
    } else {
      kavo::debug("PadFormQir::sendMultiTouch branch=multi key={} sendAction={} totalCount={} firstId={} secondId={}",
                  name, sendAction, count, ids[0], ids[1]);
      sendSessionTouchMulti(sendAction, count, xs, ys, ids, width, height);
    }
    // Removed after the send, together with the position erased above, so the next press of this
    // key gets a new id.
    if (action == 1) pointerIds.erase(name);
    return;
  }
  kavo::debug("PadFormQir::sendMultiTouch branch=last_up key={} lastX={} lastY={}", name, last.first, last.second);
  // The set is empty by now, so the up uses the point saved at the start.
  sendSessionTouch(1, static_cast<int>(last.first), static_cast<int>(last.second), width, height);
  pointerIds.erase(name);
  nextPointerId = 0;
}

// Takes a point in the window's orientation and turns it together with its area. Points already
// stored in keyPositions must not come through here, or they would be turned twice.
void PadFormQir::sendKeyTouch(const std::string& name, int action, int x, int y) {
  KeyArea area = keyArea();
  int width = area.width, height = area.height;
  toRemoteOrientation(x, y, width, height);
  sendMultiTouch(name, action, x, y, width, height);
}

void PadFormQir::sendMappedKey(const KeyMapItem& item, int action) {
  const KeyArea area = keyArea();
  // The layout keeps positions as fractions, so they fit any picture size: px 0.25 in an area 1280
  // wide gives x 320.
  sendKeyTouch(item.key, action, static_cast<int>(item.px * static_cast<float>(area.width)),
               static_cast<int>(item.py * static_cast<float>(area.height)));
}

// How far a direction pushes the stick from its centre: half of cx, or 70 times the scale if that
// comes to nothing, or else 70. A cx of 160 gives 80; a cx of 0 with scale 1.5 gives 105.
int PadFormQir::wsadOffset() {
  if (keymap.joysticks.empty()) return 0;
  const KeyMapItem& joystick = keymap.joysticks.begin()->second;
  int v = static_cast<int>(static_cast<float>(joystick.cx) * 0.5f);
  if (v <= 0) v = static_cast<int>(70.0f * joystick.scale);
  if (v <= 0) v = 70;
  kavo::debug("PadFormQir::wsadOffset key={} cx={} scale={} offset={}", joystick.key, joystick.cx, joystick.scale, v);
  return v;
}

// KeyArea serves as a point here: width holds x and height holds y. The first joystick of the
// layout is the one used.
PadFormQir::KeyArea PadFormQir::joystickCentre() const {
  if (keymap.joysticks.empty()) return {};
  const KeyMapItem& joystick = keymap.joysticks.begin()->second;
  const KeyArea area = keyArea();
  return {static_cast<int>(joystick.px * static_cast<float>(area.width)),
          static_cast<int>(joystick.py * static_cast<float>(area.height))};
}

// The finger goes to the centre plus the sum of the held offsets. With an offset of 80, up and
// right give (80, -80), while left and right cancel out to 0.
void PadFormQir::joystickMove(const std::string& joystickKey) {
  int dx = 0, dy = 0;
  for (const auto& offset : joystickOffsets) {
    dx += offset.first;
    dy += offset.second;
  }
  const KeyArea centre = joystickCentre();
  sendKeyTouch(joystickKey, 2, centre.width + dx, centre.height + dy);
}

void PadFormQir::joystickStep(const std::string& joystickKey) {
  // The first direction puts the finger down at the centre and then drags it out; further
  // directions just move the same finger.
  if (!joystickEngaged) {
    joystickEngaged = true;
    const KeyArea centre = joystickCentre();
    sendKeyTouch(joystickKey, 0, centre.width, centre.height);
  }
  joystickMove(joystickKey);
}

// The caller clears the direction and its offset first. The move then drops that direction's
// share, and once no direction is held the finger is back at the centre and is lifted there.
void PadFormQir::joystickRelease(const std::string& joystickKey) {
  joystickMove(joystickKey);
  if (!joystickEngaged || std::any_of(std::begin(joystickDirections), std::end(joystickDirections),
                                      [](bool held) { return held; })) {
    return;
  }
  joystickEngaged = false;
  const KeyArea centre = joystickCentre();
  sendKeyTouch(joystickKey, 1, centre.width, centre.height);
}

void PadFormQir::releaseKeymapFingers() {
  // The joystick state is cleared as well, so the next direction key starts with a fresh down at
  // the centre.
  for (auto& held : joystickDirections) held = false;
  for (auto& offset : joystickOffsets) offset = {0, 0};
  joystickEngaged = false;
  // Every finger still down goes up where it is, so the phone keeps none while the user is away.
  const auto held = keyPositions;
  for (const auto& [name, pos] : held) {
    sendMultiTouch(name, 1, static_cast<int>(pos.first), static_cast<int>(pos.second), keyTouchArea.width,
                   keyTouchArea.height);
  }
}

// Keys forwarded to the phone.

void PadFormQir::OnClickKeyDown(int vk) { forwardKey(vk, 0, "OnClickKeyDown"); }

void PadFormQir::OnClickKeyUp(int vk) { forwardKey(vk, 1, "OnClickKeyUp"); }

bool PadFormQir::keptLocal(int vk) {
  // Backspace and Enter stay with the local input box while it holds text and go to the phone
  // otherwise. The arrows are not forwarded in either case.
  return ((vk == 8 || vk == 13) && localInputHoldsText()) || inRange(vk, 37, 40);
}

void PadFormQir::forwardKey(int vk, int action, const char* source) {
  kavo::debug("{} {}", action == 0 ? "keydown" : "keyup", vk);
  if (isSyncRecovering()) {
    kavo::debug("PadFormQir::{} blocked recovering padCode={} key={}", source, getPadCode(), vk);
    return;
  }
  const int code = qiracoreKeyCode(vk);
  // The role is claimed before the key is sent, as with touches, so the first key already goes out
  // under it.
  tryClaimEventSyncMaster(source);
  if (padControl) padControl->sendKeyCode(action, code);
}

bool PadFormQir::localInputHoldsText() {
  auto* edit = ui::findControl<ui::RichEdit>(this, L"rich_local_input");
  // Both the box and the edit inside it must be visible; text left in a hidden box does not keep
  // keys from the phone.
  return edit && boxLocalInput && boxLocalInput->IsVisible() && edit->IsVisible() && edit->GetTextLength() > 0;
}

// The open extra panel switches mapping off, so keys pressed while it is open move no fingers. A
// setting that was never saved counts as off.
bool PadFormQir::keymapActive() {
  return !extraPanelOpen && StorageManager::instance().getBool("open_keymap", false);
}

// Returns 0 up, 1 down, 2 left or 3 right, the index used for joystickDirections and
// kJoystickOffsetIndex, and -1 for other keys or a layout without a joystick.
int PadFormQir::joystickDirectionOf(const std::string& keyName) const {
  if (keymap.joysticks.empty()) return -1;
  const auto names = joystickKeysOf(keymap.joysticks.begin()->first);
  for (int d = 0; d < 4; ++d) {
    if (names[d] == keyName) return d;
  }
  return -1;
}

// Tries the joystick, mapped keys, the two shortcuts, the paste and forwarding, in that order.
// True ends the message here; false lets the window handle it too.
bool PadFormQir::onKeyDownMessage(int vk) {
  // The press is noted as unmapped first and again as mapped once the layout takes it; the WM_CHAR
  // branch asks charOfMappedKey before typing.
  noteKeyPress(false);
  if (keymapActive()) {
    const std::string name = qiracoreKeyName(vk);
    // Windows repeats the press while a key is held. A direction already set is skipped, so a
    // repeat does not move the stick again.
    if (const int d = joystickDirectionOf(name); d >= 0 && !joystickDirections[d]) {
      const int v = wsadOffset();
      // Screen y grows downwards, so up is -v.
      const std::pair<int, int> offsets[4] = {{0, -v}, {0, v}, {-v, 0}, {v, 0}};
      joystickDirections[d] = true;
      joystickOffsets[kJoystickOffsetIndex[d]] = offsets[d];
      joystickStep(keymap.joysticks.begin()->first);
      noteKeyPress(true);
      return true;
    }
    // Unlike a direction, a mapped key does not return here. A letter or digit without Ctrl is
    // then stopped by heldBackOnPress, so it is not also sent as a key code.
    if (auto it = keymap.keys.find(name); it != keymap.keys.end()) {
      sendMappedKey(it->second, 0);
      noteKeyPress(true);
    }
  }
  const bool ctrl = ctrlHeld();
  auto& storage = StorageManager::instance();
  const int upperKey = utils::virtualKeyOfName(storage.getString("upper", ""));
  const int belowKey = utils::virtualKeyOfName(storage.getString("below", ""));
  // 0 stands for a shortcut without a usable key. Both shortcuts need Ctrl and come before the
  // paste, so one set to V would win over it.
  if (upperKey != 0 && vk == upperKey && ctrl) {
    upper();
    return true;
  }
  if (belowKey != 0 && vk == belowKey && ctrl) {
    below();
    return true;
  }
  if (vk == 86 && ctrl) {
    // A clipboard that yields no text pastes nothing. The control character that follows, 0x16, is
    // dropped by onchar.
    if (auto text = win::GetClipboardText()) OnCopyToRemote(utils::wideToUtf8(*text));
    return false;
  }
  if (heldBackOnPress(vk)) return true;
  if (!keptLocal(vk)) OnClickKeyDown(vk);
  return false;
}

bool PadFormQir::onKeyUpMessage(int vk) {
  if (keymapActive()) {
    const std::string name = qiracoreKeyName(vk);
    // A release counts only for a direction taken on press. The flag and offset are cleared before
    // joystickRelease, which reads both to decide whether to lift the finger.
    if (const int d = joystickDirectionOf(name); d >= 0 && joystickDirections[d]) {
      joystickDirections[d] = false;
      joystickOffsets[kJoystickOffsetIndex[d]] = {0, 0};
      joystickRelease(keymap.joysticks.begin()->first);
      return true;
    }
    if (auto it = keymap.keys.find(name); it != keymap.keys.end()) {
      // If the press was dropped because all pointers were held, sendMultiTouch finds no finger
      // under this name and sends nothing.
      sendMappedKey(it->second, 1);
      return true;
    }
  }
  if (heldBackOnRelease(vk)) return true;
  if (!keptLocal(vk)) OnClickKeyUp(vk);
  return false;
}

// True means the message ends here with result 0; false hands it on. The system variants share the
// branches, so keys pressed with Alt take the same path.
bool PadFormQir::handleInputMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (uMsg) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (!onKeyDownMessage(static_cast<int>(wParam))) return false;
      result = 0;
      return true;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      if (!onKeyUpMessage(static_cast<int>(wParam))) return false;
      result = 0;
      return true;
    case WM_CHAR: {
      if (charOfMappedKey()) {
        result = 0;
        return true;
      }
      // Starts as true because onchar changes it only to let a character through to the window.
      bool handled = true;
      onchar(uMsg, wParam, lParam, handled);
      if (!handled) return false;
      result = 0;
      return true;
    }
    default:
      return false;
  }
}
