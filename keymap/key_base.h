#pragma once
// The base of the key-mapping widgets on the edit surface: the user drags a widget inside its
// surface, and the widget turns into a KeyMapItem. UI thread only.
#include <string>

#include "keymap/key_map_item.h"
#include "platform/kit/box.h"

namespace ui {

class KeyBase : public Box {
 public:
  KeyBase();
  std::wstring GetType() const override { return L"KeyBase"; }

  // 2 single key, 1 joystick; the widgets answer for themselves.
  virtual int getType() const { return 0; }
  virtual std::string getKey() const { return std::string(); }
  virtual void setKey(const std::string& key) { (void)key; }
  virtual bool onDragBegin(EventArgs* event);
  virtual bool onDragMove(EventArgs* event);
  virtual bool onDragEnd(EventArgs* event);

  // type, key, rectangle in window pixels, px = py = 0, scale = cx / 140.
  KeyMapItem toKeyMapItem() const;
  // 1 once the user placed the widget (or it came from a stored layout): layout passes of the
  // surface then leave it where it is.
  int isMoved() const { return moved_; }
  void setMoved(int moved) { moved_ = moved; }
  void setTopBand(int topBand) { topBand_ = topBand; }
  int topBand() const { return topBand_; }
  // Moves rc inside the parent (left, top, right, bottom in turn), moving the event's pointer
  // by the same shifts; nothing without a parent.
  void clampToParent(UiRect& rc, EventArgs* event) const;

 protected:
  // The drag step: the widget follows the pointer, clamped.
  void dragTo(EventArgs* event);

  bool dragging_ = false;
  bool resizing_ = false;
  UiPoint lastPoint_;
  UiRect resizeStart_;
  int moved_ = 0;
  int topBand_ = 1;
  int edgeBand_ = 4;  // the joystick's resize border, not scaled for DPI
};

// The close buttons: the widget leaves its surface once the click that asked it is over.
void removeFromSurfaceSoon(KeyBase* widget);

}  // namespace ui
