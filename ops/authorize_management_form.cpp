/*
 * Shows the authorisation records and sends the user's revocations and renewals. all_ holds the
 * last list that was accepted and parsed, and shown_ holds the records behind the rows on screen.
 * A load, a search and a reset all end in fillRows, which rebuilds the rows and shown_ together,
 * because ticks are matched to records by row position. Revoking goes through a question to
 * reqStopAuthorize, which reloads the list once the server accepts. Renewing opens a separate
 * window, and the refresh event brings the reload back here.
 */
#include "ops/authorize_management_form.h"

#include "core/event_bus.h"
#include "core/json_utils.h"
#include "core/pad_info.h"
#include "core/string_utils.h"
#include "core/text_encoding.h"
#include "net/http_manager.h"
#include "ops/batch_renewal_form.h"
#include "ops/ops_notices.h"
#include "ops/renewal_form.h"
#include "ops/renewal_input.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/scroll_box.h"
#include "telemetry/telemetry_reporter.h"

namespace {

constexpr const char* kRefreshEvent = "EVENT_REFRESH_AUTHORIZATION_MANAGEMENT";

// The row label and onSearch both use this text, so a search matches what the row displays.
std::wstring idText(const PadInfo& pad) { return utils::normalizePhone(std::to_wstring(pad.equipmentId)); }

// A row layout that lacks the label, or has another control type under that name, is skipped
// without an error.
void setRowText(ui::Box* row, const wchar_t* name, const std::wstring& text) {
  if (auto* label = dynamic_cast<ui::Label*>(row->FindSubControl(name))) label->SetText(text);
}

// Null when the row is not a box or has no tick in its layout; callers check for it.
ui::CheckBox* rowTick(ui::Control* row) {
  auto* box = dynamic_cast<ui::Box*>(row);
  return box ? dynamic_cast<ui::CheckBox*>(box->FindSubControl(L"chk_select")) : nullptr;
}

}  // namespace

AuthorizeManagementForm::AuthorizeManagementForm(HttpManager& http, std::string apiBase)
    : http_(http), apiBase_(std::move(apiBase)) {}

// The bus outlives this window, so each handler is removed by the name and id kept when it was
// subscribed.
AuthorizeManagementForm::~AuthorizeManagementForm() {
  for (const auto& [name, id] : subscriptions_) EventBus<>::instance().unsubscribe(name, id);
}

void AuthorizeManagementForm::InitWindow() {
  list_ = dynamic_cast<ui::ListBox*>(FindControl(L"authorize_management_tree"));
  search_ = dynamic_cast<ui::RichEdit*>(FindControl(L"edit_search"));
  if (search_) {
    search_->SetMultiLine(false);
    search_->SetSelfDrawText(true);
  }
  loadAuthorizeList();
  // The renewal windows post on the UI thread; the reload is posted so that it never runs
  // inside another poster's call.
  auto reload = ToWeakCallback([this] { loadAuthorizeList(); });
  // The handler only queues the weak callback, so a reload still waiting when the window is
  // destroyed does nothing.
  subscriptions_.emplace_back(kRefreshEvent,
                              EventBus<>::instance().subscribe(kRefreshEvent, [reload] { nbase::PostTask(0, reload); }));
  // Binds a button by name if the skin has it. The action is copied into the handler, since this
  // helper and its arguments are gone by the time of a click.
  auto click = [this](const wchar_t* name, std::function<void()> action) {
    if (auto* button = FindControl(name)) {
      button->AttachClick(ToWeakCallback([action](ui::EventArgs*) {
        action();
        return true;
      }));
    }
  };
  click(L"btn_search", [this] {
    reportClickEvent("PC_CLICK_CLOUD_MACHINE_DEVICE_MANAGEMENT_AUTHORIZATION_MANAGEMENT_SEARCH");
    onSearch();
  });
  click(L"btn_reset", [this] {
    reportClickEvent("PC_CLICK_CLOUD_MACHINE_DEVICE_MANAGEMENT_AUTHORIZATION_MANAGEMENT_RESET");
    onReset();
  });
  if (auto* all = dynamic_cast<ui::CheckBox*>(FindControl(L"chk_select_all"))) {
    all->AttachSelect(ToWeakCallback([this](ui::EventArgs*) {
      setAllChecked(true);
      return true;
    }));
    all->AttachUnSelect(ToWeakCallback([this](ui::EventArgs*) {
      setAllChecked(false);
      return true;
    }));
  }
  click(L"btn_batch_cancel", [this] { onBatchRevokeClick(); });
  click(L"btn_batch_renewal", [this] { onBatchRenewClick(); });
}

// The second argument suppresses the select event. With it on, clearing the header tick would run
// setAllChecked(false) and wipe the row ticks.
void AuthorizeManagementForm::uncheckSelectAll() {
  if (auto* all = dynamic_cast<ui::CheckBox*>(FindControl(L"chk_select_all"))) all->Selected(false, false);
}

void AuthorizeManagementForm::loadAuthorizeList() {
  uncheckSelectAll();
  waiting_.begin();
  ops_req::post(http_, apiBase_ + "/padmanage/padAuthorize/list", R"({"":""})",
                ToWeakCallback([this](const ops_req::Outcome& outcome) {
                  // Ending the wait comes before the outcome is looked at, so a refused or failed
                  // load also clears the overlay.
                  waiting_.end();
                  onAuthorizeListResponse(outcome);
                }));
}

// Only an accepted reply that parses replaces all_; in the other cases the previous records stay.
// The rows are redrawn from all_ regardless, which drops the current ticks and any search result.
void AuthorizeManagementForm::onAuthorizeListResponse(const ops_req::Outcome& outcome) {
  if (outcome.kind == ops_req::Outcome::kAccepted) {
    if (auto records = renewal::parseAuthorisationList(outcome.reply)) all_ = std::move(*records);
  } else if (outcome.kind == ops_req::Outcome::kRefused) {
    ops_ui::showTipBox(GetHWND(), outcome.message);
  }
  fillRows(all_);
  // Visibility follows all_ rather than the rows shown, so the empty state means that there are no
  // authorisations at all.
  if (list_) list_->SetVisible(!all_.empty());
  if (auto* empty = FindControl(L"authorize_empty_state")) empty->SetVisible(all_.empty());
}

// The account column is masked in every row, whatever list the rows come from.
void AuthorizeManagementForm::fillRows(const std::vector<std::shared_ptr<PadInfo>>& records) {
  uncheckSelectAll();
  // Set before the check for a missing list, so shownRecords is right even without the control.
  // The loop below runs over this copy, which makes row i belong to shown_[i], as collectChecked
  // relies on.
  shown_ = records;
  if (!list_) return;
  list_->RemoveAll();
  for (const auto& record : shown_) {
    auto* row = new ui::ListContainerElement();
    ui::GlobalManager::FillBox(row, L"kavo/authorize_management_list_item.xml");
    list_->Add(row);
    setRowText(row, L"label_authorize_management_name", utils::utf8ToWide(record->padName));
    setRowText(row, L"label_authorize_management_id", idText(*record));
    setRowText(row, L"label_authorized_account", utils::maskPhone(utils::utf8ToWide(record->authorizedUserPhone)));
    setRowText(row, L"label_authorize_remaining_time", utils::utf8ToWide(record->authorizedExpirationTime));
    if (auto* revoke = row->FindSubControl(L"btn_revoke_authoriza")) {
      // The handler holds the record itself, not a row index, so it keeps acting on the phone its
      // row displayed even after all_ is replaced.
      revoke->AttachClick(ToWeakCallback([this, record](ui::EventArgs*) {
        confirmRevokeOne(record);
        return true;
      }));
    }
    if (auto* renew = row->FindSubControl(L"btn_renewal")) {
      renew->AttachClick(ToWeakCallback([this, record](ui::EventArgs*) {
        openRenewal(record);
        return true;
      }));
    }
  }
}

// Searches all_ and not the rows on screen, so a second search is not narrowed by the first. Any
// part of the ID matches: "20" finds 1203. Empty text brings back the full list, and no match
// leaves the current rows and their ticks alone.
void AuthorizeManagementForm::onSearch() {
  const std::wstring text = search_ ? search_->GetText() : std::wstring();
  if (text.empty()) {
    fillRows(all_);
    return;
  }
  std::vector<std::shared_ptr<PadInfo>> matches;
  for (const auto& record : all_) {
    if (idText(*record).find(text) != std::wstring::npos) matches.push_back(record);
  }
  if (matches.empty()) {
    ops_ui::showToast(GetHWND(), L"未找到匹配的设备", 2000);
    return;
  }
  fillRows(matches);
}

void AuthorizeManagementForm::onReset() {
  if (search_) search_->SetText(L"");
  fillRows(all_);
}

// Reaches only the rows in the list, so after a search the records that are filtered out are not
// ticked.
void AuthorizeManagementForm::setAllChecked(bool checked) {
  if (!list_) return;
  for (int i = 0; i < list_->GetCount(); ++i) {
    if (auto* tick = rowTick(list_->GetItemAt(static_cast<std::size_t>(i)))) tick->Selected(checked, false);
  }
}

std::vector<std::shared_ptr<PadInfo>> AuthorizeManagementForm::collectChecked() const {
  std::vector<std::shared_ptr<PadInfo>> out;
  if (!list_) return out;
  // Bounded by both counts, so a row without a record is never looked up. With three rows and
  // ticks on the first and last, the result is shown_[0] and shown_[2].
  for (int i = 0; i < list_->GetCount() && i < static_cast<int>(shown_.size()); ++i) {
    auto* tick = rowTick(list_->GetItemAt(static_cast<std::size_t>(i)));
    if (tick && tick->IsSelected()) out.push_back(shown_[static_cast<std::size_t>(i)]);
  }
  return out;
}

void AuthorizeManagementForm::onBatchRevokeClick() {
  const auto checked = collectChecked();
  if (checked.empty()) {
    ops_ui::showToast(GetHWND(), L"请先选择要取消授权的设备", 2000);
    return;
  }
  // The ids are copied before the question opens. The number it names and the phones revoked stay
  // the same even if a reload or a tick changes the rows meanwhile.
  std::vector<std::int32_t> ids;
  for (const auto& record : checked) ids.push_back(record->equipmentId);
  ops_ui::showQuestion(GetHWND(), L"提示", L"确定要取消选中的 " + std::to_wstring(ids.size()) + L" 台设备的授权吗？",
                       L"确定", L"取消", ToWeakCallback([this, ids](nim_comp::MsgBoxRet ret, bool) {
                         if (ret == nim_comp::kMsgBtnYes) reqStopAuthorize(ids, true);
                       }));
}

void AuthorizeManagementForm::onBatchRenewClick() {
  auto checked = collectChecked();
  if (checked.empty()) {
    ops_ui::showToast(GetHWND(), L"请先选择要续期的设备", 2000);
    return;
  }
  // Taken before the list is moved into the form below; afterwards its size could no longer be
  // relied on.
  const int count = static_cast<int>(checked.size());
  auto* form = new BatchRenewalForm(http_, apiBase_);
  form->Create(GetHWND(), L"BatchRenewalForm", WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX, 0);
  form->setDevices(std::move(checked));
  form->setDeviceCount(count);
  form->CenterWindow();
  form->ShowModalFake(GetHWND());
}

// The question keeps the record its row showed: a reload while it is open does not change which
// phone is revoked.
void AuthorizeManagementForm::confirmRevokeOne(const std::shared_ptr<PadInfo>& record) {
  reportClickEvent("PC_CLICK_CLOUD_MACHINE_DEVICE_MANAGEMENT_AUTHORIZATION_MANAGEMENT_CANCEL_AUTHORIZATION");
  const std::int32_t id = record->equipmentId;
  ops_ui::showQuestion(GetHWND(), L"取消授权", L"确认取消授权？取消授权后，被授权方将无法使用云机", L"确定", L"取消",
                       ToWeakCallback([this, id](nim_comp::MsgBoxRet ret, bool) {
                         if (ret == nim_comp::kMsgBtnYes) reqStopAuthorize({id}, false);
                       }));
}

void AuthorizeManagementForm::openRenewal(const std::shared_ptr<PadInfo>& record) {
  reportClickEvent("PC_CLICK_CLOUD_MACHINE_DEVICE_MANAGEMENT_AUTHORIZATION_MANAGEMENT_RENEW");
  // Opening is queued so that the click handler returns before the modal window appears. The
  // captured record stays alive if a reload removes its row first, and the weak callback drops the
  // task if this form is gone.
  nbase::PostTask(0, ToWeakCallback([this, record] {
    auto* form = new RenewalForm(record, http_, apiBase_);
    form->Create(GetHWND(), L"RenewalForm", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0);
    form->CenterWindow();
    form->ShowModalFake(GetHWND());
  }));
}

// Serves both the single and the batch path; batch only decides whether a success toast is shown.
// Ids 7 and 9 are sent as {"equipmentIds":[7,9]}.
void AuthorizeManagementForm::reqStopAuthorize(const std::vector<std::int32_t>& equipmentIds, bool batch) {
  Json::Value body(Json::objectValue);
  // Set as an array explicitly, so that an empty list would go out as [] and not as null.
  body["equipmentIds"] = Json::Value(Json::arrayValue);
  for (const std::int32_t id : equipmentIds) body["equipmentIds"].append(id);
  waiting_.begin();
  ops_req::post(http_, apiBase_ + "/userEquipment/stopEquipmentAuthorize", jsonToString(body),
                ToWeakCallback([this, batch](const ops_req::Outcome& outcome) {
                  waiting_.end();
                  if (outcome.kind == ops_req::Outcome::kRefused) {
                    ops_ui::showTipBox(GetHWND(), outcome.message);
                    return;
                  }
                  // An outcome that is neither refused nor accepted ends here with the rows
                  // unchanged.
                  if (outcome.kind != ops_req::Outcome::kAccepted) return;
                  // Other listeners are told first, then this form reloads. No row is removed
                  // locally: the revoked phones disappear when the new list arrives.
                  EventBus<>::instance().post("EVENT_REQ_PADINFOLIST");
                  if (batch) ops_ui::showToast(GetHWND(), L"批量取消授权成功", 2000);
                  loadAuthorizeList();
                }));
}
