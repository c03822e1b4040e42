/*
 * Runs the Volcano streaming session of one phone: it starts and stops it, mutes and resumes it,
 * and passes settings on. Both start methods check the device and the token, retire any old
 * session, copy the credentials and leave the launch to createAndStart. startLock_ keeps starts
 * and stops apart, while sessionLock_ guards only the session pointer, so getSession need not wait
 * for a start to finish. With a batch present, mute and resume go to the batch and not to the
 * session.
 */
#include "session/pad_control_ve.h"

#include "core/global_data.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/system_info.h"
#include "platform/base/thread_registry.h"
#include "platform/vendor/baidu/sw_player.h"
#include "session/kavo_batch_control.h"
#include "session/session_card.h"
#include "session/session_window.h"
#include "session/ve_sdk.h"
#include "session/volcano_session_window.h"
#include "video/preview_diag.h"
#include "video/video_box.h"

namespace {

constexpr const char* kRoundIdPrefix = "round_demo_test_";

}  // namespace

// Uses the built-in defaults while no system configuration is loaded.
VideoStreamConfig getVolcanoStreamConfig() {
  auto& config = GlobalData::instance().systemConfig();
  return config ? config->getVolcanoStreamConfig() : VideoStreamConfig::volcanoDefaults();
}

// A new controller begins with video muted and with the small stream's profile. Without a system
// configuration the idle limit is 1800 seconds, that is 30 minutes.
PadControlVe::PadControlVe(std::shared_ptr<PadInfo> device, std::shared_ptr<KAVOBatchControl> batch)
    : device_(std::move(device)), batch_(std::move(batch)) {
  videoLevel = getVolcanoStreamConfig().small.profileId;
  auto& system = GlobalData::instance().systemConfig();
  desiredRecycleSeconds_ = system ? system->volcanoLargeStreamIdleSeconds : 1800;
  isMuteVideo = true;
  PreviewDiag::instance().addCount(PreviewDiag::kVolcano, PreviewDiag::kControls, 1);
}

PadControlVe::~PadControlVe() {
  setAutoRecycleObserver(nullptr);
  // An engine session still running would call back into a freed listener: it ends first.
  if (getSession()) stop2();
  // stop2 does this too, but it did not run if there was no session.
  resetAudioInjection();
  setExternalVideoSink(nullptr);
  PreviewDiag::instance().addCount(PreviewDiag::kVolcano, PreviewDiag::kControls, -1);
}

// Spreads the phones over threads 15 to 18 and keeps each on its own: equipmentId 10 gives 10 % 4
// = 2, so thread 17. Without a device it is 15.
int PadControlVe::videoThread() const { return 15 + (device_ ? device_->equipmentId % 4 : 0); }

const std::string& PadControlVe::padCode() const {
  // The method returns a reference, so the empty answer needs a string that outlives the call.
  static const std::string kNone;
  return device_ ? device_->padCode : kNone;
}

// Must be asked before hasToken and takeCredentials, which use device_ without a null check.
bool PadControlVe::startable() const {
  return device_ && device_->status != 2 && (device_->cvmStatus == 100 || device_->cvmStatus == 101);
}

std::string PadControlVe::sessionTag() const {
  std::lock_guard<std::mutex> hold(tagLock_);
  return sessionTag_;
}

void PadControlVe::setSessionTag(const std::string& tag) {
  std::lock_guard<std::mutex> hold(tagLock_);
  sessionTag_ = tag;
}

VolcanoSessionConfig PadControlVe::sessionConfig() const {
  // Waits for a start or stop in progress, so the copy is never a half-filled configuration.
  std::lock_guard<std::mutex> hold(startLock_);
  return config_;
}

// ---- start and stop ----

bool PadControlVe::hasToken() const {
  auto& common = GlobalData::instance().commonConfig();
  if (!common) return false;
  return !(device_->supplierType == "2" ? common->volcanoCredentials2 : common->volcanoCredentials4).token.empty();
}

// Has to choose the set by the same rule as hasToken, or the token tested would not be the one
// used. Without a common configuration the fields become empty and keep nothing from an earlier
// start.
void PadControlVe::takeCredentials() {
  auto& global = GlobalData::instance();
  VolcanoCredentials set;
  if (auto& common = global.commonConfig()) {
    set = device_->supplierType == "2" ? common->volcanoCredentials2 : common->volcanoCredentials4;
  }
  productId_ = set.productId;
  token_ = set.token;
  ak_ = set.ak;
  sk_ = set.sk;
  accountId_ = global.systemConfig() ? global.systemConfig()->volcengineAccountId : std::string();
  podId_ = device_->padCode;
}

std::string PadControlVe::currentUserIdText() {
  const std::int64_t userId = GlobalData::instance().readUser([](const UserInfo& u) { return u.userId; });
  return fmt::format("pc_{}_{}", utils::getMachineGuid(), userId);
}

void PadControlVe::buildUserIdText() {
  // The text is built before the lock is taken, which is then held only for the move.
  std::string text = currentUserIdText();
  std::lock_guard<std::mutex> hold(userIdLock_);
  userIdText_ = std::move(text);
}

std::string PadControlVe::userIdText() const {
  std::lock_guard<std::mutex> hold(userIdLock_);
  return userIdText_;
}

// Null if there is no window or if it is of another kind.
VolcanoSessionWindow* PadControlVe::volcanoWindow() const {
  return dynamic_cast<VolcanoSessionWindow*>(padBase.load());
}

// An open phone window comes before the grid card. Null is a valid answer: the session then starts
// without a display.
vecommon::VeExternalVideoSink* PadControlVe::defaultSink() const {
  if (SessionWindow* window = padBase.load()) {
    // The window's renderer is both vendors' display: its Volcano side takes the frames.
    return dynamic_cast<vecommon::VeExternalVideoSink*>(window->getVideoDisplay());
  }
  if (padCardItem) return dynamic_cast<vecommon::VeExternalVideoSink*>(padCardItem->getDisplayBox());
  return nullptr;
}

// Called with startLock_ held, starting_ at 1 and the credentials and user id already set. On
// failure starting_ returns to 0, so another attempt is possible; on success it stays 1 until
// endSession or stop2 clears it.
bool PadControlVe::createAndStart(std::uint64_t window, vecommon::VeExternalVideoSink* sink, bool external) {
  config_.nativeWindow = window;
  config_.autoRecycleSeconds = autoRecycleSecondsForStart();
  config_.streamProfileId = videoLevel.load();
  config_.userId = userIdText_.c_str();
  config_.accountId = accountId_.c_str();
  config_.ak = ak_.c_str();
  config_.sk = sk_.c_str();
  config_.token = token_.c_str();
  config_.externalSink = external ? 1 : 0;
  config_.field97 = 1;
  config_.podId = podId_.c_str();
  config_.productId = productId_.c_str();
  config_.roundIdPrefix = kRoundIdPrefix;
  config_.flag142 = 1;
  config_.field146 = 3;
  if (!external) {
    config_.canvasField162 = 0;
    config_.canvasField166 = 0;
  }
  config_.field174 = 300;
  std::shared_ptr<VolcanoEngineSession> session = VeSDK::instance().createSession(config_, this);
  if (!session) {
    starting_ = 0;
    return false;
  }
  {
    // The session is stored before it starts, so a callback during the start already finds it
    // through getSession.
    std::lock_guard<std::mutex> hold(sessionLock_);
    session_ = session;
  }
  // Set before the start, so the first frame already has its target.
  if (external) session->setVideoSink(sink);
  session->startSession();
  return true;
}

// Starts a session whose frames go to a sink. Failures reach the window as error codes: -1 for a
// missing token, -2 when no session could be created.
void PadControlVe::start2() {
  if (!startable()) return;
  if (!hasToken()) {
    SessionWindow::postErrorCb(padBase, -1);
    return;
  }
  std::unique_lock<std::mutex> hold(startLock_);
  // The guard and the claim are one step under the lock: two starts never make two sessions.
  if (connected_.load() || starting_.load() == 1) return;
  starting_ = 1;
  // The old session ends before its successor is created, so the two do not stream side by side.
  retireSession();
  takeCredentials();
  // Health and statistics results belong to one session, so those of the last one are cleared.
  healthState_ = -1;
  statsVerdict_ = -1;
  lastStatsLogMs_ = 0;
  const int seq = ++startSeq_;
  buildUserIdText();
  // A sink set through setExternalVideoSink takes precedence over the window or card.
  vecommon::VeExternalVideoSink* sink = externalSink_.load();
  if (!sink) sink = defaultSink();
  if (!createAndStart(0, sink, true)) {
    // The lock is released before the error is reported, so the report does not hold up another
    // start or stop.
    hold.unlock();
    kavo::error("PadControlVe::start2 createSession failed seq={} padCode={}", seq, padCode());
    SessionWindow::postErrorCb(padBase, -2);
    return;
  }
  kavo::info("P0 volcano large stream session start mode=external sinkPresent={} padCode={}", sink != nullptr,
             padCode());
}

// Here the engine gets a window handle and no sink. The guard is the one in start2, so the two
// kinds of start also exclude each other.
void PadControlVe::startNativeCanvasSession(std::uint64_t windowHandle) {
  if (!startable()) return;
  if (!hasToken()) return;
  std::lock_guard<std::mutex> hold(startLock_);
  if (connected_.load() || starting_.load() == 1) return;
  starting_ = 1;
  retireSession();
  takeCredentials();
  ++startSeq_;
  // The stored sink is dropped, so a later start2 falls back to the window or card unless a new
  // one is set.
  externalSink_.store(nullptr);
  buildUserIdText();
  if (!createAndStart(windowHandle, nullptr, false)) return;
  kavo::info("P0 volcano large stream session start mode=native-canvas hwndPresent={} padCode={}", windowHandle != 0,
             padCode());
}

// The returned pointer shares ownership: a caller can finish its work even if the session is
// retired meanwhile.
std::shared_ptr<VolcanoEngineSession> PadControlVe::getSession() const {
  std::lock_guard<std::mutex> hold(sessionLock_);
  return session_;
}

void PadControlVe::retireSession() {
  std::shared_ptr<VolcanoEngineSession> session;
  {
    std::lock_guard<std::mutex> hold(sessionLock_);
    // The pointer is taken out under the lock, and the engine calls follow outside it. A callback
    // that uses getSession during the stop then finds null and does not deadlock.
    session.swap(session_);
  }
  if (session) {
    // Done first, so that the SDK does not keep a stopped session as its sync master.
    VeSDK::instance().clearSyncMasterSession(session.get());
    session->stopSession();
    session->setVideoSink(nullptr);
    session->setLevel(0);
  }
}

void PadControlVe::stop2() {
  std::lock_guard<std::mutex> hold(startLock_);
  // starting_ is 0 when idle, 1 while a start is under way and 2 during a stop.
  starting_ = 2;
  resetAudioInjection();
  retireSession();
  // Only now: a join reported while the session was being retired would mark it connected
  // again, and the next start would believe there is nothing to start.
  connected_ = false;
  externalSink_.store(nullptr);
  starting_ = 0;
}

// Clearing starting_ in both outcomes is what allows a retry after a failed start. After a
// successful one, connected_ takes over as the guard against a second start.
void PadControlVe::endSession(bool connected) {
  connected_ = connected;
  starting_ = 0;
}

// Resets only the flags; the session object stays until the next start or stop2 retires it.
void PadControlVe::clearConnectedState() { endSession(false); }

// ---- mute, pause and resume ----

void PadControlVe::setMuteState(bool muteVideo, bool muteAudio) {
  // A batch pod may stream unasked (the batch subscribes a pod with a sink when it joins), so a
  // mute always reaches the controller.
  if (muteVideo == isMuteVideo.load() && !(batch_ && muteVideo)) return;
  isMuteVideo = muteVideo;
  isMuteAudio = muteAudio;
  // For a batch pod only the video flag decides between pause and resume.
  if (batch_) {
    if (muteVideo) {
      batch_->pausePod(padCode());
    } else {
      batch_->resumePod(padCode());
    }
    return;
  }
  const auto session = getSession();
  if (connected_.load() && session) {
    if (padBase) {
      // A phone window keeps its stream whatever the grid asks.
      session->setVideoPaused(false);
      session->setAudioPaused(false);
    } else {
      session->setVideoPaused(muteVideo);
      session->setAudioPaused(muteAudio);
    }
    return;
  }
  // Unmuting a phone that has no live session starts one, unless a window is open for it.
  if (!muteVideo && !padBase) start2();
}

void PadControlVe::pause2() {
  setMuteState(true, true);
  postToCard([](SessionCard& card) { card.showPicture(false); });
}

void PadControlVe::resume2() {
  // Resuming brings back the video while the audio stays muted. A phone that is not connected is
  // not started here and only gets its card picture back.
  if (connected_.load()) setMuteState(false, true);
  postToCard([](SessionCard& card) { card.showPicture(true); });
}

void PadControlVe::setCardPortrait(int portrait) {
  // Kept even when there is no card or its display is not a VideoBox.
  cardOrientation_ = portrait;
  if (padCardItem) {
    if (auto* box = dynamic_cast<ui::VideoBox*>(padCardItem->getDisplayBox())) box->setPortrait(portrait);
  }
}

void PadControlVe::setQualityLevel(int level) {
  // Applies to the current session only; the level is not remembered for the next one.
  if (const auto session = getSession()) session->setLevel(level);
}

// ---- pass-throughs ----

void PadControlVe::setExternalVideoSink(vecommon::VeExternalVideoSink* sink) {
  // Stored even without a session, because start2 reads it later. A running session switches to
  // the new sink at once.
  externalSink_.store(sink);
  if (const auto session = getSession()) session->setVideoSink(sink);
}

void PadControlVe::setOrientationFlag(int value, bool forLargeWindow) {
  (forLargeWindow ? largeOrientation_ : cardOrientation_) = value;
}

// The profile is saved first, so the next start uses it even if it cannot be applied now. A live
// switch needs a connection state from 1 to 3. The result is 0 when nothing was switched,
// otherwise what the session returned.
int PadControlVe::setVideoQuality(int profileId) {
  videoLevel = profileId;
  const auto session = getSession();
  if (!connected_.load() || !session) return 0;
  const int state = session->connectionState();
  if (state < 1 || state > 3) return 0;
  return session->switchProfile(profileId);
}

void PadControlVe::setRotation(int degrees) {
  if (const auto session = getSession()) session->rotate(degrees, 0);
}

// -1 means there was no session to take the picture from.
int PadControlVe::screenshot(int target) {
  const auto session = getSession();
  return session ? session->takeScreenshot(target) : -1;
}

void PadControlVe::shake(int milliseconds) {
  if (const auto session = getSession()) session->shakeDevice(milliseconds);
}

void PadControlVe::startCamera() {
  if (const auto session = getSession()) session->startCameraCapture();
}

void PadControlVe::stopCamera() {
  if (const auto session = getSession()) session->stopCameraCapture();
}

void PadControlVe::clearCardVideo() {
  if (!padCardItem) return;
  if (auto* box = dynamic_cast<ui::VideoBox*>(padCardItem->getDisplayBox())) box->clearFrame();
}

// Acts only if code is still this controller's phone, since the card may show another one by now.
// The last picture is cleared only when the batch reports that it stopped something; an empty
// answer leaves the card as it is.
void PadControlVe::stopPreviewForCloudOperation(const std::string& code, const std::string& operation) {
  if (device_ && batch_ && device_->padCode == code) {
    if (!batch_->stopForCloudOperation({code}, operation).empty()) clearCardVideo();
    return;
  }
  kavo::info("PadControlVe cloud-operation preview stop skipped operation={} padChanged={} batchPresent={}", operation,
             device_ != nullptr && device_->padCode != code, batch_ != nullptr);
}
