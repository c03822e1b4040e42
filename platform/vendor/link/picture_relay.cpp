#include "platform/vendor/link/picture_relay.h"

#include "platform/vendor/link/event_loop.h"

#include <pthread.h>

#include <algorithm>
#include <deque>
#include <vector>

namespace phonelink {

struct PictureRelay::State {
  explicit State(Consumer c) : consumer(std::move(c)) {}
  const Consumer consumer;
  std::mutex lock;  // guards the fields below
  std::condition_variable idle;
  DecodedPicture waiting;  // empty when none waits
  std::int64_t waitingPts = 0;
  bool stopping = false;
  bool scheduled = false;  // queued on the pool or being drawn
  bool drawing = false;
  std::thread::id drawer;
};

namespace {

using State = PictureRelay::State;

// The threads that draw for every relay. Relays wait in order; a relay is queued at most once.
class RelayPool {
 public:
  static RelayPool& instance() {
    // Never destroyed: relays of static objects may settle during exit.
    static RelayPool* pool = new RelayPool();
    return *pool;
  }

  void push(std::shared_ptr<State> state) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      queue_.push_back(std::move(state));
    }
    wake_.notify_one();
  }
  // Takes a relay off the queue before a thread picks it; false when none had it.
  bool remove(const State* state) {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = std::find_if(queue_.begin(), queue_.end(), [state](const auto& s) { return s.get() == state; });
    if (found == queue_.end()) return false;
    queue_.erase(found);
    return true;
  }

 private:
  RelayPool() {
    const unsigned threads = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u);
    for (unsigned i = 0; i < threads; ++i) {
      std::thread([this] {
        pthread_setname_np(pthread_self(), "picture-relay");
        run();
      }).detach();
    }
  }

  void run() {
    for (;;) {
      std::shared_ptr<State> state;
      {
        std::unique_lock<std::mutex> hold(lock_);
        wake_.wait(hold, [this] { return !queue_.empty(); });
        state = std::move(queue_.front());
        queue_.pop_front();
      }
      if (drawOne(*state)) push(std::move(state));
    }
  }

  // Draws the picture waiting; true when another came meanwhile and the relay goes back in line.
  static bool drawOne(State& s) {
    DecodedPicture current;
    std::int64_t pts;
    {
      std::lock_guard<std::mutex> hold(s.lock);
      if (s.stopping || s.waiting.empty()) {
        s.scheduled = false;
        s.idle.notify_all();
        return false;
      }
      current.refFrom(s.waiting);
      s.waiting.reset();
      pts = s.waitingPts;
      s.drawing = true;
      s.drawer = std::this_thread::get_id();
    }
    s.consumer(current, pts);
    current.reset();
    std::lock_guard<std::mutex> hold(s.lock);
    s.drawing = false;
    s.drawer = {};
    const bool again = !s.stopping && !s.waiting.empty();
    if (!again) {
      s.scheduled = false;
      s.idle.notify_all();
    }
    return again;
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<State>> queue_;
};

}  // namespace

PictureRelay::PictureRelay(Consumer consumer) : state_(std::make_shared<State>(std::move(consumer))) {}

PictureRelay::~PictureRelay() { settle(); }

void PictureRelay::post(const DecodedPicture& picture, std::int64_t ptsUs) {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->waiting.refFrom(picture);
  state_->waitingPts = ptsUs;
  state_->stopping = false;
  if (state_->scheduled) return;
  state_->scheduled = true;
  RelayPool::instance().push(state_);
}

void PictureRelay::settle() {
  State& s = *state_;
  std::unique_lock<std::mutex> hold(s.lock);
  s.waiting.reset();
  s.stopping = true;
  if (!s.scheduled) return;
  if (s.drawing && s.drawer == std::this_thread::get_id()) return;
  if (!s.drawing && RelayPool::instance().remove(&s)) {
    s.scheduled = false;
    return;
  }
  EventLoop::willWait();
  s.idle.wait(hold, [&s] { return !s.scheduled; });
}

}  // namespace phonelink
