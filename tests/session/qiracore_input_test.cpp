// What input a Qiracore session lets through to the phone, and in what form.
#include "core/global_data.h"
#include "service/phones/phone_screen.h"
#include "session_fixture.h"

namespace session_test {
namespace {

using QiracoreSessionInputTest = SessionTest;

// Every interactive input a window or macro replay sends, each once.
void sendEveryInput(PadControlQir& s) {
  // The seven calls here are the 7 that the refusal counts in the tests below expect, so adding or
  // dropping a call means changing those counts as well.
  s.sendKeyCode(4);
  s.sendKeyCode(0, 3);
  s.sendInputTxt("blocked");
  s.sendTouchEvent(0, 10, 10, 100, 100);
  s.sendNormalizedTouch(0, 1, 0.5f, 0.5f, 100, 100, 0.0f, -1, kPad);
  s.sendNavigationKey(1, kPad);
  const int xs[] = {1}, ys[] = {1};
  s.sendTouchEventMulti(0, 1, xs, ys, nullptr, 100, 100);
}

// The phone is set to a delay of 3000 ms, which leaves time to send input while the session has a
// stream but is not running yet.
TEST_F(QiracoreSessionInputTest, BeforeTheFirstFrameOnlyTheWheelGoesThrough) {
  Json::Value slow;
  slow["delayMs"] = 3000;
  slow["kbps"] = 0;
  ASSERT_TRUE(postService(std::string("/_test/phone/") + kPad + "/slow", slow));
  RecordingForm window;
  auto s = session(pad(), &window);
  s->start();
  // Waiting for the stream means the session has already reached the phone when the input is sent.
  // The refusals are then down to its state, which the log gives as running=false status=1.
  ASSERT_TRUE(runUntil([&] { return phoneStreams() == 1; }));
  // The simulated phone is shared by the whole suite and may hold inputs from earlier tests, so
  // only what comes after this count belongs to this test.
  const std::size_t before = phoneInputs().size();
  sendEveryInput(*s);
  s->sendMouseWheel(0, 50, 60, 100, 200, 1);
  ASSERT_TRUE(runUntil([&] { return phoneInputs().size() > before; }));
  // A condition that is never true makes runUntil pump for the full 200 ms, so a refused input
  // that slipped through late would still turn up in the list.
  runUntil([] { return false; }, std::chrono::milliseconds(200));
  auto inputs = phoneInputs();
  inputs.erase(inputs.begin(), inputs.begin() + static_cast<long>(before));
  EXPECT_EQ(inputs, std::vector<std::string>{"command 5 1 0 50 60 100 200"});
  // The space after sendKeyCode and sendTouchEvent matters because count looks for a substring.
  // Without it, "source=sendTouchEvent" would also be found in the lines of sendTouchEventMulti.
  // At least 1 is asked for, since one source may log for several of the seven calls.
  for (const char* source : {"source=sendKeyCode ", "source=sendKeyCode(action)", "source=sendInputTxt",
                             "source=sendTouchEvent ", "source=sendTouchEventMulti"}) {
    EXPECT_GE(LogLines::instance().count(std::string("canSendInteractiveInput block ") + source), 1) << source;
  }
  EXPECT_EQ(LogLines::instance().count("running=false status=1 recovering=false"), 7);
  // The delay lives in the shared phone, so it has to be taken back before the next test starts a
  // session.
  Json::Value normal;
  normal["delayMs"] = 0;
  normal["kbps"] = 0;
  postService(std::string("/_test/phone/") + kPad + "/slow", normal);
  s->stop2();
}

// The view state's syncRecovering flag alone is enough to refuse input, even though the session
// itself reports running=true status=0.
TEST_F(QiracoreSessionInputTest, RecoveringSyncRefusesARunningSession) {
  RecordingForm window;
  auto s = running(window);
  const std::size_t before = phoneInputs().size();
  GlobalData::instance().viewState()->syncRecovering = true;
  sendEveryInput(*s);
  EXPECT_EQ(LogLines::instance().count("running=true status=0 recovering=true"), 7);
  GlobalData::instance().viewState()->syncRecovering = false;
  s->sendKeyCode(4);
  ASSERT_TRUE(runUntil([&] { return phoneInputs().size() > before; }));
  EXPECT_EQ(phoneInputs().back(), "key 3 0 4");
  // Exactly one more input than before shows that the seven refused ones were dropped, not kept
  // and sent once the flag cleared.
  EXPECT_EQ(phoneInputs().size(), before + 1);
  s->stop2();
}

// With no window the refusal comes without a log line, unlike the refusals above. The wheel, which
// passes even before the first frame, leaves no refusal line here either.
TEST_F(QiracoreSessionInputTest, WithoutAClientEverythingIsRefusedSilently) {
  auto s = session(pad(), nullptr);
  EXPECT_FALSE(s->canSendInteractiveInput("test"));
  sendEveryInput(*s);
  s->sendMouseWheel(0, 1, 1, 10, 10, 1);
  EXPECT_EQ(LogLines::instance().count("canSendInteractiveInput block"), 0);
}

TEST_F(QiracoreSessionInputTest, RunningSessionDeliversInputAsSent) {
  using service::phones::kScreenHeight;
  using service::phones::kScreenWidth;
  RecordingForm window;
  auto s = running(window);
  struct Case {
    const char* name;
    std::function<void(PadControlQir&)> send;
    std::string arrives;
  };
  const int xs[] = {100, 300, 500}, ys[] = {200, 400, 600}, ids[] = {7, 8, 9};
  // sendTouchEvent and sendTouchEventMulti take 2 for a lift and it arrives as 1, while
  // sendNormalizedTouch passes 1 and 2 on unchanged. In "half of 721", 0.5 * 721 is cut to 360
  // before it is scaled to the phone, so a screen 720 wide gets 360 * 720 / 721 = 359. Of three
  // pointers only the first arrives.
  const Case cases[] = {
      {"home", [](PadControlQir& p) { p.sendNavigationKey(1, kPad); }, "key 3 0 3"},
      {"back", [](PadControlQir& p) { p.sendNavigationKey(2, ""); }, "key 3 0 4"},
      {"switch", [](PadControlQir& p) { p.sendNavigationKey(3, nullptr); }, "key 3 0 187"},
      {"key with action", [](PadControlQir& p) { p.sendKeyCode(1, 24); }, "key 1 0 24"},
      {"text", [](PadControlQir& p) { p.sendInputTxt("你好 abc"); }, "text 你好 abc"},
      {"touch", [](PadControlQir& p) { p.sendTouchEvent(2, 360, 640, 720, 1280); }, "touch 1 0:360,640"},
      {"half of 721", [](PadControlQir& p) { p.sendNormalizedTouch(0, 1, 0.5f, 0.25f, 721, 1280, 0.0f, -1, kPad); },
       "touch 0 0:" + std::to_string(360 * kScreenWidth / 721) + "," + std::to_string(320 * kScreenHeight / 1280)},
      // Macro replay's lift (its 1) must arrive as a lift, its move (2) as a move.
      {"replayed lift", [](PadControlQir& p) { p.sendNormalizedTouch(1, 1, 0.5f, 0.5f, 720, 1280, 0.0f, 3, ""); },
       "touch 1 0:360,640"},
      {"replayed move", [](PadControlQir& p) { p.sendNormalizedTouch(2, 1, 0.5f, 0.5f, 720, 1280, 0.0f, 3, ""); },
       "touch 2 0:360,640"},
      {"three pointers",
       [&](PadControlQir& p) { p.sendTouchEventMulti(0, 3, xs, ys, ids, kScreenWidth, kScreenHeight); },
       "touch 0 0:100,200"},
      {"one pointer", [&](PadControlQir& p) { p.sendTouchEventMulti(2, 1, xs, ys, nullptr, kScreenWidth, kScreenHeight); },
       "touch 1 0:100,200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted anew for each case, because "touch" and "replayed lift" arrive as the same text and
    // an older entry could otherwise pass for the new one.
    const std::size_t before = phoneInputs().size();
    c.send(*s);
    ASSERT_TRUE(runUntil([&] { return phoneInputs().size() > before; }));
    EXPECT_EQ(phoneInputs().back(), c.arrives);
  }
  EXPECT_EQ(LogLines::instance().count("sendTouchEventMulti fallback_to_single padCode=QR0000104 action=0 pointerCount=3 "
                                       "firstId=7"),
            1);
  // The case with a single pointer and null ids must not log a fallback, so the line for three
  // pointers is the only one.
  EXPECT_EQ(LogLines::instance().count("fallback_to_single"), 1);
  EXPECT_EQ(LogLines::instance().count("canSendInteractiveInput block"), 0);
  s->stop2();
}

// Navigation types outside 1 to 3 send nothing and use no trace number.
TEST_F(QiracoreSessionInputTest, UnknownNavigationTypesSendNothing) {
  RecordingForm window;
  auto s = running(window);
  const std::size_t before = phoneInputs().size();
  s->sendNavigationKey(4, kPad);
  s->sendNavigationKey(0, kPad);
  // A valid key after the two unknown types gives the test something to wait for. Once it has
  // arrived, a count of before + 1 leaves no room for the other two.
  s->sendKeyCode(4);
  ASSERT_TRUE(runUntil([&] { return phoneInputs().size() > before; }));
  runUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(phoneInputs().size(), before + 1);
  EXPECT_EQ(LogLines::instance().count("PadControlQir::sendKeyCode traceSeq="), 1);
  s->stop2();
}

}  // namespace
}  // namespace session_test
