#include "platform/vendor/link/picture_relay.h"

namespace phonelink {

PictureRelay::PictureRelay(Consumer consumer) : consumer_(std::move(consumer)), thread_([this] { run(); }) {}

PictureRelay::~PictureRelay() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void PictureRelay::post(const DecodedPicture& picture, std::int64_t ptsUs) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    waiting_.refFrom(picture);
    waitingPts_ = ptsUs;
  }
  wake_.notify_one();
}

void PictureRelay::run() {
  DecodedPicture current;
  for (;;) {
    std::int64_t pts;
    {
      std::unique_lock<std::mutex> hold(lock_);
      wake_.wait(hold, [this] { return stopping_ || !waiting_.empty(); });
      if (stopping_) return;
      current.refFrom(waiting_);
      waiting_.reset();
      pts = waitingPts_;
    }
    consumer_(current, pts);
    current.reset();
  }
}

}  // namespace phonelink
