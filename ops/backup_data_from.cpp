/*
 * Lets the user name a backup of one phone and asks the service to create it. The confirm button
 * leads through onConfirmBackup to reqCreateBackup, and waiting_ is busy from the send until the
 * outcome arrives. Once the user answers yes to the success notice, a new backups window opens and
 * the dialog closes with kBackupStartedCode. OnClose reads that code to decide whether the
 * selection window comes back. The two window handles are set from outside, so each is tested
 * before use.
 */
#include "ops/backup_data_from.h"

#include "core/json_utils.h"
#include "core/string_utils.h"
#include "core/text_encoding.h"
#include "ops/device_clone_from.h"
#include "ops/ops_notices.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"

namespace {

// The phone's name and ID as the labels show them; the format itself when the text would be
// longer than 259 characters.
std::wstring formatLabel(const std::wstring& format, const std::wstring& value) {
  std::wstring text = format;
  // The format must contain %s: without it find gives npos and replace throws std::out_of_range.
  text.replace(text.find(L"%s"), 2, value);
  return text.size() > 259 ? format : text;
}

// A stored handle can outlast its window, so besides being non-null it must still map to a toolkit
// window object.
bool liveWindow(HWND hwnd) { return hwnd && ui::Window::FromHWND(hwnd); }

void showAgain(HWND hwnd) {
  if (liveWindow(hwnd)) ui::Window::FromHWND(hwnd)->ShowWindow(true, true);
}

}  // namespace

BackupDataFrom::BackupDataFrom(std::int32_t equipmentId, std::string padName, HttpManager& http, std::string apiBase)
    : equipmentId_(equipmentId), padName_(std::move(padName)), http_(http), apiBase_(std::move(apiBase)) {}

void BackupDataFrom::InitWindow() {
  input_ = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_input"));
  if (input_) {
    input_->AttachTextChange(ToWeakCallback([this](ui::EventArgs*) {
      onNameChanged();
      return true;
    }));
  }
  if (auto* confirm = FindControl(L"btn_confirm_backup")) {
    confirm->AttachClick(ToWeakCallback([this](ui::EventArgs*) {
      onConfirmBackup();
      return true;
    }));
  }
  if (auto* name = dynamic_cast<ui::Label*>(FindControl(L"label_could_name"))) {
    name->SetText(formatLabel(L"云机名称：%s", utils::utf8ToWide(padName_)));
  }
  if (auto* id = dynamic_cast<ui::Label*>(FindControl(L"label_could_id"))) {
    id->SetText(formatLabel(L"云机ID：%s", utils::normalizePhone(std::to_wstring(equipmentId_))));
  }
}

LRESULT BackupDataFrom::OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  // Any close code other than kBackupStartedCode, cancelling included, brings the selection window
  // back.
  if (wParam != kBackupStartedCode) showAgain(selection_);
  // The selection window takes input again only when no other modal window still holds it.
  ReleaseModalOwner(true);
  return nim_comp::WindowEx::OnClose(uMsg, wParam, lParam, bHandled);
}

void BackupDataFrom::onNameChanged() {
  if (!input_) return;
  std::wstring text = input_->GetText();
  std::erase_if(text, [](wchar_t c) { return c == L' ' || c == L'\n'; });
  // Writing back only when something was removed keeps clean text untouched, so a change event
  // raised by SetText ends at this comparison.
  if (text != input_->GetText()) input_->SetText(text);
}

void BackupDataFrom::onConfirmBackup() {
  if (waiting_.busy()) return;
  const std::wstring name = input_ ? input_->GetText() : std::wstring();
  // onNameChanged strips spaces and line feeds while the user types, so a name made only of those
  // arrives here empty.
  if (name.empty()) {
    nbase::PostTask(0, ToWeakCallback([this] { ops_ui::showTipBox(GetHWND(), L"备份名称，不能为空！"); }));
    return;
  }
  reqCreateBackup(utils::wideToUtf8(name));
}

void BackupDataFrom::reqCreateBackup(const std::string& name) {
  Json::Value body(Json::objectValue);
  body["equipmentId"] = equipmentId_;
  body["backName"] = name;
  body["storageSize"] = 0;
  waiting_.begin();
  ops_req::post(http_, apiBase_ + "/padmanage/padClone/createBack", jsonToString(body),
                ToWeakCallback([this](const ops_req::Outcome& outcome) {
                  // Ends the wait before looking at the outcome, so a refused backup can be
                  // confirmed again from the same dialog.
                  waiting_.end();
                  if (outcome.kind == ops_req::Outcome::kRefused) {
                    ops_ui::showTipBox(GetHWND(), outcome.message);
                  } else if (outcome.kind == ops_req::Outcome::kAccepted) {
                    ops_ui::showTipBox(GetHWND(), L"云机备份中，请耐心等待~",
                                       ToWeakCallback([this](nim_comp::MsgBoxRet ret, bool) {
                                         if (ret != nim_comp::kMsgBtnYes) return;
                                         // Opened first: the dialog's own close may end it at once.
                                         openBackupList();
                                         Close(kBackupStartedCode);
                                       }));
                  }
                }));
}

// The selection window and the backups window that opened it stay hidden behind the new one.
void BackupDataFrom::openBackupList() {
  // If the window that opened the selection has gone meanwhile, the new window is created without
  // an owner.
  HWND owner = liveWindow(backupsOwner_) ? backupsOwner_ : nullptr;
  auto* form = new DeviceCloneFrom(http_, apiBase_);
  form->Create(owner, L"DeviceCloneFrom", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0);
  form->CenterWindow();
  form->ShowModalFake(owner);
}
