#pragma once
// What the two renewal windows share: reading days and hours as the user typed them, the
// minutes they make, and the authorisation records of the list they come from.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/json.h>

class PadInfo;

namespace renewal {

// The integer at the start of the text: leading white space skipped, an optional sign, then
// digits; 0 when there are none. Values beyond any real input are held at +-10^12.
std::int64_t leadingInteger(const std::wstring& text);

// The minutes that days and hours make, when their total is positive and fits the request's
// 32-bit integer; nullopt otherwise ("续期时间必须大于0小时").
std::optional<std::int32_t> renewalMinutes(const std::wstring& daysText, const std::wstring& hoursText);

inline const std::wstring kAgreementRefusal = L"请先同意昆瓦云手机授权协议";
inline const std::wstring kLengthRefusal = L"续期时间必须大于0小时";
inline const std::wstring kOverDeviceTimeRefusal = L"续期时间与授权剩余时长总时间不能大于云机剩余时长";

// The agreement page on the service's web host.
std::wstring agreementAddress();

// The body of "/padmanage/padAuthorize/extendAuthorizationTime".
std::string extendBody(const std::vector<std::int32_t>& equipmentIds, std::int32_t minutes);

// One record per element of the authorisation list's data, with the seven members it carries;
// nullopt when data is not an array.
std::optional<std::vector<std::shared_ptr<PadInfo>>> parseAuthorisationList(const Json::Value& reply);

}  // namespace renewal

namespace ui {
class WindowImplBase;
}
namespace ops_req {
class Waiting;
}
class HttpManager;

namespace renewal {

// The buttons both renewal windows share: "btn_confirm" runs confirm while the window lives,
// "btn_close" closes it and "btn_privacy" opens the agreement page.
void bindButtons(ui::WindowImplBase& window, std::function<void()> confirm);

// What both renewal windows do on confirm, up to the minutes: the agreement and the length are
// checked, each refusal toasted. The minutes, or nullopt after a refusal.
std::optional<std::int32_t> checkedMinutes(ui::WindowImplBase& window);

// Sends the extension and, on the UI thread bound to the window: on success posts
// "EVENT_REQ_PADINFOLIST" then "EVENT_REFRESH_AUTHORIZATION_MANAGEMENT" and closes it; a
// refusal shows the server's message; a transport failure says nothing. The window's waiting
// state covers the request, and a confirm while it is under way sends nothing.
void sendExtension(ui::WindowImplBase& window, ops_req::Waiting& waiting, HttpManager& http, const std::string& apiBase,
                   const std::vector<std::int32_t>& equipmentIds, std::int32_t minutes);

}  // namespace renewal
