// The main window's device views against the local service: the filter through the search
// boxes and the tags, the flat lists and their counters, the selection commands, the group
// tree with its order and operations, and the card grid's geometry.
#include <algorithm>
#include <map>

#include <json/json.h>

#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/storage_manager.h"
#include "devices/group_list_item.h"
#include "devices/pad_card_item.h"
#include "devices/tile_box_list.h"
#include "devices/pad_list_item.h"
#include "login/notice_box.h"
#include "main/group_ops.h"
#include "main_fixture.h"
#include "platform/kit/windows_manager.h"
#include "session/pad_base.h"
#include "platform/kit/box.h"
#include "platform/kit/label.h"
#include "platform/kit/layout.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/scroll_box.h"

namespace main_test {
namespace {

// Most tests change the shared device tables directly and then call the window method that makes
// the views follow. The helpers read the result back from the controls, identifying rows by their
// data id.
class DeviceViewsTest : public MainWindowTest {
 protected:
  template <typename T>
  T* control(const wchar_t* name) {
    // The cast gives null for a control of another class, so T has to be the control's own class
    // or a base of it.
    return dynamic_cast<T*>(main_->FindControl(name));
  }
  std::wstring text(const wchar_t* name) { return control<ui::Label>(name)->GetText(); }
  std::vector<int> shown() { return GlobalData::instance().shownPadIds(); }
  std::vector<int> sortedShown() {
    std::vector<int> ids = shown();
    // Id 0 is the placeholder of the create-device card, not a device. Sorting makes the
    // comparison independent of the chosen sort type.
    std::erase(ids, 0);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // Rows come in slices: the ones still due are made first.
  std::vector<int> rowIds(const wchar_t* list) {
    ui_->RunUntilIdle();
    std::vector<int> ids;
    // Hollow rows are included, since a row has its id before it has its controls. The id must be
    // numeric, or std::stoi throws.
    for (ui::Control* row : control<ui::ListBox>(list)->items()) ids.push_back(std::stoi(row->GetDataID()));
    return ids;
  }
  // The rows of a flat list that have their controls, once the window has laid the list out and
  // the rows near its view are filled.
  std::vector<::PadListItemNew*> filledRows(const wchar_t* list) {
    // The layout has to come first: which rows are near the view is only known once they have
    // positions, and the idle run then fills those.
    main_->ArrangeAll();
    ui_->RunUntilIdle();
    std::vector<::PadListItemNew*> rows;
    for (ui::Control* item : control<ui::ListBox>(list)->items()) {
      auto* row = dynamic_cast<::PadListItemNew*>(item);
      // A hollow row has no sub-controls, so callers that look up a button or label in a row must
      // take it from this list.
      if (row && row->isFilled()) rows.push_back(row);
    }
    return rows;
  }
  std::vector<::GroupListItem*> groupRows() {
    ui_->RunUntilIdle();
    std::vector<::GroupListItem*> rows;
    // The groups are the direct children of the invisible root and the devices are children of the
    // groups, so this walk meets no device row.
    ui::TreeNode* root = control<ui::TreeView>(L"padcode_tree")->GetRootNode();
    for (int i = 0; i < root->GetChildNodeCount(); ++i) {
      rows.push_back(dynamic_cast<::GroupListItem*>(root->GetChildNode(static_cast<std::size_t>(i))));
    }
    return rows;
  }
  // The highlight has no flag of its own to ask for here, so it is read from the background colour
  // of the row's box.
  static bool dropHighlighted(::GroupListItem* row) { return row->FindSubControl(L"chkbox_show")->GetBkColor() == L"gray"; }
  std::vector<int> groupRowIds() {
    std::vector<int> ids;
    for (auto* row : groupRows()) ids.push_back(std::stoi(row->GetDataID()));
    return ids;
  }
  // A group that is not in the tree gives an empty list, just like a group without devices. A test
  // that expects emptiness should therefore check the group rows as well.
  std::vector<int> deviceRowIdsOf(int groupId) {
    std::vector<int> ids;
    for (auto* row : groupRows()) {
      if (std::stoi(row->GetDataID()) != groupId) continue;
      for (int i = 0; i < row->GetChildNodeCount(); ++i) ids.push_back(std::stoi(row->GetChildNode(static_cast<std::size_t>(i))->GetDataID()));
    }
    return ids;
  }
  void setPads(std::initializer_list<int> ids) {
    auto tables = GlobalData::instance().devices();
    // Only the order list is replaced and the device records stay. The views do not follow until
    // applyPadListFilter is called.
    tables->allPadIds.assign(ids.begin(), ids.end());
  }
  void waitForReply(const std::string& path, int before) {
    // The caller takes the count before it acts, so a reply that arrives quickly is not missed. A
    // failed ASSERT here leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(runUntil([&] { return count(api(path)) > before; }));
    ASSERT_TRUE(drain());
  }
  int ownDeviceCount() {
    int n = 0;
    auto tables = GlobalData::instance().devices();
    // The placeholder adds nothing: a list of 101, 102, 103 and 0 counts as 3.
    for (int id : tables->allPadIds) n += id != 0;
    return n;
  }
};

TEST_F(DeviceViewsTest, AllTabListsEveryDeviceAndCountsWithoutThePlaceholder) {
  openMain();
  const int devices = ownDeviceCount();
  // This guards the comparisons below, which an empty list would also pass as 0 equal to 0.
  ASSERT_GT(devices, 10);
  EXPECT_EQ(text(L"label_all_num"), L"全部设备(" + std::to_wstring(devices) + L")");
  EXPECT_EQ(static_cast<int>(rowIds(L"listbox_all").size()), devices);
  EXPECT_EQ(control<ui::TabBox>(L"tabbox_result")->GetCurSel(), 0);

  // The placeholder stays in the list on purpose: four ids must give the label 3 and three rows.
  setPads({101, 102, 103, 0});
  main_->applyPadListFilter(true);
  EXPECT_EQ(text(L"label_all_num"), L"全部设备(3)");
  EXPECT_EQ(rowIds(L"listbox_all"), (std::vector<int>{101, 102, 103}));
  setPads({0});
  main_->applyPadListFilter(true);
  EXPECT_EQ(text(L"label_all_num"), L"全部设备(0)");
  EXPECT_TRUE(rowIds(L"listbox_all").empty());
  // With only the placeholder left the result box goes to page 2. Page 0 is the one with devices,
  // and page 1 is kept for a search without a match.
  EXPECT_EQ(control<ui::TabBox>(L"tabbox_result")->GetCurSel(), 2);
}

TEST_F(DeviceViewsTest, ResortingMovesTheSameRows) {
  openMain();
  // The control pointers are kept by device id, to tell rows that were moved from rows that were
  // built again with the same ids.
  std::map<int, ui::Control*> before;
  for (ui::Control* row : control<ui::ListBox>(L"listbox_all")->items()) before[std::stoi(row->GetDataID())] = row;
  main_->onSortTypeSelected(2);
  // The choice is also written to storage, not just applied to the list.
  EXPECT_EQ(StorageManager::instance().getInt("sort_type", 0), 2);
  const std::vector<int> ids = rowIds(L"listbox_all");
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  for (ui::Control* row : control<ui::ListBox>(L"listbox_all")->items()) {
    // An id that was not there before yields null from the map, so an additional row fails the
    // check as well as a replaced one.
    EXPECT_EQ(before[std::stoi(row->GetDataID())], row);
  }
}

TEST_F(DeviceViewsTest, AuthorisedTabShowsItsEmptyState) {
  openMain();
  control<ui::Option>(L"option_list_authorize")->Selected(true, true);
  EXPECT_EQ(control<ui::TabBox>(L"tabbox_list")->GetCurSel(), 1);
  // Qiracore phones (267) are not listed; 107 lies in another account's group.
  EXPECT_EQ(rowIds(L"listbox_authorize"), (std::vector<int>{265, 266, 268}));
  EXPECT_TRUE(main_->FindControl(L"listbox_authorize")->IsVisible());
  EXPECT_FALSE(main_->FindControl(L"authorize_list_empty_state")->IsVisible());
  // Every reply of the first load is merged before the devices change: a late one would bring
  // the authorisations back.
  ASSERT_TRUE(drain());
  {
    auto tables = GlobalData::instance().devices();
    // An expiry of 0 means that the device is not authorised. Clearing it in each record empties
    // the tab while the devices themselves remain.
    for (auto& [id, pad] : tables->padInfos) pad->authorizedExpirationTimeTamp = 0;
  }
  main_->applyPadListFilter(true);
  EXPECT_EQ(text(L"label_authorize_num"), L"被授权设备(0)");
  // The list and its empty state change places once the last row has gone, which a busy machine
  // leaves to a later slice.
  EXPECT_TRUE(rowIds(L"listbox_authorize").empty());
  EXPECT_FALSE(main_->FindControl(L"listbox_authorize")->IsVisible());
  EXPECT_TRUE(main_->FindControl(L"authorize_list_empty_state")->IsVisible());
}

TEST_F(DeviceViewsTest, SearchBoxesFilterAndBillingCountsIgnoreThem) {
  openMain();
  // The billing labels are read before the search so that they can be compared as text, whatever
  // numbers the service gives.
  const std::wstring month = text(L"label_billing_month_count");
  const std::wstring hourly = text(L"label_billing_timing_count");
  // Setting the text is enough to filter; no search button is pressed. The list box turns to page
  // 3 and the tab header is hidden while the search lasts.
  control<ui::RichEdit>(L"rich_search_name")->SetText(L"直播间");
  EXPECT_EQ(control<ui::TabBox>(L"tabbox_list")->GetCurSel(), 3);
  EXPECT_FALSE(main_->FindControl(L"box_tab_header")->IsVisible());
  EXPECT_EQ(sortedShown(), (std::vector<int>{215, 217, 245, 246, 247}));
  EXPECT_EQ(text(L"label_search_result_num"), L"搜索结果(5)");
  EXPECT_EQ(text(L"label_billing_month_count"), month);
  EXPECT_EQ(text(L"label_billing_timing_count"), hourly);
  main_->onClearSearchClicked();
  EXPECT_EQ(control<ui::TabBox>(L"tabbox_list")->GetCurSel(), 0);
  EXPECT_EQ(control<ui::RichEdit>(L"rich_search_name")->GetText(), L"");
  // The one extra entry is the placeholder, which the shown ids contain again once the search is
  // cleared.
  EXPECT_EQ(static_cast<int>(shown().size()), ownDeviceCount() + 1);

  // The batch search keeps every CJK character and loses only spaces and line feeds.
  main_->onSearchClicked();
  EXPECT_TRUE(main_->FindControl(L"box_batch_search")->IsVisible());
  auto* batch = control<ui::RichEdit>(L"rich_batch_search_name");
  batch->SetMultiLine(true);
  // Both spaces and the "\n" go, while the "\r" stays as the separator between two terms: "直播间1"
  // and "微信号A".
  batch->SetText(L"直播 间1\n\r微信 号A");
  main_->onBatchSearchClicked();
  EXPECT_EQ(batch->GetText(), L"直播间1\r微信号A");
  EXPECT_EQ(main_->filterState().batchSearchText, "直播间1\r微信号A");
  // The terms are alternatives. Devices 219 and 249 were not among the results for "直播间" above, so
  // they are here because of the second term.
  EXPECT_EQ(sortedShown(), (std::vector<int>{215, 219, 245, 246, 249}));
  // Switching the boxes drops the batch text from the filter state and from the edit box alike, so
  // no hidden search stays in force.
  main_->toggleSearchBoxes();
  EXPECT_TRUE(main_->filterState().batchSearchText.empty());
  EXPECT_EQ(batch->GetText(), L"");
}

TEST_F(DeviceViewsTest, QuickFilterTagsRowsAndRemoval) {
  openMain();
  QuickFilterState state;
  // Bits set in both masks give the tag box two children and a height of 66. With only device-type
  // bits left, as in the next call, the height is 30.
  state.billingMask = 3;
  state.deviceTypeMask = 15;
  main_->onQuickFilterApplied(state);
  auto* tags = control<ui::Box>(L"box_filter_tags");
  EXPECT_TRUE(tags->IsVisible());
  EXPECT_EQ(tags->GetCount(), 2);
  EXPECT_EQ(tags->GetFixedHeight(), 66);
  // Bits 1 and 8 let through supplier types "1" and "7". The loop below also demands that no
  // device with status 2 is left in the view.
  main_->onQuickFilterApplied({0, 1 | 8, false});
  EXPECT_EQ(tags->GetFixedHeight(), 30);
  {
    auto tables = GlobalData::instance().devices();
    for (int id : shown()) {
      // The placeholder stands for no device, so there is no supplier to check.
      if (id == 0) continue;
      const auto pad = tables->findPad(id);
      EXPECT_TRUE(pad->supplierType == "1" || pad->supplierType == "7") << id;
      EXPECT_NE(pad->status, 2) << id;
    }
  }
  // The sync supplier's type sets the dot; removing its tag hides it again.
  GlobalData::instance().viewState()->syncSupplierType = "2";
  // The filter takes its type from the view state, so that has to be set before the call.
  main_->applySyncSupplierFilter(true);
  EXPECT_TRUE(main_->FindControl(L"filter_active_dot")->IsVisible());
  // The first argument selects the kind of tag, 1 for device type and 0 for billing, and the
  // second is the bit to remove. Type "2" was bit 2, so the mask falls to 0.
  main_->onFilterTagClicked(1, 2);
  EXPECT_FALSE(main_->FindControl(L"filter_active_dot")->IsVisible());
  EXPECT_FALSE(tags->IsVisible());
  EXPECT_EQ(main_->filterState().deviceTypeMask, 0);
}

TEST_F(DeviceViewsTest, FilterButtonOpensOneQuickFilterWhoseApplyFiltersTheViews) {
  openMain();
  // The dialog is looked up by name each time instead of being remembered, because applying closes
  // it and the form pointer must not be used after that.
  auto quickFilter = [] { return nim_comp::WindowsManager::GetInstance()->GetWindow(L"QuickFilterForm", L"QuickFilterForm"); };
  ASSERT_TRUE(ui::headless::Click(main_->FindControl(L"btn_filter")));
  nim_comp::WindowEx* form = quickFilter();
  ASSERT_NE(form, nullptr);
  // A second click brings the open dialog forward instead of opening another.
  ASSERT_TRUE(ui::headless::Click(main_->FindControl(L"btn_filter")));
  EXPECT_EQ(nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(L"QuickFilterForm").size(), 1u);

  // Ticking this box has to arrive as mask 1, which in the list means supplier type "1".
  dynamic_cast<ui::CheckBoxBox*>(form->FindControl(L"filter_device_10b"))->Selected(true, true);
  ASSERT_TRUE(ui::headless::Click(form->FindControl(L"btn_apply")));
  ui_->RunUntilIdle();
  EXPECT_EQ(quickFilter(), nullptr);
  EXPECT_EQ(main_->filterState().deviceTypeMask, 1);
  const std::vector<int> rows = rowIds(L"listbox_all");
  // The loop below would pass on an empty list without checking a single device.
  ASSERT_FALSE(rows.empty());
  {
    auto tables = GlobalData::instance().devices();
    for (int id : rows) EXPECT_EQ(tables->findPad(id)->supplierType, "1") << id;
  }
  // The grid's ids and the list's rows must be the same set. Both sides are sorted, and the
  // placeholder, which only the grid has, is already dropped by sortedShown.
  EXPECT_EQ(sortedShown(), [&] {
    std::vector<int> ids = rows;
    std::sort(ids.begin(), ids.end());
    return ids;
  }());
  EXPECT_TRUE(control<ui::Box>(L"box_filter_tags")->IsVisible());
}

TEST_F(DeviceViewsTest, TicksAgreeBetweenCardsAndRows) {
  openMain();
  // A card gets its controls when it comes near the view: the card is scrolled to, as a person
  // would.
  auto cardTick = [&](int id) -> ui::CheckBox* {
    // at() throws for a device without a card, so a caller that is not sure of one has to check
    // padControls first, as the group loop below does.
    std::shared_ptr<PadBase> session = GlobalData::instance().padControls()->at(id);
    PadCardItem* card = session->getPadCardItem();
    // A hollow card has no check box to return. The grid is laid out before scrolling, since the
    // scroll target depends on the card's position, and null is returned if the card never fills.
    if (!card->isFilled()) {
      main_->ArrangeAll();
      control<ui::TileBoxList>(L"tilebox_main")->EnsureVisible(card);
      if (!runUntil([card] { return card->isFilled(); })) return nullptr;
    }
    return dynamic_cast<ui::CheckBox*>(card->FindSubControl(L"chk_select"));
  };
  auto rowTick = [&](int id) -> ui::CheckBox* {
    ui_->RunUntilIdle();
    for (ui::Control* row : control<ui::ListBox>(L"listbox_all")->items()) {
      if (row->GetDataID() == std::to_wstring(id)) return ui::findSubControl<ui::CheckBox>(dynamic_cast<ui::Box*>(row), L"chk_selected");
    }
    return nullptr;
  };
  // These two checks come first because the lines below use the returned pointers without testing
  // them.
  ASSERT_NE(cardTick(102), nullptr);
  ASSERT_NE(rowTick(102), nullptr);

  // A card's tick shows on its row.
  cardTick(102)->Selected(true, true);
  // The row follows its card with a delay, so this direction is waited for, while a row's tick is
  // expected on its card at once.
  ASSERT_TRUE(runUntil([&] { return rowTick(102)->IsSelected(); }));
  // Only the start of the text is compared, as the total after the slash depends on the devices
  // the service lists.
  EXPECT_EQ(control<ui::CheckBox>(L"chk_all")->GetText().rfind(L"全选(1/", 0), 0u);

  // A row's tick shows on its card.
  rowTick(101)->Selected(true, true);
  EXPECT_TRUE(cardTick(101)->IsSelected());
  rowTick(102)->Selected(false, true);
  EXPECT_FALSE(cardTick(102)->IsSelected());
  // Row 101 was ticked and row 102 cleared, so the count goes from 1 to 2 and back to 1. A tick
  // counted twice, once for the card and once for the row, would show here.
  EXPECT_EQ(control<ui::CheckBox>(L"chk_all")->GetText().rfind(L"全选(1/", 0), 0u);

  // A group's select-all tick ticks its devices' cards and their rows.
  control<ui::Option>(L"option_list_group")->Selected(true, true);
  ::GroupListItem* work = nullptr;
  for (auto* row : groupRows()) {
    // The row is found by its data id, not its position, so the test does not depend on the order
    // of the groups.
    if (row->GetDataID() == L"2") work = row;
  }
  ASSERT_NE(work, nullptr);
  dynamic_cast<ui::CheckBox*>(work->FindSubControl(L"chk_selected"))->Selected(true, true);
  ui_->RunUntilIdle();
  for (int id : deviceRowIdsOf(2)) {
    if (GlobalData::instance().padControls()->count(id) == 0) continue;  // no card for this supplier
    EXPECT_TRUE(cardTick(id)->IsSelected()) << id;
  }
  const std::vector<int> inGrid = shown();
  // A count of exactly 1 also rules out that a device is listed twice.
  EXPECT_EQ(std::count(inGrid.begin(), inGrid.end(), 103), 1);  // ticked devices show in the groups' grid
}

TEST_F(DeviceViewsTest, SelectionCommandsAndTheSelectAllBox) {
  openMain();
  // Five devices and the placeholder: the totals below read 5, so the placeholder is not
  // selectable.
  setPads({101, 102, 103, 201, 202, 0});
  main_->applyPadListFilter(true);
  auto* all = control<ui::CheckBox>(L"chk_all");
  auto* invert = control<ui::CheckBox>(L"chk_counter_election");
  // With nothing ticked there is nothing to invert. The command gives a notice and takes its own
  // tick back, so the box behaves like a button.
  invert->Selected(true, true);
  EXPECT_TRUE(hasNotice(L"您还未勾选云手机"));
  EXPECT_FALSE(invert->IsSelected());
  {
    auto tables = GlobalData::instance().devices();
    // The ticks are written straight into the records, which no control notices, so
    // updateSelectAllState has to be called for the texts to follow.
    tables->findPad(101)->selected = true;
    tables->findPad(202)->selected = true;
  }
  main_->updateSelectAllState();
  EXPECT_EQ(all->GetText(), L"全选(2/5)");
  EXPECT_FALSE(all->IsSelected());
  // With some but not all devices ticked the box is unselected and shows the partial image; at 5
  // of 5 it is really selected.
  EXPECT_NE(all->GetStateImage(ui::kControlStateNormal).find(L"checkbox_partial_main.svg"), std::wstring::npos);
  EXPECT_TRUE(main_->FindControl(L"btn_cancel")->IsVisible());

  // Inverting 2 ticked of 5 leaves the other 3.
  invert->Selected(true, true);
  EXPECT_EQ(all->GetText(), L"全选(3/5)");
  all->Selected(true, true);
  ui_->RunUntilIdle();
  EXPECT_EQ(all->GetText(), L"全选(5/5)");
  EXPECT_TRUE(all->IsSelected());
  EXPECT_FALSE(invert->IsSelected());
  // Inverting a full selection would leave none ticked, so it is refused with a notice and the
  // count stays at 5.
  invert->Selected(true, true);
  EXPECT_TRUE(hasNotice(L"没有其他可以反选的云手机"));
  EXPECT_EQ(all->GetText(), L"全选(5/5)");

  main_->onCancelSelection();
  ui_->RunUntilIdle();
  EXPECT_EQ(all->GetText(), L"全选");
  EXPECT_FALSE(main_->FindControl(L"btn_cancel")->IsVisible());
}

TEST_F(DeviceViewsTest, CommandsRefuseDuringGroupSync) {
  openMain();
  // The flag alone puts the window into the sync state; no synchronisation has to run for the
  // commands to be refused.
  GlobalData::instance().viewState()->syncRunning = 1;
  const auto before = shown();
  control<ui::CheckBox>(L"chk_all")->Selected(true, true);
  EXPECT_FALSE(control<ui::CheckBox>(L"chk_all")->IsSelected());
  // A refused search is also emptied, so the box does not show a text that the list does not
  // follow. The unchanged ids below prove that no filtering took place.
  control<ui::RichEdit>(L"rich_search_name")->SetText(L"abc");
  EXPECT_EQ(control<ui::RichEdit>(L"rich_search_name")->GetText(), L"");
  EXPECT_EQ(shown(), before);
  EXPECT_TRUE(hasNotice(L"正在同步操作中，请先关闭同步操作"));
  // The view size still changes during sync.
  main_->onCardScaleChanged(1);
  EXPECT_EQ(GlobalData::instance().viewState()->cardScale, 1);
}

// ---- groups ----

TEST_F(DeviceViewsTest, TreeShowsTheAccountsGroupsAndFollowsTheData) {
  openMain();
  EXPECT_EQ(groupRowIds(), (std::vector<int>{1, 2, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(text(L"label_group_num"), L"我的分组（8）");
  // The height is the same for eight groups here and for seven further down, so the label follows
  // the number of groups while the tree's height stays put.
  EXPECT_EQ(main_->FindControl(L"padcode_tree")->GetFixedHeight(), 236);
  EXPECT_FALSE(deviceRowIdsOf(1).empty());
  {
    auto tables = GlobalData::instance().devices();
    tables->groupIds = {1, 2, 4, 5, 6, 7, 9};
  }
  // This call only brings the label and height up to date. The rows themselves are not touched
  // until rebuildGroupTree below.
  main_->updateGroupCountLabel();
  EXPECT_EQ(text(L"label_group_num"), L"我的分组（7）");
  EXPECT_EQ(main_->FindControl(L"padcode_tree")->GetFixedHeight(), 236);

  // Two adjacent groups gone, a device moved: the incremental update follows.
  {
    auto tables = GlobalData::instance().devices();
    // Groups 4 and 5 stand next to each other, which tests the removal where it is delicate:
    // taking one row out moves the next into its place.
    tables->groupIds = {1, 2, 6, 7, 9};
    tables->findPad(101)->groupId = 2;
  }
  main_->rebuildGroupTree();
  EXPECT_EQ(groupRowIds(), (std::vector<int>{1, 2, 6, 7, 9}));
  const auto inTwo = deviceRowIdsOf(2);
  // A device that changes group is added at the end of the new group's rows.
  EXPECT_EQ(inTwo.back(), 101);
  const auto inOne = deviceRowIdsOf(1);
  // The old row must be gone too, or the device would appear under both groups.
  EXPECT_EQ(std::count(inOne.begin(), inOne.end(), 101), 0);
}

TEST_F(DeviceViewsTest, ExpandAllUnfoldsEveryGroupWithItsFoldTickAndFoldsThemAgain) {
  openMain();
  control<ui::Option>(L"option_list_group")->Selected(true, true);
  ui_->RunUntilIdle();
  auto* expandAll = control<ui::Box>(L"btn_expand_all");
  ASSERT_TRUE(expandAll->IsVisible());
  // The same button is clicked twice. The loop value is the state expected after each click:
  // unfolded first, then folded.
  for (const bool expanded : {true, false}) {
    ASSERT_TRUE(ui::headless::Click(expandAll));
    for (auto* group : groupRows()) {
      EXPECT_EQ(dynamic_cast<ui::CheckBox*>(group->FindSubControl(L"chk_fold"))->IsSelected(), expanded);
      for (int i = 0; i < group->GetChildNodeCount(); ++i) {
        EXPECT_EQ(group->GetChildNode(static_cast<std::size_t>(i))->IsVisible(), expanded);
      }
    }
    // The label names what the next click will do, so it reads "全部收起" while the groups are open.
    EXPECT_EQ(text(L"btn_expand_all_label"), expanded ? L"全部收起" : L"全部展开");
  }
}

TEST_F(DeviceViewsTest, GroupOperationsAtTheService) {
  openMain();
  // Two adjacent groups deleted at the service both go with the next list.
  for (int group : {4, 5}) {
    const int before = count(api("/userPadGroup/operateUserPadGroup"));
    // The name is left empty because a delete needs only the group id. Each round waits for its
    // refresh to end, so the second delete starts from a settled list.
    main_->reqOperateGroup("", group, kGroupDelete);
    waitForReply("/userPadGroup/operateUserPadGroup", before);
    ASSERT_TRUE(runUntil([&] { return !main_->isRefreshing(); }));
  }
  ASSERT_TRUE(runUntil([&] { return !main_->isRefreshing() && groupRowIds() == std::vector<int>{1, 2, 6, 7, 8, 9}; }));

  // A move sends only the ticked devices that are shown, then the device changes group.
  control<ui::RichEdit>(L"rich_search_name")->SetText(L"百度云机");
  {
    auto tables = GlobalData::instance().devices();
    tables->findPad(101)->selected = true;
    tables->findPad(102)->selected = true;  // hidden by the search
  }
  int before = count(api("/userPadGroup/operateUserPadGroup"));
  main_->reqOperateGroup("", 8, kGroupMoveDevices);
  // The reply is waited for before the body is read, so back() is the request of this move and not
  // one of the deletes above.
  waitForReply("/userPadGroup/operateUserPadGroup", before);
  Json::Value body;
  ASSERT_TRUE(Json::Reader().parse(requests(api("/userPadGroup/operateUserPadGroup")).back().body, body));
  EXPECT_EQ(body["equipmentList"].size(), 1u);
  EXPECT_EQ(body["equipmentList"][0].asInt(), 101);
  EXPECT_EQ(body["newGroupId"].asInt(), 8);
  ASSERT_TRUE(runUntil([&] {
    // The device row moves only with the refresh that follows the reply, so both the end of the
    // refresh and the new place are waited for.
    const auto ids = deviceRowIdsOf(8);
    return !main_->isRefreshing() && std::count(ids.begin(), ids.end(), 101) == 1;
  }));
  // A move clears the ticks of the devices it sent. Device 102 was not sent and keeps its tick,
  // which the rename below relies on.
  EXPECT_FALSE(GlobalData::instance().devices()->findPad(101)->selected);
  EXPECT_TRUE(GlobalData::instance().devices()->findPad(102)->selected);

  // A confirmed rename keeps the selection and asks no refresh.
  const int lists = count(api("/userEquipment/list"));
  before = count(api("/userPadGroup/operateUserPadGroup"));
  main_->reqOperateGroup("新名字", 2, kGroupRename);
  // The new name is in the data before the reply comes, and the check after the reply shows that
  // the confirmation leaves it in place.
  EXPECT_EQ(GlobalData::instance().devices()->findGroup(2)->groupName, "新名字");
  waitForReply("/userPadGroup/operateUserPadGroup", before);
  EXPECT_EQ(GlobalData::instance().devices()->findGroup(2)->groupName, "新名字");
  EXPECT_TRUE(GlobalData::instance().devices()->findPad(102)->selected);
  EXPECT_EQ(count(api("/userEquipment/list")), lists);

  // A refused rename (the name is taken) is rolled back and its message shown.
  before = count(api("/userPadGroup/operateUserPadGroup"));
  main_->reqOperateGroup("默认分组", 2, kGroupRename);
  // The taken name also appears at once and is withdrawn when the service refuses. The name it
  // goes back to is the one set by the rename above, so these two steps depend on their order.
  EXPECT_EQ(GlobalData::instance().devices()->findGroup(2)->groupName, "默认分组");
  waitForReply("/userPadGroup/operateUserPadGroup", before);
  ASSERT_TRUE(runUntil([&] { return hasNotice(L"分组名称已存在"); }));
  EXPECT_EQ(GlobalData::instance().devices()->findGroup(2)->groupName, "新名字");

  // The default group is never deleted.
  before = count(api("/userPadGroup/operateUserPadGroup"));
  // The window still sends this delete; the message shown is that of the refused request.
  main_->reqOperateGroup("", 1, kGroupDelete);
  waitForReply("/userPadGroup/operateUserPadGroup", before);
  ASSERT_TRUE(runUntil([&] { return hasNotice(L"默认分组不能删除"); }));
}

TEST_F(DeviceViewsTest, DraggingAGroupRowReordersAndSavesTheOrder) {
  openMain();
  {
    auto tables = GlobalData::instance().devices();
    // Four known groups in a short list make each new order easy to follow. The tree rows are
    // refreshed next, since changing the ids alone does not move them.
    tables->groupIds = {1, 2, 4, 5};  // A, B, C, D
  }
  main_->refreshGroupTreeRows();
  control<ui::Option>(L"option_list_group")->Selected(true, true);
  // The drop positions are computed from the rows' visual positions, so the layout has to be done
  // before centre is used, and again after each move.
  main_->ArrangeAll();
  auto centre = [&](int groupId) {
    for (auto* row : groupRows()) {
      if (std::stoi(row->GetDataID()) == groupId) {
        const ui::UiRect pos = row->GetVisualPos();
        return POINT{(pos.left + pos.right) / 2, (pos.top + pos.bottom) / 2};
      }
    }
    // A point outside the window stands for a group that has no row.
    return POINT{-1, -1};
  };
  const int saves = count(api("/userPadGroup/saveGroupSort"));
  // Dropping further down puts the row behind its target: from 1, 2, 4, 5, moving 2 onto 5 gives
  // 1, 4, 5, 2.
  main_->moveGroupToDropPosition(2, centre(5));
  EXPECT_EQ(groupRowIds(), (std::vector<int>{1, 4, 5, 2}));
  ASSERT_TRUE(runUntil([&] { return count(api("/userPadGroup/saveGroupSort")) == saves + 1; }));
  Json::Value body;
  ASSERT_TRUE(Json::Reader().parse(requests(api("/userPadGroup/saveGroupSort")).back().body, body));
  ASSERT_EQ(body["sortItems"].size(), 4u);
  EXPECT_EQ(body["sortItems"][0]["groupId"].asInt(), 1);
  // The sort values start at 1 and follow the rows, so the four groups are saved as 1 to 4.
  EXPECT_EQ(body["sortItems"][0]["sort"].asInt(), 1);
  EXPECT_EQ(body["sortItems"][3]["groupId"].asInt(), 2);
  EXPECT_EQ(body["sortItems"][3]["sort"].asInt(), 4);

  main_->ArrangeAll();
  // Dropping further up puts the row in front of its target: from 1, 4, 5, 2, moving 2 onto 4
  // gives 1, 2, 4, 5 again.
  main_->moveGroupToDropPosition(2, centre(4));  // order A, C, D, B: B onto C
  EXPECT_EQ(groupRowIds(), (std::vector<int>{1, 2, 4, 5}));
  main_->ArrangeAll();
  // The first row keeps its place: a drop on it is ignored and the order stays as it was.
  main_->moveGroupToDropPosition(4, centre(1));
  EXPECT_EQ(groupRowIds(), (std::vector<int>{1, 2, 4, 5}));

  // The drop highlight marks the row under the pointer, never the first row.
  main_->setGroupDrag(true, 2);
  const ui::UiRect window = main_->GetPos();
  const POINT at = centre(5);
  // The highlight expects the pointer in screen coordinates, whereas the drop above takes a point
  // within the window. The window's corner is therefore added here.
  main_->updateGroupDropHighlight(POINT{window.left + at.x, window.top + at.y});
  // Index 3 is group 5 in the order 1, 2, 4, 5.
  EXPECT_TRUE(dropHighlighted(groupRows()[3]));
  const POINT first = centre(1);
  main_->updateGroupDropHighlight(POINT{window.left + first.x, window.top + first.y});
  for (auto* row : groupRows()) EXPECT_FALSE(dropHighlighted(row));
}

TEST_F(DeviceViewsTest, UnknownGroupInTheOrderIsRefusedAndShown) {
  openMain();
  {
    auto tables = GlobalData::instance().devices();
    // The id exists only in the local order, so the saved order contains a group the service does
    // not know and the whole request is refused.
    tables->groupIds.push_back(777);
  }
  const int before = count(api("/userPadGroup/saveGroupSort"));
  main_->reqSaveGroupOrder();
  waitForReply("/userPadGroup/saveGroupSort", before);
  ASSERT_TRUE(runUntil([&] { return hasNotice(L"分组不存在"); }));
}

// ---- grid ----

TEST_F(DeviceViewsTest, GridItemSizeFollowsDirectionAndLevel) {
  openMain();
  auto* layout = dynamic_cast<ui::TileLayout*>(control<ui::Box>(L"tilebox_main")->GetLayout());
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->GetItemSize().cx, 175);
  EXPECT_EQ(layout->GetItemSize().cy, 343);
  // Writing the direction changes nothing by itself. The size of 128 by 99 comes with the next
  // call, which applies the direction and the level together.
  GlobalData::instance().viewState()->cardDirection = 1;
  main_->onCardScaleChanged(2);
  EXPECT_EQ(layout->GetItemSize().cx, 128);
  EXPECT_EQ(layout->GetItemSize().cy, 99);
  EXPECT_EQ(layout->GetChildMargin(), 6);
  // The level is stored as well, and its label changes with it.
  EXPECT_EQ(StorageManager::instance().getInt("card_scale", 0), 2);
  EXPECT_EQ(text(L"label_view_scale"), L"小");

  // The create-device card stands in for the placeholder with the level's metrics.
  ui::Box* card = main_->createMachineCard();
  ASSERT_NE(card, nullptr);
  // The card has the placeholder's id, which ties it to the 0 in the shown ids.
  EXPECT_EQ(card->GetDataID(), L"0");
  EXPECT_TRUE(card->IsVisible());
  EXPECT_EQ(card->GetFixedWidth(), 128);
  EXPECT_EQ(card->GetFixedHeight(), 99);
  EXPECT_EQ(card->FindSubControl(L"btn_create_icon")->GetFixedWidth(), 24);
  EXPECT_EQ(dynamic_cast<ui::Label*>(card->FindSubControl(L"label_create_text"))->GetFont(), L"system_bold_10");
  // The 12-pixel icon is centred in the 24-pixel button: the margin is (24 - 12) / 2 = 6, so it
  // runs from 6 to 18 both ways.
  EXPECT_EQ(card->FindSubControl(L"btn_create_icon")->GetStateImage(ui::kControlStateNormal),
            L"file='kavo/qv_icons/create_card_plus_12.svg' dest='6,6,18,18'");
  int created = 0;
  const int id = EventBus<>::instance().subscribe("EVENT_CREATE_MACHINE", [&] { ++created; });
  main_->setMainControlsLocked(true);
  EXPECT_FALSE(card->FindSubControl(L"box_screen")->IsEnabled());
  // The click handler is called directly, past the disabled control, so it has to respect the lock
  // itself. Only the second call, after unlocking, may post, which gives a count of 1.
  main_->onCreateCardClicked();
  main_->setMainControlsLocked(false);
  main_->onCreateCardClicked();
  // The handler refers to a local counter, so it must be removed before the test ends.
  EventBus<>::instance().unsubscribe("EVENT_CREATE_MACHINE", id);
  EXPECT_EQ(created, 1);

  // A search that finds nothing shows the empty search page.
  control<ui::RichEdit>(L"rich_search_name")->SetText(L"没有这台");
  EXPECT_EQ(control<ui::TabBox>(L"tabbox_result")->GetCurSel(), 1);
  EXPECT_FALSE(card->IsVisible());
}

// The lock reaches every row, and a row locked while hollow locks the controls it is filled with.
TEST_F(DeviceViewsTest, LockReachesRowsAndFilterTags) {
  openMain();
  // A filter is set first so that there is a tag to lock.
  main_->onQuickFilterApplied({1, 0, true});
  main_->setMainControlsLocked(true);
  // The rows are fetched after locking, so any row that gets its controls in this call is filled
  // while already locked.
  const std::vector<::PadListItemNew*> filled = filledRows(L"listbox_all");
  ASSERT_FALSE(filled.empty());
  for (ui::Control* item : control<ui::ListBox>(L"listbox_all")->items()) {
    auto* row = dynamic_cast<::PadListItemNew*>(item);
    ASSERT_NE(row, nullptr);
    // Hollow rows must report the lock too, as it is what they apply when they are filled later.
    EXPECT_TRUE(row->isControlsLocked());
  }
  for (::PadListItemNew* row : filled) EXPECT_FALSE(row->FindSubControl(L"btn_renew")->IsEnabled());
  EXPECT_FALSE(main_->FindControl(L"box_filter_tags")->IsEnabled());
  // The handler is called directly although the tags are disabled. The mask keeping its bit shows
  // that the lock also stops the removal itself.
  main_->onFilterTagClicked(0, 1);
  EXPECT_EQ(main_->filterState().billingMask, 1);
  main_->setMainControlsLocked(false);
  EXPECT_TRUE(main_->FindControl(L"box_filter_tags")->IsEnabled());
  // The filled rows are collected again after unlocking, so rows filled in the meantime are
  // checked along with the earlier ones.
  for (::PadListItemNew* row : filledRows(L"listbox_all")) EXPECT_TRUE(row->FindSubControl(L"btn_renew")->IsEnabled());
}

// A long list fills only the rows near its view, those in view and a view's height around; a
// scroll fills those it brings near. A hollow row holds its device and a filled row's height, so
// the list scrolls as far as it would with every row filled.
TEST_F(DeviceViewsTest, RowsAreFilledAsTheyComeNearTheView) {
  openMain();
  auto* list = control<ui::ListBox>(L"listbox_all");
  const std::vector<::PadListItemNew*> first = filledRows(L"listbox_all");
  ASSERT_FALSE(first.empty());
  ASSERT_LT(first.size(), list->items().size()) << "every row is near the view: nothing to scroll to";
  // One filled row gives the height that each row, hollow or not, must have. A differing height
  // would shift the rows when they are filled during a scroll.
  const int height = first.front()->GetPos().GetHeight();
  for (ui::Control* item : list->items()) {
    ASSERT_EQ(item->GetPos().GetHeight(), height) << "row " << item->GetDataID();
    EXPECT_FALSE(item->GetDataID().empty());
  }
  const int view = list->GetContentRect().GetHeight();
  // The limit is the view plus one more view's height below it, with one row allowed for the edge.
  // With a view of 400 and rows of 60, a filled row must start less than 860 below the top of the
  // view.
  for (::PadListItemNew* row : first) EXPECT_LT(row->GetPos().top - list->GetContentRect().top, 2 * view + height);
  auto* last = dynamic_cast<::PadListItemNew*>(list->items().back());
  // The last row must still be hollow here, or the check after the scroll would prove nothing.
  ASSERT_FALSE(last->isFilled());
  list->EndDown();
  // This is called for the layout and the idle run that fill the rows at the new position; its
  // result is not needed.
  filledRows(L"listbox_all");
  EXPECT_TRUE(last->isFilled());
  EXPECT_NE(last->FindSubControl(L"label_pad_id"), nullptr);
}

}  // namespace
}  // namespace main_test
