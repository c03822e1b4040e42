/*
 * Translates between Windows virtual keys, set-1 scan codes, X keycodes and GDK keyvals by
 * searching constant tables, so it keeps no state between calls. An X key event can be read two
 * ways: its keycode leads to a scan code, its keyval to a side-aware virtual key. One table serves
 * both directions between virtual key and scan code, and the E0 flag tells apart keys that share a
 * code. MapVirtualKeyW is built on these lookups; a miss comes back as 0 or an empty ScanCode, so
 * callers must test for that.
 */
#include "platform/win/key_map.h"

#include <gdk/gdkkeysyms.h>

#include <array>

#include "platform/win/virtual_keys.h"

namespace win {
namespace {

// A row is searched by vk in one direction and by the pair of scan and extended in the other, so a
// new row must repeat neither: the first match wins.
struct KeyRow {
  // Side-aware: VK_SHIFT, VK_CONTROL and VK_MENU have no row and must be turned into a side before
  // the search.
  int vk;
  unsigned scan;
  // The E0 prefix. Scan code 0x48 is VK_NUMPAD0 + 8 without it and VK_UP with it.
  bool extended;
};

// Side-aware keys of the US layout with their set-1 scan codes.
constexpr KeyRow kKeys[] = {
    {VK_ESCAPE, 0x01, false}, {'1', 0x02, false}, {'2', 0x03, false}, {'3', 0x04, false},
    {'4', 0x05, false}, {'5', 0x06, false}, {'6', 0x07, false}, {'7', 0x08, false},
    {'8', 0x09, false}, {'9', 0x0A, false}, {'0', 0x0B, false}, {VK_OEM_MINUS, 0x0C, false},
    {VK_OEM_PLUS, 0x0D, false}, {VK_BACK, 0x0E, false}, {VK_TAB, 0x0F, false},
    {'Q', 0x10, false}, {'W', 0x11, false}, {'E', 0x12, false}, {'R', 0x13, false},
    {'T', 0x14, false}, {'Y', 0x15, false}, {'U', 0x16, false}, {'I', 0x17, false},
    {'O', 0x18, false}, {'P', 0x19, false}, {VK_OEM_4, 0x1A, false}, {VK_OEM_6, 0x1B, false},
    {VK_RETURN, 0x1C, false}, {VK_LCONTROL, 0x1D, false}, {'A', 0x1E, false},
    {'S', 0x1F, false}, {'D', 0x20, false}, {'F', 0x21, false}, {'G', 0x22, false},
    {'H', 0x23, false}, {'J', 0x24, false}, {'K', 0x25, false}, {'L', 0x26, false},
    {VK_OEM_1, 0x27, false}, {VK_OEM_7, 0x28, false}, {VK_OEM_3, 0x29, false},
    {VK_LSHIFT, 0x2A, false}, {VK_OEM_5, 0x2B, false}, {'Z', 0x2C, false},
    {'X', 0x2D, false}, {'C', 0x2E, false}, {'V', 0x2F, false}, {'B', 0x30, false},
    {'N', 0x31, false}, {'M', 0x32, false}, {VK_OEM_COMMA, 0x33, false},
    {VK_OEM_PERIOD, 0x34, false}, {VK_OEM_2, 0x35, false}, {VK_RSHIFT, 0x36, false},
    {VK_MULTIPLY, 0x37, false}, {VK_LMENU, 0x38, false}, {VK_SPACE, 0x39, false},
    {VK_CAPITAL, 0x3A, false}, {VK_F1, 0x3B, false}, {VK_F1 + 1, 0x3C, false},
    {VK_F1 + 2, 0x3D, false}, {VK_F1 + 3, 0x3E, false}, {VK_F1 + 4, 0x3F, false},
    {VK_F1 + 5, 0x40, false}, {VK_F1 + 6, 0x41, false}, {VK_F1 + 7, 0x42, false},
    {VK_F1 + 8, 0x43, false}, {VK_F1 + 9, 0x44, false}, {VK_NUMLOCK, 0x45, true},
    {VK_SCROLL, 0x46, false}, {VK_NUMPAD0 + 7, 0x47, false}, {VK_NUMPAD0 + 8, 0x48, false},
    {VK_NUMPAD0 + 9, 0x49, false}, {VK_SUBTRACT, 0x4A, false}, {VK_NUMPAD0 + 4, 0x4B, false},
    {VK_NUMPAD0 + 5, 0x4C, false}, {VK_NUMPAD0 + 6, 0x4D, false}, {VK_ADD, 0x4E, false},
    {VK_NUMPAD0 + 1, 0x4F, false}, {VK_NUMPAD0 + 2, 0x50, false},
    {VK_NUMPAD0 + 3, 0x51, false}, {VK_NUMPAD0, 0x52, false}, {VK_DECIMAL, 0x53, false},
    {VK_OEM_102, 0x56, false}, {VK_F1 + 10, 0x57, false}, {VK_F12, 0x58, false},
    {VK_RCONTROL, 0x1D, true}, {VK_RMENU, 0x38, true}, {VK_DIVIDE, 0x35, true},
    {VK_SNAPSHOT, 0x37, true}, {VK_PAUSE, 0x45, false}, {VK_HOME, 0x47, true},
    {VK_UP, 0x48, true}, {VK_PRIOR, 0x49, true}, {VK_LEFT, 0x4B, true},
    {VK_RIGHT, 0x4D, true}, {VK_END, 0x4F, true}, {VK_DOWN, 0x50, true},
    {VK_NEXT, 0x51, true}, {VK_INSERT, 0x52, true}, {VK_DELETE, 0x53, true},
    {VK_LWIN, 0x5B, true}, {VK_RWIN, 0x5C, true}, {VK_APPS, 0x5D, true},
};

// evdev codes past 88 that the keyboard reports with an E0 prefix.
struct EvdevRow {
  // The kernel's key number, which is the X keycode less 8.
  unsigned evdev;
  unsigned scan;
  // False just for 119 (Pause), which shares 0x45 with Num Lock and takes the plain form.
  bool extended;
};
constexpr EvdevRow kEvdevExtended[] = {
    {96, 0x1C, true},  {97, 0x1D, true},  {98, 0x35, true},  {99, 0x37, true},
    {100, 0x38, true}, {102, 0x47, true}, {103, 0x48, true}, {104, 0x49, true},
    {105, 0x4B, true}, {106, 0x4D, true}, {107, 0x4F, true}, {108, 0x50, true},
    {109, 0x51, true}, {110, 0x52, true}, {111, 0x53, true}, {119, 0x45, false},
    {125, 0x5B, true}, {126, 0x5C, true}, {127, 0x5D, true},
};

// Several keyvals may lead to one virtual key, so this table is read from keyval to key and cannot
// be turned round.
struct KeyvalRow {
  unsigned keyval;
  int vk;
};
// Shift is already applied in a keyval, so both symbols of a US key are listed: semicolon and
// colon give VK_OEM_1, and an exclamation mark gives '1'. Shift+Tab arrives as ISO_Left_Tab, and
// AltGr as ISO_Level3_Shift, which counts as the right Alt. Letters, digits and function keys are
// missing here because VirtualKeyOfKeyval computes them.
constexpr KeyvalRow kKeyvals[] = {
    {GDK_KEY_BackSpace, VK_BACK}, {GDK_KEY_Tab, VK_TAB}, {GDK_KEY_ISO_Left_Tab, VK_TAB},
    {GDK_KEY_Clear, VK_CLEAR}, {GDK_KEY_Return, VK_RETURN}, {GDK_KEY_KP_Enter, VK_RETURN},
    {GDK_KEY_Shift_L, VK_LSHIFT}, {GDK_KEY_Shift_R, VK_RSHIFT},
    {GDK_KEY_Control_L, VK_LCONTROL}, {GDK_KEY_Control_R, VK_RCONTROL},
    {GDK_KEY_Alt_L, VK_LMENU}, {GDK_KEY_Alt_R, VK_RMENU}, {GDK_KEY_Meta_L, VK_LMENU},
    {GDK_KEY_Meta_R, VK_RMENU}, {GDK_KEY_ISO_Level3_Shift, VK_RMENU},
    {GDK_KEY_Pause, VK_PAUSE}, {GDK_KEY_Caps_Lock, VK_CAPITAL}, {GDK_KEY_Escape, VK_ESCAPE},
    {GDK_KEY_space, VK_SPACE}, {GDK_KEY_KP_Space, VK_SPACE},
    {GDK_KEY_Page_Up, VK_PRIOR}, {GDK_KEY_KP_Page_Up, VK_PRIOR},
    {GDK_KEY_Page_Down, VK_NEXT}, {GDK_KEY_KP_Page_Down, VK_NEXT},
    {GDK_KEY_End, VK_END}, {GDK_KEY_KP_End, VK_END}, {GDK_KEY_Home, VK_HOME},
    {GDK_KEY_KP_Home, VK_HOME}, {GDK_KEY_Left, VK_LEFT}, {GDK_KEY_KP_Left, VK_LEFT},
    {GDK_KEY_Up, VK_UP}, {GDK_KEY_KP_Up, VK_UP}, {GDK_KEY_Right, VK_RIGHT},
    {GDK_KEY_KP_Right, VK_RIGHT}, {GDK_KEY_Down, VK_DOWN}, {GDK_KEY_KP_Down, VK_DOWN},
    {GDK_KEY_Print, VK_SNAPSHOT}, {GDK_KEY_Insert, VK_INSERT}, {GDK_KEY_KP_Insert, VK_INSERT},
    {GDK_KEY_Delete, VK_DELETE}, {GDK_KEY_KP_Delete, VK_DELETE},
    {GDK_KEY_Super_L, VK_LWIN}, {GDK_KEY_Super_R, VK_RWIN}, {GDK_KEY_Menu, VK_APPS},
    {GDK_KEY_KP_Multiply, VK_MULTIPLY}, {GDK_KEY_KP_Add, VK_ADD},
    {GDK_KEY_KP_Separator, VK_SEPARATOR}, {GDK_KEY_KP_Subtract, VK_SUBTRACT},
    {GDK_KEY_KP_Decimal, VK_DECIMAL}, {GDK_KEY_KP_Divide, VK_DIVIDE},
    {GDK_KEY_Num_Lock, VK_NUMLOCK}, {GDK_KEY_Scroll_Lock, VK_SCROLL},
    {GDK_KEY_semicolon, VK_OEM_1}, {GDK_KEY_colon, VK_OEM_1},
    {GDK_KEY_equal, VK_OEM_PLUS}, {GDK_KEY_plus, VK_OEM_PLUS},
    {GDK_KEY_comma, VK_OEM_COMMA}, {GDK_KEY_less, VK_OEM_COMMA},
    {GDK_KEY_minus, VK_OEM_MINUS}, {GDK_KEY_underscore, VK_OEM_MINUS},
    {GDK_KEY_period, VK_OEM_PERIOD}, {GDK_KEY_greater, VK_OEM_PERIOD},
    {GDK_KEY_slash, VK_OEM_2}, {GDK_KEY_question, VK_OEM_2},
    {GDK_KEY_grave, VK_OEM_3}, {GDK_KEY_asciitilde, VK_OEM_3},
    {GDK_KEY_bracketleft, VK_OEM_4}, {GDK_KEY_braceleft, VK_OEM_4},
    {GDK_KEY_backslash, VK_OEM_5}, {GDK_KEY_bar, VK_OEM_5},
    {GDK_KEY_bracketright, VK_OEM_6}, {GDK_KEY_braceright, VK_OEM_6},
    {GDK_KEY_apostrophe, VK_OEM_7}, {GDK_KEY_quotedbl, VK_OEM_7},
    {GDK_KEY_exclam, '1'}, {GDK_KEY_at, '2'}, {GDK_KEY_numbersign, '3'},
    {GDK_KEY_dollar, '4'}, {GDK_KEY_percent, '5'}, {GDK_KEY_asciicircum, '6'},
    {GDK_KEY_ampersand, '7'}, {GDK_KEY_asterisk, '8'}, {GDK_KEY_parenleft, '9'},
    {GDK_KEY_parenright, '0'},
};

// Null when the key has no row, as for VK_CLEAR and VK_SEPARATOR, which a keyval can still
// produce. The pointer is into the constant table and stays valid.
const KeyRow* RowOfVk(int vk) {
  for (const KeyRow& row : kKeys) {
    if (row.vk == vk) return &row;
  }
  return nullptr;
}

}  // namespace

// A result that differs from the argument means the key has a side; RecordKeyTransition relies on
// this to find the second slot to update.
int GenericVirtualKey(int vk) {
  switch (vk) {
    case VK_LSHIFT:
    case VK_RSHIFT:
      return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL:
      return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU:
      return VK_MENU;
    default:
      return vk;
  }
}

// A generic modifier is taken as its left key, since the table knows sides only: VK_MENU becomes
// VK_LMENU and gives 0x38, not extended.
ScanCode ScanCodeOfVirtualKey(int vk) {
  switch (vk) {
    case VK_SHIFT:
      vk = VK_LSHIFT;
      break;
    case VK_CONTROL:
      vk = VK_LCONTROL;
      break;
    case VK_MENU:
      vk = VK_LMENU;
      break;
    default:
      break;
  }
  const KeyRow* row = RowOfVk(vk);
  // The empty ScanCode has code 0, which no row uses, so it cannot be mistaken for a key.
  return row ? ScanCode{row->scan, row->extended} : ScanCode{};
}

// Looks for the exact pair first, then for the plain row. Keypad Enter (0x1C, extended) has no row
// of its own, so the second search finds VK_RETURN. The recursion ends there, because the second
// call is not extended.
int VirtualKeyOfScanCode(ScanCode scan) {
  for (const KeyRow& row : kKeys) {
    if (row.scan == scan.code && row.extended == scan.extended) return row.vk;
  }
  // Keys that exist with and without E0 (Ctrl, Alt) fall back to the plain row.
  if (scan.extended) return VirtualKeyOfScanCode({scan.code, false});
  return 0;
}

// Works on the physical key, whatever layout is active. Keycode 113 is evdev 105, which the table
// turns into 0x4B extended, the scan code of VK_LEFT.
ScanCode ScanCodeOfX11Keycode(unsigned keycode) {
  // Without this test the unsigned subtraction below would wrap round to a huge number.
  if (keycode < 8) return {};
  unsigned evdev = keycode - 8;
  // Has to come before the range test, which would take 69 as the plain 0x45 and so report Pause.
  if (evdev == 69) return {0x45, true};  // Num Lock; Pause takes the plain 0x45
  // In these ranges the evdev number is itself the scan code: keycode 38 is evdev 30, or 0x1E, the
  // A key. 84 and 85 are left out and end as an empty ScanCode.
  if ((evdev >= 1 && evdev <= 83) || (evdev >= 86 && evdev <= 88)) return {evdev, false};
  for (const EvdevRow& row : kEvdevExtended) {
    if (row.evdev == evdev) return {row.scan, row.extended};
  }
  return {};
}

// Contiguous ranges are computed and the rest is looked up. The result depends on the symbol the
// layout produced, unlike the scan code of the same event.
int VirtualKeyOfKeyval(unsigned keyval) {
  // Virtual keys of letters are the capitals, so both cases meet: GDK_KEY_c is 2 past GDK_KEY_a
  // and gives 'C'.
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return 'A' + static_cast<int>(keyval - GDK_KEY_a);
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return static_cast<int>(keyval);
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return static_cast<int>(keyval);
  // These keyvals come with Num Lock on; with it off the same keys send KP_Home, KP_Left and the
  // like, which the table turns into the navigation keys.
  if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9) return VK_NUMPAD0 + static_cast<int>(keyval - GDK_KEY_KP_0);
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) return VK_F1 + static_cast<int>(keyval - GDK_KEY_F1);
  for (const KeyvalRow& row : kKeyvals) {
    if (row.keyval == keyval) return row.vk;
  }
  return 0;
}

unsigned MapVirtualKeyW(unsigned code, unsigned map_type) {
  switch (map_type) {
    case MAPVK_VK_TO_VSC:
      // The extended flag is dropped, so VK_LCONTROL and VK_RCONTROL both give 0x1D.
      return ScanCodeOfVirtualKey(static_cast<int>(code)).code;
    case MAPVK_VSC_TO_VK:
      // This map type knows no sides: 0x2A is found as VK_LSHIFT and returned as VK_SHIFT.
      return static_cast<unsigned>(GenericVirtualKey(VirtualKeyOfScanCode({code & 0xFF, false})));
    case MAPVK_VSC_TO_VK_EX:
      // Here the prefix travels in the high byte and the side is kept: 0xE01D gives VK_RCONTROL,
      // 0x1D gives VK_LCONTROL.
      return static_cast<unsigned>(VirtualKeyOfScanCode({code & 0xFF, (code & 0xFF00) == 0xE000}));
    case MAPVK_VK_TO_CHAR: {
      int vk = static_cast<int>(code);
      // These virtual keys equal their ASCII codes, so the code is its own character; letters come
      // back as capitals.
      if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9') || vk == VK_SPACE) return code;
      // The unshifted characters of the US layout.
      constexpr std::array<std::pair<int, char>, 11> kOem = {{
          {VK_OEM_1, ';'}, {VK_OEM_PLUS, '='}, {VK_OEM_COMMA, ','}, {VK_OEM_MINUS, '-'},
          {VK_OEM_PERIOD, '.'}, {VK_OEM_2, '/'}, {VK_OEM_3, '`'}, {VK_OEM_4, '['},
          {VK_OEM_5, '\\'}, {VK_OEM_6, ']'}, {VK_OEM_7, '\''}}};
      for (auto [k, c] : kOem) {
        if (k == vk) return static_cast<unsigned char>(c);
      }
      return 0;
    }
    default:
      return 0;
  }
}

}  // namespace win
