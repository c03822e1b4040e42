/*
 * Runs one phone session: start() ends an earlier session, joins the group, opens the link and
 * sends a hello; onMessage() then turns what arrives into observer calls, group updates and
 * pictures. Video passes through the recorder, the decoder and the relay, and draw() converts a
 * picture for the sink. Input, commands and the capture threads' units go out through send().
 * lock_ guards the connection and captureLock_ the capture threads; the group's lock is taken
 * before lock_. endWith() reports a session's end once, and stop() takes the link down.
 */
#include "platform/vendor/qiracore/phone_client_impl.h"

#include <cairo.h>

#include <cstring>

#include "platform/vendor/link/h264_decoder.h"
#include "platform/vendor/link/stream_recorder.h"

namespace qiracore {
namespace {

using namespace phonelink;

// A read position in a PNG held by the caller, which must outlive the reader.
struct PngReader {
  const std::string* data;
  std::size_t offset = 0;
};

cairo_status_t readPng(void* closure, unsigned char* out, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  // offset never passes the size, so the subtraction cannot wrap. A short read fails whole instead
  // of handing over part of the bytes.
  if (r->data->size() - r->offset < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, r->data->data() + r->offset, length);
  r->offset += length;
  return CAIRO_STATUS_SUCCESS;
}

// The caller makes sure that four bytes follow at. Bytes 00 00 02 D0 give 2 * 256 + 208 = 720; the
// cast keeps bytes above 127 from being extended as negative numbers.
std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

}  // namespace

bool pngSizeAllowed(const std::string& png) {
  // Signature (8 bytes), then the first chunk: length, "IHDR", width, height.
  static constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
  // The 24 bytes are the signature (0 to 7), the chunk's length (8 to 11), its type (12 to 15),
  // the width (16 to 19) and the height (20 to 23), so the reads below stay inside the string.
  if (png.size() < 24 || png.compare(0, 8, kSignature, 8) != 0 || png.compare(12, 4, "IHDR") != 0) return false;
  const std::uint32_t width = bigEndian32(png, 16), height = bigEndian32(png, 20);
  // The product is taken in 64 bits: 65536 by 65536 would wrap to 0 in 32.
  return width > 0 && height > 0 && width <= kMaxScreenshotSide && height <= kMaxScreenshotSide &&
         std::uint64_t{width} * height <= kMaxScreenshotPixels;
}

std::shared_ptr<VideoFrame> framePng(const std::string& png) {
  // The size a phone declares is checked before anything is allocated for it.
  if (!pngSizeAllowed(png)) return nullptr;
  PngReader reader{&png};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(readPng, &reader);
  std::shared_ptr<VideoFrame> frame;
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    // Cairo asks for a flush before the pixels are read directly.
    cairo_surface_flush(surface);
    int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    int stride = cairo_image_surface_get_stride(surface);
    frame = std::make_shared<VideoFrame>(w, h);
    const unsigned char* src = cairo_image_surface_get_data(surface);
    // Row by row, because cairo's stride may be longer than the w * 4 bytes of a row in the frame.
    for (int y = 0; y < h; ++y) std::memcpy(frame->data.get() + y * w * 4, src + y * stride, w * 4);
  }
  // Also needed after a failure: cairo then returns an error surface, not null.
  cairo_surface_destroy(surface);
  return frame;
}

PhoneClientImpl::PhoneClientImpl(std::string host, int port)
    : host_(std::move(host)), port_(port), decoder_(std::make_unique<H264Decoder>()) {}

// Observer and sink are detached first, so ending the session calls neither of them.
PhoneClientImpl::~PhoneClientImpl() {
  observer_.set(nullptr);
  sink_.set(nullptr);
  stop();
}

// The earlier session is taken down before the flags are cleared, so its closing is still seen as
// wanted. A new decoder starts without the earlier stream's references.
void PhoneClientImpl::start(const SessionConfig& config) {
  stop();
  // The group takes its lock before a client's when it sends to one, so the client joins the
  // group before taking its own.
  GroupControl::instance()->clientStarted(this);
  std::unique_lock<std::mutex> hold(lock_);
  stopping_ = false;
  ended_ = false;
  firstFrame_ = false;
  padCode_ = config.padCode;
  decoder_ = std::make_unique<H264Decoder>();
  recorder_.reset();
  if (std::string folder = QiracoreEngine::instance()->recordFolder(); !folder.empty()) {
    // Counts across all clients of the process, so two recordings of one pad in a run get
    // different names, such as pad-1.h264 and pad-2.h264.
    static std::atomic<int> streams{0};
    recorder_ = std::make_unique<StreamRecorder>(std::filesystem::path(folder) /
                                                 (config.padCode + "-" + std::to_string(++streams) + ".h264"));
  }
  // Unknown codes fall back to profileOf()'s defaults, and the table values fit the narrower
  // fields below.
  VideoProfile profile = profileOf(config.resolution, config.frameRate, config.bitRate);
  Hello hello;
  hello.vendor = Vendor::Qiracore;
  hello.role = Role::Control;
  hello.padCode = config.padCode;
  hello.credential = config.token;
  hello.clientId = config.userId;
  hello.width = static_cast<std::uint16_t>(profile.width);
  hello.height = static_cast<std::uint16_t>(profile.height);
  hello.fps = static_cast<std::uint8_t>(profile.fps);
  hello.kbps = static_cast<std::uint32_t>(profile.kbps);
  hello.idleSeconds = static_cast<std::uint32_t>(std::max(0, config.idleSeconds));
  // Connects on the link's loop: the caller (the UI thread) never waits for the phone.
  connection_ = Connection::open(host_, port_, std::chrono::seconds(3));
  if (!connection_) {
    // endWith() calls the observer, so lock_ is released first: a callback that sends something
    // would take it again.
    hold.unlock();
    return endWith(ErrorKind::Network, "connect failed");
  }
  // The handlers are in place before the hello goes out, so its answer finds them.
  connection_->start([this](Message&& m) { onMessage(std::move(m)); },
                     [this](ErrorKind kind, const std::string& why) { onClosed(kind, why); });
  connection_->send(hello);
}

void PhoneClientImpl::stop() {
  // Set before anything closes, so that onClosed() does not report the wanted end as a lost
  // connection.
  stopping_ = true;
  // Out of the group before the link goes: a master change made meanwhile must travel on a link
  // that still carries it. Until here it may still take this one, whose close sends what was
  // queued before it.
  leaveGroup();
  std::unique_ptr<Connection> connection;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Taken out under lock_ but closed after its release: from here send() finds no connection and
    // drops its message.
    connection.swap(connection_);
  }
  {
    std::lock_guard<std::mutex> hold(captureLock_);
    // Resetting joins the capture threads, whose sinks may be inside send(). That takes lock_, so
    // lock_ must not be held here; captureLock_ may be, as the sinks do not take it.
    camera_.reset();
    microphone_.reset();
  }
  cameraPublished_ = false;
  microphonePublished_ = false;
  if (connection) connection->close();
  // The relay and the recorder come after the link's close because onMessage() feeds both.
  relay_.settle();
  recorder_.reset();
}

// Without a connection the message is dropped and the caller is not told.
void PhoneClientImpl::send(const Message& message) {
  std::lock_guard<std::mutex> hold(lock_);
  if (connection_) connection_->send(message);
}

void PhoneClientImpl::leaveGroup() { GroupControl::instance()->clientEnded(this); }

void PhoneClientImpl::draw(const DecodedPicture& decoded) {
  if (!converter_.convert(decoded, picture_)) return;
  // Each picture gets a frame of its own, as the sink shares ownership of it while picture_ is
  // reused for the next one.
  auto frame = std::make_shared<VideoFrame>(picture_.width, picture_.height);
  // Copies width * height * 4 bytes in one go, so the converted rows must lie together without
  // gaps.
  std::memcpy(frame->data.get(), picture_.bgra.data(), static_cast<std::size_t>(frame->size));
  sink_.call([&frame](VideoRenderSink& s) { s.onFrame(frame); });
}

void PhoneClientImpl::onMessage(Message&& message) {
  if (auto* video = std::get_if<Video>(&message)) {
    // Recorded before decoding, so the file also holds units the decoder turns down.
    if (recorder_) recorder_->write(video->data);
    if (!decoder_->decode(video->data, decoded_)) return;
    if (!firstFrame_) {
      firstFrame_ = true;
      // Reported before the picture is posted, so the observer hears of the first frame before the
      // relay has it.
      observe([](SessionObserver& o) { o.onFirstVideoFrame(); });
    }
    relay_.post(decoded_, static_cast<std::int64_t>(video->ptsUs));
  } else if (auto* welcome = std::get_if<Welcome>(&message)) {
    // A refusal ends the session before any screen size is stored or a connection reported.
    if (welcome->result != ErrorKind::None) return endWith(welcome->result, "refused");
    screenWidth_ = welcome->screenWidth;
    screenHeight_ = welcome->screenHeight;
    observe([](SessionObserver& o) {
      o.onWSStatus("connected");
      o.onConnected();
    });
  } else if (auto* error = std::get_if<Error>(&message)) {
    endWith(error->kind, error->message);
  } else if (auto* rotation = std::get_if<Rotation>(&message)) {
    // Taking the larger and the smaller side makes the result independent of which way round the
    // phone gave its screen: 720 and 1280 give 1280 by 720 at 90 or 270 degrees, and 720 by 1280
    // otherwise.
    bool landscape = rotation->degrees == 90 || rotation->degrees == 270;
    int w = landscape ? std::max(screenWidth_, screenHeight_) : std::min(screenWidth_, screenHeight_);
    int h = landscape ? std::min(screenWidth_, screenHeight_) : std::max(screenWidth_, screenHeight_);
    observe([&](SessionObserver& o) { o.onRemoteRotation(w, h, rotation->degrees); });
  } else if (auto* clip = std::get_if<Clipboard>(&message)) {
    observe([clip](SessionObserver& o) { o.onClipboardMessage(clip->text); });
  } else if (auto* delay = std::get_if<Delay>(&message)) {
    observe([delay](SessionObserver& o) { o.onNetworkDelay(static_cast<int>(delay->ms)); });
  } else if (auto* request = std::get_if<Request>(&message)) {
    switch (request->kind) {
      case RequestKind::Camera:
        observe([request](SessionObserver& o) {
          // Two flags share the argument: bit 1 is the callback's first value and bit 0 its
          // second, so 2 gives true and false, 3 gives true twice.
          o.onCameraChanged((request->arg & 2) != 0, (request->arg & 1) != 0);
        });
        break;
      case RequestKind::Microphone:
        observe([request](SessionObserver& o) { o.onMicrophoneChanged(request->arg != 0); });
        break;
      case RequestKind::ImeState:
        observe([request](SessionObserver& o) { o.onImeInputState(request->arg != 0, 0); });
        break;
      default:
        break;
    }
  } else if (auto* result = std::get_if<Result>(&message)) {
    // A screenshot without data, or with data framePng() cannot turn into a frame, falls through
    // and is reported as a plain command result.
    if (result->op == CommandOp::Screenshot && !result->data.empty()) {
      if (auto frame = framePng(result->data)) {
        observe([&frame](SessionObserver& o) { o.onScreenshot(frame); });
        return;
      }
    }
    observe([result](SessionObserver& o) { o.onCommandResult(result->code, result->text); });
  } else if (auto* event = std::get_if<GroupEvent>(&message)) {
    // Synchronisation concerns this client's own pad, whereas a master change names a pad that may
    // belong to another client.
    if (event->kind == GroupEventKind::SyncOn) GroupControl::instance()->syncChanged(padCode_, true);
    if (event->kind == GroupEventKind::SyncOff) GroupControl::instance()->syncChanged(padCode_, false);
    if (event->kind == GroupEventKind::MasterChanged) GroupControl::instance()->masterChanged(this, event->podId);
  }
}

// Stays silent when stop() caused the closing or endWith() has already reported a reason, as after
// an error message followed by the cut.
void PhoneClientImpl::onClosed(ErrorKind kind, const std::string& why) {
  if (stopping_ || ended_) return;
  if (why == Connection::kUnreachable) return endWith(ErrorKind::Network, "connect failed");
  // Closed without an error message: the connection was cut.
  endWith(kind == ErrorKind::Protocol ? ErrorKind::Network : kind, "connection lost");
}

void PhoneClientImpl::endWith(ErrorKind kind, const std::string& message) {
  // The exchange lets only the first caller through, whichever thread it is on; start() arms it
  // again. Nothing is closed here: the connection stays until stop().
  if (ended_.exchange(true)) return;
  switch (kind) {
    case ErrorKind::IdleTimeout: observe([](SessionObserver& o) { o.onIdleTimeout(); }); break;
    case ErrorKind::PhoneOff: observe([](SessionObserver& o) { o.onClose(); }); break;
    case ErrorKind::Network:
      // The text decides between the two network outcomes, so it must match the one passed by
      // start() and onClosed() exactly.
      if (message == "connect failed") {
        observe([](SessionObserver& o) { o.onError(kErrorConnect, "phone link unreachable"); });
      } else {
        observe([](SessionObserver& o) { o.onDisconnected(); });
      }
      break;
    case ErrorKind::TokenExpired: observe([](SessionObserver& o) { o.onError(kErrorToken, "token invalid"); }); break;
    case ErrorKind::SessionLimit:
      observe([](SessionObserver& o) { o.onError(kErrorSessionLimit, "session limit reached"); });
      break;
    case ErrorKind::NotUsersPhone:
      observe([](SessionObserver& o) { o.onError(kErrorNotUsersPhone, "not the user's phone"); });
      break;
    default: observe([](SessionObserver& o) { o.onError(kErrorProtocol, "protocol error"); }); break;
  }
}

// The step travels as the command's number and the rest as text in a fixed order: action 1 at 100,
// 200 on a 720 by 1280 view becomes "1 100 200 720 1280".
void PhoneClientImpl::sendMouseWheel(int action, int x, int y, int width, int height, int step) {
  send(Command{CommandOp::Wheel, step,
               std::to_string(action) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
                   std::to_string(width) + " " + std::to_string(height)});
}

void PhoneClientImpl::sendKey(int code) { send(Key{KeyAction::Press, KeyTable::Android, code}); }

void PhoneClientImpl::sendKeyAction(int action, int code) {
  // Any action other than 0 counts as a release.
  send(Key{action == 0 ? KeyAction::Down : KeyAction::Up, KeyTable::Android, code});
}

void PhoneClientImpl::volumeUp() { send(Command{CommandOp::VolumeUp, 0, {}}); }
void PhoneClientImpl::volumeDown() { send(Command{CommandOp::VolumeDown, 0, {}}); }

void PhoneClientImpl::sendTouch(int action, int x, int y, int width, int height) {
  // Ours: 0 down, 1 move, 2 up; the link's: 0 down, 1 up, 2 move.
  static const TouchAction kActions[] = {TouchAction::Down, TouchAction::Move, TouchAction::Up};
  // The action indexes kActions and the sizes become unsigned, so values outside these ranges are
  // dropped before either happens.
  if (action < 0 || action > 2 || width <= 0 || height <= 0) return;
  send(Touch{kActions[action], static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
             {{0, x, y}}});
}

// Uses the same code tables as start(), so an unknown code asks for the default here too, not for
// the level in use.
void PhoneClientImpl::setVideoLevel(int resolution, int frameRate, int bitRate) {
  VideoProfile p = profileOf(resolution, frameRate, bitRate);
  send(Level{static_cast<std::uint16_t>(p.width), static_cast<std::uint16_t>(p.height),
             static_cast<std::uint8_t>(p.fps), static_cast<std::uint32_t>(p.kbps)});
}

// The number runs against the flag: target sends 0, otherwise 1.
void PhoneClientImpl::screenshot(bool target) { send(Command{CommandOp::Screenshot, target ? 0 : 1, {}}); }
void PhoneClientImpl::sendInputText(const std::string& text) { send(Text{text}); }
void PhoneClientImpl::enableAudio(bool enable) { send(Command{CommandOp::AudioSwitch, enable ? 1 : 0, {}}); }
void PhoneClientImpl::setBlow(bool on) { send(Command{CommandOp::Blow, on ? 1 : 0, {}}); }
void PhoneClientImpl::shake() { send(Command{CommandOp::Shake, 0, {}}); }

// Capturing and publishing are separate steps: the thread encodes from now on, but its units are
// dropped until publishStream(0) sets the flag.
void PhoneClientImpl::startVideoCapture(int level) {
  GeneratedCamera camera;
  bool found = PcDevices::instance().camera(level, camera);
  if (found) {
    std::lock_guard<std::mutex> hold(captureLock_);
    // Assigning over a running capture starts the new thread first and then joins the old one.
    camera_ = std::make_unique<CaptureThread>(std::move(camera), [this](std::string unit, std::uint64_t pts) {
      if (cameraPublished_) send(Camera{pts, std::move(unit)});
    });
  }
  observe([found](SessionObserver& o) { o.onVideoCaptureResult(found ? 0 : -1, found ? "" : "no camera"); });
}

void PhoneClientImpl::stopVideoCapture() {
  std::lock_guard<std::mutex> hold(captureLock_);
  // Waits for the capture thread to finish, which can take until its next due time.
  camera_.reset();
}

void PhoneClientImpl::startAudioCapture(int level) {
  GeneratedMicrophone microphone;
  bool found = PcDevices::instance().microphone(level, microphone);
  if (found) {
    std::lock_guard<std::mutex> hold(captureLock_);
    // The sink's time is ignored, as microphone units carry 0 there.
    microphone_ = std::make_unique<CaptureThread>(std::move(microphone), [this](std::string unit, std::uint64_t) {
      if (microphonePublished_) send(Audio{std::move(unit)});
    });
  }
  observe([found](SessionObserver& o) { o.onAudioCaptureResult(found ? 0 : -1, found ? "" : "no microphone"); });
}

void PhoneClientImpl::stopAudioCapture() {
  std::lock_guard<std::mutex> hold(captureLock_);
  microphone_.reset();
}

// Kind 0 is the camera and any other value the microphone. The flag goes up before the command is
// sent, so units may start to flow just ahead of it.
void PhoneClientImpl::publishStream(int kind) {
  (kind == 0 ? cameraPublished_ : microphonePublished_) = true;
  send(Command{kind == 0 ? CommandOp::CameraPublish : CommandOp::MicrophonePublish, 1, {}});
}

// The flag goes down first, so the capture thread stops passing units on before the phone is told.
void PhoneClientImpl::unpublishStream(int kind) {
  (kind == 0 ? cameraPublished_ : microphonePublished_) = false;
  send(Command{kind == 0 ? CommandOp::CameraPublish : CommandOp::MicrophonePublish, 0, {}});
}

int PhoneClientImpl::getCameraCount() {
  return static_cast<int>(QiracoreEngine::instance()->getVideoDeviceList().size());
}

// The list is fetched anew on each call, so an index valid at getCameraCount() may be out of range
// after new cameras are installed. On false, name and id are left as they were.
bool PhoneClientImpl::getCameraInfo(int index, std::string& name, std::string& id) {
  auto list = QiracoreEngine::instance()->getVideoDeviceList();
  if (index < 0 || index >= static_cast<int>(list.size())) return false;
  name = list[static_cast<std::size_t>(index)].name;
  id = list[static_cast<std::size_t>(index)].id;
  return true;
}

int PhoneClientImpl::getMicrophoneCount() {
  return static_cast<int>(QiracoreEngine::instance()->getAudioDeviceList().size());
}

// Follows getCameraInfo(): a negative or too large index returns false and leaves both strings
// untouched.
bool PhoneClientImpl::getMicrophoneInfo(int index, std::string& name, std::string& id) {
  auto list = QiracoreEngine::instance()->getAudioDeviceList();
  if (index < 0 || index >= static_cast<int>(list.size())) return false;
  name = list[static_cast<std::size_t>(index)].name;
  id = list[static_cast<std::size_t>(index)].id;
  return true;
}

}  // namespace qiracore
