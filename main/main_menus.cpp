// The main window's popup menus: sort, device management, account ("more") and view size. Each
// is found again by its title while open, so a second click shows the open one instead of a
// new one. UI thread only.
#include "core/global_data.h"
#include "core/log.h"
#include "core/storage_manager.h"
#include "login/account_form_base.h"
#include "login/switch_accounts_form.h"
#include "main/main_form.h"
#include "main/main_web_pages.h"
#include "main/pad_order.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/components/menu_wnd.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"

namespace {

// Builds the popup menus along one shared path: a show method works out the anchor and gives
// openMenu a set-up function, which styles the rows and attaches their select handlers before the
// menu appears. Constant tables tie a row to its icon and label, and for the sort and view menus
// the table index is also the value passed on when a row is picked. Open menus are kept by title
// with a weak flag, and closing one drops its entry. The settings dialog stands apart: it is held
// in one pointer and brought forward if it is already open.
struct SortItem {
  const wchar_t* item;
  const wchar_t* icon;
  const wchar_t* label;
};
// The index is the sort type that gets applied and stored: picking menu_sort_time_desc, the fourth
// row, calls onSortTypeSelected(3). Reordering the rows would change what a saved sort_type
// selects.
constexpr SortItem kSortItems[] = {
    {L"menu_sort_default", L"sort_icon_default", L"sort_label_default"},
    {L"menu_sort_create_desc", L"sort_icon_create_desc", L"sort_label_create_desc"},
    {L"menu_sort_create_asc", L"sort_icon_create_asc", L"sort_label_create_asc"},
    {L"menu_sort_time_desc", L"sort_icon_time_desc", L"sort_label_time_desc"},
    {L"menu_sort_time_asc", L"sort_icon_time_asc", L"sort_label_time_asc"},
};

struct IconItem {
  const wchar_t* item;
  const wchar_t* icon;
  const wchar_t* label;
  const wchar_t* stem;  // below "../kavo/qv_icons/"
};
constexpr IconItem kManagerItems[] = {
    {L"menu_transfer", L"device_menu_transfer_icon", L"device_menu_transfer_label", L"device_menu_transfer"},
    {L"menu_authorize", L"device_menu_authorize_icon", L"device_menu_authorize_label", L"device_menu_authorize"},
    {L"menu_authorize_management", L"device_menu_management_icon", L"device_menu_management_label",
     L"device_menu_management"},
    {L"menu_device_record", L"device_menu_record_icon", L"device_menu_record_label", L"device_menu_record"},
};
// The index is the cardScale value: 0 is big, 1 medium, 2 small.
constexpr IconItem kViewItems[] = {
    {L"menu_view_big", L"view_size_big_icon", L"view_size_big_label", L"view_size_big"},
    {L"menu_view_medium", L"view_size_medium_icon", L"view_size_medium_label", L"view_size_medium"},
    {L"menu_view_small", L"view_size_small_icon", L"view_size_small_label", L"view_size_small"},
};

// The stem "device_menu_transfer" with the look "hover" gives
// "../kavo/qv_icons/device_menu_transfer_hover.svg".
std::wstring iconPath(const wchar_t* stem, const wchar_t* look) {
  return std::wstring(L"../kavo/qv_icons/") + stem + L"_" + look + L".svg";
}

}  // namespace

nim_comp::CMenuWnd* MainForm::openMenuTitled(const std::wstring& title) const {
  const auto found = menusByTitle_.find(title);
  // The weak flag is tested before the raw pointer is used, because the map may still hold a menu
  // that has been destroyed.
  if (found == menusByTitle_.end() || found->second.second.expired()) return nullptr;
  return found->second.first->IsWindow() ? found->second.first : nullptr;
}

// setUp runs only when a new menu is made. A menu that is still open is shown again as it was
// built, with the selection it had then.
void MainForm::openMenu(const std::wstring& skin, const std::wstring& title, ui::UiPoint anchor,
                        const std::function<void(nim_comp::CMenuWnd*)>& setUp) {
  if (nim_comp::CMenuWnd* open = openMenuTitled(title)) {
    open->ShowWindow(true, false);
    return;
  }
  auto* menu = new nim_comp::CMenuWnd(GetHWND());
  if (!menu->Init(skin, L"xml", anchor)) return;
  menu->SetText(title);
  activeMenu_ = menu;
  menusByTitle_[title] = {menu, menu->GetWeakFlag()};
  menu->AttachWindowClose(ToWeakCallback([this, menu, title](ui::EventArgs*) {
    // Another menu may have been opened since, and closing this one must not clear that one's
    // pointer.
    if (activeMenu_ == menu) activeMenu_ = nullptr;
    const auto found = menusByTitle_.find(title);
    // The title may already belong to a newer menu, so the entry goes only if it still points at
    // the one being closed.
    if (found != menusByTitle_.end() && found->second.first == menu) menusByTitle_.erase(found);
    return true;
  }));
  setUp(menu);
  menu->Show();
}

void MainForm::styleMenuItem(nim_comp::CMenuWnd* menu, const wchar_t* item, const wchar_t* icon, const wchar_t* label,
                             const std::wstring& defaultIcon, const std::wstring& hoverIcon, bool selected) {
  nim_comp::CMenuElementUI* row = menu->FindMenuElement(item);
  ui::Control* iconControl = menu->FindControl(icon);
  auto* labelControl = dynamic_cast<ui::Label*>(menu->FindControl(label));
  // A skin that lacks the row, the icon or the label leaves the whole item unstyled, rather than
  // half of it changing on hover.
  if (!row || !iconControl || !labelControl) return;
  // The icon paths are captured by value: the parameters refer to the caller's temporaries, while
  // the mouse handlers run long after this call has returned.
  auto look = [iconControl, labelControl, defaultIcon, hoverIcon](bool active) {
    iconControl->SetBkImage(active ? hoverIcon : defaultIcon);
    labelControl->SetStateTextColor(ui::kControlStateNormal, active ? L"qv_main_primary_dark" : L"qv_main_text");
  };
  look(selected);
  row->AttachMouseEnter([look](ui::EventArgs*) {
    look(true);
    return true;
  });
  row->AttachMouseLeave([look, selected](ui::EventArgs*) {
    // Leaving goes back to the selected look, not always to the default one, so the row of the
    // current view size stays highlighted after the mouse has passed over it.
    look(selected);
    return true;
  });
}

// ---- sort ----

void MainForm::showSortMenu(ui::Control* button) {
  if (!button) return;
  const ui::UiPoint at = controlScreenPosition(button);
  const ui::UiRect pos = button->GetPos();
  // Centres a menu taken as 228 units wide under the button. At 100% scaling, a button at x 500
  // that is 40 wide gives 500 + 20 - 114 = 406, and y is the button's bottom edge.
  const ui::UiPoint anchor{at.x + (pos.right - pos.left) / 2 - ui::ScaleByDpi(114), at.y + (pos.bottom - pos.top)};
  openMenu(L"kavo/sort_menu.xml", L"MenuWnd", anchor, [this](nim_comp::CMenuWnd* menu) {
    for (int type = 0; type < 5; ++type) {
      const SortItem& item = kSortItems[type];
      // The default order has its own icon, and its highlighted look is named "hover" where the
      // others use "active": sort_list_hover.svg against sort_clock_active.svg.
      const wchar_t* stem = type == 0 ? L"sort_list" : L"sort_clock";
      styleMenuItem(menu, item.item, item.icon, item.label, iconPath(stem, L"default"),
                    iconPath(stem, type == 0 ? L"hover" : L"active"), false);
      if (auto* row = menu->FindMenuElement(item.item)) {
        row->AttachEvent(ui::kEventSelect, ToWeakCallback([this, type](ui::EventArgs*) {
          onSortTypeSelected(type);
          return true;
        }));
      }
    }
  });
}

// A choice made while a sync blocks operations is dropped without being saved. Otherwise the
// normalised type is stored and the card list is run again; that pass compares the type with the
// last one it used, so picking the same order over an unchanged list normally just refreshes the
// filled cards.
void MainForm::onSortTypeSelected(int type) {
  if (isSyncBlockingOperation()) return;
  sortType_ = normaliseSortType(type);
  StorageManager::instance().setInt("sort_type", sortType_);
  initPadControlList();
}

// ---- device management, account and view menus ----

void MainForm::showDeviceManagerMenu(ui::Control* button) {
  if (!button) return;
  const ui::UiPoint at = controlScreenPosition(button);
  const ui::UiRect pos = button->GetPos();
  const ui::UiPoint anchor{at.x + (pos.right - pos.left) / 2 - ui::ScaleByDpi(114), at.y + (pos.bottom - pos.top)};
  openMenu(L"kavo/manager_menu.xml", L"DeviceMenuWnd", anchor, [this](nim_comp::CMenuWnd* menu) {
    if (auto* clone = menu->FindMenuElement(L"menu_device_clone")) {
      clone->AttachEvent(ui::kEventSelect, ToWeakCallback([this](ui::EventArgs*) {
        openDeviceClone();
        return true;
      }));
      clone->SetVisible(false);
    }
    for (const IconItem& item : kManagerItems) {
      styleMenuItem(menu, item.item, item.icon, item.label, iconPath(item.stem, L"default"), iconPath(item.stem, L"hover"),
                    false);
    }
    auto onSelect = [this, menu](const wchar_t* name, std::function<void(MainWebPages&)> action) {
      if (auto* row = menu->FindMenuElement(name)) {
        row->AttachEvent(ui::kEventSelect, ToWeakCallback([this, action](ui::EventArgs*) {
          // webPages_ is tested at the click, not when the menu is built, since the handler runs
          // later.
          if (webPages_) action(*webPages_);
          return true;
        }));
      }
    };
    // This row is wired by hand because its handler passes on the result of
    // onAuthorizationManagementClick, where onSelect returns true whatever the action did.
    if (auto* row = menu->FindMenuElement(L"menu_authorize_management")) {
      row->AttachEvent(ui::kEventSelect, ToWeakCallback([this](ui::EventArgs*) { return onAuthorizationManagementClick(); }));
    }
    onSelect(L"menu_transfer", [](MainWebPages& pages) { pages.onDeviceTransfer(); });
    onSelect(L"menu_authorize", [](MainWebPages& pages) { pages.onDeviceAuthorization(); });
    onSelect(L"menu_device_record", [](MainWebPages& pages) {
      pages.openWebWindow("/quenvar-web-pc/navigationPage?parameterUrl=device/record&parameter=", L"设备记录", 984, 661);
    });
  });
}

void MainForm::showSettingsMenu() {
  if (isSyncBlockingOperation()) return;
  ui::Control* avatar = FindControl(L"btnbox_avatar");
  if (!avatar) return;
  const ui::UiRect window = GetPos();
  const ui::UiRect pos = avatar->GetPos();
  // Here the anchor is the window's origin plus the avatar's position in it. A window at 100 with
  // a 40-wide avatar at 20 gives 100 + 20 + 20 - 114 = 26 at 100% scaling. The 10 units taken off
  // y let the menu overlap the avatar's lower edge.
  const ui::UiPoint anchor{window.left + pos.left + (pos.right - pos.left) / 2 - ui::ScaleByDpi(114),
                           window.top + pos.bottom - ui::ScaleByDpi(10)};
  openMenu(L"kavo/settings_menu.xml", L"MoreMenuWnd", anchor, [this](nim_comp::CMenuWnd* menu) {
    auto onSelect = [this, menu](const wchar_t* name, std::function<void()> action) {
      if (auto* row = menu->FindMenuElement(name)) {
        row->AttachEvent(ui::kEventSelect, ToWeakCallback([action](ui::EventArgs*) {
          action();
          return true;
        }));
      }
    };
    onSelect(L"menu_setting", [this] { openSettings(); });
    onSelect(L"menu_switch", [this] {
      reportClick("PC_CLICK_SETTINGS_SWITCH_ACCOUNT");
      // The modal form opens in a task of its own, so the menu's select handler returns first. The
      // weak callback drops the task if the main window goes meanwhile.
      nbase::PostTask(0, ToWeakCallback([this] {
        auto* form = new SwitchAccountsForm(context_);
        form->Create(GetHWND(), SwitchAccountsForm::kClassName, AccountFormBase::kDialogStyle, 0);
        form->CenterWindow();
        form->ShowModalFake(GetHWND());
      }));
    });
    onSelect(L"menu_exit", [this] { logoutFrom(false); });
    onSelect(L"menu_activation", [this] {
      if (webPages_) webPages_->openActivationPage(false);
    });
    onSelect(L"menu_coupon", [this] {
      reportClick("PC_CLICK_COUPON_HISTORY");
      if (webPages_) {
        webPages_->openWebWindow("/quenvar-web-pc/navigationPage?parameterUrl=coupon/index&parameter=", L"优惠券", 984, 661);
      }
    });
  });
}

void MainForm::showViewMenu(ui::UiPoint anchor) {
  openMenu(L"kavo/card_mode_menu.xml", L"ViewMenuWnd", anchor, [this](nim_comp::CMenuWnd* menu) {
    // Read once, as the menu is built; the rows compare against this copy.
    const int current = GlobalData::instance().viewState()->cardScale;
    for (int scale = 0; scale < 3; ++scale) {
      const IconItem& item = kViewItems[scale];
      styleMenuItem(menu, item.item, item.icon, item.label, iconPath(item.stem, L"default"), iconPath(item.stem, L"active"),
                    scale == current);
      if (auto* row = menu->FindMenuElement(item.item)) {
        // The row is marked before its select handler is attached, so marking it cannot call
        // onCardScaleChanged.
        if (scale == current) row->SetSelectedState(true);
        row->AttachEvent(ui::kEventSelect, ToWeakCallback([this, scale](ui::EventArgs*) {
          onCardScaleChanged(scale);
          return true;
        }));
      }
    }
  });
}

// ---- settings dialog ----

void MainForm::openSettings() {
  if (controlsLocked_) return;
  if (isSyncBlockingOperation()) return;
  // One settings dialog at a time: an open one is restored and brought to the front instead of
  // asking the factory for another.
  if (settingsDialog_ && settingsDialog_->IsWindow()) {
    settingsDialog_->Restore();
    settingsDialog_->ActiveWindow();
    return;
  }
  if (!settingsFactory_) return;
  ui::Window* dialog = settingsFactory_(this);
  // A dialog without a window is deleted here, before settingsDialog_ or the close handler refers
  // to it. Deleting a null result does nothing.
  if (!dialog || !dialog->IsWindow()) {
    delete dialog;
    return;
  }
  settingsDialog_ = dialog;
  dialog->AttachWindowClose(ToWeakCallback([this](ui::EventArgs*) {
    onSettingsClosed();
    return true;
  }));
  dialog->CenterWindow();
  // Placed once the dialog is centred and before it is shown; onSettingsClosed removes it again.
  placeSettingsDragProxy();
  dialog->ShowModalFake(GetHWND());
  dialog->ActiveWindow();
}

void MainForm::onSettingsClosed() {
  destroySettingsDragProxy();
  settingsDialog_ = nullptr;
}
