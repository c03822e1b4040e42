/*
 * Takes the messages of named keys away from the focused control and sets the key button around
 * it.
 */
#include "keymap/key_capture.h"

#include "core/key_names.h"
#include "keymap/key_button.h"
#include "platform/kit/window.h"

namespace macro_keys {

bool captureKeymapKey(ui::Window& window, UINT message, WPARAM wParam, LPARAM lParam) {
  const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
  if (!down && message != WM_KEYUP && message != WM_SYSKEYUP) return false;
  const std::string name = utils::keyNameFromMessage(wParam, lParam);
  if (!utils::isAllowedHotkeyName(name)) return false;
  ui::KeyButton* button = nullptr;
  // The focus can be on the edit box inside the button, so the search climbs through the parents.
  for (ui::Control* c = window.GetFocus(); c && !button; c = c->GetParent()) button = dynamic_cast<ui::KeyButton*>(c);
  if (!button) return false;
  // The key-up is taken as well but changes nothing.
  if (down) button->setKey(name);
  return true;
}

}  // namespace macro_keys
