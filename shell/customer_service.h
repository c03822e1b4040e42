#pragma once
// The customer-service link: the service is asked for its page's address, the caller's
// identification is added to it, and the address is opened in the desktop's browser. The
// control that asked stays disabled until the first outcome: the reply, a failure, or the
// time-out. UI thread; the request's callbacks only post to it, bound to the owner window.
#include <chrono>
#include <functional>
#include <string>

class HttpManager;
namespace ui {
class Control;
class Window;
}  // namespace ui

struct CustomerServiceLink {
  HttpManager* http = nullptr;
  std::string url;  // the full address of "/customer/customerService/getUrl"
  // Opens a web address; true when it was handed over. Empty: the desktop's opener.
  std::function<bool(const std::wstring&)> open;
  // Shows a message ("系统提示", one STRING_OK button) over the owner. Empty: the message box.
  std::function<void(ui::Window* owner, const std::wstring& text)> notice;
};

inline constexpr std::chrono::seconds kCustomerServiceTimeout{30};

// code: the device id (login window) or the user id in decimal (main window).
void openCustomerService(ui::Window* owner, ui::Control* control, const std::string& code,
                         const CustomerServiceLink& link);

// The page address with the identification between its query and its fragment; empty when the
// address is not an http or https address.
std::string customerServiceAddress(const std::string& address, const std::string& code);
