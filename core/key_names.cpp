/*
 * Turns Windows key codes into key names and back, and reads the Ctrl state. Key messages carry
 * one common code for both Shift, Ctrl or Alt keys, so the side is worked out from lParam.
 * virtualKeyOfName reverses just the letters and arrows; modifier and function-key names give 0
 * there.
 */
#include "core/key_names.h"

#include <cctype>

#include "platform/win/key_map.h"
#include "platform/win/key_state.h"
#include "platform/win/virtual_keys.h"

namespace utils {
namespace {

constexpr LPARAM kExtendedKeyBit = 1 << 24;

// The high bit of the 16-bit result means "down", which makes the value negative; the low bit is
// the toggle state.
bool isDown(int vk) { return win::GetKeyState(vk) < 0; }

}  // namespace

std::string keyNameFromMessage(WPARAM virtualKey, LPARAM lParam) {
  const bool extended = (lParam & kExtendedKeyBit) != 0;
  switch (virtualKey) {
    case win::VK_TAB: return "TAB";
    case win::VK_SHIFT: {
      // Right Shift is not marked as an extended key, so its side comes from the scan code in bits
      // 16 to 23.
      const unsigned scan = static_cast<unsigned>(lParam >> 16) & 0xFF;
      return win::MapVirtualKeyW(scan, win::MAPVK_VSC_TO_VK_EX) == win::VK_RSHIFT ? "RSHIFT" : "LSHIFT";
    }
    case win::VK_CONTROL: return extended ? "RCTRL" : "LCTRL";
    case win::VK_MENU: return extended ? "RALT" : "LALT";
    case win::VK_ESCAPE: return "ESC";
    case win::VK_SPACE: return "SPACE";
    case win::VK_LEFT: return "←";
    case win::VK_UP: return "↑";
    case win::VK_RIGHT: return "→";
    case win::VK_DOWN: return "↓";
    case win::VK_LSHIFT: return "LSHIFT";
    case win::VK_RSHIFT: return "RSHIFT";
    case win::VK_LCONTROL: return "LCTRL";
    case win::VK_RCONTROL: return "RCTRL";
    case win::VK_LMENU: return "LALT";
    case win::VK_RMENU: return "RALT";
    default: break;
  }
  if (virtualKey >= win::VK_F1 && virtualKey <= win::VK_F12) {
    // Function key codes are consecutive: VK_F5 is VK_F1 + 4, which gives "F5".
    return "F" + std::to_string(virtualKey - win::VK_F1 + 1);
  }
  return std::string(1, static_cast<char>(virtualKey & 0xFF));
}

bool isAllowedHotkeyName(const std::string& name) {
  for (const char* allowed : {"ESC", "TAB", "SPACE", "LSHIFT", "RSHIFT", "LCTRL", "RCTRL", "LALT", "RALT"}) {
    if (name == allowed) return true;
  }
  // Length and digits are checked before std::stoi, so it cannot throw here; "F0" and "F13" then
  // fail the range test.
  if (name.size() < 2 || name.size() > 3 || name[0] != 'F') return false;
  for (size_t i = 1; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  const int number = std::stoi(name.substr(1));
  return number >= 1 && number <= 12;
}

int virtualKeyOfName(const std::string& name) {
  if (name.size() == 1 && std::isalpha(static_cast<unsigned char>(name[0]))) {
    return std::toupper(static_cast<unsigned char>(name[0]));
  }
  if (name == "↑") return win::VK_UP;
  if (name == "↓") return win::VK_DOWN;
  if (name == "←") return win::VK_LEFT;
  if (name == "→") return win::VK_RIGHT;
  return 0;
}

bool isCtrlDown(bool sideAware, bool ignoreLeft, bool ignoreRight) {
  const bool ctrl = isDown(win::VK_CONTROL);
  if (!sideAware) return ctrl;
  const bool left = isDown(win::VK_LCONTROL);
  const bool right = isDown(win::VK_RCONTROL);
  if (left && !ignoreLeft) return true;
  if (right && !ignoreRight) return true;
  // Ctrl is reported down but neither side is. That counts only when no side is ignored, because
  // the side cannot be told.
  return !left && !right && !ignoreLeft && !ignoreRight && ctrl;
}

}  // namespace utils
