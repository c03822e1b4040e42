#pragma once
// The Baidu player library's key table: a Windows virtual-key code to the Linux input key code
// that the Baidu phones take (KEY_A is 30, KEY_LEFTCTRL 29, KEY_V 47). Immutable; any thread.

class Keyboard {
 public:
  static Keyboard* GetInstance();
  // 0 (no key) for a virtual key the table does not know.
  int getKeyCode(int virtualKey) const;

 private:
  Keyboard() = default;
};
