// The Baidu phone window: construction, opening, InitWindow, the loading mask, the first frame,
// closing and its completions.
#include "phone/pad_form_bd.h"

#include <atomic>

#include "core/pad_info.h"
#include "phone/pad_view.h"
#include "platform/kit/windows_manager.h"
#include "video/d3d_renderer.h"
#include "video/video_box_bd.h"
#include "session/pad_control_bd.h"

namespace {

std::atomic<std::int64_t> phoneWindowOpenCounter{0};

}  // namespace

std::int64_t nextPhoneWindowStamp() { return phoneWindowOpenCounter.fetch_add(1) + 1; }

PadFormBD::PadFormBD(std::shared_ptr<PadInfo> pad, int portraitFlag, PhoneWindowServices services)
    : PadFormBase(std::move(services)), m_padInfo(std::move(pad)), portrait(portraitFlag),
      mediaSender(std::make_unique<CloudPhoneSender>()) {}

PadFormBD::~PadFormBD() = default;

std::wstring PadFormBD::GetWindowId() const {
  return m_padInfo ? std::to_wstring(m_padInfo->equipmentId) : PadFormBase::GetWindowId();
}

std::string PadFormBD::getPadCode() { return m_padInfo ? m_padInfo->padCode : std::string(); }

ui::Control* PadFormBD::CreateControl(const std::wstring& pstrClass) {
  if (pstrClass == L"VideoBoxBDEx") return new ui::VideoBoxBDEx();
  return PadFormBase::CreateControl(pstrClass);
}

void PadFormBD::InitWindow() {}

LRESULT PadFormBD::OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  return PadFormBase::OnClose(uMsg, wParam, lParam, bHandled);
}

void PadFormBD::OnFinalMessage(HWND hWnd) {
  if (closeCompletion) {
    auto completion = std::move(closeCompletion);
    closeCompletion = nullptr;
    completion();
  }
  PadFormBase::OnFinalMessage(hWnd);
}

void PadFormBD::closeWithCompletion(std::function<void()> completion) {
  appendCompletion(std::move(completion));
  Close(1);
}

bool PadFormBD::closeWindowWithCompletion(nim_comp::WindowEx* window, std::function<void()> completion) {
  auto* baidu = dynamic_cast<PadFormBD*>(window);
  if (!baidu) return false;
  baidu->closeWithCompletion(std::move(completion));
  return true;
}

void PadFormBD::appendCompletion(std::function<void()> completion) {
  if (!completion) return;
  if (!closeCompletion) {
    closeCompletion = std::move(completion);
    return;
  }
  closeCompletion = [earlier = std::move(closeCompletion), later = std::move(completion)] {
    earlier();
    later();
  };
}

void PadFormBD::confirmCloseOpenedWindow() { Close(1); }

void PadFormBD::layoutLoadingMask(int, int) {}

float PadFormBD::loadingMaskScale(int, int) { return 1.0f; }

void PadFormBD::onFirstFrame() {}

LRESULT PadFormBD::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  return PadFormBase::HandleMessage(uMsg, wParam, lParam, bHandled);
}

void PadFormBD::SingletonShowWithResolution(const std::shared_ptr<PadInfo>& pad, const PhoneWindowServices& services) {
  queryResolutionAndShow(
      pad, [services](const std::shared_ptr<PadInfo>& shown) { openAfterResolution(shown, services); },
      "PadFormBD::SingletonShowWithResolution", services);
}

void PadFormBD::openAfterResolution(const std::shared_ptr<PadInfo>& pad, const PhoneWindowServices& services) {
  if (pad) showOrCreate(std::to_wstring(pad->equipmentId), pad, services);
}

PadFormBD* PadFormBD::showOrCreate(const std::wstring& windowId, const std::shared_ptr<PadInfo>& pad,
                                   const PhoneWindowServices& services) {
  if (auto* found = dynamic_cast<PadFormBD*>(nim_comp::WindowsManager::GetInstance()->GetWindow(kClassName, windowId))) {
    if (found->IsMinimized()) found->Restore();
    else if (!found->IsWindowVisible()) found->ShowWindow(true, false);
    found->ActiveWindow();
    return found;
  }
  auto* window = new PadFormBD(pad, 1, services);
  std::weak_ptr<void> alive = window->GetWeakFlag();
  if (!window->Create(nullptr, kClassName, 0x00CE0000, 0)) {
    if (!alive.expired()) delete window;
    return nullptr;
  }
  window->CenterWindow();
  window->ShowWindow(true, true);
  return window;
}
