/*
 * Runs the joystick widget: four one-letter fields, and a press that either drags or resizes it.
 * onDragBegin picks the mode from zoneAt, and edgeCode_ then holds the zone until the release,
 * even when the pointer leaves the border. Dragging is left to KeyBase; resizeTo works out each
 * size from the rectangle and pointer saved at the press.
 */
#include "keymap/key_joystic.h"

#include <algorithm>
#include <cwctype>

#include "core/text_encoding.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/window.h"

namespace ui {
namespace {

constexpr int kMinSide = 120;
// The order up, down, left, right is also that of the parts in getKey and setKey, so the two must
// change together.
const wchar_t* const kBoxNames[4] = {L"rich_top", L"rich_bottom", L"rich_left", L"rich_right"};

CursorType cursorOfZone(int zone) {
  switch (zone) {
    case 1:
    case 2: return CursorType::kSizeWE;
    case 3:
    case 4: return CursorType::kSizeNS;
    case 5:
    case 8: return CursorType::kSizeNWSE;
    case 6:
    case 7: return CursorType::kSizeNESW;
    default: return CursorType::kArrow;
  }
}

}  // namespace

KeyJoystic::KeyJoystic() {
  GlobalManager::FillBox(this, L"kavo/joystic_box.xml");
  SetMouseEnabled(true);
  for (int i = 0; i < 4; ++i) {
    boxes_[i] = dynamic_cast<RichEdit*>(FindSubControl(kBoxNames[i]));
    // A field the layout file lacks leaves a null slot, which getKey and setKey test for.
    if (!boxes_[i]) continue;
    boxes_[i]->SetLimitText(1);
    RichEdit* box = boxes_[i];
    // Writing the normal form back changes nothing the second time, so the kit sends no
    // further change and the handler does not run again.
    box->AttachTextChange([box](EventArgs*) {
      std::wstring text = box->GetText();
      std::erase_if(text, [](wchar_t c) {
        return c == L' ' || c == L'\n' || std::iswspace(static_cast<wint_t>(c)) || std::iswcntrl(static_cast<wint_t>(c));
      });
      for (wchar_t& c : text) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
      }
      if (text != box->GetText()) box->SetText(text);
      return true;
    });
  }
  if (Control* close = FindSubControl(L"btn_close")) {
    close->AttachEvent(kEventClick, [this](EventArgs*) {
      removeFromSurfaceSoon(this);
      return true;
    });
  }
  setKey(kDefaultJoystickKeys);
}

std::string KeyJoystic::getKey() const {
  std::string key;
  for (int i = 0; i < 4; ++i) {
    // The bars are written even around an empty field, so each key keeps its place: "W||A|D" has
    // no down key.
    if (i > 0) key += '|';
    if (boxes_[i]) key += utils::wideToUtf8(boxes_[i]->GetText());
  }
  return key;
}

void KeyJoystic::setKey(const std::string& key) {
  const auto keys = joystickKeysOf(key);
  for (int i = 0; i < 4; ++i) {
    if (boxes_[i]) boxes_[i]->SetText(utils::utf8ToWide(keys[static_cast<std::size_t>(i)]));
  }
}

// With a band of 4 and a rectangle from (100, 100) to (240, 240), the point (102, 238) is in zone
// 7 and (102, 170) in zone 1.
int KeyJoystic::zoneAt(const UiPoint& pt) const {
  const UiRect rc = GetPos();
  const int b = edgeBand_;
  const bool top = rc.top <= pt.y && pt.y <= rc.top + b;
  const bool bottom = rc.bottom - b <= pt.y && pt.y <= rc.bottom;
  if (rc.left <= pt.x && pt.x <= rc.left + b) return top ? 5 : bottom ? 7 : 1;
  if (rc.right - b <= pt.x && pt.x <= rc.right) return top ? 6 : bottom ? 8 : 2;
  return top ? 3 : bottom ? 4 : 0;
}

bool KeyJoystic::onDragBegin(EventArgs* event) {
  edgeCode_ = zoneAt(event->ptMouse);
  if (edgeCode_ != 0) {
    resizing_ = true;
    resizeStart_ = GetPos();
  } else {
    dragging_ = true;
  }
  // Stays at the press point during a resize, so rounding does not add up from step to step;
  // dragTo moves it on at each step.
  lastPoint_ = event->ptMouse;
  return true;
}

bool KeyJoystic::onDragMove(EventArgs* event) {
  if (resizing_) {
    resizeTo(event->ptMouse);
  } else if (dragging_) {
    dragTo(event);
  } else {
    const CursorType cursor = cursorOfZone(zoneAt(event->ptMouse));
    SetCursorType(cursor);
    if (Window* window = GetWindow()) window->SetCursor(cursor);
  }
  return true;
}

bool KeyJoystic::onDragEnd(EventArgs* event) {
  // A resize must not reach the base handler, whose last dragTo would shift the widget by the
  // whole pointer movement.
  if (resizing_) {
    resizing_ = false;
    edgeCode_ = 0;
    return true;
  }
  return KeyBase::onDragEnd(event);
}

void KeyJoystic::resizeTo(const UiPoint& pt) {
  const UiRect s = resizeStart_;
  const double w0 = s.GetWidth(), h0 = s.GetHeight();
  if (w0 <= 0 || h0 <= 0) return;
  const double a = w0 / h0;
  // Movement as a share of the starting size: a 200 by 200 widget pulled 50 right and 10 down in
  // zone 8 gets k = 1.25 and becomes 250 by 250.
  const double dx = (pt.x - lastPoint_.x) / w0, dy = (pt.y - lastPoint_.y) / h0;
  double k = 1;
  switch (edgeCode_) {
    case 1: k = 1 - dx; break;
    case 2: k = 1 + dx; break;
    case 3: k = 1 - dy; break;
    case 4: k = 1 + dy; break;
    case 5: k = 1 - std::max(dx, dy); break;
    case 6: k = 1 + std::max(dx, -dy); break;
    case 7: k = 1 + std::max(-dx, dy); break;
    case 8: k = 1 + std::max(dx, dy); break;
    default: return;
  }
  // Pulling past the opposite edge would make the factor zero or negative.
  k = std::max(k, 0.2);
  int w = static_cast<int>(w0 * k);
  int h = static_cast<int>(w / a);
  // A 400 by 200 start with k = 0.25 gives 100 by 50, then 120 by 60, and the height test makes it
  // 240 by 120. That second step only widens, so both minimums hold.
  if (w < kMinSide) {
    w = kMinSide;
    h = static_cast<int>(kMinSide / a);
  }
  if (h < kMinSide) {
    h = kMinSide;
    w = static_cast<int>(kMinSide * a);
  }
  UiRect rc;
  // The corner or edge opposite the pulled one stays in place.
  switch (edgeCode_) {
    case 1:
    case 3:
    case 5: rc = {s.right - w, s.bottom - h, s.right, s.bottom}; break;
    case 6: rc = {s.left, s.bottom - h, s.left + w, s.bottom}; break;
    case 7: rc = {s.right - w, s.top, s.right, s.top + h}; break;
    default: rc = {s.left, s.top, s.left + w, s.top + h}; break;
  }
  clampToParent(rc, nullptr);
  SetPos(rc);
}

}  // namespace ui
