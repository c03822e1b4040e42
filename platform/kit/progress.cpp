/*
 * Keeps a number within a range and paints it as a filled part, lets the mouse drag it, and offers
 * a choice among texts through a pop-up list. Values set by code, attribute or mouse go through
 * SetValue, which clamps them and asks for a repaint when they change. GetProgressPos turns the
 * value into the rectangle from which both the fill and the slider's thumb are placed.
 */
#include "platform/kit/progress.h"

#include <algorithm>

#include "platform/kit/attribute_parse.h"
#include "platform/kit/combo_wnd.h"
#include "platform/kit/global_manager.h"

namespace ui {

void Progress::SetMinValue(int min) {
  min_ = min;
  SetValue(value_);
}

void Progress::SetMaxValue(int max) {
  max_ = max;
  SetValue(value_);
}

void Progress::SetValue(double value) {
  // std::clamp needs ordered bounds, and min may be above max while a range is being changed. Min
  // then wins: min 200 with max 100 gives 200.
  double v = std::clamp(value, static_cast<double>(min_), static_cast<double>(std::max(min_, max_)));
  if (v == value_) return;
  value_ = v;
  Invalidate();
}

void Progress::SetAttribute(const std::wstring& name, const std::wstring& value) {
  int n = 0;
  if (name == L"horizontal" || name == L"hor") SetHorizontal(attr::ParseBool(value));
  else if (name == L"min") { if (attr::ParseInt(value, &n)) SetMinValue(n); }
  else if (name == L"max") { if (attr::ParseInt(value, &n)) SetMaxValue(n); }
  else if (name == L"value") { if (attr::ParseInt(value, &n)) SetValue(n); }
  else if (name == L"progresscolor") SetProgressColor(value);
  else if (name == L"progressimage") SetProgressImage(value);
  else Label::SetAttribute(name, value);
}

UiRect Progress::GetProgressPos() const {
  UiRect rc = GetPos();
  // An empty range shows nothing and avoids dividing by zero. Value 25 in 0 to 100 fills 50 of 200
  // pixels, from the left or, when vertical, from the bottom up.
  double span = max_ > min_ ? (value_ - min_) / (max_ - min_) : 0;
  if (horizontal_) rc.right = rc.left + static_cast<int>(rc.GetWidth() * span);
  else rc.top = rc.bottom - static_cast<int>(rc.GetHeight() * span);
  return rc;
}

void Progress::PaintStatusImage(IRenderContext* render) {
  Label::PaintStatusImage(render);
  UiRect rc = GetProgressPos();
  if (rc.IsRectEmpty()) return;
  if (!progress_color_.empty()) render->FillRoundRect(rc, GetBorderRound(), GetColor(progress_color_));
  if (!progress_image_.Empty()) {
    render->PushClip(rc);
    DrawImage(render, progress_image_);
    render->PopClip();
  }
}

void Slider::SetAttribute(const std::wstring& name, const std::wstring& value) {
  UiSize sz;
  if (name == L"thumbsize") { if (attr::ParseSize(value, &sz)) SetThumbSize({ScaleByDpi(sz.cx), ScaleByDpi(sz.cy)}); }
  else if (name == L"thumbcolor") SetThumbColor(value);
  else if (name == L"thumbnormalimage") thumb_image_.SetImageString(value);
  else Progress::SetAttribute(name, value);
}

UiRect Slider::GetThumbRect() const {
  UiRect rc = GetPos();
  UiRect p = GetProgressPos();
  if (horizontal_) {
    // Centred on the end of the fill but held inside the control: in 0 to 100 with a thumb 12
    // wide, a full bar gives 94, held back to 88.
    int x = std::clamp(p.right - thumb_size_.cx / 2, rc.left, rc.right - thumb_size_.cx);
    int y = rc.top + (rc.GetHeight() - thumb_size_.cy) / 2;
    return {x, y, x + thumb_size_.cx, y + thumb_size_.cy};
  }
  int y = std::clamp(p.top - thumb_size_.cy / 2, rc.top, rc.bottom - thumb_size_.cy);
  int x = rc.left + (rc.GetWidth() - thumb_size_.cx) / 2;
  return {x, y, x + thumb_size_.cx, y + thumb_size_.cy};
}

void Slider::SetValueFromPoint(const UiPoint& pt) {
  UiRect rc = GetPos();
  // Vertical sliders count from the bottom, as the fill does; a control without extent gives 0.
  double span = horizontal_ ? (rc.GetWidth() > 0 ? double(pt.x - rc.left) / rc.GetWidth() : 0)
                            : (rc.GetHeight() > 0 ? double(rc.bottom - pt.y) / rc.GetHeight() : 0);
  double old = value_;
  SetValue(min_ + std::clamp(span, 0.0, 1.0) * (max_ - min_));
  // Compared after SetValue has clamped, so dragging on beyond an end fires nothing more. The
  // event carries whole numbers: 33.7 arrives as 33.
  if (value_ != old) SendEvent(kEventValueChange, static_cast<WPARAM>(value_), static_cast<LPARAM>(old));
}

void Slider::HandleEvent(EventArgs& args) {
  if (!IsEnabled()) return;
  switch (args.Type) {
    case kEventMouseButtonDown:
      dragging_ = true;
      SetValueFromPoint(args.ptMouse);
      return;
    case kEventMouseMove:
      if (dragging_) SetValueFromPoint(args.ptMouse);
      return;
    case kEventMouseButtonUp:
      if (dragging_) SetValueFromPoint(args.ptMouse);
      dragging_ = false;
      return;
    default:
      Progress::HandleEvent(args);
  }
}

void Slider::PaintStatusImage(IRenderContext* render) {
  Progress::PaintStatusImage(render);
  UiRect thumb = GetThumbRect();
  if (!thumb_image_.Empty()) {
    UiRect rc = GetPos();
    std::wstring dest = L"destscale='false' dest='" + std::to_wstring(thumb.left - rc.left) + L"," +
                        std::to_wstring(thumb.top - rc.top) + L"," + std::to_wstring(thumb.right - rc.left) + L"," +
                        std::to_wstring(thumb.bottom - rc.top) + L"'";
    DrawImage(render, thumb_image_, dest);
  } else {
    render->FillRoundRect(thumb, {thumb_size_.cx / 2, thumb_size_.cy / 2}, GetColor(thumb_color_));
  }
}

// An open list was given this combo's address, so it is dismissed before the combo goes.
Combo::~Combo() { CloseDropDown(); }

void Combo::CloseDropDown() {
  if (drop_down_) drop_down_->Dismiss();
}

Window* Combo::GetDropDownWindow() const { return drop_down_; }

void Combo::OpenDropDown() {
  if (drop_down_ || !GetWindow()) return;
  auto* list = new ComboWnd(this);
  // Set before Open, so that code running inside it already finds the list open; a failed Open
  // takes it back.
  drop_down_ = list;
  if (!list->Open()) drop_down_ = nullptr;
}

void Combo::HandleEvent(EventArgs& args) {
  if (!IsEnabled()) return;
  switch (args.Type) {
    case kEventMouseButtonDown:
      // Read before CloseDropDown, which may change it. Otherwise the release ending this click
      // could reopen the list its press has just closed.
      open_at_press_ = IsDropDownOpen();
      CloseDropDown();
      return;
    case kEventMouseButtonUp:
      if (!open_at_press_ && GetPos().IsPointIn(args.ptMouse)) OpenDropDown();
      open_at_press_ = false;
      return;
    default:
      Label::HandleEvent(args);
  }
}

int Combo::AddString(const std::wstring& text) {
  items_.push_back(text);
  return static_cast<int>(items_.size()) - 1;
}

void Combo::RemoveAll() {
  items_.clear();
  // The old index would point into an empty list. No kEventSelect is sent.
  cur_sel_ = -1;
  Invalidate();
}

std::wstring Combo::GetItemText(int index) const {
  return index >= 0 && index < GetCount() ? items_[static_cast<std::size_t>(index)] : std::wstring();
}

bool Combo::SelectItem(int index, bool trigger) {
  // An index of -1 is accepted and clears the selection.
  if (index < -1 || index >= GetCount()) return false;
  if (index == cur_sel_) return true;
  int old = cur_sel_;
  cur_sel_ = index;
  Invalidate();
  if (trigger) SendEvent(kEventSelect, static_cast<WPARAM>(index), static_cast<LPARAM>(old));
  return true;
}

// Without a selection the label's own text shows.
std::wstring Combo::GetText() const { return cur_sel_ >= 0 ? GetItemText(cur_sel_) : Label::GetText(); }

}  // namespace ui
