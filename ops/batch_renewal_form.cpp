/*
 * Checks the typed duration and sends one extension for the devices given beforehand; waiting_
 * keeps a second confirmation out while a request is pending.
 */
#include "ops/batch_renewal_form.h"

#include "core/pad_info.h"
#include "core/process_helpers.h"
#include "ops/renewal_input.h"
#include "platform/kit/label.h"

BatchRenewalForm::BatchRenewalForm(HttpManager& http, std::string apiBase) : http_(http), apiBase_(std::move(apiBase)) {}

void BatchRenewalForm::InitWindow() {
  renewal::bindButtons(*this, [this] { onConfirm(); });
  // Shows a count that was set before the label existed.
  setDeviceCount(deviceCount_);
}

void BatchRenewalForm::setDeviceCount(int count) {
  deviceCount_ = count;
  if (auto* label = dynamic_cast<ui::Label*>(FindControl(L"label_device_count"))) label->SetText(std::to_wstring(count));
}

void BatchRenewalForm::onConfirm() {
  if (waiting_.busy()) return;
  const auto minutes = renewal::checkedMinutes(*this);
  // Without a usable duration nothing is sent and minutes_ keeps its value.
  if (!minutes) return;
  minutes_ = *minutes;
  std::vector<std::int32_t> ids;
  for (const auto& pad : devices_) ids.push_back(pad->equipmentId);
  renewal::sendExtension(*this, waiting_, http_, apiBase_, ids, minutes_);
}
