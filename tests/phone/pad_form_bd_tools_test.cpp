// The Baidu phone window's tools against the local service: the cloud screenshot (tasks, polls,
// time-out, failures, the saved picture), the tool column and its cut for lent phones, the
// quality button and menu, the delay badge and the blow switch with a sender whose devices
// are test sources.
#include <fstream>
#include <thread>
#include <tuple>
#include <iterator>

#include "core/app_environment.h"
#include "core/json_utils.h"
#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "core/text_encoding.h"
#include "core/time_utils.h"
#include "net/http_manager.h"
#include "phone/pad_form_bd.h"
#include "phone/tool_item.h"
#include "phone_fixture.h"
#include "platform/kit/box.h"
#include "platform/kit/label.h"
#include "platform/kit/windows_manager.h"
#include "service/routes.h"
#include "service/service.h"
#include "service/switches.h"
#include "video/capture_test_support.h"
#include "video/cloud_phone_sender.h"

namespace phone_test {
namespace {

constexpr int kBdToolsId = 101;

// Opens the window against the local service. Replies are awaited with runUntil or drain, while
// advance moves the window's timers, so a test decides when a poll or a time-out falls due.
class PadFormBDToolsTest : public PhoneTest {
 protected:
  void SetUp() override {
    PhoneTest::SetUp();
    // The screenshot test compares a file name with the formatted current time, so the wall clock
    // must stand still from the reply to the check.
    utils::setTimeForTesting(1'700'000'000'123);
    std::filesystem::create_directories(AppEnvironment::instance().screenshotDir());
    StorageManager::instance().setBool("blow_status", false);
    screenshotMode("normal", 2);
  }

  // pendingQueries is how many status queries still find the task running before the outcome is
  // given: with 1, the second query brings the picture. A failed ASSERT leaves this helper only;
  // the calling test goes on.
  void screenshotMode(const std::string& mode, int pendingQueries = 0, const std::string& message = "") {
    Json::Value body;
    body["mode"] = mode;
    body["message"] = message;
    body["pendingQueries"] = pendingQueries;
    ASSERT_TRUE(postService("/_test/padScreenshot", body));
  }
  // Pictures go where the window saves them, with the program's word mark as the logo.
  PhoneWindowServices toolServices() {
    // Built on first use and kept for the rest of the test, because the services carry a plain
    // pointer to it that the window uses after this method has returned.
    if (!screenshotHttp_) {
      HttpManagerOptions options;
      options.apiBaseUrl = service_->apiBaseUrl();
      // Longer than the 800 ms for which the time-out test holds a reply back, so that reply comes
      // late instead of failing.
      options.api.connectTimeout = std::chrono::seconds(5);
      options.api.totalTimeout = std::chrono::seconds(5);
      options.screenshotDir = AppEnvironment::instance().screenshotDir();
      options.logoPath =
          std::filesystem::path(KAVO_SOURCE_DIR) / "resources/themes/default/kavo/main/brand_wordmark_qv@200.png";
      screenshotHttp_ = std::make_unique<HttpManager>(options);
    }
    PhoneWindowServices s = services();
    s.http = screenshotHttp_.get();
    return s;
  }
  // The base goes first: what it tears down may still hold the plain pointer to this manager.
  void TearDown() override {
    PhoneTest::TearDown();
    screenshotHttp_.reset();
  }

  std::size_t screenRequests() { return requestBodies("/pcPadManage/screen").size(); }
  std::size_t infoRequests() { return requestBodies("/pcPadManage/screenInfo").size(); }

  // Shows the window, then looks it up by class name and equipment id. The result is null if it
  // does not appear in time, so callers assert on it before use.
  PadFormBD* open(std::shared_ptr<PadInfo> pad = nullptr) {
    if (!pad) pad = addPad(kBdToolsId);
    const int equipmentId = pad->equipmentId;
    PadFormBD::SingletonShowWithResolution(pad, toolServices());
    PadFormBD* window = nullptr;
    runUntil([&] {
      window = dynamic_cast<PadFormBD*>(
          nim_comp::WindowsManager::GetInstance()->GetWindow(PadFormBD::kClassName, std::to_wstring(equipmentId)));
      return window != nullptr;
    });
    return window;
  }

  // Screenshots of the window's device, and of no other, land in the screenshot folder.
  static std::vector<std::filesystem::path> savedScreenshots() {
    std::vector<std::filesystem::path> out;
    const auto dir = AppEnvironment::instance().screenshotDir();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) out.push_back(entry.path());
    return out;
  }
  std::unique_ptr<HttpManager> screenshotHttp_;

  // Tests that count files empty the folder first. The paths are collected before the first
  // removal, so nothing is deleted while the folder is being walked.
  static void clearScreenshots() {
    std::error_code ec;
    for (const auto& file : savedScreenshots()) std::filesystem::remove(file, ec);
  }
};

TEST_F(PadFormBDToolsTest, CloudScreenshotPollsEverySecondAndSavesThePictureNamedByLocalTime) {
  clearScreenshots();
  screenshotMode("normal", 1);
  PadFormBD* window = open();
  ASSERT_NE(window, nullptr);

  window->onToolAction(L"screenshot_local");
  ASSERT_TRUE(runUntil([&] { return infoRequests() == 1; }));
  // The first query finds the task running; the next one follows one second later, not sooner.
  Json::Value body;
  ASSERT_TRUE(parseJsonString(requestBodies("/pcPadManage/screen").at(0), body));
  EXPECT_EQ(body["instanceCodeList"][0].asString(), "BD0000101");
  EXPECT_EQ(body["fullQuality"].asInt(), 100);
  EXPECT_EQ(body["quality"].asInt(), 1);
  EXPECT_EQ(body["scale"].asInt(), 720);
  ASSERT_TRUE(parseJsonString(requestBodies("/pcPadManage/screenInfo").at(0), body));
  // The window keeps the task number from the start reply and must ask about that same task; with
  // another number it would wait for a different picture.
  EXPECT_EQ(body["taskIds"][0].asInt64(), window->screenshotTask());

  // A second click while one runs only says so.
  window->onToolAction(L"screenshot_local");
  EXPECT_TRUE(hasNotice(L"正在截图，请稍候"));
  EXPECT_EQ(screenRequests(), 1u);

  // The reply is in well before the clock moves on.
  ASSERT_TRUE(drain());
  advance(std::chrono::milliseconds(999));
  // A poll sent too early would have reached the service by now.
  ASSERT_TRUE(drain());
  EXPECT_EQ(infoRequests(), 1u);
  advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(runUntil([&] { return hasNotice(L"截图保存成功，请到截图目录查看"); }))
      << (noticeTexts().empty() ? std::string() : utils::wideToUtf8(noticeTexts().front()));
  EXPECT_EQ(infoRequests(), 2u);
  EXPECT_FALSE(window->isScreenshotInProgress());

  // Named by the local time of the reply that found the picture (the composer adds a unique tail).
  const std::string stem = utils::wideToUtf8(utils::formatTimestampCompact());
  const auto saved = savedScreenshots();
  ASSERT_EQ(saved.size(), 1u);
  // rfind with start position 0 matches at the beginning only, which makes this a prefix test.
  EXPECT_EQ(saved[0].filename().string().rfind(stem, 0), 0u) << saved[0];
  EXPECT_EQ(saved[0].extension(), ".png");
  std::ifstream in(saved[0], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A PNG file starts with the byte 0x89 followed by these three letters, so a saved error text or
  // an empty file fails here.
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
}

// One window runs through the six failures in turn, so every case after the first also shows that
// the failure before it left the window ready for a new request.
TEST_F(PadFormBDToolsTest, EachFailedScreenshotEndsWithOneMessageAndFreesTheButton) {
  struct Case {
    const char* mode;
    const char* serverMessage;
    const wchar_t* shown;
  };
  // A message from the service is shown as it came; without one the window uses its own text. So
  // screenFail with 云机繁忙 shows 云机繁忙, and screenFail without a message shows 截图请求失败，请稍后重试.
  const Case cases[] = {
      {"otherPad", "", L"截图失败，未取得有效任务编号"},
      {"emptyUrl", "", L"截图失败，未取得有效图片链接"},
      {"screenFail", "云机繁忙", L"云机繁忙"},
      {"screenFail", "", L"截图请求失败，请稍后重试"},
      {"infoFail", "任务不存在", L"任务不存在"},
      {"infoFail", "", L"截图结果查询失败，请稍后重试"},
  };
  PadFormBD* window = open();
  ASSERT_NE(window, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.serverMessage);
    screenshotMode(c.mode, 0, c.serverMessage);
    const auto before = screenRequests();
    window->requestScreenshot();
    EXPECT_TRUE(runUntil([&] { return hasNotice(c.shown); }));
    EXPECT_FALSE(window->isScreenshotInProgress());
    EXPECT_EQ(window->screenshotTask(), 0);
    EXPECT_EQ(screenRequests(), before + 1);
    // The toast goes; the time-out of this screenshot was dropped with it.
    advance(std::chrono::seconds(3));
  }
  // A time-out is 100 s long, so this step carries the clock past the point where one left over
  // from any of the cases would fall due.
  advance(std::chrono::seconds(100));
  EXPECT_FALSE(hasNotice(L"截图超时，请稍后重试"));
}

// Clock plan: the first poll goes at 0 s, polls 2 to 4 at 1, 2 and 3 s, the fifth at 4 s with its
// reply held back, and the last step of 96 s brings the total to 100 s.
TEST_F(PadFormBDToolsTest, ScreenshotTimesOutAfterHundredSecondsAndIgnoresTheLateReply) {
  clearScreenshots();
  screenshotMode("never");
  PadFormBD* window = open();
  ASSERT_NE(window, nullptr);
  window->requestScreenshot();
  ASSERT_TRUE(runUntil([&] { return infoRequests() == 1; }));
  for (std::size_t polls = 2; polls <= 4; ++polls) {
    // The reply has come back and armed the next poll.
    ASSERT_TRUE(drain());
    advance(std::chrono::seconds(1));
    ASSERT_TRUE(runUntil([&] { return infoRequests() == polls; }));
  }
  // The next status reply is held back by the service and turns to done meanwhile.
  service::Switch slow;
  // Spent in real time by the service, while the test clock jumps 96 s at once, so the time-out
  // comes before this reply does.
  slow.delay = std::chrono::milliseconds(800);
  service_->context().switches().set(service::api("/pcPadManage/screenInfo"), slow);
  screenshotMode("normal", 0);
  ASSERT_TRUE(drain());
  advance(std::chrono::seconds(1));
  ASSERT_TRUE(runUntil([&] { return infoRequests() == 5; }));
  advance(std::chrono::seconds(96));
  // Checked without waiting: the time-out fires inside advance, while the fifth reply is still on
  // its way.
  EXPECT_TRUE(hasNotice(L"截图超时，请稍后重试"));
  EXPECT_FALSE(window->isScreenshotInProgress());

  // The late reply has come back and been handled.
  ASSERT_TRUE(drain());
  advance(std::chrono::seconds(5));
  EXPECT_FALSE(hasNotice(L"截图保存成功，请到截图目录查看"));
  EXPECT_TRUE(savedScreenshots().empty());
  EXPECT_EQ(infoRequests(), 5u);
}

TEST_F(PadFormBDToolsTest, ToolColumnOffersElevenItemsAndLentPhonesOnlyTheirOwnControls) {
  const auto names = [](const std::vector<ToolItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.name);
    return out;
  };
  EXPECT_EQ(names(baiduToolItems(1)),
            (std::vector<std::string>{"volume_up", "volume_down", "rotation", "upper", "below", "clipboard",
                                      "screenshot_local", "screenshot_dir", "keyboard", "upload", "blow"}));
  EXPECT_EQ(names(baiduToolItems(2)), (std::vector<std::string>{"rotation", "upper", "below"}));

  auto lent = addPad(kBdToolsId);
  // Type 2 is the one that gives the three-item list above. It is set before opening so that the
  // window sees it from the start.
  lent->authorizeType = 2;
  PadFormBD* window = open(lent);
  ASSERT_NE(window, nullptr);
  window->initToolItems();
  auto* column = ui::findControl<ui::Box>(window, L"box_tool1");
  ASSERT_NE(column, nullptr);
  // An empty column would let the loop below pass without checking anything.
  ASSERT_GT(column->GetCount(), 0);
  for (ui::Control* child : column->items()) {
    const std::wstring name = child->GetName();
    EXPECT_TRUE(name == L"rotation" || name == L"upper" || name == L"below" || name == L"more") << name;
  }
}

TEST_F(PadFormBDToolsTest, QualityButtonNamesTheLevelAndKeepsItForTheDevice) {
  StorageManager::instance().setInt("quality_level", 0);
  PadFormBD* window = open();
  ASSERT_NE(window, nullptr);
  auto* button = ui::findControl<ui::Label>(window, L"btn_quality");
  ASSERT_NE(button, nullptr);
  // Levels outside the table show level 1's name.
  const std::pair<int, const wchar_t*> levels[] = {{0, L"超清"}, {1, L"高清"}, {2, L"普通"}, {3, L"流畅"},
                                                   {-1, L"高清"}, {4, L"高清"}, {99, L"高清"}};
  for (const auto& [level, name] : levels) {
    window->updateQualityButton(level);
    EXPECT_EQ(button->GetText(), name) << level;
    // The level is kept as given even when the name falls back: -1 shows 高清 and stays -1 on the
    // device.
    EXPECT_EQ(window->padInfo()->qualityLevel, level);
  }

  window->showQualityMenu();
  ui::Window* menu = nullptr;
  ASSERT_TRUE(runUntil([&] {
    for (ui::Window* w : ui::TopLevelWindowsTopFirst()) {
      if (w->FindControl(L"menu_speed")) menu = w;
    }
    return menu != nullptr;
  }));
  ASSERT_TRUE(ui::headless::Click(menu->FindControl(L"menu_speed")));
  ASSERT_TRUE(runUntil([&] { return button->GetText() == L"流畅"; }));
  EXPECT_EQ(window->padInfo()->qualityLevel, 3);
  // The choice, 3, went to the device and the global level stays 0. Reading back -5 would mean
  // that the key had vanished.
  EXPECT_EQ(StorageManager::instance().getInt("quality_level", -5), 0);
}

// The values sit on both sides of each border, 89 and 90 for yellow, 149 and 150 for red, so a
// border moved by one millisecond fails.
TEST_F(PadFormBDToolsTest, DelayBadgeTurnsYellowAtNinetyAndRedAtHundredFifty) {
  PadFormBD* window = open();
  ASSERT_NE(window, nullptr);
  auto* label = ui::findControl<ui::Label>(window, L"label_pad_delay");
  auto* image = window->FindControl(L"image_pad_delay");
  ASSERT_TRUE(label && image);
  const std::tuple<int, const wchar_t*, const wchar_t*> cases[] = {
      {89, L"qv_icons/stream_signal_green.svg", L"delay_green"},
      {90, L"qv_icons/stream_signal_yellow.svg", L"delay_yellow"},
      {149, L"qv_icons/stream_signal_yellow.svg", L"delay_yellow"},
      {150, L"qv_icons/stream_signal_red.svg", L"delay_red"},
  };
  for (const auto& [delay, icon, colour] : cases) {
    // The session reports from its own thread; the badge changes on the UI thread.
    std::thread([window, delay] { window->onDelayTimeCb(delay); }).join();
    // The reporting thread was joined before this wait, so the callback must return without
    // waiting for the badge. Once the text is in, icon and colour are read without another wait.
    ASSERT_TRUE(runUntil([&] { return label->GetText() == std::to_wstring(delay) + L"ms"; }));
    EXPECT_EQ(image->GetBkImage(), icon);
    EXPECT_EQ(label->GetStateTextColor(ui::kControlStateNormal), colour);
  }
}

TEST_F(PadFormBDToolsTest, BlowSwitchesOnlyWhenTheSenderStarts) {
  PadFormBD* window = open();
  ASSERT_NE(window, nullptr);
  // The states are shared with the devices inside the sender, so the test can still change how
  // they behave after the sender has taken the devices over.
  auto microphone = std::make_shared<video_test::ToneInput::State>();
  auto camera = std::make_shared<video_test::ClipCamera::State>();
  auto sender = [&] {
    return std::make_unique<CloudPhoneSender>(std::make_unique<video_test::ToneInput>(microphone),
                                              std::make_unique<video_test::ClipCamera>(camera));
  };
  // A microphone that cannot start: the switch stays off.
  microphone->failStart = -9996;
  window->setMediaSenderForTesting(sender());
  window->onToolAction(L"blow");
  EXPECT_FALSE(window->isBlowOn());
  // The default is the opposite of the expected value, here and below, so a missing setting cannot
  // pass for a stored one.
  EXPECT_FALSE(StorageManager::instance().getBool("blow_status", true));
  // A camera that cannot be opened: the same, and the person is told why.
  microphone->failStart = 0;
  camera->failOpen = true;
  window->setMediaSenderForTesting(sender());
  window->onToolAction(L"blow");
  EXPECT_FALSE(window->isBlowOn());
  EXPECT_FALSE(StorageManager::instance().getBool("blow_status", true));
  EXPECT_TRUE(runUntil([&] { return hasNotice(L"吹一吹无法开启") && hasNotice(L"无法打开摄像头设备"); }))
      << "no notice for a camera that cannot start";

  camera->failOpen = false;
  window->setMediaSenderForTesting(sender());
  window->onToolAction(L"blow");
  EXPECT_TRUE(window->isBlowOn());
  EXPECT_TRUE(StorageManager::instance().getBool("blow_status", false));
  window->onToolAction(L"blow");
  EXPECT_FALSE(window->isBlowOn());
  EXPECT_FALSE(StorageManager::instance().getBool("blow_status", true));
}

TEST_F(PadFormBDToolsTest, CapturedDataIsRefusedWhenEmptyAndDroppedWithoutASession) {
  PadFormBD* window = open();
  ASSERT_NE(window, nullptr);
  IDataSender* sink = window;
  const char frame[4] = {1, 2, 3, 4};
  // Null data and zero length are each refused with -1. Valid data gives 0 though no session takes
  // it, so a phone that is not connected does not look like an error to the caller.
  EXPECT_EQ(sink->sendAudioData(1, nullptr, 4), -1);
  EXPECT_EQ(sink->sendVideoData(1, frame, 0), -1);
  EXPECT_EQ(sink->sendAudioData(1, frame, 4), 0);
  EXPECT_EQ(sink->sendVideoData(1, frame, 4), 0);
}

}  // namespace
}  // namespace phone_test
