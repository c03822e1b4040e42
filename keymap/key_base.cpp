#include "keymap/key_base.h"

#include "core/log.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"

namespace ui {

KeyBase::KeyBase() {
  // Handlers of the widget's own events; they die with it. Each answers true so the kit's own
  // handling goes on.
  AttachEvent(kEventMouseButtonDown, [this](EventArgs* e) { return onDragBegin(e); });
  AttachEvent(kEventMouseMove, [this](EventArgs* e) { return onDragMove(e); });
  AttachEvent(kEventMouseButtonUp, [this](EventArgs* e) { return onDragEnd(e); });
}

bool KeyBase::onDragBegin(EventArgs* event) {
  dragging_ = true;
  lastPoint_ = event->ptMouse;
  return true;
}

bool KeyBase::onDragMove(EventArgs* event) {
  if (dragging_) dragTo(event);
  return true;
}

bool KeyBase::onDragEnd(EventArgs* event) {
  dragging_ = false;
  dragTo(event);
  return true;
}

void KeyBase::dragTo(EventArgs* event) {
  // Placed from the first step on: a layout pass of the surface during the drag (the window's
  // labels change while the phone streams) would otherwise put a new widget back in its corner.
  moved_ = 1;
  UiRect rc = GetPos();
  rc.Offset(event->ptMouse.x - lastPoint_.x, event->ptMouse.y - lastPoint_.y);
  clampToParent(rc, event);
  SetPos(rc);
  lastPoint_ = event->ptMouse;
}

void KeyBase::clampToParent(UiRect& rc, EventArgs* event) const {
  Box* parent = GetParent();
  if (!parent) return;
  UiRect bounds = parent->GetPos();
  if (bounds.IsRectEmpty()) {
    const int t = topBand_ ? ScaleByDpi(40) : 0;
    bounds = {0, t, bounds.GetWidth(), t + bounds.GetHeight()};
  }
  auto shift = [&](int dx, int dy) {
    rc.Offset(dx, dy);
    if (event) {
      event->ptMouse.x += dx;
      event->ptMouse.y += dy;
    }
  };
  if (rc.left < bounds.left) shift(bounds.left - rc.left, 0);
  if (rc.top < bounds.top) shift(0, bounds.top - rc.top);
  if (rc.right > bounds.right) shift(bounds.right - rc.right, 0);
  if (rc.bottom > bounds.bottom) shift(0, bounds.bottom - rc.bottom);
}

KeyMapItem KeyBase::toKeyMapItem() const {
  const UiRect rc = GetPos();
  KeyMapItem item;
  item.type = getType();
  item.key = getKey();
  item.left = rc.left;
  item.top = rc.top;
  item.cx = rc.GetWidth();
  item.cy = rc.GetHeight();
  item.scale = static_cast<float>(item.cx) / kJoystickEdge;
  kavo::debug("left ={} top ={} cx ={} cy ={}", item.left, item.top, item.cx, item.cy);
  return item;
}

void removeFromSurfaceSoon(KeyBase* widget) {
  nbase::PostTask(0, widget->ToWeakCallback([widget] {
    if (Box* surface = widget->GetParent()) surface->Remove(widget);
  }));
}

}  // namespace ui
