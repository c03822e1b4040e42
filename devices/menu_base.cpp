#include "devices/menu_base.h"

#include "core/global_data.h"
#include "core/text_encoding.h"
#include "devices/card_menu_plan.h"
#include "devices/card_notices.h"
#include "platform/kit/backend.h"
#include "platform/kit/components/menu_wnd.h"
#include "platform/kit/components/msg_box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "telemetry/telemetry_reporter.h"

namespace {

void setLabel(nim_comp::CMenuElementUI* item, const wchar_t* name, const std::wstring& text) {
  if (!item) return;
  if (auto* label = dynamic_cast<ui::Label*>(item->FindSubControl(name))) label->SetText(text);
}

}  // namespace

nim_comp::CMenuWnd* MenuBase::showCardMenu(const ui::UiPoint& point) {
  const std::shared_ptr<PadInfo> pad = padInfoHolder();
  if (!pad) return nullptr;
  auto* menu = new nim_comp::CMenuWnd(getOwnerHwnd());
  if (!menu->Init(L"kavo/card_menu.xml", L"xml", point)) return nullptr;

  GlobalData& data = GlobalData::instance();
  const CardMenuPlan plan =
      planCardMenu(*pad, data.user() ? data.user()->userId : 0, data.viewState()->serverTimeMs, operateInfos);
  for (const auto& [name, shown] : plan.visible) {
    if (auto* item = menu->FindMenuElement(utils::utf8ToWide(name))) item->SetVisible(shown);
  }
  setLabel(menu->FindMenuElement(L"menu_copy"), L"label_id", plan.deviceIdText);
  setLabel(menu->FindMenuElement(L"menu_cancel_auth"), L"label_time", plan.remainingText);
  if (auto* region = menu->FindMenuElement(L"menu_change_region")) {
    region->SetMouseEnabled(plan.regionChoosable);
    setLabel(region, L"label_region", plan.regionText);
  }
  if (auto* move = menu->FindMenuElement(L"menu_move"); move && !plan.reduced) {
    move->AttachButtonDown(weakFlag.ToWeakCallback([this](ui::EventArgs*) {
      reportClick("PC_CLICK_CLOUD_MACHINE_CONTEXT_MENU_MOVE_GROUP");
      return false;
    }));
    move->AttachButtonUp([](ui::EventArgs*) { return false; });
  }
  menu->Show();
  return menu;
}

nim_comp::CMenuWnd* MenuBase::showCardMenuAtCursor() { return showCardMenu(ui::GetBackend().GetCursorPos()); }

void MenuBase::reportClick(const std::string& eventName) {
  TelemetryReporter::instance().reportEvent(eventName, {}, "kavo-page-log");
}

void MenuBase::showRequestError(const std::wstring& message) {
  devices_ui::showNoticeBox(getOwnerHwnd(), message);
}
