// The Qiracore phone window's input on the fixture's simulated Qiracore phone: keys as Android
// codes, mapped keys and the joystick as fingers, the navigation keys around a touch and the
// PC camera, and the event-sync master role. What the phone received is read back from the
// local service; the pointer bookkeeping from the window's own log lines.
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <mutex>

#include "core/global_data.h"
#include "core/storage_manager.h"
#include "core/time_utils.h"
#include "phone_fixture.h"
#include "platform/vendor/qiracore/qiracore.h"
#include "service/phones/phone_screen.h"
#include "session/pad_control_qir.h"

namespace phone_test {
namespace {

// Keeps the bare message text of each log line in memory, without time or level, for tests to
// search. The base's own mutex covers writing but not the readers added here, so the lines have a
// lock that both sides take.
class QirInputLogSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> matching(const std::string& part) {
    std::lock_guard<std::mutex> hold(linesLock_);
    std::vector<std::string> out;
    for (const auto& line : lines_) {
      if (line.find(part) != std::string::npos) out.push_back(line);
    }
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> hold(linesLock_);
    lines_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::lock_guard<std::mutex> hold(linesLock_);
    // The payload is a view into a buffer that may be gone after this call, so the text is copied.
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::mutex linesLock_;
  std::vector<std::string> lines_;
};

// A key message's data: repeat count 1 and the scan code.
LPARAM qirInputKeyData(int scanCode, bool up) {
  // Windows keeps the repeat count in the low 16 bits, the scan code from bit 16 on, and sets bits
  // 30 and 31 for a release. Scan code 30 gives 0x001E0001 for the press and 0xC01E0001 for the
  // release.
  return static_cast<LPARAM>(1u | (static_cast<unsigned>(scanCode) << 16) | (up ? 0xC0000000u : 0u));
}

// Drives a window on a simulated phone and checks it from two sides: phoneInput reads what the
// phone received, sink_ what the window logged. Text, plain keys and touches are mostly checked
// with the first, pointer ids with the second.
class QirInputTest : public PhoneTest {
 protected:
  // The log is read for the window's pointer bookkeeping. The logger changes only while no
  // thread of the suite runs: before the service starts and after it stops.
  static void SetUpTestSuite() {
    previousLogger_ = spdlog::default_logger();
    sink_ = std::make_shared<QirInputLogSink>();
    auto logger = std::make_shared<spdlog::logger>("qir-input-test", sink_);
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
    PhoneTest::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    PhoneTest::TearDownTestSuite();
    spdlog::set_default_logger(previousLogger_);
    previousLogger_.reset();
    sink_.reset();
  }

  void SetUp() override {
    PhoneTest::SetUp();
    // The sink is shared by the whole suite and tests count exact numbers of lines, so each test
    // starts with none.
    sink_->clear();
    utils::setTimeForTesting(1'700'000'000'000);
    auto& storage = StorageManager::instance();
    storage.setBool("open_keymap", false);
    // Layouts stay in the shared storage, so the ones an earlier test stored are cleared together
    // with the switch above.
    for (const char* key : {"key_config", "key_config_qir_portrait", "key_config_qir_landscape"}) {
      storage.setString(key, "");
    }
  }
  void TearDown() override {
    // The camera claim is kept in global data and would pass to the next test if the one that
    // takes it did not give it back.
    GlobalData::instance().captureClaim().release(kQirPad);
    PhoneTest::TearDown();
    utils::releaseTimeForTesting();
  }

  // The fixture's Qiracore phone in its window, playing.
  PadFormQir* openPlaying(int equipmentId = kQirId) {
    auto pad = addPad(equipmentId);
    PadFormQir* window = openWindow(pad);
    // ASSERT cannot be used in a method that returns a value, so failures are recorded with
    // EXPECT. Without a window the result is null and the caller's ASSERT ends the test; if the
    // session does not start, the window is still returned.
    EXPECT_NE(window, nullptr);
    if (!window) return nullptr;
    EXPECT_TRUE(playing(window));
    EXPECT_TRUE(runUntil([&] { return window->session() && window->session()->isRunning(); }));
    return window;
  }

  // Gives the whole input the service holds, so tests note the size beforehand and look past it.
  // Other kinds of line would shift those counts and are left out; the blank after "command 5"
  // keeps longer numbers starting with 5 from matching.
  std::vector<std::string> phoneInput(const std::string& padCode = kQirPad) {
    std::vector<std::string> out;
    const Json::Value reply = getService("/_test/phone/" + padCode + "/input");
    for (const auto& line : reply["data"]) {
      const std::string text = line.asString();
      if (text.rfind("touch", 0) == 0 || text.rfind("key", 0) == 0 || text.rfind("text", 0) == 0 ||
          text.rfind("command 16", 0) == 0 || text.rfind("command 5 ", 0) == 0) {
        out.push_back(text);
      }
    }
    return out;
  }
  // Waits until the phone has received `count` lines of input after `from`, and returns them.
  std::vector<std::string> waitForInput(std::size_t from, std::size_t count) {
    std::vector<std::string> lines;
    runUntil([&] {
      lines = phoneInput();
      return lines.size() >= from + count;
    });
    // Lines beyond count are returned too, so a comparison with the full list also catches an
    // extra one that has arrived. After a time-out the list is shorter, and min keeps the start
    // within it.
    return std::vector<std::string>(lines.begin() + static_cast<long>(std::min(from, lines.size())), lines.end());
  }
  // The phone's pixels of a point in a width x height touch area (the phone upright).
  static std::string phonePoint(int x, int y, int width, int height) {
    // Multiplies before dividing, in 64 bits, so the integer division loses less than a pixel: x =
    // 160 in an area 320 wide gives half of kScreenWidth, rounded down.
    return std::to_string(static_cast<long long>(x) * service::phones::kScreenWidth / width) + "," +
           std::to_string(static_cast<long long>(y) * service::phones::kScreenHeight / height);
  }

  void key(PadFormQir* window, UINT message, int vk, int scanCode = 0) {
    ui::headless::Send(window, message, static_cast<WPARAM>(vk),
                       qirInputKeyData(scanCode, message == WM_KEYUP || message == WM_SYSKEYUP));
  }
  void advanceBoth(std::chrono::milliseconds delta) {
    // The wall clock moves first, so a timer that fires inside advance already reads the new time.
    utils::advanceTimeForTesting(delta.count());
    advance(delta);
  }

  static inline std::shared_ptr<QirInputLogSink> sink_;
  static inline std::shared_ptr<spdlog::logger> previousLogger_;
};

TEST_F(QirInputTest, KeysGoToThePhoneAsItsKeyCodes) {
  PadFormQir* window = openPlaying();
  ASSERT_NE(window, nullptr);
  struct Case {
    // vk is the Windows key number and code the number expected at the phone: 13, Enter, becomes
    // 66. The digits and letters tried keep their number (65 stays 65), and 112, which has no
    // counterpart, is still sent, as -1.
    int vk;
    int code;
  } cases[] = {{8, 67},  {9, 61},  {13, 66}, {16, 59}, {17, 113}, {18, 57}, {32, 62},  {37, 21},
               {38, 19}, {39, 22}, {40, 20}, {46, 112}, {48, 48},  {57, 57}, {65, 65},  {90, 90}, {112, -1}};
  const std::size_t from = phoneInput().size();
  for (const auto& c : cases) {
    window->OnClickKeyDown(c.vk);
    window->OnClickKeyUp(c.vk);
  }
  const auto got = waitForInput(from, 2 * std::size(cases));
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    expected.push_back("key 0 0 " + std::to_string(c.code));
    expected.push_back("key 1 0 " + std::to_string(c.code));
  }
  EXPECT_EQ(got, expected);
}

TEST_F(QirInputTest, BackspaceGoesAsItsKeyAndTypedCharactersAsText) {
  PadFormQir* window = openPlaying();
  ASSERT_NE(window, nullptr);
  const std::size_t from = phoneInput().size();
  key(window, WM_KEYDOWN, 'A', 30);  // a letter reaches the phone as its character
  ui::headless::Send(window, WM_CHAR, L'a', qirInputKeyData(30, false));
  key(window, WM_KEYUP, 'A', 30);
  key(window, WM_KEYDOWN, 8, 14);
  ui::headless::Send(window, WM_CHAR, 8, qirInputKeyData(14, false));  // filtered by its scan code
  key(window, WM_KEYUP, 8, 14);
  ui::headless::Send(window, WM_CHAR, 0x16, qirInputKeyData(47, false));  // Ctrl+V is the paste, not text
  // Seven messages leave three lines: the press and release of A add nothing to its character, and
  // Backspace comes as a key with no text.
  EXPECT_EQ(waitForInput(from, 3), (std::vector<std::string>{"text a", "key 0 0 67", "key 1 0 67"}));
}

// The kit sends a key's character right after its press: a key the map takes is a touch only,
// with neither its character nor its key code, and the next key types again.
TEST_F(QirInputTest, AMappedKeySendsItsTouchAndNoText) {
  PadFormQir* window = openPlaying();
  ASSERT_NE(window, nullptr);
  auto& storage = StorageManager::instance();
  storage.setBool("open_keymap", true);
  storage.setString("key_config_qir_portrait", R"([{"type":2,"key":"J","cx":42,"px":0.5,"py":0.5}])");
  // The window opened before this layout was stored, so it has to read the storage again; the same
  // goes for the layouts stored in the tests below.
  window->loadKeymap();
  const std::size_t from = phoneInput().size();
  key(window, WM_KEYDOWN, 'J', 36);
  ui::headless::Send(window, WM_CHAR, L'j', qirInputKeyData(36, false));
  key(window, WM_KEYUP, 'J', 36);
  key(window, WM_KEYDOWN, 'K', 37);
  ui::headless::Send(window, WM_CHAR, L'k', qirInputKeyData(37, false));
  key(window, WM_KEYUP, 'K', 37);
  const auto lines = waitForInput(from, 3);
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0].rfind("touch 0 ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("touch 1", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "text k");
}

TEST_F(QirInputTest, TheJoystickPressesAtItsCentreAndPushesTowardsEachHeldDirection) {
  PadFormQir* window = openPlaying();
  ASSERT_NE(window, nullptr);
  auto& storage = StorageManager::instance();
  storage.setBool("open_keymap", true);
  storage.setString("key_config_qir_portrait",
                    R"([{"type":1,"key":"W|S|A|D","left":0,"top":0,"cx":140,"cy":140,"px":0.5,"py":0.5,"scale":1}])");
  window->loadKeymap();
  const int w = window->videoAreaWidth(), h = window->videoAreaHeight();
  const int cx = w / 2, cy = h / 2;
  const std::size_t from = phoneInput().size();
  key(window, WM_KEYDOWN, 'W');
  key(window, WM_KEYDOWN, 'W');  // a repeat moves nothing
  key(window, WM_KEYDOWN, 'D');
  key(window, WM_KEYUP, 'W');
  key(window, WM_KEYUP, 'D');
  auto at = [&](int x, int y) { return phonePoint(x, y, w, h); };
  // The push is half of cx, 140 / 2 = 70. W presses at the centre and moves up by 70, D adds 70 to
  // the right, releasing W leaves the push to the right, and releasing D first returns to the
  // centre and then lifts. That makes six lines; the repeated W adds none.
  EXPECT_EQ(waitForInput(from, 6), (std::vector<std::string>{
                                       "touch 0 0:" + at(cx, cy),
                                       "touch 2 0:" + at(cx, cy - 70),
                                       "touch 2 0:" + at(cx + 70, cy - 70),
                                       "touch 2 0:" + at(cx + 70, cy),
                                       "touch 2 0:" + at(cx, cy),
                                       "touch 1 0:" + at(cx, cy),
                                   }));
}

TEST_F(QirInputTest, HeldKeysGetPointerIdsFromZeroAndASixthIsDropped) {
  PadFormQir* window = openPlaying();
  ASSERT_NE(window, nullptr);
  auto& storage = StorageManager::instance();
  storage.setBool("open_keymap", true);
  std::string layout = "[";
  const char* names[] = {"1", "2", "3", "4", "5", "6"};
  // Puts the keys 1 to 6 side by side at px 0.1 to 0.6; i + 1 supplies the digit after "0.". The
  // window tracks five fingers, so the sixth key finds no free id.
  for (int i = 0; i < 6; ++i) {
    layout += std::string(i ? "," : "") + R"({"type":2,"key":")" + names[i] +
              R"(","cx":60,"cy":60,"px":0.)" + std::to_string(i + 1) + R"(,"py":0.5})";
  }
  storage.setString("key_config_qir_portrait", layout + "]");
  window->loadKeymap();
  for (const char* name : names) key(window, WM_KEYDOWN, name[0]);
  // Takes the newest send logged for the key, from "ids=" on, or nothing if the key has not sent.
  // The list has five places and unused ones read 0, so [0,0,0,0,0] is one finger with id 0 and
  // [0,1,0,0,0] is two fingers.
  auto ids = [&](const char* key) {
    auto lines = sink_->matching(std::string("PadFormQir::sendMultiTouch key=") + key + " action=");
    return lines.empty() ? std::string() : lines.back().substr(lines.back().find("ids="));
  };
  EXPECT_NE(ids("1").find("ids=[0,0,0,0,0]"), std::string::npos);
  EXPECT_NE(ids("2").find("ids=[0,1,0,0,0]"), std::string::npos);
  EXPECT_NE(ids("5").find("ids=[0,1,2,3,4]"), std::string::npos);
  EXPECT_EQ(sink_->matching("PadFormQir::sendMultiTouch dropped key=6").size(), 1u);
  EXPECT_TRUE(ids("6").empty());
  // The dropped key's release lifts nothing; the others go up one by one.
  key(window, WM_KEYUP, '6');
  EXPECT_TRUE(ids("6").empty());
  for (const char* name : {"2", "3", "4", "5"}) key(window, WM_KEYUP, name[0]);
  EXPECT_EQ(sink_->matching("branch=single key=5 sendAction=2").size(), 1u);  // "1" moves alone
  key(window, WM_KEYUP, '1');
  EXPECT_EQ(sink_->matching("branch=last_up key=1").size(), 1u);
  // All are up: the next key starts again at id 0.
  key(window, WM_KEYDOWN, '3');
  EXPECT_NE(ids("3").find("ids=[0,0,0,0,0]"), std::string::npos);
}

TEST_F(QirInputTest, LosingTheKeyboardLiftsHeldKeysAndTheJoystick) {
  PadFormQir* window = openPlaying();
  ASSERT_NE(window, nullptr);
  auto& storage = StorageManager::instance();
  storage.setBool("open_keymap", true);
  storage.setString("key_config_qir_portrait",
                    R"([{"type":1,"key":"","cx":140,"px":0.5,"py":0.5,"scale":1},)"
                    R"({"type":2,"key":"J","cx":60,"px":0.25,"py":0.25}])");
  window->loadKeymap();
  key(window, WM_KEYDOWN, 'J');
  key(window, WM_KEYDOWN, 'A');
  // Once a window is inactive the system sends key releases elsewhere, so the window has to lift
  // its fingers by itself, or they would stay down on the phone.
  ui::headless::Send(window, WM_ACTIVATE, WA_INACTIVE, 0);
  EXPECT_EQ(sink_->matching("branch=last_up").size(), 1u);
  // The releases that follow after the user comes back send nothing more.
  const auto sent = sink_->matching("PadFormQir::sendMultiTouch key=").size();
  key(window, WM_KEYUP, 'J');
  key(window, WM_KEYUP, 'A');
  EXPECT_EQ(sink_->matching("PadFormQir::sendMultiTouch key=").size(), sent);
  // A new press starts the joystick afresh with a down at its centre.
  key(window, WM_KEYDOWN, 'A');
  // Two in all: the press of the first A and this one. A joystick still counted as held would have
  // sent a move, action 2, and left the count at 1.
  EXPECT_EQ(sink_->matching("key=W|S|A|D action=0").size(), 2u);
}

TEST_F(QirInputTest, AKeyOfAPortraitWindowOnALandscapePhoneIsTurned) {
  PadFormQir* window = openPlaying();
  ASSERT_NE(window, nullptr);
  auto& storage = StorageManager::instance();
  storage.setBool("open_keymap", true);
  storage.setString("key_config_qir_portrait", R"([{"type":2,"key":"K","cx":60,"px":0.25,"py":0.5}])");
  Json::Value turn;
  turn["degrees"] = 270;
  ASSERT_TRUE(postService("/_test/phone/" + std::string(kQirPad) + "/rotate", turn));
  ASSERT_TRUE(runUntil([&] { return window->session()->isPortrait() == 0; }));
  window->setScreenMode(1);
  window->loadKeymap();
  const int w = window->videoAreaWidth(), h = window->videoAreaHeight();
  key(window, WM_KEYDOWN, 'K');
  // The turn swaps the axes: the distance from the top becomes x, counted from the far end, and
  // the distance from the left becomes y. In a 320 x 568 area px 0.25 and py 0.5 give x = 568 -
  // 284 = 284 and y = 80, with width and height swapped as well.
  const int x = h - static_cast<int>(0.5f * static_cast<float>(h)), y = static_cast<int>(0.25f * static_cast<float>(w));
  EXPECT_EQ(sink_->matching("key=K action=0 totalCount=1 x=" + std::to_string(x) + " y=" + std::to_string(y) +
                            " width=" + std::to_string(h) + " height=" + std::to_string(w))
                .size(),
            1u);
  if (w == 320 && h == 568) EXPECT_EQ(std::make_pair(x, y), std::make_pair(284, 80));
  turn["degrees"] = 0;
  postService("/_test/phone/" + std::string(kQirPad) + "/rotate", turn);
}

TEST_F(QirInputTest, HomeDuringATouchLiftsItFirstAndHoldsTouchesOff) {
  PadFormQir* window = openPlaying();
  ASSERT_NE(window, nullptr);
  const std::size_t from = phoneInput().size();
  window->onTouchEvent(0, 100, 200, 320, 568, 0);
  // Home finds the touch still down, so the window lifts it at its last point before sending the
  // key; in the other order the phone would get the key with a finger still down.
  window->onHomeClick();
  window->onTouchEvent(2, 100, 200, 320, 568, 0);  // held off, though it ends the touch
  // The hold lasts 400 ms: at 399 ms a touch is still ignored, one millisecond later it goes
  // through.
  advanceBoth(std::chrono::milliseconds(399));
  window->onTouchEvent(0, 10, 10, 320, 568, 0);
  advanceBoth(std::chrono::milliseconds(1));
  window->onTouchEvent(0, 20, 30, 320, 568, 0);
  EXPECT_EQ(waitForInput(from, 4), (std::vector<std::string>{"touch 0 0:" + phonePoint(100, 200, 320, 568),
                                                              "touch 1 0:" + phonePoint(100, 200, 320, 568),
                                                              "key 3 0 3", "touch 0 0:" + phonePoint(20, 30, 320, 568)}));
  EXPECT_EQ(sink_->matching("PadFormQir::onTouchEvent ignore suppressed").size(), 2u);
}

TEST_F(QirInputTest, HomeWithThePcCameraSendsTheKeyLaterAndTakesTheCameraBack) {
  PadFormQir* window = openPlaying();
  ASSERT_NE(window, nullptr);
  // With the PC camera claimed, Home takes a longer route than in the test above: the key goes at
  // 250 ms, the camera is published again at 1200 ms, and touches pass from 1500 ms. The steps
  // below stop 1 ms before each of these and then right at it.
  ASSERT_TRUE(GlobalData::instance().captureClaim().take(kQirPad, true, true));
  const std::size_t from = phoneInput().size();
  window->onHomeClick();
  advanceBoth(std::chrono::milliseconds(249));
  EXPECT_EQ(phoneInput().size(), from);
  advanceBoth(std::chrono::milliseconds(1));
  EXPECT_EQ(waitForInput(from, 1), (std::vector<std::string>{"key 3 0 3"}));
  advanceBoth(std::chrono::milliseconds(949));
  window->onTouchEvent(0, 10, 10, 320, 568, 0);  // 1199 ms: still held off
  EXPECT_EQ(phoneInput().size(), from + 1);
  advanceBoth(std::chrono::milliseconds(1));
  EXPECT_EQ(waitForInput(from, 2).back(), "command 16 1 ");  // the camera is published again
  advanceBoth(std::chrono::milliseconds(299));
  window->onTouchEvent(0, 10, 10, 320, 568, 0);  // 1499 ms
  advanceBoth(std::chrono::milliseconds(1));
  window->onTouchEvent(0, 20, 30, 320, 568, 0);
  EXPECT_EQ(waitForInput(from, 3).back(), "touch 0 0:" + phonePoint(20, 30, 320, 568));
  // Three lines in all: the key, the camera command and the last touch. The touches at 1199 and
  // 1499 ms do not reach the phone.
  EXPECT_EQ(phoneInput().size(), from + 3);
}

TEST_F(QirInputTest, TheWheelGoesAsOneStepAtItsPoint) {
  PadFormQir* window = openPlaying();
  ASSERT_NE(window, nullptr);
  const std::size_t from = phoneInput().size();
  // For action 3 the arguments change meaning: the second is the wheel's turn and the last the x
  // position, so -120 at x = 50, y = 80 becomes "command 5 -1 0 50 80 320 568". The turn is cut to
  // its direction, and 0 counts as -1.
  window->onTouchEvent(3, -120, 80, 320, 568, 50);
  window->onTouchEvent(3, 0, 80, 320, 568, 50);
  window->onTouchEvent(3, 120, 80, 320, 568, 50);
  EXPECT_EQ(waitForInput(from, 3), (std::vector<std::string>{"command 5 -1 0 50 80 320 568",
                                                              "command 5 -1 0 50 80 320 568",
                                                              "command 5 1 0 50 80 320 568"}));
}

TEST_F(QirInputTest, TheEditorShowsThisWindowsOwnLayout) {
  PadFormQir* window = openPlaying();
  ASSERT_NE(window, nullptr);
  auto& storage = StorageManager::instance();
  storage.setString("key_config_qir_portrait", R"([{"type":2,"key":"P","cx":60,"px":0.3,"py":0.3}])");
  storage.setString("key_config_qir_landscape",
                    R"([{"type":2,"key":"L","cx":60,"px":0.3,"py":0.3},{"type":2,"key":"M","cx":60,"px":0.6,"py":0.6}])");
  window->loadKeymap();
  // Another window loads its layout last (the landscape one, say).
  auto& shared = GlobalData::instance().keymapConfig();
  shared.clear();
  for (const auto& item : parseKeymapLayout(storage.getString("key_config_qir_landscape", ""))) {
    shared.push_back(std::make_shared<::KeyMapItem>(item));
  }
  // The editor has to load this window's layout first. If it worked on the shared list as found,
  // saveKeymap would write L and M over the portrait layout.
  window->openKeymapEditor();
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0]->key, "P");
  window->saveKeymap();
  const auto saved = parseKeymapLayout(storage.getString("key_config_qir_portrait", ""));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].key, "P");
  EXPECT_EQ(parseKeymapLayout(storage.getString("key_config_qir_landscape", "")).size(), 2u);
}

TEST_F(QirInputTest, TheMastersWindowHandsTheRoleToTheFirstTickedPlayingQiracorePhone) {
  const int ids[] = {kQirId, 216, 236};
  std::vector<PadFormQir*> windows;
  for (int id : ids) {
    PadFormQir* w = openPlaying(id);
    ASSERT_NE(w, nullptr);
    // The three windows are all ticked, so what makes the role pass over the second one later is
    // its status.
    w->padInfo()->selected = true;
    windows.push_back(w);
  }
  Json::Value body;
  for (PadFormQir* w : windows) body["pads"].append(w->getPadCode());
  ASSERT_TRUE(postService("/_test/eventSync", body));
  auto* group = qiracore::GroupControl::instance();
  ASSERT_TRUE(runUntil([&] { return group->isEventSync(); }));
  GlobalData::instance().viewState()->syncRunning = 1;
  // The first touch of a ticked window claims the empty master role.
  windows[0]->onTouchEvent(0, 10, 10, 320, 568, 0);
  ASSERT_TRUE(runUntil([&] { return group->isEventSyncMaster(kQirPad); }));
  EXPECT_EQ(GlobalData::instance().viewState()->syncMasterPadCode, kQirPad);
  // The second device's phone is off billing: the role passes over it.
  windows[1]->padInfo()->status = 2;
  // Closing the master's window starts the search for the next one. Both the group's master and
  // the code kept in viewState have to follow, as checked below.
  closeWindow(windows[0]);
  EXPECT_TRUE(runUntil([&] { return group->isEventSyncMaster("QR0000236"); }))
      << "event sync " << group->isEventSync() << ", no master " << group->isEventSyncMasterEmpty()
      << ", the old master still " << group->isEventSyncMaster(kQirPad) << ", the next window open "
      << windows[2]->padInfo()->largeWindowOpen << " with the phone at " << windows[2]->padInfo()->cvmStatus;
  EXPECT_EQ(GlobalData::instance().viewState()->syncMasterPadCode, "QR0000236");
  GlobalData::instance().viewState()->syncRunning = 0;
  postService("/_test/eventSync", Json::Value(Json::objectValue));  // no pads: the sync ends
}

// The stored layouts as the Qiracore window takes them.
namespace keymap_suite {

// Inside this namespace plain KeyMapItem means this fixture and hides the layout type of that name
// at global scope; write ::KeyMapItem for that one.
class KeyMapItem : public QirInputTest {
 protected:
  void load(PadFormQir* window, const std::string& portraitText, const std::string& landscapeText,
            const std::string& legacyText) {
    auto& storage = StorageManager::instance();
    storage.setString("key_config_qir_portrait", portraitText);
    storage.setString("key_config_qir_landscape", landscapeText);
    storage.setString("key_config", legacyText);
    window->loadKeymap();
  }
  std::vector<std::string> loadedKeys() {
    std::vector<std::string> keys;
    for (const auto& item : GlobalData::instance().keymapConfig()) keys.push_back(item->key);
    return keys;
  }
};

TEST_F(KeyMapItem, TheJoysticksPushComesFromItsWidthThenItsScale) {
  PadFormQir* window = openPlaying();
  ASSERT_NE(window, nullptr);
  // A width above 0 decides, halved: 140 gives 70 and 210 gives 105. With width 0 the scale
  // multiplies 70, so 2.0 gives 140, while a scale of 0 counts as 1 and gives 70.
  struct Case {
    const char* entry;
    int offset;
  } cases[] = {
      {R"({"type":1,"key":"W|S|A|D","cx":140,"scale":1})", 70},
      {R"({"type":1,"key":"W|S|A|D","cx":0,"scale":2.0})", 140},
      {R"({"type":1,"key":"W|S|A|D","cx":0,"scale":0})", 70},
      {R"({"type":1,"key":"W|S|A|D","cx":210})", 105},
  };
  for (const auto& c : cases) {
    load(window, std::string("[") + c.entry + "]", "", "");
    EXPECT_EQ(window->wsadOffset(), c.offset) << c.entry;
  }
}

TEST_F(KeyMapItem, EachOrientationHasItsLayoutAndTheLegacyOneOnlyWhenNeitherIsStored) {
  PadFormQir* window = openPlaying();
  ASSERT_NE(window, nullptr);
  const std::string legacy = R"([{"type":2,"key":"G","px":0.5,"py":0.5}])";
  const std::string landscape = R"([{"type":2,"key":"L","px":0.5,"py":0.5}])";
  load(window, "", landscape, legacy);
  // A layout stored for the other orientation is enough to rule out the legacy one, so the list
  // stays empty.
  EXPECT_TRUE(loadedKeys().empty()) << "a portrait window with only a landscape layout";
  load(window, "", "", legacy);
  EXPECT_EQ(loadedKeys(), (std::vector<std::string>{"G"}));
  window->setScreenMode(0);
  load(window, "", landscape, legacy);
  EXPECT_EQ(loadedKeys(), (std::vector<std::string>{"L"}));
  // Text that cannot be parsed still counts as stored, so it does not bring the legacy layout
  // back.
  load(window, "", "not json", legacy);
  EXPECT_TRUE(loadedKeys().empty());
  window->setScreenMode(1);
}

TEST_F(KeyMapItem, OnlyCharacterAndArrowNamesFireInTheQiracoreWindow) {
  PadFormQir* window = openPlaying();
  ASSERT_NE(window, nullptr);
  StorageManager::instance().setBool("open_keymap", true);
  load(window,
       R"([{"type":2,"key":"SPACE","px":0.1,"py":0.1},{"type":2,"key":"F1","px":0.2,"py":0.2},)"
       R"({"type":2,"key":"↑","px":0.3,"py":0.3},{"type":2,"key":"7","px":0.4,"py":0.4}])",
       "", "");
  struct Case {
    int vk;
    const char* name;
    bool fires;
  } cases[] = {{32, "SPACE", false}, {112, "F1", false}, {38, "↑", true}, {'7', "7", true}};
  for (const auto& c : cases) {
    key(window, WM_KEYDOWN, c.vk);
    key(window, WM_KEYUP, c.vk);
    // A key that fires logs two sends, press and release; the others log none. SPACE and F1 are in
    // the layout and are pressed like the rest, so it is their names that keep them from firing.
    EXPECT_EQ(sink_->matching(std::string("PadFormQir::sendMultiTouch key=") + c.name + " action=").size(),
              c.fires ? 2u : 0u)
        << c.name;
  }
}

}  // namespace keymap_suite

}  // namespace
}  // namespace phone_test
