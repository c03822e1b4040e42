#pragma once
// The main window's Volcano batch previews, one per supplier type ("2" and "4"), without the
// window: the credential sets and their readiness, the deferral of a start that lacks them,
// the choice of pods after each pass of the preview list, and the batch start blocks handed to
// the two controllers. The main window owns one and runs it on its UI thread; the credential
// replies reach it through the UI thread too, so the sets are written and read there only.
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/config_records.h"
#include "platform/base/callback.h"
#include "platform/vendor/volcano/ve_records.h"
#include "session/kavo_batch_control.h"

namespace Json {
class Value;
}

class VolcanoPreview {
 public:
  VolcanoPreview();
  // The owner's answer when the credentials of a refused preview cannot be fetched again.
  void setRenewalFailedHandler(std::function<void(const std::wstring& message)> handler) {
    renewalFailed_ = std::move(handler);
  }
  // The credential set and the expiry text of a "/volcano/getStsToken" reply; a missing or
  // mistyped member reads as empty.
  struct StsReply {
    std::string expireAts;
    VolcanoCredentials credentials;
  };
  static StsReply decodeStsReply(const Json::Value& reply);

  // Writes the set of type "4" (second) or "2" into the common configuration.
  static void storeCredentials(bool second, const VolcanoCredentials& credentials);
  // The account id and the four texts of the type's set are all there.
  static bool isCredentialReady(bool second);

  // One start pass of the type: picks the pods, then either creates the batch with them,
  // defers for want of credentials, or finds nothing to do. The caller runs the continuation.
  // previewIds: the devices whose cards are near the view, the only ones that may join; null
  // for every device of the list.
  void startPass(bool second, const std::unordered_set<int>* previewIds = nullptr);
  // Fills the type's block with the pods and starts them, unless the credentials are
  // incomplete (then the start is deferred).
  void createBatch(bool second, const std::vector<std::string>& pods);
  // True when a deferred start of the type may run now; clears the deferral.
  bool takeResume(bool second);
  // The pods of the type that should be streaming and are not, in device-list order; asks
  // each device's pending cloud-operation skip first.
  std::vector<std::string> selectPods(bool second, const std::unordered_set<int>* previewIds = nullptr);

  bool deferred(bool second) const { return deferred_[second]; }
  KAVOBatchControl& controller(bool second) { return *controllers_[second]; }
  // For the sessions of the type's pods, which may outlive this object.
  const std::shared_ptr<KAVOBatchControl>& sharedController(bool second) const { return controllers_[second]; }
  const VolcanoPreviewBatchConfig& block(bool second) const { return blocks_[second]; }
  // "pc_external_<machine id>_<user id>", formatted at the type's first batch creation in the
  // process; empty before.
  static const std::string& clientId(bool second);

 private:
  // A pod of the type was refused for its credentials: one renewal for the wave, then the pods
  // that should stream start again with the new set.
  void onCredentialsRefused(bool second);

  bool deferred_[2] = {false, false};
  bool renewing_[2] = {false, false};
  std::string usedToken_[2];  // the token of the type's last batch start
  const std::unordered_set<int>* previewIds_ = nullptr;  // the last pass's, owned by the main window
  std::function<void(const std::wstring&)> renewalFailed_;
  nbase::WeakCallbackFlag flag_;
  VolcanoPreviewBatchConfig blocks_[2];
  const std::shared_ptr<KAVOBatchControl> controllers_[2] = {std::make_shared<KAVOBatchControl>(),
                                                             std::make_shared<KAVOBatchControl>()};
};
