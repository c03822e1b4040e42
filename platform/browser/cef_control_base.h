#pragma once
// The browser control of the skins ("CefControl"): one page of the service in a browser that
// is made at initialisation or, with lazycreate="true", on the first load; an idle control can
// give its browser back and gets a fresh one on its next load. UI thread only, except the
// download set (its own lock).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "platform/browser/browser_handler.h"
#include "platform/browser/cef_js_bridge.h"
#include "platform/kit/control.h"

namespace nim_comp {

class CefBrowser;

class CefControlBase : public ui::Control, public BrowserHandler::HandlerDelegate {
 public:
  using BrowserCallback = std::function<void(const std::shared_ptr<CefBrowser>& browser)>;
  using LoadEndCallback = std::function<void(int httpStatusCode)>;
  using LoadErrorCallback =
      std::function<void(int errorCode, const std::string& errorText, const std::string& failedUrl)>;
  using LoadingStateCallback = std::function<void(bool loading, bool canGoBack, bool canGoForward)>;
  using DownloadCallback = std::function<void(std::uint32_t downloadId, bool inProgress)>;
  using JsResultCallback = std::function<void(bool ok, const std::string& json)>;

  CefControlBase();
  ~CefControlBase() override;

  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void SetWindow(ui::Window* window, ui::Box* parent, bool init = true) override;
  void SetWindow(ui::Window* window) override { SetWindow(window, GetParent(), true); }

  virtual bool EnsureBrowser();
  void LoadUrl(const std::wstring& url);
  bool IsLoading() const;
  bool HasActiveDownloads() const;
  bool ReleaseBrowserWhenIdle();
  // The page address last asked for; empty after an idle release.
  const std::wstring& GetUrl() const { return url_; }
  std::shared_ptr<CefBrowser> GetBrowser() const;

  // Page functions of this control's page; global is accepted for the kit's signature only.
  bool RegisterCppFunction(const std::string& name, CppFunction function, bool global = false);
  void UnregisterCppFunction(const std::string& name);
  // Runs a page call or script in the main frame; the result as JSON text.
  void CallJsFunction(const std::string& script, const std::string& params, JsResultCallback callback,
                      const std::string& frameName = "");

  void setAfterCreatedHandler(BrowserCallback cb) { after_created_ = std::move(cb); }
  void setBeforeCloseHandler(BrowserCallback cb) { before_close_ = std::move(cb); }
  void setLoadEndHandler(LoadEndCallback cb) { load_end_ = std::move(cb); }
  void setLoadErrorHandler(LoadErrorCallback cb) { load_error_ = std::move(cb); }
  void setLoadingStateHandler(LoadingStateCallback cb) { loading_state_ = std::move(cb); }
  void setDownloadUpdatedHandler(DownloadCallback cb) { download_updated_ = std::move(cb); }

  // Download tracking of the engine's download hooks.
  void trackDownloadStart(std::uint32_t downloadId);
  void trackDownloadUpdate(std::uint32_t downloadId, bool inProgress);

  // HandlerDelegate.
  void OnAfterCreated(const std::shared_ptr<CefBrowser>& browser) override;
  void OnBeforeClose(const std::shared_ptr<CefBrowser>& browser) override;
  void OnLoadEnd(int httpStatusCode) override;
  void OnLoadError(int errorCode, const std::string& errorText, const std::string& failedUrl) override;
  void OnLoadingStateChange(bool loading, bool canGoBack, bool canGoForward) override;
  void OnBeforeDownload(std::uint32_t downloadId, const std::string& suggestedName) override;
  void OnDownloadUpdated(std::uint32_t downloadId, bool inProgress) override;
  void UpdateWindowPos() override;
  bool OnExecuteCppFunc(const std::string& name, const std::string& params, ReportResultFunction reply) override;

 protected:
  // The form makes its browser through the handler; the answer is "creation in flight".
  virtual bool CreateBrowser() = 0;
  virtual void InitControl();
  std::shared_ptr<BrowserHandler> NewHandler();

  std::shared_ptr<BrowserHandler> handler_;
  std::shared_ptr<CefJSBridge> js_bridge_;
  bool devtools_attached_ = false;
  bool creation_in_flight_ = false;
  bool create_at_init_ = true;
  bool initialized_ = false;
  std::wstring url_;

 private:
  mutable std::mutex download_lock_;
  std::unordered_set<std::uint32_t> active_downloads_;
  BrowserCallback after_created_;
  BrowserCallback before_close_;
  LoadEndCallback load_end_;
  LoadErrorCallback load_error_;
  LoadingStateCallback loading_state_;
  DownloadCallback download_updated_;
};

}  // namespace nim_comp
