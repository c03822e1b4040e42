// Macro recording in the Qiracore phone window: the names of new recordings, the clock, the bar's
// buttons, the file the recorder leaves, and the upload and registration that follow the close
// (against the local service's object storage and macro list), with their failures.
#include <filesystem>
#include <fstream>

#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/text_encoding.h"
#include "macrofile/evr_file_info.h"
#include "macrofile/evr_format.h"
#include "macrofile/macro_files.h"
#include "net/upload_manager.h"
#include "phone/pad_form_qir.h"
#include "phone_fixture.h"
#include "platform/kit/label.h"
#include "platform/kit/windows_manager.h"
#include "service/service.h"
#include "tests/support/own_temp_path.h"

namespace phone_test {
namespace {

using namespace std::chrono_literals;

// Checks macro recording from the choice of a name to the entry in the service's macro list.
// Starting a recording creates its file and sets the pad's macroRecording flag, the hand-moved
// clock supplies the time, and stopping closes the window and leaves upload and registration to
// run on. The event EVENT_RECORD_FINISHED marks the end of that, after success and failure alike,
// so the tests wait for finished_ before they look at requests, notices or the macro list. The
// name and clock text tests need no window.
std::shared_ptr<EvrFileInfo> macro(const std::wstring& name) {
  auto entry = std::make_shared<EvrFileInfo>();
  entry->name = name;
  return entry;
}

TEST(MacroRecordNames, NextNumberAfterTheLargest) {
  const auto folder = test_support::ownTempPath("kavo-macro-names-test");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  struct Case {
    std::vector<std::wstring> names;
    std::wstring next;
  };
  // In the first case the numbers are 3 and 12, the "(1)" being ignored, so the next is 13.
  // Leading zeros are not kept: 007 gives 8. A name counts only if it begins with the prefix, so
  // "my录制5" is passed over and numbering starts at 1, as it does for an empty list.
  const std::vector<Case> cases = {
      {{L"录制3", L"录制12(1)", L"宏A"}, L"录制13"},
      {{L"录制1"}, L"录制2"},
      {{L"录制007"}, L"录制8"},
      {{L"宏A", L"my录制5"}, L"录制1"},
      {{}, L"录制1"},
  };
  for (const Case& c : cases) {
    std::vector<std::shared_ptr<EvrFileInfo>> list;
    for (const auto& name : c.names) list.push_back(macro(name));
    list.push_back(nullptr);  // the list may hold empty entries
    EXPECT_EQ(nextRecordingName(list, folder), c.next) << utils::wideToUtf8(c.next);
  }
  // Digits beyond any int neither wrap to a negative nor to a small number.
  const std::wstring huge = nextRecordingName({macro(L"录制99999999999999999999999")}, folder);
  EXPECT_EQ(huge.find(L'-'), std::wstring::npos);
  // The comparison name has 2 + 10 = 12 characters, so the result must have at least 12; a number
  // wrapped to a small value would be shorter.
  EXPECT_GT(huge.size(), std::wstring(L"录制2147483648").size() - 1);
  // A name whose file is already in the folder gets the "(n)" suffix.
  std::ofstream(folder / "录制1.evr").put('x');
  // The file is created only now because it would have changed the cases above that expect number
  // 1. The list is empty here, so the clash comes from the folder alone.
  EXPECT_EQ(nextRecordingName({}, folder), L"录制1(1)");
  std::filesystem::remove_all(folder);
}

TEST(MacroRecordClock, HoursMinutesSecondsUncapped) {
  EXPECT_EQ(PadFormQir::recordingClockText(0), L"00:00:00");
  EXPECT_EQ(PadFormQir::recordingClockText(65), L"00:01:05");
  EXPECT_EQ(PadFormQir::recordingClockText(3600), L"01:00:00");
  // 360000 / 3600 = 100, so the hours grow to three digits instead of wrapping or stopping at 99.
  EXPECT_EQ(PadFormQir::recordingClockText(360000), L"100:00:00");
}

class MacroRecordTest : public PhoneTest {
 protected:
  void SetUp() override {
    PhoneTest::SetUp();
    // The mobile number names the folder that recordings go to, as the first recording test
    // checks. The list and the folder are both emptied because both influence the next name.
    GlobalData::instance().updateUser([](UserInfo& user) { user.mobilePhone = "13800000001"; });
    GlobalData::instance().macroRecords().clear();
    std::filesystem::remove_all(macroAccountFolder());
    UploadManagerOptions options;
    options.http = http_;
    options.apiBase = service_->apiBaseUrl();
    uploads_ = std::make_unique<UploadManager>(options);
    finishedId_ = EventBus<>::instance().subscribe("EVENT_RECORD_FINISHED", [this] { ++finished_; });
  }
  void TearDown() override {
    // The handler captures this fixture, so it is removed before anything is torn down.
    EventBus<>::instance().unsubscribe("EVENT_RECORD_FINISHED", finishedId_);
    PhoneTest::TearDown();
    // Released after the base class has torn down, because open() gives the windows a bare pointer
    // to it.
    uploads_.reset();
  }
  // Gives null if the window does not appear in time; callers have to check before using it.
  PadFormQir* open(const std::shared_ptr<PadInfo>& pad) {
    PhoneWindowServices s = services();
    s.uploads = uploads_.get();
    PadFormQir::SingletonShowWithResolution(pad, s);
    runUntil([&] { return windowOf(pad->equipmentId) != nullptr; });
    return windowOf(pad->equipmentId);
  }
  static void click(PadFormQir* window, const wchar_t* name) {
    ASSERT_TRUE(ui::headless::Click(window->FindControl(name))) << utils::wideToUtf8(name);
  }
  // A missing control counts as not shown, so an expectation of false also holds when the name is
  // not in the layout.
  static bool shown(PadFormQir* window, const wchar_t* name) {
    auto* control = window->FindControl(name);
    return control && control->IsVisible();
  }
  static std::wstring clock(PadFormQir* window) {
    auto* label = ui::findControl<ui::Label>(window, L"label_recording_time");
    return label ? label->GetText() : L"(none)";
  }
  Json::Value macros() { return getService("/_test/macros")["data"]; }
  // The clock's timer runs once per second of the hand-moved clock.
  void pass(std::chrono::milliseconds time) {
    // For 2400 ms this makes two steps of 1000 and one of 400; the last moves the recording's time
    // on without completing another second.
    while (time >= 1000ms) {
      advance(1000ms);
      time -= 1000ms;
    }
    if (time.count() > 0) advance(time);
  }

  std::unique_ptr<UploadManager> uploads_;
  std::atomic<int> finished_{0};
  int finishedId_ = 0;
};

TEST_F(MacroRecordTest, RecordsPausesResumesAndRegistersOnStop) {
  GlobalData::instance().macroRecords() = {macro(L"录制3"), macro(L"录制12(1)"), macro(L"宏A")};
  auto pad = addPad(kQirId);
  pad->macroRecording = true;  // the macro list asked for a recording
  PadFormQir* window = open(pad);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(shown(window, L"vbox_macro_recording"));
  // Opening the window uses up the request. The flag then stays false until the start button sets
  // it again, this time to say that a recording is running.
  EXPECT_FALSE(pad->macroRecording);
  EXPECT_TRUE(shown(window, L"macro_running_play"));
  EXPECT_FALSE(shown(window, L"macro_running_stop"));

  click(window, L"btn_strat_recording");
  EXPECT_TRUE(pad->macroRecording);
  ASSERT_NE(window->recordingRecord(), nullptr);
  EXPECT_EQ(window->recordingRecord()->name, L"录制13");
  const std::filesystem::path file = utils::wideToUtf8(window->recordingRecord()->path);
  EXPECT_EQ(file.parent_path().filename(), "13800000001");
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(clock(window), L"00:00:00");
  EXPECT_FALSE(shown(window, L"btn_strat_recording"));
  EXPECT_TRUE(shown(window, L"btn_pause_recording"));
  EXPECT_TRUE(shown(window, L"macro_running_stop"));
  EXPECT_TRUE(shown(window, L"macro_running_end"));

  pass(3000ms);
  click(window, L"btn_pause_recording");
  pass(60000ms);  // paused: neither the clock nor the recording moves
  EXPECT_EQ(clock(window), L"00:00:03");
  EXPECT_TRUE(shown(window, L"btn_continue_recording"));
  click(window, L"btn_continue_recording");
  pass(2400ms);
  EXPECT_EQ(clock(window), L"00:00:05");

  // The window refuses to close while recording.
  window->Close(1);
  // Lets the loop work off whatever Close posted, so that a window that did close would be missing
  // from the registry below.
  ui_->RunUntilIdle();
  EXPECT_EQ(windowOf(kQirId), window);

  click(window, L"btn_stop_recording");
  EXPECT_FALSE(pad->macroRecording);
  EXPECT_TRUE(runUntil([&] { return windowOf(kQirId) == nullptr; }));
  // 3000 ms before the pause plus 2400 ms after it; the 60000 ms in between are not counted. The
  // clock and the registered timeSeconds show the 5 whole seconds of this.
  EXPECT_EQ(readEvrDuration(file), 5400u);
  ASSERT_TRUE(runUntil([&] { return finished_ == 1; }, 20s));
  const Json::Value listed = macros();
  bool found = false;
  for (const auto& m : listed) {
    if (m["name"].asString() == "录制13") {
      found = true;
      EXPECT_EQ(m["timeSeconds"].asInt(), 5);
      EXPECT_FALSE(m["link"].asString().empty());
    }
  }
  EXPECT_TRUE(found) << jsonToString(listed);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_FALSE(hasNotice(L"上传宏文件失败"));
}

TEST_F(MacroRecordTest, TheClockCountsTicks) {
  PadFormQir* window = open(addPad(kQirId));
  ASSERT_NE(window, nullptr);
  window->startMacroRecording();
  pass(65000ms);
  EXPECT_EQ(clock(window), L"00:01:05");
  EXPECT_EQ(window->recordingClockSeconds(), 65);
  window->stopMacroRecording();
  // Waits for the upload that follows the stop, so that it does not run on into the teardown.
  runUntil([&] { return finished_ == 1; }, 20s);
}

// The main window as the registry files it.
class MainStandIn : public nim_comp::WindowEx {
 public:
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"toolbar_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"MainForm"; }
  std::wstring GetWindowId() const override { return L"MainForm"; }
};

TEST_F(MacroRecordTest, AFailedUploadRegistersNothingKeepsTheFileAndStillFinishes) {
  auto* main = new MainStandIn();
  ASSERT_TRUE(main->Create(nullptr, L"MainForm", WS_POPUP, 0));
  main->ShowWindow(true, true);
  // Both sources of storage access fail, so the upload cannot succeed and the registration must
  // not be sent.
  setSwitch("/oss/getOssInfo", 500, R"({"code":500,"msg":"down"})");
  setSwitch("/oss/getsts", 500, R"({"code":500,"msg":"down"})");
  PadFormQir* window = open(addPad(kQirId));
  ASSERT_NE(window, nullptr);
  window->startMacroRecording();
  // Copied before the stop, since the window and its record cannot be used once it has closed.
  const std::filesystem::path file = utils::wideToUtf8(window->recordingRecord()->path);
  advance(1000ms);
  window->stopMacroRecording();
  ASSERT_TRUE(runUntil([&] { return finished_ == 1; }, 20s));
  // The phone window is gone: the box stands over the main window.
  EXPECT_TRUE(runUntil([&] { return hasNotice(L"上传宏文件失败"); }));
  bool overMain = false;
  for (ui::Window* window : ui::TopLevelWindowsTopFirst()) {
    // Compares owners because the notice alone would not show which window the box belongs to. The
    // loop's window hides the outer variable, whose phone window has closed by now.
    if (window->GetWindowClassName() == L"MsgBox") overMain = overMain || window->GetOwner() == main->GetHWND();
  }
  EXPECT_TRUE(overMain);
  EXPECT_TRUE(requestBodies("/macro/add").empty());
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(MacroRecordTest, ARefusedRegistrationShowsTheFailure) {
  // The HTTP status is 200 and the refusal is only in the body's code, so the reply has to be read
  // to notice the failure.
  setSwitch("/macro/add", 200, R"({"code":500,"msg":"宏名称已存在"})");
  PadFormQir* window = open(addPad(kQirId));
  ASSERT_NE(window, nullptr);
  window->startMacroRecording();
  advance(1000ms);
  window->stopMacroRecording();
  ASSERT_TRUE(runUntil([&] { return finished_ == 1; }, 20s));
  EXPECT_TRUE(runUntil([&] { return hasNotice(L"上传宏文件失败"); }));
  ASSERT_EQ(requestBodies("/macro/add").size(), 1u);
  Json::Value body;
  ASSERT_TRUE(parseJsonString(requestBodies("/macro/add")[0], body));
  EXPECT_EQ(body["timeSeconds"].asInt(), 1);
}

TEST_F(MacroRecordTest, OnlyOneRecordingRunsInTheProgram) {
  PadFormQir* first = open(addPad(kQirId));
  ASSERT_NE(first, nullptr);
  auto other = addPad(216);
  PadFormQir* second = open(other);
  if (!second) GTEST_SKIP() << "the fixture has no second usable Qiracore phone";
  first->startMacroRecording();
  // The refused start must leave no trace on the second window: no record and no flag, only the
  // notice.
  second->startMacroRecording();
  EXPECT_TRUE(hasNotice(L"已有宏录制正在录制，请先录制完再录制"));
  EXPECT_FALSE(other->macroRecording);
  EXPECT_EQ(second->recordingRecord(), nullptr);
  first->stopMacroRecording();
  runUntil([&] { return finished_ == 1; }, 20s);
}

TEST_F(MacroRecordTest, AWindowDestroyedWhileRecordingKeepsTheFileUnsent) {
  auto pad = addPad(kQirId);
  PadFormQir* window = open(pad);
  ASSERT_NE(window, nullptr);
  window->startMacroRecording();
  const std::filesystem::path file = utils::wideToUtf8(window->recordingRecord()->path);
  window->recordMacroKey(1);
  // Unlike Close, which a running recording refuses, this takes the window away at once and
  // without a stop, so no upload may follow.
  window->DestroyWindow();
  ui_->RunUntilIdle();
  EXPECT_FALSE(pad->macroRecording);
  EXPECT_TRUE(std::filesystem::exists(file));
  // Gives a clock timer left behind by the window the chance to fire before the checks.
  advance(1000ms);
  EXPECT_EQ(finished_, 0);
  EXPECT_TRUE(requestBodies("/macro/add").empty());
}

TEST_F(MacroRecordTest, TheBadgeFollowsReplaysOfThisDeviceOnly) {
  PadFormQir* window = open(addPad(kQirId));
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->FindControl(L"btn_macro_running")->IsVisible());
  // The event carries an equipment id, and 999 is not this window's. The badge is read straight
  // after each post without running the loop, so the window has to react within the post itself.
  EventBus<int>::instance().post("EVENT_MACRO_START_UPDATE", 999);
  EXPECT_FALSE(window->FindControl(L"btn_macro_running")->IsVisible());
  EventBus<int>::instance().post("EVENT_MACRO_START_UPDATE", kQirId);
  EXPECT_TRUE(window->FindControl(L"btn_macro_running")->IsVisible());
  EXPECT_TRUE(window->FindControl(L"label_macro_running")->IsVisible());
  EventBus<int>::instance().post("EVENT_MACRO_END_UPDATE", kQirId);
  EXPECT_FALSE(window->FindControl(L"btn_macro_running")->IsVisible());
}

}  // namespace
}  // namespace phone_test
