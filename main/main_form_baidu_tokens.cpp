// The main window's Baidu tokens: preview tokens gathered for 20 ms and sent in batches of up to
// 200 devices, with two retries per device and a 65000 ms time-out per batch; and the control
// token prewarm after each device-list refresh. The book of preview requests lives on the UI
// thread; the replies are read on HTTP workers, which write the device records and post the
// rest to the UI thread bound to the window.
#include <algorithm>
#include <json/json.h>

#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/string_utils.h"
#include "core/text_encoding.h"
#include "core/time_utils.h"
#include "devices/pad_card_item.h"
#include "main/baidu_sessions.h"
#include "main/main_form.h"
#include "net/http_manager.h"
#include "platform/base/thread_registry.h"
#include "session/baidu_token_item.h"
#include "session/pad_control_bd.h"

namespace {

constexpr std::size_t kBatchSize = 200;
constexpr std::int64_t kFlushDelayMs = 20;
constexpr std::int64_t kBatchTimeoutMs = 65000;
// Counts the retries after the first request, so a device without a recovery record gets at most
// three requests in one series.
constexpr int kMaxRetries = 2;
// Sent as idleTime with preview requests; a prewarm takes its value from the system configuration
// instead.
constexpr int kPreviewIdleSeconds = 1800;


// Must agree with the buckets of the sync-token claim, or two threads could drive one session at
// once. Id 42 gives 15 + 2 = 17.
int videoThreadOf(int equipmentId) { return 15 + equipmentId % 4; }

std::shared_ptr<PadInfo> findPad(int id) { return GlobalData::instance().devices()->findPad(id); }


// A card emptied far from the view keeps its session but shows nothing: its preview starts again
// only when the card is filled.
bool cardEmptied(const PadControlBD& session) {
  // A session without a card is not counted as emptied, so its preview may still start.
  const PadCardItem* card = session.getPadCardItem();
  return card && !card->isFilled();
}

// Starts the preview on the device's video thread, where the grid also pauses and resumes it.
void startPreviewOnVideoThread(const std::weak_ptr<void>& alive, int id, std::shared_ptr<PadControlBD> session) {
  if (cardEmptied(*session)) return;
  // The task holds the session by shared pointer, so it stays alive until the start has run, even
  // if it is dropped from the session table first.
  nbase::PostTask(videoThreadOf(id), nbase::WeakCallback(alive, [session] { session->startPreviewIfIdle(); }));
}

}  // namespace

bool MainForm::isBaiduSyncActive() {
  // A missing view state counts as no sync, and so does a running sync of another supplier. HTTP
  // workers ask this as well as the UI thread.
  const ViewStateInfo* view = GlobalData::instance().viewState().get();
  return view && view->syncRunning == 1 && view->syncSupplierType == "1";
}

bool MainForm::isBaiduPreviewEligible(const std::shared_ptr<PadInfo>& pad, const std::string& padCode) {
  // The code comparison rejects a device that was replaced under the same id.
  // preloadBaiduControlTokens tests the same status, supplier and CM conditions inline, so a
  // change here usually belongs there too.
  return pad && pad->supplierType == "1" && pad->padCode == padCode && pad->status != 2 &&
         (pad->cvmStatus == 100 || pad->cvmStatus == 101) && !padCode.empty() &&
         padCode.find("CM") == std::string::npos;
}

// ---- queue and flush ----

void MainForm::queueBaiduPreviewToken(int equipmentId) {
  BaiduPreviewBook& book = baiduPreview_;
  // A device already in flight is not queued again; its running request will settle it through
  // onBaiduPreviewTokens.
  if (!findBaiduSession(equipmentId) || book.m_baiduInFlightPreviewIds.count(equipmentId)) return;
  // try_emplace leaves an existing count alone. A retry that queues the device again therefore
  // keeps its 1 or 2 instead of starting over at 0, which would let the retries go on without end.
  book.m_baiduPreviewRetryCounts.try_emplace(equipmentId, 0);
  book.m_baiduPendingPreviewIds.insert(equipmentId);
  // The first device queued starts the delay and later ones join the same flush, so a grid full of
  // cards becomes a few batches rather than one request per card.
  if (book.m_baiduPreviewFlushScheduled) return;
  book.m_baiduPreviewFlushScheduled = true;
  nbase::PostDelayedTask(0, ToWeakCallback([this] { reqBaiduPreviewTokens(); }), std::chrono::milliseconds(kFlushDelayMs));
}

void MainForm::reqBaiduPreviewTokens() {
  BaiduPreviewBook& book = baiduPreview_;
  // Cleared before the pending ids are taken, so a device queued from here on schedules a flush of
  // its own.
  book.m_baiduPreviewFlushScheduled = false;
  std::vector<int> ids(book.m_baiduPendingPreviewIds.begin(), book.m_baiduPendingPreviewIds.end());
  book.m_baiduPendingPreviewIds.clear();
  std::sort(ids.begin(), ids.end());

  std::vector<std::string> instances;
  std::vector<int> ready;
  for (int id : ids) {
    auto session = findBaiduSession(id);
    auto pad = findPad(id);
    // A device that can no longer be asked for is forgotten here, and its session is told that no
    // token is pending, so a later start can ask again.
    if (!session || !pad || !isBaiduPreviewEligible(pad, pad->padCode)) {
      book.m_baiduPreviewRetryCounts.erase(id);
      book.m_baiduPreviewRequestIds.erase(id);
      if (session) session->clearPreviewTokenPending();
      continue;
    }
    const BaiduReplacementRecovery* recovery = baiduRecoveries_.find(id);
    // A replacement recovery has its own attempt limit. Once that is reached for the current pad
    // code no further request goes out, whoever queued the device; a record for another pad code
    // does not block it.
    if (recovery && !recovery->succeeded && recovery->padCode == pad->padCode &&
        (recovery->exhausted || recovery->attempt >= kBaiduRecoveryMaxAttempts)) {
      onBaiduReplacementExhausted(id, "request-blocked-at-attempt-limit");
      book.m_baiduPreviewRetryCounts.erase(id);
      session->clearPreviewTokenPending();
      continue;
    }
    // A record that already holds preview data needs no request and starts directly. Otherwise the
    // insert into the in-flight set decides: only a newly inserted id adds its code to the
    // request.
    if (pad->baiduConnection().hasPreviewData()) {
      ready.push_back(id);
    } else if (book.m_baiduInFlightPreviewIds.insert(id).second) {
      instances.push_back(pad->padCode);
    }
  }
  // The book is cleared for the ready ids before any of them starts. A leftover in-flight entry
  // would make queueBaiduPreviewToken drop a token request that the start itself may cause.
  for (int id : ready) {
    book.m_baiduPendingPreviewIds.erase(id);
    book.m_baiduInFlightPreviewIds.erase(id);
    book.m_baiduPreviewRequestIds.erase(id);
    book.m_baiduPreviewRetryCounts.erase(id);
    if (auto session = findBaiduSession(id)) session->clearPreviewTokenPending();
  }
  for (int id : ready) {
    if (auto session = findBaiduSession(id)) {
      onBaiduReplacementTokenReady(id);
      startPreviewOnVideoThread(GetWeakFlag(), id, session);
    }
  }
  // Cuts the codes into consecutive slices; 450 codes give batches of 200, 200 and 50, with
  // std::min holding the last end inside the vector.
  for (std::size_t first = 0; first < instances.size(); first += kBatchSize) {
    const std::vector<std::string> batch(instances.begin() + static_cast<std::ptrdiff_t>(first),
                                         instances.begin() + static_cast<std::ptrdiff_t>(std::min(first + kBatchSize, instances.size())));
    kavo::info("Baidu preview token batch request instanceCount={}", batch.size());
    // The flag is cleared by the first batch that sees it, so of several batches in one flush just
    // the first is sent as initial.
    const bool initial = book.m_baiduInitialPreviewBatch;
    if (initial) {
      book.m_baiduInitialPreviewBatch = false;
      kavo::info("Baidu initial preview token batch routed to fixed HTTP thread instanceCount={}", batch.size());
    }
    reqBaiduReplacementToken(batch, utils::createGuidString(), true, initial);
  }
}

// ---- one batch request ----

void MainForm::reqBaiduReplacementToken(const std::vector<std::string>& instanceCodes, const std::string& requestId,
                                        bool preview, bool initial) {
  // The request is shared by the HTTP callbacks and outlives this call. Those callbacks work from
  // its maps, so a reply is judged by what was asked, not by the device tables of a later moment.
  auto request = std::make_shared<BaiduTokenRequest>();
  request->requestId = requestId;
  request->preview = preview;
  request->instanceCount = instanceCodes.size();
  request->startMs = utils::getTimeInMilliseconds();
  {
    auto tables = GlobalData::instance().devices();
    for (const auto& code : instanceCodes) {
      auto it = tables->padCodeToId.find(code);
      // A code that no longer maps to an id gets no entry in the maps, so a reply item for it is
      // ignored.
      if (code.empty() || it == tables->padCodeToId.end() || it->second == 0) continue;
      request->padToId[code] = it->second;
      request->idToPad[it->second] = code;
      request->codes.push_back(code);
      request->ids.push_back(it->second);
    }
  }
  if (!preview) {
    // HTTP workers remove these codes when the prewarm ends, hence the mutex. Until then
    // preloadBaiduControlTokens leaves them out of a new request.
    std::lock_guard<std::mutex> hold(baiduTokens_->m_baiduPrewarmMutex);
    baiduTokens_->m_baiduPrewarmInFlight.insert(request->codes.begin(), request->codes.end());
  } else {
    for (int id : request->ids) {
      // The newest request id replaces an older one. onBaiduPreviewTokens compares it, so an
      // overtaken request can no longer settle this device. The recovery attempt is counted before
      // sending, so a time-out uses one up as well.
      baiduPreview_.m_baiduPreviewRequestIds[id] = requestId;
      if (const BaiduReplacementRecovery* record = baiduRecoveries_.countAttempt(id, request->idToPad[id])) {
        kavo::info("Baidu replacement preview token attempt equipmentId={} generation={} attempt={}/{} requestId={}", id,
                   record->generation, record->attempt, kBaiduRecoveryMaxAttempts, requestId);
      }
    }
    // The completion copies the ids and the map rather than capturing the request, which owns the
    // completion; capturing it would form a cycle of shared pointers and neither would be freed.
    request->completion = ToWeakCallback(
        [this, requestId, ids = request->ids, idToPad = request->idToPad](const std::vector<int>& applied,
                                                                          const std::string& reason) {
          onBaiduPreviewTokens(requestId, ids, idToPad, applied, reason);
        });
    // The time-out is not cancelled when a reply arrives. It calls the same completion, which then
    // finds the request ids already removed and does nothing. If the time-out comes first, the
    // late reply is ignored there in the same way.
    nbase::PostDelayedTask(0, [completion = request->completion] { completion({}, "timeout"); }, std::chrono::milliseconds(kBatchTimeoutMs));
  }

  Json::Value body(Json::objectValue);
  body["instanceCodeList"] = Json::Value(Json::arrayValue);
  for (const auto& code : instanceCodes) body["instanceCodeList"].append(code);
  body["grantControl"] = "CONTROL";
  body["idleTime"] = preview ? kPreviewIdleSeconds : GlobalData::instance().systemConfig()->baiduLargeStreamIdleSeconds;
  body["isPreview"] = preview;
  auto shared = baiduTokens_;
  // The callbacks capture the shared state instead of the window, which may be gone when they run.
  // The flag after them is true for prewarms and for the initial preview batch, the one logged
  // above as routed to the fixed HTTP thread.
  context_.http->http_post(
      context_.url("/pcPadManage/getSingleToken"), jsonToString(body),
      [shared, request](const Json::Value& reply) { onBaiduTokenResponse(shared, *request, reply); },
      [shared, request](int code, const std::wstring& message) { onBaiduTokenBatchFailed(shared, *request, code, message); },
      !preview || initial,
      [shared, request](int code) { onBaiduPreviewTokenTransportFailed(shared, *request, code); });
}

// ---- replies: HTTP workers ----

void MainForm::onBaiduTokenResponse(const std::shared_ptr<BaiduTokenShared>& shared, const BaiduTokenRequest& request,
                                    const Json::Value& reply) {
  if (shared->alive.expired()) return;
  // Read once for the whole reply, so a sync starting midway does not split the items between two
  // treatments.
  const bool syncActive = isBaiduSyncActive();
  const Json::Value& data = jsonMember(reply, "data");
  const std::int64_t now = utils::getTimeInMilliseconds();
  std::vector<int> ready;
  std::vector<std::string> warmed;
  if (data.isArray()) {
    for (const auto& element : data) {
      const BaiduTokenItem item = readBaiduTokenItem(element);
      auto found = request.padToId.find(item.padCode);
      if (found == request.padToId.end()) continue;
      const int id = found->second;
      auto pad = findPad(id);
      if (!pad) continue;
      // The id may have passed to another device since the request was sent. Without this test the
      // token of the old pad code would be written into the record of the new one.
      if (pad->supplierType != "1" || pad->padCode != item.padCode) {
        kavo::info("Baidu token response ignored stale device equipmentId={} requestedPadCode={} currentPadCode={}", id,
                   item.padCode, pad->padCode);
        continue;
      }
      // During a Baidu group sync a preview reply changes nothing.
      if (request.preview && syncActive) continue;
      bool hasScreen = false;
      bool complete = false;
      pad->updateBaiduConnection([&](BaiduConnection& c) {
        for (const auto& [ip, port] : item.screens) {
          // Entries without an address or with a port of 0 or less are passed over, and the last
          // usable one wins.
          if (ip.empty() || port <= 0) continue;
          c.screenIp = ip;
          c.screenPort = port;
          hasScreen = true;
        }
        if (request.preview) {
          // hasScreen speaks of this reply alone; an address left in the record from earlier does
          // not make the item complete. The session id is thus stored only together with a screen
          // address from the same reply.
          complete = !item.sessionId.empty() && hasScreen;
          if (complete) c.sessionId = item.sessionId;
        } else {
          // The prewarm only caches: a running preview keeps its own session id.
          complete = !item.sessionId.empty() && item.hasControl();
          if (complete) {
            c.cachedSessionId = item.sessionId;
            c.cachedControlIp = item.controlIp;
            c.cachedControlPort = item.controlPort;
            c.cachedAt = now;
          }
        }
      });
      if (request.preview) {
        // An incomplete device is merely left out of the ready list. The completion finds it
        // missing there and retries it as response-incomplete.
        if (complete) {
          ready.push_back(id);
        } else {
          kavo::info("Baidu preview token response incomplete equipmentId={} padCode={} sessionIdEmpty={} hasScreenInfo={}",
                     id, item.padCode, item.sessionId.empty(), hasScreen);
        }
      } else if (complete) {
        warmed.push_back(item.padCode);
      }
    }
  }
  const std::size_t responseCount = data.isArray() ? data.size() : 0;
  if (request.preview) {
    kavo::info("Baidu preview token batch response instanceCount={} responseCount={} readyCount={} elapsedMs={}",
               request.instanceCount, responseCount, ready.size(), elapsedSince(request.startMs));
    // The record is written before the completion is posted, so the UI thread starts previews from
    // data already in place. During a group sync the list is empty and the completion schedules no
    // retries.
    nbase::PostTask(0, [completion = request.completion, ready] { completion(ready, std::string()); });
    return;
  }
  {
    // All requested codes are released, not just the warmed ones, so a device missing from the
    // reply can be asked for at the next refresh.
    std::lock_guard<std::mutex> hold(shared->m_baiduPrewarmMutex);
    for (const auto& code : request.codes) shared->m_baiduPrewarmInFlight.erase(code);
  }
  kavo::info("Baidu control token prewarm response instanceCount={} responseCount={} warmedCount={} elapsedMs={}",
             request.instanceCount, responseCount, warmed.size(), elapsedSince(request.startMs));
  // A prewarm belongs to no sync, so it claims for whichever generation is current. Followers
  // still waiting for a token can then start from the one just cached; codes that are not pending
  // are passed over.
  claimBaiduSyncTokens(shared, warmed, shared->baiduSyncGeneration.load(std::memory_order_acquire), "prewarm");
  // The raw window pointer is used only inside the weak callback, which does not run once the
  // window's flag has expired.
  nbase::PostTask(0, nbase::WeakCallback(shared->alive, [form = shared->form] { form->onBaiduPreloadDuringSync(); }));
}

namespace {

// What a failed prewarm leaves to do on its worker: its pad codes are no longer in flight and
// the refresh is no longer busy; the window then continues the refresh.
void endFailedPrewarm(const std::shared_ptr<BaiduTokenShared>& shared, const BaiduTokenRequest& request,
                      const std::string& message) {
  // Both marks are cleared before the window is told, so whatever it does next finds neither a
  // busy refresh nor codes in flight.
  if (shared->refreshBusy) shared->refreshBusy->store(false);
  {
    std::lock_guard<std::mutex> hold(shared->m_baiduPrewarmMutex);
    for (const auto& code : request.codes) shared->m_baiduPrewarmInFlight.erase(code);
  }
  nbase::PostTask(0, nbase::WeakCallback(shared->alive, [form = shared->form, message] { form->onReqBaiduTokenFailed(message); }));
}

}  // namespace

void MainForm::onBaiduTokenBatchFailed(const std::shared_ptr<BaiduTokenShared>& shared, const BaiduTokenRequest& request,
                                       int code, const std::wstring& message) {
  if (shared->alive.expired()) return;
  const std::string text = utils::wideToUtf8(message);
  if (request.preview) {
    kavo::info("Baidu preview token batch failed instanceCount={} elapsedMs={} code={} msg={}", request.instanceCount,
               elapsedSince(request.startMs), code, text);
    // Copies the completion alone, since the worker's request reference need not last until the UI
    // thread runs.
    nbase::PostTask(0, [completion = request.completion] { completion({}, "business-failure"); });
    return;
  }
  kavo::info("Baidu control token prewarm failed instanceCount={} elapsedMs={} code={} msg={}", request.instanceCount,
             elapsedSince(request.startMs), code, text);
  endFailedPrewarm(shared, request, text);
}

void MainForm::onBaiduPreviewTokenTransportFailed(const std::shared_ptr<BaiduTokenShared>& shared,
                                                  const BaiduTokenRequest& request, int code) {
  if (shared->alive.expired()) return;
  if (request.preview) {
    kavo::info("Baidu preview token batch transport failed instanceCount={} elapsedMs={} code={}", request.instanceCount,
               elapsedSince(request.startMs), code);
    nbase::PostTask(0, [request] { reportBaiduTokenTransportFailure(request); });
    return;
  }
  // A prewarm lost in transport ends as one the server refused, so the refresh goes on.
  kavo::info("Baidu control token prewarm transport failed instanceCount={} elapsedMs={} code={}", request.instanceCount,
             elapsedSince(request.startMs), code);
  endFailedPrewarm(shared, request, "transport-failure code=" + std::to_string(code));
}

// ---- completion and retries: UI thread ----

void MainForm::onBaiduPreviewTokens(const std::string& requestId, const std::vector<int>& ids,
                                    const std::unordered_map<int, std::string>& idToPad,
                                    const std::vector<int>& applied, const std::string& reason) {
  BaiduPreviewBook& book = baiduPreview_;
  const bool syncActive = isBaiduSyncActive();
  // A normal reply comes with an empty reason, so a device it did not settle is reported as
  // incomplete.
  const std::string why = reason.empty() ? "response-incomplete" : reason;
  std::vector<std::pair<int, std::shared_ptr<PadControlBD>>> ready;
  for (int id : ids) {
    auto request = book.m_baiduPreviewRequestIds.find(id);
    // Settles a device once per request. If batch A times out and a retry sends batch B, the late
    // completion of A finds the id of B here and leaves the device alone; a second completion of
    // one request finds no entry.
    if (request == book.m_baiduPreviewRequestIds.end() || request->second != requestId) continue;
    book.m_baiduPendingPreviewIds.erase(id);
    // Must come before any retry, because queueBaiduPreviewToken refuses a device that is still in
    // flight.
    book.m_baiduInFlightPreviewIds.erase(id);
    book.m_baiduPreviewRequestIds.erase(request);
    auto session = findBaiduSession(id);
    if (session) session->clearPreviewTokenPending();

    auto expected = idToPad.find(id);
    const std::string padCode = expected == idToPad.end() ? std::string() : expected->second;
    auto pad = findPad(id);
    if (!pad || pad->padCode != padCode) {
      book.m_baiduPreviewRetryCounts.erase(id);
      kavo::info("Baidu preview token completion ignored stale identity equipmentId={} requestId={}", id, requestId);
      continue;
    }
    BaiduReplacementRecovery* recovery = baiduRecoveries_.find(id);
    // A recovery started for another pad code has no say in this result, so the device falls back
    // to the ordinary retries.
    if (recovery && recovery->padCode != padCode) recovery = nullptr;
    if (std::find(applied.begin(), applied.end(), id) != applied.end()) {
      book.m_baiduPreviewRetryCounts.erase(id);
      onBaiduReplacementTokenReady(id);
      if (recovery && recovery->succeeded) baiduRecoveries_.erase(id);
      ready.emplace_back(id, session);
      continue;
    }
    // The replacement already succeeded without this token, so the failure ends the bookkeeping
    // and causes no retry.
    if (recovery && recovery->succeeded) {
      book.m_baiduPreviewRetryCounts.erase(id);
      baiduRecoveries_.erase(id);
      continue;
    }
    if (recovery) {
      // Recovery counts its own attempts, so the ordinary count is dropped to keep the two retry
      // schemes from running side by side. During a group sync the record stays and no retry is
      // scheduled here.
      book.m_baiduPreviewRetryCounts.erase(id);
      if (!session || !isBaiduPreviewEligible(pad, padCode)) {
        cancelBaiduReplacementRecovery(id, "device-ineligible-after-token-failure");
      } else if (syncActive) {
        kavo::info("Baidu replacement preview retry paused equipmentId={} generation={} reason=baidu-sync-active", id,
                   recovery->generation);
      } else if (recovery->attempt > kBaiduRecoveryMaxAttempts - 1) {
        onBaiduReplacementExhausted(id, "token-attempt-limit-reached");
      } else {
        scheduleBaiduReplacementRetry(id, recovery->padCode, recovery->generation, recovery->attempt + 1, why);
      }
      continue;
    }
    auto counted = book.m_baiduPreviewRetryCounts.find(id);
    const int retry = counted == book.m_baiduPreviewRetryCounts.end() ? 0 : counted->second;
    const bool eligible = session && isBaiduPreviewEligible(pad, padCode) && !syncActive;
    // The first failure finds 0 and stores 1, the second finds 1 and stores 2, and the third finds
    // 2 and is terminal. The stored number also identifies the delayed task that may act on it.
    if (eligible && retry < kMaxRetries) {
      book.m_baiduPreviewRetryCounts[id] = retry + 1;
      scheduleBaiduPreviewTokenRetry(id, retry + 1, why);
    } else {
      book.m_baiduPreviewRetryCounts.erase(id);
      kavo::info(
          "Baidu preview token terminal failure equipmentId={} requestId={} retryCount={} reason={} retryEligible={}", id,
          requestId, retry, why, eligible);
    }
  }
  // Starts wait until the book is settled for the whole batch. The session can be null when the
  // device closed while its token was on the way.
  for (const auto& [id, session] : ready) {
    if (session) startPreviewOnVideoThread(GetWeakFlag(), id, session);
  }
}

void MainForm::scheduleBaiduPreviewTokenRetry(int equipmentId, int attempt, const std::string& reason) {
  // The delay is asked for with the original request counted in, so the first retry passes 2 and
  // the second passes 3.
  const std::int64_t delay = baiduPreviewRetryDelayMs(attempt + 1);
  kavo::info("Baidu preview token retry scheduled equipmentId={} retryAttempt={} delayMs={} reason={}", equipmentId,
             attempt, delay, reason);
  nbase::PostDelayedTask(0, ToWeakCallback([this, equipmentId, attempt] { onBaiduPreviewTokenRetry(equipmentId, attempt); }),
                         std::chrono::milliseconds(delay));
}

void MainForm::onBaiduPreviewTokenRetry(int equipmentId, int attempt) {
  BaiduPreviewBook& book = baiduPreview_;
  auto counted = book.m_baiduPreviewRetryCounts.find(equipmentId);
  // The count must still match the attempt this task was made for. A success erases it, a further
  // failure raises it, and a pending or in-flight entry means a newer request has taken over.
  if (counted == book.m_baiduPreviewRetryCounts.end() || counted->second != attempt ||
      book.m_baiduPendingPreviewIds.count(equipmentId) || book.m_baiduInFlightPreviewIds.count(equipmentId)) {
    return;
  }
  auto session = findBaiduSession(equipmentId);
  auto pad = findPad(equipmentId);
  if (!session || !pad || !isBaiduPreviewEligible(pad, pad->padCode) || isBaiduSyncActive()) {
    book.m_baiduPreviewRetryCounts.erase(counted);
    kavo::info("Baidu preview token retry canceled equipmentId={} retryAttempt={} reason=device-ineligible", equipmentId,
               attempt);
    return;
  }
  // The count is erased too, so the start that follows when the card is filled begins a new series
  // at 0.
  if (cardEmptied(*session)) {
    book.m_baiduPreviewRetryCounts.erase(counted);
    kavo::info("Baidu preview token retry canceled equipmentId={} retryAttempt={} reason=card-emptied", equipmentId,
               attempt);
    return;
  }
  auto finished = ToWeakCallback([this, equipmentId, attempt](bool started) {
    onBaiduPreviewTokenRetryFinished(equipmentId, attempt, started);
  });
  // The start belongs on the video thread but the book belongs to the UI thread, so the result is
  // posted back. Both hops are bound to the window, and closing it in between ends the retry
  // silently.
  nbase::PostTask(videoThreadOf(equipmentId), nbase::WeakCallback(GetWeakFlag(), [session, finished] {
                    const bool started = session->startPreviewIfIdle();
                    nbase::PostTask(0, [finished, started] { finished(started); });
                  }));
}

void MainForm::onBaiduPreviewTokenRetryFinished(int equipmentId, int attempt, bool started) {
  BaiduPreviewBook& book = baiduPreview_;
  auto counted = book.m_baiduPreviewRetryCounts.find(equipmentId);
  // A start that needed a token queued the device before this finish: the retry goes on there.
  if (counted == book.m_baiduPreviewRetryCounts.end() || counted->second != attempt ||
      book.m_baiduPendingPreviewIds.count(equipmentId) || book.m_baiduInFlightPreviewIds.count(equipmentId)) {
    return;
  }
  // No new request was needed, so the series is over. Whether the preview really started goes to
  // the log and does not change the outcome.
  book.m_baiduPreviewRetryCounts.erase(counted);
  kavo::info("Baidu preview token retry completed without new request equipmentId={} retryAttempt={} attempted={}",
             equipmentId, attempt, started);
}

// ---- control-token prewarm ----

void MainForm::preloadBaiduControlTokens() {
  if (isBaiduSyncActive()) {
    kavo::info("Baidu control token prewarm paused during active sync");
    endPadListRefresh();
    return;
  }
  std::unordered_set<std::string> inFlight;
  {
    std::lock_guard<std::mutex> hold(baiduTokens_->m_baiduPrewarmMutex);
    // The set is copied so that the mutex is not held while the device tables are walked.
    inFlight = baiduTokens_->m_baiduPrewarmInFlight;
  }
  std::vector<std::string> codes;
  {
    auto tables = GlobalData::instance().devices();
    for (int id : tables->allPadIds) {
      auto pad = tables->findPad(id);
      if (!pad || pad->status == 2 || (pad->cvmStatus != 100 && pad->cvmStatus != 101) || pad->supplierType != "1") {
        continue;
      }
      // Devices with a cached token or a running prewarm are left out, so repeated refreshes ask
      // only for what is lacking.
      if (pad->baiduConnection().hasCachedToken() || inFlight.count(pad->padCode) ||
          pad->padCode.find("CM") != std::string::npos) {
        continue;
      }
      codes.push_back(pad->padCode);
    }
  }
  if (codes.empty()) {
    // With nothing to fetch the refresh continues as after a successful prewarm. It is posted
    // rather than called, so it runs after this method has returned.
    nbase::PostTask(0, ToWeakCallback([this] {
                      initPadControlList();
                      recoverExchangePreviewStreams();
                    }));
    return;
  }
  kavo::info("Baidu control token prewarm request instanceCount={} reason=missing-control-session", codes.size());
  // One request carries all the codes; the batches of 200 apply to previews. A prewarm has no
  // completion and no time-out of its own, so the refresh goes on when one of the HTTP callbacks
  // arrives.
  reqBaiduReplacementToken(codes, utils::createGuidString(), false, false);
}
