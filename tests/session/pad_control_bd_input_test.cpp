// Input and media of a Baidu session as the phone receives them: normalised touches with the
// held pointers, keys, text and clipboard, and the PC's microphone and camera.
#include <cmath>

#include "baidu_session_fixture.h"
#include "platform/vendor/link/aac.h"
#include "platform/vendor/link/h264_encoder.h"
#include "service/phones/simulated_phone.h"

namespace session_test {
namespace {

using PadControlBDInput = BaiduSessionTest;

// Builds the line the phone logs for a pressed Linux input key: action, key table, code. The first
// two numbers come from the enums, so keyLine(172) follows them and ends in " 172".
std::string keyLine(int code) {
  return "key " + std::to_string(static_cast<int>(phonelink::KeyAction::Press)) + " " +
         std::to_string(static_cast<int>(phonelink::KeyTable::LinuxInput)) + " " + std::to_string(code);
}

// Each step sends one normalised touch; the phone logs what it received.
struct TouchStep {
  // 0 presses, 1 releases and 2 moves.
  int action;
  float x;
  float y;
  // The action, then index:x,y for each pointer still held after the step. A bare "touch 1" means
  // that none is left.
  const char* phoneLine;
};

// A fraction becomes a pixel of the phone's screen: 0.25 of 720 is 180 and 0.5 of 1280 is 640.
// With sideways cards the same point gives x from its y, 0.5 * 720 = 360, and y from what remains
// of its x, 0.75 * 1280 = 960.
TEST_F(PadControlBDInput, NormalisedTouchesKeepTheHeldPointers) {
  auto s = connectedLarge();
  ASSERT_EQ(s->getRemoteWidth(), 720);
  ASSERT_EQ(s->getRemoteHeight(), 1280);
  struct Case {
    const char* name;
    int cardPortrait;
    std::vector<TouchStep> steps;
  };
  const Case cases[] = {
      {"press and release", 1, {{0, 0.25f, 0.5f, "touch 0 0:180,640"}, {1, 0.25f, 0.5f, "touch 1"}}},
      {"sideways cards turn the point", 0, {{0, 0.25f, 0.5f, "touch 0 0:360,960"}, {1, 0.25f, 0.5f, "touch 1"}}},
      {"the release keeps the other pointer",
       1,
       {{0, 0.1f, 0.1f, "touch 0 0:72,128"},
        {0, 0.75f, 0.75f, "touch 0 0:72,128 1:540,960"},
        {1, 0.7f, 0.7f, "touch 1 0:72,128"},
        {1, 0.1f, 0.1f, "touch 1"}}},
      {"a move replaces the nearest", 1, {{0, 0.5f, 0.5f, "touch 0 0:360,640"}, {2, 0.55f, 0.5f, "touch 2 0:396,640"},
                                          {1, 0.55f, 0.5f, "touch 1"}}},
  };
  // All cases share one session, so each has to end with every pointer lifted, or the next would
  // start with one held.
  for (const Case& c : cases) {
    s->setCardPortrait(c.cardPortrait);
    for (const TouchStep& step : c.steps) {
      // Counting the lines first and waiting for one more makes sure that back() is not left over
      // from the step before.
      const auto before = inputs().size();
      // Each step passes the same point id, 0, even for two presses in a row, so the pointer to
      // drop is found by position: the release at 0.7 takes away the one at 0.75 and leaves
      // 72,128.
      s->sendNormalizedTouch(step.action, 1, step.x, step.y, 720, 1280, 1.0f, 0, "");
      ASSERT_TRUE(runUntil([&] { return inputs().size() > before; })) << c.name;
      EXPECT_EQ(inputs().back(), step.phoneLine) << c.name;
    }
  }
}

TEST_F(PadControlBDInput, SixthPointerIsHeldButNotSent) {
  auto s = connectedLarge();
  for (int i = 0; i < 6; ++i) {
    const auto before = inputs().size();
    // The presses land 72 pixels apart, from 72 to 432. The sixth still produces a line, but one
    // that lists only the first five.
    s->sendNormalizedTouch(0, 1, 0.1f * static_cast<float>(i + 1), 0.5f, 720, 1280, 1.0f, i, "macro");
    ASSERT_TRUE(runUntil([&] { return inputs().size() > before; }));
  }
  EXPECT_EQ(inputs().back(), "touch 0 0:72,640 1:144,640 2:216,640 3:288,640 4:360,640");
  // Lifting the first lets the sixth be sent.
  const auto before = inputs().size();
  // The pointer at 72 goes and the others are numbered again from 0, so 144 becomes pointer 0 and
  // the sixth, at 432, takes the free place 4.
  s->sendNormalizedTouch(1, 1, 0.1f, 0.5f, 720, 1280, 1.0f, 0, "macro");
  ASSERT_TRUE(runUntil([&] { return inputs().size() > before; }));
  EXPECT_EQ(inputs().back(), "touch 1 0:144,640 1:216,640 2:288,640 3:360,640 4:432,640");
}

TEST_F(PadControlBDInput, UntrackedTouchGoesAsGiven) {
  auto s = connectedLarge();
  // A cast the connection queued may still arrive first: each touch is waited for by itself.
  s->sendNormalizedTouch(0, 1, 0.5f, 0.25f, 720, 1280, 1.0f, -1, nullptr);
  EXPECT_TRUE(runUntil([&] { return inputSeen("touch 0 0:360,320"); }));
  s->sendNormalizedTouch(1, 1, 0.5f, 0.25f, 720, 1280, 1.0f, -1, nullptr);
  EXPECT_TRUE(runUntil([&] { return inputSeen("touch 1"); }));
}

TEST_F(PadControlBDInput, PointersFromTheConnectionReportUseTheSizeKnownThen) {
  // The window hears of the connection on the UI thread, which may be before the library has
  // reported the phone's size: a pointer then goes at the origin, never past the screen.
  BaiduWindow window;
  std::shared_ptr<PadControlBD> s;
  int width = -1, height = -1;
  // s is captured by reference because the session does not exist yet; it is assigned before
  // start2, so the callback finds it set.
  window.onSuccess = [&] {
    width = s->getRemoteWidth();
    height = s->getRemoteHeight();
    s->sendNormalizedTouch(0, 1, 0.25f, 0.5f, 720, 1280, 1.0f, 0, "");
  };
  auto pad = baiduPad();
  giveControlToken(*pad);
  s = session(pad);
  s->setLargeFlow(true);
  // The session is given a bare pointer; window is declared ahead of s and so goes out of scope
  // after it.
  s->setPadBase(&window);
  s->setMuteState(false, false);
  s->start2();
  ASSERT_TRUE(runUntil([&] { return width >= 0; }));
  // Uses the size the callback saw: 720x1280 gives 180,640, while a size still at 0 gives 0,0.
  const std::string expected = "touch 0 0:" + std::to_string(static_cast<int>(width * 0.25f)) + "," +
                               std::to_string(static_cast<int>(height * 0.5f));
  EXPECT_TRUE(runUntil([&] { return inputSeen(expected); })) << expected;
}

TEST_F(PadControlBDInput, KeysTextAndClipboardArrive) {
  auto s = connectedLarge();
  s->sendNavigationKey(1, "");
  s->sendNavigationKey(2, "");
  s->sendNavigationKey(3, "");
  s->sendNavigationKey(4, "");
  s->volumeDown();
  s->volumeUp();
  s->sendKeyCode(1, 30);
  s->sendInputString("你好 abc", false);
  s->sendInputString("两处", true);
  s->copyToRemote("剪贴板");
  // The clipboard text is sent last, so its arrival means the earlier lines can be compared.
  ASSERT_TRUE(runUntil([&] { return inputSeen("clipboard 剪贴板"); }));
  std::vector<std::string> sent;
  for (const auto& line : inputs()) {
    if (line.rfind("key", 0) == 0 || line.rfind("text", 0) == 0 || line.rfind("clipboard", 0) == 0) sent.push_back(line);
  }
  // Navigation key 4 leaves no line here, and sendInputString with true adds a clipboard line
  // after its text.
  const std::vector<std::string> expected = {
      keyLine(172), keyLine(158), keyLine(139), keyLine(114), keyLine(115), "key 0 1 30",
      "text 你好 abc", "text 两处", "clipboard 两处", "clipboard 剪贴板"};
  EXPECT_EQ(sent, expected);
}

TEST_F(PadControlBDInput, MicrophoneAndCameraAreDecodedAtThePhone) {
  auto s = connectedLarge();
  phonelink::AacEncoder aac(44100, 1);
  ASSERT_TRUE(aac.ok());
  std::vector<std::int16_t> tone(44100 / 10);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<std::int16_t>(8000 * std::sin(2 * 3.14159265 * 440 * static_cast<double>(i) / 44100));
  }
  std::vector<std::string> frames;
  aac.encode(tone.data(), tone.size(), frames);
  ASSERT_FALSE(frames.empty());
  for (const auto& frame : frames) EXPECT_EQ(s->sendAudio(1, frame.data(), static_cast<int>(frame.size())), 0);

  phonelink::H264Encoder h264(320, 240, 25, 500);
  ASSERT_TRUE(h264.ok());
  std::vector<std::uint8_t> picture(320 * 240 * 4);
  for (std::size_t i = 0; i < picture.size(); i += 4) {
    // Four bytes a pixel with red third, which is why the phone's picture is checked for a red of
    // 220.
    picture[i] = 40, picture[i + 1] = 160, picture[i + 2] = 220, picture[i + 3] = 255;
  }
  for (int n = 0; n < 10; ++n) {
    std::string unit;
    bool key = false;
    // The encoder may give no unit for a picture, and then there is nothing to send.
    if (h264.encode(picture.data(), 320 * 4, n, n == 0, unit, key)) {
      EXPECT_EQ(s->sendVideo(1, unit.data(), static_cast<int>(unit.size())), 0);
    }
  }
  ASSERT_TRUE(runUntil([&] {
    const auto media = service_->phone(kBaiduPad)->media();
    return media.audioFrames > 0 && media.cameraFrames > 0;
  }));
  // Encoding is lossy, so a red from 196 to 244 is accepted.
  EXPECT_NEAR(service_->phone(kBaiduPad)->media().cameraCentre.r, 220, 24);
}

// Without a player the session drops input and still returns 0 from sendAudio. Macro presses and
// releases are logged once each, moves not at all.
TEST_F(PadControlBDInput, PreviewIgnoresInputAndLogsMacroTouches) {
  auto s = connectedPreview();
  const auto before = inputs().size();
  s->sendNormalizedTouch(0, 1, 0.5f, 0.5f, 720, 1280, 1.0f, 0, "macro");
  s->sendNormalizedTouch(2, 1, 0.5f, 0.5f, 720, 1280, 1.0f, 0, "macro");
  s->sendNormalizedTouch(1, 1, 0.5f, 0.5f, 720, 1280, 1.0f, 0, "macro");
  s->sendNavigationKey(1, "");
  s->sendInputString("x", true);
  EXPECT_EQ(s->sendAudio(1, "abc", 3), 0);
  EXPECT_EQ(LogLines::instance().count("MacroReplay baidu send result=no-player action=0 pointId=0 recordSize=720x1280"), 1);
  EXPECT_EQ(LogLines::instance().count("MacroReplay baidu send result=no-player action=1 pointId=0 recordSize=720x1280"), 1);
  EXPECT_EQ(LogLines::instance().count("MacroReplay baidu send result=no-player action=2"), 0);
  // That nothing arrives can only be shown by watching for a while, here 300 ms.
  EXPECT_TRUE(stays([&] { return inputs().size() != before; }, std::chrono::milliseconds(300)));
}

}  // namespace
}  // namespace session_test
