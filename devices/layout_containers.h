#pragma once
// Small containers the control factory makes from skin tags: the free layout that keeps dragged
// key-mapping widgets where they were dropped, the tile box and the vertical scroll box.
#include <string>
#include <vector>

#include "platform/kit/scroll_box.h"

namespace ui {

// Places each child as the kit places a floating child, except that a widget the user has
// dragged (its moved flag set) keeps its rectangle.
class MyLayout : public Layout {
 public:
  UiSize ArrangeChild(const std::vector<Control*>& items, UiRect rc) override;
};

class MyTileBox : public ScrollableBox {
 public:
  MyTileBox() : ScrollableBox(new TileLayout()) {}
  std::wstring GetType() const override { return L"MyTileBox"; }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
};

class ScrollBox : public ScrollableBox {
 public:
  ScrollBox() : ScrollableBox(new VLayout()) {}
  std::wstring GetType() const override { return L"ScrollBox"; }
};

}  // namespace ui
