/*
 * Implements two self-deleting popups whose content is drawn by a function held in a PaintedBox
 * root. The corner overlay keeps its own pixels and lets the mouse through. The drag proxy
 * repaints the caption beneath it and turns mouse messages into moves of the main window: a press
 * records the start, moves apply the offset, and release or lost capture ends the drag and has the
 * main window place the strip again.
 */
#include "main/frame_windows.h"

#include <cairo.h>

#include "main/main_form.h"
#include "platform/kit/box.h"
#include "platform/kit/render.h"

namespace main_frame {

namespace {

// A root control that paints through a function.
class PaintedBox : public ui::Box {
 public:
  explicit PaintedBox(std::function<void(cairo_t*, const ui::UiRect&)> paint) : paint_(std::move(paint)) {}
  void Paint(ui::IRenderContext* render, const ui::UiRect&) override { paint_(render->GetCairo(), GetPos()); }

 private:
  std::function<void(cairo_t*, const ui::UiRect&)> paint_;
};

}  // namespace

// The object is deleted by hand only when Create fails; after success it belongs to its native
// window and goes in OnFinalMessage, so callers must not delete it.
CornerOverlay* CornerOverlay::create(HWND owner) {
  auto* overlay = new CornerOverlay();
  if (!overlay->Create(owner, kClassName, WS_POPUP,
                       WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT)) {
    delete overlay;
    return nullptr;
  }
  overlay->AttachDialog(new PaintedBox([overlay](cairo_t* cr, const ui::UiRect& at) {
    if (overlay->pixels_.empty()) return;
    // The surface borrows pixels_ without copying, so it is destroyed before the callback returns
    // and setPixels can replace the buffer. The stride is four bytes per pixel.
    cairo_surface_t* image = cairo_image_surface_create_for_data(
        overlay->pixels_.data(), CAIRO_FORMAT_ARGB32, overlay->width_, overlay->height_, overlay->width_ * 4);
    cairo_save(cr);
    // SOURCE replaces what is there, alpha included; the default operator would blend the edge
    // pixels over the previous content on each repaint.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, image, at.left, at.top);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(image);
  }));
  return overlay;
}

void CornerOverlay::setPixels(std::vector<std::uint8_t> pixels, int width, int height) {
  pixels_ = std::move(pixels);
  width_ = width;
  height_ = height;
  if (ui::Box* root = GetRoot()) root->Invalidate();
}

LRESULT CornerOverlay::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) {
  if (msg == WM_NCHITTEST) {
    handled = true;
    return HTTRANSPARENT;
  }
  return ui::Window::HandleMessage(msg, wparam, lparam, handled);
}

void CornerOverlay::OnFinalMessage(HWND) { delete this; }

SettingsDragProxy* SettingsDragProxy::create(MainForm* main) {
  auto* proxy = new SettingsDragProxy(main);
  if (!proxy->Create(main->GetHWND(), kClassName, WS_POPUP, WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW)) {
    delete proxy;
    return nullptr;
  }
  // Without a compositor a nearly transparent strip would show as a bar: it paints the
  // caption it lies over instead.
  proxy->AttachDialog(new PaintedBox([main](cairo_t* cr, const ui::UiRect& at) {
    const ui::UiRect caption = main->GetCaptionRect();
    const ui::UiRect client = main->GetClientRect();
    cairo_save(cr);
    // Shifts the main window's drawing so that its caption top falls on the strip's top: with
    // caption.top 8 and at.top 0, everything moves up by 8.
    cairo_translate(cr, at.left, at.top - caption.top);
    main->Paint(cr, {0, caption.top, client.GetWidth(), caption.bottom});
    cairo_restore(cr);
  }));
  return proxy;
}

LRESULT SettingsDragProxy::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) {
  // Where the pointer was when the event happened: the strip stays put during a drag, so its
  // client point gives the screen point.
  const ui::UiRect at = GetPos();
  const ui::UiPoint cursor{at.left + GET_X_LPARAM(lparam), at.top + GET_Y_LPARAM(lparam)};
  switch (msg) {
    case WM_LBUTTONDOWN: {
      handled = true;
      // The main window itself decides what lies under the pointer, so only real caption area
      // starts a drag, and a maximized window stays where it is.
      const LRESULT hit = main_->SendMessage(WM_NCHITTEST, 0, MAKELPARAM(cursor.x, cursor.y));
      if (hit == HTCAPTION && !main_->IsMaximized()) {
        dragStart_ = cursor;
        mainAtStart_ = main_->GetPos();
        dragging_ = true;
        SetCapture();
      } else {
        main_->bringToForeground();
      }
      return 0;
    }
    case WM_MOUSEMOVE:
      if (dragging_ && IsCaptured()) {
        handled = true;
        const int dx = cursor.x - dragStart_.x;
        const int dy = cursor.y - dragStart_.y;
        // The offset is applied to the rectangle at the press, not to the current one, so rounding
        // or skipped moves cannot add up. A press at (500, 40) and a pointer at (530, 25) put a
        // window from (100, 20) at (130, 5).
        main_->SetPos({mainAtStart_.left + dx, mainAtStart_.top + dy, mainAtStart_.right + dx, mainAtStart_.bottom + dy},
                      false, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      break;
    case WM_LBUTTONUP:
      if (dragging_) {
        handled = true;
        // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once; otherwise that
        // case would also end the drag and place the strip twice.
        dragging_ = false;
        ReleaseCapture();
        main_->placeSettingsDragProxy();
        main_->bringToForeground();
        return 0;
      }
      break;
    case WM_CAPTURECHANGED:
      // Reached with dragging_ set only when the capture is lost without a button release.
      if (dragging_) {
        dragging_ = false;
        main_->placeSettingsDragProxy();
      }
      break;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_MOUSEWHEEL:
      handled = true;
      main_->bringToForeground();
      return 0;
    case WM_NCHITTEST:
      handled = true;
      return HTCLIENT;
    default:
      break;
  }
  return ui::Window::HandleMessage(msg, wparam, lparam, handled);
}

void SettingsDragProxy::OnFinalMessage(HWND) { delete this; }

}  // namespace main_frame
