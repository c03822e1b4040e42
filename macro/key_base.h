#pragma once
// The base of the key-mapping widgets on the mapping surface.
#include "platform/kit/box.h"

namespace ui {

class KeyBase : public Box {
 public:
  using Box::Box;
  std::wstring GetType() const override { return L"KeyBase"; }
  // Set once the user has dragged the widget: layout passes keep it where it was dropped.
  bool isMoved() const { return moved_; }
  void setMoved(bool moved) { moved_ = moved; }

 private:
  bool moved_ = false;
};

}  // namespace ui
