// The main window's share of the Volcano previews: the engine at start and its end at close,
// the credential requests and their replies, and the start of each type's batch preview after
// a pass of the preview list. The windowless steps are VolcanoPreview's.
#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/log.h"
#include "main/main_form.h"
#include "net/http_manager.h"
#include "platform/base/thread_registry.h"
#include "session/ve_sdk.h"
#include "session/volcano_preview.h"
#include "video/preview_diag.h"

void MainForm::startVolcanoEngine() {
  // Card-only diagnostics run without the engine.
  if (PreviewDiag::instance().cardOnly() && PreviewDiag::instance().enabled()) return;
  VeSDK::instance().init();
  VeSDK::instance().setLogConfig(false, AppEnvironment::instance().logsDir().string());
}

void MainForm::closeVolcanoPreviews() {
  for (bool second : {false, true}) {
    volcanoPreview_->controller(second).beginDestroy();
    volcanoPreview_->controller(second).cleanup();
  }
}

void MainForm::endVolcanoEngine() {
  for (bool second : {false, true}) volcanoPreview_->controller(second).cleanup();
  VeSDK::instance().destroy();
  for (bool second : {false, true}) volcanoPreview_->controller(second).releaseSdkObjectAfterEngineDestroy();
}

void MainForm::reportVolcanoDiagCounters() {
  KAVOBatchControl::DiagCounters sum;
  for (bool second : {false, true}) {
    const auto counters = volcanoPreview_->controller(second).getDiagCounters();
    sum.batches += counters.batches;
    sum.sinks += counters.sinks;
    sum.subscriptions += counters.subscriptions;
  }
  PreviewDiag::instance().setCount(PreviewDiag::kVolcano, PreviewDiag::kSessions, static_cast<long long>(sum.batches));
  PreviewDiag::instance().setCount(PreviewDiag::kVolcano, PreviewDiag::kSinks, static_cast<long long>(sum.sinks));
  PreviewDiag::instance().setCount(PreviewDiag::kVolcano, PreviewDiag::kSubscriptions, static_cast<long long>(sum.subscriptions));
}

// ---- credentials ----

void MainForm::reqVolcanoStsToken() { reqVolcanoStsTokenOf(false); }

void MainForm::reqVolcanoStsTokenType4() { reqVolcanoStsTokenOf(true); }

void MainForm::reqVolcanoStsTokenOf(bool second) {
  // The reply thread only decodes and logs; the set is stored on the UI thread, bound to the
  // window, where the starts read it.
  context_.http->http_get(
      context_.url(second ? "/volcano/getStsToken?supplierType=4" : "/volcano/getStsToken"),
      [weak = GetWeakFlag(), this, second](const Json::Value& reply) {
        const VolcanoPreview::StsReply decoded = VolcanoPreview::decodeStsReply(reply);
        kavo::debug("volcanotoken expire {} tokenLength {}", decoded.expireAts, decoded.credentials.token.size());
        nbase::PostTask(0, nbase::WeakCallback(weak, [this, second, credentials = decoded.credentials] {
                          if (second) {
                            onVolcanoStsTokenForPreview4(credentials);
                          } else {
                            onVolcanoStsTokenForPreview(credentials);
                          }
                        }));
      },
      [weak = GetWeakFlag(), this](int code, const std::wstring& message) {
        nbase::PostTask(0, nbase::WeakCallback(weak, [this, code, message] { onVolcanoStsTokenFailed(code, message); }));
      },
      true);
}

void MainForm::onVolcanoStsTokenForPreview(const VolcanoCredentials& credentials) {
  VolcanoPreview::storeCredentials(false, credentials);
  resumeDeferredVolcanoPreview(false);
}

void MainForm::onVolcanoStsTokenForPreview4(const VolcanoCredentials& credentials) {
  VolcanoPreview::storeCredentials(true, credentials);
  resumeDeferredVolcanoPreview(true);
}

void MainForm::onVolcanoStsTokenFailed(int, const std::wstring& message) { showBox(message); }

bool MainForm::isVolcanoPreviewCredentialReady(bool second) const { return VolcanoPreview::isCredentialReady(second); }

// ---- batch preview starts ----

// Only the pods of the cards near the view join (main_card_fill.cpp).
void MainForm::startVolcanoPreview2() {
  volcanoPreview_->startPass(false, &previewIds_);
  startVolcanoPreview4();
}

void MainForm::startVolcanoPreview4() {
  volcanoPreview_->startPass(true, &previewIds_);
  showLoadingTips(false);
}

void MainForm::createVolcanoPreviewBatch2(const std::vector<std::string>& pods) {
  volcanoPreview_->createBatch(false, pods);
  startVolcanoPreview4();
}

void MainForm::createVolcanoPreviewBatch4(const std::vector<std::string>& pods) {
  volcanoPreview_->createBatch(true, pods);
  showLoadingTips(false);
}

void MainForm::resumeDeferredVolcanoPreview(bool second) {
  if (!volcanoPreview_->takeResume(second)) return;
  if (second) {
    startVolcanoPreview4();
  } else {
    startVolcanoPreview2();
  }
}
