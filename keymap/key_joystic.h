#pragma once
// The four-key direction joystick: a box from "kavo/joystic_box.xml" with one-letter fields for
// up, down, left and right. Dragged by its inside, resized by its border with the aspect ratio
// kept and neither side below 120 pixels. UI thread only.
#include <string>

#include "keymap/key_base.h"

namespace ui {

class RichEdit;

class KeyJoystic : public KeyBase {
 public:
  KeyJoystic();
  std::wstring GetType() const override { return L"KeyJoystic"; }
  int getType() const override { return 1; }
  // "up|down|left|right".
  std::string getKey() const override;
  void setKey(const std::string& key) override;
  bool onDragBegin(EventArgs* event) override;
  bool onDragMove(EventArgs* event) override;
  bool onDragEnd(EventArgs* event) override;

  // 0 inside, 1 left, 2 right, 3 top, 4 bottom, 5 top left, 6 top right, 7 bottom left,
  // 8 bottom right: the border zone of a point.
  int zoneAt(const UiPoint& pt) const;
  RichEdit* directionBox(int index) const { return boxes_[index]; }  // 0 up, 1 down, 2 left, 3 right

 private:
  void resizeTo(const UiPoint& pt);

  int edgeCode_ = 0;
  RichEdit* boxes_[4] = {};
};

}  // namespace ui
