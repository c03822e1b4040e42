/*
 * Turns left-button and wheel messages on the overlay into touch events for the owner.
 * HandleMessage passes them to the button, move and wheel handlers; touchPointOf converts the
 * position, and sendTouch filters it through the pressed flag and remembers the last point. Losing
 * the capture, being hidden or being destroyed leads to releaseTouch, which lifts the finger at
 * that remembered point. The window handle is noted on the owner at creation so that cancelTouch
 * can reach the overlay from outside.
 */
#include "phone/pad_view.h"

#include <algorithm>

#include "phone/pad_form_base.h"

namespace {

// The owner keeps a note of its overlay, under which cancelTouch finds it.
constexpr const wchar_t* kOverlayProp = L"PadView";

constexpr float kDefaultAspect = 0.5625f;

}  // namespace

PadView::PadView(PadFormBase* owner) : owner(owner) {}

// Fits the height first, then the width. At ratio 0.5625 a 1000x800 client gives 450x800 at left
// 275; a 400x800 client is too narrow for 450, so the width becomes 400, the height 711 and the
// top 44. An empty client gives an all-zero area, which sendTouch rejects.
PadView::Area PadView::videoRect(const ui::Window* overlay, PadFormBase* owner) {
  if (!overlay) return {};
  const ui::UiRect client = overlay->GetClientRect();
  const int w = client.GetWidth(), h = client.GetHeight();
  if (w <= 0 || h <= 0) return {};
  float ratio = owner ? owner->getAspectRatio() : kDefaultAspect;
  if (ratio <= 0) ratio = kDefaultAspect;
  int width = static_cast<int>(static_cast<float>(h) * ratio);
  int height = h;
  if (width > w) {
    width = w;
    height = std::min(static_cast<int>(static_cast<float>(w) / ratio), h);
  }
  if (width <= 0) width = w;
  if (height <= 0) height = h;
  return {(w - width) / 2, (h - height) / 2, width, height};
}

void PadView::cancelTouch(ui::Window* ownerWindow) {
  if (!ownerWindow || !ownerWindow->IsWindow()) return;
  auto* overlay = ui::Window::FromHWND(reinterpret_cast<HWND>(ownerWindow->GetProp(kOverlayProp)));
  if (overlay) overlay->SendMessage(WM_CANCELMODE);
}

PadView::TouchPoint PadView::touchPointOf(int clientX, int clientY) const {
  // Only a maximized owner has its touches measured inside the letterboxed picture; over a bar, x
  // or y is then negative or beyond the area.
  if (owner && owner->IsMaximized()) {
    const Area area = videoRect(this, owner);
    return {area, clientX - area.left, clientY - area.top};
  }
  const ui::UiRect client = GetClientRect();
  return {{0, 0, client.GetWidth(), client.GetHeight()}, clientX, clientY};
}

// Lets through a down, then moves, then one up: a second down, or a move or up with nothing
// pressed, is dropped.
void PadView::sendTouch(int action, int x, int y, int width, int height) {
  if (!owner || width <= 0 || height <= 0) return;
  if (action == 0) {
    if (pressed) return;
    pressed = true;
  } else {
    if (!pressed) return;
    if (action == 2) pressed = false;
  }
  lastX = x;
  lastY = y;
  lastWidth = width;
  lastHeight = height;
  owner->onTouchEvent(action, x, y, width, height, 0);
}

void PadView::releaseTouch() {
  if (!pressed) return;
  sendTouch(2, lastX, lastY, lastWidth, lastHeight);
  // sendTouch has cleared pressed by now, so the WM_CAPTURECHANGED this raises finds nothing left
  // to lift.
  if (IsCaptured()) ReleaseCapture();
}

void PadView::onButtonDown(LPARAM lParam) {
  SetCapture();
  const TouchPoint p = touchPointOf(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
  const bool wasPressed = pressed;
  sendTouch(0, p.x, p.y, p.area.width, p.area.height);
  // The capture is kept only when this call began a touch, not when sendTouch refused the down.
  if ((wasPressed || !pressed) && IsCaptured()) ReleaseCapture();
}

void PadView::onButtonUp(LPARAM lParam) {
  if (!pressed) return;
  const TouchPoint p = touchPointOf(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
  sendTouch(2, p.x, p.y, p.area.width, p.area.height);
  // With a zero-sized area sendTouch refuses the up and pressed stays set; losing the capture then
  // brings in releaseTouch, which lifts at the last accepted point.
  if (IsCaptured()) ReleaseCapture();
}

void PadView::onMouseMove(LPARAM lParam) {
  if (!pressed) return;
  const TouchPoint p = touchPointOf(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
  sendTouch(1, p.x, p.y, p.area.width, p.area.height);
}

void PadView::onWheel(WPARAM wParam, LPARAM lParam) {
  const int delta = GET_WHEEL_DELTA_WPARAM(wParam);
  // The kit places the overlay's native window on the screen, over its owner's video area.
  const ui::UiRect origin = GetPos();
  // Wheel messages carry screen coordinates, unlike button and move messages, so the window's
  // origin is subtracted first.
  const TouchPoint p = touchPointOf(GET_X_LPARAM(lParam) - origin.left, GET_Y_LPARAM(lParam) - origin.top);
  // A press the wheel interrupts is lifted first, so the phone never keeps a finger down.
  releaseTouch();
  if (!owner) return;
  const int x = std::clamp(p.x, 0, std::max(p.area.width, 0));
  const int y = std::clamp(p.y, 0, std::max(p.area.height, 0));
  // For a wheel event the delta takes the place of x, and the pointer's x goes last.
  owner->onTouchEvent(3, delta, y, p.area.width, p.area.height, x);
}

LRESULT PadView::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  switch (uMsg) {
    case WM_CREATE:
      if (owner) owner->SetProp(kOverlayProp, reinterpret_cast<std::intptr_t>(GetHWND()));
      break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      onButtonDown(lParam);
      bHandled = true;
      return 0;
    case WM_LBUTTONUP:
      onButtonUp(lParam);
      bHandled = true;
      return 0;
    case WM_MOUSEMOVE:
      onMouseMove(lParam);
      bHandled = true;
      return 0;
    case WM_MOUSEWHEEL:
      onWheel(wParam, lParam);
      break;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_CHAR:
      // A click on the picture must not take the keyboard from the phone window.
      if (owner) owner->SendMessage(uMsg, wParam, lParam);
      bHandled = true;
      return 0;
    case WM_PAINT:
    case WM_ERASEBKGND:
      bHandled = true;
      return 0;
    case WM_SHOWWINDOW:
      if (!wParam) releaseTouch();
      break;
    case WM_DESTROY:
      releaseTouch();
      // The note is removed only while it still names this window, so another overlay's entry
      // survives.
      if (owner && owner->GetProp(kOverlayProp) == reinterpret_cast<std::intptr_t>(GetHWND())) {
        owner->RemoveProp(kOverlayProp);
      }
      break;
    case WM_CANCELMODE:
    case WM_CAPTURECHANGED:
      releaseTouch();
      break;
    default:
      break;
  }
  return WindowImplBase::HandleMessage(uMsg, wParam, lParam, bHandled);
}
