// What the phone window base gives every window's frame: the device labels of the title bar and
// loading mask, the toast over the window, the title bar's close refusals and the completions
// that run once the window is gone.
#include <cerrno>
#include <cstdlib>

#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/pad_info.h"
#include "core/string_utils.h"
#include "core/text_encoding.h"
#include "devices/http_image.h"
#include "phone/pad_form_base.h"
#include "platform/kit/components/skinned_msg_box.h"
#include "platform/kit/components/toast.h"
#include "platform/kit/control.h"
#include "platform/kit/event.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/label.h"
#include "platform/win/clipboard.h"

// Fills the frame controls of a phone window from the device record in m_padInfo and ties the
// window to EventBus between subscribeDeviceEvents and unsubscribeDeviceEvents. Events carry an
// equipment id, and a handler acts only on its own device's id, ending in a toast, the macro
// controls or the caller's close-sync action. A close refused because of a running recording takes
// the same road, as a posted event. Work for after the close is chained by appendCompletion and
// used up by runCompletions. fillDeviceLabels and subscribeDeviceEvents read m_padInfo unchecked,
// so it must be set before they run.
PadFormBase::PadFormBase(std::shared_ptr<PadInfo> pad, PhoneWindowServices services, int portraitFlag)
    : services(std::move(services)), portrait(portraitFlag), portraitAtMaximize(portraitFlag),
      m_padInfo(std::move(pad)) {}

// Covers a window that is destroyed without a final message; after OnFinalMessage the lists are
// already empty and this does nothing.
PadFormBase::~PadFormBase() { unsubscribeDeviceEvents(); }

// A handler running on another thread must not meet the window half torn down: the
// subscriptions end while every part of it still stands.
void PadFormBase::OnFinalMessage(HWND hWnd) {
  unsubscribeDeviceEvents();
  nim_comp::WindowEx::OnFinalMessage(hWnd);
}

// Controls are looked up by name and a missing one is skipped, so a window layout need not contain
// them all.
void PadFormBase::fillDeviceLabels(const DeviceLabelStyle& style) {
  std::wstring activation;
  if (m_padInfo->authorizedUserId.empty()) {
    activation = m_padInfo->signExpirationTimeTamp < 1 ? L"按时计费设备" : L"包月设备";
  } else {
    const std::int64_t userId = GlobalData::instance().user() ? GlobalData::instance().user()->userId : 0;
    const std::string& text = m_padInfo->authorizedUserId;
    // strtoll sets errno only on failure, so a value left by an earlier call would make a good id
    // look out of range.
    errno = 0;
    char* end = nullptr;
    const long long authorized = std::strtoll(text.c_str(), &end, 10);
    // With wholeUserId, "123abc" is refused; without it, the leading 123 counts as the id. Text
    // with no leading number leaves end at the start and an overflow gives ERANGE, and both end in
    // the second label.
    const bool parsed = end != text.c_str() && (!style.wholeUserId || *end == '\0') && errno != ERANGE;
    activation = parsed && authorized == userId ? L"被授权" : L"已授权";
  }
  if (auto* label = ui::findControl<ui::Label>(this, L"label_activation_code")) label->SetText(activation);

  const std::wstring code = utils::normalizePhone(std::to_wstring(m_padInfo->equipmentId));
  if (auto* label = ui::findControl<ui::Label>(this, L"label_device_code")) label->SetText(code);
  for (const wchar_t* name : {L"image_type", L"imag_pad_type"}) {
    if (auto* image = ui::findControl<ui::HttpImage>(this, name)) {
      image->SetImageUrl(utils::utf8ToWide(m_padInfo->androidVersionAvatar));
    }
  }
  if (auto* label = ui::findControl<ui::Label>(this, L"label_pad_name")) {
    label->SetText(utils::utf8ToWide(m_padInfo->padName));
  }
  if (auto* label = ui::findControl<ui::Label>(this, L"label_pad_code")) {
    label->SetText(style.codePrefix + code);
    // The handler outlives this call, so it keeps its own copies of the code and toast text rather
    // than the style reference. The clipboard gets the code without the prefix shown in the label.
    bindClick(L"label_pad_code", [this, code, toast = std::wstring(style.copiedToast)] {
      win::SetClipboardText(code);
      showToast(toast);
    });
  }
}

void PadFormBase::bindTitleBarButtons(bool pinInRecord) {
  if (auto* top = FindControl(L"chk_pad_top")) {
    // Captured by value in both handlers, because this local is gone when they run. The device
    // record is updated only if pinInRecord asks for it.
    const auto pin = [this, pinInRecord](bool pinned) {
      SetTopMost(pinned);
      if (pinInRecord && m_padInfo) m_padInfo->pinnedOnTop = pinned;
    };
    top->AttachEvent(ui::kEventSelect, [pin](ui::EventArgs*) {
      pin(true);
      return true;
    });
    top->AttachEvent(ui::kEventUnSelect, [pin](ui::EventArgs*) {
      pin(false);
      return true;
    });
  }
  bindClick(L"btn_max", [this] {
    if (!IsMaximized()) maximizeWindow();
  });
  bindClick(L"btn_restore", [this] {
    if (IsMaximized()) restoreWindow();
  });
}

// Call once per window: a second call would add a second set of handlers, and one event would then
// act twice.
void PadFormBase::subscribeDeviceEvents(std::function<void()> onCloseSync) {
  Subscriptions& notices = noticeSubscriptions;
  Subscriptions& events = intSubscriptions;
  const int equipmentId = m_padInfo->equipmentId;
  const std::string noticeEvent = "EVENT_UPLOAD_UPDATE";
  // The upload thread posts while this window may be closing: its handler holds only copies and
  // a toast whose liveness is checked on the UI thread, never this window itself.
  auto toast = ToWeakCallback([this](const std::wstring& text, int milliseconds) { showToast(text, milliseconds); });
  notices.emplace_back(noticeEvent, EventBus<int, std::wstring, int>::instance().subscribe(
                                        noticeEvent, [equipmentId, toast](int id, std::wstring text, int milliseconds) {
                                          if (id != equipmentId) return;
                                          nbase::PostTask(0, [toast, text, milliseconds] { toast(text, milliseconds); });
                                        }));
  auto& ints = EventBus<int>::instance();
  const auto onDevice = [&](const std::string& event, std::function<void()> action) {
    // The name is stored with the id because unsubscribe needs both. The handler copies
    // equipmentId and action, while onDevice itself captures by reference and is used only inside
    // this function.
    events.emplace_back(event, ints.subscribe(event, ToWeakCallback([equipmentId, action](int id) {
                                                if (id == equipmentId) action();
                                              })));
  };
  onDevice("EVENT_MACRO_END_UPDATE", [this] { showMacroRunning(false); });
  onDevice("EVENT_MACRO_START_UPDATE", [this] { showMacroRunning(true); });
  onDevice("EVENT_CLOSE_SYNC", std::move(onCloseSync));
}

// Each event signature has its own bus, hence two lists. Clearing them makes a repeated call
// harmless.
void PadFormBase::unsubscribeDeviceEvents() {
  for (const auto& [name, id] : intSubscriptions) EventBus<int>::instance().unsubscribe(name, id);
  for (const auto& [name, id] : noticeSubscriptions) EventBus<int, std::wstring, int>::instance().unsubscribe(name, id);
  intSubscriptions.clear();
  noticeSubscriptions.clear();
}

void PadFormBase::showMacroRunning(bool running) {
  for (const wchar_t* name : {L"btn_macro_running", L"label_macro_running"}) {
    if (auto* control = FindControl(name)) control->SetVisible(running);
  }
}

// A toast that arrives after the window handle is gone is dropped.
void PadFormBase::showToast(const std::wstring& text, int milliseconds) {
  if (IsWindow()) nim_comp::Toast::ShowToast(text, milliseconds, GetHWND());
}

bool PadFormBase::groupSyncRunning() {
  const auto& view = GlobalData::instance().viewState();
  return view && view->syncRunning == 1;
}

std::string PadFormBase::groupSyncMaster() {
  const auto& view = GlobalData::instance().viewState();
  return view ? view->syncMasterPadCode : std::string();
}

bool PadFormBase::mayCloseFromTitleBar() {
  if (m_padInfo && m_padInfo->macroRecording) {
    EventBus<int, std::wstring, int>::instance().post("EVENT_UPLOAD_UPDATE", m_padInfo->equipmentId,
                                                      std::wstring(L"正在录制中,请先结束录制"), 2000);
    return false;
  }
  // Refuses only for the sync master, and only while another window of the same class is open: the
  // count includes this window, so 1 lets it close.
  if (m_padInfo && groupSyncRunning() && groupSyncMaster() == m_padInfo->padCode &&
      nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(GetWindowClassName()).size() > 1) {
    nim_comp::ShowMsgBox(GetHWND(), nullptr, L"请先关闭同步模式下单独操作的窗口", false, L"系统提示", false, L"STRING_OK",
                         true, L"", false);
    return false;
  }
  return true;
}

// Completions run in the order they were added: after A, B and C the stored function is ((A, B),
// C). An empty one is ignored, since calling it inside the chain would throw.
void PadFormBase::appendCompletion(std::function<void()> completion) {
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

void PadFormBase::runCompletions() {
  if (!closeCompletion) return;
  // Moved out before the call, so a completion that adds another or calls runCompletions again
  // does not disturb the one running. No member is touched after completion() returns.
  auto completion = std::move(closeCompletion);
  closeCompletion = nullptr;
  completion();
}

void PadFormBase::startLoadingDots(ui::Label* label) {
  loadingDots = 1;
  label->SetText(L"正在进入云机中.");
  // The id is recorded only when the timer started, so stopLoadingDots never kills one that does
  // not exist.
  if (SetTimer(kLoadingTimerId, 500)) loadingTimerId = kLoadingTimerId;
}

void PadFormBase::stepLoadingDots(ui::Label* label, const ui::Control* mask) {
  if (!label || !mask || !mask->IsVisible()) return;
  // Cycles 1, 2, 3, 1: from 3, 3 % 3 + 1 is 1 again.
  loadingDots = loadingDots % 3 + 1;
  label->SetText(L"正在进入云机中" + std::wstring(static_cast<std::size_t>(loadingDots), L'.'));
}

void PadFormBase::stopLoadingDots() {
  if (!loadingTimerId) return;
  KillTimer(loadingTimerId);
  loadingTimerId = 0;
}
