// The main window's device views: the filter run and its dialog, the flat lists and their
// counters, the group tree with its order and operations, the ticks that cards and rows share,
// the card grid's geometry and the create-device card.
// UI thread only, apart from the request callbacks, which post their step back bound to the
// window.
#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/log.h"
#include "core/storage_manager.h"
#include "core/text_encoding.h"
#include "devices/group_list_item.h"
#include "devices/pad_card_item.h"
#include "devices/pad_list_item.h"
#include "devices/quick_filter_form.h"
#include "login/notice_box.h"
#include "main/card_grid.h"
#include "main/group_ops.h"
#include "main/main_form.h"
#include "net/http_manager.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/backend.h"
#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/kit/windows_manager.h"
#include "session/pad_base.h"
#include "telemetry/telemetry_reporter.h"

namespace {

// Turns the filter and the device tables into what the main window shows: flat lists, group tree,
// counters and cards. applyPadListFilter writes the shown ids, and layoutCardGrid then brings the
// current tab's rows and the cards in line with them. Row work is mostly queued as small steps
// under the list's own pointer as key, and runRowSlice works them off within a time budget, cards
// first. A new pass over a list drops its queued steps before it adds any, since steps hold raw
// row pointers. Table accessors are kept to short blocks, and the data needed later is copied out.
void setLabel(const ui::Window* window, const wchar_t* name, const std::wstring& text) {
  if (auto* label = ui::findControl<ui::Label>(window, name)) label->SetText(text);
}

int dataIdOf(const ui::Control* control) {
  try {
    // stoi throws on text without a leading number and on a value out of range. Both become -1, so
    // callers can compare ids without handling exceptions.
    return std::stoi(control->GetDataID());
  } catch (...) {
    return -1;
  }
}

// Whether the list's rows already stand in the order of the devices shown: a keystroke that
// keeps most rows, or adds them in that order, needs no map of thousands of rows to tell.
bool rowsStandInOrder(const ui::ListBox& list, const std::vector<int>& shown) {
  // k counts rows while the shown ids are walked, and id 0 is passed over because it has no row.
  // Shown ids 5, 0, 7 match rows 5, 7, but rows 7, 5 fail at the first comparison.
  std::size_t k = 0;
  for (int id : shown) {
    if (id == 0) continue;
    if (k >= static_cast<std::size_t>(list.GetCount()) || dataIdOf(list.GetItemAt(k)) != id) return false;
    ++k;
  }
  return true;
}

// The prefix brings the opening bracket and this adds the closing one: 全部设备( with 12 gives
// 全部设备(12).
std::wstring formatCount(const wchar_t* prefix, int count) { return prefix + std::to_wstring(count) + L")"; }

// The group rows' skin (the device rows are filled near the view, main_row_fill.cpp).
constexpr const wchar_t* kGroupRowSkin = L"kavo/group_list_item.xml";

// The group rows of the tree: the children of its invisible root.
std::vector<GroupListItem*> groupRowsOf(ui::TreeView* tree) {
  std::vector<GroupListItem*> rows;
  ui::TreeNode* root = tree->GetRootNode();
  for (int i = 0; i < root->GetChildNodeCount(); ++i) {
    if (auto* row = dynamic_cast<GroupListItem*>(root->GetChildNode(static_cast<std::size_t>(i)))) rows.push_back(row);
  }
  return rows;
}

// Rows checked for changes a hundred to a step, not one each: an unchanged refresh checks
// thousands of them.
template <typename Row>
std::vector<std::function<void()>> refreshSteps(const std::vector<Row*>& rows) {
  // 250 rows make three steps of 100, 100 and 50; no rows make no step. The steps keep raw
  // pointers, so the rows must outlive them or the steps must be dropped first.
  constexpr std::size_t kRowsPerStep = 100;
  std::vector<std::function<void()>> steps;
  for (std::size_t begin = 0; begin < rows.size(); begin += kRowsPerStep) {
    const std::size_t end = std::min(rows.size(), begin + kRowsPerStep);
    steps.emplace_back([part = std::vector<Row*>(rows.begin() + static_cast<std::ptrdiff_t>(begin),
                                                 rows.begin() + static_cast<std::ptrdiff_t>(end))] {
      for (Row* row : part) row->refreshIfChanged();
    });
  }
  return steps;
}

}  // namespace

// ---- filter ----

int MainForm::currentListTab() const {
  auto* tabs = ui::findControl<ui::TabBox>(this, L"tabbox_list");
  const int page = tabs ? tabs->GetCurSel() : 0;
  // A missing tab box or a negative selection counts as page 0.
  return page < 0 ? 0 : page;
}

void MainForm::applyPadListFilter(bool rebuildList) {
  updateFilterActiveDot();
  rebuildFilterTags();
  GlobalData& data = GlobalData::instance();
  const int mode = currentListTab();
  // The tab is stored before the filter runs, so the view state and the ids below always describe
  // the same list.
  data.viewState()->listMode = mode;
  const CommonConfigInfo& common = *data.commonConfig();
  const ShortCodeLengths lengths{common.baiduShortNumber, common.volcanoShortNumber, common.qiracoreShortNumber};
  {
    auto tables = data.devices();
    // The ids are filled inside the block and the accessor is released before layoutCardGrid,
    // which opens the device tables again itself.
    data.shownPadIds() = filterPadIds(*tables, mode, filter_, data.user()->userId, lengths);
  }
  layoutCardGrid(rebuildList);
}

void MainForm::updateFilterActiveDot() {
  if (ui::Control* dot = FindControl(L"filter_active_dot")) {
    // The dot marks a type filter set by group sync, not one the user chose: both of the user's
    // filter paths clear syncTypeFilterActive.
    dot->SetVisible(filter_.syncTypeFilterActive && filter_.deviceTypeMask != 0);
  }
}

void MainForm::rebuildFilterTags() {
  auto* box = ui::findControl<ui::Box>(this, L"box_filter_tags");
  if (!box) return;
  // Every filter run asks for the tags: the row is made again only when the masks changed.
  const std::pair<std::int32_t, std::int32_t> masks{filter_.billingMask, filter_.deviceTypeMask};
  if (tagsBuiltFor_ == masks) {
    // The same masks mean the same tags, but the lock or sync state may have changed since, so
    // that is still applied.
    updateFilterTagsEnabled();
    return;
  }
  tagsBuiltFor_ = masks;
  box->RemoveAll();
  // The box is hidden and given no height before the tags are known, so the early return for an
  // empty set leaves no gap.
  box->SetVisible(false);
  box->SetFixedHeight(0);
  const std::vector<FilterTag> tags = filterTagsOf(filter_.billingMask, filter_.deviceTypeMask);
  if (tags.empty()) return;
  const std::vector<int> rows = filterTagRows(tags.size());
  std::size_t next = 0;
  for (int inRow : rows) {
    auto* row = new ui::HBox();
    row->SetFixedHeight(kFilterTagHeight);
    row->SetAttribute(L"childmargin", L"8");
    box->Add(row);
    // next runs on across the rows while k restarts in each, so the tags keep their order when
    // they wrap.
    for (int k = 0; k < inRow; ++k, ++next) {
      const FilterTag& tag = tags[next];
      auto* button = new ui::ButtonBox();
      button->SetFixedWidth(kFilterTagWidth);
      button->SetFixedHeight(kFilterTagHeight);
      button->SetName(L"filter_tag");
      button->SetAttribute(L"normalcolor", L"qv_shell_surface");
      button->SetAttribute(L"hotcolor", L"qv_shell_surface_soft");
      button->SetAttribute(L"pushedcolor", L"qv_shell_nav_hover_bg");
      button->SetAttribute(L"bordercolor", L"qv_shell_border");
      button->SetAttribute(L"bordersize", L"1");
      button->SetAttribute(L"borderround", L"15,15");
      button->SetAttribute(L"cursortype", L"hand");
      // The label and the cross take no mouse input of their own, so a click anywhere on the tag
      // reaches the button.
      button->SetMouseChildEnabled(false);
      auto* inner = new ui::HBox();
      inner->SetAttribute(L"padding", L"11,0,8,0");
      inner->SetAttribute(L"childmargin", L"6");
      inner->SetMouseEnabled(false);
      inner->SetMouseChildEnabled(false);
      auto* label = new ui::Label();
      label->SetText(tag.text);
      label->SetFont(L"system_12");
      label->SetAttribute(L"width", L"auto");
      label->SetAttribute(L"valign", L"center");
      label->SetStateTextColor(ui::kControlStateNormal, L"qv_shell_text");
      label->SetStateTextColor(ui::kControlStateDisabled, L"qv_shell_text_muted");
      auto* close = new ui::Control();
      close->SetFixedWidth(14);
      close->SetFixedHeight(14);
      close->SetAttribute(L"valign", L"center");
      close->SetBkImage(L"qv_icons/close_window_default.svg");
      inner->Add(label);
      inner->Add(close);
      button->Add(inner);
      // The kind and bit are copied into the handler, because the tags vector is gone by the time
      // of a click.
      button->AttachClick(ToWeakCallback([this, kind = tag.kind, bit = tag.bit](ui::EventArgs*) {
        onFilterTagClicked(kind, bit);
        return true;
      }));
      row->Add(button);
    }
  }
  // Each row takes 36, less 6 after the last: one row gives 30, two give 66.
  box->SetFixedHeight(static_cast<int>(rows.size()) * 36 - 6);
  box->SetVisible(true);
  updateFilterTagsEnabled();
}

void MainForm::updateFilterTagsEnabled() {
  auto* box = ui::findControl<ui::Box>(this, L"box_filter_tags");
  if (!box) return;
  // Tags are locked both while the window's controls are locked and while sync is running, since
  // removing one would change the set of shown devices.
  const bool enabled = !controlsLocked_ && GlobalData::instance().viewState()->syncRunning != 1;
  box->SetEnabled(enabled);
  // The state is set on the box, on each row and on each tag in turn, so it does not depend on a
  // parent passing it down.
  for (ui::Control* row : box->items()) {
    row->SetEnabled(enabled);
    if (auto* rowBox = dynamic_cast<ui::Box*>(row)) {
      for (ui::Control* tag : rowBox->items()) tag->SetEnabled(enabled);
    }
  }
}

void MainForm::onFilterTagClicked(int kind, std::int32_t bit) {
  if (controlsLocked_ || isSyncBlockingOperation()) return;
  // Clears just the tag's own bit: a mask of 6 with bit 2 becomes 4. Kind 0 is billing, any other
  // kind the device type.
  if (kind == 0) filter_.billingMask &= ~bit;
  else filter_.deviceTypeMask &= ~bit;
  // The selected indexes are derived from the masks, so they must be worked out again after each
  // change of a mask.
  billingFilter_ = billingIndexOf(filter_.billingMask);
  typeFilter_ = deviceTypeIndexOf(filter_.deviceTypeMask);
  // A change by the user ends the filter's link to sync, which also turns the dot off in the run
  // below.
  filter_.syncTypeFilterActive = false;
  applyPadListFilter(true);
}

void MainForm::onQuickFilterApplied(const QuickFilterState& state) {
  filter_.billingMask = state.billingMask;
  filter_.deviceTypeMask = state.deviceTypeMask;
  // The dialog asks what to show and the filter stores what to hide, so the value is inverted here
  // and back again in quickFilterState.
  filter_.hidePoweredOff = !state.showShutdown;
  filter_.syncTypeFilterActive = false;
  billingFilter_ = billingIndexOf(filter_.billingMask);
  typeFilter_ = deviceTypeIndexOf(filter_.deviceTypeMask);
  applyPadListFilter(true);
}

void MainForm::showQuickFilter() {
  // Only one filter dialog is open at a time; a second request brings the first one forward with
  // its unsaved choices.
  if (nim_comp::WindowEx* open = nim_comp::WindowsManager::GetInstance()->GetWindow(L"QuickFilterForm", L"QuickFilterForm")) {
    open->ActiveWindow();
    return;
  }
  auto* form = new QuickFilterForm(quickFilterState(), ToWeakCallback([this](const QuickFilterState& state) {
                                     onQuickFilterApplied(state);
                                   }));
  form->Create(GetHWND(), L"QuickFilterForm", 0xC80000, 0);
  form->CenterWindow();
  form->ShowModalFake(GetHWND());
}

QuickFilterState MainForm::quickFilterState() const {
  QuickFilterState state;
  state.billingMask = filter_.billingMask;
  state.deviceTypeMask = filter_.deviceTypeMask;
  state.showShutdown = !filter_.hidePoweredOff;
  return state;
}

void MainForm::applySyncSupplierFilter(bool apply) {
  const std::string supplier = GlobalData::instance().viewState()->syncSupplierType;
  const int bit = deviceTypeBitOf(supplier);
  if (!apply) {
    // The supplier was selected without asking for a filter, so the user's masks and the list stay
    // as they are.
    kavo::info("Sync device type filter preserved supplierType={} machineTypeIndex={}", supplier, typeFilter_);
    return;
  }
  // Replaces the whole mask instead of adding to it, so only the supplier's own type stays
  // visible.
  filter_.deviceTypeMask = bit;
  filter_.syncTypeFilterActive = true;
  typeFilter_ = deviceTypeIndexOf(bit);
  kavo::info("Sync device type filter applied supplierType={} machineTypeIndex={}", supplier, typeFilter_);
  applyPadListFilter(true);
}

// ---- flat lists and counters ----

void MainForm::updateBillingCountLabels() {
  int monthly = 0;
  int hourly = 0;
  {
    auto tables = GlobalData::instance().devices();
    // Counts every listed device, whatever the filter shows, so these figures do not move with a
    // search.
    for (int id : tables->allPadIds) {
      if (id == 0) continue;
      const auto pad = tables->findPad(id);
      if (!pad) continue;
      // A sign expiry above zero makes a device monthly; zero or less counts it as hourly.
      if (pad->signExpirationTimeTamp > 0) ++monthly;
      else ++hourly;
    }
  }
  setLabel(this, L"label_billing_month_count", formatCount(L"包月设备(", monthly));
  setLabel(this, L"label_billing_timing_count", formatCount(L"计时设备(", hourly));
}

void MainForm::syncDeviceRows(ui::ListBox* list, const std::vector<int>& shown, std::function<void()> done) {
  // Steps left from an earlier pass hold pointers to rows and an older order. Run after this pass,
  // they could touch removed rows or add devices twice.
  dropRowSteps(list);
  const std::unordered_set<int> showing(shown.begin(), shown.end());
  std::unordered_set<int> present;
  std::vector<ui::Control*> stale;
  std::vector<PadListItemNew*> kept;
  for (ui::Control* item : list->items()) {
    auto* row = dynamic_cast<PadListItemNew*>(item);
    const int id = dataIdOf(item);
    // A row goes if it is of another type, no longer shown, has id 0, or repeats an id already
    // kept. Of two rows for one device, the first stays.
    if (!row || !showing.count(id) || id == 0 || present.count(id)) {
      stale.push_back(item);
      continue;
    }
    kept.push_back(row);
    present.insert(id);
  }
  // The queue is first in, first out: stale rows leave, kept rows are refreshed, missing ones are
  // added, and the order is settled last. The last step relies on the earlier ones having run.
  queueRowRemoval(list, stale);
  for (auto& step : refreshSteps(kept)) queueRowStep(list, std::move(step));
  std::vector<std::shared_ptr<PadInfo>> missing;
  {
    auto tables = GlobalData::instance().devices();
    for (int id : shown) {
      if (id == 0 || present.count(id)) continue;
      // A shown id without a record gets no row, and the ordering step passes over it as well.
      if (auto pad = tables->findPad(id)) missing.push_back(pad);
    }
  }
  // Hollow rows cost little: many go in one step.
  constexpr std::size_t kHollowRowsPerStep = 200;
  // 450 missing devices make steps of 200, 200 and 50. Each step holds shared pointers, so the
  // records outlive a table refresh in between.
  for (std::size_t begin = 0; begin < missing.size(); begin += kHollowRowsPerStep) {
    const std::size_t end = std::min(missing.size(), begin + kHollowRowsPerStep);
    queueRowStep(list, [this, list, part = std::vector<std::shared_ptr<PadInfo>>(
                                         missing.begin() + static_cast<std::ptrdiff_t>(begin),
                                         missing.begin() + static_cast<std::ptrdiff_t>(end))] {
      for (const auto& pad : part) list->Add(makeHollowRow(pad));
    });
  }
  // The ids are copied into the step, because the shared list may have been filtered again by
  // then. done runs here and nowhere else, so a newer pass that drops this step drops done with
  // it.
  queueRowStep(list, [list, shown, done = std::move(done)] {
    if (rowsStandInOrder(*list, shown)) {
      if (done) done();
      return;
    }
    std::unordered_map<int, ui::Control*> rowOf;
    for (ui::Control* item : list->items()) rowOf[dataIdOf(item)] = item;
    std::size_t k = 0;
    for (int id : shown) {
      if (id == 0) continue;
      const auto row = rowOf.find(id);
      if (row == rowOf.end()) continue;
      // Working forward, the places before k are final. Rows 7, 5, 9 for shown ids 5, 7, 9 need
      // one move: 5 goes to place 0, and the rest then stand right.
      if (list->GetItemAt(k) != row->second) list->SetItemIndex(row->second, k);
      ++k;
    }
    if (done) done();
  });
}

// ---- row slices ----

// Removes the rows a few at a time, last first, so that a long list goes in several tasks.
void MainForm::queueRowRemoval(ui::Box* list, std::vector<ui::Control*> rows) {
  constexpr std::size_t kRowsPerStep = 50;
  // 120 rows go as 70 to 119, then 20 to 69, then 0 to 19. Removing from the end spares the list
  // from shifting rows that are about to go too.
  for (std::size_t end = rows.size(); end > 0;) {
    const std::size_t begin = end > kRowsPerStep ? end - kRowsPerStep : 0;
    queueRowStep(list, [list, part = std::vector<ui::Control*>(rows.begin() + static_cast<std::ptrdiff_t>(begin),
                                                                  rows.begin() + static_cast<std::ptrdiff_t>(end))] {
      for (auto it = part.rbegin(); it != part.rend(); ++it) list->Remove(*it);
    });
    end = begin;
  }
}

// Last group first and each group's last row first: the list then renumbers only the few rows
// after the one removed.
void MainForm::queueGroupRowRemoval(ui::TreeView* tree, std::vector<GroupListItem*> groups) {
  constexpr int kRowsPerStep = 50;
  for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
    GroupListItem* group = *it;
    const int children = group->GetChildNodeCount();
    // The steps are counted now but run later: 120 children make three. Each looks at the live
    // count before a removal, so a group that has shrunk meanwhile is emptied without running past
    // its end.
    for (int left = children; left > 0; left -= kRowsPerStep) {
      queueRowStep(tree, [group] {
        for (int k = 0; k < kRowsPerStep && group->GetChildNodeCount() > 0; ++k) {
          group->RemoveChildNode(group->GetChildNode(static_cast<std::size_t>(group->GetChildNodeCount() - 1)));
        }
      });
    }
    // Queued behind the group's own child steps, which still use the group pointer. No later step
    // of this removal touches it.
    queueRowStep(tree, [tree, group] { tree->GetRootNode()->RemoveChildNode(group); });
  }
}

void MainForm::queueRowStep(const void* key, std::function<void()> step) {
  // The key is used for comparison alone and is never dereferenced. It lets dropRowSteps take out
  // one list's work and leave the others'.
  rowSteps_.push_back({key, std::move(step)});
  scheduleRowSlice();
}

void MainForm::dropRowSteps(const void* key) {
  // The running step has already been taken off the queue, so a step may call this with its own
  // key and not destroy itself.
  std::erase_if(rowSteps_, [key](const RowStep& step) { return step.key == key; });
}

bool MainForm::runRowSlice(std::chrono::steady_clock::time_point start) {
  // A step that runs a filter (the last steps of a refresh do) must not run the steps after it
  // in its own task: they wait for the next slice.
  if (inRowSlice_) {
    scheduleRowSlice();
    return true;
  }
  inRowSlice_ = true;
  // Noted before the loop, so that afterwards a slice that finished the cards can be told from one
  // that had none to do.
  const bool fillingCards = !cardSteps_.empty();
  // The cards a person sees come before the rows of the lists. The budget is looked at before
  // each step: a refresh that spent it on its own work leaves every step to the later slices.
  while ((!cardSteps_.empty() || !rowSteps_.empty()) &&
         std::chrono::steady_clock::now() - start < kRowSliceBudget) {
    if (!cardSteps_.empty()) {
      // The step is moved out and popped before it runs, because it may add to the queue or drop
      // steps from it.
      std::function<void()> step = std::move(cardSteps_.front());
      cardSteps_.pop_front();
      step();
    } else {
      RowStep step = std::move(rowSteps_.front());
      rowSteps_.pop_front();
      step.run();
    }
  }
  inRowSlice_ = false;
  if (hasPendingRows()) {
    // The slice that filled the last pending card lets their frame through before the rows,
    // when the rows left take longer than a frame.
    constexpr std::size_t kRowStepsPerFrame = 64;
    // With the last card filled and 65 row steps left, the next slice waits for the drawing; with
    // 64 it is posted normally.
    scheduleRowSlice(fillingCards && cardSteps_.empty() && rowSteps_.size() > kRowStepsPerFrame);
    return true;
  }
  // The shown devices changed, not their ticks (each row and card read those when made): the
  // select-all box follows.
  if (selectItemPending_) {
    // Cleared before the update and reached only with both queues empty, so one layout leads to
    // one update, after its last row.
    selectItemPending_ = false;
    updateSelectAllState();
  }
  return false;
}

void MainForm::scheduleRowSlice(bool afterDrawing) {
  // Many steps may be queued in a row, but only one slice is posted for them. The running slice
  // posts the next one if work is left.
  if (rowSliceScheduled_) return;
  rowSliceScheduled_ = true;
  auto slice = rowSliceFlag_.ToWeakCallback([this] {
    // Reset before the slice runs; otherwise steps queued during it could not schedule their
    // successor and the queue would stall.
    rowSliceScheduled_ = false;
    runRowSlice();
  });
  // Slices otherwise run above the drawing: the rows of a long list are drawn once they are all
  // made, without a frame between two slices.
  if (afterDrawing) ui::GetBackend().PostAfterPendingDrawing(std::move(slice));
  else nbase::PostTask(0, std::move(slice));
}

void MainForm::rebuildAllDeviceList() {
  const std::vector<int>& shown = GlobalData::instance().shownPadIds();
  // One entry is left out of the figure: 13 ids read as 12, and one id or none reads as 0. The
  // authorized list counts the same way, while the search results count every id.
  const int count = shown.size() >= 2 ? static_cast<int>(shown.size()) - 1 : 0;
  setLabel(this, L"label_all_num", formatCount(L"全部设备(", count));
  if (auto* list = ui::findControl<ui::ListBox>(this, L"listbox_all")) syncDeviceRows(list, shown, {});
}

void MainForm::rebuildAuthorizedDeviceList() {
  const std::vector<int>& shown = GlobalData::instance().shownPadIds();
  const int count = shown.size() >= 2 ? static_cast<int>(shown.size()) - 1 : 0;
  setLabel(this, L"label_authorize_num", formatCount(L"被授权设备(", count));
  auto* list = ui::findControl<ui::ListBox>(this, L"listbox_authorize");
  if (!list) return;
  // Whether the list is empty is known only once its queued steps have run, so the choice between
  // list and empty state waits for the last of them.
  syncDeviceRows(list, shown, [this, list] {
    list->SetVisible(list->GetCount() > 0);
    if (ui::Control* empty = FindControl(L"authorize_list_empty_state")) empty->SetVisible(list->GetCount() == 0);
  });
}

void MainForm::showSearchResults() {
  const std::vector<int>& shown = GlobalData::instance().shownPadIds();
  setLabel(this, L"label_search_result_num", formatCount(L"搜索结果(", static_cast<int>(shown.size())));
  // A keystroke keeps the rows of the devices still found.
  if (auto* list = ui::findControl<ui::ListBox>(this, L"listbox_search_result")) syncDeviceRows(list, shown, {});
}

void MainForm::updateSelectAllState() {
  auto* all = ui::findControl<ui::CheckBox>(this, L"chk_all");
  if (!all) return;
  const auto [shown, selected] = GlobalData::instance().countShownTicks();
  if (ui::Control* cancel = FindControl(L"btn_cancel")) cancel->SetVisible(selected > 0);
  // Requiring at least one shown device keeps an empty list from reading as fully selected. Of 10
  // shown, 3 ticked give the partial image and 全选(3/10), while 10 ticked check the box.
  const bool everything = shown > 0 && selected == shown;
  const bool partial = selected > 0 && !everything;
  all->SetStateImage(ui::kControlStateNormal, partial ? L"file='kavo/qv_icons/checkbox_partial_main.svg' dest='0,0,18,18'"
                                                      : L"file='kavo/login/checkbox_unselected_qv.svg' dest='0,0,18,18'");
  all->Selected(everything, false);
  all->SetText(selected == 0 ? L"全选"
                             : L"全选(" + std::to_wstring(selected) + L"/" + std::to_wstring(shown) + L")");
  if (everything) {
    // With everything selected, the invert box would no longer describe the selection, so it is
    // unticked.
    if (auto* invert = ui::findControl<ui::CheckBox>(this, L"chk_counter_election")) invert->Selected(false, false);
  }
}

// ---- group tree ----

namespace {

// Each group's devices in list order, read once for a whole tree update.
std::unordered_map<int, std::vector<std::shared_ptr<PadInfo>>> padsByGroup(const DeviceTables& tables) {
  std::unordered_map<int, std::vector<std::shared_ptr<PadInfo>>> byGroup;
  for (int id : tables.allPadIds) {
    if (id == 0) continue;
    // A group without devices gets no entry. Callers read the map with the index operator, which
    // then yields an empty list.
    if (auto pad = tables.findPad(id)) byGroup[pad->groupId].push_back(pad);
  }
  return byGroup;
}

}  // namespace

void MainForm::appendGroupDeviceRows(GroupListItem* groupRow, const std::vector<std::shared_ptr<PadInfo>>& pads,
                                     const std::unordered_set<int>& present) {
  const void* tree = FindControl(L"padcode_tree");
  for (const auto& pad : pads) {
    if (present.count(pad->equipmentId)) continue;
    // One row to a step, so the time budget is looked at between the devices of a large group. The
    // group row must stay in the tree until these steps have run or been dropped.
    queueRowStep(tree, [this, groupRow, pad] { groupRow->AddChildNode(makeHollowTreeRow(pad)); });
  }
  // Queued last, so the group's controls are refreshed once its new device rows are in place.
  queueRowStep(tree, [groupRow] { groupRow->updateControls(); });
}

GroupListItem* MainForm::addGroupRow(ui::TreeView* tree, const std::shared_ptr<GroupInfo>& group,
                                     const std::vector<std::shared_ptr<PadInfo>>& pads) {
  auto* row = new GroupListItem();
  ui::GlobalManager::FillBox(row, kGroupRowSkin);
  tree->GetRootNode()->AddChildNode(row);
  row->initControls(group);
  row->collapse();
  row->updateControls();
  // Run from a queued step, this puts the device rows behind the group rows already waiting, so
  // the groups appear first and fill afterwards.
  appendGroupDeviceRows(row, pads, {});
  return row;
}

void MainForm::rebuildGroupTree() {
  auto* tree = ui::findControl<ui::TreeView>(this, L"padcode_tree");
  if (!tree) return;
  dropRowSteps(tree);
  std::vector<int> order;
  std::unordered_set<int> allIds;
  std::unordered_map<int, std::shared_ptr<GroupInfo>> groups;
  std::unordered_map<int, int> groupOfPad;
  std::unordered_map<int, std::vector<std::shared_ptr<PadInfo>>> byGroup;
  {
    // Everything needed is copied in one go, so order, groups and devices come from the same state
    // of the tables, and no row is touched while the accessor is held.
    auto tables = GlobalData::instance().devices();
    order = tables->groupIds;
    for (int id : order) {
      if (auto group = tables->findGroup(id)) groups.emplace(id, group);
    }
    for (int id : tables->allPadIds) {
      allIds.insert(id);
      if (auto pad = tables->findPad(id)) groupOfPad[id] = pad->groupId;
    }
    byGroup = padsByGroup(*tables);
  }
  const std::unordered_set<int> known(order.begin(), order.end());
  std::unordered_map<int, GroupListItem*> rows;
  for (GroupListItem* row : groupRowsOf(tree)) {
    const int id = dataIdOf(row);
    // A row of an unknown group goes at once, and so does a second row for the same group. The
    // first row is the one kept and updated.
    if (!known.count(id) || rows.count(id)) tree->GetRootNode()->RemoveChildNode(row);
    else rows[id] = row;
  }
  for (int groupId : order) {
    const auto group = groups.find(groupId);
    // A group id listed without a record gets no row.
    if (group == groups.end()) continue;
    const auto existing = rows.find(groupId);
    if (existing == rows.end()) {
      // A first load makes the rows of dozens of groups: each in a step of its own, after the
      // rows that stay (new groups come after them).
      queueRowStep(tree, [this, tree, group = group->second, pads = std::move(byGroup[groupId])] {
        addGroupRow(tree, group, pads);
      });
      continue;
    }
    GroupListItem* row = existing->second;
    std::vector<ui::TreeNode*> stale;
    std::vector<PadListItem*> kept;
    std::unordered_set<int> present;
    // Stale children are only collected in this loop, since removing one here would shift the
    // indexes still to be read.
    for (int i = 0; i < row->GetChildNodeCount(); ++i) {
      ui::TreeNode* child = row->GetChildNode(static_cast<std::size_t>(i));
      const int id = dataIdOf(child);
      const auto owner = groupOfPad.find(id);
      // A device that moved from group 3 to group 5 is stale under 3, as its owner differs. Under
      // 5 it is not among the present ids, so it gets a new row there.
      if (!allIds.count(id) || owner == groupOfPad.end() || owner->second != groupId) {
        stale.push_back(child);
        continue;
      }
      if (auto* padRow = dynamic_cast<PadListItem*>(child)) kept.push_back(padRow);
      present.insert(id);
    }
    // These rows go at once, not by a step, and the refresh steps below hold only rows that stay.
    for (ui::TreeNode* child : stale) row->RemoveChildNode(child);
    for (auto& step : refreshSteps(kept)) queueRowStep(tree, std::move(step));
    appendGroupDeviceRows(row, byGroup[groupId], present);
  }
  updateGroupCountLabel();
}

void MainForm::refreshGroupTreeRows() {
  auto* tree = ui::findControl<ui::TreeView>(this, L"padcode_tree");
  if (!tree) return;
  dropRowSteps(tree);
  // The old rows' removal is queued ahead of the new rows, so each group is added after the whole
  // old tree has gone. This is the way to a new order, which rebuildGroupTree cannot produce.
  queueGroupRowRemoval(tree, groupRowsOf(tree));
  std::vector<std::shared_ptr<GroupInfo>> groups;
  std::unordered_map<int, std::vector<std::shared_ptr<PadInfo>>> byGroup;
  {
    auto tables = GlobalData::instance().devices();
    for (int id : tables->groupIds) {
      if (auto group = tables->findGroup(id)) groups.push_back(group);
    }
    byGroup = padsByGroup(*tables);
  }
  for (const auto& group : groups) {
    // The device list is moved into the step, as each group is visited once and the map is not
    // read again.
    queueRowStep(tree, [this, tree, group, pads = std::move(byGroup[group->groupId])] { addGroupRow(tree, group, pads); });
  }
  updateGroupCountLabel();
}

void MainForm::syncGroupTree() {
  auto* tree = ui::findControl<ui::TreeView>(this, L"padcode_tree");
  if (!tree) return;
  std::vector<int> order;
  {
    auto tables = GlobalData::instance().devices();
    order = tables->groupIds;
  }
  // The rows that stay must already stand in the reply's order, with any new group after them:
  // the in-place pass only removes and appends group rows.
  const std::unordered_set<int> known(order.begin(), order.end());
  std::vector<int> staying;
  for (GroupListItem* row : groupRowsOf(tree)) {
    const int id = dataIdOf(row);
    if (known.count(id)) staying.push_back(id);
  }
  // For the order 1, 2, 3, rows 1, 2 pass and group 3 is appended. Rows 1, 3 fail at the second
  // place, because group 2 would have to go between them. The size test comes first so that equal
  // cannot read past the end of the order.
  const bool inOrder = staying.size() <= order.size() && std::equal(staying.begin(), staying.end(), order.begin());
  if (inOrder) {
    rebuildGroupTree();
  } else {
    refreshGroupTreeRows();
  }
}

void MainForm::updateGroupCountLabel() {
  std::size_t count = 0;
  {
    auto tables = GlobalData::instance().devices();
    count = tables->groupIds.size();
  }
  setLabel(this, L"label_group_num", L"我的分组（" + std::to_wstring(count) + L"）");
  if (auto* tree = ui::findControl<ui::TreeView>(this, L"padcode_tree")) {
    const int rows = static_cast<int>(std::min<std::size_t>(count, 5));
    // The tree grows up to five groups and then stays: three give 140, five or more give 236, none
    // gives 0.
    tree->SetFixedHeight(rows == 0 ? 0 : rows * 48 - 4);
    tree->Arrange();
  }
}

void MainForm::refreshGroupRowChecks() {
  auto* tree = ui::findControl<ui::TreeView>(this, L"padcode_tree");
  if (!tree) return;
  for (GroupListItem* row : groupRowsOf(tree)) {
    row->updateCount();
    row->updateControls();
  }
}

void MainForm::syncRowTicks() {
  // Ticks are stored with the devices, and one device may have a row in several lists, so the
  // hidden lists are brought up to date too.
  for (const wchar_t* name : {L"listbox_all", L"listbox_authorize", L"listbox_search_result"}) {
    auto* list = ui::findControl<ui::ListBox>(this, name);
    if (!list) continue;
    for (ui::Control* item : list->items()) {
      if (auto* row = dynamic_cast<PadListItemNew*>(item)) row->syncTicks();
    }
  }
  auto* tree = ui::findControl<ui::TreeView>(this, L"padcode_tree");
  if (!tree) return;
  for (GroupListItem* group : groupRowsOf(tree)) {
    for (int i = 0; i < group->GetChildNodeCount(); ++i) {
      if (auto* row = dynamic_cast<PadListItem*>(group->GetChildNode(static_cast<std::size_t>(i)))) row->syncTicks();
    }
    // After the group's own device rows, so the group's box reflects the ticks just synced.
    group->updateControls();
  }
}

void MainForm::padTicksChanged(const std::vector<int>& equipmentIds) {
  // Sessions are copied out as shared pointers, so the cards are updated after the table accessor
  // is released and the sessions stay alive meanwhile.
  std::vector<std::shared_ptr<PadBase>> sessions;
  {
    auto controls = GlobalData::instance().padControls();
    for (int id : equipmentIds) {
      const auto found = controls->find(id);
      if (found != controls->end() && found->second) sessions.push_back(found->second);
    }
  }
  for (const auto& session : sessions) {
    if (PadCardItem* card = session->getPadCardItem()) card->updateControls();
  }
  updateSelectAllState();
  syncRowTicks();
}

bool MainForm::areAllGroupsExpanded() {
  auto tables = GlobalData::instance().devices();
  // Without groups the answer is no, which keeps the button on its expand look. A group id with no
  // record also makes it no.
  if (tables->groupIds.empty()) return false;
  for (int id : tables->groupIds) {
    const auto group = tables->findGroup(id);
    if (!group || !group->expanded) return false;
  }
  return true;
}

void MainForm::setGroupDrag(bool dragging, int groupId) {
  groupDragging_ = dragging;
  // Minus one stands for no dragged group, so an old id cannot be matched once the drag has ended.
  draggedGroupId_ = dragging ? groupId : -1;
}

void MainForm::clearGroupDropHighlight() {
  auto* tree = ui::findControl<ui::TreeView>(this, L"padcode_tree");
  if (!tree) return;
  for (GroupListItem* row : groupRowsOf(tree)) row->setDropHighlight(false);
}

void MainForm::updateGroupDropHighlight(POINT screenPoint) {
  if (!groupDragging_) return;
  // The earlier highlight is removed on every move, so none is left behind when the pointer leaves
  // a row.
  clearGroupDropHighlight();
  auto* tree = ui::findControl<ui::TreeView>(this, L"padcode_tree");
  if (!tree) return;
  const ui::UiRect window = GetPos();
  const std::vector<GroupListItem*> rows = groupRowsOf(tree);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ui::UiRect pos = rows[i]->GetVisualPos();
    // Row positions are relative to the window, so its top is added: a row from 48 to 96 in a
    // window at 200 covers 248 to 295. The lower edge belongs to the next row, so no point matches
    // two.
    if (screenPoint.y < window.top + pos.top || screenPoint.y >= window.top + pos.bottom) continue;
    if (i != 0 && dataIdOf(rows[i]) != draggedGroupId_) rows[i]->setDropHighlight(true);
    return;
  }
}

void MainForm::moveGroupToDropPosition(int groupId, POINT clientPoint) {
  auto* tree = ui::findControl<ui::TreeView>(this, L"padcode_tree");
  if (!tree) return;
  int to = -1;
  const std::vector<GroupListItem*> rows = groupRowsOf(tree);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ui::UiRect pos = rows[i]->GetVisualPos();
    // This point is already in window coordinates, unlike the screen point of the highlight, so no
    // offset is added.
    if (clientPoint.y >= pos.top && clientPoint.y < pos.bottom) {
      to = static_cast<int>(i);
      break;
    }
  }
  // A drop outside every row changes nothing and sends nothing.
  if (to < 0) return;
  {
    auto tables = GlobalData::instance().devices();
    // A refused move returns here, so the tree is not rebuilt and the order is not saved for a
    // drop without effect.
    if (!moveGroupInOrder(tables->groupIds, groupId, to)) return;
  }
  // rebuildGroupTree keeps existing rows where they stand, so they are all removed first;
  // otherwise the new order would not show.
  tree->GetRootNode()->RemoveAllChildNode();
  rebuildGroupTree();
  reqSaveGroupOrder();
}

void MainForm::reqSaveGroupOrder() {
  std::vector<int> order;
  {
    auto tables = GlobalData::instance().devices();
    order = tables->groupIds;
  }
  // The whole order is sent, not the single move. The tree already shows it, so success needs no
  // step and only a failure brings up a message.
  context_.http->http_post(
      context_.url("/userPadGroup/saveGroupSort"), groupSortBody(order), {},
      [weak = GetWeakFlag(), this](int, const std::wstring& message) {
        nbase::PostTask(0, nbase::WeakCallback(weak, [this, message] { showBox(message); }));
      });
}

void MainForm::reqOperateGroup(const std::string& groupName, int groupId, int operateType) {
  std::string oldName;
  // A rename shows at once, before the reply. The old name travels with the request, so that a
  // failure can put it back.
  if (operateType == kGroupRename) {
    std::shared_ptr<GroupInfo> group;
    {
      auto tables = GlobalData::instance().devices();
      group = tables->findGroup(groupId);
      if (group) {
        oldName = group->groupName;
        group->groupName = groupName;
      }
    }
    if (group) {
      rebuildGroupTree();
      kavo::info("Group rename applied locally groupId={}", groupId);
    }
  }
  // The ticked devices are fixed at the moment of the request. The confirmation unticks this same
  // set, even if the user has changed the ticks since.
  std::vector<int> equipmentList;
  GlobalData::instance().forEachTickedShownPad(
      [&equipmentList](int, const std::shared_ptr<PadInfo>& pad) { equipmentList.push_back(pad->equipmentId); });
  context_.http->http_post(
      context_.url("/userPadGroup/operateUserPadGroup"), operateGroupBody(groupName, groupId, operateType, equipmentList),
      [weak = GetWeakFlag(), this, groupName, groupId, operateType, oldName, equipmentList](const Json::Value&) {
        nbase::PostTask(0, nbase::WeakCallback(weak, [=, this] {
                          onGroupRenameConfirmed(groupName, groupId, operateType, oldName, equipmentList);
                        }));
      },
      [weak = GetWeakFlag(), this, groupName, groupId, operateType, oldName](int, const std::wstring& message) {
        nbase::PostTask(0, nbase::WeakCallback(weak, [=, this] {
                          onGroupRenameFailed(groupName, groupId, operateType, oldName, message);
                        }));
      },
      false,
      [weak = GetWeakFlag(), this, groupName, groupId, operateType, oldName](int code) {
        // A network failure has a code but no message, so a text is made from it, and it then
        // takes the same rollback as a refused request.
        nbase::PostTask(0, nbase::WeakCallback(weak, [=, this] {
                          onGroupRenameFailed(groupName, groupId, operateType, oldName,
                                              L"网络异常，请稍后重试(" + std::to_wstring(code) + L")");
                        }));
      });
}

void MainForm::onGroupRenameConfirmed(const std::string& groupName, int groupId, int operateType,
                                      const std::string& oldName, const std::vector<int>& equipmentList) {
  if (operateType == kGroupRename) {
    bool renamed = false;
    {
      auto tables = GlobalData::instance().devices();
      const auto group = tables->findGroup(groupId);
      // The name may be the new one, or the old one again if a refresh came in between; both
      // become the new name. After A to B and then B to C, the reply for B finds C and leaves it.
      if (group && (group->groupName == groupName || group->groupName == oldName)) {
        group->groupName = groupName;
        renamed = true;
      }
    }
    if (renamed) {
      rebuildGroupTree();
      kavo::info("Group rename confirmed groupId={}", groupId);
    }
    return;
  }
  {
    auto tables = GlobalData::instance().devices();
    for (int id : equipmentList) {
      if (auto pad = tables->findPad(id)) {
        // The operation applied to these devices, so their ticks are cleared before the device
        // list is requested again.
        pad->selected = false;
        pad->shown = false;
      }
    }
  }
  reqPadInfoAllList(false);
}

void MainForm::onGroupRenameFailed(const std::string& groupName, int groupId, int operateType,
                                   const std::string& oldName, const std::wstring& message) {
  if (operateType == kGroupRename) {
    bool restored = false;
    {
      auto tables = GlobalData::instance().devices();
      const auto group = tables->findGroup(groupId);
      // Only this request's own name is taken back. If the group has been renamed again since, the
      // later name stays.
      if (group && group->groupName == groupName) {
        group->groupName = oldName;
        restored = true;
      }
    }
    if (restored) {
      rebuildGroupTree();
      kavo::info("Group rename rolled back groupId={}", groupId);
    }
  }
  // Shown for each kind of operation; only a rename has something to roll back first.
  showBox(message);
}

void MainForm::toggleExpandAllGroups() {
  bool anyGroup = false;
  {
    auto tables = GlobalData::instance().devices();
    anyGroup = !tables->groupIds.empty();
  }
  auto* tabs = ui::findControl<ui::TabBox>(this, L"tabbox_list");
  // Despite the method's name, no group is opened or closed here. The button's visibility, icon
  // and label are brought in line with the current tab and the groups' state.
  const bool visible = anyGroup && tabs && tabs->GetCurSel() == kListGroups;
  const bool expanded = areAllGroupsExpanded();
  if (auto* box = ui::findControl<ui::Box>(this, L"btn_expand_all")) {
    box->SetVisible(visible);
    if (ui::Control* icon = box->FindSubControl(L"btn_expand_all_icon")) {
      icon->SetBkImage(expanded ? L"pad2/tree_open.png" : L"pad2/tree_close.png");
    }
    if (auto* label = dynamic_cast<ui::Label*>(box->FindSubControl(L"btn_expand_all_label"))) {
      label->SetText(expanded ? L"全部收起" : L"全部展开");
    }
  }
}

// ---- card grid ----

void MainForm::layoutCardGrid(bool rebuildList) {
  // Taken before any work, so the time spent on this layout counts against the first slice's
  // budget.
  const auto start = std::chrono::steady_clock::now();
  updateBillingCountLabels();
  const int mode = currentListTab();
  if (rebuildList) {
    switch (mode) {
      case kListAll: rebuildAllDeviceList(); break;
      case kListAuthorized: rebuildAuthorizedDeviceList(); break;
      case kListGroups: rebuildGroupTree(); break;
      case kListSearch: showSearchResults(); break;
      default: break;
    }
  }
  GlobalData& data = GlobalData::instance();
  // A copy, so the rest of the layout works from one set of ids even if a call below leads to
  // another filter run.
  const std::vector<int> shown = data.shownPadIds();
  if (auto* result = ui::findControl<ui::TabBox>(this, L"tabbox_result")) result->SelectItem(resultPageOf(shown.size(), mode));

  ui::Backend& backend = ui::GetBackend();
  const ui::UiRect monitor = backend.GetMonitorRect(IsWindow() ? GetPos() : ui::UiRect());
  const ViewStateInfo& view = *data.viewState();
  const CardGridMetrics metrics = cardGridMetrics(monitor.right - monitor.left, ui::DpiManager::GetInstance()->GetScale(),
                                                  view.cardDirection, view.cardScale);
  if (ui::Control* grid = FindControl(L"tilebox_main")) {
    grid->SetAttribute(L"itemsize", std::to_wstring(metrics.width) + L"," + std::to_wstring(metrics.height));
    grid->SetAttribute(L"childmargin", std::to_wstring(metrics.margin));
  }
  const std::unordered_set<int> showing(shown.begin(), shown.end());
  const CardLook look{metrics.width, metrics.height, view.cardDirection, view.cardScale,
                      StorageManager::instance().getBool("simple_mode", false)};
  // Size, direction, scale and simple mode make up the look. A change in one of them concerns each
  // card, also those whose visibility stays the same.
  const bool relook = !(look == cardLook_);
  cardLook_ = look;
  bool placeholderListed = false;
  {
    auto tables = data.devices();
    // The create card is laid out only when id 0 has a record and is also in the device list; one
    // without the other is not enough.
    placeholderListed = tables->findPad(0) != nullptr &&
                        std::find(tables->allPadIds.begin(), tables->allPadIds.end(), 0) != tables->allPadIds.end();
  }
  if (placeholderListed) layoutCreateCard(metrics.width, metrics.height, showing.count(0) > 0);
  // Only the cards whose visibility changed are touched (a keystroke in the search box runs
  // this over thousands of cards), all of them when the look changed.
  std::vector<std::pair<int, std::shared_ptr<PadBase>>> sessions;
  {
    auto controls = data.padControls();
    // Keeps a shared pointer to each session found, so the cards are handled after the accessor is
    // released. Id 0 is left to layoutCreateCard.
    const auto take = [&](int id) {
      const auto found = controls->find(id);
      if (id != 0 && found != controls->end() && found->second) sessions.emplace_back(id, found->second);
    };
    if (relook) {
      for (const auto& [id, session] : *controls) take(id);
    } else {
      // If 1, 2, 3 were shown and now 2, 3, 4 are, the first loop takes 4 and the second takes 1,
      // while 2 and 3 stay untouched.
      for (int id : showing) {
        if (!cardsShown_.count(id)) take(id);
      }
      for (int id : cardsShown_) {
        if (!showing.count(id)) take(id);
      }
    }
  }
  for (const auto& [id, session] : sessions) {
    PadCardItem* card = session->getPadCardItem();
    if (!card) continue;
    if (showing.count(id)) {
      card->layoutCard(metrics.width, metrics.height);
      // A card not yet filled has no content to update, so here it gets only its size and
      // visibility.
      if (card->isFilled()) {
        card->updateControls();
        session->setCardPortrait(view.cardDirection == 0 ? 1 : 0);
        session->resetPreview();
      }
      card->SetVisible(true);
    } else {
      card->SetVisible(false);
    }
  }
  // Remembered for the next comparison, without id 0, which is never among the cards with a
  // session.
  cardsShown_ = showing;
  cardsShown_.erase(0);
  refreshChangedCards();
  fillCardsNearView();
  // The rows left over after the first slice come in later tasks; the selection box follows
  // the last of them.
  selectItemPending_ = true;
  runRowSlice(start);
}

void MainForm::layoutCreateCard(int width, int height, bool visible) {
  if (!createCard_) return;
  createCard_->SetFixedWidth(width);
  createCard_->SetFixedHeight(height);
  const CreateCardMetrics metrics = createCardMetrics(GlobalData::instance().viewState()->cardScale);
  if (ui::Control* screen = createCard_->FindSubControl(L"box_screen")) screen->SetAttribute(L"borderround", metrics.borderRound);
  if (ui::Control* content = createCard_->FindSubControl(L"box_create_content")) {
    content->SetAttribute(L"childmargin", std::to_wstring(metrics.contentMargin));
  }
  if (ui::Control* icon = createCard_->FindSubControl(L"btn_create_icon")) {
    icon->SetFixedWidth(metrics.iconBox);
    icon->SetFixedHeight(metrics.iconBox);
    // Half the box as the corner radius makes a circle: a box of 40 gives 20,20.
    const std::wstring r = std::to_wstring(metrics.iconBox / 2);
    icon->SetAttribute(L"borderround", r + L"," + r);
    // The image is placed by its edges: an inset of 10 and an icon of 20 give 10,10,30,30. The
    // icon size also picks the file, so an image must exist for each size the metrics return.
    const int end = metrics.inset + metrics.icon;
    icon->SetAttribute(L"normalimage", L"file='kavo/qv_icons/create_card_plus_" + std::to_wstring(metrics.icon) +
                                           L".svg' dest='" + std::to_wstring(metrics.inset) + L"," +
                                           std::to_wstring(metrics.inset) + L"," + std::to_wstring(end) + L"," +
                                           std::to_wstring(end) + L"'");
  }
  if (auto* label = dynamic_cast<ui::Label*>(createCard_->FindSubControl(L"label_create_text"))) {
    label->SetFixedHeight(metrics.labelHeight);
    label->SetFont(metrics.font);
    label->SetVisible(true);
  }
  createCard_->SetVisible(visible);
}

void MainForm::ensureCreateMachineCard() {
  if (createCard_) return;
  auto* grid = ui::findControl<ui::Box>(this, L"tilebox_main");
  if (!grid) return;
  ui::Box* card = ui::GlobalManager::CreateBox(L"kavo/create_machine_card.xml");
  if (!card) return;
  ui::Control* screen = card->FindSubControl(L"box_screen");
  // Both controls are checked before the card joins the grid, so an incomplete card can still be
  // deleted here without leaving the grid a dangling pointer.
  if (!screen || !card->FindSubControl(L"label_create_text")) {
    kavo::error("ensureCreateMachineCard: required controls not found");
    delete card;
    return;
  }
  screen->AttachEvent(ui::kEventClick, ToWeakCallback([this](ui::EventArgs*) {
    onCreateCardClicked();
    return true;
  }));
  // The id 0 keeps this card out of visibleCardIds, which passes over zero.
  card->SetDataID(L"0");
  card->SetVisible(false);
  grid->Add(card);
  // Set only after the card is complete and in the grid. Until then each later call tries again.
  createCard_ = card;
  // The card may be made while the controls are already locked, so it takes over the present
  // state.
  screen->SetEnabled(!controlsLocked_);
}

void MainForm::onCreateCardClicked() {
  if (controlsLocked_) return;
  EventBus<>::instance().post("EVENT_CREATE_MACHINE");
}

void MainForm::updateViewScaleLabel(int scale) {
  // Only 1 and 2 have labels of their own; any other value reads as large.
  setLabel(this, L"label_view_scale", scale == 1 ? L"中" : scale == 2 ? L"小" : L"大");
}

void MainForm::setViewModeSimple(bool simple) {
  if (simple) reportClick("PC_CLICK_CLOUD_MACHINE_VIEW_MODE_SIMPLE");
  // Stored before the layout, which reads the setting back as part of the card look. A changed
  // value therefore reaches each card, not just those that appear or vanish.
  StorageManager::instance().setBool("simple_mode", simple);
  layoutCardGrid(true);
}

// ---- lock of rows and cards ----

void MainForm::applyLockToRows(bool locked) {
  for (const wchar_t* name : {L"listbox_all", L"listbox_authorize", L"listbox_search_result"}) {
    auto* list = ui::findControl<ui::ListBox>(this, name);
    if (!list) continue;
    for (ui::Control* item : list->items()) {
      if (auto* row = dynamic_cast<PadListItemNew*>(item)) row->setControlsLocked(locked);
    }
  }
  if (auto* tree = ui::findControl<ui::TreeView>(this, L"padcode_tree")) {
    for (GroupListItem* group : groupRowsOf(tree)) {
      for (int i = 0; i < group->GetChildNodeCount(); ++i) {
        if (auto* row = dynamic_cast<PadListItem*>(group->GetChildNode(static_cast<std::size_t>(i)))) row->setControlsLocked(locked);
      }
    }
  }
  std::vector<std::shared_ptr<PadBase>> sessions;
  {
    auto controls = GlobalData::instance().padControls();
    // Sessions are gathered for all devices, shown or not, so a card that becomes visible later
    // already has the right lock state.
    for (const auto& [id, session] : *controls) {
      if (session) sessions.push_back(session);
    }
  }
  for (const auto& session : sessions) {
    if (PadCardItem* card = session->getPadCardItem()) card->setControlsLocked(locked);
  }
  if (createCard_) {
    if (ui::Control* screen = createCard_->FindSubControl(L"box_screen")) screen->SetEnabled(!locked);
  }
  // This reads controlsLocked_ and not the argument, so the member must already hold the new state
  // when the method is called.
  updateFilterTagsEnabled();
}
