/*
 * Lays out the children of a free layout, leaving dragged key widgets at their own rectangle, and
 * hands a tile box's margin and item size to its layout.
 */
#include "devices/layout_containers.h"

#include <algorithm>

#include "keymap/key_base.h"

namespace ui {

UiSize MyLayout::ArrangeChild(const std::vector<Control*>& items, UiRect rc) {
  UiSize largest;
  for (Control* c : items) {
    if (!c->IsVisible()) continue;
    UiRect placed;
    auto* key = dynamic_cast<KeyBase*>(c);
    if (key && key->isMoved()) {
      placed = c->GetPos();
      c->SetPos(placed);
    } else {
      SetFloatPos(c, rc);
      placed = c->GetPos();
    }
    // Width and height are maximised separately: children of 100 × 20 and 30 × 80 give 100 × 80.
    largest.cx = std::max(largest.cx, placed.GetWidth());
    largest.cy = std::max(largest.cy, placed.GetHeight());
  }
  return largest;
}

void MyTileBox::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"childmargin" || name == L"itemsize") {
    layout_->SetAttribute(name, value);
    Arrange();
    return;
  }
  ScrollableBox::SetAttribute(name, value);
}

}  // namespace ui
