/*
 * Builds the device context menu from a plan computed out of the device, the user and the stored
 * permissions, and wires its items to the operations of the same class. Permissions must be in
 * operateInfos before the menu is shown, since the plan reads them once while building. Most
 * choices end in postOperation or in a box that leads to it. Handlers on the menu are bound to
 * weakFlag where they use the owner, so they go quiet when it is destroyed.
 */
#include "devices/menu_base.h"

#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/text_encoding.h"
#include "devices/card_menu_plan.h"
#include "devices/card_notices.h"
#include "net/http_manager.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/backend.h"
#include "platform/kit/components/menu_wnd.h"
#include "platform/kit/components/msg_box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "telemetry/telemetry_reporter.h"

#include <json/json.h>

namespace {

// A missing item or label is skipped, so a skin may leave either out.
void setLabel(nim_comp::CMenuElementUI* item, const wchar_t* name, const std::wstring& text) {
  if (!item) return;
  if (auto* label = dynamic_cast<ui::Label*>(item->FindSubControl(name))) label->SetText(text);
}

}  // namespace

MenuBase::MenuBase(HttpManager& http, std::string apiBase) : http_(http), apiBase_(std::move(apiBase)) {}

std::string MenuBase::apiUrl(const char* format, int equipmentId) const {
  char path[160];
  // The format must hold exactly one %d. The path with its number has to fit 159 characters, as
  // snprintf cuts off what is longer.
  std::snprintf(path, sizeof(path), format, equipmentId);
  return apiBase_ + path;
}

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

  // The helper captures by reference and is used only during this call; the event handler outlives
  // it and therefore keeps its own copy of the action.
  auto choose = [&](const wchar_t* name, std::function<void()> action) {
    if (auto* item = menu->FindMenuElement(name)) {
      item->AttachEvent(ui::kEventSelect, weakFlag.ToWeakCallback([action](ui::EventArgs*) {
        action();
        return true;
      }));
    }
  };
  // Transfer, authorisation and the id copy use values fixed now, so they act on the device the
  // menu was opened for. The other items ask padInfoHolder() when they are chosen.
  const int equipmentId = pad->equipmentId;
  const std::wstring deviceIdText = plan.deviceIdText;
  choose(L"menu_transfer", [this, equipmentId] { openDeviceManagementPage(true, equipmentId); });
  choose(L"menu_authorize", [this, equipmentId] { openDeviceManagementPage(false, equipmentId); });
  choose(L"menu_copy", [this, deviceIdText] { copyEquipmentId(deviceIdText); });
  choose(L"menu_cancel_auth", [this] { confirmCancelAuthorization(); });
  const bool reduced = plan.reduced;
  choose(L"menu_rename", [this, reduced] { showRenameDialog(!reduced); });
  // A reduced menu gets no handlers for the items below; it keeps the five wired above.
  if (!reduced) {
    // Read at the click, with an empty code when the owner no longer holds a device.
    const auto padCode = [this] { return padInfoHolder() ? padInfoHolder()->padCode : std::string(); };
    choose(L"menu_reboot", [this, padCode] { reqPadReboot(false, padCode()); });
    // Of the three restart items only this one asks for the alternate policy.
    choose(L"menu_reboot1", [this, padCode] { reqPadReboot(true, padCode()); });
    choose(L"menu_reboot2", [this, padCode] { reqPadReboot(false, padCode()); });
    choose(L"menu_change_region", [this] { onChangeRegion(); });
    choose(L"menu_change_machine", [this] { onChangeMachine(); });
    choose(L"menu_renew", [this] { onRenew(); });
    choose(L"menu_stop", [this] {
      if (padInfoHolder()) reqPowerOffCheck(padInfoHolder()->equipmentId);
    });
    choose(L"menu_delete", [this] { confirmDeleteDevice(); });
    choose(L"menu_open", [this] { onPowerOn(); });
    choose(L"menu_reset", [this] { confirmFactoryReset(); });
    choose(L"menu_change_device", [this] { onChangeDevice(); });
    choose(L"menu_change_config", [this] { onChangeConfig(); });
    if (auto* move = menu->FindMenuElement(L"menu_move")) {
      move->AttachButtonDown(weakFlag.ToWeakCallback([this](ui::EventArgs*) {
        reportClick("PC_CLICK_CLOUD_MACHINE_CONTEXT_MENU_MOVE_GROUP");
        return false;
      }));
      move->AttachButtonUp([](ui::EventArgs*) { return false; });
      // Hovering opens the group sub-menu, not a click. The leave handler closes it again unless
      // the cursor has moved into it.
      move->AttachMouseEnter(weakFlag.ToWeakCallback([this, move](ui::EventArgs*) {
        showMoveGroupMenu(move);
        return true;
      }));
      move->AttachMouseLeave(weakFlag.ToWeakCallback([this](ui::EventArgs*) {
        hideMoveGroupMenu();
        return true;
      }));
    }
  }
  // The group sub-menu does not take the focus, so it does not close with the menu by itself.
  menu->AttachWindowClose(weakFlag.ToWeakCallback([this](ui::EventArgs*) {
    closeMoveGroupMenu();
    return true;
  }));
  menu->Show();
  return menu;
}

nim_comp::CMenuWnd* MenuBase::showCardMenuAtCursor() { return showCardMenu(ui::GetBackend().GetCursorPos()); }

void MenuBase::reportClick(const std::string& eventName) {
  (reporter_ ? *reporter_ : TelemetryReporter::instance()).reportEvent(eventName, {}, "kavo-page-log");
}

void MenuBase::showRequestError(const std::wstring& message) {
  devices_ui::showNoticeBox(getOwnerHwnd(), message);
}

void MenuBase::showRefusal(const std::wstring& text) { devices_ui::showNoticeBox(getOwnerHwnd(), text); }

void MenuBase::showToast(const std::wstring& text) { devices_ui::showToast(getOwnerHwnd(), text, 2000); }

// Only posts an event and touches no member, so reply handlers on a worker can call it.
void MenuBase::refreshDeviceList() { EventBus<>::instance().post("EVENT_REQ_PADINFOLIST"); }

bool MenuBase::syncRunning() { return GlobalData::instance().viewState()->syncRunning == 1; }

void MenuBase::postOperation(const std::string& path, const std::string& body,
                             std::function<void(const Json::Value&)> done) {
  // Created before the request so that the failure path carries a weak callback instead of the
  // bare object; it is then posted to the UI thread, where the box is shown.
  auto failed = weakFlag.ToWeakCallback([this](const std::wstring& message) { showRequestError(message); });
  // On success done runs directly on the worker that got the reply. A done that touches controls
  // or the owner's state must post that part itself, as the group move and the machine change do.
  http_.http_post(
      apiBase_ + path, body, [done = std::move(done)](const Json::Value& reply) { done(reply); },
      [failed](int, const std::wstring& message) { nbase::PostTask(0, [failed, message] { failed(message); }); });
}
