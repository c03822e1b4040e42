// The preview grid and the tile list: columns, the debounced status pass and what it hands to
// the video threads, drag selection, and the card orders.
#include <algorithm>
#include <future>

#include "core/event_bus.h"
#include "core/global_data.h"
#include "devices/my_tile_layout.h"
#include "devices/tile_box_list.h"
#include "devices_fixture.h"
#include "tests/support/deadline.h"

namespace devices_test {
namespace {

using namespace std::chrono_literals;

class GridTest : public DevicesTest {
 protected:
  void SetUp() override {
    DevicesTest::SetUp();
    list_ = new ui::TileBoxList();
    list_->SetAttribute(L"itemsize", L"300,200");
    list_->SetAttribute(L"childmargin", L"20");
    root_->Add(list_);
  }
  ui::MyTileLayout* grid() const { return static_cast<ui::MyTileLayout*>(list_->GetLayout()); }
  // A card stand-in: a box of the item height carrying the id as its data id.
  ui::Box* addTile(int id) {
    auto* tile = new ui::Box();
    tile->SetFixedHeight(200);
    tile->SetDataID(std::to_wstring(id));
    list_->Add(tile);
    return tile;
  }
  std::shared_ptr<RecordingPad> addSession(int id) {
    auto pad = std::make_shared<RecordingPad>();
    (*GlobalData::instance().padControls())[id] = pad;
    return pad;
  }
  void place(int width = 1000, int height = 450) { list_->SetPos({0, 0, width, height}); }
  // Places the list and lets the debounced pass run.
  void pass(int width = 1000, int height = 450) {
    place(width, height);
    advance(300ms);
  }
  static std::vector<RecordingPad::Call> muteCalls(const std::shared_ptr<RecordingPad>& pad, std::size_t atLeast) {
    std::vector<RecordingPad::Call> out;
    const auto deadline = test_support::deadlineIn(5s);
    while (std::chrono::steady_clock::now() < deadline) {
      out.clear();
      for (const auto& call : pad->calls()) {
        if (call.name == "setMuteState") out.push_back(call);
      }
      if (out.size() >= atLeast) break;
      std::this_thread::sleep_for(2ms);
    }
    return out;
  }
  ui::TileBoxList* list_ = nullptr;
};

// The suites carry the names of the classes they test.
class MyTileLayout : public GridTest {};
class TileBoxList : public GridTest {};

TEST_F(MyTileLayout, ColumnsFromItemWidthAndChildMargin) {
  for (int id = 1; id <= 4; ++id) addTile(id);
  place(1000);
  EXPECT_EQ(grid()->GetColumns(), 3);
  // 3 cells of 333 and the spare pixel for the first cell of each row, less half the margin on
  // each side.
  EXPECT_EQ(list_->GetItemAt(0)->GetPos().GetWidth(), 334 - 20);
  EXPECT_EQ(list_->GetItemAt(1)->GetPos().GetWidth(), 333 - 20);
  EXPECT_EQ(list_->GetItemAt(1)->GetPos().left, 334 + 10);
  EXPECT_EQ(list_->GetItemAt(3)->GetPos().left, 10);
  EXPECT_EQ(list_->GetItemAt(3)->GetPos().top, 200 + 20);
  place(250);
  EXPECT_EQ(grid()->GetColumns(), 1);
  list_->SetAttribute(L"childmargin", L"24");
  place(940);
  EXPECT_EQ(grid()->GetColumns(), 2);  // (940 - 300) / 324 + 1; 20 px would give 3
}

TEST_F(MyTileLayout, LayoutPassesAreFoldedIntoOneStatusPass) {
  addTile(8);
  auto session = addSession(8);
  place();
  advance(100ms);
  place();
  advance(100ms);
  place();
  advance(299ms);
  ASSERT_TRUE(drain());
  EXPECT_TRUE(muteCalls(session, 0).empty());
  advance(1ms);
  const auto calls = muteCalls(session, 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].muteVideo);
}

TEST_F(MyTileLayout, FirstOpenStartsVisibleCardsAndStopsTheOthersOnTheirVideoThreads) {
  // Rows of 200 with 20 between: ids 8, 13, 22 in the first row, 31 in the third, out of view.
  std::map<int, std::shared_ptr<RecordingPad>> sessions;
  for (int id : {8, 13, 22, 5, 6, 7, 31}) {
    addTile(id);
    sessions[id] = addSession(id);
  }
  addTile(0);  // the placeholder: never counted or dispatched
  pass(1000, 300);
  const std::map<int, int> threads{{8, 15}, {13, 16}, {22, 17}, {5, 16}, {6, 17}, {7, 18}, {31, 18}};
  for (const auto& [id, thread] : threads) {
    const auto calls = muteCalls(sessions[id], 1);
    ASSERT_EQ(calls.size(), 1u) << id;
    EXPECT_EQ(calls[0].muteVideo, id == 31) << id;
    EXPECT_EQ(calls[0].thread, thread) << id;
  }

  // Scrolling the third row into view starts it; the first row leaves and stops.
  list_->SetPos({0, 0, 1000, 300});
  list_->SetScrollPosY(440);
  list_->scheduleStatusUpdate();
  advance(300ms);
  const auto started = muteCalls(sessions[31], 2);
  ASSERT_EQ(started.size(), 2u);
  EXPECT_FALSE(started[1].muteVideo);
  const auto stopped = muteCalls(sessions[8], 2);
  ASSERT_EQ(stopped.size(), 2u);
  EXPECT_TRUE(stopped[1].muteVideo);
}

TEST_F(MyTileLayout, CardsShownBeforeTheirLayoutWaitForIt) {
  addTile(8);
  auto session = addSession(8);
  pass();
  ASSERT_EQ(muteCalls(session, 1).size(), 1u);
  // A card shown since the last layout has no place yet: the pass leaves it to the layout's own.
  addTile(9);
  auto later = addSession(9);
  list_->scheduleStatusUpdate();
  advance(300ms);
  ASSERT_TRUE(drain());
  EXPECT_TRUE(muteCalls(later, 0).empty());
  pass();
  const auto calls = muteCalls(later, 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].muteVideo);
}

TEST_F(MyTileLayout, ForcedRefreshForgottenDevicesAndHiddenCards) {
  addTile(8);
  ui::Box* hidden = addTile(9);
  auto s8 = addSession(8);
  auto s9 = addSession(9);
  pass();
  ASSERT_EQ(muteCalls(s8, 1).size(), 1u);
  ASSERT_EQ(muteCalls(s9, 1).size(), 1u);

  // A hidden card keeps its state and sends nothing.
  hidden->SetVisible(false);
  pass();
  ASSERT_TRUE(drain());
  EXPECT_EQ(muteCalls(s9, 0).size(), 1u);

  // A forgotten device counts as new and is dispatched again.
  grid()->forgetDevice(8);
  pass();
  EXPECT_EQ(muteCalls(s8, 2).size(), 2u);

  // Nothing changed: nothing is sent.
  pass();
  ASSERT_TRUE(drain());
  EXPECT_EQ(muteCalls(s8, 0).size(), 2u);
}

// A switch waiting on its video thread belongs to the grid that made it: once the grid is gone
// (the main window closing) it reaches no session, while one of a living grid still does.
TEST_F(MyTileLayout, SwitchQueuedBeforeTheGridGoesIsDropped) {
  for (const bool gridGoes : {false, true}) {
    SCOPED_TRACE(gridGoes ? "grid removed" : "grid kept");
    GlobalData::instance().padControls()->clear();
    if (!list_) {
      list_ = new ui::TileBoxList();
      list_->SetAttribute(L"itemsize", L"300,200");
      list_->SetAttribute(L"childmargin", L"20");
      root_->Add(list_);
    }
    addTile(8);
    auto session = addSession(8);
    // Id 8 goes to thread 15, held until the grid's fate is settled.
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    std::promise<void> holding;
    nbase::PostTask(ui::MyTileLayout::kFirstVideoThread, [held, &holding] {
      holding.set_value();
      held.wait();
    });
    holding.get_future().wait();
    pass();
    EXPECT_TRUE(muteCalls(session, 0).empty());
    if (gridGoes) {
      root_->Remove(list_);
      list_ = nullptr;
    }
    release.set_value();
    ASSERT_TRUE(drain());
    const std::size_t reached = gridGoes ? 0 : 1;
    EXPECT_EQ(muteCalls(session, reached).size(), reached);
    if (list_) {
      root_->Remove(list_);
      list_ = nullptr;
    }
  }
}

TEST_F(MyTileLayout, BaiduDeviceThatBecomesReadyIsDispatchedAgain) {
  auto pad = addPad(8, "1");
  pad->cvmStatus = 103;
  addTile(8);
  auto session = addSession(8);
  pass();
  ASSERT_EQ(muteCalls(session, 1).size(), 1u);
  pad->cvmStatus = 100;
  pass();
  const auto calls = muteCalls(session, 2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[1].muteVideo);
}

TEST_F(TileBoxList, DragFlipsTheCardsItOverlaps) {
  for (int id = 1; id <= 6; ++id) addPad(id);
  for (int id = 1; id <= 6; ++id) addTile(id);
  host_->Resize(1000, 450, false);
  ui_->RunUntilIdle();
  list_->SetPos({0, 0, 1000, 450});
  int posted = 0;
  const int sub = EventBus<>::instance().subscribe("EVENT_SELECT_ITEM", [&posted] { ++posted; });
  // From the gap below the first row, up and left over cards 1 and 2.
  const ui::UiPoint start{500, 210};
  ui::headless::Send(host_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(start.x, start.y));
  ui::headless::Send(host_, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(100, 100));
  EXPECT_TRUE(list_->isDragging());
  ui::headless::Send(host_, WM_LBUTTONUP, 0, MAKELPARAM(100, 100));
  EXPECT_FALSE(list_->isDragging());
  auto tables = GlobalData::instance().devices();
  EXPECT_TRUE(tables->padInfos[1]->selected);
  EXPECT_TRUE(tables->padInfos[2]->selected);
  EXPECT_FALSE(tables->padInfos[3]->selected);
  EXPECT_FALSE(tables->padInfos[4]->selected);
  EXPECT_EQ(posted, 1);
  EventBus<>::instance().unsubscribe("EVENT_SELECT_ITEM", sub);
}

TEST_F(TileBoxList, DragDuringSyncSelectsNothing) {
  addPad(1);
  addTile(1);
  list_->SetPos({0, 0, 1000, 450});
  GlobalData::instance().viewState()->syncRunning = 1;
  ui::headless::Send(host_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(500, 210));
  ui::headless::Send(host_, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(100, 100));
  EXPECT_TRUE(list_->isDragging());
  ui::headless::Send(host_, WM_LBUTTONUP, 0, MAKELPARAM(100, 100));
  EXPECT_FALSE(list_->isDragging());
  EXPECT_FALSE(GlobalData::instance().devices()->padInfos[1]->selected);
}

TEST_F(TileBoxList, SortByNameBreaksEveryTieByTheLargerId) {
  const std::pair<int, std::string> names[] = {{1, "A(10)"}, {2, "A(2)"}, {3, ""}, {4, "B"}, {5, "a"},
                                               {6, "a1"},    {7, "a01"},  {8, "a1"}};
  for (const auto& [id, name] : names) addPad(id, "2", name.empty() ? " " : name)->padName = name;
  addTile(0);
  for (const auto& [id, name] : names) addTile(id);
  list_->SetPos({0, 0, 1000, 450});
  list_->sortCards(0);
  // "a1" and "a01" tie in the name order: the larger id goes first, as for equal names.
  const std::vector<int> expected{2, 1, 4, 5, 8, 7, 6, 3, 0};
  EXPECT_EQ(GlobalData::instance().cardOrderIds(), expected);
  std::vector<int> shown;
  for (int i = 0; i < list_->GetCount(); ++i) shown.push_back(ui::cardEquipmentId(list_->GetItemAt(i)));
  EXPECT_EQ(shown, expected);
}

TEST_F(TileBoxList, SortByIdAndExpiry) {
  for (int id : {5, 12, 7}) addPad(id);
  GlobalData::instance().devices()->padInfos[5]->signExpirationTimeTamp = 900;
  GlobalData::instance().devices()->padInfos[12]->signExpirationTimeTamp = 100;
  GlobalData::instance().devices()->padInfos[7]->signExpirationTimeTamp = 100;  // a tie: the ids decide
  for (int id : {5, 0, 12, 7}) addTile(id);
  list_->SetPos({0, 0, 1000, 450});
  const std::pair<int, std::vector<int>> cases[] = {
      {1, {12, 7, 5, 0}}, {2, {5, 7, 12, 0}}, {3, {5, 12, 7, 0}}, {4, {7, 12, 5, 0}}};
  for (const auto& [type, order] : cases) {
    list_->sortCards(type);
    EXPECT_EQ(GlobalData::instance().cardOrderIds(), order) << type;
  }
}

// The device list, already in the sort type's order, orders the cards without their records:
// ids without a card are passed over, a card the list lacks goes after the listed ones, the
// placeholder last.
TEST_F(TileBoxList, CardsFollowTheOrderedDeviceList) {
  for (int id : {5, 0, 12, 9, 7}) addTile(id);
  list_->SetPos({0, 0, 1000, 450});
  list_->sortCards(std::vector<int>{12, 3, 7, 5, 0});
  const std::vector<int> expected{12, 7, 5, 9, 0};
  EXPECT_EQ(GlobalData::instance().cardOrderIds(), expected);
  std::vector<int> shown;
  for (int i = 0; i < list_->GetCount(); ++i) shown.push_back(ui::cardEquipmentId(list_->GetItemAt(i)));
  EXPECT_EQ(shown, expected);
  // The cards take their new places at once: 12 in the first cell, 9 in the second row.
  EXPECT_EQ(list_->GetItemAt(0)->GetPos().left, 10);
  EXPECT_EQ(list_->GetItemAt(3)->GetPos().top, 220);
}

TEST_F(TileBoxList, VisibleItemIndexesFollowTheScroll) {
  for (int id = 1; id <= 9; ++id) addTile(id);
  list_->SetPos({0, 0, 1000, 300});
  std::vector<int> indexes{42};
  list_->visibleItemIndexes(indexes);
  EXPECT_EQ(indexes, (std::vector<int>{0, 1, 2, 3, 4, 5}));  // the second row's top touches the band
  list_->SetScrollPosY(400);
  list_->visibleItemIndexes(indexes);
  EXPECT_EQ(indexes, (std::vector<int>{3, 4, 5, 6, 7, 8}));
}

// The cards to fill come from the cell size and the scroll position, so that cards shown since
// the last layout pass (without a place yet) are found too; hidden cards take no cell.
TEST_F(TileBoxList, CardsNearTheViewFollowTheScrollBeforeAnyLayout) {
  std::vector<ui::Box*> tiles;
  for (int id = 1; id <= 30; ++id) tiles.push_back(addTile(id));
  list_->SetPos({0, 0, 1000, 300});
  tiles[1]->SetVisible(false);
  const auto ids = [](const std::vector<ui::Control*>& cards) {
    std::vector<int> out;
    for (ui::Control* card : cards) out.push_back(ui::cardEquipmentId(card));
    return out;
  };
  // Rows of 3, a pitch of 220: rows 0 and 1 meet the band 0..300.
  EXPECT_EQ(ids(list_->cardsNearView(0)), (std::vector<int>{1, 3, 4, 5, 6, 7}));
  EXPECT_EQ(ids(list_->cardsNearView(1)).size(), 9u);
  int told = 0;
  list_->SetViewChangedHandler([&told] { ++told; });
  list_->SetScrollPosY(660);  // rows 3 and 4
  EXPECT_EQ(told, 1);
  EXPECT_EQ(ids(list_->cardsNearView(0)), (std::vector<int>{11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(ids(list_->cardsNearView(1)), (std::vector<int>{8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
}

TEST(CardEquipmentId, ReadsThePositiveDecimalIdOfTheDataIdOnly) {
  const std::vector<std::pair<std::wstring, std::int32_t>> cases = {
      {L"", 0},         {L"12", 12},          {L"007", 7},          {L"0", 0},           {L"-3", 0},
      {L"+3", 0},       {L"12a", 0},          {L" 12", 0},          {L"2147483647", 2147483647},
      {L"2147483648", 0}, {L"99999999999999999999", 0}, {L"00000000001", 1}};
  for (const auto& [text, id] : cases) {
    ui::Control card;
    card.SetDataID(text);
    EXPECT_EQ(ui::cardEquipmentId(&card), id) << text;
  }
}

}  // namespace
}  // namespace devices_test
