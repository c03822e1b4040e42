/*
 * Runs the batch previews of two supplier types, each with its own slot in the arrays (index 0 for
 * "2", 1 for "4"). A pass goes from startPass through selectPods to createBatch, which fills the
 * type's block and hands it to the controller. Missing credentials set the deferral, which
 * takeResume clears once the set is complete. A refusal reported by a controller goes through
 * onCredentialsRefused to the renewal and, on success, back into startPass.
 */
#include "session/volcano_preview.h"

#include <json/json.h>

#include "core/global_data.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/system_info.h"
#include "platform/base/thread_registry.h"
#include "session/pad_control_ve.h"
#include "session/volcano_credential_renewal.h"

namespace {

const char* typeOf(bool second) { return second ? "4" : "2"; }

std::string& clientIdText(bool second) {
  static std::string ids[2];
  return ids[second];
}

std::string readText(const Json::Value& object, const char* key) {
  // The key is looked up only in an object, since JsonCpp rejects such a lookup on other types,
  // for example an array. A missing key reads as null, which is no string and so gives empty text.
  if (!object.isObject()) return std::string();
  const Json::Value& value = object[key];
  return value.isString() ? value.asString() : std::string();
}

const VolcanoCredentials& credentialsOf(bool second) {
  static const VolcanoCredentials kNone;
  auto& common = GlobalData::instance().commonConfig();
  if (!common) return kNone;
  return second ? common->volcanoCredentials4 : common->volcanoCredentials2;
}

const std::string& accountId() {
  static const std::string kNone;
  auto& system = GlobalData::instance().systemConfig();
  return system ? system->volcengineAccountId : kNone;
}

}  // namespace

VolcanoPreview::VolcanoPreview() {
  for (bool second : {false, true}) {
    // Made here, on the UI thread: the engine's threads only copy and post it.
    auto onUi = flag_.ToWeakCallback([this, second] { onCredentialsRefused(second); });
    controllers_[second]->setCredentialsRefusedHandler([onUi] { nbase::PostTask(0, onUi); });
  }
}

void VolcanoPreview::onCredentialsRefused(bool second) {
  // Several pods refused together start one renewal: the flag stays up until the answer.
  if (renewing_[second]) return;
  renewing_[second] = true;
  VolcanoCredentialRenewal::instance().renew(
      second, usedToken_[second], flag_.ToWeakCallback([this, second](bool renewed, const std::wstring& message) {
        // Lowered before startPass, so a refusal of the restarted batch can ask for another
        // renewal. previewIds_ is read at this point, so the restart follows the latest pass and
        // not the one that was refused.
        renewing_[second] = false;
        if (!renewed) {
          if (renewalFailed_) renewalFailed_(message);
          return;
        }
        startPass(second, previewIds_);
      }));
}

VolcanoPreview::StsReply VolcanoPreview::decodeStsReply(const Json::Value& reply) {
  StsReply decoded;
  if (!reply.isObject()) return decoded;
  const Json::Value& data = reply["data"];
  decoded.expireAts = readText(data, "expireAts");
  decoded.credentials.productId = readText(data, "productId");
  decoded.credentials.token = readText(data, "token");
  decoded.credentials.ak = readText(data, "ak");
  decoded.credentials.sk = readText(data, "sk");
  return decoded;
}

void VolcanoPreview::storeCredentials(bool second, const VolcanoCredentials& credentials) {
  auto& common = GlobalData::instance().commonConfig();
  if (!common) common = std::make_unique<CommonConfigInfo>();
  (second ? common->volcanoCredentials4 : common->volcanoCredentials2) = credentials;
}

bool VolcanoPreview::isCredentialReady(bool second) {
  return !accountId().empty() && credentialsOf(second).ready();
}

const std::string& VolcanoPreview::clientId(bool second) { return clientIdText(second); }

std::vector<std::string> VolcanoPreview::selectPods(bool second, const std::unordered_set<int>* previewIds) {
  struct Candidate {
    std::string padCode;
    bool running;
    bool nearView;
  };
  const std::string type = typeOf(second);
  KAVOBatchControl& controller = *controllers_[second];
  // With no skip pending, a device far from the view neither starts nor uses one up: a pass
  // after each keystroke then reads the records of the few dozen filled cards, not thousands.
  const bool skipsPending = controller.hasSuppressedStarts();
  std::vector<Candidate> candidates;
  {
    // The records are copied into candidates under the table lock; the controller is asked about
    // each pod only after this block has released it.
    auto tables = GlobalData::instance().devices();
    for (int id : tables->allPadIds) {
      if (previewIds && !skipsPending && previewIds->count(id) == 0) continue;
      const auto found = tables->padInfos.find(id);
      if (found == tables->padInfos.end() || !found->second) continue;
      const PadInfo* pad = found->second.get();
      if (pad->supplierType != type) continue;
      // Status 2 rules a device out even with cvmStatus 100, while status 1 with cvmStatus 101
      // counts as running.
      candidates.push_back({pad->padCode, pad->status != 2 && (pad->cvmStatus == 100 || pad->cvmStatus == 101),
                            !previewIds || previewIds->count(id) != 0});
    }
  }
  std::vector<std::string> pods;
  for (const auto& c : candidates) {
    // Asked first: a pending skip is used up even by a device the next tests leave out.
    if (controller.suppressImmediateStart(c.padCode) || !c.running || !c.nearView) continue;
    // A pod the controller knows but that has not joined is picked again.
    if (controller.hasPod(c.padCode) && controller.isPodJoined(c.padCode)) continue;
    pods.push_back(c.padCode);
  }
  return pods;
}

void VolcanoPreview::startPass(bool second, const std::unordered_set<int>* previewIds) {
  // The pointer is kept for the restart after a renewal, so the set must stay alive until a later
  // pass replaces it.
  previewIds_ = previewIds;
  const std::vector<std::string> pods = selectPods(second, previewIds);
  // With no pods to start, an earlier deferral is dropped too, whatever the state of the
  // credentials.
  if (pods.empty()) {
    deferred_[second] = false;
    return;
  }
  if (isCredentialReady(second)) {
    deferred_[second] = false;
    createBatch(second, pods);
    return;
  }
  deferred_[second] = true;
  const VolcanoCredentials& set = credentialsOf(second);
  kavo::info(
      "Volcano preview start deferred supplierType={} podCount={} accountReady={} productReady={} akReady={} skReady={} "
      "tokenReady={}",
      typeOf(second), pods.size(), !accountId().empty(), !set.productId.empty(), !set.ak.empty(), !set.sk.empty(),
      !set.token.empty());
}

void VolcanoPreview::createBatch(bool second, const std::vector<std::string>& pods) {
  // Tested again because callers can come here without startPass.
  if (!isCredentialReady(second)) {
    deferred_[second] = true;
    kavo::info("Volcano preview start deferred before Batch creation supplierType={} podCount={}", typeOf(second),
               pods.size());
    return;
  }
  std::string& client = clientIdText(second);
  if (client.empty()) {
    const std::int64_t userId = GlobalData::instance().readUser([](const UserInfo& u) { return u.userId; });
    client = fmt::format("pc_external_{}_{}", utils::getMachineGuid(), userId);
  }
  const VolcanoCredentials& set = credentialsOf(second);
  VolcanoPreviewBatchConfig& block = blocks_[second];
  // The block is reused from batch to batch, so the pods of the last one must go first; otherwise
  // they would be handed over again.
  block.pods.clear();
  for (const auto& pod : pods) {
    VolcanoPreviewPodEntry entry;
    entry.number = 0;
    entry.podId.assign(pod);
    entry.flag = 0;
    block.pods.push_back(entry);
  }
  block.productId = set.productId.c_str();
  block.roundIdPrefix = "round_id_";
  block.clientId = client.c_str();
  block.accountId = accountId().c_str();
  block.ak = set.ak.c_str();
  block.sk = set.sk.c_str();
  block.token = set.token.c_str();
  // Remembered so that a refusal can name the token it was about; the renewal compares it with the
  // stored one to see whether a newer set is already there.
  usedToken_[second] = set.token;
  block.flag88 = 1;
  block.field89 = 1;
  block.previewProfileId = getVolcanoStreamConfig().small.profileId;
  block.field97 = 10;
  block.field101 = 7200;
  KAVOBatchControl& controller = *controllers_[second];
  controller.addPods(block);
  controller.startBatch(pods);
}

bool VolcanoPreview::takeResume(bool second) {
  // Gives true once per deferral: with complete credentials the first call clears the flag, and
  // the next returns false until a start is deferred again. An incomplete set leaves the flag up.
  if (!deferred_[second] || !isCredentialReady(second)) return false;
  deferred_[second] = false;
  kavo::info("Volcano preview credentials ready, resume deferred start supplierType={}", typeOf(second));
  return true;
}
