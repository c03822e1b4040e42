/*
 * Ties a skin control to a browser that may be absent, on its way or replaced. A load goes
 * straight to an existing browser; without one it is queued on the handler and creation is
 * started, and the queued task then enters LoadUrl again. Browser and download events come back
 * through the delegate methods, which update the control's state before running the callback set
 * for them. An idle release swaps in a new handler and bridge, so the same path serves the next
 * load.
 */
#include "platform/browser/cef_control_base.h"

#include "platform/browser/cef_browser.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/window.h"

namespace nim_comp {

CefControlBase::CefControlBase() = default;

CefControlBase::~CefControlBase() {
  // Detached before closing: the derived part of the control is already destroyed here, so no
  // event of the closing browsers may reach this object.
  if (handler_) {
    handler_->SetHostWindow(nullptr);
    handler_->SetHandlerDelegate(nullptr);
    handler_->CloseAllBrowser();
  }
}

void CefControlBase::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"lazycreate") {
    // Only the exact value "true" defers creation. InitControl reads the flag, so setting it after
    // initialisation has no effect on a browser already requested.
    create_at_init_ = value != L"true";
    return;
  }
  ui::Control::SetAttribute(name, value);
}

void CefControlBase::SetWindow(ui::Window* window, ui::Box* parent, bool init) {
  ui::Control::SetWindow(window, parent, init);
  if (window && init && !initialized_ && window->IsWindow()) {
    // Set before the call, so InitControl runs once even if the control is later given another
    // window.
    initialized_ = true;
    InitControl();
  }
}

std::shared_ptr<BrowserHandler> CefControlBase::NewHandler() {
  auto handler = std::make_shared<BrowserHandler>();
  handler->SetHostWindow(GetWindow() ? GetWindow()->GetHWND() : nullptr);
  handler->SetHandlerDelegate(this);
  handler->SetViewRect(GetPos());
  return handler;
}

void CefControlBase::InitControl() {
  if (!handler_) handler_ = NewHandler();
  // RegisterCppFunction may have made the bridge before initialisation; keeping it keeps those
  // functions.
  if (!js_bridge_) js_bridge_ = std::make_shared<CefJSBridge>();
  if (create_at_init_) EnsureBrowser();
}

bool CefControlBase::EnsureBrowser() {
  if (!handler_) return false;
  // True means that a browser exists or is coming, so calls made before OnAfterCreated start no
  // second creation.
  if (handler_->GetBrowser() || creation_in_flight_) return true;
  creation_in_flight_ = CreateBrowser();
  return creation_in_flight_;
}

void CefControlBase::LoadUrl(const std::wstring& url) {
  url_ = url;
  if (!handler_) return;
  if (auto browser = handler_->GetBrowser()) {
    browser->LoadURL(ui::WideToUtf8(url));
    return;
  }
  // Queued before creation starts, so the new browser finds the task waiting. If creation cannot
  // start, the task is taken back, or it would load this address into some later browser.
  handler_->AddAfterCreateTask(ToWeakCallback([this, url] { LoadUrl(url); }));
  if (!EnsureBrowser()) handler_->RemoveLastAfterCreateTask();
}

bool CefControlBase::IsLoading() const {
  auto browser = GetBrowser();
  return browser && browser->IsLoading();
}

bool CefControlBase::HasActiveDownloads() const {
  std::lock_guard<std::mutex> hold(download_lock_);
  return !active_downloads_.empty();
}

std::shared_ptr<CefBrowser> CefControlBase::GetBrowser() const { return handler_ ? handler_->GetBrowser() : nullptr; }

bool CefControlBase::ReleaseBrowserWhenIdle() {
  if (!handler_) return false;
  if (!handler_->GetBrowser() && !creation_in_flight_) return false;
  if (devtools_attached_) return false;
  if (HasActiveDownloads()) return false;
  std::shared_ptr<BrowserHandler> old = handler_;
  // Without its delegate the old handler can no longer report to this control while it closes.
  // OnBeforeClose therefore does not arrive either, which is why creation_in_flight_ is cleared by
  // hand below.
  old->SetHandlerDelegate(nullptr);
  old->CloseAllBrowserForIdle();
  handler_ = NewHandler();
  creation_in_flight_ = false;
  // The new bridge is empty: page functions must be registered again before the next page can call
  // them.
  js_bridge_ = std::make_shared<CefJSBridge>();
  url_.clear();
  return true;
}

bool CefControlBase::RegisterCppFunction(const std::string& name, CppFunction function, bool) {
  if (!js_bridge_) js_bridge_ = std::make_shared<CefJSBridge>();
  return js_bridge_->RegisterCppFunc(name, std::move(function));
}

void CefControlBase::UnregisterCppFunction(const std::string& name) {
  if (js_bridge_) js_bridge_->UnRegisterCppFunc(name);
}

void CefControlBase::CallJsFunction(const std::string& script, const std::string&, JsResultCallback callback,
                                    const std::string&) {
  auto browser = GetBrowser();
  if (!browser) {
    if (callback) callback(false, "");
    return;
  }
  browser->ExecuteJavaScript(script, std::move(callback));
}

void CefControlBase::trackDownloadStart(std::uint32_t downloadId) {
  std::lock_guard<std::mutex> hold(download_lock_);
  active_downloads_.insert(downloadId);
}

void CefControlBase::trackDownloadUpdate(std::uint32_t downloadId, bool inProgress) {
  std::lock_guard<std::mutex> hold(download_lock_);
  // A set makes repeated reports harmless. For id 7, start inserts it, progress changes nothing,
  // and the final false erases it, after which ReleaseBrowserWhenIdle is no longer held back by
  // it.
  if (inProgress) {
    active_downloads_.insert(downloadId);
  } else {
    active_downloads_.erase(downloadId);
  }
}

void CefControlBase::OnAfterCreated(const std::shared_ptr<CefBrowser>& browser) {
  creation_in_flight_ = false;
  if (after_created_) after_created_(browser);
}

void CefControlBase::OnBeforeClose(const std::shared_ptr<CefBrowser>& browser) {
  creation_in_flight_ = false;
  if (before_close_) before_close_(browser);
}

void CefControlBase::OnLoadEnd(int httpStatusCode) {
  if (load_end_) load_end_(httpStatusCode);
}

void CefControlBase::OnLoadError(int errorCode, const std::string& errorText, const std::string& failedUrl) {
  if (load_error_) load_error_(errorCode, errorText, failedUrl);
}

void CefControlBase::OnLoadingStateChange(bool loading, bool canGoBack, bool canGoForward) {
  if (loading_state_) loading_state_(loading, canGoBack, canGoForward);
}

void CefControlBase::OnBeforeDownload(std::uint32_t downloadId, const std::string&) {
  trackDownloadStart(downloadId);
  if (download_updated_) download_updated_(downloadId, true);
}

void CefControlBase::OnDownloadUpdated(std::uint32_t downloadId, bool inProgress) {
  // The lock is released again before the callback runs, so the callback may call
  // HasActiveDownloads without deadlocking on the non-recursive mutex.
  trackDownloadUpdate(downloadId, inProgress);
  if (download_updated_) download_updated_(downloadId, inProgress);
}

void CefControlBase::UpdateWindowPos() {
  if (handler_) handler_->SetViewRect(GetPos());
  Invalidate();
}

bool CefControlBase::OnExecuteCppFunc(const std::string& name, const std::string& params, ReportResultFunction reply) {
  // The bridge in force now: an idle release replaces it, and with it the functions.
  std::shared_ptr<CefJSBridge> bridge = js_bridge_;
  // The local reference keeps the bridge alive even if the function it runs makes the control
  // release its browser.
  return bridge && bridge->ExecuteCppFunc(name, params, std::move(reply));
}

}  // namespace nim_comp
