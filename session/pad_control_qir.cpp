/*
 * Runs a phone's stream from start to end: it builds the client with its settings, gives it an
 * observer and a sink, and turns the client's events into state changes, telemetry and window
 * calls. start moves `status` from 0 to 1; the first video frame, not the connection, sets
 * `running` and puts `status` back to 0. An event that ends the stream clears both and gives back
 * the PC's devices, but the client object stays until the next start or the destructor replaces or
 * drops it. Whoever ends a client must detach its observer and sink first and leave the blocking
 * part to the client queue.
 */
#include "session/pad_control_qir.h"

#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "core/system_info.h"
#include "core/text_encoding.h"
#include "core/time_utils.h"
#include "platform/base/thread_registry.h"
#include "session/qiracore_session_window.h"
#include "session/session_card.h"
#include "session/session_window.h"
#include "telemetry/telemetry_reporter.h"
#include "video/video_box_qir.h"

namespace {

// Shared by all sessions of the process. The first start gets 1, so a `seq` of 0 means a session
// that has never been started.
std::atomic<std::uint64_t> startCounter{0};

// Indexed by level, in the field order res, fps, bitrate, name. Levels 1 and 4 share a name but
// not their codes, so the name does not identify a level.
constexpr PadControlQir::Quality kQualities[] = {
    {15, 1, 3, "uhd"}, {12, 8, 1, "hd"}, {10, 8, 15, "sd"}, {9, 8, 15, "smooth"}, {9, 5, 13, "hd"},
};

// The quality name of telemetry: "hd" for any level but 0 to 3.
const char* telemetryQualityName(int level) { return level >= 0 && level <= 3 ? kQualities[level].name : "hd"; }

bool cvmStartable(const PadInfo& pad) { return pad.cvmStatus == 100 || pad.cvmStatus == 101; }

}  // namespace

PadControlQir::Quality PadControlQir::qualityOf(int level) {
  if (level < 0 || level > 4) {
    kavo::debug("PadControlQir::qualityOf level={} out of range, using 1", level);
    level = 1;
  }
  return kQualities[level];
}

PadControlQir::PadControlQir(std::shared_ptr<PadInfo> info)
    : PadControlQir(std::move(info), TelemetryReporter::instance()) {}

PadControlQir::PadControlQir(std::shared_ptr<PadInfo> info, TelemetryReporter& reporter)
    : telemetry(reporter), padInfo(std::move(info)) {
  isMuteVideo = false;
  videoLevel = 4;
}

// The observer goes first, so that no event reaches an object being taken apart. stop2 still posts
// the client's end, which is why the queue is closed only after it.
PadControlQir::~PadControlQir() {
  if (auto c = currentClient()) c->setSessionObserver(nullptr);
  stop2();
  clientQueue_.close();
  // The client's end waits for a callback in flight, and that callback may ask for the client:
  // it must not find the lock held.
  std::shared_ptr<qiracore::PhoneClient> last;
  {
    std::lock_guard<std::mutex> hold(clientLock_);
    last.swap(client);
  }
  last.reset();
}

// Returns a shared copy, so the caller can use the client without holding the lock while start
// swaps the pointer.
std::shared_ptr<qiracore::PhoneClient> PadControlQir::currentClient() const {
  std::lock_guard<std::mutex> hold(clientLock_);
  return client;
}

// The client is chosen when the call is made and kept alive by it. A call queued before a restart
// therefore reaches the client it was meant for, not the new one.
void PadControlQir::toClient(std::function<void(qiracore::PhoneClient&)> call) {
  if (auto c = currentClient()) clientQueue_.post([c, call = std::move(call)] { call(*c); });
}

void PadControlQir::endClient(std::shared_ptr<qiracore::PhoneClient> c, bool captured) {
  if (!c) return;
  // The sink may go as soon as the session stops: it is let go here, where the window waits
  // for it; the end itself (unpublishing, the PC's devices, the link, a connect under way)
  // can take seconds and runs on the client queue, after the input sent before it.
  c->setSessionObserver(nullptr);
  c->setVideoSink(nullptr);
  // The closing master's window hands its role on right after this, in two master changes:
  // were this link still the one that carries them, the second could go over another and
  // overtake the first.
  c->leaveGroup();
  // The queued call may hold the last reference, which keeps the client alive until its stop has
  // returned. Capture ends before the session does, and only if the caller says this phone had the
  // PC's devices.
  clientQueue_.post([c = std::move(c), captured] {
    if (captured) {
      c->stopVideoCapture();
      c->stopAudioCapture();
    }
    c->stop();
  });
}

const std::string& PadControlQir::padCode() const { return padInfo->padCode; }

bool PadControlQir::startable() const {
  return !padInfo->padCode.empty() && padInfo->status != 2 && cvmStartable(*padInfo);
}

std::int64_t PadControlQir::elapsedMs() const { return utils::getTimeInMilliseconds() - startTimeMs.load(); }

// Only a pointer to print: the window if there is one, else the card. It is not the sink that
// getDisplay finds.
void* PadControlQir::displayForLog() { return padBase ? static_cast<void*>(padBase.load()) : static_cast<void*>(padCardItem); }

void PadControlQir::start2() {}

void PadControlQir::start() {
  if (!startable()) {
    kavo::debug("PadControlQir::start early return padCode={} status={} cvmStatus={}", padCode(), padInfo->status,
                padInfo->cvmStatus);
    return;
  }
  // Only an idle session starts; the exchange keeps two starts in a row from both going on.
  int idle = 0;
  // `running` has to be tested as well, because the first frame sets `status` back to 0: while a
  // stream plays, the exchange alone would let a second start through.
  if (running.load() || !status.compare_exchange_strong(idle, 1)) {
    kavo::debug("PadControlQir::start early return already running padCode={} isRunning={} status={}", padCode(),
                running.load(), status.load());
    return;
  }
  // Numbered only after the checks, so a refused start uses up no number and leaves the current
  // one in the log lines.
  seq = ++startCounter;
  resetCaptureState();

  auto& storage = StorageManager::instance();
  const int level = storage.getInt("quality_level", 1);
  const Quality quality = qualityOf(level);
  // Follows the same rule as qualityOf, so the remembered level fits the codes sent: a stored 7 is
  // kept as 1.
  videoLevel = (level >= 0 && level <= 4) ? level : 1;
  // A new session forgets the last camera and microphone requests, or its first one could be
  // dropped as a duplicate of the old session's.
  resetRequestFilters();

  auto& global = GlobalData::instance();
  const std::string machine = utils::getMachineGuid();
  const std::int64_t userId = global.readUser([](const UserInfo& u) { return u.userId; });
  qiracore::SessionConfig config;
  config.padCode = padCode();
  // The start number makes the id differ for each start in this process: machine M, user 42 and
  // start 3 give "pc_M_42_3".
  config.userId = fmt::format("pc_{}_{}_{}", machine, userId, seq.load());
  // Without a common configuration the token is empty, and the start goes on all the same.
  config.token = global.commonConfig() ? global.commonConfig()->qiracoreToken : std::string();
  config.deviceId = machine;
  config.resolution = quality.res;
  config.frameRate = quality.fps;
  config.bitRate = quality.bitrate;
  // 3 days of 24 hours of 3600 seconds; the idle limit below is one hour.
  config.sessionSeconds = 259200;
  config.idleSeconds = 3600;

  qiracore::VideoRenderSink* display = getDisplay();
  // Taken before the client is created, so the times reported later include the creation.
  startTimeMs = utils::getTimeInMilliseconds();
  kavo::debug(
      "PadControlQir::start begin seq={} padCode={} equipmentId={} status={} cvmStatus={} tokenLen={} userId={} "
      "level(res={},fps={},bitrate={}) display={} hasBatch={} previewContains={}",
      seq.load(), padCode(), padInfo->equipmentId, padInfo->status, padInfo->cvmStatus, config.token.size(),
      config.userId, quality.res, quality.fps, quality.bitrate, static_cast<void*>(display), false, false);

  std::shared_ptr<qiracore::PhoneClient> created(qiracore::QiracoreEngine::instance()->createPhoneClient());
  std::shared_ptr<qiracore::PhoneClient> previous;
  {
    // Only the swap is done under the lock. If the creation failed, the current client becomes
    // null here, and later calls through toClient do nothing.
    std::lock_guard<std::mutex> hold(clientLock_);
    previous = std::move(client);
    client = created;
  }
  // The replaced client ends on the client queue, its events and pictures detached first.
  endClient(std::move(previous), false);
  kavo::debug("PadControlQir::start createPhoneClient done seq={} padCode={} client={}", seq.load(), padCode(),
              static_cast<void*>(created.get()));
  if (!created) {
    kavo::error("PadControlQir::start createPhoneClient failed seq={} padCode={}", seq.load(), padCode());
    // Back to idle, or the exchange above would refuse every later start of this session.
    status = 0;
    postToWindow([](SessionWindow& window) { window.onErrorCb(-1); });
    return;
  }
  // Observer and sink are set before the client starts, so that neither an early event nor the
  // first picture is missed.
  created->setSessionObserver(this);
  kavo::debug("PadControlQir::start setSessionObserver done seq={} padCode={}", seq.load(), padCode());
  created->setVideoSink(display);
  kavo::debug("PadControlQir::start setVideoSink done seq={} padCode={} display={}", seq.load(), padCode(),
              static_cast<void*>(display));
  created->start(config);
  kavo::debug("PadControlQir::start sdk start invoked seq={} padCode={}", seq.load(), padCode());
  kavo::debug("PadControl::start seq={} {}", seq.load(), padCode());

  telemetry.reportPageEvent(
      "phone_play", padCode(),
      {{"label", "start"},
       {"str1", "pro"},
       {"str2", telemetryQualityName(storage.getInt("quality_level", 1))},
       {"str3", "multiWindow"},
       {"str4", "local"}});
}

// Both ways through end with `status` 0, ready for a new start. The client pointer is not cleared:
// the stopped client stays current until the next start swaps it out, and is then passed to
// endClient again.
void PadControlQir::stop2() {
  auto c = currentClient();
  // Detached before the state changes, so that a late first frame cannot set `running` again after
  // the stop.
  if (c) c->setSessionObserver(nullptr);
  // While this is 2, the exchange in start fails, so no start can slip into a stop under way.
  status = 2;
  if (running.load()) {
    // An empty pad code still stops the stream: the sink it streams into may be going away.
    kavo::debug("PadControlQir::stop2 seq={} padCode={} client={}", seq.load(), padCode(),
                static_cast<void*>(c.get()));
    running = false;
    if (c) {
      unPublishStream(1);
      unPublishStream(0);
      // The release tells whether this phone had the PC's devices. Only then does endClient stop
      // the capture as well.
      const bool captured = GlobalData::instance().captureClaim().release(padCode());
      endClient(c, captured);
      resetCaptureState();
    }
    status = 0;
    return;
  }
  kavo::debug("PadControlQir::stop2 skip seq={} padCode={} reason=not_running", seq.load(), padCode());
  // A session that has shown no frame yet may still be connecting, so its client has to be ended
  // too. No claim is released on this path, hence false.
  endClient(c, false);
  status = 0;
  resetCaptureState();
}

void PadControlQir::releaseClaimedDevices() {
  // Released first, as the answer decides the rest: a phone without the claim has no capture to
  // stop.
  if (!GlobalData::instance().captureClaim().release(padCode())) return;
  stopVideoCapture();
  stopAudioCapture();
}

void PadControlQir::pause2() {
  kavo::debug("PadControlQir::pause2 seq={} padCode={}", seq.load(), padCode());
  enableVideo(false);
  fadeCard(false);
}

void PadControlQir::resume2() {
  kavo::debug("PadControlQir::resume2 seq={} padCode={}", seq.load(), padCode());
  enableVideo(true);
  fadeCard(true);
}

void PadControlQir::fadeCard(bool visible) {
  // Pauses and resumes come from the video threads; the card is faded on the UI thread.
  postToCard([visible](SessionCard& card) { card.showPicture(visible); });
}

void PadControlQir::enableVideo(bool enable) {
  if (padInfo->equipmentId == 0 || padInfo->status == 2 || !cvmStartable(*padInfo)) {
    kavo::debug("PadControlQir::enableVideo skip seq={} padCode={} enable={} equipmentId={} status={} cvmStatus={}",
                seq.load(), padCode(), enable, padInfo->equipmentId, padInfo->status, padInfo->cvmStatus);
    return;
  }
  kavo::debug("PadControlQir::enableVideo seq={} padCode={} enable={} batchControlVideo is null", seq.load(),
              padCode(), enable);
}

void PadControlQir::setMuteState(bool muteVideo, bool muteAudio) {
  if (muteVideo == isMuteVideo && muteAudio == isMuteAudio) return;
  isMuteVideo = muteVideo;
  isMuteAudio = muteAudio;
  enableVideo(!muteVideo);
}

void PadControlQir::muteAudio(bool mute) {
  isMuteAudio = mute;
  // The client's switch turns sound on; muting turns it off.
  toClient([mute](qiracore::PhoneClient& c) { c.enableAudio(!mute); });
}

void PadControlQir::shake() {
  toClient([](qiracore::PhoneClient& c) { c.shake(); });
}

void PadControlQir::volumeDown() {
  toClient([](qiracore::PhoneClient& c) { c.volumeDown(); });
}

void PadControlQir::volumeUp() {
  toClient([](qiracore::PhoneClient& c) { c.volumeUp(); });
}

// The flag is kept even without a card. With one, the picture box is turned too, provided it is a
// Qiracore box; any other box is left as it is.
void PadControlQir::setCardPortrait(int portrait) {
  cardPortrait = portrait;
  if (!padCardItem) return;
  if (auto* box = dynamic_cast<ui::VideoBoxQir*>(padCardItem->getDisplayBox())) box->setPortrait(portrait);
}

// Looks the sink up again after the window or card has changed. If neither offers one, the client
// is given null and no longer draws into the old sink.
void PadControlQir::rebindDisplay() {
  if (auto c = currentClient()) c->setVideoSink(getDisplay());
}

// Stops a running preview once its phone, still at status 1, can no longer be started. Unlike
// stop2 it leaves the observer and sink attached. The result tells whether the stream is still
// running.
bool PadControlQir::resetPreview() {
  if (padInfo->status == 1 && !cvmStartable(*padInfo) && running.load()) {
    running = false;
    status = 0;
    toClient([](qiracore::PhoneClient& c) { c.stop(); });
    resetCaptureState();
  }
  return running.load();
}

// The window comes before the card. A window of another kind gives null and does not fall back to
// the card, so the picture cannot land there while a window is open.
qiracore::VideoRenderSink* PadControlQir::getDisplay() {
  if (SessionWindow* window = padBase.load()) {
    if (auto* form = dynamic_cast<QiracoreSessionWindow*>(window)) {
      qiracore::VideoRenderSink* renderer = form->getRenderer();
      kavo::debug("PadControlQir::getDisplay padCode={} via padFormQir renderer={}", padCode(),
                  static_cast<void*>(renderer));
      return renderer;
    }
    kavo::debug("PadControlQir::getDisplay padCode={} padBase not PadFormQir", padCode());
    return nullptr;
  }
  if (padCardItem) {
    ui::Control* box = padCardItem->getDisplayBox();
    // The box is a control and the sink an unrelated base, so only a dynamic cast can cross from
    // one to the other; it gives null for a box that cannot draw the stream.
    if (auto* sink = dynamic_cast<qiracore::VideoRenderSink*>(box)) {
      kavo::debug("PadControlQir::getDisplay padCode={} via padCardItem display={} sink={}", padCode(),
                  static_cast<void*>(box), static_cast<void*>(sink));
      return sink;
    }
    kavo::debug("PadControlQir::getDisplay padCode={} padCardItem cast failed", padCode());
    return nullptr;
  }
  kavo::debug("PadControlQir::getDisplay padCode={} no padBase no padCardItem", padCode());
  return nullptr;
}

// Goes straight to the client, past the queue, so a sink can be taken away without waiting for
// input queued before it.
void PadControlQir::setVideoSink(qiracore::VideoRenderSink* sink) {
  if (auto c = currentClient()) c->setVideoSink(sink);
}

void PadControlQir::setVideoLevel(int level) {
  kavo::debug("PadControlQir::setVideoLevel {}", level);
  // An unknown level changes the stream too: 9 sends the codes of level 1, which are 12, 8 and 1.
  const Quality quality = qualityOf(level);
  videoLevel = (level >= 0 && level <= 4) ? level : 1;
  toClient([quality](qiracore::PhoneClient& c) { c.setVideoLevel(quality.res, quality.fps, quality.bitrate); });
}

// Common end for the events that close a stream. It does not end the client, whose own thread may
// be running this; stop2 or the next start does that.
void PadControlQir::endSession() {
  running = false;
  status = 0;
  // A stream that ended by itself gives the PC's camera and microphone back, or no other phone
  // could ever have them.
  releaseClaimedDevices();
  resetCaptureState();
}

void PadControlQir::onWSStatus(const std::string& text) { kavo::debug("PadControlQir::onWSStatus {} {}", padCode(), text); }

void PadControlQir::onConnected() {
  const std::int64_t now = utils::getTimeInMilliseconds();
  // Kept so that onFirstVideoFrame can tell the time spent connecting from the time spent waiting
  // for a picture.
  connectTimeMs = now;
  kavo::debug("PadControlQir::onConnected seq={} padCode={} elapsed={}ms padBase={} display={}", seq.load(),
              padCode(), now - startTimeMs.load(), static_cast<void*>(padBase.load()), displayForLog());
  if (!padBase) muteAudio(false);
}

void PadControlQir::onDisconnected() {
  kavo::debug("PadControlQir::onDisconnected seq={} padCode={} elapsed={}ms isRunning={} status={}", seq.load(),
              padCode(), elapsedMs(), running.load(), status.load());
  // The state is cleared before the window hears of it, so a window that answers by starting again
  // finds the session idle. Here it gets -2, on a close -3, and -1 when no client could be
  // created.
  endSession();
  postToWindow([](SessionWindow& window) { window.onErrorCb(-2); });
}

void PadControlQir::onClose() {
  kavo::debug("PadControlQir::onClose seq={} padCode={} elapsed={}ms isRunning={} status={}", seq.load(), padCode(),
              elapsedMs(), running.load(), status.load());
  endSession();
  postToWindow([](SessionWindow& window) { window.onErrorCb(-3); });
}

void PadControlQir::onRemoteRotation(int, int, int rotation) {
  kavo::debug("PadControlQir::onRemoteRotation {}", rotation);
  postToWindow([rotation](SessionWindow& window) { window.onScreenRotation(rotation); });
  // The library reports 0 upright and 270 sideways; other angles leave the flag.
  if (rotation == 0) setPortrait(1);
  else if (rotation == 270) setPortrait(0);
}

void PadControlQir::onClipboardMessage(const std::string& text) {
  // The phone's clipboard may hold anything the user copied: its text stays out of the log.
  kavo::debug("PadControlQir::onClipboardMessage padCode={} length={}", padCode(), text.size());
  postToWindow([text](SessionWindow& window) { window.onClipboardCb(text); });
}

void PadControlQir::onFirstVideoFrame() {
  // Set before `status` goes back to 0: in the other order a start could pass both checks in
  // between and replace the client that has just succeeded.
  running = true;
  status = 0;
  const std::int64_t now = utils::getTimeInMilliseconds();
  const std::int64_t elapsed = now - startTimeMs.load();
  // With a start at 1000, a connection at 1400 and a frame at 1900, the log shows 900 ms in all
  // and 500 ms since the connection. A time of 0 means no connection was noted and is logged as
  // -1.
  const std::int64_t connected = connectTimeMs.load();
  kavo::debug(
      "PadControlQir::onFirstVideoFrame seq={} padCode={} elapsed={}ms connectedDelta={}ms padBase={} display={}",
      seq.load(), padCode(), elapsed, connected == 0 ? -1 : now - connected, static_cast<void*>(padBase.load()),
      displayForLog());
  telemetry.reportPageEvent("phone_play", padCode(),
                                                {{"label", "success"}, {"duration", std::to_string(elapsed)}});
  refreshVideoDeviceCache();
  refreshAudioDeviceCache();
  postToWindow([](SessionWindow& window) {
    window.onFirstFrame();
    window.onSuccessCb();
  });
}

void PadControlQir::onNetworkDelay(int ms) {
  postToWindow([ms](SessionWindow& window) { window.onDelayTimeCb(ms); });
}

void PadControlQir::onIdleTimeout() {
  kavo::error("PadControlQir::onIdleTimeout seq={} padCode={} elapsed={}ms padBase={} display={}", seq.load(),
              padCode(), elapsedMs(), static_cast<void*>(padBase.load()), displayForLog());
  endSession();
  postToWindow([](SessionWindow& window) { window.onErrorCb(196614, L"空闲超时", nullptr); });
}

void PadControlQir::onError(int code, const std::string& message) {
  // Measured before endSession, so the time it takes to give the devices back does not count in
  // the reported duration.
  const std::int64_t elapsed = elapsedMs();
  kavo::error("PadControlQir::onError seq={} padCode={} error={} msg={} elapsed={}ms padBase={} display={}",
              seq.load(), padCode(), code, message, elapsed, static_cast<void*>(padBase.load()), displayForLog());
  endSession();
  telemetry.reportPageEvent(
      "phone_play", padCode(),
      {{"label", "failed"}, {"str1", std::to_string(code)}, {"str2", message}, {"duration", std::to_string(elapsed)}});
  // The text is converted here and moved into the call, since `message` is a reference that may be
  // gone when the window handles it.
  postToWindow([code, text = utils::utf8ToWide(message)](SessionWindow& window) { window.onErrorCb(code, text, nullptr); });
}

// From here to the end the callbacks only log: a failed capture or injection changes no state and
// is not passed on to the window.
void PadControlQir::onInjectVideoStreamResult(int action, int result, int code, const std::string& msg) {
  kavo::debug("PadControlQir::onInjectVideoStreamResult padCode={} action={} result={} code={} msg={}", padCode(),
              action, result, code, msg);
}

void PadControlQir::onInjectVideoStats(const std::string& path) {
  kavo::debug("PadControlQir::onInjectVideoStats padCode={} path={}", padCode(), path);
}

void PadControlQir::onVideoCaptureResult(int code, const std::string& msg) {
  kavo::debug("PadControlQir::onVideoCaptureResult padCode={} code={} msg={}", padCode(), code, msg);
}

void PadControlQir::onAudioCaptureResult(int code, const std::string& msg) {
  kavo::debug("PadControlQir::onAudioCaptureResult padCode={} code={} msg={}", padCode(), code, msg);
}

void PadControlQir::onImeInputState(bool isOpen, int option) {
  kavo::debug("PadControlQir::onImeInputState padCode={} isOpen={} option={}", padCode(), isOpen, option);
}

void PadControlQir::onCommandResult(int result, const std::string& content) {
  kavo::debug("PadControlQir::onCommandResult padCode={} result={} content={}", padCode(), result, content);
}
