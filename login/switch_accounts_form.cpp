/*
 * Lists the accounts UserDB holds, lets one be ticked and logs in with that row's phone and
 * digest. btn_yes reads the table again and takes the row at selectedIndex_, so the list and the
 * query must keep the same order. The request ends in a result, a failure or no reply, each posted
 * to the UI thread and dropped if the window has gone. A good result updates the session, then the
 * settings, then the database; switchOver comes last, after a notice if a write failed.
 */
#include "login/switch_accounts_form.h"

#include "core/crypto_utils.h"
#include "core/event_bus.h"
#include "core/format_wstring.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/storage_manager.h"
#include "core/system_info.h"
#include "core/text_encoding.h"
#include "login/notice_box.h"
#include "login/user_db.h"
#include "net/request_outcome.h"
#include "net/http_manager.h"
#include "net/reply_rules.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/scroll_box.h"

SwitchAccountsForm::SwitchAccountsForm(LoginContext context) : context_(std::move(context)) {}

void SwitchAccountsForm::InitWindow() {
  if (auto* no = FindControl(L"btn_no")) no->AttachEvent(ui::kEventClick, [this](ui::EventArgs*) {
    Close(1);
    return true;
  });
  if (auto* yes = FindControl(L"btn_yes")) yes->AttachEvent(ui::kEventClick, [this](ui::EventArgs*) {
    onLoginClicked();
    return true;
  });
  accountList_ = dynamic_cast<ui::ListBox*>(FindControl(L"switch_account_list"));
  if (accountList_) {
    accountList_->SetMouseEnabled(true);
    accountList_->SetMouseChildEnabled(true);
  }
  fillAccountList();
}

void SwitchAccountsForm::fillAccountList() {
  if (!accountList_) return;
  accountList_->RemoveAll();
  // The tick and the kept pointers belong to the old rows, so they are reset before the rebuild;
  // after a deletion nothing is ticked.
  selectedIndex_ = -1;
  addAccounts_ = nullptr;
  std::vector<UserInfo> accounts;
  UserDB::instance().loadAccounts(accounts);
  // One slot per row, null where the skin has no chkbox_show; the select handler skips those.
  rowCheckBoxes_.assign(accounts.size(), nullptr);
  for (std::size_t row = 0; row < accounts.size(); ++row) {
    const UserInfo account = accounts[row];
    auto* item = new ui::ListContainerElement();
    ui::GlobalManager::FillBox(item, L"kavo/switch_accounts_list_item.xml");
    auto* remove = item->FindSubControl(L"btn_swith_accounts_delete");
    auto* check = dynamic_cast<ui::CheckBox*>(item->FindSubControl(L"chkbox_show"));
    auto* image = item->FindSubControl(L"image_swith_accounts_check");
    // The phone is captured by value because account ends with this pass of the loop. Deletion
    // goes by phone, so it covers each row with that number, whatever its user id.
    if (remove) remove->AttachEvent(ui::kEventClick, [this, phone = account.mobilePhone](ui::EventArgs*) {
      UserDB::instance().deleteAccount(phone);
      // Rebuilt after the click has finished with the row it came from.
      nbase::PostTask(0, ToWeakCallback([this] { fillAccountList(); }));
      return false;
    });
    if (check) {
      rowCheckBoxes_[row] = check;
      check->Selected(false, false);
      const int index = static_cast<int>(row);
      // Makes the boxes behave as one choice: ticking row 2 stores 2 and clears the others. The
      // index is stored before the loop, so this relies on Selected(false, false) not raising the
      // unselect handler, which would set it back to -1.
      check->AttachSelect([this, index](ui::EventArgs*) {
        selectedIndex_ = index;
        for (std::size_t i = 0; i < rowCheckBoxes_.size(); ++i) {
          if (static_cast<int>(i) != index && rowCheckBoxes_[i]) rowCheckBoxes_[i]->Selected(false, false);
        }
        return true;
      });
      check->AttachUnSelect([this](ui::EventArgs*) {
        selectedIndex_ = -1;
        return true;
      });
    }
    if (auto* phone = dynamic_cast<ui::Label*>(item->FindSubControl(L"label_swith_accounts_phone"))) {
      phone->SetText(utils::utf8ToWide(account.mobilePhone));
    }
    if (auto* id = dynamic_cast<ui::Label*>(item->FindSubControl(L"label_swith_accounts_id"))) {
      id->SetText(L"ID：" + std::to_wstring(account.userId));
    }
    // Row 0 is the latest login, as the query sorts by login_date descending. It shows the check
    // image in place of the delete button, and its disabled box leaves ticking to rows 1 and up.
    const bool top = row == 0;
    if (check) check->SetEnabled(!top);
    item->SetClass(top ? L"list_switch_accounts_topitem" : L"listitem");
    if (image) image->SetVisible(top);
    if (remove) remove->SetVisible(!top);
    accountList_->Add(item);
  }
  auto* add = new ui::ListContainerElement();
  ui::GlobalManager::FillBox(add, L"kavo/add_accounts_list_item.xml");
  addAccounts_ = dynamic_cast<ui::CheckBox*>(add->FindSubControl(L"add_accounts"));
  if (addAccounts_) {
    addAccounts_->Selected(false, false);
    // This box serves as a button and is kept out of rowCheckBoxes_, so ticking it leaves
    // selectedIndex_ alone and goes straight to the exit event.
    addAccounts_->AttachSelect([this](ui::EventArgs*) {
      Close(1);
      EventBus<>::instance().post("EVENT_EXIT_LOGIN");
      return true;
    });
  }
  add->SetClass(L"listitem");
  accountList_->Add(add);
}

void SwitchAccountsForm::onLoginClicked() {
  if (selectedIndex_ == -1) {
    // Posted so that the notice opens after this click handler has returned.
    nbase::PostTask(0, ToWeakCallback([this] { login_ui::showNoticeBox(this, L"请选择一个账号，再点击登录"); }));
    return;
  }
  std::vector<UserInfo> accounts;
  UserDB::instance().loadAccounts(accounts);
  // The table is read afresh and may be shorter than the list on screen: with three rows left,
  // index 3 fails the test and the click does nothing.
  if (selectedIndex_ < static_cast<int>(accounts.size())) loginWithAccount(accounts[selectedIndex_]);
}

// Judges by shape alone: exactly 32 hex digits in either case. A text of 31 characters, or one
// containing a 'g', counts as clear text, and the callers hash it.
bool SwitchAccountsForm::isMd5Hex(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

void SwitchAccountsForm::loginWithAccount(const UserInfo& account) {
  const std::string phone = account.mobilePhone;
  const std::string password = account.password;
  ui::Box* root = GetRoot();
  // Tips already on screen are left as they are, so another click does not stack a second box. The
  // name set below is how the reply handlers find the box to remove it.
  if (root && !root->FindSubControl(L"LoadingTips")) {
    auto* tips = new ui::Box();
    if (ui::GlobalManager::FillBox(tips, L"kavo/main_loading_tips.xml")) {
      tips->SetName(L"LoadingTips");
      root->Add(tips);
    } else {
      // The box was not added to the root, so it is still owned here.
      delete tips;
    }
  }
  Json::Value body(Json::objectValue);
  body["mobilePhone"] = phone;
  body["loginType"] = 1;
  // Hashing a stored digest again would send the MD5 of an MD5, which is not the password's
  // digest.
  body["password"] = isMd5Hex(password) ? password : Md5HexOfString(password);
  body["cpu"] = utils::getCpuName();
  body["gpu"] = utils::getGpuName();
  body["osVersion"] = utils::getWindowsVersionName();
  body["deviceId"] = utils::getDeviceId();
  body["osName"] = "Windows";
  body["deviceModel"] = utils::getWindowsVersionName();
  body["brand"] = "Windows";
  body["totalmem"] = std::to_string(utils::getTotalMemory());
  // If the callbacks are released without either having run, the outcome posts onNoReply;
  // otherwise the loading tips would stay up with no message. The weak callback is made here,
  // while the window surely exists.
  auto outcome = RequestOutcome::make([weak = ToWeakCallback([this] { onNoReply(); })] { nbase::PostTask(0, weak); });
  context_.http->http_post_public(
      context_.url("/user/login"), jsonToString(body),
      outcome->success([weak = GetWeakFlag(), this, phone, password](const Json::Value& reply) {
        nbase::PostTask(0, nbase::WeakCallback(weak, [this, reply, phone, password] { onLoginResult(reply, phone, password); }));
      }),
      outcome->failure([weak = GetWeakFlag(), this](int, const std::wstring& message) {
        nbase::PostTask(0, nbase::WeakCallback(weak, [this, message] { onLoginFailed(message); }));
      }));
}

void SwitchAccountsForm::onNoReply() {
  // Silence brings no message of its own, so the network state picks the text: an active network
  // error gives kNetwork, anything else kBadFormat.
  onLoginFailed(context_.http->isNetworkErrorActive() ? reply_text::kNetwork : reply_text::kBadFormat);
}

void SwitchAccountsForm::onLoginFailed(const std::wstring& message) {
  // The tips go before the notice opens. selectedIndex_ is kept, so btn_yes can try the same
  // account again.
  if (ui::Box* root = GetRoot()) {
    if (auto* tips = root->FindSubControl(L"LoadingTips")) root->Remove(tips);
  }
  login_ui::showNoticeBox(this, message, L"登录失败");
}

void SwitchAccountsForm::onLoginResult(const Json::Value& reply, const std::string& phone, const std::string& password) {
  if (ui::Box* root = GetRoot()) {
    if (auto* tips = root->FindSubControl(L"LoadingTips")) root->Remove(tips);
  }
  const Json::Value& data = jsonMember(reply, "data");
  // Tested before anything is stored: a userId of 0 or an empty token leaves the session, the
  // settings and the database untouched.
  if (jsonInt64(data, "userId") <= 0 || jsonString(data, "token").empty()) {
    // A reply without an account cannot open a session: it fails like any unreadable reply.
    login_ui::showNoticeBox(this, reply_text::kBadFormat, L"登录失败");
    return;
  }
  // Starts from a copy of the session's user, so fields not assigned below keep their present
  // values.
  UserInfo user = *GlobalData::instance().user();
  user.userId = jsonInt64(data, "userId");
  user.openId = jsonString(data, "openId");
  user.token = jsonString(data, "token");
  user.nickName = jsonString(data, "nickName");
  user.userImg = jsonString(data, "userImg");
  user.accountBalance = jsonInt64(data, "accountBalance");
  user.couponNumber = jsonInt(data, "couponNumber");
  user.showModifyPassword = jsonInt(data, "showModifyPassword");
  user.mobilePhone = phone;
  // What the database held: the digest the request sent (an older clear entry becomes one).
  user.password = isMd5Hex(password) ? password : Md5HexOfString(password);
  GlobalData::instance().updateUser([&user](UserInfo& session) { session = user; });
  // The account's balance and password flag stay as they were in the settings.
  StorageManager& storage = StorageManager::instance();
  // Each write is an argument evaluated before firstFailure is called, so the later ones are still
  // tried after one has failed.
  WriteFailure stored = storage.setInt64("userId", user.userId);
  stored = firstFailure(stored, storage.setString("mobilePhone", phone));
  stored = firstFailure(stored, storage.setString("token", user.token));
  stored = firstFailure(stored, storage.setString("nickName", user.nickName));
  stored = firstFailure(stored, storage.setString("userImg", user.userImg));
  stored = firstFailure(stored, storage.setInt("couponNumber", user.couponNumber));
  stored = firstFailure(stored, storage.setInt("autoLogin", 1));
  WriteFailure saved = WriteFailure::kNone;
  // Saving also stamps a new login_date, which is what brings this account to the top of the next
  // list.
  UserDB::instance().saveAccount(user, &saved);
  stored = firstFailure(stored, saved);
  if (stored != WriteFailure::kNone) {
    // Told before the restart, which would take any box with it: the restarted client may not
    // open the account it could not keep.
    login_ui::showNoticeBox(this, writeFailureMessage(StoredThing::kAccount, stored), L"系统提示",
                            ToWeakCallback([this](nim_comp::MsgBoxRet) { switchOver(); }));
    return;
  }
  switchOver();
}

// Reached directly when the writes succeeded, or from the notice's callback when one failed.
void SwitchAccountsForm::switchOver() {
  Close(1);
  EventBus<>::instance().post("EVENT_SWITCH_ACCOUNTS");
}
