/*
 * Wraps one WebKit view so that callers can keep using the object after GTK has destroyed the
 * widget. A marker stored on the view itself records the destruction, whether it came from
 * DestroyView or from the host window, and the methods that touch the view test it through IsValid
 * first. The reference taken over in the constructor keeps that marker readable until the
 * destructor. Script results arrive later, in a completion callback.
 */
#include "platform/browser/cef_browser.h"

#include <atomic>

#include "platform/browser/asked_load.h"
#include "platform/browser/webkit_library.h"

namespace nim_comp {

int CefBrowser::NextId() {
  static std::atomic<int> next{1};
  return next++;
}

CefBrowser::CefBrowser(WebKitWebView* view) : id_(NextId()), view_(view) {
  // The view may go with its host window before the browser closes.
  g_signal_connect(view_, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                     g_object_set_data(G_OBJECT(widget), "kavo-destroyed", GINT_TO_POINTER(1));
                   }),
                   nullptr);
}

CefBrowser::~CefBrowser() {
  DestroyView();
  // Still needed when DestroyView returned early for a view already gone: destroying a widget does
  // not give back the reference held here.
  if (view_) g_object_unref(view_);
}

bool CefBrowser::IsValid() const { return view_ && !g_object_get_data(G_OBJECT(view_), "kavo-destroyed"); }

bool CefBrowser::IsLoading() const { return IsValid() && WebKit().webkit_web_view_is_loading(view_); }

std::string CefBrowser::GetURL() const {
  const char* uri = IsValid() ? WebKit().webkit_web_view_get_uri(view_) : nullptr;
  return uri ? uri : "";
}

void CefBrowser::LoadURL(const std::string& url) {
  if (IsValid()) asked_load::Load(view_, url);
}

void CefBrowser::Reload() {
  if (IsValid() && !GetURL().empty()) WebKit().webkit_web_view_reload(view_);
}

void CefBrowser::WasHidden(bool hidden) {
  if (IsValid()) gtk_widget_set_child_visible(GTK_WIDGET(view_), !hidden);
}

void CefBrowser::ExecuteJavaScript(const std::string& script, std::function<void(bool, const std::string&)> done) {
  if (!IsValid()) {
    if (done) done(false, "");
    return;
  }
  // The callback moves to the heap because this function returns before the script ends; the
  // completion lambda gets the pointer as its data and deletes it after the call.
  auto* pending = done ? new std::function<void(bool, const std::string&)>(std::move(done)) : nullptr;
  WebKit().webkit_web_view_evaluate_javascript(
      view_, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* callback = static_cast<std::function<void(bool, const std::string&)>*>(data);
        GError* error = nullptr;
        const WebKitFunctions& wk = WebKit();
        JSCValue* value =
            wk.webkit_web_view_evaluate_javascript_finish(reinterpret_cast<WebKitWebView*>(source), result, &error);
        // Stays empty when there is no value or no JSON text for it. Success is judged by the
        // error alone, so ok can be true with empty text.
        std::string json;
        if (value) {
          char* text = wk.jsc_value_to_json(value, 0);
          if (text) json = text;
          g_free(text);
          g_object_unref(value);
        }
        const bool ok = error == nullptr;
        g_clear_error(&error);
        if (callback) {
          (*callback)(ok, json);
          delete callback;
        }
      },
      pending);
}

void CefBrowser::DestroyView() {
  if (!IsValid()) return;
  // Marked before the removal, so that anything run by the steps below already finds the browser
  // invalid and a nested DestroyView returns at once.
  g_object_set_data(G_OBJECT(view_), "kavo-destroyed", GINT_TO_POINTER(1));
  if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view_))) {
    gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(view_));
  }
  gtk_widget_destroy(GTK_WIDGET(view_));
}

}  // namespace nim_comp
