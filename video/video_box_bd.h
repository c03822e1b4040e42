#pragma once
// The Baidu preview box of a device card as the Baidu session meets it: a kit box that is also
// a display of the Baidu player library, whose frame buffer the library fills at 288x512,
// bottom row first, and the card orientation it converts the pictures for.
#include <atomic>

#include "platform/kit/box.h"
#include "platform/vendor/baidu/sw_player.h"

namespace ui {

class VideoBoxBD : public Box, public VideoDisplayWinBase {
 public:
  VideoBoxBD() { setDstFormat(-1, 288, 512, 1); }

  // Any thread: 1 portrait, 0 landscape.
  void setPortrait(int portrait) { portrait_.store(portrait); }
  int portrait() const { return portrait_.load(); }

  // VideoDisplay: library threads.
  void onOrientationChanged(int) override {}
  void onFrameReady() override {}

 private:
  std::atomic<int> portrait_{1};
};

}  // namespace ui
