#pragma once
// The device card's Volcano preview box as a session meets it: a sink of the engine's frames
// with the card orientation it converts them for, and a last frame it can drop.
#include <atomic>

#include "platform/kit/control.h"
#include "platform/vendor/volcano/ve_engine.h"

namespace ui {

class VideoBox : public Control, public vecommon::VeExternalVideoSink {
 public:
  // Any thread.
  void onFrame(vecommon::VeVideoFrame*) override { hasFrame_.store(true); }
  void clearFrame() { hasFrame_.store(false); }
  bool hasFrame() const { return hasFrame_.load(); }
  // 1 portrait, 0 landscape.
  void setPortrait(int portrait) { portrait_.store(portrait); }
  int portrait() const { return portrait_.load(); }

 private:
  std::atomic<bool> hasFrame_{false};
  std::atomic<int> portrait_{1};
};

}  // namespace ui
