// A batch preview: one preview stream per pod, joined, subscribed and left one by one.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <thread>

#include "platform/vendor/link/callback_slot.h"
#include "platform/vendor/link/connection.h"
#include "platform/vendor/link/stream_decoder.h"
#include "platform/vendor/volcano/engine_internal.h"

namespace volcano {
namespace {

using namespace phonelink;
using BatchListener = vecommon::BatchControlListener;
using Sink = vecommon::VeExternalVideoSink;

enum PodState { kAdded = 0, kJoined = 1, kJoining = 2, kLeft = 4 };

struct Pod {
  std::string id;
  CallbackSlot<Sink> sink;
  std::mutex lock;  // guards the fields below
  std::unique_ptr<Connection> connection;
  int state = kAdded;
  bool subscribed = false;
  bool firstFrame = false;
  int lastDelay = 0;
  // Reader thread only. A preview's units are self-contained, so a pod holds no decoder of its
  // own: a few hundred pods that start together decode on the few decoders the pool lends.
  StreamDecoder decoder;
  DecodedPicture decoded;  // between decoding and the sink's call
  BgraConverter converter;
  Picture picture;
  std::unique_ptr<phonelink::StreamRecorder> recording;  // the stream's units, for a bench's reference
};

class Batch : public vecommon::BatchControl {
 public:
  Batch(std::shared_ptr<EngineShared> shared, const VolcanoPreviewBatchConfig& config) : shared_(std::move(shared)) {
    take(config);
    runner_ = std::thread([this] { run(); });
  }
  ~Batch() override {
    stop(0);
    {
      std::lock_guard<std::mutex> hold(queueLock_);
      quit_ = true;
      queued_.notify_all();
    }
    runner_.join();
  }

  int start(int) override {
    post([this] {
      std::vector<std::string> ids = podIds();
      std::vector<const char*> view;
      for (const auto& id : ids) view.push_back(id.c_str());
      listener_.call([&view](BatchListener& l) { l.onBatchPodStartResult(0, 0, view); });
    });
    return 0;
  }
  int startPods(const std::vector<std::string>& ids, int) override {
    post([this, ids] {
      std::vector<const char*> view;
      for (const auto& id : ids) {
        if (pod(id)) view.push_back(id.c_str());
      }
      listener_.call([&view](BatchListener& l) { l.onBatchPodStartResult(0, 0, view); });
    });
    return 0;
  }
  int joinPods(const std::vector<std::string>& ids) override {
    post([this, ids] {
      for (const auto& id : ids) join(id);
    });
    return 0;
  }
  int addPods(const VolcanoPreviewBatchConfig& config) override {
    take(config);
    return 0;
  }
  int removePods(const std::vector<std::string>& ids) override {
    for (const auto& id : ids) {
      std::shared_ptr<Pod> p;
      {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = pods_.find(id);
        if (it == pods_.end()) continue;
        p = it->second;
        pods_.erase(it);
      }
      close(*p);
    }
    return 0;
  }
  bool hasPod(const char* id) override { return id && pod(id) != nullptr; }
  void* findPod(const char* id) override { return id ? pod(id).get() : nullptr; }
  int getPodState(const char* id) override {
    auto p = id ? pod(id) : nullptr;
    if (!p) return 0;
    std::lock_guard<std::mutex> hold(p->lock);
    return p->state == kJoined ? 1 : 0;
  }
  int subscribe(const char* id) override { return setSubscribed(id, true); }
  int unsubscribe(const char* id) override { return setSubscribed(id, false); }
  bool isSubscribed(const char* id) override {
    auto p = id ? pod(id) : nullptr;
    if (!p) return false;
    std::lock_guard<std::mutex> hold(p->lock);
    return p->subscribed;
  }
  bool isAutoSubscribe(const char*) override { return false; }
  int setVideoSink(const char* id, Sink* sink) override {
    auto p = id ? pod(id) : nullptr;
    if (!p) return -1;
    p->sink.set(sink);
    return 0;
  }
  void setListener(BatchListener* listener) override { listener_.set(listener); }
  int sendKeyCode(const char* id, int code, int down) override {
    return send(id, Key{down ? KeyAction::Down : KeyAction::Up, KeyTable::Android, code});
  }
  int sendTouchRecord(const char* id, const VolcanoPackedTouch& t) override {
    return send(id, Touch{t.down ? TouchAction::Down : TouchAction::Up, 65535, 65535, {{t.slot, t.x, t.y}}});
  }
  int sendTouchMove(const char* id, const VolcanoMoveTouch& m) override {
    return send(id, Touch{TouchAction::Move, 65535, 65535, {{m.slot, m.x, m.y}}});
  }
  int stop(int) override {
    // Nothing is called back once this returns; the streams close behind it.
    listener_.set(nullptr);
    std::vector<std::shared_ptr<Pod>> all;
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (auto& [id, p] : pods_) {
        p->sink.set(nullptr);
        all.push_back(p);
      }
      pods_.clear();
    }
    post([this, all] {
      for (const auto& p : all) close(*p);
    });
    return 0;
  }

 private:
  void take(const VolcanoPreviewBatchConfig& config) {
    std::lock_guard<std::mutex> hold(lock_);
    // Copied now: the caller may reassign or free everything the record points to.
    if (config.token) token_ = config.token;
    if (config.accountId) accountId_ = config.accountId;
    if (config.clientId) clientId_ = config.clientId;
    profile_ = veProfile(config.previewProfileId);
    for (const auto& entry : config.pods) {
      std::string id = entry.podId.str();
      if (id.empty() || pods_.count(id)) continue;
      auto p = std::make_shared<Pod>();
      p->id = id;
      pods_[id] = p;
      order_.push_back(id);
    }
  }
  std::vector<std::string> podIds() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> out;
    for (const auto& id : order_) {
      if (pods_.count(id)) out.push_back(id);
    }
    return out;
  }
  std::shared_ptr<Pod> pod(const std::string& id) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = pods_.find(id);
    return it == pods_.end() ? nullptr : it->second;
  }
  int send(const char* id, const Message& m) {
    auto p = id ? pod(id) : nullptr;
    if (!p) return -1;
    std::lock_guard<std::mutex> hold(p->lock);
    return p->connection && p->connection->send(m) ? 0 : -1;
  }
  int setSubscribed(const char* id, bool on) {
    auto p = id ? pod(id) : nullptr;
    if (!p) return -1;
    // Under the sink's slot: a frame under way finishes first, and none follows an unsubscribe.
    p->sink.call([](Sink&) {});
    std::lock_guard<std::mutex> hold(p->lock);
    p->subscribed = on;
    if (on) p->firstFrame = false;
    if (p->connection) p->connection->send(Cast{std::uint8_t(on ? 1 : 0), 0});
    return 0;
  }
  void close(Pod& p) {
    std::unique_ptr<Connection> c;
    {
      std::lock_guard<std::mutex> hold(p.lock);
      c.swap(p.connection);
      p.state = kLeft;
    }
    if (c) c->close();
    p.sink.set(nullptr);
  }

  void join(const std::string& id) {
    auto p = pod(id);
    if (!p) return;
    std::unique_ptr<Connection> old;
    {
      std::lock_guard<std::mutex> hold(p->lock);
      // A pod that left (refused, or its stream ended) joins again even while its socket has
      // yet to see the end: the peer's close may be read after its last word was handled.
      if (p->connection && p->connection->isOpen() && p->state != kLeft) return;
      old.swap(p->connection);
      p->state = kJoining;
    }
    // The stream of a pod that left ends here, off its own thread. No reader runs until the
    // next connection starts: a decoder of its own goes back, and the new stream starts afresh.
    if (old) {
      old->close();
      p->decoded.reset();
      p->decoder.reset();
    }
    p->recording = shared_->recorderFor(id);
    std::string host;
    int port = 0;
    shared_->address(host, port);
    // Connects on the link's loop: a pod that does not answer holds no thread.
    auto connection = Connection::open(host, port, std::chrono::seconds(3));
    if (!connection) {
      listener_.call([&id](BatchListener& l) { l.onError(id.c_str(), kVePodLeft, "pod unreachable"); });
      return;
    }
    Pod* raw = p.get();
    connection->start([this, raw](Message&& m) { onMessage(*raw, std::move(m)); },
                      [this, raw](ErrorKind, const std::string& why) {
                        left(*raw, kVePodLeft, why == Connection::kUnreachable ? "pod unreachable" : "pod left");
                      },
                      Timing{.readInRounds = true});
    Hello hello;
    hello.vendor = Vendor::Volcano;
    hello.role = Role::Preview;
    hello.padCode = id;
    VeProfile profile;
    {
      std::lock_guard<std::mutex> hold(lock_);
      hello.credential = helloCredential(token_, accountId_);
      hello.clientId = clientId_;
      profile = profile_;
    }
    hello.width = static_cast<std::uint16_t>(profile.width);
    hello.height = static_cast<std::uint16_t>(profile.height);
    hello.fps = static_cast<std::uint8_t>(profile.fps);
    hello.kbps = static_cast<std::uint32_t>(profile.kbps);
    std::lock_guard<std::mutex> hold(p->lock);
    connection->send(hello);
    connection->send(Cast{std::uint8_t(p->subscribed ? 1 : 0), 0});
    p->connection = std::move(connection);
  }

  void left(Pod& p, int code, const char* why) {
    {
      std::lock_guard<std::mutex> hold(p.lock);
      if (p.state == kLeft) return;
      p.state = kLeft;
    }
    shared_->log("batch pod " + p.id + " left code " + std::to_string(code));
    listener_.call([&](BatchListener& l) { l.onError(p.id.c_str(), code, why); });
  }

  void onMessage(Pod& p, Message&& m) {
    if (auto* video = std::get_if<Video>(&m)) {
      bool subscribed, first = false;
      {
        std::lock_guard<std::mutex> hold(p.lock);
        subscribed = p.subscribed;
      }
      if (!subscribed) return;
      if (p.recording) p.recording->write(video->data);
      if (!p.decoder.decode(video->data, p.decoded, video->keyFrame != 0)) return;
      PictureFrame frame(p.decoded, p.converter, p.picture, static_cast<std::int64_t>(video->ptsUs));
      p.sink.call([&](Sink& s) {
        std::lock_guard<std::mutex> hold(p.lock);
        if (!p.subscribed) return;
        first = !p.firstFrame;
        p.firstFrame = true;
        if (!s.wantsFrame()) return;
        // Delivered without the pod lock: the sink may call back into the batch.
        p.lock.unlock();
        s.onFrame(&frame);
        p.lock.lock();
      });
      // The frame lived for the call only: its buffers go back to the decoder that lent them.
      p.decoded.reset();
      if (first) {
        int profile = 0;
        {
          std::lock_guard<std::mutex> hold(lock_);
          profile = profile_.id;
        }
        listener_.call([&](BatchListener& l) { l.onFirstVideoFrameArrived(p.id.c_str(), profile); });
      }
    } else if (auto* welcome = std::get_if<Welcome>(&m)) {
      if (welcome->result != ErrorKind::None) return left(p, errorCode(welcome->result), "refused");
      {
        std::lock_guard<std::mutex> hold(p.lock);
        p.state = kJoined;
      }
      listener_.call([&](BatchListener& l) { l.onPodJoin(p.id.c_str()); });
    } else if (auto* error = std::get_if<Error>(&m)) {
      left(p, errorCode(*error), error->message.c_str());
    } else if (auto* delay = std::get_if<Delay>(&m)) {
      if (static_cast<int>(delay->ms) >= kVeSlowDelayMs) {
        listener_.call([&](BatchListener& l) { l.onWarning(p.id.c_str(), kVeWarningSlow, "stream slow"); });
      }
    }
  }

  void post(std::function<void()> task) {
    std::lock_guard<std::mutex> hold(queueLock_);
    queue_.push_back(std::move(task));
    queued_.notify_all();
  }
  void run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> hold(queueLock_);
        queued_.wait(hold, [this] { return quit_ || !queue_.empty(); });
        if (queue_.empty()) return;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  std::shared_ptr<EngineShared> shared_;
  CallbackSlot<BatchListener> listener_;
  std::mutex lock_;  // guards the pods, their order and the copied configuration
  std::map<std::string, std::shared_ptr<Pod>> pods_;
  std::vector<std::string> order_;
  std::string token_, accountId_, clientId_;
  VeProfile profile_{0, 288, 512, 10, 512};

  std::mutex queueLock_;
  std::condition_variable queued_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
  std::thread runner_;
};

}  // namespace

std::unique_ptr<vecommon::BatchControl> makeBatch(std::shared_ptr<EngineShared> shared,
                                                  const VolcanoPreviewBatchConfig& config) {
  return std::make_unique<Batch>(std::move(shared), config);
}

}  // namespace volcano
