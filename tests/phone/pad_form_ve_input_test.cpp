// The Volcano phone window's input on the fixture's simulated Volcano phone: overlay touches at
// the phone's pixels, the recorded upright coordinates, mapped keys and the joystick as fingers,
// the keys that reach the phone as Android codes or as text, the paste and the hot keys. What
// the phone received is read back from the local service.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/storage_manager.h"
#include "macrofile/evr_format.h"
#include "macrofile/macro_files.h"
#include "net/upload_manager.h"
#include "phone/pad_form_ve.h"
#include "phone_fixture.h"
#include "platform/kit/label.h"
#include "platform/win/clipboard.h"
#include "platform/win/key_state.h"
#include "platform/win/virtual_keys.h"
#include "service/phones/phone_link_server.h"
#include "service/phones/phone_screen.h"
#include "service/phones/simulated_phone.h"
#include "service/service.h"
#include "session/pad_control_ve.h"
#include "tests/support/display_lock.h"

namespace phone_test {
namespace {

// Id and pad code name the same device: the id finds its window, the code finds its phone in the
// service.
constexpr int kVeInputId = 102;
constexpr const char* kVeInputPad = "VE0000102";

// Builds the lParam of a key message as Windows lays it out: repeat count 1 in the low word, the
// scan code from bit 16, and for a release bits 30 and 31 set. Scan code 15 gives 0x000F0001 for
// the press and 0xC00F0001 for the release.
LPARAM veInputKeyData(int scanCode, bool up) {
  return static_cast<LPARAM>(1u | (static_cast<unsigned>(scanCode) << 16) | (up ? 0xC0000000u : 0u));
}

// Input goes in at the window, as touch calls or window messages, travels over the Volcano session
// to the simulated phone, and is read back as text lines from the service's log. The log keeps
// growing during a test, so a test notes its length first and then looks at what came after that
// mark. Sending is asynchronous: waitForInput is for lines that must come, settledInput for those
// that must not.
class PadFormVEInputTest : public PhoneTest {
 protected:

  std::shared_ptr<PadInfo> veinputPad(bool withSession) {
    auto pad = addPad(kVeInputId);
    if (withSession) addVolcanoSession(pad);
    return pad;
  }
  // The services are copied, so an upload manager given here applies to this window alone. The
  // result is null when no window appears in time, which callers check before using it.
  PadFormVE* veinputOpen(const std::shared_ptr<PadInfo>& pad, UploadManager* uploads = nullptr) {
    PhoneWindowServices s = services();
    s.uploads = uploads;
    PadFormVE::SingletonShowWithResolution(pad, s);
    PadFormVE* window = nullptr;
    runUntil([&] { return (window = PadFormVE::findWindow(pad->equipmentId)) != nullptr; });
    return window;
  }
  void SetUp() override {
    PhoneTest::SetUp();
    // The settings live in a singleton and would carry over from one test to the next. Each test
    // starts with the key map off and empty, direction 0 and no switching hot keys.
    auto& storage = StorageManager::instance();
    storage.setBool("open_keymap", false);
    storage.setString("key_config", "[]");
    storage.setInt("screen_direction", 0);
    storage.setString("upper", "");
    storage.setString("below", "");
  }
  void TearDown() override {
    // Some tests end with the left Ctrl still recorded as down. The key state is shared by the
    // whole program, so it is cleared here.
    win::ResetKeyState();
    PhoneTest::TearDown();
  }

  PadFormVE* openPlaying(UploadManager* uploads = nullptr) {
    PadFormVE* window = veinputOpen(veinputPad(true), uploads);
    if (window) {
      // An EXPECT, because a fatal ASSERT cannot be used in a function that returns a value.
      EXPECT_TRUE(playing(window));
    }
    return window;
  }

  // Gives the phone's touch, key and text lines in the order they arrived. Other log lines are
  // left out, so positions and counts refer to input alone.
  std::vector<std::string> phoneInput() {
    std::vector<std::string> out;
    const Json::Value reply = getService(std::string("/_test/phone/") + kVeInputPad + "/input");
    for (const auto& line : reply["data"]) {
      const std::string text = line.asString();
      if (text.rfind("touch", 0) == 0 || text.rfind("key", 0) == 0 || text.rfind("text", 0) == 0) out.push_back(text);
    }
    return out;
  }
  // Waits until count lines have come after position from, then returns everything after it, which
  // may be more than count. After a timeout the result is shorter or empty, so callers check its
  // size before indexing.
  std::vector<std::string> waitForInput(std::size_t from, std::size_t count) {
    std::vector<std::string> lines;
    runUntil([&] {
      lines = phoneInput();
      return lines.size() >= from + count;
    });
    // The start is capped at the end of the log: with from at 5 and three lines logged, the result
    // is empty and not a range past the end.
    return std::vector<std::string>(lines.begin() + static_cast<long>(std::min(from, lines.size())), lines.end());
  }
  // Input that should not come: waits a moment and gives what did.
  std::vector<std::string> settledInput(std::size_t from) {
    runUntil([] { return false; }, std::chrono::milliseconds(300));
    // A count of 0 adds no further wait for new lines.
    return waitForInput(from, 0);
  }
  // Turns the 0 to 65535 units sent over the link into the phone's upright pixels, cutting
  // fractions as integer division does. 32767 lands just under the middle of the screen.
  static std::string phonePoint(int phoneX, int phoneY) {
    return std::to_string(static_cast<long long>(phoneX) * service::phones::kScreenWidth / 65535) + "," +
           std::to_string(static_cast<long long>(phoneY) * service::phones::kScreenHeight / 65535);
  }
  // Sends the key message alone, without the WM_CHAR that a real keyboard's letter would bring.
  // Tests that need the character send it themselves.
  void key(PadFormVE* window, UINT message, WPARAM vk, int scanCode = 0) {
    ui::headless::Send(window, message, vk, veInputKeyData(scanCode, message == WM_KEYUP || message == WM_SYSKEYUP));
  }
  // Only stores the switch and the list. The tests call loadKeymap on the open window so that it
  // takes the list up.
  void setKeymap(const std::string& json) {
    StorageManager::instance().setBool("open_keymap", true);
    StorageManager::instance().setString("key_config", json);
  }
};

TEST_F(PadFormVEInputTest, ClickAndDragArriveAtThePhonesPixels) {
  PadFormVE* window = openPlaying();
  ASSERT_NE(window, nullptr);
  const std::size_t before = phoneInput().size();
  window->onTouchEvent(0, 160, 284, 320, 568, 0);
  window->onTouchEvent(1, 200, 300, 320, 568, 0);
  window->onTouchEvent(2, 240, 320, 320, 568, 0);
  const auto lines = waitForInput(before, 3);
  ASSERT_EQ(lines.size(), 3u);
  // 160 / 320 and 284 / 568 are both a half, and half of 65535 cut to a whole number is 32767.
  EXPECT_EQ(lines[0], "touch 0 0:" + phonePoint(32767, 32767));
  EXPECT_EQ(lines[1], "touch 2 0:" + phonePoint(40959, 34614));
  // The up goes where the pointer last was.
  EXPECT_EQ(lines[2], "touch 1 0:" + phonePoint(40959, 34614));

  // A move or up without a press, and an empty picture, send nothing.
  window->onTouchEvent(1, 10, 10, 320, 568, 0);
  window->onTouchEvent(2, 10, 10, 320, 568, 0);
  window->onTouchEvent(0, 10, 10, 0, 568, 0);
  EXPECT_TRUE(settledInput(before + 3).empty());
}

TEST_F(PadFormVEInputTest, WithTheKeyMapOnAPressGoesAsATouchUntilItsRelease) {
  PadFormVE* window = openPlaying();
  ASSERT_NE(window, nullptr);
  StorageManager::instance().setBool("open_keymap", true);
  const std::size_t before = phoneInput().size();
  window->onTouchEvent(0, 160, 284, 320, 568, 0);
  // Switching the setting off during the press keeps the path of the press.
  StorageManager::instance().setBool("open_keymap", false);
  window->onTouchEvent(2, 160, 284, 320, 568, 0);
  const auto lines = waitForInput(before, 2);
  ASSERT_EQ(lines.size(), 2u);
  // The pointer stays finger 0 with the key map on as well. Mapped keys start at finger 1.
  EXPECT_EQ(lines[0], "touch 0 0:" + phonePoint(32767, 32767));
  EXPECT_EQ(lines[1], "touch 1 0:" + phonePoint(32767, 32767));
}

TEST_F(PadFormVEInputTest, MappedKeysUseSlotsOneToFourAndRepeatsSendOneDown) {
  setKeymap(R"([{"type":2,"key":"Q","px":0.5,"py":0.5},{"type":2,"key":"E","px":0.25,"py":0.25},)"
            R"({"type":2,"key":"R","px":0.75,"py":0.75},{"type":2,"key":"T","px":0.1,"py":0.1},)"
            R"({"type":2,"key":"Y","px":0.9,"py":0.9}])");
  PadFormVE* window = openPlaying();
  ASSERT_NE(window, nullptr);
  window->loadKeymap();
  const std::size_t before = phoneInput().size();
  // Three presses without a release stand for a key held down until it repeats, and one touch must
  // come of them.
  for (int repeat = 0; repeat < 3; ++repeat) key(window, WM_KEYDOWN, 'Q');
  for (WPARAM vk : {'E', 'R', 'T'}) key(window, WM_KEYDOWN, vk);
  // A fifth key finds no slot: nothing is sent and it is not held.
  key(window, WM_KEYDOWN, 'Y');
  auto lines = waitForInput(before, 4);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("touch 0 1:", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("touch 0 2:", 0), 0u) << lines[1];
  EXPECT_EQ(lines[3].rfind("touch 0 4:", 0), 0u) << lines[3];
  // Reads again after a pause: a late repeat of Q or a touch for Y would make it more than four.
  EXPECT_EQ(settledInput(before).size(), 4u);

  key(window, WM_KEYUP, 'Q');
  lines = waitForInput(before + 4, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("touch 1 1:", 0), 0u) << lines[0];
  // The slot it freed takes the next key.
  key(window, WM_KEYDOWN, 'Y');
  lines = waitForInput(before + 5, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("touch 0 1:", 0), 0u) << lines[0];

  // Losing activation lifts every finger still down.
  ui::headless::Deactivate(window);
  lines = waitForInput(before + 6, 4);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("touch 1 ", 0) == 0; }),
            4);
}

TEST_F(PadFormVEInputTest, JoystickPushesFromItsCentreAndLiftsThereWhenReleased) {
  // No "scale": cx / 140 = 1. The centre is at (160, 284) of the 320 x 568 frame.
  setKeymap(R"([{"type":1,"key":"W|S|A|D","cx":140,"px":0.5,"py":0.5}])");
  PadFormVE* window = openPlaying();
  ASSERT_NE(window, nullptr);
  window->loadKeymap();
  // Taken from the window and not assumed, so the expected points follow the frame actually shown.
  const int w = window->videoAreaWidth(), h = window->videoAreaHeight();
  ASSERT_GT(w, 0);
  const int cx = w / 2, cy = h / 2;
  // Goes through the same two roundings as the input: frame pixel to link units, cut to an
  // integer, then link units to phone pixels. Leaving one out could shift a point by a pixel.
  auto at = [&](int x, int y) {
    return phonePoint(static_cast<int>(static_cast<float>(x) / static_cast<float>(w) * 65535),
                      static_cast<int>(static_cast<float>(y) / static_cast<float>(h) * 65535));
  };
  const std::size_t before = phoneInput().size();
  key(window, WM_KEYDOWN, 'W');
  key(window, WM_KEYDOWN, 'W');  // a repeat sets nothing again
  key(window, WM_KEYDOWN, 'A');
  key(window, WM_KEYUP, 'W');
  key(window, WM_KEYUP, 'A');
  key(window, WM_KEYUP, 'D');  // a direction not held is still the joystick's
  const auto lines = waitForInput(before, 6);
  // W puts the finger down at the centre and then moves it 80 up, which are two lines. A makes it
  // a diagonal, releasing W leaves the push to the left, and releasing A moves back to the centre
  // before lifting there. The repeated W and the release of D add nothing.
  const std::vector<std::string> expected = {
      "touch 0 1:" + at(cx, cy),           "touch 2 1:" + at(cx, cy - 80),      "touch 2 1:" + at(cx - 80, cy - 80),
      "touch 2 1:" + at(cx - 80, cy),      "touch 2 1:" + at(cx, cy),           "touch 1 1:" + at(cx, cy)};
  EXPECT_EQ(lines, expected);
}

TEST_F(PadFormVEInputTest, AJoystickTextOfTwoNamesLeavesTheOtherKeysToThePhone) {
  setKeymap(R"([{"type":1,"key":"W|S","cx":140,"px":0.5,"py":0.5}])");
  PadFormVE* window = openPlaying();
  ASSERT_NE(window, nullptr);
  window->loadKeymap();
  const std::size_t before = phoneInput().size();
  // A is no part of this joystick and produces no line here: letters reach the phone as text
  // through WM_CHAR, which key() does not send. Both lines awaited below therefore come from S,
  // the down at the centre and the push.
  key(window, WM_KEYDOWN, 'A');
  key(window, WM_KEYUP, 'A');
  key(window, WM_KEYDOWN, 'S');
  const auto lines = waitForInput(before, 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("touch 0 1:", 0), 0u) << lines[0];
}

// The kit sends a key's character right after its press: a key the map takes is a touch only.
TEST_F(PadFormVEInputTest, AMappedKeySendsItsTouchAndNoText) {
  setKeymap(R"([{"type":2,"key":"J","px":0.5,"py":0.5}])");
  PadFormVE* window = openPlaying();
  ASSERT_NE(window, nullptr);
  window->loadKeymap();
  const std::size_t before = phoneInput().size();
  key(window, WM_KEYDOWN, 'J', 36);
  // The character that follows a press is sent by hand. The map has already taken J, so this one
  // must be swallowed.
  ui::headless::Send(window, WM_CHAR, L'j', veInputKeyData(36, false));
  key(window, WM_KEYUP, 'J', 36);
  ui::headless::TypeText(window, L"k");
  const auto lines = waitForInput(before, 3);
  // The touch down, the touch up and the k. A j that slipped through would make four.
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0].rfind("touch 0 ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("touch 1 ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "text k");
}

TEST_F(PadFormVEInputTest, KeysReachThePhoneAsAndroidCodesOnceAndCharactersAsText) {
  PadFormVE* window = openPlaying();
  ASSERT_NE(window, nullptr);
  const std::size_t before = phoneInput().size();
  key(window, WM_KEYDOWN, win::VK_TAB, 15);
  key(window, WM_KEYUP, win::VK_TAB, 15);
  key(window, WM_KEYDOWN, win::VK_RETURN, 28);
  // Enter goes out as a key code, so the carriage return that follows must not arrive as text as
  // well.
  ui::headless::Send(window, WM_CHAR, L'\r', veInputKeyData(28, false));
  key(window, WM_KEYUP, win::VK_RETURN, 28);
  key(window, WM_KEYDOWN, win::VK_UP, 72);
  key(window, WM_KEYUP, win::VK_UP, 72);
  ui::headless::TypeText(window, L"a");
  const auto lines = waitForInput(before, 7);
  // In each key line the first number is 0 for down and 1 for up, and the last is the Android key
  // code: 61 is Tab, 66 Enter and 19 the up arrow.
  const std::vector<std::string> expected = {"key 0 0 61", "key 1 0 61", "key 0 0 66", "key 1 0 66",
                                             "key 0 0 19", "key 1 0 19", "text a"};
  EXPECT_EQ(lines, expected);
}

TEST_F(PadFormVEInputTest, CtrlHotKeysAndThePaste) {
  DisplayLock clipboard;  // the X clipboard is shared with test programs running beside this one
  PadFormVE* window = openPlaying();
  ASSERT_NE(window, nullptr);
  StorageManager::instance().setString("upper", "↑");
  win::SetClipboardText(L"粘贴");
  const std::size_t before = phoneInput().size();
  // Ctrl is recorded as held and stays so for the rest of the test, so both presses of V are made
  // with Ctrl down.
  win::RecordKeyTransition(win::VK_LCONTROL, true);
  key(window, WM_KEYDOWN, 'V', 47);
  auto lines = waitForInput(before, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "text 粘贴");

  // With the key map on and the left Ctrl mapped, Ctrl+V is not a paste.
  setKeymap(R"([{"type":2,"key":"LCTRL","px":0.5,"py":0.5}])");
  window->loadKeymap();
  key(window, WM_KEYDOWN, 'V', 47);
  // Counted from the same mark as before, so the one line is the first paste and the second V has
  // added nothing.
  EXPECT_EQ(settledInput(before).size(), 1u);
}

TEST_F(PadFormVEInputTest, WithASidePanelOpenNoKeyOrCharacterReachesThePhone) {
  PadFormVE* window = openPlaying();
  ASSERT_NE(window, nullptr);
  // Opens a side panel, which takes over the keyboard while it is shown.
  window->onToolAction(L"keyboard");
  const std::size_t before = phoneInput().size();
  key(window, WM_KEYDOWN, win::VK_TAB, 15);
  key(window, WM_KEYUP, win::VK_TAB, 15);
  ui::headless::TypeText(window, L"x");
  EXPECT_TRUE(settledInput(before).empty());
  window->closeSidePanel();
  key(window, WM_KEYDOWN, win::VK_TAB, 15);
  // Exactly one line: the Tab pressed while the panel was open was dropped and is not sent
  // afterwards.
  EXPECT_EQ(waitForInput(before, 1), (std::vector<std::string>{"key 0 0 61"}));
}

TEST_F(PadFormVEInputTest, AltGrsPhantomCtrlNeverTouchesAMappedLeftCtrl) {
  setKeymap(R"([{"type":2,"key":"LCTRL","px":0.5,"py":0.5}])");
  PadFormVE* window = openPlaying();
  ASSERT_NE(window, nullptr);
  window->loadKeymap();
  const std::size_t before = phoneInput().size();
  // Bit 24 of the lParam marks an extended key, which tells the right Alt from the left one.
  const LPARAM extended = 1 << 24;
  // On layouts with AltGr, Windows reports a left Ctrl press just before the right Alt, with the
  // same message time, here 500. A finger put down for it would be one the user never asked for.
  ui::headless::SendKeyMessages(window, {{WM_KEYDOWN, win::VK_CONTROL, veInputKeyData(29, false), 500},
                                         {WM_KEYDOWN, win::VK_MENU, veInputKeyData(56, false) | extended, 500}});
  // The release of the Ctrl that was never pressed comes on its own, and must not send a lift
  // either.
  ui::headless::SendKeyMessages(window, {{WM_KEYUP, win::VK_CONTROL, veInputKeyData(29, true), 600}});
  EXPECT_TRUE(settledInput(before).empty());
}

TEST_F(PadFormVEInputTest, TheUpperHotKeyNeedsCtrlAndUpAloneGoesToThePhone) {
  PadFormVE* window = openPlaying();
  ASSERT_NE(window, nullptr);
  StorageManager::instance().setString("upper", "↑");
  const std::size_t before = phoneInput().size();
  win::RecordKeyTransition(win::VK_LCONTROL, true);
  key(window, WM_KEYDOWN, win::VK_UP, 72);
  // Lets go of Ctrl, so the same key below is a plain up arrow.
  win::ResetKeyState();
  EXPECT_TRUE(settledInput(before).empty());
  key(window, WM_KEYDOWN, win::VK_UP, 72);
  // The arrow was not released in between, and it still goes out: the press taken as a hot key is
  // not remembered as held.
  EXPECT_EQ(waitForInput(before, 1), (std::vector<std::string>{"key 0 0 19"}));
}

TEST_F(PadFormVEInputTest, ScreenDirectionOneTurnsMappedKeysInLandscape) {
  setKeymap(R"([{"type":2,"key":"Q","px":0.25,"py":0.5}])");
  PadFormVE* window = openPlaying();
  ASSERT_NE(window, nullptr);
  window->onToolAction(L"rotation");
  ASSERT_EQ(window->portraitFlag(), 0);
  window->loadKeymap();
  StorageManager::instance().setInt("screen_direction", 1);
  // The video area keeps its upright measures, so in landscape its height is the frame's width and
  // its width the frame's height.
  const int frameW = window->videoAreaHeight(), frameH = window->videoAreaWidth();  // landscape frame
  const int x = static_cast<int>(0.25f * static_cast<float>(frameW));
  const int y = static_cast<int>(0.5f * static_cast<float>(frameH));
  // Direction 1 turns the mapped point by a quarter within the frame. In a frame of 568 by 320 the
  // key lies at (142, 160) and is sent at (568 - 160, 142) = (408, 142).
  const int turnedX = frameW - y, turnedY = x;
  const std::size_t before = phoneInput().size();
  key(window, WM_KEYDOWN, 'Q');
  const auto lines = waitForInput(before, 1);
  ASSERT_EQ(lines.size(), 1u);
  const auto* phone = service_->context().store<service::phones::PhoneLinkServer>().phone(kVeInputPad).get();
  // The phone learns of the turn over the link, some time after the window has turned.
  ASSERT_TRUE(runUntil([&] { return phone->rotation() != 0; }));
  // Lying on its side, the phone has its sides swapped, so phonePoint, which works with the
  // upright screen, does not fit here.
  const int screenW = service::phones::kScreenHeight, screenH = service::phones::kScreenWidth;
  const long long unitsX = static_cast<int>(static_cast<float>(turnedX) / static_cast<float>(frameW) * 65535);
  const long long unitsY = static_cast<int>(static_cast<float>(turnedY) / static_cast<float>(frameH) * 65535);
  EXPECT_EQ(lines[0], "touch 0 1:" + std::to_string(unitsX * screenW / 65535) + "," +
                          std::to_string(unitsY * screenH / 65535));
}

TEST_F(PadFormVEInputTest, ARecordingKeepsUprightTouchesAndIsAddedWithItsWholeSeconds) {
  GlobalData::instance().updateUser([](UserInfo& user) { user.mobilePhone = "13800000001"; });
  GlobalData::instance().macroRecords().clear();
  // Emptied first, so that the .evr file found further down can only be the one recorded here.
  std::filesystem::remove_all(macroAccountFolder());
  UploadManagerOptions options;
  options.http = http_;
  options.apiBase = service_->apiBaseUrl();
  UploadManager uploads(options);
  PadFormVE* window = openPlaying(&uploads);
  ASSERT_NE(window, nullptr);
  // Stopping the recording closes the window, so the device is held on its own for the check that
  // follows.
  auto pad = window->padInfo();
  window->startMacroRecording();
  ASSERT_TRUE(pad->macroRecording);
  // A second window may not start another recording meanwhile.
  window->startMacroRecording();
  EXPECT_TRUE(runUntil([] { return hasNotice(L"已有宏录制正在录制，请先录制完再录制"); }));
  window->onTouchEvent(0, 160, 284, 320, 568, 0);
  window->onTouchEvent(2, 160, 284, 320, 568, 0);
  // 7999 ms must be reported as 7 seconds: the length is cut to whole seconds and not rounded to
  // 8.
  advance(std::chrono::milliseconds(7999));
  window->stopMacroRecording();
  EXPECT_FALSE(pad->macroRecording);
  EXPECT_TRUE(runUntil([] { return PadFormVE::findWindow(kVeInputId) == nullptr; }));
  // The request carries the link of the uploaded file, so the upload has to finish first, hence
  // the longer limit.
  ASSERT_TRUE(runUntil([&] { return !requestBodies("/macro/add").empty(); }, std::chrono::seconds(20)));
  Json::Value body;
  ASSERT_TRUE(parseJsonString(requestBodies("/macro/add")[0], body));
  EXPECT_EQ(body["timeSeconds"].asInt(), 7);
  EXPECT_FALSE(body["link"].asString().empty());

  std::filesystem::path file;
  for (const auto& entry : std::filesystem::directory_iterator(macroAccountFolder())) {
    if (entry.path().extension() == ".evr") file = entry.path();
  }
  // The path stays empty when the folder holds no .evr file, and the test stops before trying to
  // open it.
  ASSERT_FALSE(file.empty());
  std::ifstream in(file, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), kEvrHeaderBytes + kEvrRecordBytes);
  // The records begin right after the header, so this is the press: action 0 at 160 / 320 and 284
  // / 568, kept as fractions of the frame together with the frame's size.
  const MacroEvent first = decodeMacroEvent(bytes.data() + kEvrHeaderBytes, kEvrRecordBytes);
  EXPECT_EQ(first.action, 0);
  EXPECT_FLOAT_EQ(first.x, 0.5f);
  EXPECT_FLOAT_EQ(first.y, 0.5f);
  EXPECT_EQ(first.recordWidth, 320);
  EXPECT_EQ(first.recordHeight, 568);
}

}  // namespace
}  // namespace phone_test
