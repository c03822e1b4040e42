// The shell windows the main window opens: the first-run guide over its content, the activity
// popup, the update window, the customer-service link of the side navigation and the settings
// dialog, with what the dialog reaches of this window. UI thread only.
#include <string>

#include "core/global_data.h"
#include "login/login_context.h"
#include "login/notice_box.h"
#include "main/main_form.h"
#include "platform/kit/box.h"
#include "platform/kit/skin_builder.h"
#include "shell/activity_form.h"
#include "shell/customer_service.h"
#include "shell/guide_box.h"
#include "shell/upgrade_form.h"

void MainForm::bindShellWindows() {
  // The side navigation and the top bar both offer customer service; each is disabled while its
  // own request runs.
  for (const wchar_t* name : {L"nav_item_chat", L"btn_chat"}) {
    if (ui::Control* chat = FindControl(name)) {
      chat->AttachEvent(ui::kEventClick, ToWeakCallback([this, chat](ui::EventArgs*) {
        onCustomerServiceClicked(chat);
        return true;
      }));
    }
  }
  if (!settingsFactory_) {
    settingsFactory_ = [](MainForm* main) -> ui::Window* {
      auto* dialog = new SettingsForm(main->settingsHost(), {});
      if (!dialog->Create(main->GetHWND(), L"SettingsForm", SettingsForm::kStyle, 0)) {
        delete dialog;
        return nullptr;
      }
      return dialog;
    };
  }
}

// Laid over everything else as the root's last child.
void MainForm::showFirstRunGuide() {
  ui::Box* root = GetRoot();
  if (!root) return;
  auto* guide = new GuideBox();
  ui::SkinBuilder builder;
  if (!builder.Fill(L"kavo/guide_box.xml", guide)) {
    delete guide;
    return;
  }
  guide->buildGuideCard();
  root->Add(guide);
}

void MainForm::openActivityForm(const std::string& imageUrl, const std::string& activityCode) {
  ActivityForm::ShowOver(GetHWND(), imageUrl, activityCode, clickReporter_);
}

void MainForm::openUpgradeForm(const ForceUpdateInfo& info, ui::Window* owner) {
  UpgradeForm::ShowOver(owner->GetHWND(), info, *context_.http, context_.url("/appUpgradeLog/saveUpgradeLog"));
}

void MainForm::onCustomerServiceClicked(ui::Control* control) {
  reportClick("PC_CLICK_SIDE_NAV_CUSTOMER_SERVICE");
  CustomerServiceLink link{context_.http, context_.url("/customer/customerService/getUrl"), context_.openAddress,
                           [](ui::Window* owner, const std::wstring& text) { login_ui::showNoticeBox(owner, text); }};
  openCustomerService(this, control, std::to_string(GlobalData::instance().user()->userId), link);
}

SettingsHost MainForm::settingsHost() {
  SettingsHost host;
  host.window = this;
  host.selectOptionByName = [this](const std::wstring& name) { selectOptionByName(name); };
  host.setViewModeSimple = [this](bool simple) { setViewModeSimple(simple); };
  host.setQualityLevel = [this](int level) { setQualityLevel(level); };
  host.applyCustomWindowWidth = [this] { applyCustomWindowWidth(); };
  host.reportClick = [this](const std::string& eventId) { reportClick(eventId); };
  return host;
}

void MainForm::refreshSettingsInputMethod() {
  if (auto* dialog = dynamic_cast<SettingsForm*>(settingsDialog_)) dialog->refreshInputMethodOptions();
}
