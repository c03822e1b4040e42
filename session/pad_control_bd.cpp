/*
 * Runs one phone's two flows over the Baidu library, a preview for the device's card and a large
 * flow for control, and moves the session between them. start2 is the common entry: it picks the
 * flow from m_isLargeFlow, reads addresses and session id from the device record, and asks for a
 * preview token when the preview data is missing. Token replies write the record and come back to
 * start2, while onConnected and onDisconnected settle the flags that decide whether a later start
 * goes ahead. Code that ends a flow moves its handles out under lock_ and stops them after
 * unlocking, because stopping joins threads that may be waiting for that lock.
 */
#include "session/pad_control_bd.h"

#include <json/json.h>

#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "core/task_queue.h"
#include "core/text_encoding.h"
#include "core/time_utils.h"
#include "net/http_manager.h"
#include "platform/base/thread_registry.h"
#include "session/baidu_token_item.h"
#include "session/session_card.h"
#include "session/session_error_policy.h"
#include "session/session_window.h"
#include "video/preview_diag.h"
#include "video/video_box_bd.h"

namespace {

bool cvmRunning(int cvmStatus) { return cvmStatus == 100 || cvmStatus == 101; }

// Matches "CM" anywhere in the code, case-sensitively. Such a phone requests no preview token, and
// reqBaiduToken leaves its code out of the instance list.
bool isCmCode(const std::string& padCode) { return padCode.find("CM") != std::string::npos; }

// Keeps the low 32 bits, the width the login call is given: 4294967297 becomes 1.
std::uint32_t lowUserId(std::int64_t userId) { return static_cast<std::uint32_t>(userId & 0xffffffff); }

// Indexes 0 to 3 pick a large-stream entry; every other index, such as the 4 that start2 passes
// for a preview, picks the small one.
VideoLevelConfig baiduLevel(int index) {
  const VideoStreamConfig table = GlobalData::instance().systemConfig()->getBaiduStreamConfig();
  return index >= 0 && index <= 3 ? table.large[static_cast<std::size_t>(index)] : table.small;
}

}  // namespace

PadControlBD::PadControlBD(std::shared_ptr<PadInfo> padInfo)
    : PadControlBD(std::move(padInfo), HttpManager::instance(), AppEnvironment::instance().apiBaseUrl()) {}

PadControlBD::PadControlBD(std::shared_ptr<PadInfo> padInfo, HttpManager& http, std::string apiBase)
    : http_(http), apiBase_(std::move(apiBase)), m_padInfo(std::move(padInfo)) {
  // A large flow started before another level is set begins at level 4, the fixed low-rate one in
  // applyLevel.
  videoLevel = 4;
  PreviewDiag::instance().addCount(PreviewDiag::kBaidu, PreviewDiag::kControls, 1);
}

// The controls counter goes down here once for the one added in the constructor.
PadControlBD::~PadControlBD() {
  stop2();
  sendQueue_.close();
  PreviewDiag::instance().addCount(PreviewDiag::kBaidu, PreviewDiag::kControls, -1);
}

// ---- diagnostics: a counter moves only when its mark changes ----

void PadControlBD::markPlayer(bool on) {
  // exchange returns the previous mark, so two threads reporting the same state count it once. One
  // mark stands for both players, which is why the release methods clear it only when the other
  // player is gone too.
  if (m_diagPlayer.exchange(on) != on) PreviewDiag::instance().addCount(PreviewDiag::kBaidu, PreviewDiag::kPlayers, on ? 1 : -1);
}

void PadControlBD::markSource(bool on) {
  if (m_diagSource.exchange(on) != on) PreviewDiag::instance().addCount(PreviewDiag::kBaidu, PreviewDiag::kDataSources, on ? 1 : -1);
}

void PadControlBD::markStarted(bool on) {
  // The sessions counter goes up and down with the mark, while the start and stop events each only
  // add one.
  if (m_diagStarted.exchange(on) == on) return;
  PreviewDiag::instance().addCount(PreviewDiag::kBaidu, PreviewDiag::kSessions, on ? 1 : -1);
  PreviewDiag::instance().addEvents(PreviewDiag::kBaidu, on ? PreviewDiag::kStarts : PreviewDiag::kStops, 1);
}

// ---- state ----

void PadControlBD::setPadBase(SessionWindow* window) {
  // Taking lock_ keeps the window from changing in the middle of a locked section that tests it
  // more than once, as setMuteState does.
  std::lock_guard<std::mutex> hold(lock_);
  PadBase::setPadBase(window);
}

// Only the flags are reset; players and sources stay where they are. With both flags down, the
// next start2 is no longer turned away as a duplicate.
void PadControlBD::markIdle() {
  clearControlConnected();
  std::lock_guard<std::mutex> hold(lock_);
  m_connected = false;
  m_started = 0;
}

void PadControlBD::setLargeFlow(bool largeFlow) {
  std::lock_guard<std::mutex> hold(lock_);
  m_isLargeFlow = largeFlow;
}

bool PadControlBD::isLargeFlow() const {
  std::lock_guard<std::mutex> hold(lock_);
  return m_isLargeFlow;
}

bool PadControlBD::hasControlPlayer() const {
  std::lock_guard<std::mutex> hold(lock_);
  return m_player != nullptr;
}

bool PadControlBD::hasPreviewPlayer() const {
  std::lock_guard<std::mutex> hold(lock_);
  return m_previewPlayer != nullptr;
}

// The pair is moved out under lock_ and stopped after the scope closes. m_connected and m_started
// stay as they were, so a caller that wants a new start must also reset them, for example with
// markIdle.
void PadControlBD::releaseControlPlayer() {
  std::vector<Pair> taken;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!m_player) return;
    taken.push_back({std::move(m_player), std::move(m_dataSource)});
    if (!m_previewPlayer) markPlayer(false);
  }
  release(std::move(taken));
}

void PadControlBD::releasePreviewPlayer() {
  std::vector<Pair> taken;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!m_previewPlayer) return;
    taken.push_back({std::move(m_previewPlayer), std::move(m_previewDataSource)});
    if (!m_player) markPlayer(false);
  }
  release(std::move(taken));
}

bool PadControlBD::isConnected() const {
  std::lock_guard<std::mutex> hold(lock_);
  return m_connected;
}

// True from the moment start2 claims the start until the library reports a connection or a
// disconnection, or the session is stopped or marked idle.
bool PadControlBD::isStarting() const {
  std::lock_guard<std::mutex> hold(lock_);
  return m_started == 1;
}

// Reads m_padInfo without a null check, so callers check it first, as start2 does.
bool PadControlBD::streamable() const { return m_padInfo->status != 2 && cvmRunning(m_padInfo->cvmStatus); }

// A large flow without a window falls through to the card, which is how a group-sync follower is
// drawn. A card whose box is not a VideoDisplay yields null.
VideoDisplay* PadControlBD::displayFor(bool forWindow) const {
  if (SessionWindow* window = padBase.load(); forWindow && window) return window->getVideoDisplay();
  if (SessionCard* card = padCardItem) return dynamic_cast<VideoDisplay*>(card->getDisplayBox());
  return nullptr;
}

VideoDisplay* PadControlBD::getVideoDisplay(bool forWindow) {
  std::lock_guard<std::mutex> hold(lock_);
  return displayFor(forWindow);
}

void PadControlBD::setFrameCallback(std::function<void(int)> callback) {
  // This mutex is separate from lock_; requestPreviewToken copies the callback under it and runs
  // the copy with neither lock held.
  std::lock_guard<std::mutex> hold(m_callbackMutex);
  m_previewTokenCallback = std::move(callback);
}

void PadControlBD::setCardPortrait(int portrait) {
  // Stored even without a card, so cardPortrait still answers with the last value.
  m_cardPortrait = portrait;
  if (SessionCard* card = padCardItem) {
    if (auto* box = dynamic_cast<ui::VideoBoxBD*>(card->getDisplayBox())) box->setPortrait(portrait);
  }
}

// The old card's box has to be read before the base class replaces the card, since afterwards
// nothing here leads to it. The players are copied as shared pointers, so they outlive the locked
// section even if another thread stops the session meanwhile. Binding the same card again changes
// nothing.
void PadControlBD::bindCard(PadCardItem* item, SessionCard* card) {
  VideoDisplay* box = nullptr;
  std::shared_ptr<SWPlayer> players[2];
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (padCardItem == card) return;
    if (padCardItem) box = dynamic_cast<VideoDisplay*>(padCardItem->getDisplayBox());
    PadBase::bindCard(item, card);
    players[0] = m_player;
    players[1] = m_previewPlayer;
  }
  // The preview draws into the box, and so does a control flow handed back to the card; a
  // player stopped and retired draws nowhere.
  for (const auto& player : players) {
    if (player && box) player->dropDisplay(box);
  }
}

// ---- start and stop ----

void PadControlBD::start2() {
  if (!m_padInfo) {
    kavo::info("PadControlBD::start2 skipped because m_padInfo is null");
    return;
  }
  const PadInfo& pad = *m_padInfo;
  // Made before the lock: a data source takes its listener under the library's own lock, which
  // the library holds while it calls this session.
  auto player = std::make_shared<SWPlayer>();
  // On an early return below, this unused pair is simply destroyed.
  auto source = std::make_shared<SWDataSource>(player->getId(), this);
  std::unique_lock<std::mutex> hold(lock_);
  if (!streamable()) {
    if (!m_isLargeFlow && !isMuteVideo && !padBase) {
      kavo::info("Baidu preview start deferred equipmentId={} status={} cvmStatus={}", pad.equipmentId, pad.status,
                 pad.cvmStatus);
    }
    return;
  }
  // A copy of the record's connection, so address, port and session id belong together even if a
  // token reply updates the record during this start.
  const BaiduConnection link = pad.baiduConnection();
  if (!m_isLargeFlow && !link.hasPreviewData()) {
    // requestPreviewToken takes lock_ itself, and the mutex is not recursive, so keeping it here
    // would deadlock.
    hold.unlock();
    requestPreviewToken();
    return;
  }
  // m_connected and m_started are cleared by a stop or a disconnection; until then further starts
  // end here.
  if (link.sessionId.empty() || m_connected || m_started == 1) return;
  m_started = 1;
  m_playMode = 2;

  Pair replaced;
  if (m_isLargeFlow) {
    // exchange installs the new pair and keeps the old one for stopping after the unlock.
    replaced = {std::exchange(m_player, player), std::exchange(m_dataSource, source)};
    player->setDisplay(displayFor(true));
    player->setDataSource(source);
    source->setLoginParams(link.controlIp, static_cast<std::uint16_t>(link.controlPort), lowUserId(pad.userId),
                           link.sessionId, pad.padCode, 0);
    source->setPlayParams("", -1, 0, 0, 0, 0, 0, 0, -1, -1, 0, m_playMode, 0);
    // Called with lock_ held, which works because applyLevel takes no lock of this session; it
    // touches only the atomic level and the source.
    applyLevel(videoLevel, *source);
  } else {
    replaced = {std::exchange(m_previewPlayer, player), std::exchange(m_previewDataSource, source)};
    markPlayer(true);
    player->setDisplay(displayFor(false));
    markSource(true);
    markStarted(true);
    player->setDataSource(source);
    // The preview logs in with the same session id as the large flow but at the screen address
    // instead of the control address.
    source->setLoginParams(link.screenIp, static_cast<std::uint16_t>(link.screenPort), lowUserId(pad.userId),
                           link.sessionId, pad.padCode, 0);
    const VideoLevelConfig level = baiduLevel(4);
    source->setPlayParams("", -1, level.width, level.height, level.fps, level.fps, level.bitrateKbps, 4 * level.fps,
                          -1, -1, 0, m_playMode, 0);
  }
  source->setBusinessType(0);
  source->setReconnectable(true);
  source->setAutoControlVideoQuality(0);
  player->enableHWaccel();
  m_startTimeUs = utils::getTimeInMicroseconds();
  hold.unlock();

  // A replaced pair may be the one whose callback runs this start: it is stopped here but kept
  // until the next stop2, so it is never destroyed under its own thread.
  if (replaced.player || replaced.source) {
    // The old pair is stopped before the new player starts. No other start can slip in during this
    // gap, because m_started is already 1.
    if (replaced.player) replaced.player->stop();
    if (replaced.source) replaced.source->stop();
    std::lock_guard<std::mutex> again(lock_);
    retired_.push_back(std::move(replaced));
  }
  player->start();
}

// Detaches the picture before stopping, so the display gets no more frames from a player on its
// way out. Either half of a pair may be null: stopSyncPlayer, for one, takes the preview player
// and leaves its source.
void PadControlBD::release(std::vector<Pair> pairs) {
  for (auto& pair : pairs) {
    if (pair.player) {
      pair.player->changeDisplay(nullptr);
      pair.player->stop();
    }
    if (pair.source) pair.source->stop();
  }
}

// Takes both flows and the retired pairs, and returns early when there is nothing to take, so
// repeated calls do no harm. The flow choice and the mute flags survive, so a start2 straight
// afterwards brings back the same kind of flow.
void PadControlBD::stop2() {
  clearControlConnected();
  std::vector<Pair> taken;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!m_connected && m_started != 1 && !m_player && !m_previewPlayer && !m_dataSource && !m_previewDataSource &&
        retired_.empty()) {
      return;
    }
    m_connected = false;
    taken.push_back({std::move(m_player), std::move(m_dataSource)});
    taken.push_back({std::move(m_previewPlayer), std::move(m_previewDataSource)});
    for (auto& pair : retired_) taken.push_back(std::move(pair));
    retired_.clear();
    m_started = 0;
  }
  release(std::move(taken));
  markPlayer(false);
  markSource(false);
  markStarted(false);
}

// The connection stays up: a connected large flow without a window is switched to mode 0, and a
// connected preview goes on streaming behind the faded card.
void PadControlBD::pause2() {
  setMuteState(true, true);
  fadeCard(false);
}

// Brings back the picture but leaves audio muted. If the session is neither connected nor bound to
// a window, setMuteState also starts it.
void PadControlBD::resume2() {
  setMuteState(false, true);
  fadeCard(true);
}

void PadControlBD::fadeCard(bool visible) {
  // Pauses and resumes come from the video threads; the card is faded on the UI thread.
  postToCard([visible](SessionCard& card) { card.showPicture(visible); });
}

// Stores the flags, then either adjusts the connected streams or, with no connection, starts a
// flow that has become visible and has no window. Requests to the library go through the send
// queue, so the caller never waits on the phone.
void PadControlBD::setMuteState(bool muteVideo, bool muteAudio) {
  isMuteVideo = muteVideo;
  isMuteAudio = muteAudio;
  bool start = false;
  std::shared_ptr<SWDataSource> large, preview;
  int largeMode = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!m_connected) {
      // The decision is made under lock_, but start2 runs after the scope closes because it takes
      // the lock itself.
      start = !muteVideo && !padBase;
    } else {
      if (m_player) {
        large = m_player->getDataSource();
        if (!large) return;
        // With a window the mode is 3 whatever the flags say. Without one, resume2's (false, true)
        // gives 1, pause2's (true, true) gives 0, and (false, false) gives 3.
        largeMode = padBase ? 3 : muteVideo ? 0 : (muteAudio ? 1 : 3);
      }
      // A connected preview keeps its stream whatever the grid says; a window's flow alone
      // changes for a window.
      if (m_previewPlayer && !(large && padBase)) preview = m_previewPlayer->getDataSource();
    }
  }
  queueSend(std::move(large), [largeMode](SWDataSource& source) { source.screenCast(largeMode); });
  queueSend(std::move(preview), [](SWDataSource& source) { source.screenCast(1); });
  if (start) start2();
}

// ---- levels ----

int PadControlBD::applyLevel(int level, SWDataSource& source) {
  VideoLevelConfig values;
  if (level >= 0 && level <= 3) {
    values = baiduLevel(level);
  } else if (level == 4) {
    // The preview level of a window: one frame a second, not the table's preview rate.
    values = VideoLevelConfig(288, 512, 1, 512, 0);
  } else {
    kavo::info("PadControlBD::setVideoLevel invalid level={}, fallback level=1", level);
    level = 1;
    // The stored level is corrected too, so getVideoLevel reports what was applied: asking for 7
    // stores and sends level 1.
    videoLevel = 1;
    values = baiduLevel(1);
  }
  kavo::info("PadControlBD::setVideoLevel equipmentId={} level={} width={} height={} fps={} bitrateKbps={}",
             m_padInfo->equipmentId, level, values.width, values.height, values.fps, values.bitrateKbps);
  return source.setVideoLevel(2, 0, values.width, values.height, 0, values.bitrateKbps, values.fps);
}

int PadControlBD::setVideoLevel(int level) {
  // Stored before any check, so a level chosen without a large-flow player takes effect when
  // start2 next starts one.
  videoLevel = level;
  if (!m_padInfo) return 0;
  std::shared_ptr<SWDataSource> source;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!m_player) return 0;
    source = m_player->getDataSource();
  }
  if (!source) return 0;
  return applyLevel(level, *source);
}

// ---- tokens ----

void PadControlBD::reqBaiduToken(bool preview) {
  if (!m_padInfo) {
    kavo::info("PadControlBD::reqBaiduToken skipped because m_padInfo is null");
    return;
  }
  const std::string padCode = m_padInfo->padCode;
  Json::Value body(Json::objectValue);
  body["instanceCodeList"] = Json::Value(Json::arrayValue);
  if (!isCmCode(padCode)) body["instanceCodeList"].append(padCode);
  body["grantControl"] = "CONTROL";
  body["idleTime"] = GlobalData::instance().systemConfig()->baiduLargeStreamIdleSeconds;
  body["isPreview"] = preview;
  // A weak pointer, so a pending request does not keep a dropped session alive; its late answer is
  // ignored.
  const std::weak_ptr<PadControlBD> self = weak_from_this();
  http_.http_post(
      apiBase_ + "/pcPadManage/getSingleToken", jsonToString(body),
      [self, preview](const Json::Value& reply) {
        if (auto session = self.lock()) session->onTokenReply(preview, reply);
      },
      [self, preview](int code, const std::wstring& message) {
        if (auto session = self.lock()) session->onTokenFailure(preview, code, message);
      },
      false);
}

void PadControlBD::onTokenReply(bool preview, const Json::Value& reply) {
  const bool largeFlow = isLargeFlow();
  // A control request (false) fits only a large flow (true) and a preview request only a preview,
  // so equal values mean the flow changed while the request was out.
  if (preview == largeFlow) {
    kavo::info("PadControlBD::reqBaiduToken ignored stale response equipmentId={} requestedPreview={} currentLargeFlow={}",
               m_padInfo->equipmentId, preview, largeFlow);
    return;
  }
  const Json::Value& data = jsonMember(reply, "data");
  if (data.isArray()) {
    const std::int64_t now = utils::getTimeInMilliseconds();
    // Each entry updates the record of the device it names, which need not be this session's own.
    // Codes without a known device are skipped.
    for (const auto& element : data) {
      const BaiduTokenItem item = readBaiduTokenItem(element);
      std::shared_ptr<PadInfo> pad;
      {
        auto tables = GlobalData::instance().devices();
        auto found = tables->padCodeToId.find(item.padCode);
        if (found == tables->padCodeToId.end() || found->second == 0) continue;
        pad = tables->findPad(found->second);
      }
      if (!pad) continue;
      pad->updateBaiduConnection([&item, now](BaiduConnection& c) {
        // With several screen addresses in one item, the last one stays.
        for (const auto& [ip, port] : item.screens) {
          c.screenIp = ip;
          c.screenPort = port;
        }
        // Without a complete control part, the record keeps its earlier session id and control
        // address; only the screen address above has been renewed.
        if (item.sessionId.empty() || !item.hasControl()) return;
        // The current and cached copies are set together; startSyncWithToken can later restore the
        // cached one.
        c.cachedSessionId = c.sessionId = item.sessionId;
        c.cachedControlIp = c.controlIp = item.controlIp;
        c.cachedControlPort = c.controlPort = item.controlPort;
        c.cachedAt = c.tokenTimeMs = now;
      });
    }
  }
  // The flow is read again because it may have changed while the records were written. A muted
  // preview is not started.
  if (!isConnected() && (isLargeFlow() || !isMuteVideo)) start2();
}

void PadControlBD::onTokenFailure(bool preview, int code, const std::wstring& message) {
  // The same staleness test as in onTokenReply. Without a window the failure is only logged, and
  // nothing here retries.
  if (preview == isLargeFlow()) return;
  kavo::info("PadControlBD::reqBaiduToken failed padCode={} code={} msg={}", m_padInfo ? m_padInfo->padCode : "", code,
             utils::wideToUtf8(message));
  postToWindow([code, message, self = this](SessionWindow& win) { win.onErrorCb(code, message, self); });
}

// Asks for a token only for an unmuted preview without a window, and only once at a time. The
// pending flag stays up after the callback returns; until clearPreviewTokenPending lowers it,
// further calls end at the exchange below.
void PadControlBD::requestPreviewToken() {
  if (!m_padInfo) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (m_isLargeFlow || isMuteVideo || padBase) return;
  }
  const std::string& padCode = m_padInfo->padCode;
  if (padCode.empty() || isCmCode(padCode)) return;
  bool idle = false;
  if (!m_previewTokenPending.compare_exchange_strong(idle, true)) return;
  std::function<void(int)> callback;
  {
    std::lock_guard<std::mutex> hold(m_callbackMutex);
    callback = m_previewTokenCallback;
  }
  if (!callback) {
    // Lowered again since no request went out; otherwise a callback set later would never be used.
    m_previewTokenPending = false;
    kavo::info("Baidu preview token request callback missing equipmentId={} padCode={}", m_padInfo->equipmentId, padCode);
    return;
  }
  kavo::info("Baidu preview token queued equipmentId={} padCode={}", m_padInfo->equipmentId, padCode);
  // Runs without locks, so the callback may call back into this session.
  callback(m_padInfo->equipmentId);
}

// ---- flows ----

void PadControlBD::stopSyncPlayer() {
  if (!m_padInfo) return;
  clearControlConnected();
  std::shared_ptr<SWPlayer> preview;
  {
    std::lock_guard<std::mutex> hold(lock_);
    m_connected = false;
    m_started = 0;
    m_isLargeFlow = true;
    preview = std::move(m_previewPlayer);
  }
  if (preview) {
    preview->stop();
    markPlayer(false);
  }
}

// The way back from the large flow to the preview; false, with the flows untouched, when the
// session already is a preview.
bool PadControlBD::stopPlayers(bool restart) {
  clearControlConnected();
  std::shared_ptr<SWPlayer> large;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!m_isLargeFlow) return false;
    // While a phone window shows the device the window keeps drawing from this player.
    if (m_player && !(m_padInfo && m_padInfo->largeWindowOpen)) large = std::move(m_player);
    m_connected = false;
    m_started = 0;
    m_isLargeFlow = false;
    // Set before start2, because requestPreviewToken refuses a muted preview; without a restart
    // the preview stays muted.
    isMuteVideo = !restart;
  }
  if (large) large->stop();
  if (restart) start2();
  return true;
}

void PadControlBD::startSyncWithToken() {
  if (!m_padInfo || !isLargeFlow()) return;
  BaiduConnection link;
  // Restoring the cached token and copying the record happen in one update, so the check below
  // sees exactly the values just written. Without usable control data the method logs and gives up
  // without requesting a token.
  m_padInfo->updateBaiduConnection([&link](BaiduConnection& c) {
    if (c.hasCachedToken()) {
      c.sessionId = c.cachedSessionId;
      c.controlIp = c.cachedControlIp;
      c.controlPort = c.cachedControlPort;
    }
    link = c;
  });
  if (!link.hasControlData()) {
    kavo::info(
        "PadControlBD::startSyncWithToken missing token data equipmentId={} padCode={} sessionIdEmpty={} "
        "controlIpEmpty={} controlPort={}",
        m_padInfo->equipmentId, m_padInfo->padCode, link.sessionId.empty(), link.controlIp.empty(), link.controlPort);
    return;
  }
  if (!isConnected() && !isStarting()) start2();
}

// The answer can be out of date once the lock is released; start2 checks the connection flags
// again under its own hold.
bool PadControlBD::previewIdle() const {
  std::lock_guard<std::mutex> hold(lock_);
  return !m_isLargeFlow && !isMuteVideo && !padBase;
}

bool PadControlBD::startPreviewIfIdle() {
  if (!previewIdle()) return false;
  start2();
  return true;
}

bool PadControlBD::restartPreviewIfIdle() {
  if (!previewIdle() || !m_padInfo) return false;
  // Without the stop, start2 would see a connected or starting session and return.
  stop2();
  start2();
  return true;
}

// Also discards the session id and screen address, so that start2 asks for a new token instead of
// using the old data. The cached control token is kept for the large flow.
bool PadControlBD::restartPreviewFresh() {
  if (!previewIdle() || !m_padInfo) return false;
  stop2();
  m_padInfo->updateBaiduConnection([](BaiduConnection& c) {
    c.sessionId.clear();
    c.screenIp.clear();
    c.screenPort = 0;
  });
  // A request still marked pending would make the one from start2 return early.
  clearPreviewTokenPending();
  start2();
  return true;
}

void PadControlBD::reconnect() {
  // Must come before the request: it sets the large flow, without which the control reply would be
  // dropped as stale, and clears m_connected, without which the reply would not start anything.
  stopSyncPlayer();
  if (m_padInfo) reqBaiduToken(false);
}

void PadControlBD::restart() { stopPlayers(true); }

// The player is copied under lock_ and called outside it, so the library never runs with the
// session's lock held.
int PadControlBD::changeDisplay(VideoDisplay* display) {
  std::shared_ptr<SWPlayer> player;
  {
    std::lock_guard<std::mutex> hold(lock_);
    player = m_player;
  }
  return player ? player->changeDisplay(display) : 0;
}

int PadControlBD::changeSyncDisplay(VideoDisplay* display) {
  std::shared_ptr<SWPlayer> player;
  {
    std::lock_guard<std::mutex> hold(lock_);
    player = m_previewPlayer;
  }
  return player ? player->changeDisplay(display) : 0;
}

// Applies to the large flow only and runs again after each connection. A stored setting of 1 means
// the local keyboard and sends active 0; any other value sends 1.
void PadControlBD::applyInputMethodMode() {
  std::shared_ptr<SWDataSource> source;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!m_isLargeFlow || !m_dataSource) return;
    source = m_dataSource;
  }
  const bool local = StorageManager::instance().getInt("setting_input_method_mode", 0) == 1;
  const int active = local ? 0 : 1;
  queueSend(std::move(source), [local, active, padCode = m_padInfo ? m_padInfo->padCode : ""](SWDataSource& s) {
    const int result = s.sendActiveKeyboard(4, active);
    kavo::info("Baidu input method applied mode={} platform={} active={} result={} padCode={}", local ? "local" : "cloud",
               4, active, result, padCode);
  });
}

// ---- the library's connection events ----

void PadControlBD::onConnected() {
  std::shared_ptr<SWPlayer> preview;
  {
    std::lock_guard<std::mutex> hold(lock_);
    m_connectedTimeUs = utils::getTimeInMicroseconds();
    kavo::info("PadControlBD::onConnected equipmentId={} padCode={} isLargeFlow={} player={} preview={} window={}",
               m_padInfo ? m_padInfo->equipmentId : 0, m_padInfo ? m_padInfo->padCode : "", m_isLargeFlow,
               m_player != nullptr, m_previewPlayer != nullptr, padBase.load() != nullptr);
    m_connected = true;
    m_started = 0;
    // Input counts as connected only when the large flow has both player and source; a connected
    // preview leaves this false.
    m_controlConnected.store(m_isLargeFlow && m_player && m_dataSource, std::memory_order_release);
  }
  applyInputMethodMode();
  // Has to follow m_connected = true: before that, setMuteState would take the start branch
  // instead of setting the stream mode. Video keeps its state, audio is muted.
  setMuteState(isMuteVideo, true);
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The preview keeps its player until the large flow has connected, and only then is it taken
    // out.
    if (m_player && m_previewPlayer) preview = std::move(m_previewPlayer);
  }
  if (preview) {
    preview->stop();
    markPlayer(false);
  }
  // The window hears of it on the UI thread, where it may close meanwhile.
  postToWindow([](SessionWindow& win) {
    win.onFirstFrame();
    win.onSuccessCb();
  });
}

void PadControlBD::onDisconnected(int code, int) { onDisconnected(code); }

// With a window, the error goes to the window and nothing is retried here. Without one, an idle
// timeout restarts an unmuted flow with the data on record, and other codes renew the token only
// if the error policy says so.
void PadControlBD::onDisconnected(int code) {
  kavo::info("PadControlBD onDisconnected {} {}", m_padInfo ? m_padInfo->padCode : "", code);
  clearControlConnected();
  bool largeFlow = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    m_connected = false;
    m_started = 0;
    largeFlow = m_isLargeFlow;
  }
  if (!m_padInfo) return;
  if (postToWindow([code](SessionWindow& win) { win.onErrorCb(code); })) return;
  if (code == kSWIdleTimeout) {
    if (!isMuteVideo) start2();
    return;
  }
  if (sessionErrorPolicy(SessionBackend::baidu, code).retry != SessionRetry::renewAndRestart) return;
  m_padInfo->updateBaiduConnection([largeFlow](BaiduConnection& c) {
    c.sessionId.clear();
    c.controlIp.clear();
    c.controlPort = 0;
    // A failed large flow loses its cached token as well, or startSyncWithToken would put the
    // rejected one back. A failed preview leaves the cache alone.
    if (largeFlow) {
      c.cachedSessionId.clear();
      c.cachedControlIp.clear();
      c.cachedControlPort = 0;
      c.cachedAt = 0;
    }
  });
  if (largeFlow) {
    reqBaiduToken(false);
  } else {
    requestPreviewToken();
  }
}

// m_connected stays set, so start2 does not open a second flow while the library reconnects by
// itself; only the control flag drops until onConnected.
void PadControlBD::onReconnecting(int nthTime) {
  clearControlConnected();
  kavo::info("PadControlBD onReconnecting equipmentId={} padCode={} nthTime={} isLargeFlow={}",
             m_padInfo ? m_padInfo->equipmentId : 0, m_padInfo ? m_padInfo->padCode : "", nthTime, isLargeFlow());
}

void PadControlBD::onControlVideo(int, int) {
  std::shared_ptr<SWDataSource> source;
  bool largeFlow = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    largeFlow = m_isLargeFlow;
    source = largeFlow ? m_dataSource : m_previewDataSource;
  }
  if (!source) {
    kavo::info("PadControlBD::onControlVideo ignored stale callback equipmentId={} isLargeFlow={}",
               m_padInfo ? m_padInfo->equipmentId : 0, largeFlow);
    return;
  }
  VideoLevel level{2, 432, 768, 20, 15, {1024, 45, 3, 3, 0, 0}};
  // A non-zero result leaves the previous remote size in place, so the initial values above are
  // not stored as the phone's size.
  if (source->getVideoLevelResult(level) != 0) return;
  std::lock_guard<std::mutex> hold(lock_);
  m_remoteWidth = static_cast<std::uint16_t>(level.width);
  m_remoteHeight = static_cast<std::uint16_t>(level.height);
}

void PadControlBD::onNetworkDelay(const char* json) {
  Json::Value value;
  if (!json || !parseJsonString(json, value)) return;
  postToWindow([delay = jsonInt(value, "delayTime")](SessionWindow& win) { win.onDelayTimeCb(delay); });
}

void PadControlBD::onPadMessage(const char* data, int length) {
  if (!data || length < 0) return;
  // The bytes are copied into a string because the window reads them later, on the UI thread,
  // after this callback has returned.
  postToWindow([text = std::string(data, static_cast<std::size_t>(length))](SessionWindow& win) {
    win.onClipboardCb(text);
  });
}

void PadControlBD::onVideoQualityChange(const char* info) {
  kavo::info("PadControlBD::onVideoQualityChange m_padInfo->equipmentId={} info={}", m_padInfo ? m_padInfo->equipmentId : 0,
             info ? info : "");
}
