#pragma once
// The device card's Qiracore preview box as a session meets it: a sink of the vendor client's
// frames with the card orientation it converts them for.
#include <atomic>

#include "platform/kit/control.h"
#include "platform/vendor/qiracore/qiracore.h"

namespace ui {

class VideoBoxQir : public Control, public qiracore::VideoRenderSink {
 public:
  // Any thread: 1 portrait, 0 landscape.
  void setPortrait(int portrait) { portrait_.store(portrait); }
  int portrait() const { return portrait_.load(); }

 private:
  std::atomic<int> portrait_{1};
};

}  // namespace ui
