/*
 * Checks the translations between virtual keys, scan codes, X11 keycodes and keyvals, then the
 * recorded state of pressed and toggled keys. The translation tests are tables of inputs and
 * results, plus a round trip over the virtual keys. The state test works on state kept outside it,
 * so it resets first and compares Caps Lock with the value it found, since a reset leaves toggles
 * alone.
 */
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include "platform/win/key_map.h"
#include "platform/win/key_state.h"
#include "platform/win/virtual_keys.h"

namespace {

using namespace win;

// The _EX type keeps left and right apart where the plain one merges them: 0x36 gives 161 with _EX
// but VK_SHIFT without. An 0xE0 prefix selects the extended key, so 0xE01D is right Control and
// 0x1D left. Codes with no counterpart give 0.
TEST(KeyMap, MapVirtualKeyTypes) {
  struct Case {
    unsigned code;
    unsigned type;
    unsigned want;
  } cases[] = {
      {'A', MAPVK_VK_TO_VSC, 0x1E},
      {VK_SHIFT, MAPVK_VK_TO_VSC, 0x2A},
      {VK_RSHIFT, MAPVK_VK_TO_VSC, 0x36},
      {VK_F12, MAPVK_VK_TO_VSC, 0x58},
      {0x36, MAPVK_VSC_TO_VK_EX, 161},
      {0x2A, MAPVK_VSC_TO_VK_EX, 160},
      {0x36, MAPVK_VSC_TO_VK, VK_SHIFT},
      {0xE01D, MAPVK_VSC_TO_VK_EX, VK_RCONTROL},
      {0x1D, MAPVK_VSC_TO_VK_EX, VK_LCONTROL},
      {0x1E, MAPVK_VSC_TO_VK, 'A'},
      {VK_OEM_2, MAPVK_VK_TO_CHAR, '/'},
      {'Q', MAPVK_VK_TO_CHAR, 'Q'},
      {VK_F1, MAPVK_VK_TO_CHAR, 0},
      {0x7F, MAPVK_VSC_TO_VK, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MapVirtualKeyW(c.code, c.type), c.want) << std::hex << c.code << " type " << c.type;
  }
}

TEST(KeyMap, ScanCodesRoundTripForEveryKey) {
  for (int vk = 1; vk < 256; ++vk) {
    ScanCode scan = ScanCodeOfVirtualKey(vk);
    // Keys without a scan code have nothing to return from. The sideless modifiers cannot return
    // as themselves: in the table above VK_SHIFT gives 0x2A, which leads back to 160, the left
    // key.
    if (scan.code == 0 || vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU) continue;
    EXPECT_EQ(VirtualKeyOfScanCode(scan), vk) << std::hex << vk;
  }
}

// X11 keycodes are evdev codes plus 8, so 38 becomes 30, or 0x1E, and 3 falls below the range. Num
// Lock and Pause share 0x45, and only the extended flag tells them apart.
TEST(KeyMap, X11KeycodesGiveScanCodesWithTheExtendedFlag) {
  struct Case {
    unsigned keycode;
    unsigned scan;
    bool extended;
  } cases[] = {
      {38, 0x1E, false},  // a
      {50, 0x2A, false},  // left shift
      {62, 0x36, false},  // right shift
      {105, 0x1D, true},  // right ctrl
      {108, 0x38, true},  // right alt
      {113, 0x4B, true},  // left arrow
      {104, 0x1C, true},  // keypad enter
      {77, 0x45, true},   // num lock
      {127, 0x45, false}, // pause
      {3, 0, false},      // below the evdev range
  };
  for (const Case& c : cases) {
    ScanCode s = ScanCodeOfX11Keycode(c.keycode);
    EXPECT_EQ(s.code, c.scan) << c.keycode;
    EXPECT_EQ(s.extended, c.extended) << c.keycode;
  }
}

// Keyvals name characters, so shifted ones must lead back to their key: an exclamation mark gives
// '1' and a question mark VK_OEM_2. A character with no key of its own gives 0.
TEST(KeyMap, KeyvalsGiveVirtualKeys) {
  struct Case {
    unsigned keyval;
    int vk;
  } cases[] = {
      {GDK_KEY_a, 'A'},           {GDK_KEY_Z, 'Z'},         {GDK_KEY_7, '7'},
      {GDK_KEY_exclam, '1'},      {GDK_KEY_Return, VK_RETURN}, {GDK_KEY_Control_R, VK_RCONTROL},
      {GDK_KEY_Shift_L, VK_LSHIFT}, {GDK_KEY_F5, 116},       {GDK_KEY_KP_3, VK_NUMPAD0 + 3},
      {GDK_KEY_Left, VK_LEFT},    {GDK_KEY_question, VK_OEM_2}, {GDK_KEY_ISO_Left_Tab, VK_TAB},
      {GDK_KEY_Escape, 27},       {0x4e2d /* CJK keyval */, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(VirtualKeyOfKeyval(c.keyval), c.vk) << std::hex << c.keyval;
}

TEST(KeyState, SidesFeedTheGenericKeyAndPressesToggle) {
  ResetKeyState();
  RecordKeyTransition(VK_RCONTROL, true);
  // A negative value means the key is down; the low bit, read further on, is the toggle.
  EXPECT_LT(GetKeyState(VK_CONTROL), 0);
  EXPECT_LT(GetKeyState(VK_RCONTROL), 0);
  EXPECT_GE(GetKeyState(VK_LCONTROL), 0);
  // Left goes down before right comes up, so the generic key must follow both sides, not the
  // latest transition.
  RecordKeyTransition(VK_LCONTROL, true);
  RecordKeyTransition(VK_RCONTROL, false);
  EXPECT_LT(GetKeyState(VK_CONTROL), 0) << "left side still down";
  RecordKeyTransition(VK_LCONTROL, false);
  EXPECT_GE(GetKeyState(VK_CONTROL), 0);

  const bool caps_before = GetKeyState(VK_CAPITAL) & 1;
  RecordKeyTransition(VK_CAPITAL, true);
  RecordKeyTransition(VK_CAPITAL, true);  // auto-repeat does not toggle again
  RecordKeyTransition(VK_CAPITAL, false);
  EXPECT_NE(static_cast<bool>(GetKeyState(VK_CAPITAL) & 1), caps_before);
  RecordKeyTransition(VK_LBUTTON, true);
  ResetKeyState();
  EXPECT_GE(GetKeyState(VK_LBUTTON), 0);
  EXPECT_NE(static_cast<bool>(GetKeyState(VK_CAPITAL) & 1), caps_before) << "toggles survive";
  // Key codes outside the table read as neither down nor toggled.
  EXPECT_EQ(GetKeyState(-1), 0);
  EXPECT_EQ(GetKeyState(300), 0);
}

}  // namespace
