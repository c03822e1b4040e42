/*
 * Keeps a layered popup around its owner and cuts the owner's outline out of it, leaving a ring of
 * shadow. The owner passes its messages through beforeOwnerMessage and afterOwnerMessage, which
 * end in hiding, dropping or placing the popup. Placement compares the owner's size, corner and
 * the DPI scale with the last ones built, and rebuilds the shape only when one differs. Once the
 * native window is gone, `destroyed` turns further calls into no-ops.
 */
#include "devices/stream_shadow_window.h"

#include <cmath>
#include <vector>

#include "devices/cached_shadow_vbox.h"
#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/layout.h"

namespace {

int mulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  const long long product = static_cast<long long>(number) * numerator;
  const long long half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

// The owner's outline at (left, top), size w x h, as rows of rectangles: a rounded rectangle
// with elliptical corners of corner.cx x corner.cy, or the plain rectangle.
std::vector<ui::UiRect> ownerOutline(int left, int top, int w, int h, ui::UiSize corner) {
  if (corner.cx <= 0 || corner.cy <= 0) return {{left, top, left + w, top + h}};
  // The corner sizes are full ellipse diameters, so the radii are half of them, capped at half the
  // side.
  const double rx = std::min(corner.cx / 2.0, w / 2.0);
  const double ry = std::min(corner.cy / 2.0, h / 2.0);
  const int cornerRows = static_cast<int>(std::ceil(ry));
  // Measures the ellipse at the middle of the pixel row. With radii of 4, rows 0 to 3 are inset by
  // 2, 1, 0 and 0.
  auto inset = [&](int row) {
    const double dy = (ry - (row + 0.5)) / ry;
    if (dy <= 0) return 0;
    return static_cast<int>(std::lround(rx - rx * std::sqrt(std::max(0.0, 1.0 - dy * dy))));
  };
  std::vector<ui::UiRect> rows;
  auto add = [&](int y0, int y1, int in) {
    // Touching rows with the same inset merge. Comparing the left edge is enough, since the inset
    // is the same on both sides. A height of 100 with radii of 4 ends as five rectangles.
    if (!rows.empty() && rows.back().bottom == top + y0 && rows.back().left == left + in) {
      rows.back().bottom = top + y1;
      return;
    }
    rows.push_back({left + in, top + y0, left + w - in, top + y1});
  };
  for (int row = 0; row < cornerRows; ++row) add(row, row + 1, inset(row));
  if (h - cornerRows > cornerRows) add(cornerRows, h - cornerRows, 0);
  // Starting at the larger value keeps the middle row of a small odd height from being added
  // twice: height 5 with ry 2.5 has three top rows, so the bottom starts at row 3, not 2.
  for (int row = std::max(cornerRows, h - cornerRows); row < h; ++row) add(row, row + 1, inset(h - 1 - row));
  return rows;
}

}  // namespace

StreamShadowWindow::StreamShadowWindow(ui::Window* owner) : ui::WindowAttachment(owner) {}

StreamShadowWindow::~StreamShadowWindow() {
  // OnFinalMessage may already have run, for instance when Windows destroyed the popup along with
  // its owner.
  if (IsWindow() && !destroyed) DestroyWindow();
}

std::unique_ptr<StreamShadowWindow> StreamShadowWindow::createFor(ui::Window* owner) {
  if (!owner || !owner->IsWindow()) return nullptr;
  auto shadow = std::make_unique<StreamShadowWindow>(owner);
  if (!shadow->Create(owner->GetHWND(), L"", WS_POPUP,
                      WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_LAYERED)) {
    return nullptr;
  }
  shadow->updatePlacement();
  return shadow;
}

void StreamShadowWindow::beforeOwnerMessage(std::unique_ptr<StreamShadowWindow>& shadow, UINT msg, WPARAM wParam) {
  // Takes the pointer by reference so that it can be emptied here; afterOwnerMessage then finds
  // null and does nothing.
  if (msg == WM_DESTROY) {
    shadow.reset();
    return;
  }
  if (msg == WM_SHOWWINDOW && !wParam && shadow) shadow->hideShadow();
}

void StreamShadowWindow::afterOwnerMessage(std::unique_ptr<StreamShadowWindow>& shadow, UINT msg) {
  if (!shadow) return;
  switch (msg) {
    case WM_SIZE:
    case WM_ACTIVATE:
    case WM_SHOWWINDOW:
    case WM_WINDOWPOSCHANGED:
    case WM_EXITSIZEMOVE:
    case WM_DPICHANGED:
      shadow->updatePlacement();
      break;
    default:
      break;
  }
}

ui::Control* StreamShadowWindow::CreateControl(const std::wstring& pstrClass) {
  if (pstrClass == L"CachedShadowVBox") return new ui::CachedShadowVBox();
  return nullptr;
}

int StreamShadowWindow::marginFor(int dpiScale) { return mulDiv(12, dpiScale, 100); }

// At 125 percent the offset is 3, the blur radius 8 and the blur size 13, each rounded by mulDiv.
std::wstring StreamShadowWindow::shadowAttributeFor(int dpiScale) {
  return L"color='qv_stream_window_shadow' offset='0," + std::to_wstring(mulDiv(2, dpiScale, 100)) +
         L"' blurradius='" + std::to_wstring(mulDiv(6, dpiScale, 100)) + L"' blursize='" +
         std::to_wstring(mulDiv(10, dpiScale, 100)) + L"' spreadsize='0'";
}

LRESULT StreamShadowWindow::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  if (uMsg == WM_NCHITTEST) {
    bHandled = true;
    // Lets the hit test go on to the window of this thread underneath, so clicks pass through the
    // shadow.
    return HTTRANSPARENT;
  }
  if (uMsg == WM_MOUSEACTIVATE) {
    bHandled = true;
    return MA_NOACTIVATE;
  }
  return ui::WindowImplBase::HandleMessage(uMsg, wParam, lParam, bHandled);
}

void StreamShadowWindow::OnFinalMessage(HWND hWnd) {
  // Owned by the owner's `shadow`: the object outlives its native window.
  destroyed = true;
  ui::Window::OnFinalMessage(hWnd);
  if (ui::Box* root = GetRoot()) root->RemoveAll();
}

void StreamShadowWindow::hideShadow() {
  if (destroyed) return;
  if (IsWindowVisible()) ShowWindow(false, false);
}

void StreamShadowWindow::updatePlacement() {
  if (destroyed || !IsWindow() || !owner || !owner->IsWindow()) return;
  if (!owner->IsWindowVisible() || owner->IsMinimized() || owner->IsMaximized()) {
    hideShadow();
    return;
  }
  const ui::UiRect rect = owner->GetPos();
  const int w = rect.GetWidth();
  const int h = rect.GetHeight();
  if (w <= 0 || h <= 0) {
    hideShadow();
    return;
  }
  const int scale = ui::DpiManager::GetInstance()->GetScale();
  const int m = marginFor(scale);
  const ui::UiSize corner = owner->GetRoundCorner();
  // The last values start at zero and the size is positive here, so the first placement builds the
  // shape; a plain move skips to SetPos.
  const bool lookChanged = scale != lastDpiScale || corner.cx != lastCornerWidth || corner.cy != lastCornerHeight;
  if (lookChanged || w != lastOwnerWidth || h != lastOwnerHeight) {
    if (!rebuildShape(w, h, scale, corner)) {
      hideShadow();
      return;
    }
  }
  // Grows the owner's rectangle by the margin on each side: at 100 percent, 100,100 to 500,400
  // becomes 88,88 to 512,412.
  SetPos({rect.left - m, rect.top - m, rect.right + m, rect.bottom + m}, false,
         SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW | SWP_NOOWNERZORDER);
}

bool StreamShadowWindow::rebuildShape(int w, int h, int scale, ui::UiSize corner) {
  const int m = marginFor(scale);
  // Padding, round and shadow depend only on scale and corner, so a mere resize renews just the
  // cutout.
  if (scale != lastDpiScale || corner.cx != lastCornerWidth || corner.cy != lastCornerHeight) {
    ui::Box* root = GetRoot();
    if (!root) return false;
    root->GetLayout()->SetPadding({m, m, m, m}, false);
    ui::Control* panel = FindControl(L"shadow_panel");
    if (!panel) return false;
    // The kit scales the round again when it applies it.
    panel->SetBorderRound({mulDiv(corner.cx, 100, scale), mulDiv(corner.cy, 100, scale)});
    panel->SetBoxShadow(shadowAttributeFor(scale));
  }
  if (!native()) return false;
  // The outline is in the popup's own coordinates, where the owner begins at (m, m).
  native()->SetShapeCutouts(ownerOutline(m, m, w, h, corner));
  ++shapeBuilds_;
  // Recorded only after success, so a failed build is tried again at the next placement.
  lastOwnerWidth = w;
  lastOwnerHeight = h;
  lastDpiScale = scale;
  lastCornerWidth = corner.cx;
  lastCornerHeight = corner.cy;
  return true;
}
