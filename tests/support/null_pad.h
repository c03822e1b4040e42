#pragma once
// A session that does nothing: tests derive from it and keep only the operations they watch.
#include <string>

#include "session/pad_base.h"

class NullPad : public PadBase {
 public:
  void start2() override {}
  void stop2() override {}
  void pause2() override {}
  void resume2() override {}
  void enableVideo(bool) override {}
  void muteAudio(bool) override {}
  void sendKeyCode(int) override {}
  void sendKeyCode(int, int) override {}
  void sendInputTxt(const std::string&) override {}
  void sendTouchEvent(int, int, int, int, int) override {}
  void shake() override {}
  void sendNormalizedTouch(int, int, float, float, int, int, float, int, const char*) override {}
  void sendNavigationKey(int, const char*) override {}
  void volumeDown() override {}
  void volumeUp() override {}
  void rebindDisplay() override {}
  bool resetPreview() override { return false; }
};
