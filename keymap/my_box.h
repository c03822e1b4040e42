#pragma once
// The key-mapping edit surface laid over the phone picture: holds the key and joystick widgets,
// keeps their centres at the same fractions when it is resized, rebuilds them from the loaded
// layout, counts them for the limits and saves them as "key_config". UI thread only.
#include <string>

#include "platform/kit/box.h"

namespace ui {

class KeyBase;

class MyBox : public Box {
 public:
  // Takes ownership of the layout (the control factory passes a MyLayout).
  explicit MyBox(Layout* layout);
  std::wstring GetType() const override { return L"MyBox"; }

  void SetPos(UiRect rc) override;
  int countKeysOfType(int type);
  // Replaces the widgets by those of GlobalData::keymapConfig; nothing without a rectangle.
  void rebuildKeys();
  // Writes the widgets to "key_config"; nothing when the surface has no size.
  void saveKeyConfig();

 private:
  int topBand_ = 1;
};

// The add buttons of the editor: at most 4 keys (type 2) and 1 joystick (type 1); a refusal is a
// toast over the window. A new widget floats at the surface's top-left until it is dragged.
// Returns the new widget, or nullptr when refused.
KeyBase* addKeyWidget(MyBox* surface, int type);

}  // namespace ui
