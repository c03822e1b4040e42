// Runs in WebKit's web processes. The main frame of a page whose origin the client allows gets
// the object NimCefWebInstance with call(name, params, callback); a call goes to the client as
// a message of the page and its answer comes back to the callback as (flag, parsed answer).
// Sub-frames and other origins get nothing. A page that navigated away gets no answer.
#include <webkit2/webkit-web-extension.h>

#include <string>
#include <vector>

namespace {

// Filled at initialisation, before the window signal is connected, and only read afterwards.
// Entries are compared as they stand, so they must already be in the form originOf produces.
std::vector<std::string> g_origins;

int defaultPort(const std::string& scheme) {
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return -1;
}

// Has to spell an origin just as ClientApp::OriginOf does, because that function made the list it
// is compared with; change both together.
std::string originOf(const char* url) {
  if (!url) return {};
  GUri* uri = g_uri_parse(url, G_URI_FLAGS_NONE, nullptr);
  if (!uri) return {};
  std::string origin;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  if (scheme && host && *host) {
    gchar* s = g_ascii_strdown(scheme, -1);
    gchar* h = g_ascii_strdown(host, -1);
    origin = std::string(s) + "://" + h;
    const int port = g_uri_get_port(uri);
    if (port > 0 && port != defaultPort(s)) origin += ":" + std::to_string(port);
    g_free(s);
    g_free(h);
  }
  g_uri_unref(uri);
  return origin;
}

bool allowed(const char* url) {
  const std::string origin = originOf(url);
  if (origin.empty()) return false;
  for (const std::string& o : g_origins) {
    if (o == origin) return true;
  }
  return false;
}

// Each new window object of a page's main frame starts a new generation; answers meant for an
// older one are dropped.
constexpr const char* kGenerationKey = "kavo-bridge-generation";

// One call waiting for its answer: made in nativeCall, deleted in onReply, which also drops the
// references to context and callback. GObject sets page to null when the page goes away.
struct Call {
  WebKitWebPage* page;  // weak
  guint generation;
  JSCContext* context;
  JSCValue* callback;  // may be null
};

// Gives 0 until the first main-frame window object raises it to 1.
guint generationOf(WebKitWebPage* page) {
  return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(page), kGenerationKey));
}

// Runs once for each message sent, answered or failed, so the clean-up at the end must stay
// outside the condition.
void onReply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<Call*>(data);
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
  // A call made in generation 3 is dropped once the page is at 4, since its callback belongs to a
  // window object that has been replaced.
  if (reply && call->page && call->callback && generationOf(call->page) == call->generation) {
    GVariant* params = webkit_user_message_get_parameters(reply);
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(bs)"))) {
      gboolean success = FALSE;
      const gchar* json = nullptr;
      // The "&s" form borrows the text from the message, so json is valid only until reply is
      // released below.
      g_variant_get(params, "(b&s)", &success, &json);
      JSCValue* parsed = jsc_value_new_from_json(call->context, json);
      // If the text gives no value, the callback receives a JavaScript null instead of a null
      // pointer.
      if (!parsed) parsed = jsc_value_new_null(call->context);
      JSCValue* flag = jsc_value_new_boolean(call->context, success);
      JSCValue* ignored =
          jsc_value_function_call(call->callback, JSC_TYPE_VALUE, flag, JSC_TYPE_VALUE, parsed, G_TYPE_NONE);
      if (ignored) g_object_unref(ignored);
      g_object_unref(flag);
      g_object_unref(parsed);
    }
  }
  if (reply) g_object_unref(reply);
  if (call->callback) g_object_unref(call->callback);
  g_object_unref(call->context);
  // The registered address lies inside call, so it is withdrawn before the delete; otherwise
  // GObject would write into freed memory when the page goes.
  if (call->page) g_object_remove_weak_pointer(G_OBJECT(call->page), reinterpret_cast<gpointer*>(&call->page));
  delete call;
}

void nativeCall(const char* name, const char* params, JSCValue* callback, gpointer pageData) {
  auto* page = static_cast<WebKitWebPage*>(pageData);
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  // Checked at every call and not just when the object is installed, because the frame's address
  // may have changed since.
  if (!frame || !allowed(webkit_frame_get_uri(frame))) return;
  auto* call = new Call{page, generationOf(page), jsc_context_get_current(), nullptr};
  // The current context is only borrowed, and the answer arrives after this function has returned.
  g_object_ref(call->context);
  if (callback && jsc_value_is_function(callback)) call->callback = JSC_VALUE(g_object_ref(callback));
  g_object_add_weak_pointer(G_OBJECT(page), reinterpret_cast<gpointer*>(&call->page));
  WebKitUserMessage* message =
      webkit_user_message_new("NimCefWebInstance.call", g_variant_new("(ss)", name ? name : "", params ? params : ""));
  webkit_web_page_send_message_to_view(page, message, nullptr, onReply, call);
}

// The page-facing object; params that are not text are sent as their JSON text.
constexpr const char* kWrapper =
    "(function(native) {"
    "  var call = function(name, params, callback) {"
    "    var text = (params === undefined || params === null) ? ''"
    "        : (typeof params === 'string' ? params : JSON.stringify(params));"
    "    native(String(name), text, typeof callback === 'function' ? callback : null);"
    "  };"
    "  Object.defineProperty(window, 'NimCefWebInstance', {value: Object.freeze({call: call}),"
    "                        writable: false, configurable: false});"
    "})";

void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  // Sub-frames leave before the count goes up, so an inner frame loading does not discard the main
  // frame's pending answers.
  if (!webkit_frame_is_main_frame(frame)) return;
  // Raised before the origin check, so moving to a page that is not allowed also drops the answers
  // still on their way.
  g_object_set_data(G_OBJECT(page), kGenerationKey, GUINT_TO_POINTER(generationOf(page) + 1));
  if (!allowed(webkit_frame_get_uri(frame))) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* native = jsc_value_new_function(context, "kavoNativeCall", G_CALLBACK(nativeCall), page, nullptr,
                                            G_TYPE_NONE, 3, G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE);
  // Evaluating the text only yields a function. Calling it with native keeps the raw function
  // inside the closure, and the page sees just the frozen object.
  JSCValue* wrapper = jsc_context_evaluate(context, kWrapper, -1);
  if (wrapper && jsc_value_is_function(wrapper)) {
    JSCValue* done = jsc_value_function_call(wrapper, JSC_TYPE_VALUE, native, G_TYPE_NONE);
    if (done) g_object_unref(done);
  }
  if (wrapper) g_object_unref(wrapper);
  g_object_unref(native);
  g_object_unref(context);
}

}  // namespace

// WebKit finds this entry point by its exported name, hence the C linkage. Data of another type
// leaves g_origins empty, and then no page gets the object.
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                              const GVariant* userData) {
  auto* data = const_cast<GVariant*>(userData);
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE("as"))) {
    GVariantIter iter;
    const gchar* origin = nullptr;
    g_variant_iter_init(&iter, data);
    while (g_variant_iter_next(&iter, "&s", &origin)) g_origins.emplace_back(origin);
  }
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(onWindowObjectCleared),
                   nullptr);
}
