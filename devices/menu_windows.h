#pragma once
// The operations' windows that the device menus and the group rows open. Those windows live
// above the device controls, so the program installs how to open each at start-up; a menu choice
// whose window is not installed opens nothing and says so in the log. UI thread.
#include <functional>
#include <memory>
#include <string>

#include "platform/kit/win_messages.h"

class HttpManager;
class PadInfo;

struct MenuWindows {
  // The name window: the title, the name to start from, and what to do with the name typed.
  using NameCallback = std::function<void(const std::wstring& name)>;
  std::function<void(HWND owner, const std::wstring& title, const std::wstring& initialName, NameCallback onName)>
      askName;

  // The confirmation before a device is exchanged for a new machine: the warning text, whether
  // the keep-data choice is offered, and the answer.
  using ExchangeCallback = std::function<void(bool confirmed, bool keepData)>;
  std::function<void(HWND owner, bool offerKeepData, const std::wstring& text, ExchangeCallback onAnswer)>
      confirmExchange;

  // The move of one device to another data centre, its requests made with http against apiBase.
  std::function<void(HWND owner, const std::shared_ptr<PadInfo>& pad, HttpManager& http, const std::string& apiBase)>
      changeRegion;
};

// Replaces the installed windows; an empty member leaves that window out.
void setMenuWindows(MenuWindows windows);

// Each opens its window centred and modal over owner, or logs that none is installed.
void askNameInWindow(HWND owner, const std::wstring& title, const std::wstring& initialName,
                     MenuWindows::NameCallback onName);
void confirmExchangeInWindow(HWND owner, bool offerKeepData, const std::wstring& text,
                             MenuWindows::ExchangeCallback onAnswer);
void changeRegionInWindow(HWND owner, const std::shared_ptr<PadInfo>& pad, HttpManager& http,
                          const std::string& apiBase);
