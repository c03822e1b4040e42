// Rename, delete, group move, transfer and authorisation pages, end of an authorisation and the
// device id copy, from the device menu.
#include <memory>

#include "core/app_environment.h"
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/group_info.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/text_encoding.h"
#include "devices/card_notices.h"
#include "devices/menu_base.h"
#include "devices/menu_windows.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/backend.h"
#include "platform/kit/components/menu_wnd.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/kit/windows_manager.h"
#include "platform/win/clipboard.h"

namespace {

constexpr const wchar_t* kSubMenuTitle = L"CardMoveGroupSubWnd";

// The one group sub-menu; UI thread only.
struct MoveGroupMenu {
  nim_comp::CMenuWnd* window = nullptr;
  std::weak_ptr<void> alive;
  // The raw pointer may outlive its window, so it is read through here: once the window's weak
  // flag has expired, the answer is null.
  nim_comp::CMenuWnd* live() const { return alive.expired() ? nullptr : window; }
};
// One record for the whole process, shared by every menu owner, so a second sub-menu is not opened
// beside a live one.
MoveGroupMenu& moveGroupMenu() {
  static MoveGroupMenu menu;
  return menu;
}

// Builds a body with a single number, for example {"equipmentId":7}.
std::string idBody(const char* key, int equipmentId) {
  Json::Value body(Json::objectValue);
  body[key] = equipmentId;
  return jsonToString(body);
}

}  // namespace

void MenuBase::showRenameDialog(bool withClickReport) {
  // The reduced card menu passes false, so a rename from there is not reported.
  if (withClickReport) reportClick("PC_CLICK_CLOUD_MACHINE_CONTEXT_MENU_RENAME");
  const std::shared_ptr<PadInfo> pad = padInfoHolder();
  if (!pad) return;
  askNameInWindow(getOwnerHwnd(), L"重命名", utils::utf8ToWide(pad->padName),
                  weakFlag.ToWeakCallback([this](const std::wstring& name) { reqRenamePad(utils::wideToUtf8(name)); }));
}

void MenuBase::reqRenamePad(const std::string& newName) {
  // The name arrives after the dialog, when the owner may no longer hold a device.
  if (!padInfoHolder()) return;
  Json::Value body(Json::objectValue);
  body["padName"] = newName;
  body["equipmentId"] = padInfoHolder()->equipmentId;
  postOperation("/userEquipment/updateUserEquipment", jsonToString(body), [](const Json::Value&) { refreshDeviceList(); });
}

void MenuBase::confirmDeleteDevice() {
  reportClick("PC_CLICK_CLOUD_MACHINE_CONTEXT_MENU_DELETE_DEVICE");
  devices_ui::askBox(getOwnerHwnd(), L"系统提示", L"删除设备将停止计费，云机数据将被清空，请谨慎删除！", L"确认", L"取消",
                     weakFlag.ToWeakCallback([this](nim_comp::MsgBoxRet ret, bool) {
                       // The device is read when the box is answered, not when it opens, so the
                       // request concerns whatever the owner holds then.
                       if (ret == nim_comp::kMsgBtnYes && padInfoHolder()) reqDeleteDevice(padInfoHolder()->equipmentId);
                     }));
}

void MenuBase::reqDeleteDevice(int equipmentId) {
  // The follow-up captures nothing of this object, so it needs no weak callback and may run on the
  // worker.
  postOperation("/kcCloudOper/deleteUserEquipmentV1", idBody("equipmentId", equipmentId),
                [](const Json::Value&) { refreshDeviceList(); });
}

void MenuBase::showMoveGroupMenu(ui::Control* item) {
  // Entering the item again while the sub-menu is open only shows the existing window.
  if (nim_comp::CMenuWnd* open = moveGroupMenu().live()) {
    open->ShowWindow(true, false);
    return;
  }
  auto* menu = new nim_comp::CMenuWnd(getOwnerHwnd());
  if (!menu->Init(L"kavo/group_list_menu.xml", L"xml", menuSubPopupPoint(item), nim_comp::kMenuDefaultPosition, true)) {
    return;
  }
  menu->SetText(kSubMenuTitle);
  // Recorded only after Init succeeded, so live() does not hand out a window that failed to build.
  moveGroupMenu() = {menu, menu->GetWeakFlag()};
  auto* list = dynamic_cast<ui::Box*>(menu->FindControl(L"listbox_group"));
  // The groups are gathered inside the block and the controls built after it, so the device tables
  // are not held during UI work. The shared pointers keep the records valid once the tables are
  // released.
  std::vector<std::shared_ptr<GroupInfo>> groups;
  {
    auto tables = GlobalData::instance().devices();
    for (const int id : tables->groupIds) {
      if (auto group = tables->findGroup(id); group && group->groupId != -3) groups.push_back(group);
    }
  }
  for (const auto& group : groups) {
    if (!list) break;
    ui::Box* element = ui::GlobalManager::CreateBox(L"kavo/menu/group_list_menu_item.xml", [](const std::wstring& tag) {
      return tag == L"MenuElement" ? static_cast<ui::Control*>(new nim_comp::CMenuElementUI()) : nullptr;
    });
    if (!element) continue;
    list->Add(element);
    if (auto* label = dynamic_cast<ui::Label*>(element->FindSubControl(L"label_group"))) {
      label->SetText(utils::utf8ToWide(group->groupName));
    }
    // The handler holds its own reference to the group, so a list reload cannot invalidate it, but
    // looks up the device at the click.
    element->AttachButtonDown(weakFlag.ToWeakCallback([this, group](ui::EventArgs*) {
      if (padInfoHolder()) reqMoveGroup(padInfoHolder()->equipmentId, group->groupId, 3);
      return true;
    }));
  }
  menu->Show();
}

void MenuBase::hideMoveGroupMenu() {
  nim_comp::CMenuWnd* open = moveGroupMenu().live();
  if (!open) return;
  // The pointer leaves the menu item on its way into the sub-menu; closing then would make the
  // groups unreachable, so the window stays while the cursor is inside it.
  if (open->GetPos().IsPointIn(ui::GetBackend().GetCursorPos())) return;
  closeMoveGroupMenu();
}

void MenuBase::closeMoveGroupMenu() {
  // With no live window nothing is destroyed and the record is merely cleared, so repeated calls
  // do no harm.
  if (nim_comp::CMenuWnd* open = moveGroupMenu().live()) open->DestroyWindow();
  moveGroupMenu() = {};
}

void MenuBase::reqMoveGroup(int equipmentId, int groupId, int operateType) {
  Json::Value body(Json::objectValue);
  // Appending to a new JSON member makes it an array, giving
  // {"equipmentList":[7],"newGroupId":2,"operateType":3} for device 7 and group 2.
  body["equipmentList"].append(equipmentId);
  body["newGroupId"] = groupId;
  body["operateType"] = operateType;
  // Created here and posted from the reply, so it runs on the UI thread and does nothing if the
  // owner has gone.
  auto done = weakFlag.ToWeakCallback([this] { onMoveGroupDone(); });
  postOperation("/userPadGroup/operateUserPadGroup", jsonToString(body), [done](const Json::Value&) {
    refreshDeviceList();
    // The selection flags are the UI thread's: the grid and the rows read and write them there.
    nbase::PostTask(0, done);
  });
}

void MenuBase::onMoveGroupDone() {
  if (const std::shared_ptr<PadInfo>& pad = padInfoHolder()) {
    // Under the device tables' lock: the macro player reads the ticks on its own thread.
    auto tables = GlobalData::instance().devices();
    pad->selected = false;
    pad->shown = false;
  }
}

ui::UiPoint MenuBase::menuSubPopupPoint(ui::Control* item) {
  if (!item || !item->GetWindow()) return ui::GetBackend().GetCursorPos();
  const ui::UiRect window = item->GetWindow()->GetPos();
  const ui::UiRect rect = item->GetPos();
  // The item's rectangle is relative to its window, so the window's origin is added. At 100%
  // scale, a window at (100, 50) and an item with right 200 and top 30 give (292, 70). Without an
  // item or its window, the cursor position is used.
  return {window.left + rect.right + ui::ScaleByDpi(2) - ui::ScaleByDpi(10), window.top + rect.top - ui::ScaleByDpi(10)};
}

void MenuBase::openDeviceManagementPage(bool transfer, int equipmentId) {
  if (!getOwnerHwnd() || equipmentId <= 0) return;
  if (syncRunning()) {
    showToast(L"正在同步操作中，请先关闭同步操作");
    return;
  }
  // Reported before the check for open phone windows, so a transfer refused below still counts as
  // a click, while one stopped by group sync does not.
  reportClick(transfer ? "PC_CLICK_CLOUD_MACHINE_DEVICE_MANAGEMENT_DEVICE_TRANSFER"
                       : "PC_CLICK_CLOUD_MACHINE_DEVICE_MANAGEMENT_DEVICE_AUTHORIZATION");
  // Only a transfer is held back by open phone windows, recognised by their window class names;
  // the authorisation page opens regardless of them.
  if (transfer) {
    for (nim_comp::WindowEx* window : nim_comp::WindowsManager::GetInstance()->GetAllWindows()) {
      if (!window || !window->IsWindow()) continue;
      const std::wstring name = window->GetWindowClassName();
      if (name == L"PadFormBD" || name == L"PadFormVE") {
        showRefusal(L"云机播放窗口已打开，请关闭后再进行操作");
        return;
      }
    }
  }
  const std::string address = AppEnvironment::instance().webHost() + "/quenvar-web-pc/navigationPage?parameterUrl=" +
                              (transfer ? "device/transfer" : "device/authorized") +
                              "&parameter=&equipmentId=" + std::to_string(equipmentId);
  // The embedded browser's web window is not built yet: the page address is where it ends.
  kavo::info("MenuBase::openDeviceManagementPage address={} (no web window)", address);
}

void MenuBase::confirmCancelAuthorization() {
  devices_ui::askBox(getOwnerHwnd(), L"系统提示", L"确定取消授权？", L"确认", L"取消",
                     weakFlag.ToWeakCallback([this](nim_comp::MsgBoxRet ret, bool) {
                       if (ret == nim_comp::kMsgBtnYes) reqCancelAuthorization();
                     }));
}

void MenuBase::reqCancelAuthorization() {
  if (!padInfoHolder()) return;
  Json::Value body(Json::objectValue);
  // The server call takes a list, so the single device is sent as an array of one.
  body["equipmentIds"].append(padInfoHolder()->equipmentId);
  postOperation("/userEquipment/stopEquipmentAuthorize", jsonToString(body),
                [](const Json::Value&) { refreshDeviceList(); });
}

void MenuBase::copyEquipmentId(const std::wstring& deviceIdText) {
  reportClick("PC_CLICK_CLOUD_MACHINE_CONTEXT_MENU_COPY_ID");
  // This is the text the menu item showed, captured when the menu was built.
  win::SetClipboardText(deviceIdText);
  showToast(L"云机ID已复制到剪切板");
}
