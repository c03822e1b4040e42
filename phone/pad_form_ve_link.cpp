// The state of the window's link to the phone as the user sees it: while the engine reconnects
// after a cut, the mask covers the stale picture with the recovery text; the picture comes back
// by itself when the engine is connected again. A stream that is down has no delay badge.
#include "phone/pad_form_ve.h"

#include "core/log.h"
#include "phone/pad_view.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/box.h"
#include "platform/kit/label.h"

namespace {
// The engine's connection states (its stream-health numbers).
constexpr int kLinkDisconnected = 1;
constexpr int kLinkConnected = 3;
constexpr int kLinkReconnecting = 4;
constexpr int kLinkReconnected = 5;
constexpr int kLinkLost = 6;
constexpr int kLinkFailed = 7;
}  // namespace

void PadFormVE::postStreamHealth(int state) {
  // The generation drops a state of a stream that a restart has replaced meanwhile.
  const std::uint64_t generation = m_sessionGeneration.load();
  nbase::PostTask(0, ToWeakCallback([this, state, generation] { onStreamHealthOnUi(state, generation); }));
}

void PadFormVE::onStreamHealthOnUi(int state, std::uint64_t generation) {
  if (generation != m_sessionGeneration.load() || m_asyncCloseRequested) return;
  switch (state) {
    case kLinkDisconnected:
    case kLinkReconnecting:
      if (firstFrameReady) showStreamInterrupted();
      break;
    case kLinkLost:
    case kLinkFailed:
      // The engine gave up: its error follows, and the error's box tells the user.
      markStreamDown();
      break;
    case kLinkConnected:
    case kLinkReconnected:
      showStreamResumed();
      break;
    default: break;
  }
}

void PadFormVE::markStreamDown() {
  m_streamInterrupted = true;
  clearDelayBadge();
}

void PadFormVE::showStreamInterrupted() {
  if (m_loadMask && m_loadMask->IsVisible() && m_streamInterrupted) return;
  markStreamDown();
  kavo::info("PadFormVE stream interrupted padCode={}", getPadCode());
  // The picture is drawn on the input overlay's window, above the mask: it goes while the mask
  // shows, and no touch goes to a phone that cannot take it.
  if (overlay && overlay->IsWindow()) overlay->ShowWindow(false, false);
  if (m_loadMask) {
    m_loadMask->SetBkColor(L"black");
    m_loadMask->SetVisible(true);
  }
  if (m_loadingLabel) m_loadingLabel->SetText(L"云手机已断流，正在尝试恢复画面");
}

void PadFormVE::showStreamResumed() {
  if (!m_streamInterrupted) return;
  m_streamInterrupted = false;
  kavo::info("PadFormVE stream resumed padCode={}", getPadCode());
  if (!firstFrameReady) return;
  if (m_loadMask) m_loadMask->SetVisible(false);
  if (overlay && overlay->IsWindow()) overlay->ShowWindow(true, false);
}

void PadFormVE::clearDelayBadge() {
  ui::Control* image = FindControl(L"image_pad_delay");
  auto* label = ui::findControl<ui::Label>(this, L"label_pad_delay");
  if (!image || !label) return;
  image->SetBkImage(L"");
  label->SetText(L"");
}
