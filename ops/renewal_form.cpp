/*
 * Fills a window's labels from one device record and, on confirm, turns the typed length into a
 * request to extend that device's authorisation. Without a record the labels keep their skin text
 * and confirm does nothing.
 */
#include "ops/renewal_form.h"

#include "core/pad_info.h"
#include "core/process_helpers.h"
#include "core/string_utils.h"
#include "core/text_encoding.h"
#include "ops/ops_notices.h"
#include "ops/renewal_input.h"
#include "platform/kit/label.h"

RenewalForm::RenewalForm(std::shared_ptr<PadInfo> pad, HttpManager& http, std::string apiBase)
    : pad_(std::move(pad)), http_(http), apiBase_(std::move(apiBase)) {}

void RenewalForm::InitWindow() {
  auto show = [this](const wchar_t* name, const std::wstring& text) {
    if (auto* label = dynamic_cast<ui::Label*>(FindControl(name))) label->SetText(text);
  };
  if (pad_) {
    show(L"label_device_name", utils::utf8ToWide(pad_->padName));
    show(L"label_phone_number", utils::maskPhone(utils::utf8ToWide(pad_->authorizedUserPhone)));
    show(L"label_auth_remain_time", utils::utf8ToWide(pad_->authorizedExpirationTime));
    show(L"label_device_expire_time", utils::utf8ToWide(pad_->signExpirationTime));
  }
  renewal::bindButtons(*this, [this] { onConfirm(); });
}

void RenewalForm::onConfirm() {
  if (!pad_ || waiting_.busy()) return;
  const auto minutes = renewal::checkedMinutes(*this);
  if (!minutes) return;
  minutes_ = *minutes;
  // Reaching the device's own limit exactly is allowed: an authorisation at 600 plus 1440 passes
  // against a limit of 2040 and is refused against 2039.
  if (pad_->authorizedExpirationTimeLong + minutes_ > pad_->signExpirationTimeLong) {
    minutes_ = 0;
    ops_ui::showToast(GetHWND(), renewal::kOverDeviceTimeRefusal, 2000);
    return;
  }
  renewal::sendExtension(*this, waiting_, http_, apiBase_, {pad_->equipmentId}, minutes_);
}
