/*
 * Holds an ordered list of child controls and leaves their placement to a replaceable layout
 * object. Changes to the list end in Arrange(), while SetPos() stores the box's rectangle and runs
 * the layout only if the children's places may no longer hold. Painting walks the list forwards
 * and hit tests walk it backwards, so a later child lies on top. The tab variant keeps a selected
 * index in step with the list and makes only that child visible.
 */
#include "platform/kit/box.h"

#include <algorithm>
#include <typeinfo>

#include "platform/kit/attribute_parse.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/window.h"

namespace ui {

// The box owns the layout from here on and uses it unchecked everywhere, so it must not be null.
Box::Box(Layout* layout) : layout_(layout) { layout_->SetOwner(this); }

Box::~Box() {
  std::vector<Control*> items;
  // Emptied first, so code that reaches this box while a child is being deleted finds no dangling
  // pointers.
  items.swap(items_);
  if (auto_destroy_) {
    for (Control* c : items) delete c;
  }
}

void Box::ReSetLayout(Layout* layout) {
  layout_.reset(layout);
  layout_->SetOwner(this);
  Arrange();
}

bool Box::Add(Control* control) { return AddAt(control, items_.size()); }

bool Box::AddAt(Control* control, std::size_t index) {
  // An index equal to the count appends: with 3 children, 3 is accepted and 4 refused. After false
  // the box has not taken the control.
  if (!control || index > items_.size()) return false;
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), control);
  control->SetWindow(window_, this, true);
  Arrange();
  return true;
}

bool Box::Remove(Control* control) {
  auto it = std::find(items_.begin(), items_.end(), control);
  if (it == items_.end()) return false;
  return RemoveAt(static_cast<std::size_t>(it - items_.begin()));
}

bool Box::RemoveAt(std::size_t index) {
  if (index >= items_.size()) return false;
  Control* control = items_[index];
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  // The window must hear of the control while the pointer is still valid, hence before the delete.
  if (window_) window_->ReapObjects(control);
  if (auto_destroy_) delete control;
  Arrange();
  return true;
}

void Box::RemoveAll() {
  std::vector<Control*> items;
  items.swap(items_);
  for (Control* c : items) {
    if (window_) window_->ReapObjects(c);
    if (auto_destroy_) delete c;
  }
  // One arrange for the whole removal instead of one per child.
  Arrange();
}

int Box::GetItemIndex(Control* control) const {
  auto it = std::find(items_.begin(), items_.end(), control);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

bool Box::SetItemIndex(Control* control, std::size_t index) {
  int old = GetItemIndex(control);
  if (old < 0 || index >= items_.size()) return false;
  // The index counts in the list without the control: in A, B, C, D, moving A to 2 gives B, C, A,
  // D.
  items_.erase(items_.begin() + old);
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), control);
  Arrange();
  return true;
}

Control* Box::FindSubControl(const std::wstring& name) const {
  // Direct children are all checked before any nested box is searched, so a near match wins over a
  // deeper one that comes earlier.
  for (Control* c : items_) {
    if (c->GetName() == name) return c;
  }
  for (Control* c : items_) {
    if (auto* box = dynamic_cast<Box*>(c)) {
      if (Control* found = box->FindSubControl(name)) return found;
    }
  }
  return nullptr;
}

void Box::SetWindow(Window* window, Box* parent, bool init) {
  Control::SetWindow(window, parent, init);
  for (Control* c : items_) c->SetWindow(window, this, init);
}

void Box::SetWindow(Window* window) { SetWindow(window, parent_, true); }

bool Box::PlaceForLayout(UiRect rc) {
  if (parent_ && parent_->DefersLayoutAt(rc)) {
    // Compared before Control::SetPos() stores rc, after which the two would match regardless.
    const bool stands = IsLayoutValid() && rc == GetPos();
    Control::SetPos(rc);
    // Without this, a later pass at the same place could take the old child positions for current
    // ones.
    if (!stands) ForgetLayout();
    return false;
  }
  // Only the kit's own layouts are known to do nothing but place the children; a layout of the
  // program's may also act on every pass (see what is in view), so it always runs.
  const Layout& layout = *layout_;
  const bool placing_only = typeid(layout) == typeid(Layout) || typeid(layout) == typeid(HLayout) ||
                            typeid(layout) == typeid(VLayout) || typeid(layout) == typeid(TileLayout);
  const bool reuse = placing_only && IsLayoutValid() && rc == GetPos();
  Control::SetPos(rc);
  if (reuse) return false;
  // Valid from here: a child asking for a new layout while this one runs is heard.
  SetLayoutValid();
  return true;
}

UiSize Box::LayOutChildren(UiRect rc) {
  laying_out_ = true;
  UiSize needed = layout_->ArrangeChild(items_, rc);
  laying_out_ = false;
  return needed;
}

void Box::SetPos(UiRect rc) {
  // The box keeps the full rectangle; only the local copy is shrunk by the padding for the
  // children.
  if (!PlaceForLayout(rc)) return;
  rc.Deflate(layout_->GetPadding());
  LayOutChildren(rc);
}

UiSize Box::EstimateSize(UiSize available) {
  UiSize size{GetFixedWidth(), GetFixedHeight()};
  if (size.cx != DUI_LENGTH_AUTO && size.cy != DUI_LENGTH_AUTO) return size;
  UiRect pad = layout_->GetPadding();
  // Padding is taken off before asking the layout and added back after. With 200 available and 10
  // on each side, the layout is offered 180; if it needs 120, an automatic width becomes 140.
  UiSize inner{available.cx - pad.left - pad.right, available.cy - pad.top - pad.bottom};
  UiSize needed = layout_->AjustSizeByChild(items_, inner);
  if (size.cx == DUI_LENGTH_AUTO) size.cx = needed.cx + pad.left + pad.right;
  if (size.cy == DUI_LENGTH_AUTO) size.cy = needed.cy + pad.top + pad.bottom;
  return size;
}

void Box::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"mousechild") SetMouseChildEnabled(value == L"true");
  else if (layout_->SetAttribute(name, value)) return;
  else Control::SetAttribute(name, value);
}

Control* Box::FindControlAt(const UiPoint& pt) {
  if (!IsVisible() || !GetPos().IsPointIn(pt)) return nullptr;
  if (mouse_child_enabled_) {
    UiSize off = GetScrollOffset();
    // Children are placed in content coordinates: at a scroll offset of 200, a point at y 50 is
    // looked up at 250.
    UiPoint inner{pt.x + off.cx, pt.y + off.cy};
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
      if (Control* found = (*it)->FindControlAt(inner)) return found;
    }
  }
  // A box that takes no mouse input returns nullptr, so the parent's search goes on to the
  // siblings beneath it.
  return IsMouseEnabled() ? this : nullptr;
}

void Box::PaintChild(IRenderContext* render, const UiRect& rc_paint) {
  UiRect clip;
  if (!clip.Intersect(rc_paint, GetPos())) return;
  for (Control* c : items_) {
    if (!c->IsVisible()) continue;
    c->AlphaPaint(render, clip);
  }
}

bool TabBox::SelectItem(int index) {
  if (index < 0 || index >= GetCount()) return false;
  // Set before the event goes out, so a handler that asks for the selection gets the new one.
  cur_sel_ = index;
  for (int i = 0; i < GetCount(); ++i) items_[static_cast<std::size_t>(i)]->SetVisible(i == index);
  SendEvent(kEventSelect, static_cast<WPARAM>(index));
  return true;
}

bool TabBox::SelectItem(Control* control) {
  int index = GetItemIndex(control);
  return index >= 0 && SelectItem(index);
}

bool TabBox::SelectItem(const std::wstring& name) {
  // Looks at direct children only, unlike FindSubControl().
  for (int i = 0; i < GetCount(); ++i) {
    if (items_[static_cast<std::size_t>(i)]->GetName() == name) return SelectItem(i);
  }
  return false;
}

bool TabBox::Add(Control* control) { return AddAt(control, items_.size()); }

bool TabBox::AddAt(Control* control, std::size_t index) {
  if (!Box::AddAt(control, index)) return false;
  int want = init_sel_ >= 0 ? init_sel_ : 0;
  // Nothing is shown until the wanted child exists: with init_sel_ 2, the first two children stay
  // hidden and the third appears. Later inserts at or before the selection shift it, so inserting
  // at 0 turns 1 into 2. No select event is sent here.
  if (cur_sel_ < 0 && GetCount() > want) {
    cur_sel_ = want;
  } else if (cur_sel_ >= static_cast<int>(index) && cur_sel_ >= 0 && GetCount() > 1) {
    ++cur_sel_;
  }
  for (int i = 0; i < GetCount(); ++i) items_[static_cast<std::size_t>(i)]->SetVisible(i == cur_sel_);
  return true;
}

bool TabBox::Remove(Control* control) {
  // Looked up before the removal, which may delete the control.
  int index = GetItemIndex(control);
  if (index < 0) return false;
  Box::Remove(control);
  if (index == cur_sel_) {
    cur_sel_ = -1;
    // The following child moves up into the selection; if the last one went, its predecessor is
    // taken. Of three children, removing the selected index 2 selects 1.
    if (GetCount() > 0) SelectItem(std::min(index, GetCount() - 1));
  } else if (index < cur_sel_) {
    --cur_sel_;
  }
  return true;
}

void TabBox::RemoveAll() {
  cur_sel_ = -1;
  Box::RemoveAll();
}

void TabBox::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"selectedid") {
    if (!attr::ParseInt(value, &init_sel_)) init_sel_ = -1;
    // If the child is not there yet, the stored index waits for AddAt() to apply it.
    if (init_sel_ >= 0 && init_sel_ < GetCount()) SelectItem(init_sel_);
  } else {
    Box::SetAttribute(name, value);
  }
}

}  // namespace ui
