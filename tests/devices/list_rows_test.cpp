// The device rows and the group row from their real skins, against the local service where a
// row asks it something, with a recording list host standing for the main window.
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/group_info.h"
#include "core/pad_info.h"
#include "devices/device_list_host.h"
#include "devices/group_list_item.h"
#include "devices/http_image.h"
#include "devices/pad_card_item.h"
#include "devices/pad_list_item.h"
#include "devices/pad_row_status.h"
#include "devices/quick_filter_form.h"
#include "devices_fixture.h"
#include "macro/macro_replay.h"
#include "platform/kit/components/menu_wnd.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"

#include <array>
#include <atomic>
#include <thread>

namespace devices_test {
namespace {

// The window that holds the rows, standing for the main window: what the rows ask of it is
// recorded.
class RecordingHost : public ui::Window, public DeviceListHost {
 public:
  // A device row's tick arrives here with false, meaning the filter runs again without a rebuilt
  // list. The tests compare the whole vector, so an extra call shows up as well as a missing one.
  void applyPadListFilter(bool rebuildList) override { filters.push_back(rebuildList); }
  bool controlsLocked() const override { return locked; }
  void setGroupDrag(bool dragging, int groupId) override { drags.push_back({dragging, groupId}); }
  void clearGroupDropHighlight() override { ++highlightClears; }
  void moveGroupToDropPosition(int groupId, POINT point) override { drops.push_back({groupId, point}); }
  void reqOperateGroup(const std::string& name, int groupId, int operateType) override {
    operations.push_back({name, groupId, operateType});
  }
  void padTicksChanged(const std::vector<int>& equipmentIds) override { ticked.push_back(equipmentIds); }

  // Answer given by controlsLocked(). Setting it to true makes a group row refuse its context
  // menu.
  bool locked = false;
  std::vector<bool> filters;
  // Pairs of dragging and group id in call order. A press on group 4 records {true, 4} and its
  // release {false, -1}, so the end of a drag names no group.
  std::vector<std::pair<bool, int>> drags;
  int highlightClears = 0;
  std::vector<std::pair<int, POINT>> drops;
  // One reqOperateGroup call. The defaulted comparison lets a test match the name, id and type of
  // a request in one expectation.
  struct Operation {
    std::string name;
    int groupId;
    int type;
    bool operator==(const Operation&) const = default;
  };
  std::vector<Operation> operations;
  std::vector<std::vector<int>> ticked;
};

// Fixture with one window holding a tree and a flat list, so both kinds of device row and the
// group rows can report to the same RecordingHost. Rows must sit inside this window for their
// calls to reach it.
class ListRows : public DevicesTest {
 protected:
  void SetUp() override {
    DevicesTest::SetUp();
    window_ = new RecordingHost();
    window_->Create(nullptr, L"rows host", WS_POPUP, 0);
    auto* root = new ui::VBox();
    window_->AttachDialog(root);
    window_->Resize(600, 700, false);
    window_->ShowWindow();
    tree_ = new ui::TreeView();
    root->Add(tree_);
    flat_ = new ui::ListBox();
    root->Add(flat_);
  }
  void TearDown() override {
    // The fixture deletes the window itself, once it is destroyed. This comes before the base
    // teardown because the rows were built on http_, which the base fixture provides.
    window_->DestroyWindow();
    delete window_;
    DevicesTest::TearDown();
  }
  // Builds a row and fills it from its skin. The row has no parent yet, so the caller must add it
  // to the tree or the list. A failed fill is reported but does not stop the test.
  template <class Row>
  Row* makeRow(const wchar_t* skin) {
    auto* row = new Row(*http_, apiBase());
    EXPECT_TRUE(ui::GlobalManager::FillBox(row, skin));
    return row;
  }
  ::PadListItem* treeRow(const std::shared_ptr<PadInfo>& pad, ::GroupListItem* group = nullptr) {
    // The row joins its parent before initControls runs. Without a group it hangs directly under
    // the tree's root node.
    auto* row = makeRow<::PadListItem>(L"kavo/pad_list_item_new.xml");
    if (group) group->AddChildNode(row);
    else tree_->GetRootNode()->AddChildNode(row);
    row->initControls(pad);
    row->setControlsLocked(false);
    // Lets the UI work queued by the setup finish, so a test starts from a settled row.
    ui_->RunUntilIdle();
    return row;
  }
  ::PadListItemNew* flatRow(const std::shared_ptr<PadInfo>& pad) {
    auto* row = makeRow<::PadListItemNew>(L"kavo/pad_list_item_new2.xml");
    flat_->Add(row);
    row->initControls(pad);
    row->setControlsLocked(false);
    ui_->RunUntilIdle();
    return row;
  }
  ::GroupListItem* groupRow(int groupId, bool defaultGroup = false) {
    auto group = std::make_shared<GroupInfo>();
    group->groupId = groupId;
    group->groupName = "分组" + std::to_string(groupId);
    group->defaultFlag = defaultGroup;
    {
      // The inner block ends the life of the tables handle before the row is built, so the row's
      // own code never runs while this function still holds it.
      auto tables = GlobalData::instance().devices();
      tables->groupIds.push_back(groupId);
      tables->groupInfos[groupId] = group;
    }
    auto* row = new ::GroupListItem();
    EXPECT_TRUE(ui::GlobalManager::FillBox(row, L"kavo/group_list_item.xml"));
    tree_->GetRootNode()->AddChildNode(row);
    row->initControls(group);
    // The group starts folded, so device rows added under it stay hidden until its fold tick is
    // set.
    row->collapse();
    window_->ArrangeAll();
    return row;
  }

  template <typename T = ui::Control>
  static T* part(ui::Box* row, const wchar_t* name) {
    // Gives null when the skin has no control of that name or when it is of another type than T.
    return dynamic_cast<T*>(row->FindSubControl(name));
  }

  RecordingHost* window_ = nullptr;
  ui::TreeView* tree_ = nullptr;
  ui::ListBox* flat_ = nullptr;
};

// ---- PadListItem and PadListItemNew ----

class PadListItem : public ListRows {};

// One line of the status table: the device's fields, then what rowStatus and renewShown must
// return for them at kNow.
struct RowStatusCase {
  const char* what;
  int status;
  std::int64_t expiry;
  std::int64_t bootTime;
  std::string authorisedTo;
  std::int64_t authorisationEnds;
  const wchar_t* image;  // nullptr: no rule applies
  // Only the beginning of the text is compared. An empty string therefore accepts any text, which
  // suits the cases whose text holds a remaining time.
  std::wstring textStart;
  const wchar_t* color;
  bool renew;
};

TEST_F(PadListItem, StatusAndRenewFollowTheTable) {
  // Three days are 3 x 86,400,000 = 259,200,000 ms. Exactly that much left is still green, one
  // millisecond less is red with renew, and an expiry equal to kNow already counts as expired. In
  // the last case the device's own expiry is 1 ms away, yet the 400,000,000 ms of the
  // authorisation, over four days, decide the colour.
  const RowStatusCase cases[] = {
      {"stopped beats everything", 2, kNow - 5, 1000, "", 0, L"pad2/gray.png", L"未开机", L"bk_pad_title_gray", true},
      {"expired", 1, kNow, 0, "", 0, L"pad2/red.png", L"云机已过期", L"red", true},
      {"exactly three days", 1, kNow + 259200000, 0, "", 0, L"pad2/green.png", L"", L"delay_green", false},
      {"one ms under three days", 1, kNow + 259199999, 0, "", 0, L"pad2/red.png", L"", L"red", true},
      {"hourly online", 1, 0, kNow - 3'600'000, "", 0, L"pad2/blue.png", L"已在线：", L"blue", false},
      {"hourly, not booted", 1, 0, 0, "", 0, nullptr, L"", nullptr, false},
      {"authorised to me: its expiry, no renew", 1, kNow + 1, 0, "10001", kNow + 400'000'000, L"pad2/green.png", L"",
       L"delay_green", false},
  };
  for (const RowStatusCase& c : cases) {
    SCOPED_TRACE(c.what);
    PadInfo pad;
    pad.status = c.status;
    pad.signExpirationTimeTamp = c.expiry;
    pad.bootTime = c.bootTime;
    pad.authorizedUserId = c.authorisedTo;
    pad.authorizedExpirationTimeTamp = c.authorisationEnds;
    const auto status = rowStatus(pad, kUser, kNow);
    // Checked before the branch on the image, so renew is also tested for the case where no status
    // rule applies.
    EXPECT_EQ(renewShown(pad, kUser, kNow), c.renew);
    if (!c.image) {
      EXPECT_FALSE(status.has_value());
      continue;
    }
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->image, c.image);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(status->text.rfind(c.textStart, 0), 0u);
    EXPECT_EQ(status->color, c.color);
  }
}

TEST_F(PadListItem, RowsRenderTheirDevice) {
  // The largest 32-bit signed id has ten digits, so the label below needs just one leading zero to
  // reach eleven.
  auto pad = addPad(2147483647, "2", "办公机");
  // One millisecond under three days, which is why the row must show the red image and the renew
  // button.
  pad->signExpirationTimeTamp = kNow + 259199999;
  pad->dcName = "华东一区";
  pad->hasScheduledRebootTask = true;
  pad->selected = true;
  pad->shown = true;
  pad->authorizedUserId = "";
  pad->androidVersionAvatar = "kavo/qv_icons/card_reboot.svg";
  auto* row = treeRow(pad);
  EXPECT_EQ(row->GetDataID(), L"2147483647");
  EXPECT_EQ(part<ui::HttpImage>(row, L"image_type")->GetImageUrl(), L"kavo/qv_icons/card_reboot.svg");
  EXPECT_EQ(part<ui::Label>(row, L"label_pad_id")->GetText(), L"02147483647");
  EXPECT_EQ(part<ui::Label>(row, L"label_name")->GetText(), L"办公机");
  EXPECT_EQ(part<ui::Label>(row, L"label_area")->GetText(), L"华东一区");
  EXPECT_EQ(part(row, L"ctrl_status")->GetBkImage(), L"pad2/red.png");
  EXPECT_TRUE(part(row, L"btn_renew")->IsVisible());
  EXPECT_TRUE(part(row, L"image_scheduled_reboot")->IsVisible());
  EXPECT_TRUE(part<ui::CheckBox>(row, L"chk_selected")->IsSelected());
  EXPECT_TRUE(part<ui::CheckBoxBox>(row, L"chkbox_show")->IsSelected());
  // img_type is a different control from image_type, which was checked above for the device's
  // picture.
  EXPECT_FALSE(part(row, L"img_type")->IsVisible());
  EXPECT_FALSE(part(row, L"label_view_only")->IsVisible());

  // An hourly device with bootTime 0 keeps what the row showed.
  auto hourly = addPad(12345, "1");
  // Booted one minute before kNow, so the row first shows the blue online state. That gives the
  // later update something to keep.
  hourly->bootTime = kNow - 60'000;
  auto* flat = flatRow(hourly);
  EXPECT_EQ(part(flat, L"ctrl_status")->GetBkImage(), L"pad2/blue.png");
  hourly->bootTime = 0;
  flat->updateControls();
  EXPECT_EQ(part(flat, L"ctrl_status")->GetBkImage(), L"pad2/blue.png");
  EXPECT_EQ(part<ui::Label>(flat, L"label_online")->GetText().rfind(L"已在线：", 0), 0u);
  EXPECT_EQ(part<ui::Label>(flat, L"label_pad_id")->GetText(), L"00000012345");
}

TEST_F(PadListItem, ViewOnlyLabelShowsForAViewOnlyAuthorisationToMe) {
  // Both types are authorised to the same account with time left, so only authorizeType differs.
  // Type 2 shows the view-only label and type 1 does not.
  for (const int type : {1, 2}) {
    auto pad = addPad(300 + type, "2");
    pad->authorizedUserId = "10001";
    pad->authorizeType = type;
    // With one second left the device's own expiry would call for renew. The button must stay
    // hidden because the authorisation to this account takes precedence.
    pad->signExpirationTimeTamp = kNow + 1000;
    pad->authorizedExpirationTimeTamp = kNow + 400'000'000;
    auto* row = treeRow(pad);
    EXPECT_EQ(part(row, L"label_view_only")->IsVisible(), type == 2);
    EXPECT_FALSE(part(row, L"btn_renew")->IsVisible());
  }
}

TEST_F(PadListItem, TicksWriteTheRecordAndTellTheHost) {
  auto* group = groupRow(4);
  auto pad = addPad(21, "2");
  pad->groupId = 4;
  auto* row = treeRow(pad, group);
  // The group row was initialised before its device existed, so it is refreshed here to take
  // device 21 into account.
  group->updateControls();
  // The second argument makes the box raise its event, as a person's click would. Without it the
  // row's handler would not write the record.
  part<ui::CheckBox>(row, L"chk_selected")->Selected(true, true);
  EXPECT_TRUE(pad->selected);
  EXPECT_TRUE(part<ui::CheckBox>(group, L"chk_selected")->IsSelected());  // its only device
  part<ui::CheckBoxBox>(row, L"chkbox_show")->Selected(true, true);
  EXPECT_TRUE(pad->shown);
  // One entry for the selection tick and one for the show tick. Both ask for the filter without a
  // rebuild.
  EXPECT_EQ(window_->filters, (std::vector<bool>{false, false}));

  // The flat row re-applies no filter, but its card and the other rows are told.
  auto* flat = flatRow(pad);
  part<ui::CheckBox>(flat, L"chk_selected")->Selected(false, true);
  EXPECT_FALSE(pad->selected);
  EXPECT_EQ(window_->filters.size(), 2u);
  // One entry from the tree row's selection tick and one from the flat row's. The show tick adds
  // none.
  EXPECT_EQ(window_->ticked, (std::vector<std::vector<int>>{{21}, {21}}));

  // A tick written elsewhere (a card, a drag over the grid) reaches the rows through syncTicks.
  pad->selected = true;
  pad->shown = false;
  flat->syncTicks();
  row->syncTicks();
  EXPECT_TRUE(part<ui::CheckBox>(flat, L"chk_selected")->IsSelected());
  EXPECT_TRUE(part<ui::CheckBox>(row, L"chk_selected")->IsSelected());
  EXPECT_FALSE(part<ui::CheckBoxBox>(row, L"chkbox_show")->IsSelected());
  // syncTicks only copies the record into the boxes. If it raised their events, the host would be
  // told again and this count would grow.
  EXPECT_EQ(window_->ticked.size(), 2u);
}

// The macro player reads the ticks on its own thread for every event it replays; every tick a
// person can give (card, tree row, flat row, group row) writes under the same lock. The race
// detector build is what sees a write that does not.
TEST_F(PadListItem, TicksRaceNoReplayThatReadsThem) {
  auto* group = groupRow(5);
  auto pad = addPad(31, "1");
  pad->groupId = 5;
  auto* row = treeRow(pad, group);
  auto* flat = flatRow(pad);
  PadCardItem* card = addCard(pad);
  // Puts device 31 among the shown ids while the replay thread looks up its targets. GlobalData is
  // shared by the whole process, so the last line clears the list again for later tests.
  GlobalData::instance().shownPadIds() = {31};
  auto* cardTick = dynamic_cast<ui::CheckBox*>(card->FindSubControl(L"chk_select"));
  // A fatal assertion returns from the test, so it has to come before the thread starts.
  // Destroying a thread that is still joinable would end the process.
  ASSERT_NE(cardTick, nullptr);
  std::vector<ui::CheckBox*> ticks = {cardTick, part<ui::CheckBox>(row, L"chk_selected"),
                                      part<ui::CheckBox>(flat, L"chk_selected"), part<ui::CheckBox>(group, L"chk_selected")};

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  // Reads the targets without a pause until told to stop. The counter lets the main thread know
  // that reading is really under way.
  std::thread replay([&] {
    while (!done.load()) {
      MacroReplay::currentTargets();
      ++reads;
    }
  });
  bool on = false;
  // Runs at least 50 rounds and goes on until 50 reads are done. A thread that starts late
  // therefore still overlaps with the writes.
  for (int round = 0; round < 50 || reads.load() < 50; ++round) {
    on = !on;
    // All four boxes are given the same value within a round, so the device's final selection must
    // equal the last value of on.
    for (ui::CheckBox* tick : ticks) tick->Selected(on, true);
  }
  // The flag must be set before join, or the replay loop would never end.
  done = true;
  replay.join();
  EXPECT_EQ(pad->selected, on);
  GlobalData::instance().shownPadIds().clear();
}

TEST_F(PadListItem, LockTwiceThenUnlockRestoresTheBadges) {
  auto pad = addPad(22, "2");
  pad->signExpirationTimeTamp = kNow + 10;
  pad->hasScheduledRebootTask = true;
  auto* row = treeRow(pad);
  // Disables one badge before the lock, so that unlocking can be told apart from simply enabling
  // everything.
  part(row, L"image_scheduled_reboot")->SetEnabled(false);
  row->setControlsLocked(true);
  // The second lock must not replace the states remembered by the first. If it did, renew would be
  // remembered as disabled and would stay so after the unlock.
  row->setControlsLocked(true);
  EXPECT_FALSE(part(row, L"btn_renew")->IsEnabled());
  row->setControlsLocked(false);
  EXPECT_TRUE(part(row, L"btn_renew")->IsEnabled());
  EXPECT_FALSE(part(row, L"image_scheduled_reboot")->IsEnabled());
}

TEST_F(PadListItem, RightClickIsRefusedWhileLockedOrInSync) {
  auto* row = treeRow(addPad(246, "2"));
  row->setControlsLocked(true);
  row->onContextMenu(nullptr);
  row->setControlsLocked(false);
  // The lock is lifted first, so the running sync is the only reason left to refuse the second
  // right click.
  GlobalData::instance().viewState()->syncRunning = 1;
  row->onContextMenu(nullptr);
  // Exactly one notice is expected: the sync refusal explains itself, while the refusal of a
  // locked row is silent.
  EXPECT_EQ(noticeTexts(), std::vector<std::wstring>{L"正在同步操作中，请先关闭同步操作"});
  // Waits for outstanding work before reading the log. Otherwise a request still on its way would
  // be missed and the test would pass too early.
  ASSERT_TRUE(drain());
  for (const auto& r : service_->context().store<service::RequestLog>().all()) {
    EXPECT_EQ(r.path.find("getEquipmentOperateInfo"), std::string::npos);
  }
}

TEST_F(PadListItem, EveryRightClickAsksAgainAndShowsAMenuAtTheCursor) {
  auto* row = flatRow(addPad(246, "2"));
  backend_->SetCursorPos({150, 90});
  row->onContextMenu(nullptr);
  row->onContextMenu(nullptr);
  // Each right click gets its own menu once its reply is in, so the test waits for two open menus
  // before counting requests.
  ASSERT_TRUE(runUntil([] { return nim_comp::CMenuWnd::GetOpenMenus().size() == 2; }));
  int requests = 0;
  for (const auto& r : service_->context().store<service::RequestLog>().all()) {
    requests += r.path.find("getEquipmentOperateInfo") != std::string::npos;
  }
  EXPECT_EQ(requests, 2);
  for (auto* menu : nim_comp::CMenuWnd::GetOpenMenus()) {
    EXPECT_EQ(ui::headless::Native(menu)->GetBounds().left, 150);
    EXPECT_EQ(ui::headless::Native(menu)->GetBounds().top, 90);
  }
}

TEST_F(PadListItem, RenewPostsItsEventUnlessLocked) {
  std::vector<std::array<int, 3>> renewals;
  // The handler holds a reference to the local vector, and the bus outlives the test. It must be
  // unsubscribed before the vector goes away.
  const int id = EventBus<int, int, int>::instance().subscribe(
      "EVENT_RENEW_MACHINE", [&](int a, int b, int c) { renewals.push_back({a, b, c}); });
  auto pad = addPad(23, "2");
  pad->configId = 21;
  pad->goodId = 11;
  auto* row = flatRow(pad);
  row->setControlsLocked(true);
  row->onRenewClicked(nullptr);
  row->setControlsLocked(false);
  row->onRenewClicked(nullptr);
  EventBus<int, int, int>::instance().unsubscribe("EVENT_RENEW_MACHINE", id);
  // The event carries the device id, configId and goodId in that order. A single entry shows that
  // the click on the locked row posted nothing.
  EXPECT_EQ(renewals, (std::vector<std::array<int, 3>>{{23, 21, 11}}));
}

// ---- GroupListItem ----

class GroupListItem : public ListRows {
 protected:
  ui::EventArgs mouseAt(int x, int y) {
    ui::EventArgs args;
    args.ptMouse = {x, y};
    return args;
  }
};

TEST_F(GroupListItem, SelectAllTickFollowsItsDevices) {
  auto* group = groupRow(4);
  std::vector<std::shared_ptr<PadInfo>> pads;
  for (int id = 31; id <= 33; ++id) {
    auto pad = addPad(id, "2");
    pad->groupId = 4;
    // Devices 31 and 32 are selected and 33 is not, which puts the group in its partly selected
    // state.
    pad->selected = id != 33;
    pads.push_back(pad);
    treeRow(pad, group);
  }
  auto* tick = part<ui::CheckBox>(group, L"chk_selected");
  group->updateControls();
  EXPECT_FALSE(tick->IsSelected());
  // A partly selected group counts as unticked and differs only in the image of its normal state.
  // Checking IsSelected alone would not tell it from an empty selection.
  EXPECT_EQ(tick->GetStateImage(ui::kControlStateNormal), L"common/checkbox_part_selected.png");
  EXPECT_EQ(part<ui::Label>(group, L"label_count")->GetText(), L"3 台");

  pads[2]->selected = true;
  group->updateControls();
  EXPECT_TRUE(tick->IsSelected());

  // Clearing select-all writes every device of the group and makes the group current, but the host
  // hears of it in one call with all three ids.
  tick->Selected(false, true);
  for (const auto& pad : pads) EXPECT_FALSE(pad->selected);
  EXPECT_EQ(tick->GetStateImage(ui::kControlStateNormal), L"common/checkbox_unselected.png");
  group->updateControls();
  EXPECT_FALSE(tick->IsSelected());
  EXPECT_EQ(GlobalData::instance().viewState()->currentGroupId, 4);
  // The cards of the three devices are told, and the grid's filter runs again.
  EXPECT_EQ(window_->ticked, (std::vector<std::vector<int>>{{31, 32, 33}}));
  EXPECT_EQ(window_->filters, std::vector<bool>{false});

  // Ticking select-all on an empty group leaves the plain unticked state.
  auto* empty = groupRow(5);
  // With no devices, "all are selected" would hold trivially. The refresh must still take the tick
  // away again.
  part<ui::CheckBox>(empty, L"chk_selected")->Selected(true, true);
  empty->updateControls();
  EXPECT_FALSE(part<ui::CheckBox>(empty, L"chk_selected")->IsSelected());
  EXPECT_EQ(part<ui::CheckBox>(empty, L"chk_selected")->GetStateImage(ui::kControlStateNormal),
            L"common/checkbox_unselected.png");
}

TEST_F(GroupListItem, FoldTickShowsAndHidesTheDeviceRows) {
  auto* group = groupRow(4);
  auto pad = addPad(35, "2");
  pad->groupId = 4;
  auto* row = treeRow(pad, group);
  EXPECT_FALSE(row->IsVisible());  // a new group row starts folded
  // Folding works both ways through this box: it shows or hides the child rows, updates expanded
  // in the group's record, and makes the group current.
  part<ui::CheckBox>(group, L"chk_fold")->Selected(true, true);
  EXPECT_TRUE(row->IsVisible());
  EXPECT_TRUE(group->groupInfo()->expanded);
  EXPECT_EQ(GlobalData::instance().viewState()->currentGroupId, 4);
  part<ui::CheckBox>(group, L"chk_fold")->Selected(false, true);
  EXPECT_FALSE(row->IsVisible());
  EXPECT_FALSE(group->groupInfo()->expanded);
}

TEST_F(GroupListItem, APressAndReleaseUnderFivePixelsTogglesFiveIsADrop) {
  auto* group = groupRow(4);
  auto pad = addPad(41, "2");
  pad->groupId = 4;
  treeRow(pad, group);
  auto down = mouseAt(100, 10);
  group->onButtonDown(&down);
  EXPECT_EQ(window_->drags.back(), (std::pair<bool, int>{true, 4}));
  // Four pixels on each axis still toggle although the straight distance is about 5.7. The limit
  // of five is thus applied to x and y separately.
  auto up = mouseAt(104, 14);
  group->onButtonUp(&up);
  EXPECT_TRUE(group->groupInfo()->shown);
  EXPECT_TRUE(pad->shown);
  EXPECT_EQ(window_->drags.back(), (std::pair<bool, int>{false, -1}));
  EXPECT_TRUE(window_->drops.empty());

  // Five pixels to the right, then five pixels up. The second point shows that the sign of the
  // movement does not matter.
  for (const ui::UiPoint to : {ui::UiPoint{105, 10}, ui::UiPoint{100, 5}}) {
    group->onButtonDown(&down);
    auto release = mouseAt(to.x, to.y);
    group->onButtonUp(&release);
  }
  EXPECT_TRUE(group->groupInfo()->shown);  // drops do not toggle
  ASSERT_EQ(window_->drops.size(), 2u);
  EXPECT_EQ(window_->drops[0].first, 4);

  // The release before this one ended the press. Released at the press point itself, an armed
  // press would have toggled the group.
  auto stray = mouseAt(100, 10);
  group->onButtonUp(&stray);  // no armed press: nothing
  EXPECT_TRUE(group->groupInfo()->shown);
}

// The default group skips the press and distance logic altogether. One press is followed by three
// releases 70 pixels to the right, and each of them flips shown.
TEST_F(GroupListItem, DefaultGroupTogglesOnEveryReleaseAndIsNeverDraggedNorMenued) {
  auto* group = groupRow(1, true);
  auto down = mouseAt(10, 10);
  group->onButtonDown(&down);
  EXPECT_TRUE(window_->drags.empty());
  for (const bool expected : {true, false, true}) {
    auto up = mouseAt(80, 40);
    group->onButtonUp(&up);
    EXPECT_EQ(group->groupInfo()->shown, expected);
  }
  group->onContextMenu(nullptr);
  EXPECT_TRUE(nim_comp::CMenuWnd::GetOpenMenus().empty());
}

TEST_F(GroupListItem, MoveCursorOnlyAfterTwoHundredMilliseconds) {
  auto* group = groupRow(4);
  // Sets a known cursor first, so a later change can come only from the press.
  window_->SetCursor(ui::CursorType::kArrow);
  auto down = mouseAt(10, 10);
  group->onButtonDown(&down);
  // The switch is due at exactly 200 ms: 199 leave the arrow in place and one more brings the move
  // cursor.
  advance(std::chrono::milliseconds(199));
  EXPECT_EQ(ui::headless::Native(window_)->GetCursor(), ui::CursorType::kArrow);
  advance(std::chrono::milliseconds(1));
  EXPECT_EQ(ui::headless::Native(window_)->GetCursor(), ui::CursorType::kSizeAll);

  window_->SetCursor(ui::CursorType::kArrow);
  group->onButtonDown(&down);
  advance(std::chrono::milliseconds(150));
  auto up = mouseAt(10, 10);
  group->onButtonUp(&up);
  // The release came after 150 ms, and this goes on to 250, past the limit. The arrow must remain
  // because the release cancelled the pending change.
  advance(std::chrono::milliseconds(100));
  EXPECT_EQ(ui::headless::Native(window_)->GetCursor(), ui::CursorType::kArrow);
}

TEST_F(GroupListItem, MenuDeletesUnaskedAndRenamesThroughTheDialog) {
  auto* group = groupRow(4);
  group->onContextMenu(nullptr);
  ASSERT_EQ(nim_comp::CMenuWnd::GetOpenMenus().size(), 1u);
  // In this menu the item named menu_pay deletes the group. It sends operation type 0 with an
  // empty name and shows no notice first.
  nim_comp::CMenuWnd::GetOpenMenus().back()->FindMenuElement(L"menu_pay")->SendEvent(ui::kEventSelect);
  EXPECT_EQ(window_->operations, (std::vector<RecordingHost::Operation>{{"", 4, 0}}));
  EXPECT_TRUE(noticeTexts().empty());
  // Closes the first menu and lets the close finish, so that back() below is certain to be the
  // newly opened one.
  nim_comp::CMenuWnd::CloseAllMenus();
  ui_->RunUntilIdle();

  group->onContextMenu(nullptr);
  // The item named menu_group opens the rename dialog. Confirming it sends operation type 2 with
  // the new name.
  nim_comp::CMenuWnd::GetOpenMenus().back()->FindMenuElement(L"menu_group")->SendEvent(ui::kEventSelect);
  auto* form = nim_comp::WindowsManager::GetInstance()->GetWindow(L"RenameForm", L"RenameForm");
  ASSERT_NE(form, nullptr);
  dynamic_cast<ui::Label*>(form->FindControl(L"edit_rename"))->SetText(L"新分组");
  ASSERT_TRUE(ui::headless::Click(form->FindControl(L"btn_ok")));
  EXPECT_EQ(window_->operations.back(), (RecordingHost::Operation{"新分组", 4, 2}));

  window_->locked = true;
  nim_comp::CMenuWnd::CloseAllMenus();
  ui_->RunUntilIdle();
  group->onContextMenu(nullptr);
  EXPECT_TRUE(nim_comp::CMenuWnd::GetOpenMenus().empty());
}

// ---- QuickFilterForm ----

class QuickFilterForm : public ListRows {
 protected:
  ::QuickFilterForm* open(QuickFilterState initial) {
    // The callback stores what the form hands over, so an empty applied_ means that the form was
    // left without applying.
    auto* form = new ::QuickFilterForm(initial, [this](const QuickFilterState& state) { applied_.push_back(state); });
    form->Create(host_->GetHWND(), L"QuickFilterForm", 0xC80000, 0);
    form->ShowWindow();
    form->ArrangeAll();
    return form;
  }
  static ui::CheckBoxBox* box(::QuickFilterForm* form, const wchar_t* name) {
    return dynamic_cast<ui::CheckBoxBox*>(form->FindControl(name));
  }
  // Reads a box and also checks that its border agrees: width 2 in the primary colour when ticked,
  // width 1 in the plain colour otherwise.
  static bool on(::QuickFilterForm* form, const wchar_t* name) {
    ui::CheckBoxBox* b = box(form, name);
    const bool selected = b->IsSelected();
    // The border shows the state.
    EXPECT_EQ(b->GetBorderSize().left, selected ? 2 : 1) << ui::WideToUtf8(name);
    EXPECT_EQ(b->GetBorderColor(), selected ? L"qv_main_primary" : L"qv_main_border") << ui::WideToUtf8(name);
    return selected;
  }
  std::vector<QuickFilterState> applied_;
};

TEST_F(QuickFilterForm, MasksFollowTheBoxes) {
  ::QuickFilterForm* form = open({});
  EXPECT_TRUE(on(form, L"filter_billing_all"));
  EXPECT_TRUE(on(form, L"filter_device_all"));
  for (const wchar_t* name : {L"filter_billing_month", L"filter_billing_timing", L"filter_device_10b",
                              L"filter_device_10h", L"filter_device_custom", L"filter_device_10x"}) {
    EXPECT_FALSE(on(form, name));
  }
  struct Step {
    const wchar_t* box;
    bool tick;
    int billing;
    int device;
  };
  // The steps build on one another, so their order matters. Billing month is 1 and timing 2. For
  // devices 10b is 1, 10h is 2, custom is 4 and 10x is 8, hence 2, then 2 + 8 = 10, then 10 + 4 =
  // 14. Ticking the "all" box returns the mask to 0, and unticking it at 0 leaves it ticked.
  const Step steps[] = {
      {L"filter_billing_month", true, 1, 0},   {L"filter_billing_timing", true, 3, 0},
      {L"filter_billing_month", false, 2, 0},  {L"filter_billing_timing", false, 0, 0},
      {L"filter_device_10h", true, 0, 2},      {L"filter_device_10x", true, 0, 10},
      {L"filter_device_custom", true, 0, 14},  {L"filter_device_all", true, 0, 0},
      {L"filter_device_all", false, 0, 0},     {L"filter_device_10b", true, 0, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(ui::WideToUtf8(s.box));
    box(form, s.box)->Selected(s.tick, true);
    EXPECT_EQ(form->state().billingMask, s.billing);
    EXPECT_EQ(form->state().deviceTypeMask, s.device);
    // A mask of 0 means no restriction, so the "all" box must be on exactly then.
    EXPECT_EQ(on(form, L"filter_billing_all"), s.billing == 0);
    EXPECT_EQ(on(form, L"filter_device_all"), s.device == 0);
  }
  EXPECT_TRUE(on(form, L"filter_device_10b"));
  EXPECT_FALSE(on(form, L"filter_device_10h"));
}

TEST_F(QuickFilterForm, ApplyHandsTheCopyAndCancelCallsNothing) {
  ::QuickFilterForm* form = open({2, 8, true});
  EXPECT_TRUE(on(form, L"filter_billing_timing"));
  EXPECT_TRUE(on(form, L"filter_device_10x"));
  // Changes the form's state before cancelling, so the test would notice if the edit reached the
  // callback.
  box(form, L"filter_billing_month")->Selected(true, true);
  ASSERT_TRUE(ui::headless::Click(form->FindControl(L"btn_cancel")));
  ui_->RunUntilIdle();
  EXPECT_TRUE(applied_.empty());

  form = open({2, 8, true});
  // The box changes without raising its event, yet Apply must hand over false. The form therefore
  // cannot rely on the event alone to learn this value.
  dynamic_cast<ui::CheckBox*>(form->FindControl(L"filter_show_shutdown"))->Selected(false, false);
  // Adds bit 1 to the initial 8, which gives the 9 expected below.
  box(form, L"filter_device_10b")->Selected(true, true);
  ASSERT_TRUE(ui::headless::Click(form->FindControl(L"btn_apply")));
  ui_->RunUntilIdle();
  ASSERT_EQ(applied_.size(), 1u);
  EXPECT_EQ(applied_[0].billingMask, 2);
  EXPECT_EQ(applied_[0].deviceTypeMask, 9);
  EXPECT_FALSE(applied_[0].showShutdown);
}

}  // namespace
}  // namespace devices_test
