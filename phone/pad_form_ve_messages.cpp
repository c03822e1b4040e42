// The Volcano phone window's messages: dispatch, timers, aspect-locked sizing, the wheel zoom,
// the size handler, the hand-over on first show and the loading overlay's layout.
#include <algorithm>
#include <string>

#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "phone/pad_form_ve.h"
#include "platform/kit/box.h"
#include "platform/kit/label.h"
#include "platform/win/key_state.h"
#include "platform/win/virtual_keys.h"
#include "session/pad_control_ve.h"

namespace {

// One control of the loading mask at its full size. Width and height are used only with fixedSize;
// margins are scaled for every piece.
struct MaskPiece {
  const wchar_t* name;
  int width;
  int height;
  ui::UiRect margin;
  int fontSize;  // 0: no font
  bool fixedSize;
};

// Laid out for a 320 x 568 client.
const MaskPiece kMaskPieces[] = {
    {L"image_slogan", 200, 27, {}, 0, true},
    {L"image_star", 34, 14, {4, 5, 0, 0}, 0, true},
    {L"image_icon", 72, 72, {}, 0, true},
    {L"image_type", 60, 20, {4, 10, 0, 0}, 0, true},
    {L"label_loading", 0, 0, {0, 5, 0, 50}, 14, false},
    {L"label_activation_code", 0, 0, {0, 20, 0, 5}, 15, false},
    {L"label_device_code", 0, 0, {0, 0, 0, 80}, 15, false},
};

}  // namespace

// The tighter side decides, and the mask never grows beyond its design size. A 240 x 568 client
// gives 0.75, 640 x 1136 is held at 1.0, and 160 x 142 is raised from 0.25 to 0.3.
float PadFormVE::loadingMaskScale(int width, int height) {
  const float s = std::min(static_cast<float>(width) / 320.0f, static_cast<float>(height) / 568.0f);
  return std::clamp(s, 0.3f, 1.0f);
}

void PadFormVE::layoutLoadingMask(int width, int height) {
  const float s = loadingMaskScale(width, height);
  const auto times = [s](int value) { return static_cast<int>(static_cast<float>(value) * s); };
  for (const MaskPiece& piece : kMaskPieces) {
    ui::Control* control = FindControl(piece.name);
    if (!control) continue;
    if (piece.fixedSize) {
      control->SetFixedWidth(times(piece.width));
      control->SetFixedHeight(times(piece.height));
    }
    control->SetMargin(ui::UiRect(times(piece.margin.left), times(piece.margin.top), times(piece.margin.right),
                                  times(piece.margin.bottom)));
    if (piece.fontSize > 0) {
      // Text stops shrinking at size 10: at scale 0.5 a 14 would become 7 and is set to 10.
      const int size = std::max(10, std::min(times(piece.fontSize), piece.fontSize));
      control->SetAttribute(L"font", L"system_" + std::to_wstring(size));
    }
  }
}

// With the key map on, a mapped Ctrl key works as a finger and must not also trigger shortcuts or
// the zoom. If only the left one is mapped, the right one still counts.
bool PadFormVE::isCtrlFree() const {
  const bool left = win::GetKeyState(win::VK_LCONTROL) & 0x8000;
  const bool right = win::GetKeyState(win::VK_RCONTROL) & 0x8000;
  const bool any = win::GetKeyState(win::VK_CONTROL) & 0x8000;
  if (!StorageManager::instance().getBool("open_keymap", false)) return any || left || right;
  const bool leftMapped = isKeyMapped("LCTRL"), rightMapped = isKeyMapped("RCTRL");
  if (left && !leftMapped) return true;
  if (right && !rightMapped) return true;
  // Ctrl reported without a side counts only if neither side is mapped, because it could otherwise
  // be the mapped one.
  return any && !left && !right && !leftMapped && !rightMapped;
}

void PadFormVE::onLoadingTick() { stepLoadingDots(m_loadingLabel, m_loadMask); }

void PadFormVE::onFirstShowAfterSwitch() {
  if (!m_padInfo) return;
  moveInsideWorkArea(m_posX, m_posY);
  // Cleared so that later WM_SHOWWINDOW messages do not move the window and reset it again.
  m_padInfo->openedBySwitch = false;
  if (auto* top = ui::findControl<ui::CheckBox>(this, L"chk_pad_top")) top->Selected(m_padInfo->pinnedOnTop, false);
  SetTopMost(m_padInfo->pinnedOnTop);
  const int level = m_padInfo->qualityLevel;
  if (m_padControl) m_padControl->setVideoQuality(GetVolcanoLargeStreamProfileId(level));
  showQualityLevel(level);
}

void PadFormVE::onSizing(WPARAM edge, RECT* rect) {
  const float ratio = inverseAspectRatioOf(portrait == 1);
  const int side = scaled(sideAllowance()), extra = scaled(m_extraHeight);
  const ui::UiSize video = keepVideoRatioWhileSizing(edge, rect, ratio, side, extra);
  int width = video.cx, height = video.cy;
  const int percent = dpiPercent();
  // videoWidth and videoHeight are kept free of DPI scaling and in portrait order. At 150 percent
  // a landscape video of 1280 x 720 pixels becomes 853 x 480 and is stored as 480 x 853.
  if (percent != 100) {
    const float scale = static_cast<float>(percent) / 100.0f;
    width = static_cast<int>(static_cast<float>(width) / scale);
    height = static_cast<int>(static_cast<float>(height) / scale);
  }
  if (portrait != 1) std::swap(width, height);
  videoWidth = width;
  videoHeight = height;
}

bool PadFormVE::onCtrlWheel(WPARAM wParam) {
  if (IsMaximized() || !isCtrlFree()) return false;
  // The high word is unsigned; the cast to short brings back the sign that tells the wheel's
  // direction.
  const short delta = static_cast<short>(HIWORD(wParam));
  const float factor = delta < 0 ? 0.9f : 1.1f;
  const ui::UiRect rect = GetPos();
  // Only the video part is zoomed, so the side allowance is taken off in screen pixels first. At
  // 150 percent a video 600 pixels wide grows to 660, which is 440 unscaled; Resize then gets
  // unscaled values with the allowances added back.
  int width = static_cast<int>(static_cast<float>(rect.GetWidth() - scaled(sideAllowance())) * factor);
  const int percent = dpiPercent();
  if (percent != 100) width = static_cast<int>(static_cast<float>(width) / (static_cast<float>(percent) / 100.0f));
  int height = heightForWidth(width, portrait == 1);
  Resize(sideAllowance() + width, m_extraHeight + height);
  // Swapped only after Resize, which needs the width and height as they lie on the screen.
  if (portrait != 1) std::swap(width, height);
  videoWidth = width;
  videoHeight = height;
  return true;
}

LRESULT PadFormVE::OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  (void)uMsg;
  if (wParam != SIZE_MINIMIZED) {
    layoutLoadingMask(LOWORD(lParam), HIWORD(lParam));
    layoutVideo();
    if (GetRoot()) initToolItems();
    placeToolbar();
  }
  // Leaves the message unhandled, so that processing goes on after this layout.
  bHandled = false;
  return 0;
}

LRESULT PadFormVE::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  LRESULT result = 0;
  switch (uMsg) {
    case WM_SHOWWINDOW:
      if (wParam && m_padInfo && m_padInfo->openedBySwitch) onFirstShowAfterSwitch();
      break;
    case WM_MOVE:
      placeToolbar();
      layoutVideo();
      break;
    case WM_ACTIVATE:
      // An inactive window no longer receives the key-ups, so everything held is released now.
      if (LOWORD(wParam) == WA_INACTIVE) cancelTouches();
      break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP:
      if (handleKeyMessage(uMsg, wParam, lParam, result)) {
        bHandled = true;
        return result;
      }
      break;
    case WM_CHAR:
      // Set beforehand because onchar only ever clears it: a character it swallows ends here, and
      // one it lets through continues to the base class.
      bHandled = true;
      onchar(uMsg, wParam, lParam, bHandled);
      if (bHandled) return 0;
      break;
    case WM_DESTROY:
      // The geometry is noted and the stream stopped before the base class handles the
      // destruction.
      noteGeometry();
      stopStream();
      break;
    default:
      if (handleFrameMessage(uMsg, wParam, lParam, result)) {
        bHandled = true;
        return result;
      }
      break;
  }
  return PadFormBase::HandleMessage(uMsg, wParam, lParam, bHandled);
}
