#include "platform/browser/asked_load.h"

#include "platform/browser/webkit_library.h"

namespace nim_comp::asked_load {
namespace {

constexpr const char* kAskedKey = "kavo-asked-load";
// Enough for a loss that outlives the first retry; a load lost more often than this stays lost.
constexpr int kMaxRetries = 3;

struct Asked {
  std::string uri;
  int retries = 0;
  // A load waits for the next turn; a new one asked replaces what runs then, a retry does not.
  bool waiting = false;
  bool replaces = false;
};

Asked* askedOf(WebKitWebView* view) { return static_cast<Asked*>(g_object_get_data(G_OBJECT(view), kAskedKey)); }

Asked* follow(WebKitWebView* view) {
  if (Asked* asked = askedOf(view)) return asked;
  auto* asked = new Asked;
  g_object_set_data_full(G_OBJECT(view), kAskedKey, asked, [](gpointer data) { delete static_cast<Asked*>(data); });
  return asked;
}

// Waiting a turn also keeps the load out of the engine's own failure signal, whose clean-up can
// lose a load started from inside it.
void loadNextTurn(WebKitWebView* view, Asked* asked) {
  if (asked->waiting) return;
  asked->waiting = true;
  auto* weak = new GWeakRef;
  g_weak_ref_init(weak, view);
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer data) -> gboolean {
        auto* v = static_cast<WebKitWebView*>(g_weak_ref_get(static_cast<GWeakRef*>(data)));
        if (!v) return G_SOURCE_REMOVE;
        Asked* asked = askedOf(v);
        if (asked && asked->waiting) {
          asked->waiting = false;
          const WebKitFunctions& wk = WebKit();
          if (asked->replaces || !wk.webkit_web_view_is_loading(v)) wk.webkit_web_view_load_uri(v, asked->uri.c_str());
        }
        g_object_unref(v);
        return G_SOURCE_REMOVE;
      },
      weak,
      +[](gpointer data) {
        auto* weak = static_cast<GWeakRef*>(data);
        g_weak_ref_clear(weak);
        delete weak;
      });
}

}  // namespace

void Load(WebKitWebView* view, const std::string& uri) {
  Asked* asked = follow(view);
  asked->uri = uri;
  asked->retries = 0;
  asked->replaces = true;
  loadNextTurn(view, asked);
}

void Settled(WebKitWebView* view) {
  // What settled is an older load than the one waiting to start.
  if (Asked* asked = askedOf(view); asked && asked->waiting && asked->replaces) return;
  g_object_set_data(G_OBJECT(view), kAskedKey, nullptr);
}

bool RetryLater(WebKitWebView* view, const std::string& uri) {
  Asked* asked = follow(view);
  if (asked->waiting) return true;
  if (asked->retries >= kMaxRetries) return false;
  ++asked->retries;
  asked->uri = uri;
  asked->replaces = false;
  loadNextTurn(view, asked);
  return true;
}

void Cancelled(WebKitWebView* view) {
  if (Asked* asked = askedOf(view)) RetryLater(view, asked->uri);
}

}  // namespace nim_comp::asked_load
