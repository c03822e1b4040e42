// One engine session: a control stream of one pod, to an external sink or drawn into a native
// window, with the stream health and statistics the listener gets.
#include <atomic>

#include "platform/vendor/link/callback_slot.h"
#include "platform/vendor/link/connection.h"
#include "platform/vendor/link/pc_devices.h"
#include "platform/vendor/link/picture_relay.h"
#include "platform/vendor/link/sequence.h"
#include "platform/vendor/volcano/engine_internal.h"
#include "platform/vendor/volcano/native_canvas.h"

namespace volcano {
namespace {

using namespace phonelink;
using SessionListener = vecommon::ISessionListener;

// After a cut the engine reconnects by itself for this long, then reports the stream lost.
constexpr auto kReconnectWindow = std::chrono::seconds(20);
constexpr auto kReconnectPause = std::chrono::milliseconds(500);

// Work is split over threads: the sequence connects and reconnects, the connection's reader runs
// onMessage, the relay runs draw, and callers send input. lock_ guards the connection state they
// share; it is not held while the listener or the sink is called, nor while a connect is under
// way.
class Session : public VolcanoEngineSession {
 public:
  // Members are initialised in the order they are declared, not in the order listed here: shared_
  // and pod_ stand before recorder_, which needs both. A null account or user id becomes an empty
  // string; podId and token have no such fallback.
  Session(std::shared_ptr<EngineShared> shared, const VolcanoSessionConfig& c, SessionListener* listener)
      : shared_(std::move(shared)),
        // Copied now: the caller may reassign or free every text after this call.
        pod_(c.podId),
        token_(c.token),
        accountId_(c.accountId ? c.accountId : ""),
        userId_(c.userId ? c.userId : ""),
        nativeWindow_(c.externalSink ? 0 : c.nativeWindow),
        autoRecycle_(c.autoRecycleSeconds),
        profile_(veProfile(c.streamProfileId)),
        recorder_(shared_->recorderFor(pod_)) {
    listener_.set(listener);
  }
  // The full stop runs while every member still exists. After an earlier stopSession it finds no
  // sequence and no connection and skips both.
  ~Session() override { stopSession(); }

  const std::string& pod() const { return pod_; }

  // Returns before anything is connected: 0 means only that begin was posted, and the outcome
  // comes through the listener. A second start gets -1 until stopSession takes the sequence away,
  // also after the stream was lost or refused, since those paths leave sequence_ set.
  int startSession() override {
    std::lock_guard<std::mutex> hold(lock_);
    if (sequence_) return -1;
    stopping_ = false;
    sequence_ = Sequence::create();
    sequence_->post([this] { begin(); });
    return 0;
  }

  // stopping_ is set before the sequence is stopped, so a connect that finishes late drops its
  // connection instead of storing it. The stop and the close happen outside lock_, because the
  // steps and the connection's end callback take that lock themselves.
  int stopSession() override {
    {
      std::lock_guard<std::mutex> hold(captureLock_);
      microphone_.reset();
      camera_.reset();
    }
    std::shared_ptr<Sequence> sequence;
    std::shared_ptr<Connection> connection;
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
      sequence.swap(sequence_);
    }
    // A connect under way ends within its time-out; nothing of the session's runs afterwards.
    if (sequence) sequence->stop();
    {
      std::lock_guard<std::mutex> hold(lock_);
      connection.swap(connection_);
    }
    if (connection) connection->close();
    relay_.settle();
    listener_.set(nullptr);
    sink_.set(nullptr);
    // Set directly and not through health(): the listener was cleared above, so the 0 is seen only
    // through connectionState.
    health_ = 0;
    return 0;
  }

  int connectionState() override { return health_.load(); }
  void setLevel(int level) override { level_ = level; }
  // A Cast carries both switches, so each setter sends the other's current value along: pausing
  // the audio while video runs sends 1, 0.
  void setAudioPaused(bool paused) override {
    audio_ = !paused;
    send(Cast{std::uint8_t(video_ ? 1 : 0), std::uint8_t(audio_ ? 1 : 0)});
  }
  void setVideoPaused(bool paused) override {
    video_ = !paused;
    send(Cast{std::uint8_t(video_ ? 1 : 0), std::uint8_t(audio_ ? 1 : 0)});
  }
  // The PC's first microphone and camera.
  void startAudioCapture() override {
    GeneratedMicrophone microphone;
    if (!PcDevices::instance().microphone(0, microphone)) return;
    std::lock_guard<std::mutex> hold(captureLock_);
    // The callback takes lock_ inside send but never captureLock_. Keep it so: the order is
    // captureLock_ before lock_, as in the publish command below. Units made while there is no
    // connection get -1 from send and are dropped.
    microphone_ = std::make_unique<CaptureThread>(std::move(microphone), [this](std::string unit, std::uint64_t) {
      send(Audio{std::move(unit)});
    });
    send(Command{CommandOp::MicrophonePublish, 1, {}});
  }
  void stopAudioCapture() override {
    {
      // The capture is dropped before the phone is told, and the lock is released before the send,
      // so a slow phone does not hold up another capture call.
      std::lock_guard<std::mutex> hold(captureLock_);
      microphone_.reset();
    }
    send(Command{CommandOp::MicrophonePublish, 0, {}});
  }
  void startCameraCapture() override {
    GeneratedCamera camera;
    if (!PcDevices::instance().camera(0, camera)) return;
    std::lock_guard<std::mutex> hold(captureLock_);
    camera_ = std::make_unique<CaptureThread>(std::move(camera), [this](std::string unit, std::uint64_t pts) {
      send(Camera{pts, std::move(unit)});
    });
    send(Command{CommandOp::CameraPublish, 1, {}});
  }
  void stopCameraCapture() override {
    {
      std::lock_guard<std::mutex> hold(captureLock_);
      camera_.reset();
    }
    send(Command{CommandOp::CameraPublish, 0, {}});
  }
  int sendAndroidKey(int code, bool down) override {
    return send(Key{down ? KeyAction::Down : KeyAction::Up, KeyTable::Android, code});
  }
  int sendKeyCodeEvent(int code) override { return send(Key{KeyAction::Press, KeyTable::Android, code}); }
  int sendPackedTouch(const VolcanoPackedTouch& t) override {
    return touch(t.down ? TouchAction::Down : TouchAction::Up, t.slot, t.x, t.y);
  }
  int sendMoveTouch(const VolcanoMoveTouch& m) override { return touch(TouchAction::Move, m.slot, m.x, m.y); }
  int sendTouchPoint(const VolcanoTouchPoint& p) override {
    // The action is an index into the table below, so the range check must come first: 0 is down,
    // 1 up, 2 move, and anything else returns -1 without sending.
    if (p.action < 0 || p.action > 2) return -1;
    static const TouchAction kActions[] = {TouchAction::Down, TouchAction::Up, TouchAction::Move};
    return touch(kActions[p.action], p.slot, p.x, p.y);
  }
  int sendWheel(const WheelRecord& w) override {
    return send(Command{CommandOp::Wheel, w.delta, "0 " + std::to_string(w.x) + " " + std::to_string(w.y) + " 65535 65535"});
  }
  int inputTextRecordForPod(const VolcanoTextRecord& t, const char* podId) override {
    // A null podId must be ruled out before the comparison, which would read through it. Text
    // addressed to another pod is refused with -1.
    return podId && pod_ == podId ? inputTextRecord(t) : -1;
  }
  int inputTextRecord(const VolcanoTextRecord& t) override { return t.text ? send(Text{t.text}) : -1; }
  int copyTextToRemoteForPod(const char* text, const char* podId) override {
    return podId && pod_ == podId ? copyTextToRemote(text) : -1;
  }
  int copyTextToRemote(const char* text) override { return text ? send(Clipboard{text}) : -1; }
  void setOptionA(bool) override {}
  void setOptionB(bool) override {}
  void setOptionC(bool) override {}
  void setOptionD(int) override {}
  void setOptionE(int) override {}
  int setAutoRecycleSeconds(int seconds) override {
    // The value is kept even when nothing can be sent, which is why the result of the send is
    // ignored. With 300 set before the start, the send fails, this returns 0, and connectOnce puts
    // 300 into the hello, as it does again at each reconnect.
    if (seconds < 1) return -1;
    autoRecycle_ = seconds;
    // Before the stream is up the time goes with the hello.
    send(Command{CommandOp::AutoRecycleSet, seconds, userId_});
    return 0;
  }
  int queryAutoRecycleSeconds() override { return send(Command{CommandOp::AutoRecycleQuery, 0, {}}); }
  void raiseVolume() override { send(Command{CommandOp::VolumeUp, 0, {}}); }
  void lowerVolume() override { send(Command{CommandOp::VolumeDown, 0, {}}); }
  void rotate(int degrees, int) override { send(Command{CommandOp::Rotate, degrees, {}}); }
  // Only target 1 is passed on as 1; every other value is sent as 0.
  int takeScreenshot(int target) override { return send(Command{CommandOp::Screenshot, target == 1 ? 1 : 0, {}}); }
  void shakeDevice(int ms) override { send(Command{CommandOp::Shake, ms, {}}); }
  int sendAudioInjectionEvent(int command, const char* path) override {
    return send(Command{CommandOp::AudioInjectionEvent, command, path ? path : ""});
  }
  int setAudioInjectionEnabled(bool on) override {
    return send(Command{CommandOp::AudioInjectionState, on ? 1 : 0, userId_});
  }
  int queryAudioInjectionState() override { return send(Command{CommandOp::AudioInjectionQuery, 0, {}}); }
  int setLocalInputMethod(bool local) override { return send(Command{CommandOp::InputMethod, local ? 1 : 0, {}}); }
  int enableControl(const char* userId, bool enable) override {
    return send(Command{CommandOp::EnableControl, enable ? 1 : 0, userId ? userId : ""});
  }
  void setVideoSink(vecommon::VeExternalVideoSink* sink) override { sink_.set(sink); }
  int switchProfile(int profileId) override {
    // The profile is stored before it is sent, so a later hello asks for the new one. Without a
    // connection this returns -1, yet the choice still holds for the next connect.
    VeProfile p = veProfile(profileId);
    {
      std::lock_guard<std::mutex> hold(lock_);
      profile_ = p;
    }
    return send(Level{static_cast<std::uint16_t>(p.width), static_cast<std::uint16_t>(p.height),
                      static_cast<std::uint8_t>(p.fps), static_cast<std::uint32_t>(p.kbps)});
  }

 private:
  // Outside the session's lock: a send may wait for a slow phone, and nobody else should.
  int send(const Message& m) {
    // The copied pointer keeps the connection alive during the send, even if stopSession or
    // afterEnd takes connection_ away meanwhile.
    std::shared_ptr<Connection> connection;
    {
      std::lock_guard<std::mutex> hold(lock_);
      connection = connection_;
    }
    if (!connection) return -1;
    return connection->send(m) ? 0 : -1;
  }
  int touch(TouchAction action, int slot, int x, int y) {
    return send(Touch{action, 65535, 65535, {{slot, x, y}}});
  }
  void health(int state) {
    // Stored before the listener is told, so that connectionState called from inside the callback
    // already gives the new value.
    health_ = state;
    listener_.call([state](SessionListener& l) { l.onStreamHealthChanged(state); });
  }
  void listen(const std::function<void(SessionListener&)>& f) { listener_.call(f); }

  // The session's steps run on its sequence: it connects, streams, and after a cut reconnects
  // for a bounded time before giving up.
  void begin() {
    // While joinedOnce_ is false a failed connect is final, so the reconnect window plays no part
    // until the first join has been followed by a cut.
    joinedOnce_ = false;
    reconnecting_ = false;
    lostSince_ = std::chrono::steady_clock::now();
    health(2);
    connectOnce();
  }

  void connectOnce() {
    std::string host;
    int port = 0;
    shared_->address(host, port);
    // This can block for up to three seconds, so it runs without lock_; otherwise input calls and
    // stopSession would wait with it.
    std::shared_ptr<Connection> connection = Connection::open(host, port, std::chrono::seconds(3));
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_) return;
    // The state of the previous connection is cleared under the same lock that installs the new
    // one, so an end reported by the new reader cannot be wiped out: its callback waits for this
    // lock.
    ended_ = false;
    endKind_ = ErrorKind::None;
    endCode_ = 0;
    joined_ = false;
    if (!connection) return endLocked(ErrorKind::None, 0);
    connection_ = std::move(connection);
    connection_->start([this](Message&& m) { onMessage(std::move(m)); },
                       [this](ErrorKind, const std::string&) {
                         std::lock_guard<std::mutex> hold(lock_);
                         endLocked(ErrorKind::None, 0);
                       });
    Hello hello;
    hello.vendor = Vendor::Volcano;
    hello.role = Role::Control;
    hello.padCode = pod_;
    hello.credential = helloCredential(token_, accountId_);
    hello.clientId = userId_;
    VeProfile p = profile_;
    hello.width = static_cast<std::uint16_t>(p.width);
    hello.height = static_cast<std::uint16_t>(p.height);
    hello.fps = static_cast<std::uint8_t>(p.fps);
    hello.kbps = static_cast<std::uint32_t>(p.kbps);
    // A negative setting becomes 0; cast directly, -1 would turn into 4294967295 seconds.
    hello.idleSeconds = static_cast<std::uint32_t>(std::max(0, autoRecycle_.load()));
    // The first message of a new connection: it never waits for room.
    connection_->send(hello);
  }

  // The connection ended (or none was made): the rest is up to afterEnd on the sequence.
  void endLocked(ErrorKind kind, int code) {
    // A cut passes None and must not erase an earlier reason: when an Error message is followed by
    // the connection closing, endKind_ still holds the error. An error arriving after ended_ was
    // set is also kept, provided afterEnd has not read it yet.
    if (kind != ErrorKind::None) {
      endKind_ = kind;
      endCode_ = code;
    }
    // ended_ lets only one afterEnd be posted per connection, however many of the reader's paths
    // report its end. Requires lock_ to be held by the caller.
    if (ended_ || stopping_ || !sequence_) return;
    ended_ = true;
    sequence_->post([this] { afterEnd(); });
  }

  // Decides between three outcomes: an error with a kind is final, a stream that never joined or
  // has been gone too long is lost, and anything else gets another connectOnce.
  void afterEnd() {
    ErrorKind kind;
    int endCode = 0;
    std::shared_ptr<Connection> done;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (stopping_) return;
      kind = endKind_;
      endCode = endCode_;
      joinedOnce_ = joinedOnce_ || joined_;
      // Only a connection that had joined restarts the clock. Failed attempts leave lostSince_
      // alone, so the window runs from the cut and not from the latest try.
      if (joined_) {
        lostSince_ = std::chrono::steady_clock::now();
        reconnecting_ = false;
      }
      done.swap(connection_);
    }
    // Closed outside lock_, which the connection's end callback takes.
    if (done) done->close();
    if (kind != ErrorKind::None) {
      int code = endCode != 0 ? endCode : errorCode(kind);
      shared_->log("session " + pod_ + " error " + std::to_string(code));
      listen([code](SessionListener& l) { l.onError(code, "session ended"); });
      health(7);
      return;
    }
    // The window is checked only when an attempt ends. One that fails 19.9 s after the cut is
    // still followed by another at 20.4 s; if that fails too, the stream is reported lost, up to
    // three seconds later when the connect times out.
    if (!joinedOnce_ || std::chrono::steady_clock::now() - lostSince_ > kReconnectWindow) {
      shared_->log("session " + pod_ + " lost");
      health(joinedOnce_ ? 6 : 7);
      // A stream that went quiet for good is an error the window must show, not a frozen picture.
      const char* why = joinedOnce_ ? "phone link lost" : "phone link unreachable";
      listen([why](SessionListener& l) { l.onError(kVeErrorConnect, why); });
      return;
    }
    // Reported once per outage: later failed attempts find reconnecting_ set, and only the end of
    // a connection that joined clears it.
    if (!reconnecting_) health(4);
    reconnecting_ = true;
    std::lock_guard<std::mutex> hold(lock_);
    // Checked again, because stopSession may have run while the listener was being called without
    // the lock.
    if (!stopping_ && sequence_) sequence_->post([this] { connectOnce(); }, kReconnectPause);
  }

  void onMessage(Message&& m) {
    if (auto* video = std::get_if<Video>(&m)) {
      // Written before decoding, so the recording also keeps data that yields no picture.
      if (recorder_) recorder_->write(video->data);
      // Each unit is decoded even if nobody will draw it, since later H.264 pictures may refer to
      // earlier ones. Skipping is possible only after this point.
      if (!decoder_.decode(video->data, lastPicture_)) return;
      ++decoded_;
      // Tells of the first decoded picture, whether or not a sink takes it. The flag is not reset
      // by a reconnect, so the listener hears this once.
      if (!firstFrame_) {
        firstFrame_ = true;
        listen([this](SessionListener& l) { l.onFirstVideoFrame(pod_.c_str()); });
      }
      if (!nativeWindow_ && !sinkWantsFrame()) return;
      relay_.post(lastPicture_, static_cast<std::int64_t>(video->ptsUs));
    } else if (auto* welcome = std::get_if<Welcome>(&m)) {
      // A refusal carries no vendor code, so afterEnd reports the code of its kind and does not
      // reconnect.
      if (welcome->result != ErrorKind::None) return end(welcome->result);
      bool again;
      {
        std::lock_guard<std::mutex> hold(lock_);
        // everJoined_ outlives the single connection, unlike joined_, and so tells a first join
        // from a reconnect: the first gives health 3 and onStartSuccess, later ones health 5
        // alone. onPodJoined follows in both cases.
        again = everJoined_;
        everJoined_ = true;
        joined_ = true;
      }
      shared_->log("session " + pod_ + (again ? " reconnected" : " joined"));
      health(again ? 5 : 3);
      if (!again) listen([](SessionListener& l) { l.onStartSuccess(0); });
      listen([this](SessionListener& l) { l.onPodJoined(pod_.c_str()); });
    } else if (auto* error = std::get_if<Error>(&m)) {
      end(error->kind, errorCode(*error));
    } else if (auto* rotation = std::get_if<Rotation>(&m)) {
      int degrees = rotation->degrees;
      listen([degrees](SessionListener& l) { l.onRemoteRotation(degrees); });
    } else if (auto* clip = std::get_if<Clipboard>(&m)) {
      // The lambda holds a pointer into m, as several below do, so it must not be kept beyond this
      // call.
      listen([clip](SessionListener& l) { l.onPadMessage(clip->text.c_str()); });
    } else if (auto* stats = std::get_if<Stats>(&m)) {
      VolcanoVideoStats s;
      s.width = lastPicture_.width();
      s.height = lastPicture_.height();
      // The loss arrives in thousandths: 25 becomes 0.025.
      s.lossRate = stats->lossPermille / 1000.0f;
      s.bitrateKbps = static_cast<std::int32_t>(stats->kbps);
      // Taking the count and zeroing it in one step loses no frame that the relay counts
      // meanwhile. The result is the number of frames since the last Stats message, which is a
      // rate per second only if these come a second apart.
      s.decoderFps = decoded_.exchange(0);
      s.rendererFps = rendered_.exchange(0);
      s.stallCount = static_cast<std::int32_t>(stats->stalls);
      // Estimated as half the round trip: 80 ms gives 40.
      s.e2eDelayMs = stats->rttMs / 2;
      s.intervalMs = 1000;
      s.rttMs = static_cast<std::int32_t>(stats->rttMs);
      listen([&s](SessionListener& l) { l.onVideoStats(s); });
    } else if (auto* request = std::get_if<Request>(&m)) {
      int arg = request->arg;
      const std::string& text = request->text;
      switch (request->kind) {
        case RequestKind::RemoteAudio:
          listen([arg](SessionListener& l) {
            if (arg) l.onRemoteAudioStartRequest();
            else l.onRemoteAudioStopRequest();
          });
          break;
        case RequestKind::AutoRecycleChanged:
          listen([&](SessionListener& l) { l.onAutoRecycleChanged(text.c_str(), 0, arg); });
          break;
        case RequestKind::AudioInjectionChanged:
          listen([&](SessionListener& l) { l.onAudioInjectionStateChanged(text.c_str(), arg != 0, 0, ""); });
          break;
        default: break;
      }
    } else if (auto* r = std::get_if<Result>(&m)) {
      switch (r->op) {
        case CommandOp::Screenshot:
          listen([r](SessionListener& l) { l.onScreenShot(r->code, 0, r->text.c_str()); });
          break;
        case CommandOp::AutoRecycleQuery:
          // The seconds come as text; atoi gives 0 for text that does not start with a number.
          listen([r](SessionListener& l) { l.onAutoRecycleQueryResult(r->code, std::atoi(r->text.c_str())); });
          break;
        case CommandOp::AudioInjectionState:
          // A refused state change is told like a pushed one, with the phone's code.
          if (r->code != 0) {
            listen([this, r](SessionListener& l) {
              l.onAudioInjectionStateChanged(userId_.c_str(), r->text == "1", r->code, "audio injection state refused");
            });
          }
          break;
        case CommandOp::AudioInjectionQuery:
          listen([r](SessionListener& l) { l.onGetAudioInjectionState(r->text == "1", r->code, ""); });
          break;
        case CommandOp::AudioInjectionEvent:
          listen([r](SessionListener& l) { l.onAudioInjectionResponse(r->code, r->text.c_str()); });
          break;
        case CommandOp::EnableControl:
          listen([r](SessionListener& l) {
            l.onEnableControlResult(r->code, SessionListener::ControlRequest{r->text.c_str(), r->data == "1"}, "");
          });
          break;
        default: break;
      }
    }
  }

  // A frame the sink would turn away (its throttle, a hidden window) goes no further than the
  // reader: neither converted nor handed to the relay.
  // A sink busy drawing on the relay is not asked: the relay keeps only the newest picture for it.
  bool sinkWantsFrame() {
    // Stays false unless the sink itself answers yes, so a frame with nobody to take it is dropped
    // before the relay.
    bool wants = false;
    using Reached = phonelink::CallbackSlot<vecommon::VeExternalVideoSink>::Reached;
    const Reached reached = sink_.tryCall([&wants](vecommon::VeExternalVideoSink& s) { wants = s.wantsFrame(); });
    return reached == Reached::Busy || wants;
  }

  void draw(const DecodedPicture& decoded, std::int64_t ptsUs) {
    if (nativeWindow_) {
      // Created at the first picture and on the relay thread, because the canvas and its X
      // connection are to be used from one thread.
      if (!canvas_) canvas_ = std::make_unique<NativeCanvas>(nativeWindow_);
      // A picture that cannot be converted is skipped and not counted as rendered.
      if (!converter_.convert(decoded, picture_)) return;
      canvas_->draw(picture_);
      ++rendered_;
      return;
    }
    // The frame lives on this stack and refers to the converter and to picture_, which the next
    // frame reuses. A sink must therefore copy what it needs before onFrame returns.
    PictureFrame frame(decoded, converter_, picture_, ptsUs);
    if (sink_.call([&frame](vecommon::VeExternalVideoSink& s) { s.onFrame(&frame); })) ++rendered_;
  }

  void end(ErrorKind kind, int code = 0) {
    // For the reader's messages, which arrive without lock_; code that already holds it must call
    // endLocked, as the mutex is not recursive.
    std::lock_guard<std::mutex> hold(lock_);
    endLocked(kind, code);
  }

  std::shared_ptr<EngineShared> shared_;
  const std::string pod_, token_, accountId_, userId_;
  // 0 when the configuration asks for an external sink, even if it names a window too; draw and
  // onMessage choose the path by this value.
  const std::uint64_t nativeWindow_;
  // Atomic because callers set it while the sequence reads it for a hello.
  std::atomic<int> autoRecycle_;
  std::atomic<int> level_{0};
  std::atomic<bool> video_{true}, audio_{true};
  std::atomic<int> health_{0};
  CallbackSlot<SessionListener> listener_;
  CallbackSlot<vecommon::VeExternalVideoSink> sink_;

  std::mutex lock_;  // guards the fields below
  std::shared_ptr<Sequence> sequence_;  // the session's steps, from start to stop
  std::shared_ptr<Connection> connection_;
  VeProfile profile_;
  bool stopping_ = false;
  bool ended_ = false;  // the current connection ended and afterEnd is due
  bool joined_ = false;
  bool everJoined_ = false;
  ErrorKind endKind_ = ErrorKind::None;
  int endCode_ = 0;  // the code of the error that ended the session; 0: the kind's

  // The sequence's steps only.
  bool joinedOnce_ = false;
  bool reconnecting_ = false;
  std::chrono::steady_clock::time_point lostSince_;

  std::mutex captureLock_;  // guards the two captures
  std::unique_ptr<CaptureThread> microphone_;
  std::unique_ptr<CaptureThread> camera_;

  // Reader thread only.
  H264Decoder decoder_;
  DecodedPicture lastPicture_;
  bool firstFrame_ = false;
  std::unique_ptr<StreamRecorder> recorder_;
  // rendered_ is counted on the relay thread and taken by the reader, so it has to be atomic.
  std::atomic<int> decoded_{0}, rendered_{0};

  // Relay thread only.
  BgraConverter converter_;
  Picture picture_;
  std::unique_ptr<NativeCanvas> canvas_;
  // Last: it stops drawing before the fields it draws with go.
  PictureRelay relay_{[this](const DecodedPicture& decoded, std::int64_t ptsUs) { draw(decoded, ptsUs); }};
};

}  // namespace

std::unique_ptr<VolcanoEngineSession> makeSession(std::shared_ptr<EngineShared> shared,
                                                  const VolcanoSessionConfig& config,
                                                  vecommon::ISessionListener* listener) {
  return std::make_unique<Session>(std::move(shared), config, listener);
}

// The cast is unchecked: a pointer to any other implementation of the interface would be undefined
// behaviour.
std::string podOf(VolcanoEngineSession* session) { return static_cast<Session*>(session)->pod(); }

}  // namespace volcano
