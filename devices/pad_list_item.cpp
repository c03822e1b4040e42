/*
 * Shows one device as a row, in a template shared by tree nodes and list container elements.
 * bindDevice gives a hollow row its device and height, initControls finds the controls and
 * attaches the handlers, and refreshIfChanged later redraws the row or, if nothing else differs,
 * only its ticks. A tick made by the user goes the other way: it is written to the record under
 * the device tables' lock, and then the list host is told. PadListItem fills in the hooks for the
 * show tick, the menu target and the view-only label, and has the list filtered again after a
 * tick.
 */
#include "devices/pad_list_item.h"

#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/string_utils.h"
#include "core/text_encoding.h"
#include "devices/card_notices.h"
#include "devices/device_list_host.h"
#include "devices/group_list_item.h"
#include "devices/http_image.h"
#include "devices/pad_row_status.h"
#include "net/http_manager.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/window.h"

#include <json/json.h>

namespace {

// Id 0 stands for no user.
std::int64_t userId() {
  GlobalData& data = GlobalData::instance();
  return data.user() ? data.user()->userId : 0;
}

std::int64_t serverNow() { return GlobalData::instance().viewState()->serverTimeMs; }

// The ticks are written under the device tables' lock: the macro player reads them on its own
// thread.
void writeTick(bool PadInfo::*flag, PadInfo& pad, bool on) {
  // flag is a pointer to a member, so this one function writes both selected and shown. tables
  // lives until the function returns, which keeps the write under the lock.
  auto tables = GlobalData::instance().devices();
  pad.*flag = on;
}

}  // namespace

template <class KitRow>
HWND PadRow<KitRow>::getOwnerHwnd() {
  return this->GetWindow() ? this->GetWindow()->GetHWND() : nullptr;
}

template <class KitRow>
void PadRow<KitRow>::bindDevice(const std::shared_ptr<PadInfo>& padInfo, int height) {
  // The row stays hollow after this: filled is not set, so refreshIfChanged passes it by until
  // initControls has run.
  m_padInfo = padInfo;
  if (m_padInfo) this->SetDataID(std::to_wstring(m_padInfo->equipmentId));
  this->SetFixedHeight(height, false);
}

template <class KitRow>
void PadRow<KitRow>::initControls(const std::shared_ptr<PadInfo>& padInfo) {
  m_padInfo = padInfo;
  if (!m_padInfo) return;
  // A null device returns before this line and leaves the row hollow. everShown is not set here,
  // so the first refreshIfChanged after a fill goes through updateControls.
  filled = true;
  this->SetDataID(std::to_wstring(m_padInfo->equipmentId));
  bindShowTick();
  chk_selected = ui::findSubControl<ui::CheckBox>(this, L"chk_selected");
  if (chk_selected) {
    // The tick is set before the handlers are attached, so filling the row does not report a
    // change of selection.
    chk_selected->Selected(m_padInfo->selected, false);
    chk_selected->AttachSelect(this->ToWeakCallback([this](ui::EventArgs*) {
      onSelectedChanged(true);
      return true;
    }));
    chk_selected->AttachEvent(ui::kEventUnSelect, this->ToWeakCallback([this](ui::EventArgs*) {
      onSelectedChanged(false);
      return true;
    }));
  }
  image_type = ui::findSubControl<ui::HttpImage>(this, L"image_type");
  if (!image_type) kavo::error("PadRow::initControls image_type is no HttpImage, equipmentId={}", m_padInfo->equipmentId);
  renderAvatar();
  if (auto* name = ui::findSubControl<ui::Label>(this, L"label_name")) name->SetText(utils::utf8ToWide(m_padInfo->padName));
  if (auto* type = this->FindSubControl(L"img_type")) {
    // Hidden and without width, the control takes no room in the row.
    type->SetVisible(false);
    type->SetFixedWidth(0);
  }
  renderStatus();
  label_pad_id = ui::findSubControl<ui::Label>(this, L"label_pad_id");
  if (label_pad_id) label_pad_id->SetText(utils::formatDeviceId(std::to_string(m_padInfo->equipmentId)));
  if (auto* area = ui::findSubControl<ui::Label>(this, L"label_area")) area->SetText(utils::utf8ToWide(m_padInfo->dcName));
  image_scheduled_reboot = ui::findSubControl<ui::Button>(this, L"image_scheduled_reboot");
  if (image_scheduled_reboot) image_scheduled_reboot->SetVisible(m_padInfo->hasScheduledRebootTask);
  if (auto* renew = ui::findSubControl<ui::Button>(this, L"btn_renew")) {
    renew->SetVisible(renewShown(*m_padInfo, userId(), serverNow()));
    renew->AttachClick(this->ToWeakCallback([this](ui::EventArgs* args) { return onRenewClicked(args); }));
  }
  // PadListItem returns the box that bindShowTick looked up, so that call has to come earlier. A
  // row without a target gets no menu.
  if (ui::Control* target = menuTarget()) {
    target->AttachMenu(this->ToWeakCallback([this](ui::EventArgs* args) { return onContextMenu(args); }));
  }
  renderViewOnly();
  // A row locked while hollow locks the controls it has now.
  if (controlsLocked) lockBadges();
}

template <class KitRow>
void PadRow<KitRow>::refreshIfChanged() {
  if (!m_padInfo || !filled) return;
  // The status is worked out anew on each pass because it also depends on the user and the
  // server's clock, which can change without a new revision. writeTick leaves the revision alone,
  // so the ticks are brought in line even when the rest matches.
  if (everShown && m_padInfo->revision == shownRevision && rowStatus(*m_padInfo, userId(), serverNow()) == shownStatus) {
    syncTicks();
    return;
  }
  updateControls();
}

template <class KitRow>
void PadRow<KitRow>::updateControls() {
  if (!m_padInfo) return;
  // Noted before drawing, so that the next refreshIfChanged has something to compare with.
  everShown = true;
  shownRevision = m_padInfo->revision;
  shownStatus = rowStatus(*m_padInfo, userId(), serverNow());
  renderAvatar();
  if (auto* name = ui::findSubControl<ui::Label>(this, L"label_name")) name->SetText(utils::utf8ToWide(m_padInfo->padName));
  renderStatus();
  if (label_pad_id) label_pad_id->SetText(utils::formatDeviceId(std::to_string(m_padInfo->equipmentId)));
  if (image_scheduled_reboot) image_scheduled_reboot->SetVisible(m_padInfo->hasScheduledRebootTask);
  syncTicks();
  renderViewOnly();
}

template <class KitRow>
void PadRow<KitRow>::syncTicks() {
  if (!m_padInfo) return;
  renderShowTick();
  if (chk_selected) chk_selected->Selected(m_padInfo->selected, false);
}

template <class KitRow>
void PadRow<KitRow>::renderAvatar() {
  if (image_type) image_type->SetImageUrl(utils::utf8ToWide(m_padInfo->androidVersionAvatar));
}

template <class KitRow>
void PadRow<KitRow>::renderStatus() {
  const std::optional<RowStatus> status = rowStatus(*m_padInfo, userId(), serverNow());
  // Without a status the dot and the text keep what they showed before.
  if (!status) return;
  if (auto* dot = this->FindSubControl(L"ctrl_status")) dot->SetBkImage(status->image);
  if (auto* online = ui::findSubControl<ui::Label>(this, L"label_online")) {
    online->SetText(status->text);
    online->SetAttribute(L"normaltextcolor", status->color);
  }
}

template <class KitRow>
void PadRow<KitRow>::setControlsLocked(bool locked) {
  // A second lock in a row must not save the states again, since the badges are disabled by then
  // and unlocking would leave them so.
  if (locked == controlsLocked) return;
  controlsLocked = locked;
  if (locked) {
    lockBadges();
  } else {
    for (const auto& [control, enabled] : savedEnabledStates) control->SetEnabled(enabled);
    savedEnabledStates.clear();
  }
}

template <class KitRow>
void PadRow<KitRow>::lockBadges() {
  savedEnabledStates.clear();
  // The cast gives both entries one pointer type, as the list requires. A badge missing from the
  // skin is skipped, and the saved state lets one that was disabled before the lock stay disabled
  // after it.
  for (ui::Control* badge : {this->FindSubControl(L"btn_renew"), static_cast<ui::Control*>(image_scheduled_reboot)}) {
    if (!badge) continue;
    savedEnabledStates.emplace_back(badge, badge->IsEnabled());
    badge->SetEnabled(false);
  }
}

template <class KitRow>
void PadRow<KitRow>::onSelectedChanged(bool selected) {
  if (!m_padInfo) return;
  // The record is written before the host is told, so whoever handles the change reads the new
  // tick. A row whose window has no host only updates the record.
  writeTick(&PadInfo::selected, *m_padInfo, selected);
  if (DeviceListHost* host = deviceListHostOf(this->GetWindow())) host->padTicksChanged({m_padInfo->equipmentId});
}

template <class KitRow>
bool PadRow<KitRow>::onContextMenu(ui::EventArgs*) {
  // A locked row swallows the event: it returns true without opening a menu.
  if (controlsLocked || !m_padInfo) return true;
  if (GlobalData::instance().viewState()->syncRunning == 1) {
    devices_ui::showToast(getOwnerHwnd(), L"正在同步操作中，请先关闭同步操作", 2000);
    return true;
  }
  reqOperateInfo();
  return true;
}

template <class KitRow>
void PadRow<KitRow>::reqOperateInfo() {
  if (!m_padInfo) return;
  // The map is replaced and the menu shown in one UI-thread step, at the cursor of that moment.
  auto arrived = this->ToWeakCallback([this](const Json::Value& reply) {
    readOperateInfos(reply, operateInfos);
    showCardMenuAtCursor();
  });
  auto failed = this->ToWeakCallback([this](const std::wstring& message) { showRequestError(message); });
  // The reply is a reference handed to the callback, so it is copied into the posted task. The
  // weak callbacks are made before the request starts, and do nothing if the row is gone when they
  // run.
  http_.http_get(
      apiUrl("/userEquipment/getEquipmentOperateInfo?equipmentId=%d", m_padInfo->equipmentId),
      [arrived](const Json::Value& reply) { nbase::PostTask(0, [arrived, reply] { arrived(reply); }); },
      [failed](int, const std::wstring& message) { nbase::PostTask(0, [failed, message] { failed(message); }); });
}

template <class KitRow>
bool PadRow<KitRow>::onRenewClicked(ui::EventArgs*) {
  if (controlsLocked || !m_padInfo) return true;
  // A listener has to use a bus with the same three int parameters, in the order equipment,
  // config, good.
  EventBus<int, int, int>::instance().post("EVENT_RENEW_MACHINE", m_padInfo->equipmentId, m_padInfo->configId,
                                           m_padInfo->goodId);
  return true;
}

// The bodies of the template are in this source file, so each kind of row used elsewhere has to be
// instantiated here; a new kind needs its own line.
template class PadRow<ui::TreeNode>;
template class PadRow<ui::ListContainerElement>;

void PadListItem::bindShowTick() {
  chkbox_show = ui::findSubControl<ui::CheckBoxBox>(this, L"chkbox_show");
  if (!chkbox_show) return;
  chkbox_show->Selected(m_padInfo->shown, false);
  // The first pass attaches the select event and writes true, the second the unselect event and
  // writes false. shown is captured by value, so each handler keeps its own. The filter runs after
  // the write because it should see the new tick.
  for (const bool shown : {true, false}) {
    chkbox_show->AttachEvent(shown ? ui::kEventSelect : ui::kEventUnSelect, ToWeakCallback([this, shown](ui::EventArgs*) {
      if (m_padInfo) writeTick(&PadInfo::shown, *m_padInfo, shown);
      applyListFilter();
      return true;
    }));
  }
}

void PadListItem::renderShowTick() {
  if (chkbox_show) chkbox_show->Selected(m_padInfo->shown, false);
}

// The base call comes first, so the record holds the new tick when the group redraws and the
// filter runs. The cast gives null for a row whose parent is no group, and the group step is then
// skipped.
void PadListItem::onSelectedChanged(bool selected) {
  PadRow::onSelectedChanged(selected);
  if (auto* group = dynamic_cast<GroupListItem*>(GetParentNode())) group->updateControls();
  applyListFilter();
}

// Null until bindShowTick has found the box.
ui::Control* PadListItem::menuTarget() { return chkbox_show; }

void PadListItem::renderViewOnly() {
  if (auto* viewOnly = ui::findSubControl<ui::Label>(this, L"label_view_only")) {
    // The label needs both conditions: the device is authorised to the current user, and
    // authorizeType is 2.
    viewOnly->SetVisible(authorisedToUser(*m_padInfo, userId()) && m_padInfo->authorizeType == 2);
  }
}

void PadListItem::applyListFilter() {
  // A row that is in no window with a host has no list to filter, and the call does nothing.
  if (DeviceListHost* host = deviceListHostOf(GetWindow())) host->applyPadListFilter(false);
}
