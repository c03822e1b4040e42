/*
 * Puts WebKit views into a host window and turns their signals into delegate calls. CreateBrowser
 * makes and attaches a view, connects its signals and posts onBrowserCreated, which makes the
 * browser current and runs the tasks that waited for it. The load signals share a failure mark
 * kept on the view and tell asked_load which loads are done or lost. Calls from the page come in
 * as user messages and are answered through a PendingCall. Closing runs from Close through
 * CloseNow to onBrowserClosing, with posted tasks in between.
 */
#include "platform/browser/browser_common.h"
#include "platform/browser/browser_handler.h"

#include <sstream>

#include "platform/base/thread_registry.h"
#include "platform/browser/asked_load.h"
#include "platform/browser/cef_browser.h"
#include "platform/browser/cef_manager.h"
#include "platform/browser/client_app.h"
#include "platform/browser/webkit_library.h"
#include "platform/kit/window.h"

namespace nim_comp {
namespace {

constexpr const char* kHandlerKey = "kavo-handler";
// Set when the current load failed, to kRetrying while its retry waits.
constexpr const char* kLoadFailedKey = "kavo-load-failed";
// The mark has three states: unset for no failure, 1 for a failure already final or reported, and
// this one for a retry still to come.
constexpr int kRetrying = 2;
constexpr const char* kCallMessage = "NimCefWebInstance.call";
// The engine's code for a certificate of an unknown authority.
constexpr int kErrCertAuthorityInvalid = -202;

using WeakHandler = std::weak_ptr<BrowserHandler>;

// Null once the handler is gone; otherwise the returned pointer keeps it alive until the signal
// callback ends.
std::shared_ptr<BrowserHandler> handlerOf(gpointer data) { return static_cast<WeakHandler*>(data)->lock(); }

// On the UI thread the task has already run when this returns; from another thread it runs later.
void runOnUiThread(nbase::Closure task) {
  if (nbase::CurrentThreadId() == kUiThreadId) {
    task();
  } else {
    nbase::PostTask(kUiThreadId, std::move(task));
  }
}

// The page's answer channel: the message keeps its reference until answered or dropped (a
// dropped message tells the page side there will be no answer).
struct PendingCall {
  explicit PendingCall(WebKitUserMessage* m, WebKitWebView* v)
      : message(static_cast<WebKitUserMessage*>(g_object_ref(m))) {
    g_weak_ref_init(&view, v);
  }
  ~PendingCall() {
    g_weak_ref_clear(&view);
    g_object_unref(message);
  }
  WebKitUserMessage* message;
  // Weak, so that a function slow to answer does not keep a closed view alive.
  GWeakRef view;
  bool answered = false;
};

// Only the first answer counts, even if it cannot be delivered: with the view gone or the page on
// a foreign origin no reply is sent, and later answers are ignored.
void answer(const std::shared_ptr<PendingCall>& call, bool success, const std::string& json) {
  if (call->answered) return;
  call->answered = true;
  // g_weak_ref_get returns a strong reference, so the view cannot go away before the unref at the
  // end.
  auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&call->view));
  if (!view) return;
  // The page may have gone to another origin while the function ran.
  ClientApp* app = CefManager::instance()->app();
  const WebKitFunctions& wk = WebKit();
  const char* uri = wk.webkit_web_view_get_uri(view);
  if (app && uri && app->IsBridgeOrigin(uri)) {
    wk.webkit_user_message_send_reply(call->message,
                                      wk.webkit_user_message_new("NimCefWebInstance.reply",
                                                                 g_variant_new("(bs)", success, json.c_str())));
  }
  g_object_unref(view);
}

}  // namespace

BrowserHandler::~BrowserHandler() = default;

// Reads the weak pointer that ConnectSignals stored on the view; null for a view without one or
// whose handler is gone.
std::shared_ptr<BrowserHandler> BrowserHandler::FromView(void* view) {
  if (!view) return nullptr;
  auto* weak = static_cast<WeakHandler*>(g_object_get_data(G_OBJECT(view), kHandlerKey));
  return weak ? weak->lock() : nullptr;
}

// True means only that the view is attached: the browser joins browsers_ and the delegate hears of
// it in a later task.
bool BrowserHandler::CreateBrowser(ui::Control* control) {
  ClientApp* app = CefManager::instance()->app();
  ui::Window* host = ui::Window::FromHWND(host_);
  if (!app || !app->configured() || !host || !host->native() || !control) return false;
  WebKitWebView* view = app->CreateView();
  if (!view) return false;
  // A new widget's reference is floating. Sinking it makes it ours, so the view is still valid
  // when a failed attach has to destroy it, and the unref there gives it back.
  g_object_ref_sink(view);
  if (!host->AttachNativeChild(control, view)) {
    gtk_widget_destroy(GTK_WIDGET(view));
    g_object_unref(view);
    return false;
  }
  auto browser = std::make_shared<CefBrowser>(view);
  // The host shows the view at the control's rectangle at its next paint.
  ConnectSignals(browser);
  // Capturing self keeps the handler alive until the task has run.
  nbase::PostTask(kUiThreadId, [self = shared_from_this(), browser] { self->onBrowserCreated(browser); });
  return true;
}

// Each connection owns a separate heap-allocated WeakHandler, deleted by destroyWeak when the
// connection goes. The view therefore never keeps the handler alive, and a callback must check
// what handlerOf returns before using it.
void BrowserHandler::ConnectSignals(const std::shared_ptr<CefBrowser>& browser) {
  WebKitWebView* view = browser->view();
  auto destroyWeak = [](gpointer data, GClosure*) { delete static_cast<WeakHandler*>(data); };
  auto weak = [this] { return new WeakHandler(weak_from_this()); };
  g_object_set_data_full(G_OBJECT(view), kHandlerKey, weak(), [](gpointer data) { delete static_cast<WeakHandler*>(data); });

  g_signal_connect_data(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
        auto self = handlerOf(data);
        // A new load starts without the mark of the one before; a retry's start clears kRetrying
        // here too.
        if (event == WEBKIT_LOAD_STARTED) g_object_set_data(G_OBJECT(v), kLoadFailedKey, nullptr);
        // The retry count goes with the settled load, unless a newer Load is still waiting to
        // start.
        if (event == WEBKIT_LOAD_COMMITTED) asked_load::Settled(v);
        if (event != WEBKIT_LOAD_FINISHED || !self || !self->delegate_) return;
        // WebKit sends FINISHED after a failure as well, and the mark keeps that from being
        // reported as a successful end.
        if (g_object_get_data(G_OBJECT(v), kLoadFailedKey)) return;
        // Stays 0 when the main resource has no response to read a status from.
        int status = 0;
        const WebKitFunctions& wk = WebKit();
        if (WebKitWebResource* resource = wk.webkit_web_view_get_main_resource(v)) {
          if (WebKitURIResponse* response = wk.webkit_web_resource_get_response(resource)) {
            status = static_cast<int>(wk.webkit_uri_response_get_status_code(response));
          }
        }
        self->delegate_->OnLoadEnd(status);
      }),
      weak(), destroyWeak, GConnectFlags(0));

  g_signal_connect_data(
      view, "load-failed",
      G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) -> gboolean {
        g_object_set_data(G_OBJECT(v), kLoadFailedKey, GINT_TO_POINTER(1));
        // A cancelled load is still owed unless a newer one runs by the next turn. The engine
        // reports a lost load as cancelled, in either of two error domains.
        if (error && (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
                      g_error_matches(error, WebKit().webkit_network_error_quark(), WEBKIT_NETWORK_ERROR_CANCELLED))) {
          asked_load::Cancelled(v);
        } else {
          asked_load::Settled(v);
        }
        auto self = handlerOf(data);
        if (self && self->delegate_) {
          // Codes are passed on negated, so 302 arrives as -302, and -1 stands for a missing
          // error. Cancelled loads are reported here too, even when asked_load will ask for them
          // again.
          self->delegate_->OnLoadError(error ? -error->code : -1, error ? error->message : "", uri ? uri : "");
        }
        return TRUE;
      }),
      weak(), destroyWeak, GConnectFlags(0));

  g_signal_connect_data(
      view, "load-failed-with-tls-errors",
      G_CALLBACK(+[](WebKitWebView* v, gchar* uri, GTlsCertificate* certificate, GTlsCertificateFlags errors,
                     gpointer data) -> gboolean {
        // Only a certificate of the build's own CA, for the host it names, is trusted besides
        // the system's; anything else fails.
        ClientApp* app = CefManager::instance()->app();
        // An address that does not parse leaves the host empty and the port -1; -1 also means that
        // the address names no port.
        GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
        const std::string host = parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
        const int port = parsed ? g_uri_get_port(parsed) : -1;
        if (parsed) g_uri_unref(parsed);
        // The flags must equal the unknown-CA bit exactly: an expired certificate adds 8 to its 1,
        // and 9 does not match. RetryLater comes last because it uses up a retry, which an
        // untrusted certificate must not do. Once the retries are spent it returns false and the
        // failure is reported below.
        if (app && errors == G_TLS_CERTIFICATE_UNKNOWN_CA && app->TrustForHost(certificate, host, port) &&
            asked_load::RetryLater(v, uri)) {
          // The failed attempt's end is not the page's: the retry's is.
          g_object_set_data(G_OBJECT(v), kLoadFailedKey, GINT_TO_POINTER(kRetrying));
          return TRUE;
        }
        g_object_set_data(G_OBJECT(v), kLoadFailedKey, GINT_TO_POINTER(1));
        asked_load::Settled(v);
        auto self = handlerOf(data);
        if (self && self->delegate_) {
          self->delegate_->OnLoadError(kErrCertAuthorityInvalid, "ERR_CERT_AUTHORITY_INVALID", uri ? uri : "");
        }
        return TRUE;
      }),
      weak(), destroyWeak, GConnectFlags(0));

  g_signal_connect_data(view, "notify::is-loading", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer data) {
                          auto self = handlerOf(data);
                          if (!self || !self->delegate_) return;
                          const WebKitFunctions& wk = WebKit();
                          // While a retry waits, the end of the failed attempt is held back, so
                          // the delegate does not see loading stop between the two.
                          if (!wk.webkit_web_view_is_loading(v) &&
                              GPOINTER_TO_INT(g_object_get_data(G_OBJECT(v), kLoadFailedKey)) == kRetrying) {
                            return;
                          }
                          self->delegate_->OnLoadingStateChange(wk.webkit_web_view_is_loading(v),
                                                                wk.webkit_web_view_can_go_back(v),
                                                                wk.webkit_web_view_can_go_forward(v));
                        }),
                        weak(), destroyWeak, GConnectFlags(0));

  g_signal_connect_data(
      view, "user-message-received",
      G_CALLBACK(+[](WebKitWebView* v, WebKitUserMessage* message, gpointer data) -> gboolean {
        const WebKitFunctions& wk = WebKit();
        // FALSE leaves messages of other names to other handlers.
        if (g_strcmp0(wk.webkit_user_message_get_name(message), kCallMessage) != 0) return FALSE;
        // The page side offers the bridge only to the main frame of an allowed origin; the
        // committed address is checked again here.
        ClientApp* app = CefManager::instance()->app();
        const char* uri = wk.webkit_web_view_get_uri(v);
        GVariant* params = wk.webkit_user_message_get_parameters(message);
        auto self = handlerOf(data);
        // The type is checked before g_variant_get, which needs parameters that match its format.
        // A refused message is still claimed with TRUE, and no reply is sent for it.
        if (!app || !uri || !app->IsBridgeOrigin(uri) || !self || !params ||
            !g_variant_is_of_type(params, G_VARIANT_TYPE("(ss)"))) {
          return TRUE;
        }
        const gchar* name = nullptr;
        const gchar* json = nullptr;
        // The & in the format borrows the strings from the parameters: they are not copied, must
        // not be freed and last only as long as the message keeps its parameters.
        g_variant_get(params, "(&s&s)", &name, &json);
        auto call = std::make_shared<PendingCall>(message, v);
        // May be called from another thread and after this handler returns: it owns a share of the
        // call, and the answer itself is sent on the UI thread.
        ReportResultFunction reply = [call](bool success, const std::string& text) {
          runOnUiThread([call, success, text] { answer(call, success, text); });
        };
        // If the delegate replied and still returned false, the error below is ignored, as the
        // call is already answered.
        if (!self->delegate_ || !self->delegate_->OnExecuteCppFunc(name, json, reply)) {
          answer(call, false, "{\"message\":\"Function does not exist.\"}");
        }
        return TRUE;
      }),
      weak(), destroyWeak, GConnectFlags(0));
}

void BrowserHandler::onBrowserCreated(const std::shared_ptr<CefBrowser>& browser) {
  browsers_.push_back(browser);
  if (current_) current_->WasHidden(true);
  current_ = browser;
  CefManager::instance()->onBrowserCreated(browser ? browser->GetIdentifier() : -1, this);
  // Close may have run between CreateBrowser and this task. Its list of browsers lacked this one,
  // so it is closed here, before the delegate hears that it was created.
  if (closing_.load()) {
    CloseNow(browser);
    return;
  }
  if (delegate_) {
    delegate_->OnAfterCreated(browser);
    // Checked again because OnAfterCreated may have cleared the delegate.
    if (delegate_) delegate_->UpdateWindowPos();
  }
  std::vector<nbase::Closure> tasks;
  // Swapped out first, so a task that queues another does not change the vector being walked, and
  // each task runs once.
  tasks.swap(after_created_);
  for (auto& task : tasks) task();
}

void BrowserHandler::onBrowserClosing(const std::shared_ptr<CefBrowser>& browser) {
  CefManager::instance()->onBrowserClosed(browser ? browser->GetIdentifier() : -1, this);
  for (auto it = browsers_.begin(); it != browsers_.end(); ++it) {
    if (it->get() == browser.get()) {
      browsers_.erase(it);
      break;
    }
  }
  // When the current browser goes, the most recently added one left takes its place and is shown
  // and reloaded; closing a background browser leaves the current one alone.
  if (current_ == browser) {
    current_ = browsers_.empty() ? nullptr : browsers_.back();
    if (current_) {
      current_->WasHidden(false);
      current_->Reload();
    }
  }
  if (delegate_) delegate_->OnBeforeClose(browser);
}

void BrowserHandler::onBeforeDownload(std::uint32_t downloadId, const std::string& suggestedName) {
  if (delegate_) delegate_->OnBeforeDownload(downloadId, suggestedName);
}

void BrowserHandler::onDownloadUpdated(std::uint32_t downloadId, bool inProgress) {
  if (delegate_) delegate_->OnDownloadUpdated(downloadId, inProgress);
}

void BrowserHandler::CloseAllBrowser() { Close(false); }

void BrowserHandler::CloseAllBrowserForIdle() { Close(true); }

// The reason is stored before closing_, so whoever sees closing_ set also sees the right reason.
// Tasks still waiting for a browser are dropped. The posted task holds its own copy of the list,
// which keeps those browsers alive until it runs.
void BrowserHandler::Close(bool forIdle) {
  closing_for_idle_.store(forIdle);
  closing_.store(true);
  after_created_.clear();
  nbase::PostTask(kUiThreadId, [self = shared_from_this(), browsers = browsers_] {
    for (const auto& browser : browsers) self->CloseNow(browser);
  });
}

// Goes on only if MarkClosing agrees. When DoClose returns false the view is detached from the
// host and destroyed right here; when it returns true that is left to DoClose. Either way
// onBrowserClosing follows in a later task.
void BrowserHandler::CloseNow(const std::shared_ptr<CefBrowser>& browser) {
  if (!browser || !browser->MarkClosing()) return;
  if (!DoClose(browser)) {
    if (ui::Window* host = ui::Window::FromHWND(host_)) host->DetachNativeChild(browser->view());
    browser->DestroyView();
  }
  nbase::PostTask(kUiThreadId, [self = shared_from_this(), browser] { self->onBrowserClosing(browser); });
}

bool BrowserHandler::DoClose(const std::shared_ptr<CefBrowser>& browser) {
  // Only an idle close of an on-screen browser is handled below; for the rest CloseNow takes the
  // view down at once.
  if (!closing_for_idle_.load() || CefManager::instance()->isOffscreen()) return false;
  ui::Window* host = ui::Window::FromHWND(host_);
  GtkWidget* hostWidget = nullptr;
  if (host && host->native()) {
    if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(browser->view()))) hostWidget = gtk_widget_get_toplevel(parent);
  }
  GtkWidget* browserWidget = browser->IsValid() ? GTK_WIDGET(browser->view()) : nullptr;
  // The view must sit somewhere below the host's top-level widget and not be that widget itself,
  // or destroying it would take the whole window along.
  const bool canCloseChild = browserWidget && hostWidget && browserWidget != hostWidget &&
                             gtk_widget_is_ancestor(browserWidget, hostWidget);
  CefManager::instance()->log("CEF idle close native child browserId=" + std::to_string(browser->GetIdentifier()) +
                              " browserWindow=" + address(browserWidget) + " hostWindow=" + address(hostWidget) +
                              " canCloseChild=" + (canCloseChild ? "true" : "false") +
                              " threadId=" + std::to_string(nbase::CurrentThreadId()));
  if (canCloseChild) {
    // DestroyBrowserWindowTask: only the browser's own child window goes.
    nbase::PostTask(kUiThreadId, [browser, host = host_] {
      if (!browser->IsValid()) return;
      if (ui::Window* w = ui::Window::FromHWND(host)) w->DetachNativeChild(browser->view());
      browser->DestroyView();
    });
  }
  return true;
}

}  // namespace nim_comp
