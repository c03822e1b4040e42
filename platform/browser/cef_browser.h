#pragma once
// One browser: a WebKit view with the engine's browser calls the controls use. The view is a
// native child of its host window. UI thread only.
#include <functional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace nim_comp {

class CefBrowser {
 public:
  // Takes over a reference of the view.
  explicit CefBrowser(WebKitWebView* view);
  ~CefBrowser();
  CefBrowser(const CefBrowser&) = delete;
  CefBrowser& operator=(const CefBrowser&) = delete;

  int GetIdentifier() const { return id_; }
  bool IsSame(const CefBrowser* other) const { return other == this; }
  WebKitWebView* view() const { return view_; }
  // False once the view has been destroyed (closed, or gone with its host window).
  bool IsValid() const;
  bool IsLoading() const;
  // The committed address of the main frame; empty before the first commit.
  std::string GetURL() const;
  void LoadURL(const std::string& url);
  void Reload();
  void WasHidden(bool hidden);
  // Runs script in the main frame's page; done(ok, result as JSON text) when given.
  void ExecuteJavaScript(const std::string& script, std::function<void(bool, const std::string&)> done);
  // True the first time only: a browser closes once.
  bool MarkClosing() {
    if (closing_) return false;
    closing_ = true;
    return true;
  }
  // Destroys the view (the browser's own child window only).
  void DestroyView();

 private:
  static int NextId();

  const int id_;
  WebKitWebView* view_;
  bool closing_ = false;
};

}  // namespace nim_comp
