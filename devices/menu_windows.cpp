/*
 * Keeps one set of window openers for the whole process and forwards each request to the matching
 * one. setMenuWindows has to run first; until then every opener is empty and a request ends in an
 * error line.
 */
#include "devices/menu_windows.h"

#include "core/log.h"

namespace {

MenuWindows& installed() {
  static MenuWindows windows;  // UI thread only
  return windows;
}

}  // namespace

void setMenuWindows(MenuWindows windows) { installed() = std::move(windows); }

void askNameInWindow(HWND owner, const std::wstring& title, const std::wstring& initialName,
                     MenuWindows::NameCallback onName) {
  // Calling an empty std::function would throw, so this test comes first; onName is then dropped
  // without being called.
  if (!installed().askName) {
    kavo::error("askNameInWindow: no name window installed");
    return;
  }
  installed().askName(owner, title, initialName, std::move(onName));
}

void confirmExchangeInWindow(HWND owner, bool offerKeepData, const std::wstring& text,
                             MenuWindows::ExchangeCallback onAnswer) {
  if (!installed().confirmExchange) {
    kavo::error("confirmExchangeInWindow: no exchange window installed");
    return;
  }
  installed().confirmExchange(owner, offerKeepData, text, std::move(onAnswer));
}

void changeRegionInWindow(HWND owner, const std::shared_ptr<PadInfo>& pad, HttpManager& http,
                          const std::string& apiBase) {
  if (!installed().changeRegion) {
    kavo::error("changeRegionInWindow: no region window installed");
    return;
  }
  installed().changeRegion(owner, pad, http, apiBase);
}
