// The three device-bar menus (batch, application, more) and the three sub-menus of the batch
// and application menus (reboot, window sort, move to group). Menus are found again by the kit's
// menu class and their window text, so a second click shows the open one. Every rule on the
// selection is applied when an item is chosen, never by hiding items. UI thread only.
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "core/global_data.h"
#include "core/log.h"
#include "core/text_encoding.h"
#include "devices/menu_base.h"
#include "main/main_form.h"
#include "main/menu_entries.h"
#include "platform/kit/components/menu_wnd.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/kit/scroll_box.h"

namespace {

// Builds each menu from an XML skin, then attaches MainForm handlers to its rows by element name,
// so the names here and in the skins must agree. A device-bar button works out a point and opens
// its menu, which activeMenu_ remembers until it closes. Hovering an owner row of the batch menu
// opens that row's sub-menu; entering a different row or closing the menu destroys it through
// closeOtherBatchSubMenus. Choosing a row only calls the matching command handler.
constexpr const wchar_t* kMenuClass = L"MenuWnd";
constexpr const wchar_t* kRebootSubMenu = L"MenuBatchRebootSubWnd";
constexpr const wchar_t* kSortSubMenu = L"BatchWindowSortSubWnd";
constexpr const wchar_t* kGroupSubMenu = L"BatchMoveGroupSubWnd";

// The sub-menu each owner item opens.
struct SubMenu {
  // Element name of the row in the menu skin; it is compared with the name of the row the mouse
  // enters.
  const wchar_t* owner;
  // Window text by which findMenu looks up the open sub-menu.
  const wchar_t* text;
};
// A sub-menu that is not listed here is not closed by closeOtherBatchSubMenus.
constexpr SubMenu kSubMenus[] = {
    {L"menu_batch_reboot", kRebootSubMenu},
    {L"menu_batch_sort", kSortSubMenu},
    {L"menu_batch_group", kGroupSubMenu},
};

// Element names of a row, its icon and its label, with the file stem of the icon.
// showBatchMoreMenu adds the suffixes: more_menu_start becomes
// ../kavo/qv_icons/more_menu_start_default.svg and ../kavo/qv_icons/more_menu_start_hover.svg.
struct MoreItem {
  const wchar_t* item;
  const wchar_t* icon;
  const wchar_t* label;
  const wchar_t* stem;  // below "../kavo/qv_icons/"
};
constexpr MoreItem kMoreItems[] = {
    {L"menu_more_batch_start", L"more_menu_start_icon", L"more_menu_start_label", L"more_menu_start"},
    {L"menu_more_batch_stop", L"more_menu_stop_icon", L"more_menu_stop_label", L"more_menu_stop"},
    {L"menu_more_batch_delete", L"more_menu_delete_icon", L"more_menu_delete_label", L"more_menu_delete"},
    {L"menu_more_batch_reset", L"more_menu_reset_icon", L"more_menu_reset_label", L"more_menu_reset"},
};

// Returns null when no such menu is open or the window found is not a CMenuWnd. A menu can be
// found only after its SetText call, so every builder must make that call.
nim_comp::CMenuWnd* findMenu(const std::wstring& text) {
  return dynamic_cast<nim_comp::CMenuWnd*>(ui::Window::FindTopWindow(kMenuClass, text));
}

void destroyMenu(const std::wstring& text) {
  if (nim_comp::CMenuWnd* menu = findMenu(text)) menu->DestroyWindow();
}

// Walks the control tree depth first, parents before children. The two casts are tested
// independently because an element can itself be a box with further elements inside.
void forEachMenuElement(ui::Control* control, const std::function<void(nim_comp::CMenuElementUI*)>& visit) {
  if (!control) return;
  if (auto* element = dynamic_cast<nim_comp::CMenuElementUI*>(control)) visit(element);
  if (auto* box = dynamic_cast<ui::Box*>(control)) {
    for (int i = 0; i < box->GetCount(); ++i) forEachMenuElement(box->GetItemAt(static_cast<std::size_t>(i)), visit);
  }
}

}  // namespace

// ---- device-bar buttons ----

namespace {

// Below the button, its centre 114 DPI-scaled pixels right of the menu's left edge.
ui::UiPoint menuPointBelow(const MainForm& form, ui::Control* button) {
  const ui::UiPoint at = form.controlScreenPosition(button);
  const ui::UiRect pos = button->GetPos();
  // For a button at (500, 200) that is 80 wide and 30 high, at 100% scaling, this gives x = 500 +
  // 40 - 114 = 426 and y = 200 + 30 = 230.
  return {at.x + (pos.right - pos.left) / 2 - ui::ScaleByDpi(114), at.y + (pos.bottom - pos.top)};
}

}  // namespace

bool MainForm::onBatchOperationClicked() {
  if (isSyncBlockingOperation()) return true;
  reportClick("PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION");
  if (ui::Control* button = FindControl(L"btn_batch")) {
    showBatchMenu(button, menuPointBelow(*this, button), L"batch_menu.xml", L"BatchMenuWnd");
  }
  return true;
}

bool MainForm::onApplicationOperationClicked() {
  if (isSyncBlockingOperation()) return true;
  reportClick("PC_CLICK_CLOUD_MACHINE_APPLICATION_OPERATION");
  if (ui::Control* button = FindControl(L"btn_application_operations")) {
    showBatchMenu(button, menuPointBelow(*this, button), L"application_menu.xml", L"ApplicationMenuWnd");
  }
  return true;
}

bool MainForm::onBatchMoreClick() {
  if (isSyncBlockingOperation()) return true;
  reportClick("PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_MORE");
  if (ui::Control* button = FindControl(L"btn_more_operations")) showBatchMoreMenu(button, menuPointBelow(*this, button));
  return true;
}

// ---- menus ----

// The kit's menus have no owner control: the main window owns them, and the button's mouse-leave
// handler (main_events.cpp) applies the hover-out rule.
void MainForm::showBatchMenu(ui::Control* /*owner*/, ui::UiPoint point, const std::wstring& file, const std::wstring& text) {
  // A menu that is already open keeps its place and its handlers; the new point is not applied.
  if (nim_comp::CMenuWnd* open = findMenu(text)) {
    open->ShowWindow(true, false);
    return;
  }
  auto* menu = new nim_comp::CMenuWnd(GetHWND());
  // A failed Init leaves before activeMenu_ is set, so that pointer does not refer to a menu that
  // was not built.
  if (!menu->Init(L"kavo/" + file, L"xml", point)) return;
  activeMenu_ = menu;
  menu->AttachWindowClose(ToWeakCallback([this, menu](ui::EventArgs*) {
    // Sub-menus are created without an owner window, so they would not go down with this menu and
    // have to be destroyed here.
    closeOtherBatchSubMenus(L"");
    // The comparison keeps the closing of an older menu from clearing the pointer to a newer one.
    if (activeMenu_ == menu) activeMenu_ = nullptr;
    return true;
  }));
  menu->SetText(text);
  // Clears away sub-menus left over from an earlier menu before this one is shown.
  closeOtherBatchSubMenus(L"");
  // Each element closes the sub-menus of the other rows on entry. Entering menu_batch_reboot keeps
  // the reboot sub-menu and destroys the sort and group ones; entering a row without a sub-menu
  // destroys all three.
  forEachMenuElement(menu->GetRoot(), [this](nim_comp::CMenuElementUI* element) {
    const std::wstring name = element->GetName();
    element->AttachMouseEnter(ToWeakCallback([this, name](ui::EventArgs*) {
      closeOtherBatchSubMenus(name);
      return true;
    }));
  });

  // Names the loaded skin does not have are skipped, which lets one list of rows serve both
  // batch_menu.xml and application_menu.xml.
  auto onSelect = [this, menu](const wchar_t* name, bool (MainForm::*handler)()) {
    if (auto* row = menu->FindMenuElement(name)) {
      row->AttachEvent(ui::kEventSelect, ToWeakCallback([this, handler](ui::EventArgs*) {
        (this->*handler)();
        return true;
      }));
    }
  };
  onSelect(L"menu_batch_create", &MainForm::onBatchCreateClicked);
  onSelect(L"menu_batch_task_list", &MainForm::onBatchTaskListClicked);
  onSelect(L"menu_batch_uninstall_app", &MainForm::onBatchUninstallAppClicked);
  onSelect(L"menu_batch_rename", &MainForm::onBatchRenameClick);
  onSelect(L"menu_batch_renew", &MainForm::onBatchOneClickNewDeviceClick);
  onSelect(L"menu_batch_install", &MainForm::onBatchInstallAppClick);
  onSelect(L"menu_batch_config", &MainForm::onBatchChangeConfigurationClick);
  onSelect(L"menu_batch_change_machine", &MainForm::onBatchExchangeClick);
  onSelect(L"menu_batch_proxy", &MainForm::onProxyPageClicked);
  onSelect(L"menu_batch_capy_id", &MainForm::onBatchCopyIdClick);
  onSelect(L"menu_batch_change_region", &MainForm::onBatchChangeRegionClick);
  onSelect(L"menu_start_app", &MainForm::onBatchStartAppClicked);
  onSelect(L"menu_stop_app", &MainForm::onBatchStopAppClicked);
  onSelect(L"menu_batch_cancel_authorization", &MainForm::onBatchCancelAuthorizationClick);

  using Builder = bool (MainForm::*)(ui::EventArgs*);
  // Makes a row open its sub-menu on hover. The row already carries the mouse-enter handler that
  // closes the others, and this one is added to it. Rows missing from the skin are skipped here
  // too.
  auto subMenuOwner = [this, menu](const wchar_t* name, Builder build, const wchar_t* subText) {
    auto* row = menu->FindMenuElement(name);
    if (!row) return;
    ignoreMenuEntryPresses(row);
    row->AttachMouseEnter(ToWeakCallback([this, build](ui::EventArgs* args) { return (this->*build)(args); }));
    const std::wstring text = subText;
    row->AttachMouseLeave(ToWeakCallback([text](ui::EventArgs*) {
      nim_comp::CMenuWnd* sub = findMenu(text);
      // Leaving the row towards its sub-menu puts the cursor inside the sub-menu, which then stays
      // open. Leaving in any other direction destroys it.
      if (sub && !sub->GetPos().IsPointIn(ui::GetBackend().GetCursorPos())) sub->DestroyWindow();
      return true;
    }));
  };
  subMenuOwner(L"menu_batch_reboot", &MainForm::showBatchRebootMenu, kRebootSubMenu);
  subMenuOwner(L"menu_batch_sort", &MainForm::showWindowSortMenu, kSortSubMenu);
  subMenuOwner(L"menu_batch_group", &MainForm::showMoveGroupMenu, kGroupSubMenu);
  menu->Show();
}

// Works like showBatchMenu, but none of its rows opens a sub-menu, so there are no hover handlers
// and the close handler only has to clear activeMenu_.
void MainForm::showBatchMoreMenu(ui::Control* /*owner*/, ui::UiPoint point) {
  const std::wstring text = L"BatchMoreMenuWnd";
  if (nim_comp::CMenuWnd* open = findMenu(text)) {
    open->ShowWindow(true, false);
    return;
  }
  auto* menu = new nim_comp::CMenuWnd(GetHWND());
  if (!menu->Init(L"kavo/window_more_menu.xml", L"xml", point)) return;
  activeMenu_ = menu;
  menu->AttachWindowClose(ToWeakCallback([this, menu](ui::EventArgs*) {
    if (activeMenu_ == menu) activeMenu_ = nullptr;
    return true;
  }));
  menu->SetText(text);
  for (const MoreItem& item : kMoreItems) {
    const std::wstring stem = std::wstring(L"../kavo/qv_icons/") + item.stem;
    styleMenuItem(menu, item.item, item.icon, item.label, stem + L"_default.svg", stem + L"_hover.svg", false);
  }
  const std::pair<const wchar_t*, bool (MainForm::*)()> items[] = {
      {L"menu_more_batch_start", &MainForm::onBatchPowerOnClick},
      {L"menu_more_batch_stop", &MainForm::onBatchStopRenewalClick},
      {L"menu_more_batch_delete", &MainForm::onBatchDeleteDeviceClick},
      {L"menu_more_batch_reset", &MainForm::onBatchFactoryResetClick},
  };
  for (const auto& [name, handler] : items) {
    if (auto* row = menu->FindMenuElement(name)) {
      // The init-capture makes a copy of the pointer, since C++17 does not let a lambda capture a
      // structured binding by its plain name.
      row->AttachEvent(ui::kEventSelect, ToWeakCallback([this, handler = handler](ui::EventArgs*) {
        (this->*handler)();
        return true;
      }));
    }
  }
  menu->Show();
}

// ---- sub-menus ----

namespace {

// A sub-menu beside its owner item, without an owner window and without taking the focus;
// null when one of that text is open (it is shown again) or the skin does not build.
nim_comp::CMenuWnd* openSubMenu(ui::EventArgs* args, const wchar_t* file, const std::wstring& text) {
  // Returning null for a menu that is already open makes the callers stop early; otherwise a
  // repeated hover would attach every row handler a second time.
  if (nim_comp::CMenuWnd* open = findMenu(text)) {
    open->ShowWindow(true, false);
    return nullptr;
  }
  // The sender of the mouse-enter event is the owner row, and the popup point is worked out from
  // it.
  ui::Control* item = args ? args->pSender : nullptr;
  auto* menu = new nim_comp::CMenuWnd();
  if (!menu->Init(std::wstring(L"kavo/") + file, L"xml", MenuBase::menuSubPopupPoint(item), nim_comp::kMenuDefaultPosition,
                  true)) {
    return nullptr;
  }
  menu->SetText(text);
  return menu;
}

}  // namespace

// The argument is the name of an owner row, not a window text. A name that matches no owner closes
// all three sub-menus.
void MainForm::closeOtherBatchSubMenus(const std::wstring& keep) {
  for (const SubMenu& sub : kSubMenus) {
    if (keep != sub.owner) destroyMenu(sub.text);
  }
}

bool MainForm::showBatchRebootMenu(ui::EventArgs* args) {
  // This runs on hover, so the report goes out each time the mouse enters the row, even if the
  // sub-menu is already open.
  reportClick("PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_RESTART");
  nim_comp::CMenuWnd* menu = openSubMenu(args, L"batch_reboot_menu.xml", kRebootSubMenu);
  if (!menu) return true;
  const std::pair<const wchar_t*, bool (MainForm::*)()> items[] = {
      {L"menu_reboot_immediate", &MainForm::onBatchRestartClick},
      {L"menu_reboot_scheduled", &MainForm::onBatchScheduledRestartClick},
  };
  for (const auto& [name, handler] : items) {
    if (auto* row = menu->FindMenuElement(name)) {
      row->AttachEvent(ui::kEventSelect, ToWeakCallback([this, handler = handler](ui::EventArgs*) {
        (this->*handler)();
        return true;
      }));
    }
  }
  menu->Show();
  return true;
}

bool MainForm::showWindowSortMenu(ui::EventArgs* args) {
  reportClick("PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_WINDOW_SORT");
  nim_comp::CMenuWnd* menu = openSubMenu(args, L"window_sorting_menu.xml", kSortSubMenu);
  if (!menu) return true;
  const std::pair<const wchar_t*, bool (MainForm::*)()> items[] = {
      {L"menu_windows_unchanged", &MainForm::onWindowSortKeepSizeClick},
      {L"menu_windows_big", &MainForm::onWindowSortLargeClick},
      {L"menu_windows_medium", &MainForm::onWindowSortMediumClick},
      {L"menu_windows_small", &MainForm::onWindowSortSmallClick},
      {L"menu_windows_close", &MainForm::onWindowSortCloseAllClick},
  };
  for (const auto& [name, handler] : items) {
    if (auto* row = menu->FindMenuElement(name)) {
      row->AttachEvent(ui::kEventSelect, ToWeakCallback([this, handler = handler](ui::EventArgs*) {
        (this->*handler)();
        return true;
      }));
    }
  }
  menu->Show();
  return true;
}

bool MainForm::showMoveGroupMenu(ui::EventArgs* args) {
  reportClick("PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_MOVE_GROUP");
  nim_comp::CMenuWnd* menu = openSubMenu(args, L"group_list_menu.xml", kGroupSubMenu);
  if (!menu) return true;
  // The groups are copied out as shared pointers, so the tables handle is released before any row
  // is built.
  std::vector<std::shared_ptr<GroupInfo>> groups;
  {
    auto tables = GlobalData::instance().devices();
    for (const int id : tables->groupIds) {
      // Ids without a group record are left out, and so is the group with id -3, which is not
      // offered as a target.
      if (auto group = tables->findGroup(id); group && group->groupId != -3) groups.push_back(group);
    }
  }
  auto* list = dynamic_cast<ui::Box*>(menu->FindControl(L"listbox_group"));
  // Without the list box the error is logged and the menu still opens, only without group rows.
  if (!list) kavo::error("MainForm::showMoveGroupMenu: group_list_menu.xml has no box \"listbox_group\"");
  int rows = 0;
  for (const auto& group : groups) {
    if (!list) break;
    // The callback supplies the kit's menu element for the MenuElement tag; null leaves every
    // other tag to the builder.
    ui::Box* element = ui::GlobalManager::CreateBox(L"kavo/menu/group_list_menu_item.xml", [](const std::wstring& tag) {
      return tag == L"MenuElement" ? static_cast<ui::Control*>(new nim_comp::CMenuElementUI()) : nullptr;
    });
    if (!element) continue;
    list->Add(element);
    // Counts only rows that were really added, so a row whose skin fails to build leaves no gap in
    // the height set below.
    ++rows;
    if (auto* label = dynamic_cast<ui::Label*>(element->FindSubControl(L"label_group"))) {
      label->SetText(utils::utf8ToWide(group->groupName));
    }
    // The handler runs on button down, not on the select event used by the fixed rows. Capturing
    // the shared pointer keeps the group alive even if a list refresh drops it while the menu is
    // open.
    element->AttachButtonDown(ToWeakCallback([this, group](ui::EventArgs*) { return onBatchMoveToGroupClick(group); }));
  }
  // Each row takes 40 up to a limit of 400: 3 groups give 120, 10 give 400, and 12 still give 400.
  if (list) list->SetFixedHeight(std::min(40 * rows, 400));
  // Show measures the menu again, with its rows in.
  menu->Show();
  return true;
}

// ---- window sort items ----

bool MainForm::onWindowSortKeepSizeClick() {
  reportClick("PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_WINDOW_SORT_KEEP_SIZE");
  // The sort items differ only in the number passed here: 0 for unchanged size, 1 large, 2 medium,
  // 3 small and 4 for the close item. The numbers have to stay in step with arrangePadWindows.
  arrangePadWindows(0);
  return true;
}

bool MainForm::onWindowSortLargeClick() {
  reportClick("PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_WINDOW_SORT_LARGE");
  arrangePadWindows(1);
  return true;
}

bool MainForm::onWindowSortMediumClick() {
  reportClick("PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_WINDOW_SORT_MEDIUM");
  arrangePadWindows(2);
  return true;
}

bool MainForm::onWindowSortSmallClick() {
  reportClick("PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_WINDOW_SORT_SMALL");
  arrangePadWindows(3);
  return true;
}

bool MainForm::onWindowSortCloseAllClick() {
  reportClick("PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_WINDOW_SORT_CLOSE_ALL_WINDOWS");
  // Closing takes the same route as the sizes, as one more value of the argument, so a change to
  // arrangePadWindows affects this item too.
  arrangePadWindows(4);
  return true;
}
