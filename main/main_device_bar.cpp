// The device bar above the device list: search and batch search, list tabs, selection
// commands, view size and card direction, refresh, filter, new group and the group area.
// UI thread only.
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/log.h"
#include "core/storage_manager.h"
#include "core/text_encoding.h"
#include "devices/group_list_item.h"
#include "devices/menu_windows.h"
#include "login/notice_box.h"
#include "main/group_ops.h"
#include "main/main_form.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/scroll_box.h"
#include "telemetry/telemetry_reporter.h"

namespace {

// A name that the window does not hold is passed over, so callers need no check of their own.
void setVisible(const ui::Window* window, const wchar_t* name, bool visible) {
  if (ui::Control* control = window->FindControl(name)) control->SetVisible(visible);
}

void selectListPage(const ui::Window* window, int page) {
  if (auto* tabs = ui::findControl<ui::TabBox>(window, L"tabbox_list")) tabs->SelectItem(page);
}

}  // namespace

// A reporter set in clickReporter_ takes the place of the default one; the two never both run for
// a click.
void MainForm::reportClick(const std::string& eventId) {
  if (clickReporter_) clickReporter_(eventId);
  else reportClickEvent(eventId);
}

// Finds the controls by name and attaches their handlers, so it must run once the controls exist.
// A second run would attach handlers again. Controls that are not found are skipped without a
// message.
void MainForm::bindDeviceBar() {
  // The action is copied into the handler, since the parameter is gone when the click comes.
  // ToWeakCallback keeps a late event from reaching a window that has closed.
  auto click = [this](const wchar_t* name, std::function<void()> action) {
    if (ui::Control* control = FindControl(name)) {
      control->AttachEvent(ui::kEventClick, ToWeakCallback([action](ui::EventArgs*) {
        action();
        return true;
      }));
    }
  };
  // Ticking and unticking are separate commands, so each gets its own handler. Code that sets such
  // a box itself must avoid raising these events, or it would start the command.
  auto checks = [this](const wchar_t* name, std::function<void()> selected, std::function<void()> unselected) {
    if (auto* check = ui::findControl<ui::CheckBox>(this, name)) {
      check->AttachSelect(ToWeakCallback([selected](ui::EventArgs*) {
        selected();
        return true;
      }));
      check->AttachUnSelect(ToWeakCallback([unselected](ui::EventArgs*) {
        unselected();
        return true;
      }));
    }
  };
  if (auto* search = ui::findControl<ui::RichEdit>(this, L"rich_search_name")) {
    search->AttachTextChange(ToWeakCallback([this](ui::EventArgs*) {
      onSearchTextChanged();
      return true;
    }));
  }
  click(L"btn_clear_search", [this] { onClearSearchClicked(); });
  click(L"btn_goto_batch_search", [this] { onSearchClicked(); });
  click(L"btn_batch_search", [this] { onBatchSearchClicked(); });
  click(L"btn_search_back", [this] { toggleSearchBoxes(); });
  click(L"btn_batch_clean", [this] { onBatchCleanClicked(); });
  // The position in this array is the page number passed on, so its order must match the array in
  // onDeviceBarTabSelected and the pages of tabbox_list.
  const wchar_t* tabs[] = {L"option_list_all", L"option_list_authorize", L"option_list_group"};
  for (int page = 0; page < 3; ++page) {
    if (auto* option = ui::findControl<ui::Option>(this, tabs[page])) {
      option->AttachSelect(ToWeakCallback([this, page](ui::EventArgs*) {
        onDeviceBarTabSelected(page);
        return true;
      }));
    }
  }
  click(L"btn_authorized", [this] {
    reportClick("PC_CLICK_CLOUD_MACHINE_DEVICE_BAR_AUTHORIZED");
    if (isSyncBlockingOperation()) return;
    showDeviceManagerMenu(FindControl(L"btn_authorized"));
  });
  click(L"btn_batch", [this] { onBatchOperationClicked(); });
  click(L"btn_application_operations", [this] { onApplicationOperationClicked(); });
  click(L"btn_more_operations", [this] { onBatchMoreClick(); });
  checks(L"chk_all", [this] { onSelectAll(); }, [this] { onUnselectAll(); });
  checks(L"chk_counter_election", [this] { onInvertSelection(); }, [this] { onInvertSelectionAgain(); });
  click(L"btn_cancel", [this] { onCancelSelection(); });
  click(L"btn_refresh", [this] { onRefreshClicked(); });
  // Three buttons open the same menu, each placed by the button clicked. Capturing the name by
  // value is sound because it points to a string literal, which outlives the loop.
  for (const wchar_t* name : {L"btn_sort_type", L"btn_sort_type2", L"btn_sort_type3"}) {
    click(name, [this, name] { showSortMenu(FindControl(name)); });
  }
  click(L"btn_view", [this] {
    reportClick("PC_CLICK_CLOUD_MACHINE_VIEW_MODE");
    ui::Control* button = FindControl(L"btn_view");
    const ui::UiPoint at = controlScreenPosition(button);
    const ui::UiRect pos = button->GetPos();
    // The menu starts 94 scaled pixels left of the button's middle and directly under its bottom
    // edge. For a button at x 500 that is 40 wide, at 100% scaling, this gives 500 + 20 - 94 =
    // 426.
    showViewMenu({at.x + (pos.right - pos.left) / 2 - ui::ScaleByDpi(94), at.y + (pos.bottom - pos.top)});
  });
  click(L"btn_direction", [this] { onCardDirectionClicked(); });
  click(L"btn_new_group1", [this] {
    reportClick("PC_CLICK_CLOUD_MACHINE_DEVICE_BAR_GROUP");
    onNewGroupClicked();
  });
  click(L"btn_new_group2", [this] { onNewGroupClicked(); });
  click(L"btn_show_list", [this] { toggleGroupArea(); });
  click(L"btn_filter", [this] { onFilterButtonClicked(); });
  click(L"btn_expand_all", [this] {
    // Worked out once before the loop, so all groups end in the same state; flipping each one by
    // itself would keep a mixed list mixed.
    const bool expand = !areAllGroupsExpanded();
    {
      auto tables = GlobalData::instance().devices();
      for (int id : tables->groupIds) {
        if (auto group = tables->findGroup(id)) group->expanded = expand;
      }
    }
    if (auto* tree = ui::findControl<ui::TreeView>(this, L"padcode_tree")) {
      ui::TreeNode* root = tree->GetRootNode();
      for (int i = 0; i < root->GetChildNodeCount(); ++i) {
        // Children of the root that are not group rows fail the cast and are left alone.
        if (auto* row = dynamic_cast<GroupListItem*>(root->GetChildNode(static_cast<std::size_t>(i)))) row->showExpanded();
      }
    }
    toggleExpandAllGroups();
  });
}

// ---- search ----

void MainForm::onSearchTextChanged() {
  auto* edit = ui::findControl<ui::RichEdit>(this, L"rich_search_name");
  if (!edit) return;
  // Search is refused during a group sync by wiping what was typed. The test for empty text
  // matters: should the wipe raise another change event, that second call finds nothing to wipe
  // and the loop ends.
  if (GlobalData::instance().viewState()->syncRunning == 1) {
    if (!edit->GetText().empty()) {
      isSyncBlockingOperation();
      edit->SetText(L"");
    }
    return;
  }
  const std::string text = utils::wideToUtf8(edit->GetText());
  // Stops repeated work when the text equals the filter already applied, for instance when
  // onClearSearchClicked empties the box after clearing the filter.
  if (text == filter_.searchText) return;
  const bool empty = text.empty();
  setVisible(this, L"box_tab_header", empty);
  setVisible(this, L"btn_clear_search", !empty);
  setVisible(this, L"btn_goto_batch_search", empty);
  // Emptying the box leads back to the full list, whichever tab was open before the search.
  selectListPage(this, empty ? kListAll : kListSearch);
  // Stored before the filter call, which is given no text of its own.
  filter_.searchText = text;
  applyPadListFilter(true);
}

void MainForm::onClearSearchClicked() {
  if (isSyncBlockingOperation()) return;
  setVisible(this, L"box_tab_header", true);
  filter_.searchText.clear();
  setVisible(this, L"btn_clear_search", false);
  setVisible(this, L"btn_goto_batch_search", true);
  selectListPage(this, kListAll);
  applyPadListFilter(true);
  // The box is emptied last on purpose. The stored search text is already empty by now, so a
  // change event from this line returns early in onSearchTextChanged instead of filtering a second
  // time.
  if (auto* edit = ui::findControl<ui::RichEdit>(this, L"rich_search_name")) edit->SetText(L"");
}

void MainForm::onSearchClicked() {
  // Reported before the sync check, so a click that is refused is counted too.
  reportClick("PC_CLICK_CLOUD_MACHINE_DEVICE_BAR_SEARCH");
  if (isSyncBlockingOperation()) return;
  // Swaps the plain search box and the tabs for the batch box. onSearchTextChanged hides this
  // button as soon as something is typed, so there is normally no plain search text to clear here.
  setVisible(this, L"box_search", false);
  setVisible(this, L"box_tab_header", false);
  setVisible(this, L"box_batch_search", true);
  selectListPage(this, kListSearch);
  applyPadListFilter(true);
}

void MainForm::onBatchSearchClicked() {
  reportClick("PC_CLICK_CLOUD_MACHINE_DEVICE_BAR_BATCH_SEARCH");
  if (isSyncBlockingOperation()) return;
  auto* edit = ui::findControl<ui::RichEdit>(this, L"rich_batch_search_name");
  if (!edit) return;
  const std::wstring cleaned = cleanBatchSearchText(edit->GetText());
  // The box is rewritten only if cleaning changed something, so the user sees exactly the text
  // that is searched for.
  if (cleaned != edit->GetText()) edit->SetText(cleaned);
  const std::string text = utils::wideToUtf8(cleaned);
  // Pressing the button again with the same text does nothing; the list is not filtered anew.
  if (text == filter_.batchSearchText) return;
  filter_.batchSearchText = text;
  applyPadListFilter(true);
}

// The way back from batch search: restores what onSearchClicked hid, drops the batch text and
// returns to the full list.
void MainForm::toggleSearchBoxes() {
  if (isSyncBlockingOperation()) return;
  setVisible(this, L"box_search", true);
  setVisible(this, L"box_tab_header", true);
  setVisible(this, L"box_batch_search", false);
  filter_.batchSearchText.clear();
  setVisible(this, L"btn_clear_search", false);
  setVisible(this, L"btn_goto_batch_search", true);
  selectListPage(this, kListAll);
  applyPadListFilter(true);
  if (auto* edit = ui::findControl<ui::RichEdit>(this, L"rich_batch_search_name")) edit->SetText(L"");
}

// Clears the batch text but, unlike toggleSearchBoxes, stays in batch search, ready for the next
// input.
void MainForm::onBatchCleanClicked() {
  if (isSyncBlockingOperation()) return;
  filter_.batchSearchText.clear();
  applyPadListFilter(true);
  if (auto* edit = ui::findControl<ui::RichEdit>(this, L"rich_batch_search_name")) edit->SetText(L"");
}

// ---- tabs ----

void MainForm::onDeviceBarTabSelected(int page) {
  const wchar_t* names[] = {L"option_list_all", L"option_list_authorize", L"option_list_group"};
  if (page == kListAll) reportClick("PC_CLICK_CLOUD_MACHINE_DEVICE_BAR_ALL");
  // The fonts are set by hand for all three tabs, so the tab that was left loses its bold face
  // here.
  setDeviceBarTabFonts(FindControl(names[page]));
  selectListPage(this, page);
  applyPadListFilter(true);
  toggleExpandAllGroups();
}

// Passing null is harmless: no tab matches it and all of them get the plain font.
void MainForm::setDeviceBarTabFonts(ui::Control* selected) {
  for (const wchar_t* name : {L"option_list_all", L"option_list_authorize", L"option_list_group"}) {
    if (auto* option = ui::findControl<ui::Label>(this, name)) option->SetFont(option == selected ? L"system_bold_16" : L"system_16");
  }
}

// ---- selection ----

// 0 select every shown device, 1 clear, 2 flip.
void MainForm::setShownSelection(int mode) {
  auto tables = GlobalData::instance().devices();
  // Only devices shown now are touched; those hidden by a filter or search keep their ticks.
  for (int id : GlobalData::instance().shownPadIds()) {
    // Zero entries and ids without a device in the tables are skipped, so the shown list may hold
    // both.
    if (id == 0) continue;
    const auto pad = tables->findPad(id);
    if (!pad) continue;
    // Any mode other than 0 and 1 flips. Ticks of on, off, on become off, on, off.
    pad->selected = mode == 0 ? true : mode == 1 ? false : !pad->selected;
  }
}

// Belongs after setShownSelection, which changes the device records only. This carries the new
// ticks to the select-all box, the cards and the rows.
void MainForm::showSelection() {
  updateSelectAllState();
  refreshChangedCards();
  syncRowTicks();
}

void MainForm::onSelectAll() {
  reportClick("PC_CLICK_CLOUD_MACHINE_TOP_SELECT_ALL");
  if (isSyncBlockingOperation()) {
    // The box has already ticked itself when this event arrives, so a refusal must take the tick
    // back. The second argument, false, keeps the change from raising an event, which would run
    // onUnselectAll.
    if (auto* all = ui::findControl<ui::CheckBox>(this, L"chk_all")) all->Selected(false, false);
    return;
  }
  setShownSelection(0);
  showSelection();
  layoutCardGrid(false);
  EventBus<>::instance().post("EVENT_UPDATE_GROUP_LIST");
}

void MainForm::onUnselectAll() {
  if (isSyncBlockingOperation()) {
    // The mirror of onSelectAll: the refused untick is put back, again without an event.
    if (auto* all = ui::findControl<ui::CheckBox>(this, L"chk_all")) all->Selected(true, false);
    return;
  }
  setShownSelection(1);
  showSelection();
  applyPadListFilter(true);
  EventBus<>::instance().post("EVENT_UPDATE_GROUP_LIST");
}

// Clears the ticks as onUnselectAll does, but comes from a plain button, so a refusal has no box
// to restore.
void MainForm::onCancelSelection() {
  reportClick("PC_CLICK_CLOUD_MACHINE_TOP_CANCEL_SELECTION");
  if (isSyncBlockingOperation()) return;
  setShownSelection(1);
  showSelection();
  layoutCardGrid(false);
  EventBus<>::instance().post("EVENT_UPDATE_GROUP_LIST");
}

void MainForm::onInvertSelection() {
  reportClick("PC_CLICK_CLOUD_MACHINE_TOP_INVERT_SELECTION");
  auto* invert = ui::findControl<ui::CheckBox>(this, L"chk_counter_election");
  if (isSyncBlockingOperation()) {
    if (invert) invert->Selected(false, false);
    return;
  }
  // Inverting needs some devices ticked and some not. With ten shown and three ticked, the other
  // seven end up ticked; with none or all ten ticked, the command is refused with a toast and the
  // box is unticked again.
  const GlobalData::ShownTicks ticks = GlobalData::instance().countShownTicks();
  if (ticks.ticked == 0) {
    if (invert) invert->Selected(false, false);
    login_ui::showToast(this, L"您还未勾选云手机", 2000);
    return;
  }
  if (ticks.ticked == ticks.shown) {
    if (invert) invert->Selected(false, false);
    login_ui::showToast(this, L"没有其他可以反选的云手机", 2000);
    return;
  }
  setShownSelection(2);
  showSelection();
  layoutCardGrid(false);
  EventBus<>::instance().post("EVENT_UPDATE_GROUP_LIST");
}

// Unticking the invert box flips once more, without the count checks. Seven of ten go back to the
// first three, provided no tick was changed in between.
void MainForm::onInvertSelectionAgain() {
  if (isSyncBlockingOperation()) {
    if (auto* invert = ui::findControl<ui::CheckBox>(this, L"chk_counter_election")) invert->Selected(true, false);
    return;
  }
  setShownSelection(2);
  showSelection();
  applyPadListFilter(true);
  EventBus<>::instance().post("EVENT_UPDATE_GROUP_LIST");
}

void MainForm::onRefreshClicked() {
  reportClick("PC_CLICK_CLOUD_MACHINE_REFRESH");
  if (isSyncBlockingOperation()) return;
  showLoadingTips(true);
  reqUserInfo();
  reqPadInfoAllList(false);
}

// ---- view ----

void MainForm::onCardScaleChanged(int scale) {
  ViewStateInfo& view = *GlobalData::instance().viewState();
  // Accepts 0 to 2 only. The current scale is also turned away, which saves a needless write to
  // storage and a new layout.
  if (scale < 0 || scale > 2 || scale == view.cardScale) return;
  view.cardScale = scale;
  StorageManager::instance().setInt("card_scale", scale);
  updateViewScaleLabel(scale);
  layoutCardGrid(false);
}

void MainForm::onCardDirectionClicked() {
  if (isSyncBlockingOperation()) return;
  ViewStateInfo& view = *GlobalData::instance().viewState();
  // Any value other than 0 turns into 0, so the direction stays within 0 and 1.
  view.cardDirection = view.cardDirection == 0 ? 1 : 0;
  setDirectionButtonImages(view.cardDirection);
  if (view.cardDirection == 1) reportClick("PC_CLICK_CLOUD_MACHINE_VIEW_MODE_LANDSCAPE");
  // The key has to keep this spelling: under another one, a direction already saved would no
  // longer be found.
  StorageManager::instance().setInt("card_dirction", view.cardDirection);
  layoutCardGrid(false);
}

void MainForm::setDirectionButtonImages(int direction) {
  ui::Control* button = FindControl(L"btn_direction");
  if (!button) return;
  const std::wstring stem = direction == 0 ? L"qv_icons/device_direction_" : L"qv_icons/device_direction_to_portrait_";
  const std::pair<ui::ControlStateType, const wchar_t*> states[] = {{ui::kControlStateNormal, L"default"},
                                                                     {ui::kControlStateHot, L"hover"},
                                                                     {ui::kControlStatePushed, L"selected"},
                                                                     {ui::kControlStateDisabled, L"disabled"}};
  for (const auto& [state, suffix] : states) {
    // Each state gets its own picture. For direction 0 and the hot state the text is
    // file='qv_icons/device_direction_hover.svg' dest='7,7,25,25'.
    button->SetStateImage(state, L"file='" + stem + suffix + L".svg' dest='7,7,25,25'");
  }
}

// ---- groups ----

void MainForm::onNewGroupClicked() {
  if (isSyncBlockingOperation()) return;
  // The request is not made here: it follows from onNewGroupNameEntered once the name window calls
  // back.
  askNameInWindow(GetHWND(), L"新建分组", L"",
                  ToWeakCallback([this](const std::wstring& name) { onNewGroupNameEntered(name); }));
}

void MainForm::onNewGroupNameEntered(const std::wstring& name) {
  reqOperateGroup(utils::wideToUtf8(name), 0, kGroupCreate);
}

void MainForm::toggleGroupArea() {
  ui::Control* area = FindControl(L"box_group_area");
  ui::Control* button = FindControl(L"btn_show_list");
  if (!area || !button) return;
  // The width itself is the state; no separate flag is kept. This is the state before the click,
  // so the code below sets its opposite: an open area goes from 344 to 0, the divider hides and
  // the button shows the right chevron.
  const bool expanded = area->GetFixedWidth() != 0;
  area->SetFixedWidth(expanded ? 0 : 344);
  if (ui::Control* divider = FindControl(L"group_area_divider")) divider->SetVisible(!expanded);
  const std::wstring stem = expanded ? L"qv_icons/chevron-right_" : L"qv_icons/chevron-left_";
  button->SetStateImage(ui::kControlStateNormal, L"file='" + stem + L"default.svg' dest='0,10,12,22'");
  button->SetStateImage(ui::kControlStateHot, L"file='" + stem + L"hover.svg' dest='0,10,12,22'");
  button->SetStateImage(ui::kControlStatePushed, L"file='" + stem + L"selected.svg' dest='0,10,12,22'");
}

void MainForm::onFilterButtonClicked() {
  // Runs ahead of the sync check, so the flag and its dot are reset even when the filter panel is
  // then refused.
  filter_.syncTypeFilterActive = false;
  updateFilterActiveDot();
  if (isSyncBlockingOperation()) return;
  showQuickFilter();
}
