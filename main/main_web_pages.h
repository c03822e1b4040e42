#pragma once
// The main window's web pages: the side navigation and the buttons, menu items and bus events
// that open service pages in its three browser controls or in web windows, the functions the
// pages call back (the page bridge), the relay of the pages' window messages, the page-load
// timing log and the release of idle browsers. UI thread only; bus handlers post here.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/callback.h"

class MainForm;
namespace ui {
class TabBox;
}
namespace nim_comp {
class CefControlBase;
}

// One browser's page-load timing: a request mark and the first loading phase that ends after it.
struct CefPageLoadTimingState {
  std::int64_t requestMs = 0;
  bool loadingSeen = false;
};

class MainWebPages : public nbase::SupportWeakCallback {
 public:
  // The browsers by the tab page that shows them.
  enum Kind { kCommon = 1, kCloud = 2, kActivation = 3 };
  static constexpr std::chrono::seconds kIdleReleaseDelay{60};
  static constexpr std::chrono::seconds kIdleRetryDelay{15};

  // webHost: where the pages are (scheme, host and port, no trailing slash).
  MainWebPages(MainForm* form, std::string webHost);
  ~MainWebPages() override;

  // Finds the controls, attaches the handlers and subscribes to the bus events.
  void bind();

  // Entries (Part of the window's own handlers; each checks and reports as its entry says).
  void onSideNav(int index);
  void openCommonPage(const std::string& path, int nav, bool markRequest);
  void openActivationPage(bool markRequest);
  void openCloudSpace();
  void openWebWindow(const std::string& path, const std::wstring& title, int width, int height,
                     unsigned long style = 0x00CE0000);
  void onDeviceTransfer();
  void onDeviceAuthorization();
  void onUpdateConfig(const std::string& ids);

  // Page bridge.
  void registerFunctions(Kind kind);
  void setEquipmentIds(const std::string& ids);
  void installPostMessageBridge(nim_comp::CefControlBase* browser);
  // Idle release of the common and activation browsers.
  void scheduleBrowserIdleRelease(Kind kind, std::chrono::microseconds delay = kIdleReleaseDelay);
  void cancelBrowserIdleRelease(Kind kind);
  void releaseIdleBrowser(Kind kind);

  nim_comp::CefControlBase* browser(Kind kind) const;
  bool refreshStatus() const { return refreshStatus_; }
  bool cloudPageLoaded() const { return cloudPageLoaded_; }
  std::string url(const std::string& path) const { return webHost_ + path; }
  // The ticked devices the list shows, in list order, as "12,34".
  static std::string tickedEquipmentIds();
  // The relay script that the pages of an origin run after every load.
  static std::string postMessageBridgeScript(const std::string& allowedOrigin);

 private:
  static const char* label(Kind kind);
  CefPageLoadTimingState& timing(Kind kind);
  void selectNavAndTab(int nav, int tab);
  void logPageLoadRequest(Kind kind);
  void logPageLoadIdle(Kind kind, bool loading);
  void attachBrowser(Kind kind);
  void onTabSelected(int page);

  MainForm* form_;
  std::string webHost_;
  ui::TabBox* tabbox_ = nullptr;
  nim_comp::CefControlBase* browsers_[4] = {};
  CefPageLoadTimingState timing_[4];
  bool refreshStatus_ = false;
  bool cloudPageLoaded_ = false;
  int shownTab_ = 0;
  nbase::WeakCallbackFlag releaseFlags_[4];
  std::vector<std::function<void()>> subscriptions_;
};
