#pragma once
// The engine application: one WebKit web context for every browser of the process, with all
// website data under the engine's cache folder, the page side of the bridge loaded into every
// web process, and the trust rule for the service's own CA. UI thread only.
#include <filesystem>
#include <string>
#include <vector>

struct CefSettings;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GTlsCertificate GTlsCertificate;
typedef struct _WebKitDownload WebKitDownload;

namespace nim_comp {

class ClientApp {
 public:
  ClientApp() = default;
  ~ClientApp();
  ClientApp(const ClientApp&) = delete;
  ClientApp& operator=(const ClientApp&) = delete;

  // Takes the folders, origins and CA from the settings and makes the data folder; the engine
  // opens and the web context is made on first use, on the UI thread with GTK running.
  bool Configure(const CefSettings& settings);
  bool configured() const { return configured_; }
  // The shared web context; null before Configure.
  WebKitWebContext* context();
  // A new browser view of this context, with a floating reference.
  WebKitWebView* CreateView();
  // Whether the origin of this address is one the bridge serves.
  bool IsBridgeOrigin(const std::string& url) const;
  // A certificate the system did not trust is accepted for `host` when it chains to the
  // configured CA and names that host; the context then trusts it for that host. Asked again for
  // a host already trusted, it tells the context again: loads that failed before the context
  // heard of it fail the same way and are retried by the caller.
  bool TrustForHost(GTlsCertificate* certificate, const std::string& host, int port);
  void Shutdown();

  // "scheme://host[:port]" of an address, the port left out when it is the scheme's default;
  // empty for an address without a host.
  static std::string OriginOf(const std::string& url);

 private:
  static void OnDownloadStarted(ClientApp* app, WebKitDownload* download);

  bool configured_ = false;
  bool engine_failure_logged_ = false;
  std::filesystem::path data_dir_;
  std::filesystem::path extension_dir_;
  std::filesystem::path ca_file_;
  std::vector<std::string> origins_;
  WebKitWebContext* context_ = nullptr;
};

}  // namespace nim_comp
