#include "platform/vendor/link/picture_relay.h"

namespace phonelink {

PictureRelay::PictureRelay(Consumer consumer) : consumer_(std::move(consumer)) {}

PictureRelay::~PictureRelay() {
  settle();
  // Settled from its own consumer: the thread is on its way out.
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

void PictureRelay::post(const DecodedPicture& picture, std::int64_t ptsUs) {
  std::thread ended;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_) ended.swap(thread_);
  }
  if (ended.joinable()) ended.join();
  {
    std::lock_guard<std::mutex> hold(lock_);
    waiting_.refFrom(picture);
    waitingPts_ = ptsUs;
    if (!thread_.joinable()) {
      stopping_ = false;
      thread_ = std::thread([this] { run(); });
    }
  }
  wake_.notify_one();
}

void PictureRelay::settle() {
  std::thread running;
  {
    std::lock_guard<std::mutex> hold(lock_);
    waiting_.reset();
    stopping_ = true;
    if (thread_.get_id() != std::this_thread::get_id()) running.swap(thread_);
  }
  wake_.notify_all();
  if (running.joinable()) running.join();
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
