// The main window's settings controls, account actions, bus handlers, menus, frame decision
// and teardown, against the local service with a hand-moved clock.
#include <filesystem>
#include <fstream>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "core/app_environment.h"
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/storage_manager.h"
#include "service/service_state.h"
#include "login/notice_box.h"
#include "macro/macro_replay.h"
#include "main/corner_mask.h"
#include "main/frame_windows.h"
#include "held_entry.h"
#include "main_fixture.h"
#include "platform/kit/box.h"
#include "platform/kit/components/menu_wnd.h"
#include "platform/kit/components/msg_box.h"
#include "platform/kit/label.h"
#include "platform/kit/progress.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/windows_manager.h"
#include "tests/support/null_pad.h"

namespace main_test {
namespace {

using namespace std::chrono_literals;

// Keeps the lines the program logs while it lives.
class LineSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Returns a copy under the sink's own mutex, so a test may read while other threads still log.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> guard(mutex_);
    return lines_;
  }

 protected:
  // base_sink calls this with mutex_ already held, so locking here would deadlock. The payload is
  // the bare message without time or level, which lets the tests match on how a line begins.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

class SettingsTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    for (const char* key : {"window_size", "window_custom_width", "window_modify_size", "upper", "below", "app_exit",
                            "card_scale", "window_position", "key_config", "sync_stop"}) {
      StorageManager::instance().deleteKey(key);
    }
  }
  template <typename T>
  T* control(const wchar_t* name) {
    return dynamic_cast<T*>(main_->FindControl(name));
  }
  void openWatched() {
    openMain();
    // Attached once the window is open, so clicks_ holds what a test causes afterwards, in order.
    main_->setClickReporter([this](const std::string& id) { clicks_.push_back(id); });
  }
  std::filesystem::path geometryFile() { return AppEnvironment::instance().dataDir() / "config.ini"; }
  // The tests look at whether this file exists, not at what is in it: a change of the size setting
  // is expected to delete it. The temporary stream closes at the end of the statement, so the file
  // is complete before the next step.
  void writeGeometry() { std::ofstream(geometryFile()) << "[BD1]\nx=1\n"; }
  nim_comp::BasicMsgBox* question() { return main_->openQuestionBox(); }
  // Answers the open question. The tick is set without raising an event, so the box has to read it
  // when the button is clicked. The assertion leaves this helper alone, not the test that called
  // it.
  void press(const wchar_t* button, bool tick = false) {
    nim_comp::BasicMsgBox* box = question();
    ASSERT_NE(box, nullptr);
    if (tick) dynamic_cast<ui::CheckBox*>(box->FindControl(L"chk_remind"))->Selected(true, false);
    box->FindControl(button)->SendEvent(ui::kEventClick);
    ui_->RunUntilIdle();
  }
  // Closes each open box with its close button, as a person would (the box answers only its
  // buttons); toasts simply go.
  void closeNotices() {
    while (!login_ui::openNotices().empty()) {
      ui::Window* window = login_ui::openNotices().front().window;
      if (ui::Control* close = window->FindControl(L"closebtn")) {
        close->SendEvent(ui::kEventClick);
      } else {
        window->DestroyWindow();
      }
      ui_->RunUntilIdle();
    }
  }
  std::vector<std::string> clicks_;
};

TEST_F(SettingsTest, CustomWidthIsCleanedClampedAndStored) {
  openWatched();
  control<ui::Option>(L"option_custom_window")->Selected(true, true);
  auto* edit = control<ui::RichEdit>(L"edit_custom_width");
  EXPECT_TRUE(edit->IsVisible());
  EXPECT_EQ(StorageManager::instance().getInt("window_size", 2), 3);
  // 99 lies below the range and gives 160, 5000 lies above it and gives 999, and an empty edit
  // gives 320. The stored number and the text in the edit must agree.
  struct Case {
    const wchar_t* typed;
    int stored;
    const wchar_t* shown;
  } cases[] = {{L"", 320, L"320"}, {L"5000", 999, L"999"}, {L"99", 160, L"160"}, {L"450", 450, L"450"}};
  for (const Case& c : cases) {
    writeGeometry();
    edit->SetText(c.typed);
    main_->applyCustomWindowWidth();
    EXPECT_EQ(StorageManager::instance().getInt("window_custom_width", 0), c.stored);
    EXPECT_EQ(edit->GetText(), c.shown);
    EXPECT_FALSE(std::filesystem::exists(geometryFile()));
  }
  // The letters are dropped as the text is set, with a notice, before any width is applied.
  edit->SetText(L"abc12");
  EXPECT_EQ(edit->GetText(), L"12");
  EXPECT_TRUE(hasNotice(L"请输入数字"));
}

TEST_F(SettingsTest, SizePresetsKeepTheGeometryOnlyWhenUnchanged) {
  openWatched();
  writeGeometry();
  // The big size is already selected, so it is first cleared without an event; selecting it again
  // then reaches the handler with the value already stored.
  control<ui::Option>(L"option_big_window")->Selected(false, false);
  control<ui::Option>(L"option_big_window")->Selected(true, true);  // stored 2 already
  EXPECT_TRUE(std::filesystem::exists(geometryFile()));
  control<ui::Option>(L"option_small_window")->Selected(true, true);
  EXPECT_FALSE(std::filesystem::exists(geometryFile()));
  EXPECT_EQ(StorageManager::instance().getInt("window_size", 2), 0);
  // Remembering the last size disables the small preset and clears its mark. Going back enables it
  // and marks it again as the size chosen before.
  control<ui::Option>(L"option_record")->Selected(true, true);
  EXPECT_FALSE(main_->FindControl(L"option_small_window")->IsEnabled());
  EXPECT_FALSE(control<ui::Option>(L"option_small_window")->IsSelected());
  control<ui::Option>(L"option_no_record")->Selected(true, true);
  EXPECT_TRUE(main_->FindControl(L"option_small_window")->IsEnabled());
  EXPECT_TRUE(control<ui::Option>(L"option_small_window")->IsSelected());
  // Choosing the big size again is reported although nothing changed, so the report does not
  // depend on the stored value.
  EXPECT_EQ(clicks_, (std::vector<std::string>{"PC_CLICK_SETTINGS_WINDOW_SIZE_KEEP_LARGE", "PC_CLICK_SETTINGS_WINDOW_SIZE_KEEP_SMALL",
                                               "PC_CLICK_SETTINGS_WINDOW_SIZE_REMEMBER_LAST",
                                               "PC_CLICK_SETTINGS_WINDOW_SIZE_KEEP_CURRENT"}));
}

TEST_F(SettingsTest, ShortcutKeys) {
  openWatched();
  auto* upper = control<ui::RichEdit>(L"edit_shortcut_upper");
  auto* below = control<ui::RichEdit>(L"edit_shortcut_below");
  upper->SetText(L"1q");
  EXPECT_EQ(upper->GetText(), L"Q");
  EXPECT_EQ(StorageManager::instance().getString("upper", ""), "Q");
  below->SetText(L"→");
  EXPECT_EQ(StorageManager::instance().getString("below", ""), "→");

  // The refusal comes in two steps: while the notice is up the stored key is still Q, and closing
  // the notice clears both the edit and the stored key.
  upper->SetText(L"v");
  EXPECT_TRUE(hasNotice(L"不能使用 V 作为快捷键，请重新设置"));
  EXPECT_EQ(StorageManager::instance().getString("upper", ""), "Q");
  closeNotices();
  EXPECT_EQ(upper->GetText(), L"");
  EXPECT_EQ(StorageManager::instance().getString("upper", ""), "");

  // The lower key already holds this arrow. An arrow clash has its own wording, ending in 请重试,
  // while the letter clash below ends in 请重新设置.
  upper->SetText(L"→");
  EXPECT_TRUE(hasNotice(L"与其他快捷键冲突，请重试"));
  EXPECT_EQ(StorageManager::instance().getString("upper", ""), "");
  closeNotices();
  upper->SetText(L"A");
  // The a is raised to A and so meets the upper key; the refusal leaves the arrow stored from
  // before.
  below->SetText(L"a");
  EXPECT_TRUE(hasNotice(L"与其他快捷键冲突，请重新设置"));
  EXPECT_EQ(StorageManager::instance().getString("below", ""), "→");
  closeNotices();
  // Two empty shortcuts never conflict.
  upper->SetText(L"");
  below->SetText(L"");
  EXPECT_EQ(StorageManager::instance().getString("upper", ""), "");
  EXPECT_EQ(StorageManager::instance().getString("below", ""), "");
  EXPECT_TRUE(openNoticeTexts().empty());
}

TEST_F(SettingsTest, QualityAndStoredOptions) {
  openWatched();
  control<ui::Combo>(L"combo_quality")->SelectItem(3, true);
  EXPECT_EQ(StorageManager::instance().getInt("quality_level", 1), 3);
  {
    auto tables = GlobalData::instance().devices();
    for (auto& [id, pad] : tables->padInfos) EXPECT_EQ(pad->qualityLevel, 3);
  }
  main_->setQualityLevel(3);
  main_->setQualityLevel(9);
  EXPECT_EQ(std::count(clicks_.begin(), clicks_.end(), "PC_CLICK_SETTINGS_STREAM_QUALITY_SMOOTH"), 1);
  main_->selectOptionByName(L"option_portrait");
  EXPECT_EQ(StorageManager::instance().getInt("screen_direction", 0), 2);
  main_->selectOptionByName(L"option_window_cascade");
  EXPECT_EQ(StorageManager::instance().getInt("window_position", 0), 1);
  main_->selectOptionByName(L"no_such_control");
}

TEST_F(SettingsTest, ClearCacheKeepsRecordResetsSettingsAndTellsTheResult) {
  openWatched();
  const auto cache = AppEnvironment::instance().cacheDir();
  std::filesystem::create_directories(cache / "record");
  // Two files, one on each side of the rule: the record folder is kept and the picture beside it
  // is cleared.
  std::ofstream(cache / "record" / "m.evr") << "x";
  std::ofstream(cache / "qrcode.bmp") << "x";
  writeGeometry();
  StorageManager::instance().setInt("window_position", 2);
  StorageManager::instance().setBool("app_exit", true);
  control<ui::Button>(L"btn_clean_cache")->SendEvent(ui::kEventClick);
  press(L"btn_no");
  EXPECT_TRUE(std::filesystem::exists(cache / "qrcode.bmp"));
  EXPECT_EQ(StorageManager::instance().getInt("window_position", 0), 2);

  control<ui::Button>(L"btn_clean_cache")->SendEvent(ui::kEventClick);
  press(L"btn_yes");
  ASSERT_TRUE(runUntil([&] { return hasNotice(L"清理缓存成功"); }));
  EXPECT_FALSE(std::filesystem::exists(cache / "qrcode.bmp"));
  EXPECT_TRUE(std::filesystem::exists(cache / "record" / "m.evr"));
  EXPECT_FALSE(std::filesystem::exists(geometryFile()));
  // The fallbacks here differ from what is expected, so a missing key would fail: the reset has to
  // write the defaults, not just delete the keys.
  EXPECT_EQ(StorageManager::instance().getInt("window_position", 2), 0);
  EXPECT_FALSE(StorageManager::instance().getBool("app_exit", true));
  EXPECT_EQ(StorageManager::instance().getString("key_config", ""), "[]");
  EXPECT_TRUE(control<ui::Option>(L"option_window_center")->IsSelected());
  EXPECT_TRUE(control<ui::Option>(L"option_big_window")->IsSelected());
  EXPECT_TRUE(hasNotice(L"清理缓存成功"));

  closeNotices();
  {
    // Lives for this block and keeps an entry in the cache in use, so the cleaning has to tell of
    // a partial result. The size setting must still read 2 afterwards.
    HeldEntry held(cache / "held");
    control<ui::Button>(L"btn_clean_cache")->SendEvent(ui::kEventClick);
    press(L"btn_yes");
    ASSERT_TRUE(runUntil([&] { return hasNotice(L"部分缓存文件正在使用，未能完全清理"); }));
  }
  EXPECT_EQ(StorageManager::instance().getInt("window_size", 0), 2);
}

TEST_F(SettingsTest, CloseButtonPaths) {
  openWatched();
  StorageManager::instance().setBool("app_exit", false);
  control<ui::Button>(L"btn_main_close")->SendEvent(ui::kEventClick);
  // Closing the question without an answer counts as neither choice: the window stays open and out
  // of the tray.
  question()->Close();
  ui_->RunUntilIdle();
  EXPECT_TRUE(main_->IsWindowVisible());
  EXPECT_FALSE(main_->inTray());

  control<ui::Button>(L"btn_main_close")->SendEvent(ui::kEventClick);
  // Yes with the tick goes to the tray and stores both the answer (setting_exit 1) and that the
  // question is not to be asked again (app_exit).
  press(L"btn_yes", true);
  EXPECT_TRUE(main_->inTray());
  EXPECT_TRUE(StorageManager::instance().getBool("app_exit", false));
  EXPECT_EQ(StorageManager::instance().getInt("setting_exit", 0), 1);
  main_->restoreFromTray();

  // Remembered: the close button acts at once.
  control<ui::Button>(L"btn_main_close")->SendEvent(ui::kEventClick);
  EXPECT_EQ(question(), nullptr);
  EXPECT_TRUE(main_->inTray());
  main_->restoreFromTray();
  // The question is asked again from here on. No stores 0 and really closes the window, so nothing
  // may touch main_ after the wait for alive_.
  StorageManager::instance().setBool("app_exit", false);
  control<ui::Button>(L"btn_main_close")->SendEvent(ui::kEventClick);
  press(L"btn_no");
  EXPECT_EQ(StorageManager::instance().getInt("setting_exit", 1), 0);
  ASSERT_TRUE(runUntil([&] { return alive_.expired(); }));
  EXPECT_EQ(quits_, 1);
}

TEST_F(SettingsTest, LogoutRunsOnAWorkerAndRestartsAfterItsOutcome) {
  openWatched();
  StorageManager::instance().setInt("autoLogin", 1);
  service::Switch slow;
  // The reply takes 300 ms and the click must return in under 250 ms, so a logout that waited on
  // this thread would fail the check.
  slow.delay = 300ms;
  service_->context().switches().set(api("/user/logout"), slow);
  const auto started = std::chrono::steady_clock::now();
  control<ui::Button>(L"btn_exit")->SendEvent(ui::kEventClick);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 250ms);
  EXPECT_EQ(relaunches_, 0);
  EXPECT_TRUE(main_->isLoadingTipsShown());
  // Cleared before the reply is in, so a restart does not sign in by itself whatever the service
  // answers.
  EXPECT_EQ(StorageManager::instance().getInt("autoLogin", 1), 0);
  ASSERT_TRUE(runUntil([&] { return relaunches_ == 1 && alive_.expired(); }));
  EXPECT_EQ(clicks_, (std::vector<std::string>{"PC_CLICK_SETTINGS_LOGOUT"}));
  std::lock_guard<std::mutex> guard(records().lock);
  ASSERT_EQ(records().logoutDeviceIds.size(), 1u);
  EXPECT_FALSE(records().logoutDeviceIds[0].empty());
}

TEST_F(SettingsTest, FailedLogoutShowsItsMessageThenRestarts) {
  openWatched();
  answer(api("/user/logout"), R"({"code":500,"msg":"退出失败"})");
  // Called directly, not through the button, so no click is reported. The restart waits until the
  // notice has been closed.
  main_->logout();
  ASSERT_TRUE(runUntil([&] { return hasNotice(L"退出失败"); }));
  EXPECT_EQ(relaunches_, 0);
  EXPECT_TRUE(clicks_.empty());
  closeNotices();
  ASSERT_TRUE(runUntil([&] { return relaunches_ == 1; }));
}

TEST_F(SettingsTest, LogoutOverACutConnectionStillRestarts) {
  openWatched();
  service::Switch cut;
  cut.cutConnection = true;
  service_->context().switches().set(api("/user/logout"), cut);
  main_->logout();
  // No answer will come, so the wait is made long enough for the request to fail by itself.
  ASSERT_TRUE(runUntil([&] { return relaunches_ == 1; }, 30s));
}

// ---- handlers ----

TEST_F(SettingsTest, SideNavigationItemStaysSelectedWhenClickedAgain) {
  openWatched();
  auto* cloud = control<ui::CheckBox>(L"btn_cloud");
  ASSERT_TRUE(cloud->IsSelected());
  // A check box turns off on a second click by itself; a navigation item must stay on until
  // another one is chosen.
  cloud->SendEvent(ui::kEventClick);
  EXPECT_TRUE(cloud->IsSelected());
  control<ui::CheckBox>(L"btn_space")->SendEvent(ui::kEventClick);
  EXPECT_TRUE(control<ui::CheckBox>(L"btn_space")->IsSelected());
  EXPECT_FALSE(cloud->IsSelected());
}

TEST_F(SettingsTest, ExpiryPopupShowsAtLeastOne) {
  {
    // An account whose phones are all gone has none about to expire.
    auto guard = service_->context().state().lock();
    // The phones of this account are left out of a new array, which then takes the old one's
    // place. The lock ends with the block, before the window asks the service for its list.
    Json::Value& phones = service_->context().state().fixture()["phones"];
    Json::Value kept(Json::arrayValue);
    for (const auto& phone : phones) {
      if (phone["userId"].asInt64() != 10001) kept.append(phone);
    }
    phones = kept;
  }
  openWatched();
  // The count is 0, yet the popup says 1, since the number shown is raised to at least one.
  // Closing the popup does not bring the reminder button back.
  ASSERT_EQ(main_->expiringPadCount(), 0);
  main_->onExpireRemindClicked();
  EXPECT_EQ(control<ui::Label>(L"label_expire_count")->GetText(), L"1");
  EXPECT_TRUE(main_->FindControl(L"box_expire_remind_popup")->IsVisible());
  EXPECT_FALSE(main_->FindControl(L"btn_expire_remind")->IsVisible());
  main_->onExpirePopupClosed();
  EXPECT_FALSE(main_->FindControl(L"box_expire_remind_popup")->IsVisible());
  EXPECT_FALSE(main_->FindControl(L"btn_expire_remind")->IsVisible());
}

TEST_F(SettingsTest, TokenExpiryTellsTheUserAndRestarts) {
  openWatched();
  StorageManager::instance().setInt("autoLogin", 1);
  GlobalData::instance().setTokenExpired(true);
  // The posted text is not what the user sees; the notice has a fixed wording. autoLogin is
  // cleared inside the post, before the message loop runs, and the restart has happened once the
  // notice is closed.
  EventBus<std::wstring>::instance().post("EVENT_TOKEN_EXPIRE", L"whatever");
  EXPECT_EQ(StorageManager::instance().getInt("autoLogin", 1), 0);
  ui_->RunUntilIdle();
  EXPECT_TRUE(hasNotice(L"登录已失效，请重新登录"));
  closeNotices();
  EXPECT_EQ(relaunches_, 1);
  EXPECT_FALSE(GlobalData::instance().isTokenExpired());
}

TEST_F(SettingsTest, NetworkNoticeOnlyWhileTheErrorIsActive) {
  openWatched();
  // The event alone is not enough: with no network error active, its text must not be shown.
  EventBus<std::wstring>::instance().post("EVENT_NETWORK_ERROR", L"网络异常");
  ui_->RunUntilIdle();
  EXPECT_FALSE(hasNotice(L"网络异常"));
  EXPECT_FALSE(login_ui::isSystemNoticeOpen());
}

TEST_F(SettingsTest, MenusAreReusedAndViewItemsChangeTheScale) {
  openWatched();
  main_->showViewMenu({100, 100});
  nim_comp::CMenuWnd* menu = main_->openMenuTitled(L"ViewMenuWnd");
  ASSERT_NE(menu, nullptr);
  // A second request while the menu is open must give the same window, not one on top.
  main_->showViewMenu({100, 100});
  EXPECT_EQ(main_->openMenuTitled(L"ViewMenuWnd"), menu);
  EXPECT_EQ(nim_comp::CMenuWnd::GetOpenMenus().size(), 1u);
  EXPECT_EQ(main_->activeMenu(), menu);
  menu->FindMenuElement(L"menu_view_medium")->SendEvent(ui::kEventSelect);
  ui_->RunUntilIdle();
  EXPECT_EQ(GlobalData::instance().viewState()->cardScale, 1);
  nim_comp::CMenuWnd::CloseAllMenus();
  ui_->RunUntilIdle();
  EXPECT_EQ(main_->activeMenu(), nullptr);

  main_->showSettingsMenu();
  nim_comp::CMenuWnd* more = main_->openMenuTitled(L"MoreMenuWnd");
  ASSERT_NE(more, nullptr);
  // This entry leads to a restart as the logout button does, but is not reported as a settings
  // click.
  more->FindMenuElement(L"menu_exit")->SendEvent(ui::kEventSelect);
  ASSERT_TRUE(runUntil([&] { return relaunches_ == 1; }));
  EXPECT_TRUE(clicks_.empty());
}

TEST_F(SettingsTest, TrayMenuWithAndWithoutAPhone) {
  openWatched();
  main_->openTrayMenu();
  auto menus = nim_comp::CMenuWnd::GetOpenMenus();
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(dynamic_cast<ui::Label*>(menus[0]->FindControl(L"label_tray_account"))->GetText(), L"当前登录账号: 138****0001");
  nim_comp::CMenuWnd::CloseAllMenus();
  ui_->RunUntilIdle();
  // The first menu is closed before this, so the one found next was opened without a phone number
  // and hides the whole account box.
  GlobalData::instance().user()->mobilePhone.clear();
  main_->openTrayMenu();
  menus = nim_comp::CMenuWnd::GetOpenMenus();
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_FALSE(menus[0]->FindControl(L"tray_account_box")->IsVisible());
  nim_comp::CMenuWnd::CloseAllMenus();
  ui_->RunUntilIdle();
}

// ---- teardown ----

class CountingPad : public NullPad {
 public:
  explicit CountingPad(std::vector<std::string>* order) : order_(order) {}
  void stop2() override { order_->push_back("stop"); }

 private:
  std::vector<std::string>* order_;
};

TEST_F(SettingsTest, CloseRunsItsStepsInOrderAndEndsTheSyncOnce) {
  auto sink = std::make_shared<LineSink>();
  // Added before the window opens and taken off again after the close; pop_back relies on this
  // sink still being the last. The level is set to debug so that the finer lines reach it too.
  spdlog::default_logger()->sinks().push_back(sink);
  spdlog::default_logger()->set_level(spdlog::level::debug);
  openWatched();
  std::vector<std::string> order;
  {
    // Only these two: the window's own preview sessions make way for them.
    auto controls = GlobalData::instance().padControls();
    // The sessions are parted from their cards before they are dropped, so that none goes while
    // still tied to a card.
    for (auto& [id, session] : *controls) {
      if (session) session->setPadCardItem(nullptr);
    }
    controls->clear();
    (*controls)[101] = std::make_shared<CountingPad>(&order);
    (*controls)[102] = std::make_shared<CountingPad>(&order);
  }
  // Gives the close a running sync to end. The second Close has to find nothing left to do, which
  // the exact counts below check.
  GlobalData::instance().viewState()->syncRunning = 1;
  main_->Close(1);
  main_->Close(1);
  ASSERT_TRUE(runUntil([&] { return alive_.expired(); }));
  spdlog::default_logger()->sinks().pop_back();
  int syncEnds = 0;
  // Searching backwards from position 0 finds a match at the very start or not at all, so this is
  // a prefix test; the bool adds 0 or 1.
  for (const std::string& line : sink->lines()) syncEnds += line.rfind("Volcano sync master tracking cleared", 0) == 0;
  EXPECT_EQ(syncEnds, 1);
  EXPECT_EQ(GlobalData::instance().viewState()->syncRunning, 0);
  EXPECT_EQ(order, (std::vector<std::string>{"stop", "stop"}));
  EXPECT_TRUE(GlobalData::instance().padControls()->empty());
  std::vector<std::string> steps;
  for (const std::string& line : sink->lines()) {
    if (line.rfind("MainForm::On", 0) == 0) steps.push_back(line);
  }
  // Compared as a whole, so a missing, repeated or misplaced step fails. The count=2 stands for
  // the two counting sessions put in above.
  EXPECT_EQ(steps, (std::vector<std::string>{"MainForm::OnClose begin", "MainForm::OnClose stop controls begin, count=2",
                                             "MainForm::OnClose stop controls end", "MainForm::OnFinalMessage begin",
                                             "MainForm::OnFinalMessage end"}));
}

// A session that notes, as it is stopped, whether the replay was already asked to stop and how
// many batch controllers had already been cleaned up.
class OrderWatchingPad : public NullPad {
 public:
  OrderWatchingPad(std::vector<std::string>* order, std::shared_ptr<LineSink> sink)
      : order_(order), sink_(std::move(sink)) {}
  void stop2() override {
    // The log is the witness: a cleanup line present at this moment was written before the stop.
    int cleaned = 0;
    for (const std::string& line : sink_->lines()) cleaned += line.rfind("KAVOBatchControl::cleanup phase1 begin", 0) == 0;
    order_->push_back("stop replayStopped=" + std::to_string(MacroReplay::instance().isStopRequested()) +
                      " controllersCleaned=" + std::to_string(cleaned));
  }

 private:
  std::vector<std::string>* order_;
  std::shared_ptr<LineSink> sink_;
};

TEST_F(SettingsTest, CloseStopsTheReplayFirstAndTheSessionsAfterTheBatchControllers) {
  auto sink = std::make_shared<LineSink>();
  spdlog::default_logger()->sinks().push_back(sink);
  spdlog::default_logger()->set_level(spdlog::level::debug);
  // The stop flag sits in a singleton, so it is lowered here to prove that this close raises it,
  // and again at the end for the tests that follow.
  MacroReplay::instance().resetStop();
  openWatched();
  std::vector<std::string> order;
  {
    auto controls = GlobalData::instance().padControls();
    for (auto& [id, session] : *controls) {
      if (session) session->setPadCardItem(nullptr);
    }
    controls->clear();
    (*controls)[101] = std::make_shared<OrderWatchingPad>(&order, sink);
  }
  main_->Close(1);
  ASSERT_TRUE(runUntil([&] { return alive_.expired(); }));
  spdlog::default_logger()->sinks().pop_back();
  EXPECT_EQ(order, (std::vector<std::string>{"stop replayStopped=1 controllersCleaned=2"}));
  MacroReplay::instance().resetStop();
}

TEST_F(SettingsTest, RepliesAfterTheCloseDoNothing) {
  openWatched();
  service::Switch slow;
  slow.delay = 200ms;
  service_->context().switches().set(api("/userPadGroup/operateUserPadGroup"), slow);
  // The answer is held for 200 ms and the window is closed at once, so the reply comes too late
  // for it. Waiting for the count shows that the request did reach the service; otherwise the
  // missing notice would prove nothing.
  main_->reqOperateGroup("晚到", 2, 2);
  main_->Close(1);
  ASSERT_TRUE(runUntil([&] { return alive_.expired(); }));
  ASSERT_TRUE(runUntil([&] { return count(api("/userPadGroup/operateUserPadGroup")) == 1; }));
  ASSERT_TRUE(drain());
  EXPECT_TRUE(openNoticeTexts().empty());
}

TEST_F(SettingsTest, ScreenTooSmallOpensMaximised) {
  // Has to come before the window is made, because the decision is taken at opening: at 150% the
  // window is expected not to fit the screen.
  ui::headless::UseHeadlessBackend()->SetDpiPercent(150);
  openWatched();
  EXPECT_TRUE(main_->fullscreenAtStart());
  EXPECT_TRUE(main_->IsMaximized());
}

TEST_F(SettingsTest, LargeScreenOpensAtTheSkinSize) {
  openWatched();
  EXPECT_FALSE(main_->fullscreenAtStart());
  EXPECT_FALSE(main_->IsMaximized());
}

// ---- frame ----

// A modal window where the settings dialog will stand.
class StandInDialog : public ui::Window {
 public:
  static StandInDialog* open(MainForm* main) {
    auto* dialog = new StandInDialog();
    dialog->Create(main->GetHWND(), L"SettingsForm", WS_POPUP, 0, ui::UiRect(0, 0, 400, 300));
    dialog->AttachDialog(new ui::Box());
    return dialog;
  }

 protected:
  // The object deletes itself with its native window, so pointers to it are dead once it has
  // closed.
  void OnFinalMessage(HWND) override { delete this; }
};

TEST_F(SettingsTest, ShapeIsTheRectangleLessTheCornerStrips) {
  openWatched();
  const CornerMask& mask = main_->cornerMask();
  ASSERT_FALSE(mask.empty());
  EXPECT_EQ(mask.width, 6);
  const ui::UiRect pos = main_->GetPos();
  // Asked of the native window each time, so the later checks see the shape after maximising and
  // restoring.
  auto cutouts = [&] { return ui::headless::Native(main_)->GetShapeCutouts(); };
  const auto strips = cornerRegionStrips(mask, pos.GetWidth(), pos.GetHeight());
  ASSERT_FALSE(strips.empty());
  EXPECT_EQ(cutouts(), strips);
  // No compositor here: the corners keep their hard edge and no overlay is made.
  EXPECT_EQ(main_->cornerOverlay(0), nullptr);
  main_->Maximize();
  ui_->RunUntilIdle();
  EXPECT_TRUE(cutouts().empty());
  main_->Restore();
  ui_->RunUntilIdle();
  EXPECT_EQ(cutouts(), cornerRegionStrips(mask, main_->GetPos().GetWidth(), main_->GetPos().GetHeight()));
}

TEST_F(SettingsTest, DragStripMovesTheMainWindowWhileTheSettingsAreOpen) {
  openWatched();
  main_->setSettingsDialogFactory([](MainForm* main) { return StandInDialog::open(main); });
  main_->openSettings();
  ui::Window* dialog = main_->settingsDialog();
  ASSERT_NE(dialog, nullptr);
  main_->openSettings();
  EXPECT_EQ(main_->settingsDialog(), dialog);
  main_frame::SettingsDragProxy* proxy = main_->settingsDragProxy();
  ASSERT_NE(proxy, nullptr);
  const ui::UiRect start = main_->GetPos();
  // The strip lies over the top 56 pixels of the main window, across its full width.
  EXPECT_EQ(proxy->GetPos(), ui::UiRect(start.left, start.top, start.right, start.top + 56));
  EXPECT_TRUE(proxy->IsWindowVisible());

  // From (300, 20) to (340, 45) is 40 to the right and 25 down, and all four edges of the main
  // window move by that. The strip's own position is checked after the loop has run.
  ui::headless::Send(proxy, WM_LBUTTONDOWN, 0, MAKELPARAM(300, 20));
  EXPECT_TRUE(proxy->dragging());
  ui::headless::Send(proxy, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(340, 45));
  ui::headless::Send(proxy, WM_LBUTTONUP, 0, MAKELPARAM(340, 45));
  EXPECT_FALSE(proxy->dragging());
  EXPECT_EQ(main_->GetPos(), ui::UiRect(start.left + 40, start.top + 25, start.right + 40, start.bottom + 25));
  ui_->RunUntilIdle();
  EXPECT_EQ(proxy->GetPos().top, start.top + 25);
  // A click outside the caption's free area (on a button) only brings the settings forward.
  const ui::UiRect button = main_->FindControl(L"btn_main_close")->GetPos();
  // The strip starts at the main window's top left corner, so the middle of the button can be used
  // as a point in the strip as it is.
  ui::headless::Send(proxy, WM_LBUTTONDOWN, 0, MAKELPARAM((button.left + button.right) / 2, (button.top + button.bottom) / 2));
  EXPECT_FALSE(proxy->dragging());
  ui::headless::Send(proxy, WM_LBUTTONUP, 0, MAKELPARAM((button.left + button.right) / 2, (button.top + button.bottom) / 2));
  EXPECT_EQ(main_->GetPos().left, start.left + 40);

  // Closing the dialog takes the strip away.
  dialog->Close();
  ui_->RunUntilIdle();
  EXPECT_EQ(main_->settingsDialog(), nullptr);
  EXPECT_EQ(main_->settingsDragProxy(), nullptr);
}

TEST_F(SettingsTest, SettingsStayShutWhileLockedOrInSync) {
  openWatched();
  int made = 0;
  main_->setSettingsDialogFactory([&made](MainForm* main) {
    ++made;
    return StandInDialog::open(main);
  });
  // The two reasons are tried one at a time, the lock lifted before the sync is set. The counter
  // in the factory shows that no dialog was made even for a moment.
  main_->setMainControlsLocked(true);
  main_->openSettings();
  main_->setMainControlsLocked(false);
  GlobalData::instance().viewState()->syncRunning = 1;
  main_->openSettings();
  EXPECT_EQ(made, 0);
  EXPECT_TRUE(hasNotice(L"正在同步操作中，请先关闭同步操作"));
}

}  // namespace
}  // namespace main_test
