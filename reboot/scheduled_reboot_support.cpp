/*
 * Sorts the chosen devices by owner and, when some belong to other accounts, asks the user through
 * a modal notice whether to go on without them. The answer reaches the caller through onResult,
 * during the call or later: the notice's buttons record the choice and close the window, and its
 * final message posts the decision. Going on runs the whole check again on the owned devices, so
 * the ids handed out come from a lookup made after the notice closed.
 */
#include "reboot/scheduled_reboot_support.h"

#include <algorithm>
#include <set>

#include "core/global_data.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/kit/scroll_box.h"
#include "platform/kit/window_impl_base.h"
#include "reboot/reboot_notices.h"

namespace {

constexpr int kRowHeight = 26;
constexpr int kMaxVisibleRows = 6;

class ScheduledRebootUnsupportedForm : public ui::WindowImplBase {
 public:
  ScheduledRebootUnsupportedForm(std::vector<std::int32_t> unsupportedIds, std::wstring messagePrefix,
                                 std::wstring excludeText, bool excludeEnabled, std::function<void(bool)> onDecision)
      : unsupportedIds_(std::move(unsupportedIds)),
        messagePrefix_(std::move(messagePrefix)),
        excludeText_(std::move(excludeText)),
        excludeEnabled_(excludeEnabled),
        onDecision_(std::move(onDecision)) {}

  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"scheduled_reboot_unsupported_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"ScheduledRebootUnsupportedForm"; }

  void InitWindow() override {
    if (auto* prompt = dynamic_cast<ui::Label*>(FindControl(L"unsupported_prompt"))) {
      prompt->SetText(messagePrefix_ + L"以下设备不支持设置定时重启任务：");
    }
    if (auto* count = dynamic_cast<ui::Label*>(FindControl(L"unsupported_count"))) {
      count->SetText(L"设备ID（共 " + std::to_wstring(unsupportedIds_.size()) + L" 台）");
    }
    // The list is filled here, because fitToList later needs the height change that filling
    // computes.
    if (auto* list = dynamic_cast<ui::ListBox*>(FindControl(L"unsupported_ids"))) fillList(list);
    if (auto* exclude = dynamic_cast<ui::Button*>(FindControl(L"btn_exclude"))) {
      exclude->SetText(excludeText_);
      exclude->SetEnabled(excludeEnabled_);
      exclude->AttachClick(ToWeakCallback([this](ui::EventArgs*) {
        // closing_ lets the first click on either button decide; later ones do nothing while the
        // window goes away.
        if (closing_ || !excludeEnabled_) return true;
        proceed_ = true;
        closing_ = true;
        Close(1);
        return true;
      }));
    }
    if (auto* ok = FindControl(L"btn_ok")) {
      ok->AttachEvent(ui::kEventClick, ToWeakCallback([this](ui::EventArgs*) {
        if (closing_) return true;
        // proceed_ stays false, as it does when the window closes without a button, so both count
        // as giving up.
        closing_ = true;
        Close(1);
        return true;
      }));
    }
  }

  // The window takes its skin's size once created; the list's rows then change its height.
  void fitToList() {
    const ui::UiRect size = GetPos();
    Resize(size.GetWidth(), size.GetHeight() + heightChange_, false);
  }

  LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override {
    // The owner comes back only when no other modal window still holds it.
    ReleaseModalOwner(true);
    return ui::WindowImplBase::OnClose(uMsg, wParam, lParam, bHandled);
  }

 protected:
  void OnFinalMessage(HWND hWnd) override {
    // Taken out of the object first, so that no member is touched after the base handler, which
    // may end the window's life. The decision is posted rather than called, so it runs outside
    // this handler and can open another notice.
    auto decision = std::move(onDecision_);
    const bool proceed = proceed_;
    ui::WindowImplBase::OnFinalMessage(hWnd);
    if (decision) nbase::PostTask(0, [decision = std::move(decision), proceed] { decision(proceed); });
  }

 private:
  void fillList(ui::ListBox* list) {
    for (std::int32_t id : unsupportedIds_) {
      auto* row = new ui::ListContainerElement();
      row->SetFixedHeight(kRowHeight);
      auto* label = new ui::Label();
      label->SetText(std::to_wstring(id));
      label->SetAttribute(L"margin", L"12,0,12,0");
      label->SetAttribute(L"valign", L"center");
      label->SetAttribute(L"normaltextcolor", L"qv_main_text");
      label->SetAttribute(L"font", L"system_13");
      row->Add(label);
      list->Add(row);
    }
    const int rows = std::min(static_cast<int>(unsupportedIds_.size()), kMaxVisibleRows);
    const int rowHeight = list->GetCount() > 0 ? list->GetItemAt(0)->GetFixedHeight() : 0;
    // With 9 ids, rows of 26 and a border of 1, the list is 6 * 26 + 2 = 158 high. If it was 100
    // before, the window grows by 58; with one id the list needs 28 and the window shrinks by 72.
    const int listHeight = rows * rowHeight + 2 * list->GetBorderSize().top;
    const int previous = std::max(0, list->GetFixedHeight());
    list->SetFixedHeight(listHeight, false);
    heightChange_ = listHeight - previous;
  }

  std::vector<std::int32_t> unsupportedIds_;
  int heightChange_ = 0;
  std::wstring messagePrefix_;
  std::wstring excludeText_;
  bool excludeEnabled_ = false;
  bool proceed_ = false;
  bool closing_ = false;
  std::function<void(bool)> onDecision_;
};

}  // namespace

void checkScheduledRebootSupport(HWND parent, const std::vector<std::int32_t>& ids, const std::wstring& messagePrefix,
                                 const std::wstring& excludeText, SupportResult onResult) {
  ui::Window* parentWindow = ui::Window::FromHWND(parent);
  if (!parentWindow) return;
  // The set drops duplicates and sorts, which gives both lists below their ascending order.
  const std::set<std::int32_t> chosen(ids.begin(), ids.end());
  std::vector<std::int32_t> owned;
  std::vector<std::int32_t> unsupported;
  bool changed = false;
  {
    GlobalData& data = GlobalData::instance();
    const std::int64_t userId = data.user() ? data.user()->userId : 0;
    auto tables = data.devices();
    for (std::int32_t id : chosen) {
      std::shared_ptr<PadInfo> pad = id > 0 ? tables->findPad(id) : nullptr;
      // A device that cannot be placed with certainty (no signed-in user, an unknown pad, an owner
      // id of 0) ends the check for the whole choice, because counting it as owned or foreign
      // would be a guess.
      if (userId <= 0 || !pad || pad->equipmentId != id || pad->userId <= 0) {
        changed = true;
        break;
      }
      (pad->userId == userId ? owned : unsupported).push_back(id);
    }
  }
  if (changed) {
    reboot_ui::showBox(parentWindow, messagePrefix + L"设备信息已变化，请刷新设备列表后重试。");
    onResult({});
    return;
  }
  if (unsupported.empty()) {
    onResult(std::move(owned));
    return;
  }
  const bool excludeEnabled = !owned.empty();
  auto* notice = new ScheduledRebootUnsupportedForm(
      unsupported, messagePrefix, excludeText, excludeEnabled,
      [parent, owned, messagePrefix, excludeText, onResult](bool proceed) {
        // With ids 5, 8 and 9, of which 8 belongs to another account, the second run gets 5 and 9.
        // If an owner changed in the meantime, that run can show a new notice.
        if (proceed) checkScheduledRebootSupport(parent, owned, messagePrefix, excludeText, onResult);
        else onResult({});
      });
  if (!notice->Create(parent, L"", 0x00CA0000, 0)) {
    delete notice;
    onResult({});
    return;
  }
  // Resized before it is centred, or the window would be centred for its skin's height.
  notice->fitToList();
  notice->CenterWindow();
  notice->ShowModalFake(parent);
}
