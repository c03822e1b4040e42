/*
 * Drives a group row: ticks, folding, click or drag, and the context menu. User actions write to
 * the shared group and device records first, then refresh the rows and ask the host window to
 * rebuild the cards. Going the other way, updateControls and syncShown bring the row in line with
 * records changed elsewhere. A press and its release work as a pair through pressed and
 * pressPoint, and the distance between them decides whether it was a click or a drop. initControls
 * must come first, as it finds the controls and sets the group record the other methods use.
 */
#include "devices/group_list_item.h"

#include "core/format_wstring.h"
#include "core/global_data.h"
#include "core/group_info.h"
#include "core/pad_info.h"
#include "core/text_encoding.h"
#include "devices/device_list_host.h"
#include "devices/menu_windows.h"
#include "devices/my_tile_layout.h"
#include "devices/pad_list_item.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/backend.h"
#include "platform/kit/components/menu_wnd.h"
#include "platform/kit/window.h"

namespace {

constexpr const wchar_t* kPartImage = L"common/checkbox_part_selected.png";
constexpr const wchar_t* kPlainImage = L"common/checkbox_unselected.png";
// A release this far from the press on either axis counts as a drop; anything nearer is a click.
constexpr int kDropDistance = 5;
constexpr auto kMoveCursorDelay = std::chrono::milliseconds(200);

void setTextColor(ui::Label* label, const wchar_t* color) {
  if (label) label->SetAttribute(L"normaltextcolor", color);
}

}  // namespace

// Each tick gets its starting state before its handlers are attached, so setting up a row does not
// run them and write device flags. Controls absent from the layout stay null, hence the null
// checks throughout.
void GroupListItem::initControls(const std::shared_ptr<GroupInfo>& group) {
  groupInfo_ = group;
  if (!groupInfo_) return;
  SetDataID(std::to_wstring(groupInfo_->groupId));
  chkbox_show = dynamic_cast<ui::CheckBoxBox*>(FindSubControl(L"chkbox_show"));
  chk_selected = dynamic_cast<ui::CheckBox*>(FindSubControl(L"chk_selected"));
  chk_fold = dynamic_cast<ui::CheckBox*>(FindSubControl(L"chk_fold"));
  if (chkbox_show) {
    chkbox_show->Selected(groupInfo_->shown, false);
    chkbox_show->AttachSelect(ToWeakCallback([this](ui::EventArgs*) {
      onShowTicked(true);
      return true;
    }));
    chkbox_show->AttachEvent(ui::kEventUnSelect, ToWeakCallback([this](ui::EventArgs*) {
      onShowTicked(false);
      return true;
    }));
  }
  if (chk_selected) {
    chk_selected->Selected(groupInfo_->selected, false);
    chk_selected->AttachSelect(ToWeakCallback([this](ui::EventArgs*) {
      onAllSelected(true);
      return true;
    }));
    chk_selected->AttachEvent(ui::kEventUnSelect, ToWeakCallback([this](ui::EventArgs*) {
      onAllSelected(false);
      return true;
    }));
  }
  // Groups start folded whatever the record said before, so that the record, the fold tick and the
  // tree agree.
  groupInfo_->expanded = false;
  if (chk_fold) {
    chk_fold->Selected(false, false);
    chk_fold->AttachSelect(ToWeakCallback([this](ui::EventArgs*) {
      setExpanded(true);
      return true;
    }));
    chk_fold->AttachEvent(ui::kEventUnSelect, ToWeakCallback([this](ui::EventArgs*) {
      setExpanded(false);
      return true;
    }));
  }
  if (auto* name = dynamic_cast<ui::Label*>(FindSubControl(L"label_name"))) {
    name->SetText(utils::utf8ToWide(groupInfo_->groupName));
  }
  if (auto* count = dynamic_cast<ui::Label*>(FindSubControl(L"label_count"))) {
    count->SetText(FormatWString(L"%d 台", groupInfo_->padCount));
  }
  setHighlight(groupInfo_->shown);
  if (chkbox_show) {
    chkbox_show->AttachMenu(ToWeakCallback([this](ui::EventArgs* args) { return onContextMenu(args); }));
    chkbox_show->AttachButtonDown(ToWeakCallback([this](ui::EventArgs* args) { return onButtonDown(args); }));
    chkbox_show->AttachButtonUp(ToWeakCallback([this](ui::EventArgs* args) { return onButtonUp(args); }));
  }
}

// Reads groupInfo_ without a check, so callers must have a group. Ids without a device record are
// skipped, and the returned shared pointers keep the devices alive after the tables are released.
std::vector<std::shared_ptr<PadInfo>> GroupListItem::devices() const {
  std::vector<std::shared_ptr<PadInfo>> pads;
  auto tables = GlobalData::instance().devices();
  for (const int id : tables->allPadIds) {
    if (id == 0) continue;
    auto pad = tables->findPad(id);
    if (pad && pad->groupId == groupInfo_->groupId) pads.push_back(pad);
  }
  return pads;
}

// Counts the child rows in the tree, not the device tables, and stores that count in the group
// record. The select-all tick is then derived from the rows' devices.
void GroupListItem::updateControls() {
  if (!groupInfo_) return;
  const int count = GetChildNodeCount();
  groupInfo_->padCount = count;
  int selected = 0;
  {
    // The inner block lets go of the device tables before any label or tick is touched.
    auto tables = GlobalData::instance().devices();
    for (int i = 0; i < count; ++i) {
      auto pad = tables->findPad(ui::cardEquipmentId(GetChildNode(i)));
      // Adds 1 for a ticked device and 0 for an unticked one or a row whose device is not found.
      selected += pad && pad->selected;
    }
  }
  if (auto* name = dynamic_cast<ui::Label*>(FindSubControl(L"label_name"))) {
    name->SetText(utils::utf8ToWide(groupInfo_->groupName));
  }
  if (auto* label = dynamic_cast<ui::Label*>(FindSubControl(L"label_count"))) label->SetText(FormatWString(L"%d 台", count));
  if (chk_selected) {
    // With 2 of 5 devices ticked the box is unticked but wears the part image; with 5 of 5 it is
    // ticked. An empty group stays unticked, because 0 == 0 alone would have ticked it.
    chk_selected->SetStateImage(ui::kControlStateNormal, selected > 0 ? kPartImage : kPlainImage);
    chk_selected->Selected(selected > 0 && selected == count, false);
  }
  syncShown(groupInfo_->shown);
}

// Refreshes the count and each device row, but does not work out the select-all tick again as
// updateControls does.
void GroupListItem::updateCount() {
  if (!groupInfo_) return;
  const int count = GetChildNodeCount();
  groupInfo_->padCount = count;
  if (auto* label = dynamic_cast<ui::Label*>(FindSubControl(L"label_count"))) label->SetText(FormatWString(L"%d 台", count));
  for (int i = 0; i < count; ++i) {
    if (auto* row = dynamic_cast<PadListItem*>(GetChildNode(i))) row->updateControls();
  }
}

void GroupListItem::setHighlight(bool on) {
  setTextColor(dynamic_cast<ui::Label*>(FindSubControl(L"label_name")), on ? L"qv_shell_primary_dark" : L"qv_shell_text");
  setTextColor(dynamic_cast<ui::Label*>(FindSubControl(L"label_count")),
               on ? L"qv_shell_primary_dark" : L"qv_shell_text_muted");
}

// Changes only the look of the row. The group record and the device flags stay as they are, so the
// caller must have set them.
void GroupListItem::syncShown(bool shown) {
  if (chkbox_show) chkbox_show->Selected(shown, false);
  setHighlight(shown);
}

// The false asks for new cards without rebuilding the list rows, this one among them. In a window
// that is no host, only the current group id changes.
void GroupListItem::selectGroup() {
  if (!groupInfo_) return;
  GlobalData::instance().viewState()->currentGroupId = groupInfo_->groupId;
  if (DeviceListHost* host = deviceListHostOf(GetWindow())) host->applyPadListFilter(false);
}

// Unlike setExpanded, this leaves the current group alone, so folding a group from code does not
// switch to it.
void GroupListItem::collapse() {
  if (!groupInfo_) return;
  groupInfo_->expanded = false;
  showExpanded();
}

void GroupListItem::setExpanded(bool expanded) {
  if (!groupInfo_) return;
  groupInfo_->expanded = expanded;
  GlobalData::instance().viewState()->currentGroupId = groupInfo_->groupId;
  showExpanded();
}

void GroupListItem::showExpanded() {
  if (!groupInfo_) return;
  if (chk_fold) chk_fold->Selected(groupInfo_->expanded, false);
  SetExpand(groupInfo_->expanded);
}

void GroupListItem::setDropHighlight(bool on) {
  if (chkbox_show) chkbox_show->SetBkColor(on ? L"gray" : L"");
}

// The member pointer lets one loop serve both the shown and the selected flag. devices() takes and
// releases the tables itself, so it is called before they are taken here.
void GroupListItem::writeDeviceFlags(bool PadInfo::*flag, bool on) {
  const auto pads = devices();
  // Under the device tables' lock: the macro player reads the ticks on its own thread.
  auto tables = GlobalData::instance().devices();
  for (const auto& pad : pads) (*pad).*flag = on;
}

// The flags are written first so that the row refresh and the card filter after them work with the
// new values.
void GroupListItem::onShowTicked(bool shown) {
  groupInfo_->shown = shown;
  setHighlight(shown);
  writeDeviceFlags(&PadInfo::shown, shown);
  updateCount();
  selectGroup();
}

void GroupListItem::onAllSelected(bool selected) {
  groupInfo_->selected = selected;
  // updateControls may have left the part image as the normal-state picture; without this reset an
  // unticked group would still look partly selected.
  if (!selected && chk_selected) chk_selected->SetStateImage(ui::kControlStateNormal, kPlainImage);
  writeDeviceFlags(&PadInfo::selected, selected);
  updateCount();
  if (DeviceListHost* host = deviceListHostOf(GetWindow())) {
    std::vector<int> ids;
    for (const auto& pad : devices()) ids.push_back(pad->equipmentId);
    // Sent after the flags are written, since the host brings cards and other rows in line with
    // them.
    host->padTicksChanged(ids);
  }
  selectGroup();
}

// Does the work of onShowTicked for a click on the row, where the tick has to be flipped by hand.
// Without a show tick the result is always shown.
void GroupListItem::toggleShown() {
  const bool shown = !(chkbox_show && chkbox_show->IsSelected());
  if (chkbox_show) chkbox_show->Selected(shown, false);
  groupInfo_->shown = shown;
  writeDeviceFlags(&PadInfo::shown, shown);
  setHighlight(shown);
  updateCount();
  selectGroup();
}

bool GroupListItem::onButtonDown(ui::EventArgs* args) {
  DeviceListHost* host = deviceListHostOf(GetWindow());
  // The default group never enters the pressed state, so it cannot be dragged; onButtonUp handles
  // its click separately.
  if (!groupInfo_ || (host && host->controlsLocked()) || groupInfo_->defaultFlag) return false;
  // A press on the fold tick is left to that tick and starts neither a drag nor a show toggle.
  if (chk_fold && chk_fold->IsVisible() && chk_fold->GetPos().IsPointIn(args->ptMouse)) return false;
  pressed = true;
  pressPoint = args->ptMouse;
  if (host) host->setGroupDrag(true, groupInfo_->groupId);
  // Capture brings the release back to this window even when the mouse has left it.
  if (GetWindow()) GetWindow()->SetCapture();
  // Cancelling first drops a cursor change still pending from an earlier press. The delay keeps a
  // quick click from flashing the move cursor.
  moveCursorTimer.Cancel();
  nbase::PostDelayedTask(0, moveCursorTimer.ToWeakCallback([this] {
                           if (GetWindow()) GetWindow()->SetCursor(ui::CursorType::kSizeAll);
                         }),
                         kMoveCursorDelay);
  return false;
}

bool GroupListItem::onButtonUp(ui::EventArgs* args) {
  // Comes before every early return, so that no path leaves the move cursor to appear after the
  // release.
  moveCursorTimer.Cancel();
  if (!groupInfo_) return false;
  if (groupInfo_->defaultFlag) {
    toggleShown();
    return false;
  }
  // Ignores a release whose press was refused, for instance on the fold tick or while the controls
  // were locked.
  if (!pressed) return false;
  DeviceListHost* host = deviceListHostOf(GetWindow());
  if (host) {
    // The highlight, drag state and capture are cleared before the outcome is decided, so a click
    // and a drop both leave nothing behind.
    host->clearGroupDropHighlight();
    host->setGroupDrag(false, -1);
  }
  if (GetWindow()) GetWindow()->ReleaseCapture();
  pressed = false;
  const int dx = std::abs(args->ptMouse.x - pressPoint.x);
  const int dy = std::abs(args->ptMouse.y - pressPoint.y);
  // Pressed at (100, 50) and released at (103, 56), dy is 6 and the group moves; released at (104,
  // 54), both distances are 4 and the click toggles the show state.
  if (dx >= kDropDistance || dy >= kDropDistance) {
    if (host) host->moveGroupToDropPosition(groupInfo_->groupId, POINT{args->ptMouse.x, args->ptMouse.y});
    return false;
  }
  toggleShown();
  return false;
}

bool GroupListItem::onContextMenu(ui::EventArgs*) {
  DeviceListHost* host = deviceListHostOf(GetWindow());
  if (!groupInfo_ || (host && host->controlsLocked()) || groupInfo_->defaultFlag) return true;
  auto* menu = new nim_comp::CMenuWnd(GetWindow() ? GetWindow()->GetHWND() : nullptr);
  if (!menu->Init(L"kavo/group_menu.xml", L"xml", ui::GetBackend().GetCursorPos())) return true;
  struct Item {
    const wchar_t* element;
    const wchar_t* icon;
    const wchar_t* label;
    const wchar_t* normalIcon;
    const wchar_t* hoverIcon;
  };
  const Item items[] = {
      {L"menu_pay", L"group_menu_delete_icon", L"group_menu_delete_label", L"../kavo/qv_icons/more_menu_delete_default.svg",
       L"../kavo/qv_icons/more_menu_delete_hover.svg"},
      {L"menu_group", L"group_menu_rename_icon", L"group_menu_rename_label", L"../kavo/qv_icons/batch_menu_rename.svg",
       L"../kavo/qv_icons/group_menu_rename_hover.svg"},
  };
  for (const Item& item : items) {
    auto* element = menu->FindMenuElement(item.element);
    ui::Control* icon = element ? element->FindSubControl(item.icon) : nullptr;
    auto* label = element ? dynamic_cast<ui::Label*>(element->FindSubControl(item.label)) : nullptr;
    // An entry lacking one of these parts loses only its hover effect; its action is attached
    // separately below.
    if (!element || !icon || !label) continue;
    const std::wstring normal = item.normalIcon;
    const std::wstring hover = item.hoverIcon;
    // The handlers run after this method has returned, so they hold the control pointers and image
    // paths by value.
    element->AttachMouseEnter([icon, label, hover](ui::EventArgs*) {
      icon->SetBkImage(hover);
      setTextColor(label, L"qv_shell_primary_dark");
      return true;
    });
    element->AttachMouseLeave([icon, label, normal](ui::EventArgs*) {
      icon->SetBkImage(normal);
      setTextColor(label, L"qv_shell_text");
      return true;
    });
  }
  const int groupId = groupInfo_->groupId;
  if (auto* remove = menu->FindMenuElement(L"menu_pay")) {
    // The id is copied when the menu opens, so the request names that group, while the host is
    // looked up only when the item is chosen. The weak callback does nothing if the row is gone by
    // then.
    remove->AttachEvent(ui::kEventSelect, ToWeakCallback([this, groupId](ui::EventArgs*) {
      if (DeviceListHost* owner = deviceListHostOf(GetWindow())) owner->reqOperateGroup("", groupId, 0);
      return true;
    }));
  }
  if (auto* rename = menu->FindMenuElement(L"menu_group")) {
    rename->AttachEvent(ui::kEventSelect, ToWeakCallback([this](ui::EventArgs*) {
      showRenameDialog();
      return true;
    }));
  }
  menu->Show();
  return true;
}

void GroupListItem::showRenameDialog() {
  ui::Window* window = GetWindow();
  if (!window || !groupInfo_) return;
  const int groupId = groupInfo_->groupId;
  // The answer comes later, so the callback is weak and carries the group id by value. The host is
  // looked up again at that point, and without one the new name is dropped.
  askNameInWindow(window->GetHWND(), L"重命名", utils::utf8ToWide(groupInfo_->groupName),
                  ToWeakCallback([this, groupId](const std::wstring& name) {
                    if (DeviceListHost* host = deviceListHostOf(GetWindow())) {
                      host->reqOperateGroup(utils::wideToUtf8(name), groupId, 2);
                    }
                  }));
}
