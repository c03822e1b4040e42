/*
 * Builds the shared WebKit context lazily and hands out views bound to it. Configure only stores
 * paths and normalised origins and makes the data folder. The first CreateView goes through
 * context(), which opens the engine library, sets up storage and connects the signals that pass
 * the origins to web processes and route downloads. Those callbacks hold a plain pointer to the
 * ClientApp and read its members when they fire, so it must outlive them. OriginOf gives the one
 * spelling that both the stored list and IsBridgeOrigin rely on.
 */
#include "platform/browser/client_app.h"

#include <system_error>

#include "platform/browser/asked_load.h"
#include "platform/browser/browser_handler.h"
#include "platform/browser/cef_manager.h"
#include "platform/browser/webkit_library.h"

namespace fs = std::filesystem;

namespace nim_comp {
namespace {

// Errors land in ec and are dropped, so a folder that cannot be made shows only when something
// uses it later. The replace option narrows a folder that already existed with wider rights;
// parents made on the way keep their default rights.
void makePrivateFolder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
}

// OriginOf compares only ports above 0 with this, so -1 never matches and other schemes keep an
// explicit port.
int defaultPort(const std::string& scheme) {
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return -1;
}

}  // namespace

ClientApp::~ClientApp() { Shutdown(); }

bool ClientApp::Configure(const CefSettings& settings) {
  data_dir_ = settings.cache_path;
  extension_dir_ = settings.resources_dir_path;
  ca_file_ = settings.ca_file;
  // Cleared so that a second Configure replaces the list instead of adding to it.
  origins_.clear();
  for (const std::string& origin : settings.bridge_origins) {
    const std::string normal = OriginOf(origin);
    // An entry that does not parse or has no host is left out; an empty string in the list could
    // serve no page.
    if (!normal.empty()) origins_.push_back(normal);
  }
  makePrivateFolder(data_dir_);
  // The engine itself opens with the first page: most runs show none before the login window,
  // and its seventy-odd libraries would hold the start back.
  configured_ = true;
  return true;
}

WebKitWebContext* ClientApp::context() {
  if (context_ || !configured_) return context_;
  std::string error;
  if (!OpenWebKit(&error)) {
    // Each later CreateView comes through here again after a failure, and the engine's stored
    // result does not change; the flag keeps the log to one line.
    if (!engine_failure_logged_) CefManager::instance()->log("the browser engine cannot be opened: " + error);
    engine_failure_logged_ = true;
    return nullptr;
  }
  const WebKitFunctions& wk = WebKit();
  // Named strings keep the c_str pointers valid through the calls below.
  const std::string data = data_dir_.string();
  const std::string cache = (data_dir_ / "cache").string();
  makePrivateFolder(data_dir_ / "cache");
  WebKitWebsiteDataManager* manager = wk.webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  // With this policy a load over a bad certificate stops instead of going ahead; TrustForHost can
  // then add an exception for one host.
  wk.webkit_website_data_manager_set_tls_errors_policy(manager, WEBKIT_TLS_ERRORS_POLICY_FAIL);
  context_ = wk.webkit_web_context_new_with_website_data_manager(manager);
  // The context keeps its own reference, so the constructor's is given back.
  g_object_unref(manager);
  // Cookies live with the rest of the website data, never in WebKit's default folders.
  const std::string cookies = (data_dir_ / "cookies.sqlite").string();
  wk.webkit_cookie_manager_set_persistent_storage(wk.webkit_web_context_get_cookie_manager(context_), cookies.c_str(),
                                                  WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  wk.webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The page side of the bridge, and the origins whose main frames it serves.
  g_signal_connect(context_, "initialize-web-extensions",
                   G_CALLBACK(+[](WebKitWebContext* context, gpointer self) {
                     // WebKit emits this when it is about to start a web process, which is the
                     // moment the directory and the origins have to be set.
                     auto* app = static_cast<ClientApp*>(self);
                     WebKit().webkit_web_context_set_web_extensions_directory(context, app->extension_dir_.c_str());
                     // The page side accepts only the type "as", an array of strings; an empty
                     // list still has that type.
                     GVariantBuilder origins;
                     g_variant_builder_init(&origins, G_VARIANT_TYPE("as"));
                     for (const std::string& origin : app->origins_) g_variant_builder_add(&origins, "s", origin.c_str());
                     WebKit().webkit_web_context_set_web_extensions_initialization_user_data(
                         context, g_variant_builder_end(&origins));
                   }),
                   this);
  g_signal_connect(context_, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer self) {
                     OnDownloadStarted(static_cast<ClientApp*>(self), download);
                   }),
                   this);
  return context_;
}

// Tags the download with an id, settles the load behind it, tells the view's handler, then
// connects the destination and end signals. The id is stored on the download itself because the
// end callbacks get nothing else to find it by.
void ClientApp::OnDownloadStarted(ClientApp* app, WebKitDownload* download) {
  // Starts at 1, since reading object data that was never set gives 0.
  static std::uint32_t nextId = 1;  // UI thread
  const std::uint32_t id = nextId++;
  g_object_set_data(G_OBJECT(download), "kavo-download-id", GUINT_TO_POINTER(id));
  WebKitWebView* view = WebKit().webkit_download_get_web_view(download);
  // The load that became this download is done: it is not asked for again.
  if (view) asked_load::Settled(view);
  if (auto handler = BrowserHandler::FromView(view)) handler->onBeforeDownload(id, "");
  // Downloads stay in the data folder, under the file's own name.
  g_signal_connect(download, "decide-destination", G_CALLBACK(+[](WebKitDownload* d, gchar* name, gpointer self) -> gboolean {
                     auto* owner = static_cast<ClientApp*>(self);
                     const fs::path folder = owner->data_dir_ / "Downloads";
                     makePrivateFolder(folder);
                     // filename() drops the directories of a suggested name, so "../../a.txt"
                     // becomes "a.txt" and stays inside the folder. A null name, a trailing slash
                     // and the dot names end up as "download".
                     std::string file = fs::path(name ? name : "").filename().string();
                     if (file.empty() || file == "." || file == "..") file = "download";
                     WebKit().webkit_download_set_destination(d, (folder / file).c_str());
                     return TRUE;
                   }),
                   app);
  auto ended = +[](WebKitDownload* d, gpointer) {
    const auto downloadId = static_cast<std::uint32_t>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(d), "kavo-download-id")));
    if (auto handler = BrowserHandler::FromView(WebKit().webkit_download_get_web_view(d))) {
      handler->onDownloadUpdated(downloadId, false);
    }
  };
  g_signal_connect(download, "finished", G_CALLBACK(ended), nullptr);
  // This signal passes a GError before the user data, so it needs a callback of a different shape;
  // it reports the same values as the one above.
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* d, GError*, gpointer) {
                     const auto downloadId =
                         static_cast<std::uint32_t>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(d), "kavo-download-id")));
                     if (auto handler = BrowserHandler::FromView(WebKit().webkit_download_get_web_view(d))) {
                       handler->onDownloadUpdated(downloadId, false);
                     }
                   }),
                   nullptr);
}

WebKitWebView* ClientApp::CreateView() {
  WebKitWebContext* ctx = context();
  if (!ctx) return nullptr;
  const WebKitFunctions& wk = WebKit();
  WebKitSettings* settings = wk.webkit_settings_new();
  // Software drawing: the views live beside the kit's own cairo drawing, also under Xvfb.
  wk.webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  wk.webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The context can be given only at construction, so it is passed as a property here rather than
  // set afterwards.
  auto* view = static_cast<WebKitWebView*>(
      g_object_new(wk.webkit_web_view_get_type(), "web-context", ctx, "settings", settings, nullptr));
  g_object_unref(settings);
  return view;
}

// Scheme, host and port must all match after normalising; a subdomain or another port is a
// different origin.
bool ClientApp::IsBridgeOrigin(const std::string& url) const {
  const std::string origin = OriginOf(url);
  if (origin.empty()) return false;
  for (const std::string& allowed : origins_) {
    if (allowed == origin) return true;
  }
  return false;
}

bool ClientApp::TrustForHost(GTlsCertificate* certificate, const std::string& host, int port) {
  // context_ is read directly, so this call never opens the engine; an empty ca_file_ turns the
  // exception off.
  if (!context_ || !certificate || host.empty() || ca_file_.empty()) return false;
  GError* error = nullptr;
  GTlsCertificate* ca = g_tls_certificate_new_from_file(ca_file_.c_str(), &error);
  if (!ca) {
    g_clear_error(&error);
    return false;
  }
  GSocketConnectable* identity = g_network_address_new(host.c_str(), static_cast<guint16>(port > 0 ? port : 443));
  // The identity makes the check cover the host name and the CA makes it cover the chain. Any flag
  // refuses, an expired certificate included.
  const GTlsCertificateFlags problems = g_tls_certificate_verify(certificate, identity, ca);
  g_object_unref(identity);
  g_object_unref(ca);
  if (problems != 0) return false;
  WebKit().webkit_web_context_allow_tls_certificate_for_host(context_, certificate, host.c_str());
  return true;
}

// Setting the pointer to null lets the destructor call this again after an explicit Shutdown.
// configured_ stays true, so a later context() would build a new context.
void ClientApp::Shutdown() {
  if (context_) g_object_unref(context_);
  context_ = nullptr;
}

std::string ClientApp::OriginOf(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return {};
  std::string origin;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  if (scheme && host && *host) {
    gchar* down = g_ascii_strdown(scheme, -1);
    const std::string lower = down;
    g_free(down);
    gchar* hostDown = g_ascii_strdown(host, -1);
    origin = lower + "://" + hostDown;
    g_free(hostDown);
    const int port = g_uri_get_port(uri);
    // Without a port the parser gives -1 and nothing is added. For https, 443 is left out and 8443
    // is appended as ":8443".
    if (port > 0 && port != defaultPort(lower)) origin += ":" + std::to_string(port);
  }
  g_uri_unref(uri);
  return origin;
}

}  // namespace nim_comp
