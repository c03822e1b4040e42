// The batch exchange of the selected devices, run by the device operations on this window.
#include "main/main_form.h"
#include "ops/batch_exchange.h"

bool MainForm::onBatchExchangeClick() {
  if (!batchExchange_) {
    BatchExchangeHost host;
    host.owner = [this] { return GetHWND(); };
    host.http = context_.http;
    host.apiBase = context_.apiBase;
    host.isSyncBlocking = [this] { return isSyncBlockingOperation(); };
    host.showLoading = [this](bool show) { showLoadingTips(show); };
    host.afterAccepted = [this] {
      closeQirSyncWindows();
      reqPadInfoAllList(false);
    };
    batchExchange_ = std::make_shared<BatchExchange>(std::move(host));
  }
  return batchExchange_->onClick();
}
