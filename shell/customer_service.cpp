/*
 * Asks a service for a page address and opens that page, with one shared request object tying
 * together the outcomes that race for it. openCustomerService disables the control, arms the
 * time-out and sends the request. Reply, failure, dropped reply and time-out all end in
 * finishCustomerServiceRequest, where the first one wins and the rest do nothing. On success
 * customerServiceAddress builds the address that is opened.
 */
#include "shell/customer_service.h"

#include <memory>

#include <json/json.h>

#include "core/json_utils.h"
#include "core/process_helpers.h"
#include "core/text_encoding.h"
#include "net/http_manager.h"
#include "net/request_outcome.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/components/skinned_msg_box.h"
#include "platform/kit/control.h"
#include "platform/kit/window.h"

namespace {

constexpr const wchar_t* kFailed = L"获取客服地址失败，请重试";


// One request; its outcomes run on the UI thread, where alone pending is read and written.
struct CustomerServiceRequest {
  // Raw pointers, usable because the outcomes run through callbacks bound to the control's weak
  // flag.
  ui::Window* owner;
  ui::Control* control;
  std::string code;
  std::function<bool(const std::wstring&)> open;
  std::function<void(ui::Window*, const std::wstring&)> notice;
  bool pending = true;

  void show(const std::wstring& text) const {
    if (notice) notice(owner, text);
    else nim_comp::ShowMsgBox(owner->GetHWND(), {}, text, false, L"系统提示", false, L"STRING_OK", true, L"", false);
  }
};

void finishCustomerServiceRequest(CustomerServiceRequest& request, const std::string& address,
                                  const std::wstring& error) {
  // The time-out is not cancelled by a reply, so a later outcome is normal: it must neither open
  // the page twice nor add a second message.
  if (!request.pending) return;
  request.pending = false;
  // Enabled ahead of every exit below, so that the user can ask again after a failure too.
  request.control->SetEnabled(true);
  if (!error.empty()) {
    request.show(error);
    return;
  }
  // A reply with an empty address also ends here, as an invalid address.
  const std::string page = customerServiceAddress(address, request.code);
  if (page.empty()) {
    request.show(L"客服地址无效，请重试");
    return;
  }
  const std::wstring wide = utils::utf8ToWide(page);
  const bool opened = request.open ? request.open(wide) : utils::openWithShell(wide);
  if (!opened) request.show(L"无法打开客服页面，请重试");
}

}  // namespace

// An address ending in "/p?x=1#top" with code 42 comes out ending in
// "/p?x=1&auth=commonAuth&code=kavo-42#top". Without a query the first separator is "?".
std::string customerServiceAddress(const std::string& address, const std::string& code) {
  if (address.rfind("https://", 0) != 0 && address.rfind("http://", 0) != 0) return {};
  std::string base = address;
  std::string fragment;
  // The fragment is cut off before the search for "?", because a "?" inside it does not start a
  // query.
  if (const auto hash = base.find('#'); hash != std::string::npos) {
    fragment = base.substr(hash);
    base.resize(hash);
  }
  base += base.find('?') == std::string::npos ? "?" : "&";
  return base + "auth=commonAuth&code=kavo-" + code + fragment;
}

void openCustomerService(ui::Window* owner, ui::Control* control, const std::string& code,
                         const CustomerServiceLink& link) {
  // The enabled state doubles as the guard against a second request while one is running. A link
  // without http is refused before the control is disabled, since nothing would enable it again.
  if (!owner || !control || !control->IsEnabled() || !link.http) return;
  control->SetEnabled(false);
  auto request = std::make_shared<CustomerServiceRequest>(CustomerServiceRequest{owner, control, code, link.open, link.notice});
  // Every outcome is bound to the control, which lives as long as its window.
  auto finish = [alive = control->GetWeakFlag(), request](std::string address, std::wstring error) {
    nbase::PostTask(0, nbase::WeakCallback(alive, [request, address, error] {
                      finishCustomerServiceRequest(*request, address, error);
                    }));
  };
  // Armed before the request is sent, so that the control comes back even if no callback ever
  // runs.
  nbase::PostDelayedTask(0, nbase::WeakCallback(control->GetWeakFlag(), [request] {
                           finishCustomerServiceRequest(*request, "", L"获取客服地址超时，请重试");
                         }),
                         kCustomerServiceTimeout);
  // A reply that calls no callback (not JSON, a transport error) fails at once rather than
  // leaving the user to wait for the time-out.
  auto outcome = RequestOutcome::make([finish] { finish("", kFailed); });
  Json::Value body(Json::objectValue);
  body[""] = "";
  link.http->http_post_public(link.url, jsonToString(body),
                              outcome->success([finish](const Json::Value& reply) {
                                finish(jsonString(jsonMember(reply, "data"), "url"), L"");
                              }),
                              outcome->failure([finish](int, const std::wstring& message) {
                                // The error must not be empty: finishCustomerServiceRequest takes
                                // an empty error for success. The service's own message is
                                // preferred, with kFailed in its place when there is none.
                                finish("", message.empty() ? kFailed : message);
                              }));
}
