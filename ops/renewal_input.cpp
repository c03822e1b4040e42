/*
 * Turns typed days and hours into a checked number of minutes, sends them as an extension request
 * and reads authorisation records out of a list reply. On confirm a window calls checkedMinutes
 * first and passes its result to sendExtension, which holds the window's waiting state from
 * sending until the outcome arrives. Parsing and body building touch no window, so they work apart
 * from the controls.
 */
#include "ops/renewal_input.h"

#include <algorithm>
#include <cwchar>
#include <limits>

#include "core/app_environment.h"
#include "core/event_bus.h"
#include "core/json_utils.h"
#include "core/pad_info.h"
#include "core/process_helpers.h"
#include "core/text_encoding.h"
#include "ops/ops_notices.h"
#include "ops/ui_request.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/window_impl_base.h"

namespace renewal {

namespace {
constexpr std::int64_t kHeld = 1000000000000LL;
}

std::int64_t leadingInteger(const std::wstring& text) {
  // wcstoll stops at the first non-digit, so "12abc" gives 12, and it saturates on overflow. The
  // clamp then keeps the later multiplication by 1440 within 64 bits.
  const long long value = std::wcstoll(text.c_str(), nullptr, 10);
  return std::clamp<std::int64_t>(value, -kHeld, kHeld);
}

std::optional<std::int32_t> renewalMinutes(const std::wstring& daysText, const std::wstring& hoursText) {
  // |days| and |hours| are at most 10^12, so the minutes fit 64 bits with room to spare.
  const std::int64_t minutes = leadingInteger(daysText) * 1440 + leadingInteger(hoursText) * 60;
  // Only the total is checked, not each part: 1 day and 2 hours make 1560, and -1 day with 25
  // hours makes 60. The largest whole number of days that passes is 1491308, or 2147483520
  // minutes.
  if (minutes <= 0 || minutes > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(minutes);
}

std::wstring agreementAddress() {
  return utils::utf8ToWide(AppEnvironment::instance().webHost() + "/agreement/quenvar/authorized_h5.html");
}

std::string extendBody(const std::vector<std::int32_t>& equipmentIds, std::int32_t minutes) {
  Json::Value body(Json::objectValue);
  // Set up as an array first, so that an empty id list is sent as [] and not left out.
  body["equipmentIds"] = Json::Value(Json::arrayValue);
  for (const std::int32_t id : equipmentIds) body["equipmentIds"].append(id);
  body["minutes"] = minutes;
  return jsonToString(body);
}

std::optional<std::vector<std::shared_ptr<PadInfo>>> parseAuthorisationList(const Json::Value& reply) {
  const Json::Value& data = jsonMember(reply, "data");
  // An empty array is a valid reply and gives an empty vector; nullopt is kept for a reply without
  // a list.
  if (!data.isArray()) return std::nullopt;
  std::vector<std::shared_ptr<PadInfo>> records;
  for (const Json::Value& item : data) {
    auto pad = std::make_shared<PadInfo>();
    pad->equipmentId = jsonInt(item, "equipmentId");
    pad->padName = jsonString(item, "padName");
    pad->authorizedUserPhone = jsonString(item, "authorizedUserPhone");
    pad->authorizedExpirationTime = jsonString(item, "authorizedExpirationTime");
    pad->signExpirationTime = jsonString(item, "signExpirationTime");
    pad->authorizedExpirationTimeLong = jsonInt(item, "authorizedExpirationTimeLong");
    pad->signExpirationTimeLong = jsonInt(item, "signExpirationTimeLong");
    records.push_back(std::move(pad));
  }
  return records;
}

namespace {
// A missing edit box reads as empty text, which counts as 0.
std::wstring editText(ui::WindowImplBase& window, const wchar_t* name) {
  auto* edit = dynamic_cast<ui::RichEdit*>(window.FindControl(name));
  return edit ? edit->GetText() : std::wstring();
}
}  // namespace

void bindButtons(ui::WindowImplBase& window, std::function<void()> confirm) {
  if (auto* button = window.FindControl(L"btn_confirm")) {
    button->AttachClick(window.ToWeakCallback([confirm](ui::EventArgs*) {
      confirm();
      return true;
    }));
  }
  if (auto* close = window.FindControl(L"btn_close")) {
    close->AttachClick(window.ToWeakCallback([&window](ui::EventArgs*) {
      window.Close(1);
      return true;
    }));
  }
  if (auto* privacy = window.FindControl(L"btn_privacy")) {
    // Captures nothing of the window, so it needs no weak binding.
    privacy->AttachClick([](ui::EventArgs*) {
      utils::openWithShell(agreementAddress());
      return true;
    });
  }
}

std::optional<std::int32_t> checkedMinutes(ui::WindowImplBase& window) {
  auto* agree = dynamic_cast<ui::CheckBox*>(window.FindControl(L"checkbox_agree"));
  // The agreement comes before the length so that one confirm shows at most one toast. A missing
  // checkbox counts as not agreed.
  if (!agree || !agree->IsSelected()) {
    ops_ui::showToast(window.GetHWND(), kAgreementRefusal, 2000);
    return std::nullopt;
  }
  auto minutes = renewalMinutes(editText(window, L"edit_days"), editText(window, L"edit_hours"));
  if (!minutes) ops_ui::showToast(window.GetHWND(), kLengthRefusal, 2000);
  return minutes;
}

void sendExtension(ui::WindowImplBase& window, ops_req::Waiting& waiting, HttpManager& http, const std::string& apiBase,
                   const std::vector<std::int32_t>& equipmentIds, std::int32_t minutes) {
  if (waiting.busy()) return;
  waiting.begin();
  ui::WindowImplBase* target = &window;
  ops_req::post(http, apiBase + "/padmanage/padAuthorize/extendAuthorizationTime", extendBody(equipmentIds, minutes),
                window.ToWeakCallback([target, &waiting](const ops_req::Outcome& outcome) {
                  // Ends the wait for each kind of outcome, so after a refusal or a transport
                  // failure the window stays open and can confirm again. The references to the
                  // window and its waiting state hold because the callback is bound to the window.
                  waiting.end();
                  if (outcome.kind == ops_req::Outcome::kRefused) {
                    ops_ui::showTipBox(target->GetHWND(), outcome.message);
                  } else if (outcome.kind == ops_req::Outcome::kAccepted && target->IsWindow()) {
                    EventBus<>::instance().post("EVENT_REQ_PADINFOLIST");
                    EventBus<>::instance().post("EVENT_REFRESH_AUTHORIZATION_MANAGEMENT");
                    target->Close(1);
                  }
                }));
}

}  // namespace renewal
