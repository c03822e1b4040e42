// The device card from its real skins: status rules, badges, the placeholder, the lock and the
// selection, and opening the phone from the card with real kit windows standing for the phone
// windows.
#include <filesystem>

#include <json/json.h>
#include <fstream>

#include "core/app_environment.h"
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/storage_manager.h"
#include "devices/card_state.h"
#include "devices/pad_card_item.h"
#include "devices/phone_windows.h"
#include "devices_fixture.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/label.h"
#include "platform/kit/windows_manager.h"

namespace devices_test {
namespace {

// The expiry rules are checked against the server time held in the shared view state, not the
// local clock, so a test can place an expiry exactly on the limit or one millisecond past it.
std::int64_t now() { return GlobalData::instance().viewState()->serverTimeMs; }

// Gives null both when the card has no control of that name and when the control is not a T.
// Callers use the result unchecked, so T must fit the control the skin declares.
template <typename T = ui::Control>
T* part(PadCardItem* card, const wchar_t* name) {
  return dynamic_cast<T*>(card->FindSubControl(name));
}

std::wstring statusLine(PadCardItem* card) { return part<ui::Label>(card, L"label_status")->GetText(); }
bool videoShown(PadCardItem* card) { return part(card, L"display_box")->IsVisible(); }

class PadCardItemTest : public DevicesTest {};

// One row of the status table: set changes a fresh device record before the card is built from it,
// so the card's first look is what gets checked.
struct StatusCase {
  const char* what;
  std::function<void(PadInfo&)> set;
  bool video;
  std::wstring text;  // empty: the line is not checked
};

TEST_F(PadCardItemTest, AMovedCardShiftsItsControlsAndAChangedOneIsArrangedAgain) {
  PadCardItem* card = addCard(addPad(10, "2"));
  host_->ArrangeAll();
  const ui::UiRect at = card->GetPos();
  const ui::UiRect display = part(card, L"display_box")->GetPos();
  ui::UiRect moved = at;
  moved.Offset(30, 40);
  card->SetPos(moved);
  card->FindControlAt({moved.left + 5, moved.top + 5});  // hit-testing places the controls
  // The new place must be the old one plus exactly the card's own offset of (30, 40), with the
  // size unchanged.
  ui::UiRect shifted = display;
  shifted.Offset(30, 40);
  EXPECT_EQ(part(card, L"display_box")->GetPos(), shifted);

  // A plain shift back by (-30, -40) would keep the label's old height. The 50 can show only if
  // the changed card arranges its controls again, and the picture must still land where it first
  // was.
  part(card, L"label_status")->SetFixedHeight(50);
  card->SetPos(at);
  card->FindControlAt({at.left + 5, at.top + 5});
  EXPECT_EQ(part(card, L"label_status")->GetPos().GetHeight(), 50);
  EXPECT_EQ(part(card, L"display_box")->GetPos(), display);
}

TEST_F(PadCardItemTest, ThePictureStandsAboveTheNameRowWhoseTickBoxAClickReaches) {
  for (const char* supplier : {"1", "2"}) {
    SCOPED_TRACE(supplier);
    // The two suppliers use different layouts, so both are checked. Each gets its own id, which
    // keeps the two cards on separate device records.
    PadCardItem* card = addCard(addPad(supplier[0] == '1' ? 11 : 12, supplier));
    host_->ArrangeAll();
    ui::Control* tick = part(card, L"chk_select");
    const ui::UiRect at = tick->GetPos();
    // The point lies 8 px inside the tick box's left edge at half its height. The hit must be the
    // tick box itself, not a container around it or a control lying over it.
    EXPECT_EQ(card->FindControlAt({at.left + 8, (at.top + at.bottom) / 2}), tick);
    // From top to bottom the order is picture, name row, mask row. Edges may touch but not
    // overlap, hence less-or-equal.
    EXPECT_LE(part(card, L"box_screen")->GetPos().bottom, part(card, L"box_card_name")->GetPos().top);
    EXPECT_LE(part(card, L"box_card_name")->GetPos().bottom, part(card, L"box_mask")->GetPos().top);
  }
}

TEST_F(PadCardItemTest, TypeIconIsTheListsPictureFromTheService) {
  // The list carries the fixture's icon as a full address of the service's pictures.
  Json::Value list;
  bool arrived = false;
  http_->http_get(apiBase() + "/userEquipment/list", [&](const Json::Value& reply) {
    // The task carries its own copy of the reply, because the reference need not outlive the
    // callback. The locals are written in the task on thread 0, and the flag is set after the
    // list, so a raised flag means a filled list.
    nbase::PostTask(0, [&, reply] {
      list = reply;
      arrived = true;
    });
  }, [](int, const std::wstring&) {});
  // The error callback does nothing, so a failed request shows up here as a wait that runs out.
  ASSERT_TRUE(runUntil([&] { return arrived; }));
  std::string icon;
  for (const auto& group : list["data"]) {
    for (const auto& phone : group["userPads"]) {
      // If device 101 is missing from the list, icon stays empty and the address check below
      // fails.
      if (phone["equipmentId"].asInt() == 101) icon = phone["androidVersionAvatar"].asString();
    }
  }
  EXPECT_EQ(icon, service_->origin() + "/files/icons/android10.png");

  std::filesystem::create_directories(AppEnvironment::instance().cacheDir());  // made at start-up
  auto pad = addPad(101, "1");
  pad->androidVersionAvatar = icon;
  PadCardItem* card = addCard(pad);
  // The picture is set some time after the card is built, so the test waits for a non-empty path
  // before checking that it names a file on disk.
  ASSERT_TRUE(runUntil([&] { return !part(card, L"image_type")->GetBkImage().empty(); }));
  EXPECT_TRUE(std::filesystem::exists(part(card, L"image_type")->GetBkImage()));
  // A second card of the same system shows the cached file at once.
  auto other = addPad(102, "2");
  other->androidVersionAvatar = icon;
  // There is no wait here: the path must already be set when addCard returns, and both cards must
  // name the same file.
  EXPECT_EQ(part(addCard(other), L"image_type")->GetBkImage(), part(card, L"image_type")->GetBkImage());
}

TEST_F(PadCardItemTest, StatusRulesApplyInOrder) {
  // Rows that set two conditions at once fix which rule wins. Rows that set one show the text of
  // that rule alone.
  const StatusCase cases[] = {
      {"running hourly", [](PadInfo&) {}, true, L""},
      {"monthly, expiry equals server time", [](PadInfo& p) { p.signExpirationTimeTamp = now(); }, false, L"云机已过期"},
      {"monthly, one ms left", [](PadInfo& p) { p.signExpirationTimeTamp = now() + 1; }, true, L""},
      {"exchange pending", [](PadInfo& p) { p.setOperationPrompt(1, p.padCode); }, false, L"换机中"},
      {"region change pending", [](PadInfo& p) { p.setOperationPrompt(2, p.padCode); }, false, L"换区中"},
      {"preview refused", [](PadInfo& p) { p.previewFailed = true; }, false, L"预览失败"},
      {"window open beats a refused preview",
       [](PadInfo& p) {
         // Both flags hold. The refused preview alone gives 预览失败, as in the row above, so 正在播放
         // here proves that the open window is asked first.
         p.previewFailed = true;
         p.largeWindowOpen = true;
       },
       false, L"正在播放"},
      {"window open, its stream ended in an error",
       [](PadInfo& p) {
         // A closed stream takes away the 正在播放 text although the window is still open. The card
         // falls back to the phone's status text, and the video stays hidden.
         p.largeWindowOpen = true;
         p.largeStreamClosed = true;
       },
       false, L"运行中"},
      {"a window's ended stream on a phone that stopped",
       [](PadInfo& p) {
         // Same fallback as the row above, but with status 103, which shows that the text is
         // looked up from the phone's status and is not a fixed 运行中.
         p.largeWindowOpen = true;
         p.largeStreamClosed = true;
         p.cvmStatus = 103;
       },
       false, L"已关机"},
      {"Baidu preview timed out",
       [](PadInfo& p) {
         p.supplierType = "1";
         p.baiduPreviewTimedOut = true;
       },
       false, L"预览准备超时\n点击重试"},
      {"window open beats a timed-out preview",
       [](PadInfo& p) {
         p.supplierType = "1";
         p.baiduPreviewTimedOut = true;
         p.largeWindowOpen = true;
       },
       false, L"正在播放"},
      {"window open beats oversold",
       [](PadInfo& p) {
         p.cvmStatus = 114;
         p.supplierType = "1";
         p.largeWindowOpen = true;
       },
       false, L"正在播放"},
      {"powered off", [](PadInfo& p) { p.status = 2; }, false, L"关机"},
      {"maintenance", [](PadInfo& p) { p.waitMaintenance = true; }, false, L"待维护"},
      {"stopped phone", [](PadInfo& p) { p.cvmStatus = 103; }, false, L"已关机"},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto pad = addPad(10, "2");
    c.set(*pad);
    PadCardItem* card = addCard(pad);
    EXPECT_EQ(videoShown(card), c.video);
    // The still picture and the video box are never shown together: exactly one of them is visible
    // in each case.
    EXPECT_EQ(part(card, L"box_default")->IsVisible(), !c.video);
    if (!c.text.empty()) EXPECT_EQ(statusLine(card), c.text);
    // The card is taken out so that the next case starts without it. The pointer is not used after
    // this.
    root_->Remove(card);
  }
}

TEST_F(PadCardItemTest, BoundSessionRefreshesItsCardUntilUnbound) {
  auto pad = addPad(10, "2");
  PadCardItem* card = addCard(pad);
  NullPad session;
  session.setPadCardItem(card);
  pad->status = 2;
  session.updateCardItem();
  EXPECT_EQ(statusLine(card), L"关机");
  // Unbinding must cut the link from session to card. The record is then changed so that a refresh
  // would show a different text, and the unchanged 关机 proves that none reached the card.
  session.setPadCardItem(nullptr);
  pad->waitMaintenance = true;
  pad->status = 1;
  session.updateCardItem();
  EXPECT_EQ(statusLine(card), L"关机");
}

TEST_F(PadCardItemTest, ClosedWindowGivesThePreviewBackWithoutItsText) {
  auto pad = addPad(10, "2");
  pad->largeWindowOpen = true;
  PadCardItem* card = addCard(pad);
  NullPad session;
  session.setPadCardItem(card);
  ASSERT_EQ(statusLine(card), L"正在播放");
  pad->largeWindowOpen = false;
  session.updateCardItem();
  // Closing the window must undo both effects: the video box returns and the 正在播放 text is cleared,
  // not left behind it.
  EXPECT_TRUE(videoShown(card));
  EXPECT_EQ(statusLine(card), L"");
}

TEST_F(PadCardItemTest, StatusTextFollowsTheStatusMap) {
  struct Case {
    int status;
    int cvmStatus;
    bool config;
    std::wstring text;
  };
  // Read row by row: status 2 wins over the running code 100; no configuration gives 未知状态; 100
  // with status 1 gives 待维护, although the map calls it 运行中; 103 comes from the map; 999 is not in
  // the map and gives 状态异常.
  const Case cases[] = {
      {2, 100, true, L"关机"},   {1, 100, false, L"未知状态"}, {1, 100, true, L"待维护"},
      {1, 103, true, L"已关机"}, {1, 999, true, L"状态异常"},
  };
  PadCardItem* card = addCard(addPad(10));
  for (const Case& c : cases) {
    // The record is changed through the device table, not through the card. The card reads it at
    // each call, so no rebuild is needed between cases.
    GlobalData::instance().devices()->padInfos[10]->status = c.status;
    if (!c.config) GlobalData::instance().commonConfig().reset();
    EXPECT_EQ(card->statusText(c.cvmStatus), c.text) << c.cvmStatus;
    if (!c.config) {
      // Puts a configuration back after the case without one, since later rows need the map. It
      // holds just 100 and 103, which leaves 999 unknown.
      GlobalData::instance().commonConfig() = std::make_unique<CommonConfigInfo>();
      GlobalData::instance().commonConfig()->cvmStatusTexts = {{100, "运行中"}, {103, "已关机"}};
    }
  }
  // 100 missing from the map is abnormal, not maintenance.
  GlobalData::instance().commonConfig()->cvmStatusTexts.erase(100);
  EXPECT_EQ(card->statusText(100), L"状态异常");
}

TEST_F(PadCardItemTest, BadgesByScaleMacroAndReboot) {
  struct Case {
    int scale;
    bool macro;
    bool reboot;
    bool macroShown;
    bool rebootShown;
    ui::UiRect rebootMargin;
  };
  // Margins run left, top, right, bottom, so this is 4 px from the top and right edges. Beside a
  // visible macro badge the reboot badge moves left to a right margin of 22.
  const ui::UiRect nearEdge{0, 4, 4, 0};
  // At scale 2 there is room for one badge and the macro badge wins. At scales 0 and 1 both show,
  // and a reboot badge without a macro badge takes the place at the edge.
  const Case cases[] = {
      {2, true, true, true, false, nearEdge},  {2, false, true, false, true, nearEdge},
      {0, true, true, true, true, {0, 4, 22, 0}}, {1, true, true, true, true, {0, 4, 22, 0}},
      {1, true, false, true, false, nearEdge}, {0, false, true, false, true, nearEdge},
      {1, false, false, false, false, nearEdge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << " macro " << c.macro << " reboot " << c.reboot);
    // The scale must be set before addCard, because the card is built for the scale in force at
    // that moment.
    GlobalData::instance().viewState()->cardScale = c.scale;
    auto pad = addPad(10);
    pad->macroRunning = c.macro;
    pad->hasScheduledRebootTask = c.reboot;
    PadCardItem* card = addCard(pad);
    auto* macro = part(card, L"btn_macro_running");
    auto* reboot = part(card, L"image_scheduled_reboot");
    EXPECT_EQ(macro->IsVisible(), c.macroShown);
    EXPECT_EQ(reboot->IsVisible(), c.rebootShown);
    if (c.macroShown) EXPECT_EQ(macro->GetMargin(), nearEdge);
    if (c.rebootShown) EXPECT_EQ(reboot->GetMargin(), c.rebootMargin);
    root_->Remove(card);
  }
  // Simple mode hides the reboot badge.
  StorageManager::instance().setBool("simple_mode", true);
  auto pad = addPad(11);
  pad->hasScheduledRebootTask = true;
  EXPECT_FALSE(part(addCard(pad), L"image_scheduled_reboot")->IsVisible());
}

TEST_F(PadCardItemTest, BillingAndAuthorisationBadge) {
  struct Case {
    std::string supplier;  // "1": the layout without the "more" button
    std::int64_t expiry;
    std::string authorised;
    // The badge says 被授权 when the authorised id is 10001 and 已授权 when it is 20002. The view-only
    // label needs type 2 as well as the first of these: 20002 with type 2 does not show it.
    int authorizeType;
    std::wstring text;
    bool viewOnly;
  };
  const Case cases[] = {
      {"2", 0, "", 1, L"计时", false},
      {"2", 1, "", 1, L"包月", false},
      {"1", 0, "", 1, L"按时计费设备", false},
      {"1", 1, "", 1, L"包月设备", false},
      {"2", 1, "10001", 2, L"被授权", true},
      {"2", 1, "10001", 1, L"被授权", false},
      {"2", 1, "20002", 2, L"已授权", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto pad = addPad(10, c.supplier);
    // The expiry column is only a switch: 0 stays 0 and means billing by the hour, while anything
    // else becomes a time still ahead of the server clock, so no row is expired.
    pad->signExpirationTimeTamp = c.expiry == 0 ? 0 : now() + 100000;
    pad->authorizedUserId = c.authorised;
    pad->authorizeType = c.authorizeType;
    PadCardItem* card = addCard(pad);
    EXPECT_EQ(part<ui::Label>(card, L"label_type")->GetText(), c.text);
    EXPECT_EQ(part(card, L"label_view_only")->IsVisible(), c.viewOnly);
    root_->Remove(card);
  }
}

TEST_F(PadCardItemTest, PlaceholderInvitesToBuy) {
  for (int scale : {0, 1, 2}) {
    GlobalData::instance().viewState()->cardScale = scale;
    // A default record that is not added to the device table makes the card a placeholder: it
    // shows the second tab and hides the controls that need a device.
    auto pad = std::make_shared<PadInfo>();
    PadCardItem* card = addCard(pad);
    EXPECT_EQ(part<ui::TabBox>(card, L"tabbox")->GetCurSel(), 1);
    EXPECT_FALSE(part(card, L"chk_select")->IsVisible());
    EXPECT_FALSE(part(card, L"btn_card_more")->IsVisible());
    EXPECT_EQ(part(card, L"label_create_text")->IsVisible(), scale != 2) << scale;
    int created = 0;
    const int id = EventBus<>::instance().subscribe("EVENT_CREATE_MACHINE", [&created] { ++created; });
    card->onScreenClick(nullptr);
    // The handler holds a reference to the local counter, so it must be gone before the loop body
    // ends. It also keeps the next scale's count at one.
    EventBus<>::instance().unsubscribe("EVENT_CREATE_MACHINE", id);
    EXPECT_EQ(created, 1);
    root_->Remove(card);
  }
}

TEST_F(PadCardItemTest, LockSavesEnabledStatesOnce) {
  PadCardItem* card = addCard(addPad(10));
  // One control is disabled beforehand, so that unlocking by restoring states can be told apart
  // from unlocking by enabling everything.
  part(card, L"btn_macro_running")->SetEnabled(false);
  card->setControlsLocked(true);
  // A second lock must not save again. It would record the already disabled states, and unlocking
  // would then leave box_screen disabled.
  card->setControlsLocked(true);
  EXPECT_FALSE(part(card, L"box_screen")->IsEnabled());
  card->setControlsLocked(false);
  EXPECT_TRUE(part(card, L"box_screen")->IsEnabled());
  EXPECT_TRUE(part(card, L"btn_card_more")->IsEnabled());
  EXPECT_FALSE(part(card, L"btn_macro_running")->IsEnabled());
}

TEST_F(PadCardItemTest, TickDuringSyncIsUndoneWithItsToast) {
  auto pad = addPad(10);
  PadCardItem* card = addCard(pad);
  int selections = 0;
  const int id = EventBus<>::instance().subscribe("EVENT_SELECT_ITEM", [&selections] { ++selections; });
  auto* check = part<ui::CheckBox>(card, L"chk_select");
  GlobalData::instance().viewState()->syncRunning = 1;
  check->Selected(true, true);
  EXPECT_FALSE(check->IsSelected());
  EXPECT_FALSE(pad->selected);
  EXPECT_TRUE(hasNotice(L"正在同步操作中，请先关闭同步操作"));
  // The undone tick must not announce a selection either. After the sync ends, the same tick goes
  // through and is announced once.
  EXPECT_EQ(selections, 0);
  GlobalData::instance().viewState()->syncRunning = 0;
  check->Selected(true, true);
  EXPECT_TRUE(pad->selected);
  EXPECT_EQ(selections, 1);
  EventBus<>::instance().unsubscribe("EVENT_SELECT_ITEM", id);
}

TEST_F(PadCardItemTest, StillPictureFallsBackFromOversoldToDefault) {
  auto pad = addPad(10, "1");
  pad->cvmStatus = 114;  // abnormal: the oversold look
  // A link that yields no picture keeps a real screenshot from replacing the stills under test.
  pad->screenshotLink = apiBase() + "/no-such-screenshot.png";
  const auto cache = AppEnvironment::instance().cacheDir();
  std::filesystem::create_directories(cache);
  PadCardItem* card = addCard(pad);
  const std::wstring a = card->oversoldImagePath();
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the card looks for it. Its content does not matter, as only the path is compared.
  std::ofstream(std::filesystem::path(a)) << "A";
  card->loadDefaultImage();
  EXPECT_EQ(part(card, L"box_default")->GetBkImage(), a);
  // With the oversold file gone and the phone back to 100 but powered off, the card has to drop
  // the old path and take the picture from the skin.
  std::filesystem::remove(a);
  pad->cvmStatus = 100;
  pad->status = 2;
  card->updateControls();
  EXPECT_EQ(part(card, L"box_default")->GetBkImage(), L"pad2/android10img.png");
}

// Replaces the openers of the three phone window classes with ones that create plain kit windows.
// Clicks then run the card's real checks, and the outcome is read from the windows manager, the
// activation count and the notices.
class Opening : public DevicesTest {
 protected:
  void SetUp() override {
    DevicesTest::SetUp();
    for (const wchar_t* name : {L"PadFormBD", L"PadFormVE", L"PadFormQir"}) {
      // The name is copied into a wstring held by the opener, which is called long after this
      // loop. The opener activates an existing window of the same class and id, and creates one
      // otherwise.
      setPhoneWindowOpener(name, [this, name = std::wstring(name)](const std::shared_ptr<PadInfo>& pad) {
        const std::wstring id = std::to_wstring(pad->equipmentId);
        if (auto* open = nim_comp::WindowsManager::GetInstance()->GetWindow(name, id)) {
          ++activated;
          open->ActiveWindow();
          return;
        }
        openWindow(name, pad->equipmentId);
      });
    }
  }
  void TearDown() override {
    // The openers hold a pointer to this fixture, so they are cleared before it goes away.
    for (const wchar_t* name : {L"PadFormBD", L"PadFormVE", L"PadFormQir"}) setPhoneWindowOpener(name, nullptr);
    DevicesTest::TearDown();
  }
  void openWindow(const std::wstring& className, int id) {
    auto* window = new PhoneWindow(className, std::to_wstring(id));
    window->Create(nullptr, L"phone", WS_POPUP, 0);
  }
  bool isOpen(int id) {
    // Looks for PadFormVE alone, the class that the cards clicked in these tests open. Filler
    // windows of the other two classes count towards the limits but never make this true.
    return nim_comp::WindowsManager::GetInstance()->GetWindow(L"PadFormVE", std::to_wstring(id)) != nullptr;
  }
  int activated = 0;
};

TEST_F(Opening, LimitCountsOpenWindowsButLetsAnOpenOneActivate) {
  GlobalData::instance().systemConfig()->largeStreamWindowMaxNumber = "5";
  for (int id = 1; id <= 5; ++id) openWindow(L"PadFormVE", id);
  // Phone 3 is one of the five already open. The limit is reached, yet the click must activate its
  // window without a notice, so the limit applies to new windows only.
  addCard(addPad(3))->onScreenClick(nullptr);
  EXPECT_EQ(activated, 1);
  EXPECT_TRUE(noticeTexts().empty());
  addCard(addPad(6))->onScreenClick(nullptr);
  EXPECT_FALSE(isOpen(6));
  EXPECT_TRUE(hasNotice(L"最多可以打开5个大窗口"));
}

TEST_F(Opening, LimitTextsWithoutANumberMeanNone) {
  struct Case {
    const char* text;
    int limit;
  };
  // Leading digits count and the rest is ignored, so "12个" gives 12. Text without leading digits,
  // an empty text and a null configuration give 0.
  const Case cases[] = {{"abc", 0}, {"0", 0}, {"", 0}, {"5", 5}, {"12个", 12}};
  for (const Case& c : cases) {
    SystemConfigInfo config;
    config.largeStreamWindowMaxNumber = c.text;
    EXPECT_EQ(maxPhoneWindows(&config), c.limit) << c.text;
  }
  EXPECT_EQ(maxPhoneWindows(nullptr), 0);
  GlobalData::instance().systemConfig()->largeStreamWindowMaxNumber = "abc";
  // Six windows are open and the limit reads as 0. The click must still open a seventh, which
  // proves that 0 means no limit rather than no windows.
  for (int id = 1; id <= 6; ++id) openWindow(L"PadFormQir", id);
  addCard(addPad(40))->onScreenClick(nullptr);
  EXPECT_TRUE(isOpen(40));
}

TEST_F(Opening, QuestionAtExactlyThirtyTwo) {
  // Windows are counted across classes: these are PadFormBD, while the card's own opens as
  // PadFormVE.
  for (int id = 1; id <= 32; ++id) openWindow(L"PadFormBD", id);
  PadCardItem* card = addCard(addPad(100));
  card->onScreenClick(nullptr);
  // An assertion, because answering below needs a notice to be there.
  ASSERT_EQ(noticeTexts().size(), 1u);
  EXPECT_FALSE(isOpen(100));
  answerNotice(0);
  EXPECT_TRUE(isOpen(100));  // 33 now open: no question for the next
  addCard(addPad(101))->onScreenClick(nullptr);
  EXPECT_TRUE(noticeTexts().empty());
  EXPECT_TRUE(isOpen(101));
}

TEST_F(Opening, RemindTickWithCancelSuppressesTheQuestionForGood) {
  for (int id = 1; id <= 32; ++id) openWindow(L"PadFormBD", id);
  PadCardItem* card = addCard(addPad(100));
  card->onScreenClick(nullptr);
  // Button 1 cancels, with the reminder box ticked. The tick is stored although the window is not
  // opened.
  answerNotice(1, true);
  EXPECT_FALSE(isOpen(100));
  EXPECT_TRUE(StorageManager::instance().getBool("skip_large_stream_window_over_limit_tip", false));
  // Cancelling opened nothing, so the count is still 32 and the question would be due again. Its
  // absence can come only from the stored setting.
  card->onScreenClick(nullptr);
  EXPECT_TRUE(noticeTexts().empty());
  EXPECT_TRUE(isOpen(100));
}

TEST_F(Opening, RefusalsInOrder) {
  {
    auto pad = addPad(10);
    // The phone is both stopped and expired, and only the message about stopped billing may
    // appear, so that check comes first.
    pad->status = 2;
    pad->signExpirationTimeTamp = now() - 1;
    addCard(pad)->onScreenClick(nullptr);
    EXPECT_EQ(noticeTexts(), std::vector<std::wstring>{L"设备已停止计费，无法执行其他操作"});
  }
  {
    auto pad = addPad(11, "1");
    // A timed-out preview on an expired phone: the click asks for a retry and goes no further. The
    // count of one notice is the message left from the block above, so no expiry notice was added.
    pad->baiduPreviewTimedOut = true;
    pad->signExpirationTimeTamp = now() - 1;
    int retried = 0;
    const int id = EventBus<int>::instance().subscribe("EVENT_BAIDU_PREVIEW_MANUAL_RETRY", [&retried](int equipmentId) {
      retried = equipmentId;
    });
    addCard(pad)->onScreenClick(nullptr);
    EventBus<int>::instance().unsubscribe("EVENT_BAIDU_PREVIEW_MANUAL_RETRY", id);
    EXPECT_EQ(retried, 11);
    EXPECT_EQ(noticeTexts().size(), 1u);
  }
  {
    auto pad = addPad(12);
    // An expiry equal to the server time already counts as expired, the same limit as in the
    // card's status rules.
    pad->signExpirationTimeTamp = now();
    addCard(pad)->onScreenClick(nullptr);
    EXPECT_TRUE(hasNotice(L"设备已过期，系统为您保留2小时，请及时续费"));
    EXPECT_FALSE(isOpen(12));
  }
}

TEST_F(Opening, AuthorisedDeviceOpensAfterThePermissionReply) {
  auto pad = addPad(265, "2");
  pad->authorizedUserId = "10001";
  pad->signExpirationTimeTamp = now() + 100000;
  addCard(pad)->onScreenClick(nullptr);
  // The click only sends the permission request. The window must not open until the reply has been
  // handled, which the wait below gives time for.
  EXPECT_FALSE(isOpen(265));
  EXPECT_TRUE(runUntil([&] { return isOpen(265); }));
}

TEST_F(Opening, RefusedPermissionShowsItsMessageThenRefreshes) {
  auto pad = addPad(268, "2");
  pad->authorizedUserId = "10001";
  pad->signExpirationTimeTamp = now() + 100000;
  int refreshes = 0;
  const int id = EventBus<>::instance().subscribe("EVENT_REQ_PADINFOLIST", [&refreshes] { ++refreshes; });
  addCard(pad)->onScreenClick(nullptr);
  ASSERT_TRUE(runUntil([] { return hasNotice(L"授权已失效"); }));
  // The list is not refreshed while the message is up. Answering it triggers the refresh, exactly
  // once, and the phone stays closed.
  EXPECT_EQ(refreshes, 0);
  answerNotice(0);
  EXPECT_EQ(refreshes, 1);
  EXPECT_FALSE(isOpen(268));
  EventBus<>::instance().unsubscribe("EVENT_REQ_PADINFOLIST", id);
}

TEST_F(Opening, RebootBadgeTooltipFromTheService) {
  struct Case {
    int id;
    std::wstring tip;
  };
  // One id for each outcome: a planned time, no task, and an error whose message is shown after
  // 查询失败.
  const Case cases[] = {{246, L"下次重启时间：2026-12-31 03:00:00"}, {247, L"暂无定时重启任务"}, {9999, L"查询失败：设备不存在"}};
  for (const Case& c : cases) {
    PadCardItem* card = addCard(addPad(c.id));
    auto* badge = part(card, L"image_scheduled_reboot");
    card->reqNextRebootTime(nullptr);
    EXPECT_TRUE(runUntil([&] { return badge->GetToolTipText() == c.tip; })) << c.id;
    // Leaving the badge clears the text, so an old answer does not stay on it.
    badge->SendEvent(ui::kEventMouseLeave);
    EXPECT_EQ(badge->GetToolTipText(), L"");
    root_->Remove(card);
  }
}

}  // namespace
}  // namespace devices_test
