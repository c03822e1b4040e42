// The Baidu phone window's input on the fixture's simulated Baidu phones: keys as the player's
// key codes, typed characters, the paste, touches in both orientations, mapped keys and the
// joystick through the multi-touch tracker, the phone's clipboard, and the sync master's input
// replicated to the other ticked Baidu phones. What each phone received is read back from the
// local service.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <thread>

#include "baidu_phone_fixture.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "core/text_encoding.h"
#include "phone/pad_view.h"
#include "platform/kit/headless/driver.h"
#include "platform/win/clipboard.h"
#include "platform/win/key_state.h"
#include "platform/win/virtual_keys.h"
#include "session/pad_control_bd.h"
#include "tests/support/display_lock.h"

namespace phone_test {
namespace {

// A key message's data: repeat count 1, the scan code, the extended bit, and the release bits.
LPARAM bdInputKeyData(int scanCode, bool up, bool extended = false) {
  return static_cast<LPARAM>(1u | (static_cast<unsigned>(scanCode) << 16) | (extended ? 1u << 24 : 0u) |
                             (up ? 0xC0000000u : 0u));
}

class PadFormBDInputTest : public BaiduPhoneTest {
 protected:
  void SetUp() override {
    BaiduPhoneTest::SetUp();
    auto& storage = StorageManager::instance();
    storage.setBool("open_keymap", false);
    storage.setString("key_config", "[]");
    storage.setString("upper", "");
    storage.setString("below", "");
    win::ResetKeyState();
  }
  void TearDown() override {
    win::ResetKeyState();
    GlobalData::instance().viewState()->syncRunning = 0;
    GlobalData::instance().viewState()->syncMasterPadCode.clear();
    BaiduPhoneTest::TearDown();
  }

  std::vector<std::string> phoneInput(const std::string& padCode) {
    std::vector<std::string> out;
    const Json::Value reply = getService("/_test/phone/" + padCode + "/input");
    for (const auto& line : reply["data"]) out.push_back(line.asString());
    return out;
  }
  // What the phone received after `from` lines, up to a marker text sent through the window. A
  // window's own start (its stream switch, its input method) goes on the sender thread and may
  // reach the phone at any time after its first picture: those lines are left out.
  std::vector<std::string> inputSince(PadFormBD* window, std::size_t from, const std::string& padCode = "") {
    static int marker = 0;
    const std::string text = "mark" + std::to_string(++marker);
    // Straight to the window's own session, so the marker is never replicated.
    if (window->session()) window->session()->sendInputString(text, false);
    const std::string pad = padCode.empty() ? window->getPadCode() : padCode;
    std::vector<std::string> lines;
    EXPECT_TRUE(runUntil([&] {
      lines = phoneInput(pad);
      return !lines.empty() && lines.back() == "text " + text;
    })) << pad << " " << ::testing::PrintToString(lines);
    if (lines.empty()) return lines;
    lines.pop_back();
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(std::min(from, lines.size())));
    std::erase_if(lines, [](const std::string& line) {
      return line.rfind("cast ", 0) == 0 || line.rfind("command ", 0) == 0;
    });
    return lines;
  }
  std::size_t inputCount(const std::string& padCode) { return phoneInput(padCode).size(); }
  // A playing window with the key map switched on and the layout loaded.
  PadFormBD* openMapped(const std::string& layout) {
    auto& storage = StorageManager::instance();
    storage.setBool("open_keymap", true);
    storage.setString("key_config", layout);
    PadFormBD* window = openPlaying(baiduPad());
    if (window) window->loadKeymap();
    return window;
  }

  static void key(PadFormBD* window, int vk, int scanCode, bool up, bool extended = false) {
    ui::headless::Send(window, up ? WM_KEYUP : WM_KEYDOWN, static_cast<WPARAM>(vk),
                       bdInputKeyData(scanCode, up, extended));
  }
  static void character(PadFormBD* window, wchar_t c, int scanCode) {
    ui::headless::Send(window, WM_CHAR, static_cast<WPARAM>(c), bdInputKeyData(scanCode, false));
  }
};

TEST_F(PadFormBDInputTest, KeysGoAsPlayerCodesAndTextAsCharactersEachOnce) {
  PadFormBD* window = openPlaying(baiduPad());
  ASSERT_NE(window, nullptr);
  struct Case {
    const char* name;
    int vk;
    int scanCode;
    wchar_t character;  // 0: the key makes none
    bool extended;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a", 'A', 30, L'a', false, {"text a"}},
      {"b", 'B', 48, L'b', false, {"text b"}},
      {"v", 'V', 47, L'v', false, {"key 0 1 47", "key 1 1 47"}},
      {"Delete", 46, 83, 0, true, {}},
      {"F5", 116, 63, 0, false, {}},
      {"Backspace", 8, 14, L'\b', false, {"key 0 1 14", "key 1 1 14"}},
      {"Esc", 27, 1, 0x1B, false, {"key 0 1 1", "key 1 1 1"}},
      {"Tab", 9, 15, L'\t', false, {"key 0 1 15", "key 1 1 15"}},
      {"Left", 37, 75, 0, true, {"key 0 1 105", "key 1 1 105"}},
      {"Up", 38, 72, 0, true, {"key 0 1 103", "key 1 1 103"}},
      {"Right", 39, 77, 0, true, {"key 0 1 106", "key 1 1 106"}},
      {"Down", 40, 80, 0, true, {"key 0 1 108", "key 1 1 108"}},
      // Enter goes once, as its key; its carriage return is not typed again.
      {"Enter", 13, 28, L'\r', false, {"key 0 1 28", "key 1 1 28"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t from = inputCount(window->getPadCode());
    key(window, c.vk, c.scanCode, false, c.extended);
    if (c.character) character(window, c.character, c.scanCode);
    key(window, c.vk, c.scanCode, true, c.extended);
    EXPECT_EQ(inputSince(window, from), c.expected);
  }
}

TEST_F(PadFormBDInputTest, CtrlVPastesTheClipboardThenPressesCtrlVAndReleasesBoth) {
  DisplayLock clipboard;  // the X clipboard is shared with test programs running beside this one
  PadFormBD* window = openPlaying(baiduPad());
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(win::SetClipboardText(L"粘贴的文字"));
  const std::size_t from = inputCount(window->getPadCode());
  win::RecordKeyTransition(win::VK_LCONTROL, true);
  key(window, win::VK_CONTROL, 29, false);
  key(window, 'V', 47, false);
  character(window, 0x16, 47);
  key(window, 'V', 47, true);
  win::RecordKeyTransition(win::VK_LCONTROL, false);
  key(window, win::VK_CONTROL, 29, true);
  EXPECT_EQ(inputSince(window, from),
            (std::vector<std::string>{"key 0 1 29", "clipboard 粘贴的文字", "key 0 1 29", "key 0 1 47", "key 1 1 29",
                                      "key 1 1 47", "key 1 1 47", "key 1 1 29"}));
}

TEST_F(PadFormBDInputTest, MouseTouchesLandOnThePhoneInBothOrientations) {
  PadFormBD* window = openPlaying(baiduPad());
  ASSERT_NE(window, nullptr);
  const std::string pad = window->getPadCode();
  std::size_t from = inputCount(pad);
  // Portrait: the point scales to the phone's 720 x 1280 screen; the last finger up is (-1, -1).
  window->onTouchEvent(0, 160, 142, 320, 568, 0);
  window->onTouchEvent(1, 240, 426, 320, 568, 0);
  window->onTouchEvent(2, 240, 426, 320, 568, 0);
  EXPECT_EQ(inputSince(window, from), (std::vector<std::string>{"touch 0 0:360,320", "touch 2 0:540,960", "touch 1"}));
  // The wheel and a zero-sized area send nothing.
  from = inputCount(pad);
  window->onTouchEvent(3, 120, 10, 320, 568, 10);
  window->onTouchEvent(0, 10, 10, 0, 568, 0);
  EXPECT_TRUE(inputSince(window, from).empty());

  // Landscape: the top-left corner of a 1280 x 720 area is the phone's (1, 0).
  window->setScreenMode(0);
  from = inputCount(pad);
  window->onTouchEvent(0, 0, 0, 1280, 720, 0);
  window->onTouchEvent(2, 0, 0, 1280, 720, 0);
  EXPECT_EQ(inputSince(window, from), (std::vector<std::string>{"touch 0 0:720,0", "touch 1"}));
}

// A turned phone's screen is 1280 x 720 and its pictures come turned: the landscape window shows
// them as they are, and the upright window (its rotate tool) turns them clockwise.
TEST_F(PadFormBDInputTest, TouchesFollowThePhoneWhenItTurnsItsScreen) {
  PadFormBD* window = openPlaying(baiduPad());
  ASSERT_NE(window, nullptr);
  const std::string pad = window->getPadCode();
  Json::Value turn;
  turn["degrees"] = 90;
  ASSERT_TRUE(postService("/_test/phone/" + pad + "/rotate", turn));
  ASSERT_TRUE(runUntil([&] { return !window->isPortrait(); }));
  std::size_t from = inputCount(pad);
  window->onTouchEvent(0, 320, 180, 1280, 720, 0);
  window->onTouchEvent(2, 320, 180, 1280, 720, 0);
  EXPECT_EQ(inputSince(window, from), (std::vector<std::string>{"touch 0 0:320,180", "touch 1"}));

  window->onToolAction(L"rotation");
  ASSERT_TRUE(window->isPortrait());
  from = inputCount(pad);
  // The top-left corner of the upright window is the phone's bottom-left corner.
  window->onTouchEvent(0, 0, 0, 360, 640, 0);
  window->onTouchEvent(2, 0, 0, 360, 640, 0);
  EXPECT_EQ(inputSince(window, from), (std::vector<std::string>{"touch 0 0:0,720", "touch 1"}));

  // The phone stands up again for the tests that follow.
  turn["degrees"] = 0;
  ASSERT_TRUE(postService("/_test/phone/" + pad + "/rotate", turn));
  EXPECT_TRUE(runUntil([&] { return window->session() && window->session()->isPortrait() == 1; }));
}

// Five mapped keys A to E down the middle of the picture, and the joystick on W|S|A|D.
std::string bdInputLayout(bool withScale) {
  std::string layout = "[";
  const char* names[] = {"A", "B", "C", "D", "E"};
  for (int i = 0; i < 5; ++i) {
    layout += R"({"type":2,"key":")" + std::string(names[i]) + R"(","cx":70,"px":0.5,"py":)" +
              std::to_string(0.1 * (i + 1)) + "},";
  }
  layout += std::string(R"({"type":1,"key":"I|K|J|L","cx":140,"px":0.25,"py":0.75)") +
            (withScale ? R"(,"scale":1.0})" : "}") + "]";
  return layout;
}

TEST_F(PadFormBDInputTest, MappedKeysHoldFingersAndAFifthKeyIsDroppedWhileTheMouseKeepsItsSlot) {
  PadFormBD* window = openMapped(bdInputLayout(true));
  ASSERT_NE(window, nullptr);
  const std::string pad = window->getPadCode();
  const std::size_t from = inputCount(pad);
  const int scans[] = {30, 48, 46, 32, 18};
  for (int i = 0; i < 5; ++i) key(window, 'A' + i, scans[i], false);
  // A key repeat of a held key sends nothing new.
  key(window, 'A', 30, false);
  window->onTouchEvent(0, 160, 284, 320, 568, 0);
  const auto lines = inputSince(window, from);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].rfind("touch 0 0:", 0), 0u);
  // Each new finger joins the others; the mouse is the fifth finger, the key E got none.
  EXPECT_EQ(std::count(lines[3].begin(), lines[3].end(), ':'), 4);
  EXPECT_EQ(std::count(lines[4].begin(), lines[4].end(), ':'), 5);
  EXPECT_NE(lines[4].find(":360,640"), std::string::npos);

  // Losing the keyboard lets go of everything: the phone ends with no finger down.
  const std::size_t held = inputCount(pad);
  ui::headless::Send(window, WM_ACTIVATE, WA_INACTIVE, 0);
  const auto released = inputSince(window, held);
  ASSERT_FALSE(released.empty());
  EXPECT_EQ(released.back(), "touch 1");
  // A new press starts again from one finger.
  const std::size_t again = inputCount(pad);
  key(window, 'E', 18, false);
  const auto fresh = inputSince(window, again);
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(std::count(fresh[0].begin(), fresh[0].end(), ':'), 1);
}

TEST_F(PadFormBDInputTest, TheKeyMapEditorStandsInForTheToolColumnAndHoldsTheKeysUntilItIsSaved) {
  PadFormBD* window = openMapped(bdInputLayout(true));
  ASSERT_NE(window, nullptr);
  const std::string pad = window->getPadCode();
  // The editor stands where the tool column was, over a hidden picture; or the column is back.
  const auto editorShown = [window](bool open) {
    const auto shown = [window](const wchar_t* name) {
      ui::Control* control = window->FindControl(name);
      return control && control->IsVisible();
    };
    EXPECT_EQ(shown(L"box_tool"), !open);
    EXPECT_EQ(shown(L"tabbox_extra"), open);
    EXPECT_EQ(shown(L"box_mask"), open);
    EXPECT_EQ(window->getOverlay()->IsWindowVisible(), !open);
  };
  std::size_t from = inputCount(pad);
  key(window, 'A', 30, false);
  // Opening the editor lets go of the finger the mapped key holds.
  window->onToolAction(L"keyboard");
  const auto held = inputSince(window, from);
  ASSERT_EQ(held.size(), 2u) << ::testing::PrintToString(held);
  EXPECT_EQ(held[0].rfind("touch 0", 0), 0u);
  EXPECT_EQ(held[1], "touch 1");
  editorShown(true);
  // While it is open, a mapped key stays with the editor.
  from = inputCount(pad);
  key(window, 'B', 48, false);
  key(window, 'B', 48, true);
  EXPECT_TRUE(inputSince(window, from).empty());

  ASSERT_TRUE(ui::headless::Click(window->FindControl(L"btn_save")));
  editorShown(false);
  // The saved layout is the window's again: the mapped key touches the phone.
  from = inputCount(pad);
  key(window, 'A', 30, false);
  const auto again = inputSince(window, from);
  ASSERT_EQ(again.size(), 1u) << ::testing::PrintToString(again);
  EXPECT_EQ(again[0].rfind("touch 0", 0), 0u);
}

TEST_F(PadFormBDInputTest, JoystickMovesItsFingerEvenWhenTheStoredEntryHasNoScale) {
  PadFormBD* window = openMapped(bdInputLayout(false));
  ASSERT_NE(window, nullptr);
  const std::string pad = window->getPadCode();
  const std::size_t from = inputCount(pad);
  key(window, 'I', 23, false);  // up
  key(window, 'I', 23, true);
  const auto lines = inputSince(window, from);
  // Down at the centre, a move up by 70 x (140 / 140) video pixels, back to the centre, and up.
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  int x[3] = {}, y[3] = {}, id = 0;
  ASSERT_EQ(std::sscanf(lines[0].c_str(), "touch 0 %d:%d,%d", &id, &x[0], &y[0]), 3);
  ASSERT_EQ(std::sscanf(lines[1].c_str(), "touch 2 %d:%d,%d", &id, &x[1], &y[1]), 3);
  ASSERT_EQ(std::sscanf(lines[2].c_str(), "touch 2 %d:%d,%d", &id, &x[2], &y[2]), 3);
  EXPECT_EQ(x[1], x[0]);
  EXPECT_LT(y[1], y[0] - 100);  // 70 of the window's 568 are about 158 of the phone's 1280
  EXPECT_EQ(x[2], x[0]);
  EXPECT_EQ(y[2], y[0]);
  EXPECT_EQ(lines[3], "touch 1");
}

TEST_F(PadFormBDInputTest, MappedLeftCtrlLeavesOnlyTheRightCtrlForHotkeys) {
  auto& storage = StorageManager::instance();
  storage.setString("key_config", R"([{"type":2,"key":"LCTRL","cx":70,"px":0.5,"py":0.5}])");
  PadFormBD* window = openPlaying(baiduPad());
  ASSERT_NE(window, nullptr);
  window->loadKeymap();
  struct Case {
    bool keymapOn;
    int heldKey;
    bool ctrlFree;
  };
  const Case cases[] = {
      {false, win::VK_LCONTROL, true},
      {false, win::VK_RCONTROL, true},
      {true, win::VK_LCONTROL, false},
      {true, win::VK_RCONTROL, true},
      {true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.keymapOn) + " " + std::to_string(c.heldKey));
    storage.setBool("open_keymap", c.keymapOn);
    win::ResetKeyState();
    if (c.heldKey) win::RecordKeyTransition(c.heldKey, true);
    EXPECT_EQ(window->isCtrlFree(), c.ctrlFree);
  }
}

TEST_F(PadFormBDInputTest, ThePhonesClipboardReachesTheDesktopOnTheUiThread) {
  DisplayLock clipboard;  // the X clipboard is shared with test programs running beside this one
  // A few pictures a second: the phone's clipboard travels on the link behind the pictures sent
  // before it, and a client that draws fewer of them than the phone sends (the race detector on a
  // busy machine) falls tens of seconds behind a full-rate stream.
  Json::Value slow;
  slow["delayMs"] = 300;
  ASSERT_TRUE(postService("/_test/phone/" + baiduPad()->padCode + "/slow", slow));
  PadFormBD* window = openPlaying(baiduPad());
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(win::SetClipboardText(L"桌面原文"));
  // Texts that change nothing, from the player's thread.
  for (const char* text : {R"({"content":""})", "not json", R"({"content":5})", "[]"}) {
    std::thread([window, text] { window->onClipboardCb(text); }).join();
  }
  runUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(win::GetClipboardText().value_or(L""), L"桌面原文");

  Json::Value body;
  body["text"] = "手机上复制的";
  ASSERT_TRUE(postService("/_test/phone/" + window->getPadCode() + "/clipboard", body));
  std::optional<std::wstring> seen;
  EXPECT_TRUE(runUntil([&] {
    seen = win::GetClipboardText();
    return seen == L"手机上复制的";
  })) << "the desktop's clipboard holds " << (seen ? "\"" + utils::wideToUtf8(*seen) + "\"" : "no text");
  slow["delayMs"] = 0;
  ASSERT_TRUE(postService("/_test/phone/" + window->getPadCode() + "/slow", slow));
}

TEST_F(PadFormBDInputTest, TheSyncMastersInputReachesTheOtherTickedBaiduPhonesUnlessUnticked) {
  std::vector<PadFormBD*> windows;
  for (int i = 0; i < 3; ++i) {
    windows.push_back(openPlaying(baiduPad(i)));
    ASSERT_NE(windows.back(), nullptr);
  }
  auto& data = GlobalData::instance();
  data.shownPadIds() = {kBaiduIds[0], kVolcanoId, kBaiduIds[1], kBaiduIds[2]};
  for (int i = 0; i < 3; ++i) baiduPad(i)->selected = true;
  volcanoPad()->selected = true;
  data.viewState()->syncRunning = 1;
  data.viewState()->syncMasterPadCode = baiduPad(0)->padCode;
  PadFormBD* master = windows[0];

  std::vector<std::size_t> from;
  for (int i = 0; i < 3; ++i) from.push_back(inputCount(baiduPad(i)->padCode));
  character(master, L'x', 45);
  master->onToolAction(L"volume_up");
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto at = static_cast<std::size_t>(i);
    EXPECT_EQ(inputSince(windows[at], from[at]), (std::vector<std::string>{"text x", "key 3 1 115"}));
  }

  // The clipboard board's text goes to every ticked Baidu phone, this one included.
  for (int i = 0; i < 3; ++i) from[static_cast<std::size_t>(i)] = inputCount(baiduPad(i)->padCode);
  master->sendInputText("板");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(inputSince(windows[static_cast<std::size_t>(i)], from[static_cast<std::size_t>(i)]),
              (std::vector<std::string>{"text 板", "clipboard 板"}));
  }

  // "chk_sync" ticked on the master: its typing stays on its own phone.
  auto* check = dynamic_cast<ui::CheckBox*>(master->FindControl(L"chk_sync"));
  ASSERT_NE(check, nullptr);
  check->Selected(true, true);
  for (int i = 0; i < 3; ++i) from[static_cast<std::size_t>(i)] = inputCount(baiduPad(i)->padCode);
  character(master, L'y', 21);
  EXPECT_EQ(inputSince(master, from[0]), (std::vector<std::string>{"text y"}));
  for (int i = 1; i < 3; ++i) {
    EXPECT_TRUE(inputSince(windows[static_cast<std::size_t>(i)], from[static_cast<std::size_t>(i)]).empty());
  }

  // A window that is not the master replicates nothing.
  check->Selected(false, true);
  for (int i = 0; i < 3; ++i) from[static_cast<std::size_t>(i)] = inputCount(baiduPad(i)->padCode);
  character(windows[1], L'z', 44);
  EXPECT_TRUE(inputSince(master, from[0]).empty());
  EXPECT_EQ(inputSince(windows[1], from[1]), (std::vector<std::string>{"text z"}));
}

}  // namespace
}  // namespace phone_test
