#pragma once
// Receives the engine's callbacks for the browsers of one control and passes them on to the
// control through its delegate. "Engine UI thread" steps run as tasks posted to the UI thread
// (WebKit calls back there), in the order the engine would run them.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/callback.h"
#include "platform/kit/ui_types.h"
#include "platform/kit/win_messages.h"

namespace ui {
class Control;
}

namespace nim_comp {

class CefBrowser;

// The answer a page function gives: success flag and JSON text.
using ReportResultFunction = std::function<void(bool success, const std::string& json)>;

class BrowserHandler : public std::enable_shared_from_this<BrowserHandler>, public nbase::SupportWeakCallback {
 public:
  class HandlerDelegate {
   public:
    virtual ~HandlerDelegate() = default;
    virtual void OnAfterCreated(const std::shared_ptr<CefBrowser>& browser) = 0;
    virtual void OnBeforeClose(const std::shared_ptr<CefBrowser>& browser) = 0;
    virtual void OnLoadEnd(int httpStatusCode) = 0;
    virtual void OnLoadError(int errorCode, const std::string& errorText, const std::string& failedUrl) = 0;
    virtual void OnLoadingStateChange(bool loading, bool canGoBack, bool canGoForward) = 0;
    virtual void OnBeforeDownload(std::uint32_t downloadId, const std::string& suggestedName) = 0;
    // inProgress false: finished, cancelled or failed.
    virtual void OnDownloadUpdated(std::uint32_t downloadId, bool inProgress) = 0;
    // Moves the browser's window over the control's rectangle.
    virtual void UpdateWindowPos() = 0;
    // A page's NimCefWebInstance.call; false when no function has that name.
    virtual bool OnExecuteCppFunc(const std::string& name, const std::string& params,
                                  ReportResultFunction reply) = 0;
  };

  BrowserHandler() = default;
  ~BrowserHandler() override;

  void SetHostWindow(HWND host) { host_ = host; }
  HWND GetHostWindow() const { return host_; }
  void SetHandlerDelegate(HandlerDelegate* delegate) { delegate_ = delegate; }
  void SetViewRect(const ui::UiRect& rect) { rect_ = rect; }
  // The current browser (the last one created), or none.
  std::shared_ptr<CefBrowser> GetBrowser() const { return current_; }

  // Makes a view as a native child of the host window standing for `control`; creation ends
  // in the posted after-created step. False when the engine cannot make one here.
  bool CreateBrowser(ui::Control* control);
  // Runs once the next browser exists; RemoveLastAfterCreateTask takes the last one back.
  void AddAfterCreateTask(nbase::Closure task) { after_created_.push_back(std::move(task)); }
  void RemoveLastAfterCreateTask() {
    if (!after_created_.empty()) after_created_.pop_back();
  }

  void CloseAllBrowser();
  void CloseAllBrowserForIdle();
  bool IsClosing() const { return closing_.load(); }

  // Engine close hook; true: the handler closed the browser window itself.
  bool DoClose(const std::shared_ptr<CefBrowser>& browser);
  void onBrowserCreated(const std::shared_ptr<CefBrowser>& browser);
  void onBrowserClosing(const std::shared_ptr<CefBrowser>& browser);
  // Download hooks, from the engine's download signals.
  void onBeforeDownload(std::uint32_t downloadId, const std::string& suggestedName);
  void onDownloadUpdated(std::uint32_t downloadId, bool inProgress);
  // The handler of a view this layer made, if it still lives.
  static std::shared_ptr<BrowserHandler> FromView(void* view);

 private:
  struct Signals;
  void Close(bool forIdle);
  void CloseNow(const std::shared_ptr<CefBrowser>& browser);
  void ConnectSignals(const std::shared_ptr<CefBrowser>& browser);

  HWND host_ = nullptr;
  HandlerDelegate* delegate_ = nullptr;
  ui::UiRect rect_;
  std::vector<std::shared_ptr<CefBrowser>> browsers_;
  std::shared_ptr<CefBrowser> current_;
  std::vector<nbase::Closure> after_created_;
  std::atomic<bool> closing_{false};
  std::atomic<bool> closing_for_idle_{false};
};

}  // namespace nim_comp
