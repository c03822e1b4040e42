#include "platform/vendor/baidu/keyboard.h"

#include <array>

namespace {

// Indexed by virtual key; built once.
std::array<unsigned char, 256> buildTable() {
  std::array<unsigned char, 256> t{};
  t[8] = 14;    // Backspace
  t[9] = 15;    // Tab
  t[13] = 28;   // Enter
  t[16] = 42;   // Shift
  t[17] = 29;   // Ctrl
  t[18] = 56;   // Alt
  t[19] = 119;  // Pause
  t[20] = 58;   // Caps Lock
  t[27] = 1;    // Esc
  t[32] = 57;   // Space
  t[33] = 104;  // Page Up
  t[34] = 109;  // Page Down
  t[35] = 107;  // End
  t[36] = 102;  // Home
  t[37] = 105;  // Left
  t[38] = 103;  // Up
  t[39] = 106;  // Right
  t[40] = 108;  // Down
  t[45] = 110;  // Insert
  t[46] = 111;  // Delete
  t['0'] = 11;
  for (int d = 1; d <= 9; ++d) t['0' + d] = static_cast<unsigned char>(1 + d);
  // The letters in the order of their key codes, row by row.
  const char* rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
  const unsigned char firsts[] = {16, 30, 44};
  for (int r = 0; r < 3; ++r) {
    for (int i = 0; rows[r][i]; ++i) t[static_cast<unsigned char>(rows[r][i])] = static_cast<unsigned char>(firsts[r] + i);
  }
  t[91] = 125;  // left Windows key
  t[92] = 126;  // right Windows key
  t[93] = 127;  // application menu
  const unsigned char keypad[] = {82, 79, 80, 81, 75, 76, 77, 71, 72, 73};  // keypad 0 to 9
  for (int d = 0; d < 10; ++d) t[96 + d] = keypad[d];
  t[106] = 55;  // keypad *
  t[107] = 78;  // keypad +
  t[109] = 74;  // keypad -
  t[110] = 83;  // keypad .
  t[111] = 98;  // keypad /
  for (int f = 0; f < 10; ++f) t[112 + f] = static_cast<unsigned char>(59 + f);  // F1 to F10
  t[122] = 87;  // F11
  t[123] = 88;  // F12
  t[144] = 69;  // Num Lock
  t[145] = 70;  // Scroll Lock
  t[160] = 42;  // left Shift
  t[161] = 54;  // right Shift
  t[162] = 29;  // left Ctrl
  t[163] = 97;  // right Ctrl
  t[164] = 56;  // left Alt
  t[165] = 100; // right Alt
  t[186] = 39;  // ;
  t[187] = 13;  // =
  t[188] = 51;  // ,
  t[189] = 12;  // -
  t[190] = 52;  // .
  t[191] = 53;  // /
  t[192] = 41;  // `
  t[219] = 26;  // [
  t[220] = 43;  // backslash
  t[221] = 27;  // ]
  t[222] = 40;  // '
  return t;
}

}  // namespace

Keyboard* Keyboard::GetInstance() {
  static Keyboard instance;
  return &instance;
}

int Keyboard::getKeyCode(int virtualKey) const {
  static const std::array<unsigned char, 256> kTable = buildTable();
  if (virtualKey < 0 || virtualKey >= static_cast<int>(kTable.size())) return 0;
  return kTable[static_cast<std::size_t>(virtualKey)];
}
