/*
 * Runs a phone session: a source keeps the connection alive and a player turns its video into
 * pictures for a display. start() posts connectOnce to the source's sequence; the connection's
 * callbacks then feed the player and the listener. When a connection ends, endLocked posts
 * afterEnd, which either reports the end or posts connectOnce again. lock_ guards the state that
 * callers, callbacks and the sequence share, and is released before the listener is called. Login
 * and play parameters are stored without it, so they must be set before start().
 */
#include "platform/vendor/baidu/sw_player.h"

#include <filesystem>

#include <json/json.h>

#include "platform/vendor/link/aac.h"
#include "platform/vendor/link/connection.h"
#include "platform/vendor/link/h264_decoder.h"
#include "platform/vendor/link/stream_decoder.h"
#include "platform/vendor/link/sequence.h"
#include "platform/vendor/link/stream_recorder.h"

namespace {

using namespace phonelink;

constexpr int kReconnectAttempts = 5;
constexpr auto kReconnectPause = std::chrono::milliseconds(500);

std::mutex gRecordLock;
std::string gRecordFolder;

int disconnectCode(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::IdleTimeout: return kSWIdleTimeout;
    case ErrorKind::SessionLimit: return kSWSessionLimit;
    case ErrorKind::TokenExpired: return kSWTokenExpired;
    case ErrorKind::NotUsersPhone: return kSWNotUsersPhone;
    case ErrorKind::PhoneOff: return kSWPhoneOff;
    case ErrorKind::Network: return kSWConnectionLost;
    // Any kind without a code of its own is reported as a protocol error.
    default: return kSWProtocolError;
  }
}

// One line of JSON without a final line feed; characters outside ASCII as \u escapes.
std::string compactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["commentStyle"] = "None";
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

}  // namespace

SWDataSource::SWDataSource(int playerId, SWDataSourceListener* listener)
    : playerId_(playerId), listener_(listener) {}

SWDataSource::~SWDataSource() { stop(); }

void SWDataSource::setLoginParams(const std::string& address, std::uint16_t port, std::uint32_t userId,
                                  const std::string& sessionId, const std::string& padCode, int) {
  address_ = address;
  port_ = port;
  userId_ = userId;
  sessionId_ = sessionId;
  padCode_ = padCode;
}

void SWDataSource::setPlayParams(const std::string&, int, int width, int height, int fps, int, int kbps,
                                 int, int, int, int, int, int) {
  previewWidth_ = width;
  previewHeight_ = height;
  previewFps_ = fps;
  previewKbps_ = kbps;
}

// Keeps the level for the hello of later control connections and sends it to the present one. The
// result is 0 even with no connection, since the stored level still counts.
int SWDataSource::setVideoLevel(int, int, int width, int height, int, int kbps, int fps) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    levelWidth_ = width;
    levelHeight_ = height;
    levelFps_ = fps;
    levelKbps_ = kbps;
  }
  // send() takes lock_ itself, and a std::mutex cannot be locked twice by one thread, so the block
  // above must end first.
  send(Level{static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
             static_cast<std::uint8_t>(fps), static_cast<std::uint32_t>(kbps)});
  return 0;
}

void SWDataSource::start(SWPlayer* player) {
  std::lock_guard<std::mutex> hold(lock_);
  // A second start() is ignored, and so is one after stop(), which leaves stopping_ set.
  if (sequence_ || stopping_) return;
  player_ = player;
  sequence_ = Sequence::create();
  sequence_->post([this] { connectOnce(); });
}

void SWDataSource::stop() {
  std::shared_ptr<Sequence> sequence;
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    // Taken out under the lock but stopped outside it: a connectOnce or afterEnd in progress needs
    // lock_ to finish.
    sequence.swap(sequence_);
  }
  // A connect under way ends within its time-out; nothing of the source's runs afterwards.
  if (sequence) sequence->stop();
  {
    std::lock_guard<std::mutex> hold(lock_);
    connection.swap(connection_);
    player_ = nullptr;
  }
  // Closed without the lock, because the connection's callbacks take lock_ too.
  if (connection) connection->close();
  // Nothing reaches the listener once stop() has returned.
  listener_.set(nullptr);
}

// The caller holds lock_. A kind of 0 means a plain cut and leaves an earlier reason in place: an
// IdleTimeout error followed by the closing callback's 0 is still reported as IdleTimeout. ended_
// lets only the first end of a connection post afterEnd.
void SWDataSource::endLocked(int kind) {
  if (kind != 0) endKind_ = kind;
  if (ended_ || stopping_ || !sequence_) return;
  ended_ = true;
  sequence_->post([this] { afterEnd(); });
}

// The source's steps run on its sequence: it connects, streams until the connection ends, and
// reconnects after a cut.
void SWDataSource::connectOnce() {
  // Opened before lock_ is taken, so that stop() and the senders need not wait out the three
  // seconds. stopping_ is therefore checked afterwards.
  std::shared_ptr<Connection> connection = Connection::open(address_, port_, std::chrono::seconds(3));
  std::lock_guard<std::mutex> hold(lock_);
  if (stopping_) return;
  ended_ = false;
  endKind_ = 0;
  // A failed opening takes the same path as a cut, so afterEnd alone decides about retrying.
  if (!connection) return endLocked(0);
  connection_ = std::move(connection);
  Hello hello;
  hello.vendor = Vendor::Baidu;
  // A preview width above 0 makes this a preview connection, sized by setPlayParams; otherwise it
  // is a control connection, sized by setVideoLevel.
  hello.role = previewWidth_ > 0 ? Role::Preview : Role::Control;
  hello.padCode = padCode_;
  hello.credential = sessionId_;
  hello.clientId = std::to_string(userId_);
  bool preview = previewWidth_ > 0;
  hello.width = static_cast<std::uint16_t>(preview ? previewWidth_ : levelWidth_);
  hello.height = static_cast<std::uint16_t>(preview ? previewHeight_ : levelHeight_);
  hello.fps = static_cast<std::uint8_t>(preview ? previewFps_ : levelFps_);
  hello.kbps = static_cast<std::uint32_t>(preview ? previewKbps_ : levelKbps_);
  // Copied while lock_ is held, since the callbacks use the pointer without it and stop() clears
  // player_. The player must outlive the connection's callbacks.
  SWPlayer* player = player_;
  connection_->start(
      [this, player](Message&& m) {
        if (auto* video = std::get_if<Video>(&m)) {
          player->video(video->data);
        } else if (auto* welcome = std::get_if<Welcome>(&m)) {
          if (welcome->result != ErrorKind::None) {
            std::lock_guard<std::mutex> hold(lock_);
            return endLocked(static_cast<int>(welcome->result));
          }
          {
            // Held for this assignment only: a listener told of the connection may call
            // getVideoLevelResult, which takes lock_ again.
            std::lock_guard<std::mutex> hold(lock_);
            screen_ = VideoLevel{0, welcome->screenWidth, welcome->screenHeight, levelFps_, levelKbps_};
          }
          player->orientation(welcome->rotation);
          listener_.call([](SWDataSourceListener& l) { l.onConnected(); });
          listener_.call([](SWDataSourceListener& l) { l.onControlVideo(0, 0); });
        } else if (auto* error = std::get_if<Error>(&m)) {
          std::lock_guard<std::mutex> hold(lock_);
          endLocked(static_cast<int>(error->kind));
        } else if (auto* rotation = std::get_if<Rotation>(&m)) {
          {
            std::lock_guard<std::mutex> hold(lock_);
            // Swaps only when the stored shape disagrees with the rotation. A 720 by 1280 screen
            // turned to 90 becomes 1280 by 720; a repeated 90 changes nothing, and 0 swaps it
            // back.
            if ((rotation->degrees == 90 || rotation->degrees == 270) != (screen_.width > screen_.height)) {
              std::swap(screen_.width, screen_.height);
            }
          }
          player->orientation(rotation->degrees);
        } else if (auto* delay = std::get_if<Delay>(&m)) {
          std::string json = "{\"delayTime\":" + std::to_string(delay->ms) + "}";
          listener_.call([&json](SWDataSourceListener& l) { l.onNetworkDelay(json.c_str()); });
        } else if (auto* clip = std::get_if<Clipboard>(&m)) {
          // The library hands pad messages over as JSON; the phone's clipboard is "content".
          Json::Value message(Json::objectValue);
          message["content"] = clip->text;
          const std::string json = compactJson(message);
          listener_.call([&json](SWDataSourceListener& l) {
            l.onPadMessage(json.data(), static_cast<int>(json.size()));
          });
        } else if (auto* stats = std::get_if<Stats>(&m)) {
          std::string text = "{\"kbps\":" + std::to_string(stats->kbps) + ",\"fps\":" +
                             std::to_string(stats->fps) + "}";
          listener_.call([&text](SWDataSourceListener& l) { l.onVideoQualityChange(text.c_str()); });
        }
      },
      [this](ErrorKind, const std::string&) {
        std::lock_guard<std::mutex> hold(lock_);
        endLocked(0);
      },
      Timing{.readInRounds = preview});
  // The first messages of a new connection: they never wait for room.
  connection_->send(hello);
  // Bits 0 and 1 travel as separate flags: mode 2 sends 0 and 1. Repeating the mode here carries a
  // screenCast choice over a reconnect; mode 3 sends nothing.
  if (castMode_ != 3) connection_->send(Cast{std::uint8_t(castMode_ & 1), std::uint8_t((castMode_ >> 1) & 1)});
}

void SWDataSource::afterEnd() {
  int kind = 0;
  bool up = false;
  std::shared_ptr<Connection> done;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_) return;
    kind = endKind_;
    // Only a welcome gives screen_ a width, so this tells whether the phone had accepted the
    // connection. It must be read before screen_ is cleared below.
    up = screen_.width > 0;
    done.swap(connection_);
    screen_ = VideoLevel{};
  }
  if (done) done->close();
  // An end with a stated reason is final: the listener gets its code and no retry follows.
  if (kind != 0) {
    int code = disconnectCode(static_cast<ErrorKind>(kind));
    listener_.call([code](SWDataSourceListener& l) {
      l.onDisconnected(code, 0);
    });
    return;
  }
  everConnected_ = everConnected_ || up;
  // An accepted connection restores the full number of retries.
  if (up) attempt_ = 0;
  // A cut: reconnect by ourselves while allowed.
  if (!reconnectable_ || !everConnected_ || ++attempt_ > kReconnectAttempts) {
    listener_.call([](SWDataSourceListener& l) { l.onDisconnected(kSWConnectionLost, 0); });
    return;
  }
  const int attempt = attempt_;
  listener_.call([attempt](SWDataSourceListener& l) { l.onReconnecting(attempt); });
  std::lock_guard<std::mutex> hold(lock_);
  // Checked again because stop() may have taken the sequence while the listener ran.
  if (!stopping_ && sequence_) sequence_->post([this] { connectOnce(); }, kReconnectPause);
}

// Outside the source's lock: a send may wait for a slow phone, and no other caller waits with it.
int SWDataSource::send(const Message& message) {
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The copied pointer keeps the connection alive during the send even if afterEnd or stop()
    // takes it out of the source meanwhile.
    connection = connection_;
  }
  if (!connection) return -1;
  return connection->send(message) ? 0 : -1;
}

int SWDataSource::screenCast(int mode) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Stored before sending, so a call that returns -1 for want of a connection still sets the
    // mode for the next one.
    castMode_ = mode;
  }
  return send(Cast{std::uint8_t(mode & 1), std::uint8_t((mode >> 1) & 1)});
}

// Fails before a welcome and again once afterEnd has cleared the screen. Size comes from the phone
// and follows its rotation; rate and bit rate are those requested when it was welcomed.
int SWDataSource::getVideoLevelResult(VideoLevel& level) {
  std::lock_guard<std::mutex> hold(lock_);
  if (screen_.width <= 0) return -1;
  level = screen_;
  return 0;
}

int SWDataSource::sendKeyEvent(int action, int code) {
  // The library's key actions: 1 down, 2 up, 3 press and release.
  if (action < 1 || action > 3) return -1;
  const KeyAction a = action == 1 ? KeyAction::Down : action == 2 ? KeyAction::Up : KeyAction::Press;
  return send(Key{a, KeyTable::LinuxInput, code});
}

int SWDataSource::sendTouchEvent(int action, int count, const int* xs, const int* ys, const float*) {
  // The range check also keeps the cast to TouchAction within 0 to 2. The arrays may be null only
  // when count is 0.
  if (action < 0 || action > 2 || count < 0 || count > 10 || (count > 0 && (!xs || !ys))) return -1;
  Touch touch;
  touch.action = static_cast<TouchAction>(action);
  {
    std::lock_guard<std::mutex> hold(lock_);
    // With no screen known yet, the area is 1 by 1 and not 0 by 0.
    touch.areaWidth = static_cast<std::uint32_t>(std::max(1, screen_.width));
    touch.areaHeight = static_cast<std::uint32_t>(std::max(1, screen_.height));
  }
  // A point's id is its place in the arrays, so a caller must keep each finger at the same index
  // from one event to the next.
  for (int i = 0; i < count; ++i) touch.points.push_back({i, xs[i], ys[i]});
  return send(touch);
}

int SWDataSource::sendInputString(const char* text, int length) {
  if (!text || length < 0) return -1;
  return send(Text{std::string(text, static_cast<std::size_t>(length))});
}

int SWDataSource::copyToRemote(const char* text, int length, bool) {
  if (!text || length < 0) return -1;
  return send(Clipboard{std::string(text, static_cast<std::size_t>(length))});
}

int SWDataSource::sendActiveKeyboard(int, int mode) {
  // The flag is inverted: mode 0 sends 1 and any other mode sends 0.
  return send(Command{CommandOp::InputMethod, mode == 0 ? 1 : 0, {}});
}

int SWDataSource::sendAudio(int, const char* data, int length) {
  if (!data || length <= 0) return -1;
  std::string_view bytes(data, static_cast<std::size_t>(length));
  // A chunk of exactly a header's size that adtsHeaderFor accepts is kept as the pattern for later
  // frames and not sent.
  if (bytes.size() == kAdtsHeaderSize && !adtsHeaderFor(bytes, 0).empty()) {
    audioHeader_ = std::string(bytes);
    return 0;
  }
  if (audioHeader_.empty()) return send(Audio{std::string(bytes)});
  // An ADTS header carries its frame's length, so each frame needs one made for its own size.
  // Without a kept header the data goes out unchanged.
  return send(Audio{adtsHeaderFor(audioHeader_, bytes.size()) + std::string(bytes)});
}

int SWDataSource::sendVideo(int, const char* data, int length) {
  if (!data || length <= 0) return -1;
  // The stamp grows by a fixed step with each call and does not follow the clock.
  return send(Camera{cameraPts_ += 40000, std::string(data, static_cast<std::size_t>(length))});
}

namespace {
std::atomic<int> gNextPlayerId{1};
// Numbers the recordings of this process, so that two sessions of one pad get different files,
// such as "pad-1.h264" and "pad-2.h264".
std::atomic<int> gRecordings{0};

void draw(VideoDisplay& display, const DecodedPicture& picture) {
  display.render(picture);
  display.onFrameReady();
}
}  // namespace

SWPlayer::SWPlayer()
    : id_(gNextPlayerId++),
      decoder_(std::make_unique<StreamDecoder>()),
      picture_(std::make_unique<DecodedPicture>()) {}

SWPlayer::~SWPlayer() { stop(); }

void SWPlayer::setDataSource(std::shared_ptr<SWDataSource> source) {
  std::lock_guard<std::mutex> hold(lock_);
  source_ = std::move(source);
}

std::shared_ptr<SWDataSource> SWPlayer::getDataSource() {
  std::lock_guard<std::mutex> hold(lock_);
  return source_;
}

// Returns 0 once the connecting is under way; its success or failure reaches the source's listener
// later.
int SWPlayer::start() {
  auto source = getDataSource();
  if (!source) return -1;
  {
    std::lock_guard<std::mutex> hold(gRecordLock);
    if (!gRecordFolder.empty()) {
      // Made before the source starts, because video() reads recording_ without a lock. The pad
      // code must be set by now, as it names the file.
      recording_ = std::make_unique<StreamRecorder>(std::filesystem::path(gRecordFolder) /
                                                    (source->padCode_ + "-" + std::to_string(++gRecordings) + ".h264"));
    }
  }
  source->start(this);
  return 0;
}

void SWPlayer::stop() {
  // The source stops first, to cut off new video before the relay, the display and the recorder
  // are taken down.
  if (auto source = getDataSource()) source->stop();
  relay_.settle();
  setDisplay(nullptr);
  recording_.reset();
}

// Applies to players started afterwards; an empty folder turns recording off for them, while a
// running recorder keeps its file.
void SWPlayer::recordStreamsTo(const std::string& folder) {
  std::lock_guard<std::mutex> hold(gRecordLock);
  gRecordFolder = folder;
}

void SWPlayer::video(const std::string& unit) {
  // Written before decoding, so the file also holds units that yield no picture.
  if (recording_) recording_->write(unit);
  DecodedPicture& picture = *picture_;
  if (!decoder_->decode(unit, picture)) return;
  // displayChanged sets the route: through the relay for a display that presents each picture,
  // otherwise drawn at once on the calling thread.
  if (relayed_) {
    relay_.post(picture, 0);
  } else {
    display_.call([&picture](VideoDisplay& d) { draw(d, picture); });
  }
  // The relay and the display hold what they keep; the decoder's pool has the buffer back otherwise.
  picture.reset();
}

void SWPlayer::show(const DecodedPicture& picture) {
  display_.call([&picture](VideoDisplay& d) { draw(d, picture); });
}

void SWPlayer::displayChanged() {
  // Asked inside the slot: a display taken out of it by another thread may be gone at once.
  bool relayed = false;
  display_.call([&relayed](VideoDisplay& d) { relayed = d.presentsEachPicture(); });
  relayed_ = relayed;
}

void SWPlayer::orientation(int degrees) {
  // Any value other than 90 or 270 counts as portrait.
  int o = degrees == 90 || degrees == 270 ? kSWLandscape : kSWPortrait;
  display_.call([o](VideoDisplay& d) { d.onOrientationChanged(o); });
}
