// What the session interface does for the operations a backend leaves to it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "session/pad_base.h"

namespace {

// A backend of only the operations every backend must have; each records its name.
class BareSession : public PadBase {
 public:
  void start2() override { calls.push_back("start2"); }
  void stop2() override { calls.push_back("stop2"); }
  void pause2() override { calls.push_back("pause2"); }
  void resume2() override { calls.push_back("resume2"); }
  void enableVideo(bool) override { calls.push_back("enableVideo"); }
  void muteAudio(bool) override { calls.push_back("muteAudio"); }
  void sendKeyCode(int) override { calls.push_back("sendKeyCode"); }
  // The label differs from that of the overload above, so a record tells which of the two ran.
  void sendKeyCode(int, int) override { calls.push_back("sendKeyCode(action)"); }
  void sendInputTxt(const std::string&) override { calls.push_back("sendInputTxt"); }
  void sendTouchEvent(int, int, int, int, int) override { calls.push_back("sendTouchEvent"); }
  void shake() override { calls.push_back("shake"); }
  void sendNormalizedTouch(int, int, float, float, int, int, float, int, const char*) override {
    calls.push_back("sendNormalizedTouch");
  }
  void sendNavigationKey(int, const char*) override { calls.push_back("sendNavigationKey"); }
  void volumeDown() override { calls.push_back("volumeDown"); }
  void volumeUp() override { calls.push_back("volumeUp"); }
  void rebindDisplay() override { calls.push_back("rebindDisplay"); }
  bool resetPreview() override {
    calls.push_back("resetPreview");
    return false;
  }

  // The flag belongs to the base class; this accessor lets the test read it from outside.
  bool muteVideoFlag() const { return isMuteVideo; }
  bool muteAudioFlag() const { return isMuteAudio; }

  // Labels in call order. An entry after a default ran would mean that the default had passed the
  // call on to a backend operation.
  std::vector<std::string> calls;
};

// Runs each default on a session of its own and then checks the whole visible state: no recorded
// call, video muted, audio not muted, portrait 1 and no card.
TEST(PadBaseTest, DefaultsChangeNothingAndCallNoBackendOperation) {
  struct Case {
    const char* name;
    std::function<void(PadBase&)> call;
  };
  // The lambdas take a PadBase&, so each call is made through the interface as a caller would make
  // it. Some arguments differ from the initial state on purpose: a default that stored the 0 of
  // setCardPortrait would show up against the expected isPortrait() of 1.
  const Case cases[] = {
      {"setSessionTag", [](PadBase& s) { s.setSessionTag("tag"); }},
      {"setMuteState", [](PadBase& s) { s.setMuteState(false, true); }},
      {"sendInputString", [](PadBase& s) { s.sendInputString("text", true); }},
      {"copyToRemote", [](PadBase& s) { s.copyToRemote("text"); }},
      {"reconnect", [](PadBase& s) { s.reconnect(); }},
      {"restart", [](PadBase& s) { s.restart(); }},
      {"setQualityLevel", [](PadBase& s) { s.setQualityLevel(3); }},
      {"setCardPortrait", [](PadBase& s) { s.setCardPortrait(0); }},
      {"updateCardItem without a card", [](PadBase& s) { s.updateCardItem(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session for each case keeps a change made by one default from being blamed on, or
    // hidden by, the next.
    BareSession session;
    c.call(session);
    EXPECT_TRUE(session.calls.empty());
    EXPECT_TRUE(session.muteVideoFlag());
    EXPECT_FALSE(session.muteAudioFlag());
    EXPECT_EQ(session.isPortrait(), 1);
    EXPECT_EQ(session.getPadCardItem(), nullptr);
  }
  BareSession session;
  EXPECT_EQ(session.describe(), "");
}

}  // namespace
