// The Volcano phone window's large stream and the session's reports: start and restart, the
// first frame, failures and their recovery, and the two ways the stream ends.
#include <array>
#include <chrono>
#include <cstdio>

#include "core/app_environment.h"
#include "core/config_records.h"
#include "core/device_helpers.h"
#include "core/global_data.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "core/text_encoding.h"
#include "core/time_utils.h"
#include "phone/pad_form_ve.h"
#include "phone/pad_view.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/box.h"
#include "platform/kit/components/msg_box.h"
#include "platform/kit/components/skinned_msg_box.h"
#include "platform/kit/components/toast.h"
#include "platform/kit/label.h"
#include "platform/win/clipboard.h"
#include "platform/vendor/volcano/ve_engine.h"
#include "session/pad_control_ve.h"
#include "session/session_error_policy.h"
#include "session/volcano_credential_renewal.h"
#include "telemetry/quality_session.h"
#include "telemetry/telemetry_reporter.h"
#include "video/d3d_renderer.h"
#include "video/shared_d3d9ex_pool.h"

namespace {

// Carries one window's large stream from connection to close. startLargeStream creates the
// renderer, attaches the device's stored session and calls startLargeStreamPath; restarts go
// through the same path, and each accepted start raises m_sessionGeneration. Idle-timeout and
// renewal callbacks carry the generation they were posted under, which lets them recognise that a
// newer connection has replaced theirs. onErrorCb sends the reports first, then onErrorOnUi
// chooses between renewing credentials, a message box and one bounded reconnect. Closing runs
// through closeLargeWindowAsync or reportStreamClose, which share m_streamStopped, and a zero
// m_bigStreamStartTime means there is no end event left to send.
std::atomic<int> activeWindows{0};

// Indexed by quality level 0 to 3, the same number that picks the profile in
// GetVolcanoLargeStreamProfileId, so the two orders must agree.
constexpr std::array<const wchar_t*, 4> kQualityTexts = {L"超清", L"高清", L"普通", L"流畅"};
constexpr const char* kPageLog = "kavo-page-log";
// How long a closing window waits for its engine to stop.
constexpr std::chrono::seconds kAsyncCloseLimit{5};

// The store's handle is released on return, while the returned shared_ptr keeps the session alive
// for the caller. A device without a session gives null.
std::shared_ptr<PadBase> storedSessionOf(int equipmentId) {
  auto controls = GlobalData::instance().padControls();
  auto it = controls->find(equipmentId);
  return it == controls->end() ? nullptr : it->second;
}

// Asks the device's session, when it has one, to redraw its card; outside the store's lock.
void refreshCard(int equipmentId) {
  if (auto session = storedSessionOf(equipmentId)) session->updateCardItem();
}

// Looks at the running flag alone, unlike inGroupSync, which also accepts an active engine event
// sync for the device's supplier type. No view state counts as off.
bool groupSyncOn() {
  auto& view = GlobalData::instance().viewState();
  return view && view->syncRunning == 1;
}

// Takes milliseconds and drops the fraction, because the formatter is given whole seconds:
// 1700000000999 becomes 1700000000.
std::string localTime(std::int64_t ms) { return utils::wideToUtf8(utils::formatDateTime(ms / 1000)); }

// Missing pad data gives 2, but text that does not start with a number gives 0, since strtol then
// converts nothing.
int supplierNumber(const std::shared_ptr<PadInfo>& pad) {
  if (!pad) return 2;
  return static_cast<int>(std::strtol(pad->supplierType.c_str(), nullptr, 10));
}

}  // namespace

int GetVolcanoLargeStreamProfileId(int level) {
  // Levels -1 and 4 are both read as level 1, so the index below stays within 0 to 3 whatever a
  // caller or a stored setting supplies.
  if (level < 0 || level > 3) {
    kavo::info("GetVolcanoLargeStreamProfileId invalid level={}, fallback level=1", level);
    level = 1;
  }
  return getVolcanoStreamConfig().large[static_cast<std::size_t>(level)].profileId;
}

const char* PadFormVE::renderModeName(int mode) {
  return mode == kRenderModeShared ? "shared-d3d9ex" : "external-d3d";
}

// Counts windows whose stream has shown a frame and has not failed or closed since, not windows
// that are merely open; setLargeStreamActive keeps the number.
int PadFormVE::activeLargeStreamWindows() { return activeWindows.load(); }

int PadFormVE::resolveRenderMode() {
  const int limit = SharedD3d9ExPool::getConfiguredDeviceLimit();
  // A limit of 1 or more asks for the shared mode, zero or less for the external one. This is a
  // request: startLargeStream still checks what the renderer really took.
  const int mode = limit > 0 ? kRenderModeShared : kRenderModeExternal;
  kavo::info(
      "[SharedD3D9Ex][CORE] render mode resolved group=volcano source=system-config configuredDeviceLimit={} "
      "accepted={}",
      limit, renderModeName(mode));
  return mode;
}

VideoDisplay* PadFormVE::getVideoDisplay() { return m_renderer.get(); }

// Borrowed from m_renderer, so the pointer is null before startLargeStream and dangles once
// reportStreamClose has reset the renderer.
vecommon::VeExternalVideoSink* PadFormVE::getExternalVideoSink() { return m_renderer.get(); }

void PadFormVE::startLargeStream() {
  m_renderMode = resolveRenderMode();
  // The picture is drawn into the overlay when that window exists, otherwise straight into the
  // phone window.
  HWND target = overlay && overlay->IsWindow() ? overlay->GetHWND() : GetHWND();
  m_renderer = std::make_unique<D3dRenderer>(target, this,
                                             m_renderMode == kRenderModeShared ? D3dRenderer::kModeShared
                                                                               : D3dRenderer::kModePerWindow,
                                             D3dRenderer::kGroupVolcano);
  // The renderer may have refused the shared mode. Following its real mode keeps
  // startLargeStreamPath from applying the shared backend check to a per-window renderer, and
  // keeps the logs right.
  if (m_renderMode == kRenderModeShared && m_renderer->renderMode() != D3dRenderer::kModeShared) {
    m_renderMode = kRenderModeExternal;
  }
  if (!m_padInfo) return;
  int level = StorageManager::instance().getInt("quality_level", 1);
  // A window opened by a switch takes the level kept in the pad data instead of the stored
  // setting.
  if (m_padInfo->openedBySwitch) level = m_padInfo->qualityLevel;
  m_padInfo->largeWindowOpen = true;
  m_padInfo->largeStreamClosed = false;
  auto stored = storedSessionOf(m_padInfo->equipmentId);
  if (stored) stored->updateCardItem();
  // A missing session, or one of another type, leaves m_padControl null; the stream setup is then
  // skipped, and the methods below test for that.
  m_padControl = std::dynamic_pointer_cast<PadControlVe>(stored);
  if (m_padControl) {
    m_padControl->setVideoQuality(GetVolcanoLargeStreamProfileId(level));
    showQualityLevel(level);
    m_padControl->setPadBase(this);
    // The weak callback does nothing once the window object is gone; detachSession also removes
    // the observer explicitly before a stop.
    m_padControl->setAutoRecycleObserver(ToWeakCallback([this](const AutoRecycleStateSnapshot& snapshot) {
      onAutoRecycleState(snapshot);
    }));
    // 1800 seconds, or 30 minutes, applies when no system configuration is loaded.
    int idleSeconds = 1800;
    if (auto& config = GlobalData::instance().systemConfig()) idleSeconds = config->volcanoLargeStreamIdleSeconds;
    m_padControl->setAutoRecycleTime(idleSeconds);
    if (!startLargeStreamPath()) {
      kavo::info("P0 volcano large stream start rejected mode={} padCode={}", renderModeName(m_renderMode),
                 m_padInfo->padCode);
    }
  }
  // Must be set before sendStreamStart, which builds both the event time and the stream id from
  // it.
  m_bigStreamStartTime = utils::getTimeInMilliseconds();
  sendStreamStart();
}

bool PadFormVE::startLargeStreamPath() {
  if (!m_padControl) return false;
  // Checked before anything is changed, so a refused start leaves the generation as it was.
  // onErrorOnUi relies on this when it shows the idle box after a rejected reconnect.
  if (m_renderMode == kRenderModeShared && (!m_renderer || !m_renderer->isBackendAvailable())) {
    kavo::info("Shared D3D9Ex large stream start rejected because backend is unavailable padCode={}", getPadCode());
    return false;
  }
  m_padControl->setExternalVideoSink(getExternalVideoSink());
  m_pathStartTime = utils::getTimeInMilliseconds();
  // Raised before start2, so errors of the new connection are stamped with the new number. If an
  // error task was posted under 4 and a restart makes the current value 5, the idle-timeout branch
  // sees the difference and drops the task.
  const std::uint64_t generation = ++m_sessionGeneration;
  kavo::info("P0 volcano large stream path selected mode={} padCode={} supplierType={} sessionGeneration={}",
             renderModeName(m_renderMode), getPadCode(), m_padInfo ? m_padInfo->supplierType : std::string(),
             generation);
  m_padControl->start2();
  return true;
}

bool PadFormVE::restartLargeStreamConnection() {
  // A refusal here has no side effects: the old connection, the card and the first-frame flag stay
  // untouched. The device needs a pad code, status 1 and a cvmStatus of 100 or 101.
  if (!m_padInfo || !m_padControl || !m_renderer || m_padInfo->padCode.empty() || m_padInfo->status != 1 ||
      (m_padInfo->cvmStatus != 100 && m_padInfo->cvmStatus != 101)) {
    return false;
  }
  kavo::info("PadFormVE::restartLargeStreamConnection padCode={} supplierType={}", m_padInfo->padCode,
             m_padInfo->supplierType);
  // Cleared before the new start because onIdleReconnectNoFrame reads it to learn whether this
  // connection has produced a picture.
  firstFrameReady = false;
  m_padInfo->largeWindowOpen = true;
  showLargeStreamOnCard(true);
  // The old connection is stopped and its connected state cleared before quality is set and start2
  // runs on the same session object.
  m_padControl->stop2();
  m_padControl->clearConnectedState();
  m_padControl->setPadBase(this);
  // Save mode forces level 3 whatever the pad data says. Otherwise the pad's level is used, and
  // one outside 0 to 3 is replaced by the stored setting; if that is out of range too, the profile
  // lookup settles on level 1.
  int level = saveModeChecked() ? 3 : m_padInfo->qualityLevel;
  if (level < 0 || level > 3) level = StorageManager::instance().getInt("quality_level", 1);
  m_padControl->setVideoQuality(GetVolcanoLargeStreamProfileId(level));
  return startLargeStreamPath();
}

void PadFormVE::showQualityLevel(int level) {
  // Protects the array index below. A bad level changes neither the button nor the pad's
  // remembered level.
  if (level < 0 || level > 3) return;
  if (auto* button = ui::findControl<ui::Label>(this, L"btn_quality")) button->SetText(kQualityTexts[static_cast<std::size_t>(level)]);
  // Remembered because restartLargeStreamConnection reads the level back from here.
  if (m_padInfo) m_padInfo->qualityLevel = level;
}

void PadFormVE::onFirstFrame() {
  stopLoadingDots();
  if (overlay && overlay->IsWindow()) overlay->ShowWindow(true, false);
  firstFrameReady = true;
  // Lets updateDelayBadge show delays again; it ignores them while the stream counts as
  // interrupted.
  m_streamInterrupted = false;
  if (m_loadMask) m_loadMask->SetVisible(false);
  setLargeStreamActive(true);
  // Measured from the latest start or restart, not from the opening of the window; -1 in the log
  // means no path was started.
  const std::int64_t elapsed = m_pathStartTime > 0 ? utils::getTimeInMilliseconds() - m_pathStartTime : -1;
  kavo::info("P0 volcano large stream first frame mode={} padCode={} elapsedMs={}", renderModeName(m_renderMode),
             getPadCode(), elapsed);
}

void PadFormVE::setLargeStreamActive(bool active) {
  // The exchange succeeds only on a real change, so repeated calls move the count once. After an
  // error sets false, releaseLargeWindow sets false again: it expects true, finds false and
  // returns without a second decrement.
  bool expected = !active;
  if (!m_largeStreamActive.compare_exchange_strong(expected, active)) return;
  const int count = active ? ++activeWindows : --activeWindows;
  kavo::info("P0 volcano active large stream windows mode={} activeCount={} event={} padCode={}",
             renderModeName(m_renderMode), count, active ? "ready" : "inactive", getPadCode());
}

// A window without the checkbox counts as not being in save mode.
bool PadFormVE::saveModeChecked() {
  auto* save = ui::findControl<ui::CheckBox>(this, L"chk_save");
  return save && save->IsSelected();
}

void PadFormVE::reportPageEvent(const std::string& eventId, std::map<std::string, std::string> params) {
  services.reporter().reportEvent(eventId, params, kPageLog);
}

std::map<std::string, std::string> PadFormVE::streamRecordBase(std::int64_t eventMs) const {
  std::map<std::string, std::string> record;
  if (m_padInfo) {
    record["userId"] = std::to_string(m_padInfo->userId);
    record["equipmentId"] = std::to_string(m_padInfo->equipmentId);
    record["padCode"] = m_padInfo->padCode;
    record["configCode"] = m_padInfo->configCode;
    record["supplierType"] = m_padInfo->supplierType;
    // The start time makes the id unique per stream and equal in its start and end events: pad A1
    // started at 1700000000000 gives A1_1700000000000. Without pad data the device keys are left
    // out of the record.
    record["streamId"] = m_padInfo->padCode + "_" + std::to_string(m_bigStreamStartTime);
  }
  record["eventTime"] = localTime(eventMs);
  record["startTime"] = localTime(m_bigStreamStartTime);
  record["controlType"] = groupSyncOn() ? "1" : "2";
  record["clientType"] = AppEnvironment::instance().defaultChannel();
  return record;
}

void PadFormVE::sendStreamStart() {
  auto record = streamRecordBase(m_bigStreamStartTime);
  record["streamType"] = "start";
  reportPageEvent("StreamEvent", std::move(record));
}

// Call it before m_bigStreamStartTime is cleared, since the duration and the stream id come from
// it. A start at 1000 and an end at 6000 give a duration of 5000 ms.
void PadFormVE::sendStreamEnd(const std::string& reason) {
  const std::int64_t now = utils::getTimeInMilliseconds();
  auto record = streamRecordBase(now);
  record["streamType"] = "end";
  record["endTime"] = localTime(now);
  record["duration"] = std::to_string(now - m_bigStreamStartTime);
  record["endReason"] = reason;
  reportPageEvent("StreamEvent", std::move(record));
}

void PadFormVE::onSuccessCb() {
  if (m_padInfo) {
    reportPageEvent("ON_EVENT_ENTER_POD", {{"padCode", m_padInfo->padCode},
                                           {"content", "volc"},
                                           {"status", "1"},
                                           {"equipmentId", std::to_string(m_padInfo->equipmentId)}});
    const auto& user = GlobalData::instance().user();
    // The empty test is needed because strtoll turns empty text into 0, which would then be
    // compared with the user id as if it were a real one.
    if (!m_padInfo->authorizedUserId.empty() && user &&
        std::strtoll(m_padInfo->authorizedUserId.c_str(), nullptr, 10) == user->userId) {
      reqAntiFraudScreenshot(m_padInfo->padCode);
    }
  }
  // Posted to the UI thread, where the sync state and the paused flag are handled. The bind has to
  // wait for this callback because it needs the session's engine object.
  nbase::PostTask(0, ToWeakCallback([this] { bindSyncMaster(); }));
}

void PadFormVE::onErrorCb(int code, const std::wstring& message, void* data) {
  (void)message, (void)data;
  // The session reports its engine's errors on the engine's threads; the handling belongs to
  // the UI thread.
  postErrorCb(this, code);
}

void PadFormVE::onErrorCb(int code) {
  // Taken before any other work, so the posted UI task can tell whether a restart has happened in
  // the meantime.
  const std::uint64_t errorGeneration = m_sessionGeneration.load();
  setLargeStreamActive(false);
  markStreamDown();
  kavo::info("PadFormVE::onErrorCb code={} sessionGeneration={}", code, errorGeneration);
  // Has to precede the clearing of m_bigStreamStartTime below, as it passes that time on along
  // with whether a frame was ever shown on this connection.
  services.qualitySession().reportStreamFailure(supplierNumber(m_padInfo), getPadCode(),
                                                m_padInfo ? m_padInfo->equipmentId : 0, firstFrameReady, code,
                                                m_bigStreamStartTime, code == kIdleTimeoutCode);
  reportPageEvent("ON_EVENT_ENTER_POD_ERR", {{"padCode", getPadCode()},
                                             {"content", "volc"},
                                             {"failReason", std::to_string(code)},
                                             {"status", "2"},
                                             {"equipmentId", std::to_string(m_padInfo ? m_padInfo->equipmentId : 0)}});
  if (m_bigStreamStartTime > 0) {
    sendStreamEnd(code == kIdleTimeoutCode ? "超时" : "断连");
    // Zero marks the end as reported: a second error skips the event, and reportStreamClose does
    // not add another end when the user closes the window.
    m_bigStreamStartTime = 0;
  }
  // Boxes and restarts wait for a later turn of the UI queue, by which time another connection may
  // have begun; hence the generation travels with the code.
  nbase::PostTask(0, ToWeakCallback([this, code, errorGeneration] { onErrorOnUi(code, errorGeneration); }));
}

std::wstring PadFormVE::errorText(int code) {
  switch (code) {
    // Empty because the idle timeout is shown through its own box and not through this text.
    case kIdleTimeoutCode: return std::wstring();
    case 30008009: return L"云手机已关机";
    case 18100002: return L"云手机已离线，请退出并刷新";
    case 18100001: return L"云手机故障，请换机或联系在线客服";
    default: break;
  }
  // Tested after the fixed codes above, so those keep their own wording. What remains gets the
  // general sentence with its number.
  if (utils::isSessionLimitError(code)) return utils::sessionLimitMessage();
  wchar_t text[64];
  std::swprintf(text, 64, L"云手机发生错误，请重新连接，错误码：%d", code);
  return text;
}

void PadFormVE::onErrorOnUi(int code, std::uint64_t errorGeneration) {
  const SessionErrorPolicy& policy = sessionErrorPolicy(SessionBackend::volcano, code);
  showLargeStreamOnCard(policy.cardSaysPlaying);
  // Without a session or pad data there is nothing to renew for, and the code falls through to the
  // boxes below.
  if (policy.retry == SessionRetry::renewAndRestart && m_padControl && m_padInfo) {
    renewCredentialsAndRestart(errorGeneration);
    return;
  }
  if (code != kIdleTimeoutCode) {
    const std::wstring text = errorText(code);
    // This box leaves the window open and hands the answer to onSessionRetry; the one after it
    // closes the window on whatever answer comes.
    if (policy.box == SessionBox::offersRetry) {
      nim_comp::ShowMsgBox(
          GetHWND(), ToWeakCallback([this](nim_comp::MsgBoxRet answer, bool) { onSessionRetry(answer); }), text, false,
          L"提示", false, L"重试", false, L"", false, false, true);
      return;
    }
    nim_comp::ShowMsgBox(GetHWND(), ToWeakCallback([this](nim_comp::MsgBoxRet, bool) { Close(1); }), text, false,
                         L"提示", false, L"STRING_OK", true, L"", false);
    return;
  }
  // From here on the code is the idle timeout. One that belongs to a connection already replaced
  // must not disturb its successor.
  const std::uint64_t current = m_sessionGeneration.load();
  if (current != errorGeneration) {
    kavo::info("Volcano idle-timeout stale UI task ignored errorGeneration={} currentGeneration={}", errorGeneration,
               current);
    return;
  }
  const std::int64_t now = utils::getTimeInMilliseconds();
  // A timeout arriving within kReconnectGraceMs of the last reconnect is taken as a repeat of the
  // one already handled. Zero means no reconnect has happened, so the first timeout passes.
  if (m_lastIdleReconnectTime >= 1 && now - m_lastIdleReconnectTime <= kReconnectGraceMs) {
    kavo::info("Volcano idle-timeout duplicate callback ignored during reconnect grace generation={} firstFrameReady={}",
               errorGeneration, firstFrameReady);
    return;
  }
  bool saveMode = saveModeChecked();
  const AutoRecycleStateSnapshot snapshot = m_padControl ? m_padControl->getAutoRecycleState() : AutoRecycleStateSnapshot{};
  // When another setting has overridden the recycle time, reconcileSaveMode runs first and the
  // checkbox is read again, since its state may have changed.
  if (saveMode && snapshot.state == AutoRecycleStateSnapshot::kOverridden) {
    reconcileSaveMode(snapshot);
    saveMode = saveModeChecked();
  }
  // Save mode that was left because of an override still earns the automatic reconnect, provided
  // it was left on this same connection and within kSaveModeExitWindowMs. A negative difference,
  // as after the clock is set back, does not count.
  const std::int64_t sinceExit = now - m_saveModeExitTime;
  const bool exitedForOverride = errorGeneration == m_saveModeExitGeneration && m_saveModeExitTime >= 1 &&
                                 sinceExit >= 0 && sinceExit <= kSaveModeExitWindowMs;
  if ((saveMode || exitedForOverride) && !m_boundedReconnectUsed) {
    // Set before the attempt, so a rejected restart uses it up as well and the next idle timeout
    // leads to the box instead of a reconnect loop.
    m_boundedReconnectUsed = true;
    nim_comp::CloseIdleTimeoutMsgBox(GetHWND());
    kavo::info(
        "Volcano idle-timeout bounded reconnect requested state={} source={} desiredSeconds={} effectiveSeconds={} "
        "generation={} exitedSaveModeForExternalOverride={}",
        snapshot.state, snapshot.source, snapshot.desiredSeconds, snapshot.effectiveSeconds, errorGeneration,
        exitedForOverride);
    if (restartLargeStreamConnection()) {
      m_lastIdleReconnectTime = now;
      // The restart has raised the generation, so it must be loaded afresh; passing
      // errorGeneration would make the check drop itself as outdated.
      scheduleIdleReconnectCheck(m_sessionGeneration.load());
      showToast(L"云手机已断流，正在尝试恢复画面", 3000);
      return;
    }
    kavo::info("Volcano idle-timeout bounded reconnect rejected generation={}", errorGeneration);
  }
  // Reached when no reconnect was due or it was rejected. A rejected restart has not raised the
  // generation, so errorGeneration is still current and the box is not filtered out.
  showIdleTimeoutBox(saveModeChecked(), errorGeneration);
}

// Credentials that expired or that a restarted service no longer knows: the set is fetched
// again (one fetch for every stream refused in the same wave) and the stream restarts with it;
// only a failed fetch ends in the error box.
void PadFormVE::renewCredentialsAndRestart(std::uint64_t errorGeneration) {
  // Supplier type 4 uses the second credential set; the other types use the first.
  const bool second = m_padInfo->supplierType == "4";
  kavo::info("PadFormVE credentials refused, renewing padCode={} generation={}", m_padInfo->padCode, errorGeneration);
  VolcanoCredentialRenewal::instance().renew(
      second, m_padControl->heldToken(),
      ToWeakCallback([this, errorGeneration](bool renewed, const std::wstring& message) {
        // The answer may come late. If the window is closing or another connection has started,
        // restarting now would act on the wrong stream.
        if (m_asyncCloseRequested || m_sessionGeneration.load() != errorGeneration) return;
        // Renewed credentials with a refused restart go on to the same box as a failed fetch.
        if (renewed && restartLargeStreamConnection()) return;
        kavo::info("PadFormVE credential renewal failed padCode={} renewed={} message={}", getPadCode(), renewed,
                   utils::wideToUtf8(message));
        showLargeStreamOnCard(false);
        nim_comp::ShowMsgBox(GetHWND(), ToWeakCallback([this](nim_comp::MsgBoxRet, bool) { Close(1); }),
                             errorText(kVeErrorToken), false, L"提示", false, L"STRING_OK", true, L"", false);
      }));
}

void PadFormVE::scheduleIdleReconnectCheck(std::uint64_t generation) {
  nbase::PostDelayedTask(0, ToWeakCallback([this, generation] { onIdleReconnectNoFrame(generation); }),
                         std::chrono::milliseconds(kNoFrameCheckMs));
}

void PadFormVE::onIdleReconnectNoFrame(std::uint64_t generation) {
  // Does nothing if a later restart has taken over or the picture has arrived. A check posted for
  // generation 5 is silent once 6 runs, as that one has its own check.
  if (m_sessionGeneration.load() != generation || firstFrameReady) return;
  kavo::info("Volcano idle-timeout reconnect did not recover first frame sessionGeneration={}", generation);
  showIdleTimeoutBox(saveModeChecked(), generation);
}

void PadFormVE::showIdleTimeoutBox(bool saveMode, std::uint64_t generation) {
  // The error path and the no-frame check can both ask for the box on one connection; remembering
  // the generation shows it once for each.
  if (generation != m_sessionGeneration.load() || generation == m_idleBoxGeneration) return;
  m_idleBoxGeneration = generation;
  nim_comp::ShowIdleTimeoutMsgBox(
      GetHWND(), ToWeakCallback([this](nim_comp::MsgBoxRet answer, bool) { onReconnectRequest(answer); }), saveMode);
}

void PadFormVE::onReconnectRequest(int answer) {
  // The extra button turns save mode on and then reconnects, the yes button just reconnects, and
  // any other answer closes the window.
  if (answer == nim_comp::kMsgBtnExtra) {
    if (!m_padControl) {
      Close(1);
      return;
    }
    // Must be checked before the restart below, which reads it through saveModeChecked to choose
    // level 3.
    if (auto* save = ui::findControl<ui::CheckBox>(this, L"chk_save")) save->Selected(true, false);
    nim_comp::CloseIdleTimeoutMsgBox(GetHWND());
    m_padControl->setVideoQuality(GetVolcanoLargeStreamProfileId(3));
    // 86400 seconds is 24 hours, replacing the idle limit set at the start.
    m_padControl->setAutoRecycleTime(86400);
  } else if (answer != nim_comp::kMsgBtnYes) {
    Close(1);
    return;
  }
  if (restartLargeStreamConnection()) {
    // Starts the grace period in onErrorOnUi, so a late timeout of the old connection does not
    // bring the box back at once.
    m_lastIdleReconnectTime = utils::getTimeInMilliseconds();
    scheduleIdleReconnectCheck(m_sessionGeneration.load());
    return;
  }
  if (answer == nim_comp::kMsgBtnExtra) {
    kavo::info("PadFormVE save-mode reconnect rejected padCode={}", getPadCode());
  } else {
    kavo::info("PadFormVE idle reconnect rejected padCode={}", getPadCode());
  }
}

void PadFormVE::onSessionRetry(int answer) {
  // Any answer but yes leaves the window open with its stream down.
  if (answer != nim_comp::kMsgBtnYes || !m_padControl) return;
  // Kept in whole seconds, unlike the other times here, which are milliseconds.
  m_openTime = utils::getTimeInMilliseconds() / 1000;
  if (!restartLargeStreamConnection()) kavo::info("PadFormVE session retry rejected padCode={}", getPadCode());
}

void PadFormVE::onScreenShotCb(const std::string& path) {
  nbase::PostTask(0, ToWeakCallback([this, path] { onScreenShotOnUi(path); }));
}

void PadFormVE::onDelayTimeCb(int milliseconds) {
  nbase::PostTask(0, ToWeakCallback([this, milliseconds] { updateDelayBadge(milliseconds); }));
}

void PadFormVE::onClipboardCb(const std::string& text) {
  const std::wstring wide = utils::utf8ToWide(text);
  // Text that converts to nothing is ignored, so the desktop clipboard keeps its content.
  if (wide.empty()) return;
  // The desktop clipboard belongs to the UI thread; the session reports on the engine's.
  nbase::PostTask(0, ToWeakCallback([wide] { win::SetClipboardText(wide); }));
}

int PadFormVE::closeThread() const {
  const int id = m_padInfo ? m_padInfo->equipmentId : 0;
  // Spreads devices over threads 15 to 18 and keeps each device on one of them, so its stops run
  // one after another. Id 10 gives 15 + 2 = 17; an id of zero or less gives 15.
  return 15 + (id > 0 ? id % 4 : 0);
}

void PadFormVE::releaseLargeWindow() {
  cancelTouches();
  setLargeStreamActive(false);
  // The mirror target is a control of this window, so the renderer has to let go of it before the
  // window's controls disappear.
  if (m_renderer) m_renderer->setFrameMirrorSink(nullptr);
  if (m_padInfo) {
    m_padInfo->largeWindowOpen = false;
    refreshCard(m_padInfo->equipmentId);
  }
}

// The session holds a plain pointer to this window from setPadBase, and its stop may outlast the
// window. Both links are therefore cut before either way of closing calls stop2.
void PadFormVE::detachSession() {
  if (!m_padControl) return;
  m_padControl->setAutoRecycleObserver(nullptr);
  m_padControl->setPadBase(nullptr);
}

void PadFormVE::closeLargeWindowAsync(std::function<void()> completion) {
  // Queued before the duplicate test, so every caller's completion runs when the one close
  // finishes, even if it asked while the close was under way.
  if (completion) m_closeCompletions.push_back(std::move(completion));
  if (m_asyncCloseRequested) {
    kavo::info("Volcano large-window async close duplicate queued equipmentId={} completionCount={}",
               m_padInfo ? m_padInfo->equipmentId : 0, m_closeCompletions.size());
    return;
  }
  cancelTouches();
  m_asyncCloseRequested = true;
  // A number from 0 to 3, used in the log and added back to 15 when the stop is posted.
  const int worker = closeThread() - 15;
  m_asyncCloseStart = utils::getTimeInMilliseconds();
  const bool firstFrame = firstFrameReady;
  if (IsWindow()) ShowWindow(false, false);
  if (m_padInfo) reqMonitorStop(m_padInfo->padCode);
  releaseLargeWindow();
  if (m_padControl) {
    detachSession();
    kavo::info("Volcano large-window async close scheduled equipmentId={} firstFrameReady={} worker={}",
               m_padInfo ? m_padInfo->equipmentId : 0, firstFrame, worker);
    const std::int64_t start = m_asyncCloseStart;
    auto done = ToWeakCallback([this, start, firstFrame] { onAsyncCloseDone(start, firstFrame); });
    // The task holds its own shared_ptr, which keeps the session alive until stop2 returns even if
    // the window has gone. Running it on a worker keeps a slow stop from freezing the UI, and the
    // result is posted back to thread 0.
    nbase::PostTask(15 + worker, [session = m_padControl, done] {
      session->stop2();
      nbase::PostTask(0, done);
    });
    // An engine that never finishes stopping must not keep the window (and its device's next
    // window) waiting: the close completes without it; the stop goes on holding the session.
    nbase::PostDelayedTask(0, ToWeakCallback([this, start, firstFrame] {
                             if (m_streamStopped) return;
                             kavo::error("Volcano large-window async close timed out equipmentId={} waitedMs={}",
                                         m_padInfo ? m_padInfo->equipmentId : 0,
                                         utils::getTimeInMilliseconds() - start);
                             onAsyncCloseDone(start, firstFrame);
                           }),
                           std::chrono::duration_cast<nbase::TimeDelta>(kAsyncCloseLimit));
    return;
  }
  // With no session there is nothing to wait for, so the window is destroyed at once and the
  // completions are posted.
  m_streamStopped = true;
  auto completions = std::move(m_closeCompletions);
  m_closeCompletions.clear();
  if (IsWindow()) DestroyWindow();
  for (auto& c : completions) nbase::PostTask(0, std::move(c));
}

void PadFormVE::onAsyncCloseDone(std::int64_t startMs, bool firstFrame) {
  // Once: the stop's own report and the time limit may both come.
  if (m_streamStopped) return;
  // Set before the window is destroyed, so a stopStream call reached from then on does not stop
  // the session a second time.
  m_streamStopped = true;
  kavo::info("Volcano large-window async close completed equipmentId={} firstFrameReady={} elapsedMs={}",
             m_padInfo ? m_padInfo->equipmentId : 0, firstFrame, utils::getTimeInMilliseconds() - startMs);
  auto completions = std::move(m_closeCompletions);
  m_closeCompletions.clear();
  // The completions outlive the window, which may be gone once it is destroyed.
  if (IsWindow()) DestroyWindow();
  for (auto& c : completions) nbase::PostTask(0, std::move(c));
}

// Stops on the calling thread and returns when stop2 does. After an asynchronous close the flag is
// already set, and only the detaching is repeated.
void PadFormVE::stopStream() {
  if (!m_padControl) return;
  detachSession();
  if (!m_streamStopped) {
    m_padControl->stop2();
    m_streamStopped = true;
  }
}

void PadFormVE::reportStreamClose() {
  releaseLargeWindow();
  if (!m_padControl) return;
  stopStream();
  // Released after stopStream, because the session was given a raw pointer to this renderer as its
  // video sink.
  m_renderer.reset();
  if (m_bigStreamStartTime < 1) {
    kavo::info("[StreamEvent VE] m_bigStreamStartTime is 0, skip reporting (already reported in onErrorCb)");
    return;
  }
  const std::int64_t now = utils::getTimeInMilliseconds();
  kavo::info("[StreamEvent VE] Close - padCode:{}, startTime:{}, endTime:{}, duration:{}ms", getPadCode(),
             m_bigStreamStartTime, now, now - m_bigStreamStartTime);
  // Reached only when no error has ended the stream before, so the reason recorded is a close from
  // this side. The start time is cleared afterwards to keep a repeated call from reporting again.
  sendStreamEnd("主动");
  m_bigStreamStartTime = 0;
}
