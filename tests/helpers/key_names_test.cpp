/*
 * Checks the names given to keys: from a key message to a name, which names may serve as hotkeys,
 * from a name back to a virtual key, and whether Ctrl counts as held. The first three are plain
 * lookups. The Ctrl test instead works on the recorded key state, which it sets up and resets
 * itself.
 */
#include "core/key_names.h"

#include <gtest/gtest.h>

#include "platform/win/key_map.h"
#include "platform/win/key_state.h"
#include "platform/win/virtual_keys.h"

namespace {

// Packs the fields of a key message: repeat count 1 in the low word, scan code from bit 16,
// extended flag in bit 24. Left Ctrl, scan code 0x1D, gives 0x1D0001; right Ctrl adds the flag and
// gives 0x11D0001.
LPARAM keyDownParam(int vk) {
  const win::ScanCode scan = win::ScanCodeOfVirtualKey(vk);
  return static_cast<LPARAM>(1 | (scan.code << 16) | (scan.extended ? 1 << 24 : 0));
}

TEST(KeyNames, FromKeyDownMessage) {
  struct Case {
    WPARAM vk;
    LPARAM lParam;
    const char* name;
  } cases[] = {
      {win::VK_TAB, 0, "TAB"},
      {win::VK_SHIFT, keyDownParam(win::VK_LSHIFT), "LSHIFT"},
      {win::VK_SHIFT, keyDownParam(win::VK_RSHIFT), "RSHIFT"},
      {win::VK_CONTROL, keyDownParam(win::VK_LCONTROL), "LCTRL"},
      {win::VK_CONTROL, keyDownParam(win::VK_RCONTROL), "RCTRL"},
      {win::VK_MENU, 0, "LALT"},
      {win::VK_MENU, 1 << 24, "RALT"},
      {win::VK_ESCAPE, 0, "ESC"},
      {win::VK_SPACE, 0, "SPACE"},
      {win::VK_LEFT, 0, "←"},
      {win::VK_UP, 0, "↑"},
      {win::VK_RIGHT, 0, "→"},
      {win::VK_DOWN, 0, "↓"},
      {win::VK_F1, 0, "F1"},
      {0x79, 0, "F10"},
      {win::VK_F12, 0, "F12"},
      {win::VK_RMENU, 0, "RALT"},
      {win::VK_LCONTROL, 0, "LCTRL"},
      {'A', 0, "A"},
      {'7', 0, "7"},
      {0xBA, 0, "\xBA"},  // the ";" key: one byte that is not a letter
  };
  // Shift, Ctrl and Alt arrive as one code for both sides, so lParam decides the side. Right Shift
  // is not an extended key and is told apart by its scan code; Alt needs only bit 24. Codes that
  // already name a side ignore lParam.
  for (const auto& c : cases) EXPECT_EQ(utils::keyNameFromMessage(c.vk, c.lParam), c.name) << c.vk;
}

TEST(KeyNames, AllowedHotkeys) {
  struct Case {
    const char* name;
    bool allowed;
  } cases[] = {
      {"ESC", true}, {"TAB", true},   {"SPACE", true}, {"LSHIFT", true}, {"RCTRL", true}, {"RALT", true},
      {"F1", true},  {"F12", true},   {"F13", false},  {"F0", false},    {"F1A", false},  {"F", false},
      {"F001", false}, {"A", false},  {"7", false},    {"↑", false},     {"", false},     {"esc", false},
  };
  // Function keys must be exactly F1 to F12, without leading zeros or trailing characters.
  // Letters, digits and arrows are refused, and case matters.
  for (const auto& c : cases) EXPECT_EQ(utils::isAllowedHotkeyName(c.name), c.allowed) << c.name;
}

TEST(KeyNames, VirtualKeyOfName) {
  struct Case {
    const char* name;
    int vk;
  } cases[] = {
      {"A", 'A'}, {"q", 'Q'}, {"↑", 38}, {"↓", 40}, {"←", 37}, {"→", 39}, {"SPACE", 0}, {"7", 0}, {"", 0}, {"AB", 0},
  };
  // Only single letters, in either case, and arrows convert back; everything else gives 0, even
  // "7", which is a valid key name.
  for (const auto& c : cases) EXPECT_EQ(utils::virtualKeyOfName(c.name), c.vk) << c.name;
}

TEST(KeyNames, CtrlState) {
  struct Case {
    bool left;
    bool right;
    bool sideAware;
    bool ignoreLeft;
    bool ignoreRight;
    bool down;
  } cases[] = {
      {false, false, false, false, false, false},
      {true, false, false, true, false, true},
      {true, false, true, false, false, true},
      {true, false, true, true, false, false},
      {false, true, true, true, false, true},
      {false, true, true, false, true, false},
      {true, true, true, true, false, true},
  };
  // The ignore flags count only when sideAware is set: left held and ignored is still down in row
  // two, but not in row four. With both held and left ignored, the right one keeps Ctrl down.
  for (const auto& c : cases) {
    // Recorded keys persist between calls, so each row starts with all of them released.
    win::ResetKeyState();
    if (c.left) win::RecordKeyTransition(win::VK_LCONTROL, true);
    if (c.right) win::RecordKeyTransition(win::VK_RCONTROL, true);
    EXPECT_EQ(utils::isCtrlDown(c.sideAware, c.ignoreLeft, c.ignoreRight), c.down)
        << c.left << c.right << c.sideAware << c.ignoreLeft << c.ignoreRight;
  }
  win::ResetKeyState();
}

}  // namespace
