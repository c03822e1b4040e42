/*
 * Keeps the state of one simulated phone behind a single mutex and hands readers copies of it.
 * Input and decoded camera or microphone units alter the screen state, then changed() raises the
 * version number by which a stream can tell that there is something new to draw. The mutex is not
 * recursive, so a method that also calls logInput() closes its own locked block first. Streams are
 * held by weak pointers between attach() and detach(), so the phone does not keep them alive.
 */
#include "service/phones/simulated_phone.h"

#include <cairo.h>

#include <algorithm>
#include <chrono>

#include "platform/vendor/link/aac.h"
#include "platform/vendor/link/h264_decoder.h"
#include "service/phones/phone_stream.h"

namespace service::phones {
namespace {

constexpr int kCameraSide = 128;
constexpr std::size_t kInputLogLimit = 2000;

// Cairo may deliver the PNG in several pieces, so each call appends to the string passed as
// closure.
cairo_status_t appendPng(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

std::int64_t steadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// off_ is read from record_, since the parameter has been moved from by then; this relies on
// record_ being declared before off_ in the class.
SimulatedPhone::SimulatedPhone(PhoneRecord record)
    : record_(std::move(record)),
      off_(record_.off) {
  screen_.padName = record_.padName;
  screen_.padCode = record_.padCode;
}

SimulatedPhone::~SimulatedPhone() = default;

// The authorised user is kept as text, so the number is turned into text for the comparison; an
// empty authorizedUserId matches nobody.
bool SimulatedPhone::ownedBy(std::int64_t userId) const {
  return record_.userId == userId || record_.authorizedUserId == std::to_string(userId);
}

ScreenState SimulatedPhone::snapshot() const {
  std::lock_guard<std::mutex> hold(lock_);
  return screen_;
}

// Draws from a copy of the screen, so the lock is not held during rendering and PNG encoding and
// input can go on meanwhile.
std::string SimulatedPhone::screenshotPng() const {
  ScreenState s = snapshot();
  int w = screenWidth(s), h = screenHeight(s);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(surface);
  drawScreen(cr, w, h, s, steadyMs());
  cairo_destroy(cr);
  std::string png;
  cairo_surface_write_to_png_stream(surface, appendPng, &png);
  cairo_surface_destroy(surface);
  return png;
}

// Scales each point from the client's touch area to the phone's current screen. With an area 1080
// wide and a screen 360 wide, x 540 becomes 180. Points with a negative coordinate, or sent with
// an area of zero size, are skipped, but the touch is still logged.
void SimulatedPhone::touch(const phonelink::Touch& touch) {
  std::int64_t now = steadyMs();
  std::string line = "touch " + std::to_string(static_cast<int>(touch.action));
  {
    std::lock_guard<std::mutex> hold(lock_);
    int w = screenWidth(screen_), h = screenHeight(screen_);
    // Traces that have outlived kTraceLifeMs are dropped here, at the next touch, which keeps the
    // list from growing without end.
    std::erase_if(screen_.traces, [now](const Trace& t) { return now - t.atMs >= kTraceLifeMs; });
    for (const auto& p : touch.points) {
      if (touch.areaWidth == 0 || touch.areaHeight == 0 || p.x < 0 || p.y < 0) continue;
      // The product is taken in 64 bits because coordinate times screen size could overflow an
      // int.
      int x = static_cast<int>(static_cast<std::int64_t>(p.x) * w / touch.areaWidth);
      int y = static_cast<int>(static_cast<std::int64_t>(p.y) * h / touch.areaHeight);
      line += " " + std::to_string(p.id) + ":" + std::to_string(x) + "," + std::to_string(y);
      // Lifting a finger is logged but leaves no new trace.
      if (touch.action != phonelink::TouchAction::Up) screen_.traces.push_back({x, y, p.id, now});
    }
    lastTraceMs_ = now;
  }
  logInput(line);
  changed();
}

void SimulatedPhone::key(const phonelink::Key& key) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    screen_.lastKey = std::to_string(key.code);
  }
  logInput("key " + std::to_string(static_cast<int>(key.action)) + " " +
           std::to_string(static_cast<int>(key.table)) + " " + std::to_string(key.code));
  changed();
}

void SimulatedPhone::typeText(const std::string& text) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    screen_.typed += text;
    // Keeps the last 64 bytes: 60 bytes followed by 10 more make 70, and the first 6 go.
    if (screen_.typed.size() > 64) screen_.typed.erase(0, screen_.typed.size() - 64);
  }
  logInput("text " + text);
  changed();
}

InjectionSwitches SimulatedPhone::injectionSwitches() const {
  std::lock_guard<std::mutex> hold(lock_);
  return injectionSwitches_;
}

void SimulatedPhone::setInjectionSwitches(const InjectionSwitches& switches) {
  std::lock_guard<std::mutex> hold(lock_);
  injectionSwitches_ = switches;
}

void SimulatedPhone::setClipboard(const std::string& text) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    screen_.clipboard = text;
  }
  changed();
}

// Decoding runs under the lock because the decoder is shared by whichever streams send camera
// units, and it carries state from one unit to the next. A unit that yields no picture leaves the
// screen, the counters and the version as they were.
void SimulatedPhone::cameraUnit(const std::string& annexB) {
  phonelink::Picture picture;
  std::lock_guard<std::mutex> hold(lock_);
  if (!cameraDecoder_) cameraDecoder_ = std::make_unique<phonelink::H264Decoder>();
  if (!cameraDecoder_->decode(annexB, picture, kCameraSide, kCameraSide)) return;
  screen_.cameraWidth = picture.width;
  screen_.cameraHeight = picture.height;
  screen_.camera = std::move(picture.bgra);
  // Offset of the middle pixel at four bytes a pixel: (64 * 128 + 64) * 4 = 33024. It relies on
  // the decoder delivering the kCameraSide square asked for above.
  const std::uint8_t* centre =
      &screen_.camera[(static_cast<std::size_t>(kCameraSide / 2) * kCameraSide + kCameraSide / 2) * 4];
  media_.cameraFrames++;
  // The bytes lie in the order blue, green, red, so they are read backwards to give red, green,
  // blue.
  media_.cameraCentre = {centre[2], centre[1], centre[0]};
  changed();
}

void SimulatedPhone::audioFrame(const std::string& adts) {
  float peak = 0;
  int samples = 0;
  std::lock_guard<std::mutex> hold(lock_);
  if (!audioDecoder_) audioDecoder_ = std::make_unique<phonelink::AacDecoder>();
  if (!audioDecoder_->decode(adts, peak, samples)) return;
  media_.audioFrames++;
  media_.audioSamples += samples;
  // The peak is that of the latest frame, while frames and samples add up over the phone's life.
  media_.audioPeak = peak;
  screen_.audioPeak = peak;
  changed();
}

void SimulatedPhone::note(const std::string& text) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    screen_.notice = text;
  }
  changed();
}

void SimulatedPhone::saveToAlbum() {
  ++album_;
  note("screenshot saved to album");
}

// Takes the lock itself, so callers must not hold it. Once kInputLogLimit lines are stored, the
// oldest makes room for the new one.
void SimulatedPhone::logInput(std::string line) {
  std::lock_guard<std::mutex> hold(lock_);
  if (inputs_.size() >= kInputLogLimit) inputs_.erase(inputs_.begin());
  inputs_.push_back(std::move(line));
}

int SimulatedPhone::rotation() const {
  std::lock_guard<std::mutex> hold(lock_);
  return screen_.rotation;
}

void SimulatedPhone::setRotation(int degrees) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Brings any angle into 0 to 359, negative ones too: -90 gives -90 + 360 = 270, and 450 gives
    // 90.
    screen_.rotation = ((degrees % 360) + 360) % 360;
    // Traces are stored in pixels of the screen as it was before the turn, so they would show in
    // the wrong place.
    screen_.traces.clear();
  }
  changed();
}

void SimulatedPhone::setStill(bool on) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    screen_.still = on;
  }
  changed();
}

namespace {

const char* roleName(phonelink::Role role) {
  switch (role) {
    case phonelink::Role::Control: return "control";
    case phonelink::Role::Preview: return "preview";
    case phonelink::Role::Group: return "group";
  }
  return "unknown";
}

}  // namespace

// The values are stored for streams attached later and applied at once to those present. slow()
// runs with lock_ held, so it must not call back into a method of this phone that takes the lock.
void SimulatedPhone::slowDown(int delayMs, int kbps) {
  std::lock_guard<std::mutex> hold(lock_);
  slowDelayMs_ = delayMs;
  slowKbps_ = kbps;
  for (const auto& w : streams_) {
    if (auto s = w.lock()) s->slow(delayMs, kbps);
  }
}

// Under the lock that slowDown() takes: a stream attached while the phone slows down is slowed
// either here or there.
void SimulatedPhone::attach(const std::shared_ptr<PhoneStream>& stream) {
  std::lock_guard<std::mutex> hold(lock_);
  std::erase_if(streams_, [](const auto& w) { return w.expired(); });
  stream->slow(slowDelayMs_, slowKbps_);
  streams_.push_back(stream);
  // The plain pointer serves only for comparison, so detach() can recognise a stream whose weak
  // pointer has already expired.
  attached_.push_back(stream.get());
  streamEvents_.push_back(std::string("open ") + roleName(stream->role()));
}

// The stream must still exist during the call, as its role is read for the event. A second call
// for the same stream finds nothing in attached_ and logs no second close.
void SimulatedPhone::detach(const PhoneStream* stream) {
  std::lock_guard<std::mutex> hold(lock_);
  std::erase_if(streams_, [stream](const auto& w) {
    auto s = w.lock();
    return !s || s.get() == stream;
  });
  // Refused streams were never attached and leave no close behind.
  if (std::erase(attached_, stream) > 0) streamEvents_.push_back(std::string("close ") + roleName(stream->role()));
}

void SimulatedPhone::countVideoFrame() {
  // The atomic increment returns the old count, so just one caller sees 0 and sets the time, even
  // when several streams send at once.
  if (videoFramesSent_++ == 0) firstVideoSentUs_ = steadyUs();
}

std::vector<std::string> SimulatedPhone::streamEvents() const {
  std::lock_guard<std::mutex> hold(lock_);
  return streamEvents_;
}

// Returns owning pointers, so the caller can use the streams after the lock is released without
// their being destroyed meanwhile.
std::vector<std::shared_ptr<PhoneStream>> SimulatedPhone::streams() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::shared_ptr<PhoneStream>> out;
  for (const auto& w : streams_) {
    if (auto s = w.lock()) out.push_back(std::move(s));
  }
  return out;
}

void SimulatedPhone::logHello(const phonelink::Hello& hello) {
  std::lock_guard<std::mutex> hold(lock_);
  // Must come before the push, while the list still shows whether this is the first hello.
  if (hellos_.empty()) firstHelloUs_ = steadyUs();
  hellos_.push_back(hello);
  // Only the stored copy loses its credential, so hellos() does not give it out; the caller's
  // hello stays intact.
  hellos_.back().credential.clear();
}

std::int64_t SimulatedPhone::firstHelloSteadyUs() const {
  std::lock_guard<std::mutex> hold(lock_);
  return firstHelloUs_;
}

std::vector<phonelink::Hello> SimulatedPhone::hellos() const {
  std::lock_guard<std::mutex> hold(lock_);
  return hellos_;
}

std::vector<std::string> SimulatedPhone::inputs() const {
  std::lock_guard<std::mutex> hold(lock_);
  return inputs_;
}

DecodedMedia SimulatedPhone::media() const {
  std::lock_guard<std::mutex> hold(lock_);
  return media_;
}

}  // namespace service::phones
