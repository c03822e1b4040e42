// The saved-accounts list of the login window.

#include "core/log.h"
#include "core/text_encoding.h"
#include "login/login_form.h"
#include "login/user_db.h"
#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"
#include "shell/menu_box.h"

namespace {

// Shows the accounts saved in the local database in a popup below the phone box and applies a
// click in it to the login fields or the database. A row carries nothing but its index: both click
// handlers load the accounts again and look the index up, so the load has to give the same order
// as when the menu was filled. Either handler ends by closing the open menu.
constexpr int kMaxRows = 10;
constexpr int kRowHeight = 44;

}  // namespace

void LoginForm::showAccountMenu() {
  std::vector<UserInfo> accounts;
  const bool ok = UserDB::instance().loadAccounts(accounts);
  kavo::info("Account source event=history-list source=local-app-db count={} ok={}", accounts.size(), ok);
  if (accounts.empty() || MenuBox::openOne()) return;

  const ui::UiRect window = GetPos();
  const ui::UiRect box = vboxPhone_ ? vboxPhone_->GetPos() : ui::UiRect();
  // The box position is relative to the window, so the window's own position is added to get a
  // screen point. At 100% scaling the popup starts 8 pixels left of the box and 6 above its bottom
  // edge (+2 - 8).
  const ui::UiPoint point{box.left + window.left - ui::ScaleByDpi(8), box.bottom + window.top + ui::ScaleByDpi(2) - ui::ScaleByDpi(8)};

  // The kit owns the popup and deletes it after its final message.
  auto* menu = new MenuBox(GetHWND());
  if (!menu->showAtPoint(L"account_menu.xml", point, MenuBox::kDown, false)) return;
  const int rows = std::min<int>(static_cast<int>(accounts.size()), kMaxRows);
  // Three accounts give 3 * 44 + 12 = 144 here and 160 for the root; from ten accounts on it stays
  // at 452 and 468.
  const int height = rows * kRowHeight + 12;
  if (auto* root = menu->FindControl(L"account_menu_root")) root->SetFixedHeight(height + 16);
  if (auto* panel = menu->FindControl(L"account_menu_panel")) panel->SetFixedHeight(height);
  if (auto* list = menu->FindControl(L"account_menu_list")) list->SetFixedHeight(height);
  for (int i = 0; i < kMaxRows; ++i) {
    auto* row = dynamic_cast<ui::Box*>(menu->FindControl(L"menu_" + std::to_wstring(i)));
    if (!row) continue;
    if (i >= rows) {
      row->SetVisible(false);
      continue;
    }
    if (auto* label = dynamic_cast<ui::Label*>(row->FindSubControl(L"label_phone"))) {
      label->SetText(utils::utf8ToWide(accounts[i].mobilePhone));
    }
    if (auto* remove = row->FindSubControl(L"btn_delete")) {
      remove->SetVisible(true);
      remove->AttachEvent(ui::kEventClick, ToWeakCallback([this, i](ui::EventArgs*) {
        onAccountDeleteClicked(i);
        return false;
      }));
    }
    row->AttachEvent(ui::kEventClick, ToWeakCallback([this, i](ui::EventArgs*) {
      onAccountSelected(i);
      return true;
    }));
  }
  menu->fitToMonitor();
}

void LoginForm::onAccountSelected(int index) {
  std::vector<UserInfo> accounts;
  UserDB::instance().loadAccounts(accounts);
  if (index >= 0 && index < static_cast<int>(accounts.size())) {
    kavo::info("Account source event=history-select source=local-app-db account={}",
               UserDB::maskPhoneForLog(accounts[index].mobilePhone));
    if (richPhone_) richPhone_->SetText(utils::utf8ToWide(accounts[index].mobilePhone));
    // The saved value is the digest the login sends; the field holds what fits of it and the
    // login sends the whole digest while the field is unchanged.
    savedPasswordDigest_ = accounts[index].password;
    if (richPassword_) richPassword_->SetText(utils::utf8ToWide(savedPasswordDigest_));
  }
  if (auto* menu = MenuBox::openOne()) menu->Close(0);
}

// Deletes by phone number, not by index. The menu has to close afterwards because its rows keep
// their old indexes: with A, B, C saved and A deleted, the row showing B would now pick C.
void LoginForm::onAccountDeleteClicked(int index) {
  std::vector<UserInfo> accounts;
  UserDB::instance().loadAccounts(accounts);
  if (index >= 0 && index < static_cast<int>(accounts.size())) {
    const std::string phone = accounts[index].mobilePhone;
    UserDB::instance().deleteAccount(phone);
    // The fields are cleared only while they show the deleted account; another number typed there
    // stays.
    if (richPhone_ && utils::wideToUtf8(richPhone_->GetText()) == phone) {
      richPhone_->SetText(L"");
      if (richPassword_) richPassword_->SetText(L"");
    }
  }
  if (auto* menu = MenuBox::openOne()) menu->Close(0);
}
