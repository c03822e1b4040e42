/*
 * Binds device and group records to list rows: initControls stores the shared record and its id,
 * then updateControls copies the record's current values into the child controls found by name.
 * Rows do not follow later changes by themselves, so updateControls must be called again after the
 * record changes. Both device row classes share one locking helper but keep their own saved
 * states.
 */
#include "main/list_rows.h"

#include <string>

#include "core/group_info.h"
#include "core/pad_info.h"
#include "core/text_encoding.h"
#include "platform/kit/label.h"

namespace main_rows {

namespace {

void setLabel(ui::Box* row, const wchar_t* name, const std::wstring& text) {
  // A missing control or one of another type is skipped, so a row layout may leave labels out.
  if (auto* label = dynamic_cast<ui::Label*>(row->FindSubControl(name))) label->SetText(text);
}

// Disables the renew and reboot controls while locked and gives back their earlier states.
void lockRowControls(ui::Box* row, bool locked, bool& lockedNow, bool& renewWasEnabled, bool& rebootWasEnabled) {
  // Repeating the same state must do nothing: a second lock would save the already disabled
  // controls as their earlier state, and unlocking would then leave them disabled.
  if (locked == lockedNow) return;
  lockedNow = locked;
  ui::Control* renew = row->FindSubControl(L"btn_renew");
  ui::Control* reboot = row->FindSubControl(L"image_scheduled_reboot");
  if (locked) {
    if (renew) renewWasEnabled = renew->IsEnabled();
    if (reboot) rebootWasEnabled = reboot->IsEnabled();
    if (renew) renew->SetEnabled(false);
    if (reboot) reboot->SetEnabled(false);
  } else {
    // A control that was disabled before the lock stays disabled: a saved false is given back as
    // false.
    if (renew) renew->SetEnabled(renewWasEnabled);
    if (reboot) reboot->SetEnabled(rebootWasEnabled);
  }
}

}  // namespace

void PadListItemNew::initControls(const std::shared_ptr<PadInfo>& pad) {
  pad_ = pad;
  // A null pad gives the row id 0, and updateControls then returns early, leaving the texts as
  // they were.
  SetDataID(std::to_wstring(pad ? pad->equipmentId : 0));
  updateControls();
}

void PadListItemNew::updateControls() {
  if (!pad_) return;
  setLabel(this, L"label_name", utils::utf8ToWide(pad_->padName));
  if (auto* check = dynamic_cast<ui::CheckBox*>(FindSubControl(L"chk_selected"))) check->Selected(pad_->selected, false);
}

void PadListItemNew::setControlsLocked(bool locked) {
  lockRowControls(this, locked, locked_, renewWasEnabled_, rebootWasEnabled_);
}

void PadListItem::initControls(const std::shared_ptr<PadInfo>& pad) {
  pad_ = pad;
  // The row id is the decimal equipmentId, so 42 is stored as the text 42.
  SetDataID(std::to_wstring(pad ? pad->equipmentId : 0));
  updateControls();
}

void PadListItem::updateControls() {
  if (!pad_) return;
  setLabel(this, L"label_name", utils::utf8ToWide(pad_->padName));
  if (auto* check = dynamic_cast<ui::CheckBox*>(FindSubControl(L"chk_selected"))) check->Selected(pad_->selected, false);
}

void PadListItem::setControlsLocked(bool locked) {
  lockRowControls(this, locked, locked_, renewWasEnabled_, rebootWasEnabled_);
}

void GroupListItem::initControls(const std::shared_ptr<GroupInfo>& group) {
  group_ = group;
  SetDataID(std::to_wstring(group ? group->groupId : 0));
  updateControls();
}

void GroupListItem::collapse() {
  // The record is updated along with the row, so the collapsed state is also held by the shared
  // group.
  if (group_) group_->expanded = false;
  SetExpand(false);
}

void GroupListItem::setDropHighlight(bool highlighted) {
  highlighted_ = highlighted;
  // An empty colour name takes the highlight away again; highlighted_ is kept even when the
  // control is missing.
  if (ui::Control* show = FindSubControl(L"chkbox_show")) show->SetBkColor(highlighted ? L"gray" : L"");
}

void GroupListItem::updateControls() {
  if (!group_) return;
  setLabel(this, L"label_name", utils::utf8ToWide(group_->groupName));
  // The count comes from the child rows in the tree, not from the group record, so this must run
  // again after rows are added or removed; three children show as (3).
  setLabel(this, L"label_count", L"(" + std::to_wstring(GetChildNodeCount()) + L")");
}

}  // namespace main_rows
