/*
 * Runs the backups window: one main tab lists the backups, the other the clone restores on four
 * pages by state. Opening or switching a tab fetches its list anew; the reply is parsed into
 * backups_ or clones_ and the rows are built from that. Creating a backup first asks the service
 * whether it may, then opens the phone picker, while a backup row's start button opens the same
 * picker in restore mode. The window hides and releases its owner while the picker is up, and the
 * picker calls showAfterPicker() when it closes. Each waiting_.begin() needs its end() in the
 * reply, whatever the outcome.
 */
#include "ops/device_clone_from.h"

#include <atomic>

#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/process_helpers.h"
#include "core/string_utils.h"
#include "core/text_encoding.h"
#include "net/http_manager.h"
#include "ops/clone_cloud_select_from.h"
#include "ops/ops_notices.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/kit/scroll_box.h"

namespace {

constexpr const char* kEmptyObject = R"({"":""})";
constexpr DWORD kDialogStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// Each window gets an id of its own, DeviceCloneFrom1, then DeviceCloneFrom2 and so on. The atomic
// counter keeps the numbers distinct even across threads.
std::wstring nextWindowId() {
  static std::atomic<int> sequence{0};
  return L"DeviceCloneFrom" + std::to_wstring(++sequence);
}

ui::Label* labelIn(ui::Box* row, const wchar_t* name) { return dynamic_cast<ui::Label*>(row->FindSubControl(name)); }

void setText(ui::Box* row, const wchar_t* name, const std::wstring& text) {
  if (auto* label = labelIn(row, name)) label->SetText(text);
}

// The state label of a backup or a restore: 1 in progress, 2 succeeded, 4 failed.
void showState(ui::Label* label, int status, const wchar_t* inProgress) {
  if (!label) return;
  switch (status) {
    case 1:
      label->SetText(inProgress);
      label->SetStateTextColor(ui::kControlStateNormal, L"delay_yellow");
      break;
    case 2:
      label->SetText(L"成功");
      label->SetStateTextColor(ui::kControlStateNormal, L"delay_green");
      break;
    case 4:
      label->SetText(L"失败");
      label->SetStateTextColor(ui::kControlStateNormal, L"delay_red");
      break;
    // Any other code, 3 for example, empties the text and leaves the colour as it was.
    default:
      label->SetText(L"");
  }
}

ui::ListContainerElement* addRow(ui::ListBox* list, const wchar_t* skin) {
  auto* row = new ui::ListContainerElement();
  ui::GlobalManager::FillBox(row, skin);
  list->Add(row);
  row->SetClass(L"listitem");
  return row;
}

std::wstring shortPadCode(const CloneRecord& record) {
  const auto& config = GlobalData::instance().commonConfig();
  // The short form's length depends on the supplier type, and types "2" and "4" share one setting.
  // It stays 0 when the common config is not there or the type is none of these.
  int n = 0;
  if (config) {
    if (record.supplierType == "1") n = config->baiduShortNumber;
    else if (record.supplierType == "2" || record.supplierType == "4") n = config->volcanoShortNumber;
    else if (record.supplierType == "7") n = config->qiracoreShortNumber;
  }
  return utils::tail(utils::utf8ToWide(record.padCode), n);
}

}  // namespace

DeviceCloneFrom::DeviceCloneFrom(HttpManager& http, std::string apiBase)
    : http_(http), apiBase_(std::move(apiBase)), windowId_(nextWindowId()) {}

void DeviceCloneFrom::InitWindow() {
  mainTabs_ = dynamic_cast<ui::TabBox*>(FindControl(L"tabbox_list"));
  if (mainTabs_) mainTabs_->SelectItem(0);
  recordTabs_ = dynamic_cast<ui::TabBox*>(FindControl(L"tabbox_list_record_type"));
  if (recordTabs_) recordTabs_->SelectItem(0);
  backupsList_ = dynamic_cast<ui::ListBox*>(FindControl(L"listbox_backups"));
  // The index is the page number used throughout: 0 all, 1 in progress, 2 succeeded, 3 failed.
  // These names, tabNames and the record tab's pages must keep the same order.
  const wchar_t* const listNames[4] = {L"listbox_clone_all", L"listbox_cloneing", L"listbox_clone_success",
                                       L"listbox_clone_fail"};
  for (int i = 0; i < 4; ++i) cloneLists_[i] = dynamic_cast<ui::ListBox*>(FindControl(listNames[i]));
  fillBackupList();
  fillCloneRecordList(0);

  // Attaches an action to a tab header and skips a header the skin does not have. The action is
  // copied into the callback, since this helper's parameter ends with the call.
  auto onSelect = [this](const wchar_t* name, std::function<void()> action) {
    if (auto* option = dynamic_cast<ui::Option*>(FindControl(name))) {
      option->AttachSelect(ToWeakCallback([action](ui::EventArgs*) {
        action();
        return true;
      }));
    }
  };
  onSelect(L"label_backups", [this] { showBackups(); });
  onSelect(L"label_clone_record", [this] {
    if (mainTabs_) mainTabs_->SelectItem(1);
    // Coming back to this tab starts at page 0, so the fetch and the selected record page must
    // both be 0.
    fillCloneRecordList(0);
    if (recordTabs_) recordTabs_->SelectItem(0);
  });
  const wchar_t* const tabNames[4] = {L"label_clone_all", L"label_cloneing", L"label_clone_success", L"label_clone_fail"};
  for (int page = 0; page < 4; ++page) onSelect(tabNames[page], [this, page] { showCloneRecords(page); });
  const std::pair<const wchar_t*, const wchar_t*> colours[] = {
      {L"label_cloneing", L"delay_yellow"}, {L"label_clone_success", L"delay_green"}, {L"label_clone_fail", L"delay_red"}};
  for (const auto& [name, colour] : colours) {
    if (auto* label = dynamic_cast<ui::Label*>(FindControl(name))) label->SetStateTextColor(ui::kControlStateNormal, colour);
  }
  // Puts the counts into the captions before the first reply arrives.
  updateCloneTabCounts();
  if (auto* create = FindControl(L"btn_create_backups_data")) {
    create->AttachClick(ToWeakCallback([this](ui::EventArgs*) {
      reqValidBack();
      return true;
    }));
  }
  if (auto* guide = FindControl(L"btn_operation_guide")) {
    guide->AttachClick(ToWeakCallback([this](ui::EventArgs*) {
      reqBackupGuide();
      return true;
    }));
  }
}

// The box opens from a later task, so a reply handler that reports a refusal first finishes
// updating its list.
void DeviceCloneFrom::showTip(const std::wstring& text) {
  nbase::PostTask(0, ToWeakCallback([this, text] { ops_ui::showTipBox(GetHWND(), text); }));
}

void DeviceCloneFrom::showBackups() {
  if (mainTabs_) mainTabs_->SelectItem(0);
  fillBackupList();
}

// The page serves as index for both the record tab and cloneLists_, so it must lie between 0 and
// 3.
void DeviceCloneFrom::showCloneRecords(int page) {
  if (recordTabs_) recordTabs_->SelectItem(page);
  fillCloneRecordList(page);
}

void DeviceCloneFrom::fillBackupList(Then then) {
  // Emptied before the request, so a refused or failed fetch shows the no-data label and not the
  // previous list.
  backups_.clear();
  waiting_.begin();
  ops_req::post(http_, apiBase_ + "/padmanage/padClone/backList", kEmptyObject,
                ToWeakCallback([this, then](const ops_req::Outcome& outcome) {
                  waiting_.end();
                  if (outcome.kind == ops_req::Outcome::kAccepted) backups_ = clones::parseBackups(outcome.reply);
                  if (outcome.kind == ops_req::Outcome::kRefused) showTip(outcome.message);
                  if (!backupsList_) return;
                  backupsList_->RemoveAll();
                  if (auto* none = FindControl(L"label_no_backup_data")) none->SetVisible(backups_.empty());
                  backupsList_->SetVisible(!backups_.empty());
                  for (const BackupRecord& record : backups_) {
                    auto* row = addRow(backupsList_, L"kavo/backups_list_item.xml");
                    setText(row, L"label_backups_name", L"备份名称：" + utils::utf8ToWide(record.backName));
                    setText(row, L"label_backups_time", L"备份时间：" + utils::utf8ToWide(record.backTime));
                    auto* start = row->FindSubControl(L"btn_start_clone");
                    auto* remove = row->FindSubControl(L"btn_delete_data");
                    if (start) {
                      // The record is captured by value because backups_ is cleared by the next
                      // fetch while this row may still be on screen.
                      start->AttachClick(ToWeakCallback([this, record](ui::EventArgs*) {
                        // Opening the picker hides this window, so it waits for a later task and
                        // the click handler returns first.
                        nbase::PostTask(0, ToWeakCallback([this, record] { openRestorePicker(record.supplierType, record.backId); }));
                        return true;
                      }));
                    }
                    if (remove) {
                      remove->AttachClick(ToWeakCallback([this, backId = record.backId](ui::EventArgs*) {
                        confirmDeleteBackup(backId);
                        return true;
                      }));
                    }
                    showState(labelIn(row, L"label_backups_progress"), record.backStatus, L"备份中");
                    // A backup in progress offers neither button and a failed one can only be
                    // deleted. In any other state both buttons stay.
                    if (record.backStatus == 1) {
                      if (start) start->SetVisible(false);
                      if (remove) remove->SetVisible(false);
                    } else if (record.backStatus == 4 && start) {
                      start->SetVisible(false);
                    }
                    setText(row, L"label_lifespan", L"有效期：" + utils::utf8ToWide(record.expiryTime));
                    setText(row, L"label_data_source", L"数据源：" + utils::utf8ToWide(record.sourceDevice));
                  }
                  // Runs once the new rows are in place, also when the fetch was refused.
                  if (then) then();
                }));
}

// Fills only the list of the given page but counts the states over the whole reply. With states 1,
// 2, 2 and 4 and page 2, two rows are added and the captions show 1, 2 and 1.
void DeviceCloneFrom::fillCloneRecordList(int page) {
  clones_.clear();
  waiting_.begin();
  ops_req::post(http_, apiBase_ + "/padmanage/padClone/cloneList", kEmptyObject,
                ToWeakCallback([this, page](const ops_req::Outcome& outcome) {
                  waiting_.end();
                  if (outcome.kind == ops_req::Outcome::kAccepted) clones_ = clones::parseClones(outcome.reply);
                  if (outcome.kind == ops_req::Outcome::kRefused) showTip(outcome.message);
                  const bool none = clones_.empty();
                  if (auto* label = FindControl(L"label_no_clone_record")) label->SetVisible(none);
                  if (auto* tabs = FindControl(L"box_tab_record_type")) tabs->SetVisible(!none);
                  if (recordTabs_) recordTabs_->SetVisible(!none);
                  // Counted afresh from each reply; without the reset the numbers would add up
                  // from fetch to fetch.
                  cloning_ = cloneSucceeded_ = cloneFailed_ = 0;
                  ui::ListBox* target = cloneLists_[page];
                  if (target) target->RemoveAll();
                  for (const CloneRecord& record : clones_) {
                    if (record.equipmentId == 0) continue;
                    // Stays 0 for a state other than 1, 2 and 4. Such a record is in no count and
                    // appears only on page 0, with an empty state label.
                    int statePage = 0;
                    if (record.cloneStatus == 1) {
                      statePage = 1;
                      ++cloning_;
                    } else if (record.cloneStatus == 2) {
                      statePage = 2;
                      ++cloneSucceeded_;
                    } else if (record.cloneStatus == 4) {
                      statePage = 3;
                      ++cloneFailed_;
                    }
                    // The test for 0 keeps a record of unknown state from matching page 0 here and
                    // then being added a second time by the next line.
                    if (statePage != 0 && statePage == page && target) makeCloneRecordItem(addRow(target, L"kavo/clone_record_list_item.xml"), record);
                    if (page == 0 && target) makeCloneRecordItem(addRow(target, L"kavo/clone_record_list_item.xml"), record);
                  }
                  updateCloneTabCounts();
                }));
}

void DeviceCloneFrom::makeCloneRecordItem(ui::Box* row, const CloneRecord& record) {
  setText(row, L"label_name", utils::utf8ToWide(record.sourceDevice));
  setText(row, L"label_pad_id", shortPadCode(record));
  setText(row, L"label_clone_time", L"克隆时间: " + utils::utf8ToWide(record.cloneTime));
  showState(labelIn(row, L"label_clone_state"), record.cloneStatus, L"克隆中");
}

void DeviceCloneFrom::updateCloneTabCounts() {
  // Joins the caption and the number in full-width brackets, so two running restores read 克隆中（2）.
  auto caption = [this](const wchar_t* name, const std::wstring& text, std::int32_t count) {
    if (auto* label = dynamic_cast<ui::Label*>(FindControl(name))) label->SetText(text + L"（" + std::to_wstring(count) + L"）");
  };
  caption(L"label_cloneing", L"克隆中", cloning_);
  caption(L"label_clone_success", L"克隆成功", cloneSucceeded_);
  caption(L"label_clone_fail", L"克隆失败", cloneFailed_);
}

void DeviceCloneFrom::confirmDeleteBackup(const std::string& backId) {
  ops_ui::showQuestion(GetHWND(), L"提示", L"确定删除该备份? \r\n删除后，该备份将永远消失。", L"确定", L"取消",
                       ToWeakCallback([this, backId](nim_comp::MsgBoxRet ret, bool) {
                         // Only the confirming button deletes; any other way out of the question
                         // leaves the backup alone.
                         if (ret == nim_comp::kMsgBtnYes) reqDeleteBack(backId);
                       }));
}

// The list is fetched again before "删除成功" shows.
void DeviceCloneFrom::reqDeleteBack(const std::string& backId) {
  Json::Value body(Json::objectValue);
  body["backId"] = backId;
  waiting_.begin();
  ops_req::post(http_, apiBase_ + "/padmanage/padClone/deleteBack", jsonToString(body),
                ToWeakCallback([this](const ops_req::Outcome& outcome) {
                  waiting_.end();
                  if (outcome.kind == ops_req::Outcome::kRefused) {
                    showTip(outcome.message);
                  } else if (outcome.kind == ops_req::Outcome::kAccepted) {
                    fillBackupList([this] { showTip(L"删除成功"); });
                  }
                }));
}

void DeviceCloneFrom::reqValidBack() {
  // A click is ignored while this window still waits for a reply, so repeated clicks do not open
  // several pickers.
  if (waiting_.busy()) return;
  waiting_.begin();
  ops_req::post(http_, apiBase_ + "/padmanage/padClone/validBack", kEmptyObject,
                ToWeakCallback([this](const ops_req::Outcome& outcome) {
                  waiting_.end();
                  if (outcome.kind == ops_req::Outcome::kRefused) {
                    showTip(outcome.message);
                  } else if (outcome.kind == ops_req::Outcome::kAccepted) {
                    // The picker opens only after the service has accepted, and from a later task,
                    // once this reply handler is done.
                    nbase::PostTask(0, ToWeakCallback([this] { openBackupPicker(); }));
                  }
                }));
}

// The address is handed to the desktop from the worker; only a failure comes back to the window.
void DeviceCloneFrom::reqBackupGuide() {
  // Bound to the window on the UI thread, before the request starts. The worker only copies it
  // into a task for the UI thread, where it does nothing if the window is gone by then.
  auto refused = ToWeakCallback([this](const std::wstring& message) { ops_ui::showTipBox(GetHWND(), message); });
  http_.http_get(
      apiBase_ + "/configure/getSystemConfig?configKey=pad_backup_operation_guide",
      [](const Json::Value& reply) {
        const std::string address = jsonString(jsonMember(reply, "data"), "configValue");
        // An address that is missing or empty opens nothing and shows no message.
        if (!address.empty()) utils::openWithShell(utils::utf8ToWide(address));
      },
      [refused](int, const std::wstring& message) { nbase::PostTask(0, [refused, message] { refused(message); }); },
      true);
}

void DeviceCloneFrom::hideForPicker() {
  ShowWindow(false, false);
  // The owner takes input again only when no other modal window still holds it.
  ReleaseModalOwner(true);
}

void DeviceCloneFrom::showAfterPicker() {
  ShowWindow(true, true);
  // Takes back the hold on the owner that hideForPicker() released. The owner may have closed in
  // the meantime, so its handle is looked up first.
  if (owner_ && ui::Window::FromHWND(owner_)) HoldModalOwner(owner_);
  ActiveWindow();
}

// Backup mode has no use for a supplier type or a backup id, so both are left empty.
void DeviceCloneFrom::openBackupPicker() { openPicker(CloneCloudSelectFrom::kBackup, "", ""); }

void DeviceCloneFrom::openRestorePicker(const std::string& supplierType, const std::string& backId) {
  openPicker(CloneCloudSelectFrom::kRestore, supplierType, backId);
}

void DeviceCloneFrom::openPicker(int mode, const std::string& supplierType, const std::string& backId) {
  // Comes first so that this window's hold on its owner is released before the picker takes its
  // own hold.
  hideForPicker();
  auto* picker = new CloneCloudSelectFrom(mode, http_, apiBase_);
  // Must come before Create(): the picker fills its list while it is being set up and compares
  // each phone with the supplier type. Set later, the type would not affect that first list.
  if (mode == CloneCloudSelectFrom::kRestore) {
    picker->setSupplierType(supplierType);
    picker->setBackId(backId);
  }
  picker->Create(GetHWND(), L"CloneCloudSelectFrom", kDialogStyle, 0);
  picker->CenterWindow();
  picker->ShowModalFake(GetHWND());
  // The picker reads this handle when it closes, to show this window again, and when it hands over
  // to the backup dialog. ShowModalFake() therefore has to return without waiting for the picker
  // to close.
  picker->setOpener(GetHWND());
}
