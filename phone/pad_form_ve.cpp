// The Volcano phone window: construction, opening, InitWindow, closing and destruction.
#include "phone/pad_form_ve.h"

#include "core/pad_info.h"
#include "devices/layout_containers.h"
#include "macro/my_box.h"
#include "phone/pad_view.h"
#include "platform/base/thread_registry.h"
#include "session/pad_control_ve.h"
#include "shell/http_image.h"
#include "video/d3d_renderer.h"
#include "video/video_box.h"

PadFormVE::PadFormVE(std::shared_ptr<PadInfo> pad, int portrait, PhoneWindowServices services)
    : PadFormBase(std::move(services)), m_padInfo(std::move(pad)), m_portrait(portrait),
      m_orientationAtMaximize(portrait) {}

PadFormVE::~PadFormVE() = default;

std::wstring PadFormVE::GetWindowId() const {
  return m_padInfo ? std::to_wstring(m_padInfo->equipmentId) : PadFormBase::GetWindowId();
}

ui::Control* PadFormVE::CreateControl(const std::wstring& pstrClass) {
  if (pstrClass == L"VideoBoxEx") return new ui::VideoBoxEx();
  if (pstrClass == L"HttpImage") return new ui::HttpImage();
  if (pstrClass == L"MyBox") return new ui::MyBox(new ui::MyLayout());
  return PadFormBase::CreateControl(pstrClass);
}

void PadFormVE::InitWindow() {}

LRESULT PadFormVE::OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  return PadFormBase::OnClose(uMsg, wParam, lParam, bHandled);
}

void PadFormVE::OnFinalMessage(HWND hWnd) {
  auto completions = std::move(m_closeCompletions);
  m_closeCompletions.clear();
  for (auto& completion : completions) nbase::PostTask(0, std::move(completion));
  PadFormBase::OnFinalMessage(hWnd);
}

void PadFormVE::SingletonShowWithResolution(const std::shared_ptr<PadInfo>& pad, const PhoneWindowServices& services) {
  queryResolutionAndShow(
      pad, [services](const std::shared_ptr<PadInfo>& shown) { openAfterResolution(shown, services); },
      "PadFormVE::SingletonShowWithResolution", services);
}

void PadFormVE::openAfterResolution(const std::shared_ptr<PadInfo>& pad, const PhoneWindowServices& services) {
  if (!pad) return;
  showOrCreate(std::to_wstring(pad->equipmentId), pad, services);
}

PadFormVE* PadFormVE::findWindow(int equipmentId) {
  return dynamic_cast<PadFormVE*>(
      nim_comp::WindowsManager::GetInstance()->GetWindow(kClassName, std::to_wstring(equipmentId)));
}

PadFormVE* PadFormVE::showOrCreate(const std::wstring& windowId, const std::shared_ptr<PadInfo>& pad,
                                   const PhoneWindowServices& services) {
  if (auto* found = dynamic_cast<PadFormVE*>(nim_comp::WindowsManager::GetInstance()->GetWindow(kClassName, windowId))) {
    if (found->IsWindow()) {
      if (found->IsMinimized()) found->Restore();
      else if (!found->IsWindowVisible()) found->ShowWindow(true, false);
      found->ActiveWindow();
      return found;
    }
  }
  auto* window = new PadFormVE(pad, 1, services);
  std::weak_ptr<void> alive = window->GetWeakFlag();
  if (!window->Create(nullptr, kClassName, 0x00CE0000, 0)) {
    if (!alive.expired()) delete window;
    return nullptr;
  }
  window->CenterWindow();
  window->ShowWindow(true, true);
  return window;
}

void PadFormVE::closeLargeWindowAsync(std::function<void()> completion) {
  if (completion) m_closeCompletions.push_back(std::move(completion));
  if (m_asyncCloseRequested) return;
  m_asyncCloseRequested = true;
  if (IsWindow()) DestroyWindow();
}

void PadFormVE::postMicrophoneRecovery(bool active, bool success, const std::string& message) {
  nbase::PostTask(0, ToWeakCallback([this, active, success, message] { onMicrophoneRecovery(active, success, message); }));
}

void PadFormVE::postRemoteAudioStartRequested() {
  nbase::PostTask(0, ToWeakCallback([this] { onRemoteAudioStartRequested(); }));
}

void PadFormVE::postRemoteAudioStopRequested() {
  nbase::PostTask(0, ToWeakCallback([this] { onRemoteAudioStopRequested(); }));
}
