/*
 * Lets the user tick phones, then starts a backup of one or a restore onto several. phones() takes
 * the device records, listed() filters them and buildRow() draws the rows of both the full list
 * and the search list. A tick is kept twice, as cloneSelected in the shared PadInfo and as an
 * Entry in selection_; onTick() and onUntick() change both together. onConfirm() reads selection_
 * and either opens the backup dialog or sends the restore. In restore mode the supplier type must
 * be set before the window is created, because InitWindow() already fills the list.
 */
#include "ops/clone_cloud_select_from.h"

#include <algorithm>

#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/pad_info.h"
#include "core/string_utils.h"
#include "core/text_encoding.h"
#include "devices/http_image.h"
#include "ops/backup_data_from.h"
#include "ops/device_clone_from.h"
#include "ops/ops_notices.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/scroll_box.h"

namespace {

constexpr std::int64_t kRenewWindowMs = 259200000;  // three days

// The rows show this text and the search matches against it, so a user can find a phone by the id
// as displayed.
std::string idText(const PadInfo& pad) { return utils::wideToUtf8(utils::normalizePhone(std::to_wstring(pad.equipmentId))); }

void setRowText(ui::Box* row, const wchar_t* name, const std::string& text) {
  if (auto* label = dynamic_cast<ui::Label*>(row->FindSubControl(name))) label->SetText(utils::utf8ToWide(text));
}

void hideIn(ui::Box* row, const wchar_t* name) {
  if (auto* control = row->FindSubControl(name)) control->SetVisible(false);
}

}  // namespace

CloneCloudSelectFrom::CloneCloudSelectFrom(int mode, HttpManager& http, std::string apiBase)
    : mode_(mode), http_(http), apiBase_(std::move(apiBase)) {}

void CloneCloudSelectFrom::InitWindow() {
  tabs_ = dynamic_cast<ui::TabBox*>(FindControl(L"tabbox_cloud_select_list"));
  if (tabs_) tabs_->SelectItem(0);
  search_ = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_cloud_select"));
  if (search_) {
    search_->AttachTextChange(ToWeakCallback([this](ui::EventArgs*) {
      onSearchChanged();
      return true;
    }));
  }
  list_ = dynamic_cast<ui::ListBox*>(FindControl(L"padcode_tree"));
  fillPadList();
  if (auto* no = FindControl(L"btn_no")) {
    no->AttachClick(ToWeakCallback([this](ui::EventArgs*) {
      Close(1);
      return true;
    }));
  }
  if (auto* yes = FindControl(L"btn_yes")) {
    yes->AttachClick(ToWeakCallback([this](ui::EventArgs*) {
      onConfirm();
      return true;
    }));
  }
  if (auto* all = dynamic_cast<ui::CheckBox*>(FindControl(L"chk_clnoe_all"))) {
    all->AttachSelect(ToWeakCallback([this](ui::EventArgs*) {
      setListedTicks(true);
      return true;
    }));
    all->AttachUnSelect(ToWeakCallback([this](ui::EventArgs*) {
      setListedTicks(false);
      return true;
    }));
  }
  // Runs last because the first fill can take ticks still set in the shared records into
  // selection_. This removes them and draws the rows again unticked.
  clearAllTicks();
}

LRESULT CloneCloudSelectFrom::OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  // The opener is kept as a handle and looked up here, so a window that is gone or of another
  // class is skipped. It is shown again before this window lets go of its own owner.
  if (auto* opener = opener_ ? dynamic_cast<DeviceCloneFrom*>(ui::Window::FromHWND(opener_)) : nullptr) {
    opener->showAfterPicker();
  }
  // The opener takes input again only when no other modal window still holds it.
  ReleaseModalOwner(true);
  return nim_comp::WindowEx::OnClose(uMsg, wParam, lParam, bHandled);
}

// Follows the order of allPadIds and drops ids that have no record. The shared pointers keep the
// records alive while the caller works on them.
std::vector<std::shared_ptr<PadInfo>> CloneCloudSelectFrom::phones() const {
  std::vector<std::shared_ptr<PadInfo>> out;
  auto tables = GlobalData::instance().devices();
  for (const int id : tables->allPadIds) {
    if (auto pad = tables->findPad(id)) out.push_back(std::move(pad));
  }
  return out;
}

// The supplier type counts only in restore mode: with supplierType_ "2", a clone-able phone of
// type "1" is left out there but listed in backup mode.
bool CloneCloudSelectFrom::listed(const PadInfo& pad) const {
  return pad.equipmentId != 0 && pad.clone && (mode_ != kRestore || pad.supplierType == supplierType_);
}

std::vector<std::int32_t> CloneCloudSelectFrom::selectedIds() const {
  std::vector<std::int32_t> ids;
  for (const Entry& e : selection_) ids.push_back(e.equipmentId);
  return ids;
}

ui::ListContainerElement* CloneCloudSelectFrom::buildRow(ui::ListBox* list, const std::shared_ptr<PadInfo>& pad) {
  auto* row = new ui::ListContainerElement();
  ui::GlobalManager::FillBox(row, L"kavo/pad_list_item_new.xml");
  list->Add(row);
  row->SetClass(L"listitem");
  if (auto* wrapper = row->FindSubControl(L"chkbox_show")) wrapper->SetEnabled(false);
  if (auto* tick = dynamic_cast<ui::CheckBox*>(row->FindSubControl(L"chk_selected"))) {
    tick->Selected(pad->cloneSelected, false);
    // A flag already set in the record is taken into selection_ here, so a rebuilt row and the
    // selection agree. onTick() ignores a phone that is already present, so repeated fills add no
    // duplicates.
    if (pad->cloneSelected) onTick(*pad);
    // The handlers hold the shared pointer, so the record lives at least as long as the row's
    // callbacks.
    tick->AttachSelect(ToWeakCallback([this, pad](ui::EventArgs*) {
      onTick(*pad);
      return true;
    }));
    tick->AttachUnSelect(ToWeakCallback([this, pad](ui::EventArgs*) {
      onUntick(*pad);
      return true;
    }));
  }
  if (auto* image = dynamic_cast<ui::HttpImage*>(row->FindSubControl(L"image_type"))) {
    image->SetImageUrl(utils::utf8ToWide(pad->androidVersionAvatar));
  }
  setRowText(row, L"label_name", pad->padName);
  setRowText(row, L"label_pad_id", idText(*pad));
  setRowText(row, L"label_area", pad->dcName);
  if (auto* type = row->FindSubControl(L"img_type")) {
    // An expiry timestamp below 1 means none is set and picks the timing picture; any other value
    // picks the month picture.
    type->SetBkImage(pad->signExpirationTimeTamp < 1 ? L"main/timing.png" : L"main/month.png");
  }
  return row;
}

void CloneCloudSelectFrom::fillPadList() {
  if (!list_) return;
  list_->RemoveAll();
  for (const auto& pad : phones()) {
    if (!listed(*pad)) continue;
    auto* row = buildRow(list_, pad);
    // The row skin is shared with the search list, so the parts this list does not use are hidden
    // on each row.
    hideIn(row, L"ctrl_status");
    hideIn(row, L"btn_renew");
    hideIn(row, L"label_online");
  }
}

void CloneCloudSelectFrom::onSearchChanged() {
  if (!search_) return;
  std::wstring text = search_->GetText();
  std::erase_if(text, [](wchar_t c) { return c == L' ' || c == L'\n'; });
  // Writing the text back may raise the change event again. The nested call finds nothing left to
  // strip, and the comparison with searchText_ below stops the same search from running twice.
  if (text != search_->GetText()) search_->SetText(text);
  const std::string utf8 = utils::wideToUtf8(text);
  if (utf8 == searchText_) return;
  // Page 0 holds the full list and page 1 the search result, so clearing the box leads back to the
  // full list.
  if (tabs_) tabs_->SelectItem(text.empty() ? 0 : 1);
  searchText_ = utf8;
  fillSearchResult();
}

void CloneCloudSelectFrom::fillSearchResult() {
  searchResults_.clear();
  const auto& config = GlobalData::instance().commonConfig();
  std::vector<std::shared_ptr<PadInfo>> results;
  for (const auto& pad : phones()) {
    if (pad->equipmentId != 0 && pad->status == 2) continue;
    const std::string shortCode = config ? config->displayPadCode(pad->supplierType, pad->padCode) : pad->padCode;
    // Matching is a case-sensitive substring search over the name, the full pad code, its short
    // form and the displayed id. Empty search text matches every phone that gets this far.
    const bool match = searchText_.empty() || pad->padName.find(searchText_) != std::string::npos ||
                       pad->padCode.find(searchText_) != std::string::npos ||
                       shortCode.find(searchText_) != std::string::npos ||
                       idText(*pad).find(searchText_) != std::string::npos;
    if (!match) continue;
    searchResults_.push_back(pad->equipmentId);
    results.push_back(pad);
  }
  if (auto* count = dynamic_cast<ui::Label*>(FindControl(L"label_cloud_select_search_result_num"))) {
    count->SetText(L"搜索结果(" + std::to_wstring(results.size()) + L")");
  }
  auto* list = dynamic_cast<ui::ListBox*>(FindControl(L"listbox_cloud_select_search_result"));
  if (!list) return;
  list->RemoveAll();
  const std::string userId = std::to_string(GlobalData::instance().user()->userId);
  const std::int64_t serverTime = GlobalData::instance().viewState()->serverTimeMs;
  for (const auto& pad : results) {
    if (!listed(*pad)) continue;
    auto* row = buildRow(list, pad);
    if (auto* renew = row->FindSubControl(L"btn_renew")) {
      const bool mine = pad->authorizedUserId == userId || pad->signExpirationTimeTamp < 1;
      // The button needs less than three days to the expiry: with two days left the difference is
      // 172800000, below 259200000, so it shows; with four days left it is 345600000 and it stays
      // hidden. A past expiry gives a negative difference and shows it too.
      renew->SetVisible(!mine && pad->signExpirationTimeTamp - serverTime < kRenewWindowMs);
    }
  }
}

void CloneCloudSelectFrom::onTick(PadInfo& pad) {
  pad.cloneSelected = true;
  // A phone enters selection_ once, however often it is ticked; selectedIds() and the restore
  // request rely on that.
  const bool present = std::any_of(selection_.begin(), selection_.end(),
                                   [&](const Entry& e) { return e.equipmentId == pad.equipmentId; });
  if (!present) selection_.push_back({pad.equipmentId, pad.padName});
}

// Also fits a phone that was not ticked: the flag stays false and nothing is erased.
void CloneCloudSelectFrom::onUntick(PadInfo& pad) {
  pad.cloneSelected = false;
  std::erase_if(selection_, [&](const Entry& e) { return e.equipmentId == pad.equipmentId; });
}

// Only the phones this window lists: in restore mode a phone of another supplier type than
// the backup's is never ticked, so it never reaches the restore request.
void CloneCloudSelectFrom::setListedTicks(bool ticked) {
  for (const auto& pad : phones()) {
    if (!listed(*pad)) continue;
    if (ticked) onTick(*pad);
    else onUntick(*pad);
  }
  // The rows do not follow the flags by themselves, so the list is built again from the records.
  fillPadList();
}

// Goes through all phones, not only the listed ones, because the flags are shared and one may be
// set on a phone this mode does not list.
void CloneCloudSelectFrom::clearAllTicks() {
  for (const auto& pad : phones()) onUntick(*pad);
  fillPadList();
}

void CloneCloudSelectFrom::onConfirm() {
  // The count is taken at the click and the choice runs in a later task. The methods called from
  // there check selection_ again, as it can have changed in between.
  const std::size_t n = selection_.size();
  nbase::PostTask(0, ToWeakCallback([this, n] {
    if (n == 0) {
      ops_ui::showTipBox(GetHWND(), L"请先选中一台云机");
    } else if (mode_ == kRestore) {
      reqCreateClone();
    } else if (n == 1) {
      onBackupPicked();
    } else {
      ops_ui::showTipBox(GetHWND(), L"一次只能备份一台云机");
    }
  }));
}

void CloneCloudSelectFrom::onBackupPicked() {
  if (selection_.size() != 1) return;
  ShowWindow(false, false);
  ReleaseModalOwner(true);
  // A copy, so the dialog's arguments do not depend on later changes to selection_.
  const Entry picked = selection_.front();
  auto* dialog = new BackupDataFrom(picked.equipmentId, picked.padName, http_, apiBase_);
  dialog->Create(GetHWND(), L"BackupDataFrom", WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX, 0);
  dialog->CenterWindow();
  dialog->ShowModalFake(GetHWND());
  dialog->setSelectionWindow(GetHWND());
  // Passes on the handle of the window that opened this one, not of this picker.
  dialog->setBackupsOwner(opener_);
}

void CloneCloudSelectFrom::reqCreateClone() {
  // A second confirmation while the request runs is dropped here, so one restore is not sent
  // twice.
  if (waiting_.busy() || selection_.empty()) return;
  Json::Value body(Json::objectValue);
  body["backId"] = backId_;
  body["equipmentIds"] = Json::Value(Json::arrayValue);
  // The ids go out in ticking order: phones 15 and then 12 give "equipmentIds":[15,12].
  for (const Entry& e : selection_) body["equipmentIds"].append(e.equipmentId);
  waiting_.begin();
  ops_req::post(http_, apiBase_ + "/padmanage/padClone/createClone", jsonToString(body),
                ToWeakCallback([this](const ops_req::Outcome& outcome) {
                  waiting_.end();
                  if (outcome.kind == ops_req::Outcome::kRefused) {
                    ops_ui::showTipBox(GetHWND(), outcome.message);
                  } else if (outcome.kind == ops_req::Outcome::kAccepted) {
                    ops_ui::showTipBox(GetHWND(), L"云机克隆还原中，请耐心等待~",
                                       ToWeakCallback([this](nim_comp::MsgBoxRet ret, bool) {
                                         // The window stays open until the user confirms the
                                         // notice. After a refusal it stays open with its ticks,
                                         // so the user can try again.
                                         if (ret == nim_comp::kMsgBtnYes) Close(1);
                                       }));
                  }
                }));
}
