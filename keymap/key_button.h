#pragma once
// A single mapped key: a small square whose label is the key. Letters and digits arrive as
// typed text; named keys (Esc, Tab, Space, the modifiers, F1 to F12) arrive from the window
// through captureKeymapKey. UI thread only.
#include <string>

#include "keymap/key_base.h"

namespace ui {

class RichEdit;

class KeyButton : public KeyBase {
 public:
  KeyButton();
  std::wstring GetType() const override { return L"KeyButton"; }
  int getType() const override { return 2; }
  std::string getKey() const override { return key_; }
  // Stores the name and shows its display form ("LSHIFT" shows "LShift").
  void setKey(const std::string& key) override;
  RichEdit* keyBox() const { return keyBox_; }

  static std::wstring displayNameOf(const std::string& key);

 private:
  bool onKeyBoxTextChanged();

  RichEdit* keyBox_ = nullptr;
  std::string key_ = "J";
  bool settingKey_ = false;
};

}  // namespace ui
