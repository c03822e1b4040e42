// What the engine reports about a running session: start, joins, stops and errors, the first
// frames, stream health and statistics, rotation, screenshots, the phone's clipboard text and
// the phone's requests for the PC microphone. Runs on the engine's threads.
#include <cstdlib>

#include "core/global_data.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/time_utils.h"
#include "platform/base/thread_registry.h"
#include "session/kavo_batch_control.h"
#include "session/pad_control_ve.h"
#include "session/session_window.h"
#include "session/volcano_session_window.h"

namespace {

// An error with this code restarts a preview in onError; other codes do not.
constexpr int kIdleTimeout = 30008003;
// Applies to unchanged verdicts only: a changed verdict is logged at once, whatever the time since
// the last line.
constexpr std::int64_t kStatsLogIntervalMs = 10000;

// States count from 1 while the table counts from 0, so state 3 reads kNames[2], "connected". The
// initial -1 and anything outside 1 to 7 give "unknown".
const char* healthName(int state) {
  static const char* const kNames[] = {"disconnected", "connecting", "connected", "reconnecting",
                                       "reconnected",  "lost",       "failed"};
  return state >= 1 && state <= 7 ? kNames[state - 1] : "unknown";
}

// Indexed directly by the result of statsVerdictOf. The initial -1 falls outside the table and
// gives "unknown".
const char* verdictName(int verdict) {
  static const char* const kNames[] = {"healthy", "no-media", "decoder-zero", "sdk-renderer-zero"};
  return verdict >= 0 && verdict <= 3 ? kNames[verdict] : "unknown";
}


// A device authorised to the logged-in user.
bool authorisedToUser(const PadInfo& device) {
  // The empty check matters: strtoll turns empty text into 0 with end at the terminator, which
  // would pass the test below and match a user id of 0.
  if (device.authorizeType != 2 || device.authorizedUserId.empty()) return false;
  char* end = nullptr;
  const long long id = std::strtoll(device.authorizedUserId.c_str(), &end, 10);
  // The whole text must be a number: "123" passes, "12a" stops at the 'a' and is refused.
  if (*end != '\0') return false;
  return id == GlobalData::instance().readUser([](const UserInfo& u) { return u.userId; });
}

}  // namespace

// The order of the tests decides the verdict. Decoder 0 with bitrate 0 gives 1, decoder 0 with
// bitrate 800 gives 2, decoder 30 with renderer 0 gives 3, and both at 30 give 0. A decoder that
// runs while the bitrate reads 0 is still judged by its renderer.
int PadControlVe::statsVerdictOf(const VolcanoVideoStats& stats) {
  if (stats.decoderFps <= 0 && stats.bitrateKbps <= 0) return 1;
  if (stats.decoderFps <= 0) return 2;
  if (stats.rendererFps > 0) return 0;
  return 3;
}

void PadControlVe::onStartSuccess(int) {
  kavo::debug("PadControlVe::onStartSuccess padcode {}", padCode());
  const auto session = getSession();
  if (session) session->setOptionC(true);
  applyInputMethodMode();
  // Only for a device authorised to the logged-in user: control is switched off for that user's
  // own id. A refusal shows in the log alone, and the start goes on.
  if (session && device_ && authorisedToUser(*device_)) {
    const std::string user = currentUserIdText();
    const int ret = session->enableControl(user.c_str(), false);
    kavo::debug("PadControlVe::onStartSuccess enableControl(false) padcode={} userId={} ret={}", padCode(), user, ret);
  }
}

void PadControlVe::onPodJoined(const char* podId) {
  kavo::debug("PadControlVe::onPodJoined {} {}", engineText(podId), padCode());
  endSession(true);
  if (getSession()) {
    restoreAutoRecycleOnJoin();
    // Fetched anew after the recycle restore, since another thread may have retired the session
    // meanwhile; this share keeps it alive for both option calls.
    if (const auto session = getSession()) {
      session->setOptionD(7200);
      session->setOptionE(0);
    }
  }
  if (SessionWindow* window = padBase.load()) window->onSuccessCb();
}

void PadControlVe::onStop() {
  kavo::debug("PadControlVe::onStop  {}", padCode());
  endSession(false);
}

void PadControlVe::onPodExited(int reason, const char* message) {
  kavo::error("PadControlVe::onPodExited reason {} msg {} {}", reason, engineText(message), padCode());
  endSession(false);
  if (SessionWindow* window = padBase.load()) SessionWindow::postErrorCb(window, reason);
}

void PadControlVe::onError(int code, const char* message) {
  kavo::error("PadControlVe::onError : {} {}", padCode(), code);
  (void)message;
  // The session state is settled before the window hears of the error or a restart is queued.
  endSession(false);
  // A window gets the code and the matter ends here; the automatic restart below is for a session
  // without one.
  if (SessionWindow* window = padBase.load()) {
    window->onErrorCb(code, std::wstring(), nullptr);
    return;
  }
  // Muted video means nobody is watching the preview, so it is left stopped. The flag is tested
  // again when the task runs, because a mute can arrive between the posting and the run. The weak
  // pointer lets the object go away before then.
  if (code == kIdleTimeout && !isMuteVideo.load()) {
    // Restarted on the device's video thread: a start inside the engine's callback would wait
    // for the callback itself.
    nbase::PostTask(videoThread(), [weak = weak_from_this()] {
      if (auto self = weak.lock(); self && !self->isMuteVideo.load()) self->start2();
    });
  }
}

void PadControlVe::onWarning(int code, const char* message) {
  kavo::error("PadControlVe::onWarning padCode={} code={} msg={}", padCode(), code, engineText(message));
}

void PadControlVe::onFirstVideoFrame(const char*) {
  kavo::debug("PadControlVe::onFirstVideoFrame padcode {}", padCode());
  if (batch_) batch_->rebindVideoSink(padCode());
  if (padBase) VideoWindow::postFirstFrame(padBase);
}

void PadControlVe::onFirstAudioFrame(const char*) { kavo::debug("PadControlVe::onFirstAudioFrame {}", padCode()); }

void PadControlVe::onVideoStreamProfileChange(int a, int b, int c) {
  kavo::debug("PadControlVe::onVideoStreamProfileChange : {} {} {} {}", a, b, c, padCode());
}

void PadControlVe::onControlStateChanged(const char* userId, bool enable) {
  kavo::debug("PadControlVe::onControlStateChanged userId={} enable={} padcode={}", engineText(userId), enable, padCode());
}

void PadControlVe::onEnableControlResult(int code, const ControlRequest& request, const char* message) {
  kavo::debug("PadControlVe::onEnableControlResult code={} userId={} enable={} msg={} padcode={}", code,
              engineText(request.userId), request.enable, engineText(message), padCode());
}

// States 3 and 5 settle the session as connected, 6 and 7 as not connected. States 1, 2 and 4
// leave that as it was, so a brief reconnect does not end the session here. The window is told of
// every state.
void PadControlVe::onStreamHealthChanged(int state) {
  healthState_ = state;
  const bool sdkAutoReconnect = state == 1 || state == 4;
  kavo::info("PadControlVe stream health padCode={} state={}({}) sdkAutoReconnect={}", padCode(), healthName(state),
             state, sdkAutoReconnect);
  if (state == 3 || state == 5) endSession(true);
  if (state == 6 || state == 7) endSession(false);
  // The window shows a stream that is down as down, not as a live picture that froze.
  if (VolcanoSessionWindow* window = volcanoWindow()) window->postStreamHealth(state);
}

void PadControlVe::onVideoStats(const VolcanoVideoStats& stats) {
  const int verdict = statsVerdictOf(stats);
  // The exchange stores the new verdict and returns the old one in a single step. The first record
  // always counts as changed, because the field starts at -1.
  const bool changed = statsVerdict_.exchange(verdict) != verdict;
  const std::int64_t now = utils::getTimeInMilliseconds();
  const std::int64_t last = lastStatsLogMs_.load();
  // A zero time means nothing has been logged yet. With a steady verdict and a line at 50000 ms, a
  // record at 59999 is skipped and one at 60000 is logged.
  if (changed || last == 0 || now - last >= kStatsLogIntervalMs) {
    lastStatsLogMs_ = now;
    const int health = healthState_.load();
    kavo::info(
        "PadControlVe video stats padCode={} health={} changed={} connection={}({}) size={}x{} bitrateKbps={} "
        "decoderFps={} sdkRendererFps={} lossRate={:.3f} stallCount={} stallDurationMs={} e2eDelayMs={} rttMs={} "
        "jitterMs={} intervalMs={}",
        padCode(), verdictName(verdict), changed, healthName(health), health, stats.width, stats.height,
        stats.bitrateKbps, stats.decoderFps, stats.rendererFps, stats.lossRate, stats.stallCount, stats.stallDurationMs,
        stats.e2eDelayMs, stats.rttMs, stats.jitterMs, stats.intervalMs);
  }
  // Outside the log condition, so the window gets the round-trip time from every record.
  if (SessionWindow* window = padBase.load()) window->onDelayTimeCb(stats.rttMs);
}

// Kept for the next onRemoteRotation, which resets the rotation to 0 when this value is not zero.
void PadControlVe::onRemoteRotationMode(int mode) { rotationResetFlag_ = mode; }

void PadControlVe::onRemoteRotation(int degrees) {
  kavo::debug("PadControlVe::onRemoteRotation {}", degrees);
  if (rotationResetFlag_.load() != 0) setRotation(0);
  if (SessionWindow* window = padBase.load()) window->onScreenRotation(degrees);
  // Upright and upside down count as portrait, the two sideways angles as landscape; another angle
  // changes neither field. The card's orientation follows only while no window is attached.
  if (degrees == 0 || degrees == 180) {
    portrait = 1;
    if (!padBase) cardOrientation_ = 1;
  } else if (degrees == 90 || degrees == 270) {
    portrait = 0;
    if (!padBase) cardOrientation_ = 0;
  }
}

// The window is called on failure too, with an empty address, so it can tell that the request has
// ended. The log gets the length of the address, not its text.
void PadControlVe::onScreenShot(int result, int, const char* url) {
  const std::string address = engineText(url);
  kavo::debug("PadControlVe::onScreenShot result={} downloadUrlLength={}", result, address.size());
  if (SessionWindow* window = padBase.load()) window->onScreenShotCb(result == 0 ? address : std::string());
}

void PadControlVe::onPadMessage(const char* message) {
  SessionWindow* window = padBase.load();
  // Null text is dropped, but an empty string is passed on.
  if (message && window) window->onClipboardCb(message);
}

// Passes the request to the window and opens no microphone itself; capture begins in startVoice.
// Without a Volcano window the request ends with the log line.
void PadControlVe::onRemoteAudioStartRequest() {
  kavo::info("PadControlVe::onRemoteAudioStartRequest padCode={}", padCode());
  if (VolcanoSessionWindow* window = volcanoWindow()) window->postRemoteAudioStartRequested();
}

void PadControlVe::onRemoteAudioStopRequest() {
  kavo::info("PadControlVe::onRemoteAudioStopRequest padCode={}", padCode());
  if (VolcanoSessionWindow* window = volcanoWindow()) window->postRemoteAudioStopRequested();
}
