// The replacement of an oversold device's cloud phone, asked on the user's behalf when its card
// is clicked or its window opens, and the device-replace page of the card menu. The in-flight
// set, the retry times and the replacement cache live in the list book, used under the device
// tables' lock like the records; every reply step runs on the UI thread, bound to this window.
#include <algorithm>

#include "core/device_helpers.h"
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/text_encoding.h"
#include "core/time_utils.h"
#include "devices/pad_card_item.h"
#include "main/main_form.h"
#include "main/main_web_pages.h"
#include "net/http_manager.h"
#include "ops/oversold_replacement.h"
#include "platform/base/thread_registry.h"
#include "platform/vendor/volcano/ve_engine.h"
#include "session/kavo_batch_control.h"
#include "session/pad_base.h"
#include "session/volcano_preview.h"

namespace {

// Asks the server to replace an abnormal device's cloud phone and moves the device over to the pad
// code that comes back. The checks and the in-flight mark are made before anything is sent, and
// each reply path takes the mark off again. A success rewrites the record under the lock, then
// stops the old session and restarts the preview once the lock is released. The two failure paths
// share one step that sets a retry time, unless a success is already cached for the device.
std::shared_ptr<PadBase> oversoldSessionOf(int id) {
  auto controls = GlobalData::instance().padControls();
  auto it = controls->find(id);
  return it == controls->end() ? nullptr : it->second;
}

}  // namespace

void MainForm::subscribeReplacementEvents() {
  const int oversoldId = EventBus<int>::instance().subscribe(
      "EVENT_OVERSOLD_REPLACEMENT", [this](int equipmentId) { onOversoldReplacement(equipmentId); });
  // The handlers above capture this directly, so these entries have to be run before the window is
  // destroyed. Each one captures the id that subscribe returned.
  subscriptions_.push_back(
      [oversoldId] { EventBus<int>::instance().unsubscribe("EVENT_OVERSOLD_REPLACEMENT", oversoldId); });
  const int machineId = EventBus<int, int, int>::instance().subscribe(
      "EVENT_UPDATE_MACHINE", [this](int equipmentId, int configId, int goodsId) {
        nbase::PostTask(0, ToWeakCallback([this, equipmentId, configId, goodsId] {
                          openDeviceReplacePage(equipmentId, configId, goodsId);
                        }));
      });
  subscriptions_.push_back(
      [machineId] { EventBus<int, int, int>::instance().unsubscribe("EVENT_UPDATE_MACHINE", machineId); });
}

void MainForm::onOversoldReplacement(int equipmentId) {
  // The cards and phone windows post it on the UI thread; anything else is carried there.
  if (nbase::CurrentThreadId() == 0) {
    reqOversoldReplacement(equipmentId);
    return;
  }
  nbase::PostTask(0, ToWeakCallback([this, equipmentId] { reqOversoldReplacement(equipmentId); }));
}

void MainForm::reqOversoldReplacement(int equipmentId) {
  std::string supplierType;
  {
    auto tables = GlobalData::instance().devices();
    const auto pad = tables->findPad(equipmentId);
    if (!pad || !utils::isPadAbnormal(pad)) return;
    const auto retry = book_.oversoldReplacementRetryAt.find(equipmentId);
    // Within the retry time after a failure the click is ignored without a message; at exactly the
    // stored time a request may go out again.
    if (retry != book_.oversoldReplacementRetryAt.end() && utils::getTimeInMilliseconds() < retry->second) return;
    // Testing and marking are one step under the lock, so two quick clicks send one request. It
    // comes last because a mark set before another early return would never be cleared, and the
    // device could not be asked for again.
    if (!book_.oversoldReplacementsInFlight.insert(equipmentId).second) return;
    supplierType = pad->supplierType;
  }
  kavo::debug("reqOversoldReplacement equipmentId={} supplierType={}", equipmentId, supplierType);
  // The HTTP callbacks only post to thread 0, and the weak flag is tested when the task runs
  // there, so a reply that outlives the window is dropped.
  auto weak = GetWeakFlag();
  context_.http->http_post(
      context_.url(oversold::replacementPath(supplierType)), oversold::replacementBody(equipmentId),
      [weak, this, equipmentId](const Json::Value& reply) {
        Json::Value data = jsonMember(reply, "data");
        nbase::PostTask(0, nbase::WeakCallback(weak, [this, equipmentId, data] {
                          onOversoldReplacementSuccess(equipmentId, data);
                        }));
      },
      [weak, this, equipmentId](int code, const std::wstring& message) {
        nbase::PostTask(0, nbase::WeakCallback(weak, [this, equipmentId, code, message] {
                          onOversoldReplacementFailed(equipmentId, code, message);
                        }));
      },
      false,
      [weak, this, equipmentId](int code) {
        nbase::PostTask(0, nbase::WeakCallback(weak, [this, equipmentId, code] {
                          onOversoldReplacementTransportFailed(equipmentId, code);
                        }));
      });
}

void MainForm::onOversoldReplacementSuccess(int equipmentId, const Json::Value& data) {
  std::string oldCode;
  std::string newCode;
  std::string supplierType;
  bool changed = false;
  {
    auto tables = GlobalData::instance().devices();
    book_.oversoldReplacementsInFlight.erase(equipmentId);
    book_.oversoldReplacementRetryAt.erase(equipmentId);
    const auto pad = tables->findPad(equipmentId);
    // If the device has left the list the code stays empty, nothing is swapped, and only the
    // refresh at the end runs.
    if (pad) newCode = oversold::parseReplacementResult(data);
    if (pad && !newCode.empty() && newCode != pad->padCode) {
      changed = true;
      oldCode = pad->padCode;
      supplierType = pad->supplierType;
      // The next initPadControlList reads these two fields: it retires the old session under the
      // previous code, then clears both. For a Baidu device whose phone window is open it keeps
      // the session and just clears them.
      pad->padCodeChanged = true;
      pad->previousPadCode = oldCode;
      // The index must never lead from the old code to this device once the record carries the new
      // one; both changes happen under the same lock.
      tables->padCodeToId.erase(oldCode);
      pad->updateBaiduConnection([](BaiduConnection& c) { c = BaiduConnection(); });
      pad->padCode = newCode;
      pad->cvmStatus = 100;
      pad->oversoldStatus = 0;
      pad->oversoldReplacementPending = false;
      pad->oversoldReplacementNotice.clear();
      tables->padCodeToId[newCode] = equipmentId;
      // Without a new revision the card list pass would take its shortcut for an unchanged list
      // and leave the old session in place.
      ++tables->listRevision;
      auto& recovery = book_.exchangeRecoveryIds;
      if (std::find(recovery.begin(), recovery.end(), equipmentId) == recovery.end()) recovery.push_back(equipmentId);
      // Kept so that a failure arriving after this success is ignored by blockOversoldReplacement.
      book_.oversoldReplacementCache[equipmentId] = {oldCode, newCode};
    }
  }
  if (changed) {
    if (supplierType == "1") startBaiduReplacementRecovery(equipmentId, newCode, "oversold-replacement");
    // The block above has ended, so the calls into sessions and controllers run without holding
    // the device tables.
    const auto session = oversoldSessionOf(equipmentId);
    if (session) session->stop2();
    if (supplierType == "4") {
      KAVOBatchControl& controller = volcanoPreview_->controller(true);
      if (!oldCode.empty()) controller.removePods({oldCode});
      PadCardItem* card = session ? session->getPadCardItem() : nullptr;
      // The card's display is registered under the new code, so the same card goes on to show the
      // new pod. With no session, no card or a display of another kind this is skipped.
      if (auto* sink = card ? dynamic_cast<vecommon::VeExternalVideoSink*>(card->getDisplayBox()) : nullptr) {
        controller.registerVideoSink(newCode, sink);
      }
      startVolcanoPreview4();
    }
    kavo::debug("reqOversoldReplacement success equipmentId={} newPadCode={}", equipmentId, newCode);
    nbase::PostTask(0, ToWeakCallback([this] { recoverExchangePreviewStreams(); }));
  }
  // Queued behind a refresh under way rather than refused as too frequent.
  nbase::PostDelayedTask(0, ToWeakCallback([this] { startRefresh(refresh_, false, true); }),
                         std::chrono::milliseconds(oversold::kRefreshDelayMs));
}

void MainForm::onOversoldReplacementFailed(int equipmentId, int code, const std::wstring& message) {
  {
    auto tables = GlobalData::instance().devices();
    // False means the device was already replaced; its record must not then get a refusal notice.
    // The call stays inside the lock because it changes the list book.
    if (!blockOversoldReplacement(equipmentId, code, message)) return;
    if (const auto pad = tables->findPad(equipmentId)) {
      pad->largeWindowOpen = false;
      pad->oversoldReplacementPending = true;
      pad->oversoldReplacementNotice = message;
    }
  }
  // Runs after the lock is released, so that the cards follow the changed record.
  applyPadListFilter(true);
  kavo::debug("reqOversoldReplacement failed equipmentId={} code={} msg={}", equipmentId, code,
              utils::wideToUtf8(message));
}

// Unlike a refusal by the server, a transport failure leaves the record without a notice or
// pending mark and only sets the retry time.
void MainForm::onOversoldReplacementTransportFailed(int equipmentId, int code) {
  {
    auto tables = GlobalData::instance().devices();
    if (!blockOversoldReplacement(equipmentId, code, L"")) return;
  }
  kavo::debug("reqOversoldReplacement transport failed equipmentId={} code={}", equipmentId, code);
}

// The caller must hold the device tables' lock. Returns true if the failure counts, and false if a
// cached success outranks it.
bool MainForm::blockOversoldReplacement(int equipmentId, int code, const std::wstring& message) {
  // Done before the cache is looked up, so an ignored failure frees the device for a new request
  // too.
  book_.oversoldReplacementsInFlight.erase(equipmentId);
  const auto cached = book_.oversoldReplacementCache.find(equipmentId);
  if (cached != book_.oversoldReplacementCache.end()) {
    kavo::debug(
        "reqOversoldReplacement ignore failed after success equipmentId={} code={} msg={} oldPadCode={} newPadCode={}",
        equipmentId, code, utils::wideToUtf8(message), cached->second.oldPadCode, cached->second.newPadCode);
    return false;
  }
  // A failure at time T blocks requests until T + kRetryBlockMs; a later failure overwrites the
  // time, and a success erases it.
  book_.oversoldReplacementRetryAt[equipmentId] = utils::getTimeInMilliseconds() + oversold::kRetryBlockMs;
  return true;
}

void MainForm::openDeviceReplacePage(int equipmentId, int configId, int goodsId) {
  if (!webPages_) return;
  // Ids 7, 3 and 9 give "...deviceReplace&equipmentId=7&configId=3&goodsId=9&parameter=", with the
  // last parameter left empty.
  webPages_->openCommonPage("/quenvar-web-pc/navigationPage?parameterUrl=device/deviceReplace&equipmentId=" +
                                std::to_string(equipmentId) + "&configId=" + std::to_string(configId) +
                                "&goodsId=" + std::to_string(goodsId) + "&parameter=",
                            1, false);
}
