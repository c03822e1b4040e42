// Keys of the Volcano phone window: which key messages go to the key map, to the phone as key
// codes, to the phone as text, or to the window's hot keys, and typed characters. UI thread.
#include <cstdint>

#include "core/key_names.h"
#include "core/storage_manager.h"
#include "core/text_encoding.h"
#include "phone/pad_form_ve.h"
#include "phone/ve_input_geometry.h"
#include "platform/win/clipboard.h"
#include "session/pad_control_ve.h"

namespace {

constexpr WPARAM kProcessKey = 229, kPacket = 231, kPasteKey = 0x56;

bool isKeyDownMessage(UINT message) { return message == WM_KEYDOWN || message == WM_SYSKEYDOWN; }
bool isKeyUpMessage(UINT message) { return message == WM_KEYUP || message == WM_SYSKEYUP; }

// The joystick key text's names in the order up, down, left, right, matched to the member
// index of the held flags and offsets.
constexpr int kDirectionOfName[4] = {kJoystickUp, kJoystickDown, kJoystickLeft, kJoystickRight};

}  // namespace

bool PadFormVE::handleKeyMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  const bool down = isKeyDownMessage(uMsg);
  if (!down && !isKeyUpMessage(uMsg)) return false;
  result = 0;
  if (down) noteKeyPress(false);
  if (extraPanelOpen) return captureKeymapKey(uMsg, wParam, lParam);

  const bool openKeymap = StorageManager::instance().getBool("open_keymap", false);
  if (openKeymap && isAltGrPhantomCtrl(uMsg, wParam, lParam)) return true;
  if (openKeymap) {
    const std::string name = utils::keyNameFromMessage(wParam, lParam);
    if (onJoystickKey(name, down) || onKeymapKey(name, down)) {
      if (down) noteKeyPress(true);
      return true;
    }
  }
  if (down && onHotKey(wParam)) return true;
  if (wParam == kProcessKey || wParam == kPacket) return false;
  if (!(down && wParam == kPasteKey && isCtrlFree()) && m_padControl) {
    m_padControl->sendWindowsKey(static_cast<int>(wParam), nullptr, down);
  }
  return isTextControlKey(wParam);
}

bool PadFormVE::onJoystickKey(const std::string& name, bool down) {
  if (m_joystick.empty()) return false;
  const std::string& text = m_joystick.begin()->first;
  const auto names = joystickKeysOf(text);
  for (int i = 0; i < 4; ++i) {
    // A key text of fewer than four names maps no key to the missing directions.
    if (names[i].empty() || names[i] != name) continue;
    const int direction = kDirectionOfName[i];
    if (down) {
      if (!m_joystickHeld[direction]) {
        m_joystickHeld[direction] = true;
        m_joystickOffset[direction] = joystickOffsetOf(direction, m_joystick.begin()->second.scale);
        onKeymapKeyEvent(text);
      }
    } else if (m_joystickHeld[direction]) {
      m_joystickHeld[direction] = false;
      m_joystickOffset[direction] = {0, 0};
      onJoystickRelease(text);
    }
    return true;
  }
  return false;
}

bool PadFormVE::onHotKey(WPARAM virtualKey) {
  StorageManager& storage = StorageManager::instance();
  const int upperKey = utils::virtualKeyOfName(storage.getString("upper", ""));
  const int belowKey = utils::virtualKeyOfName(storage.getString("below", ""));
  if (upperKey != 0 && static_cast<int>(virtualKey) == upperKey && isCtrlFree()) {
    upper();
    return true;
  }
  if (belowKey != 0 && static_cast<int>(virtualKey) == belowKey && isCtrlFree()) {
    below();
    return true;
  }
  if (virtualKey == kPasteKey && isCtrlFree()) {
    if (m_padControl) {
      if (auto text = win::GetClipboardText()) m_padControl->sendInputString(utils::wideToUtf8(*text), true);
    }
  }
  return false;
}

void PadFormVE::onchar(UINT, WPARAM wParam, LPARAM lParam, bool& handled) {
  const auto keyData = static_cast<std::uint32_t>(lParam) >> 16;
  // Esc, Backspace and Tab as first presses, a repeated Backspace, and Ctrl+V reach the phone
  // as key codes or as the paste. Enter is sent as its key code on key down; its carriage
  // return must not type a second line.
  if (keyData == 1 || keyData == 14 || keyData == 15 || keyData == 16398 || wParam == 22 || wParam == L'\r') return;
  if (charOfMappedKey()) return;
  handled = false;
  if (extraPanelOpen) return;
  if (m_padControl) {
    m_padControl->sendInputString(utils::wideToUtf8(std::wstring(1, static_cast<wchar_t>(wParam))), false);
  }
}
