#pragma once
// The engine's entry points, looked up when the engine is configured rather than bound when the
// program starts: WebKit brings some seventy shared libraries, which every program linking the
// browser layer would otherwise load at start, though most of them (the client's tests among
// them) never show a page.
#include <webkit2/webkit2.h>

#include <string>

// Every engine function the layer calls. The type macros (WEBKIT_WEB_VIEW and the like) call
// type functions that are no longer linked: code here casts plainly instead.
#define KAVO_WEBKIT_FUNCTIONS(X)                                   \
  X(jsc_value_to_json)                                             \
  X(webkit_cookie_manager_set_persistent_storage)                  \
  X(webkit_download_get_web_view)                                  \
  X(webkit_download_set_destination)                               \
  X(webkit_network_error_quark)                                    \
  X(webkit_settings_new)                                           \
  X(webkit_settings_set_enable_developer_extras)                   \
  X(webkit_settings_set_hardware_acceleration_policy)              \
  X(webkit_uri_response_get_status_code)                           \
  X(webkit_user_message_get_name)                                  \
  X(webkit_user_message_get_parameters)                            \
  X(webkit_user_message_new)                                       \
  X(webkit_user_message_send_reply)                                \
  X(webkit_web_context_allow_tls_certificate_for_host)             \
  X(webkit_web_context_get_cookie_manager)                         \
  X(webkit_web_context_new_with_website_data_manager)              \
  X(webkit_web_context_set_cache_model)                            \
  X(webkit_web_context_set_web_extensions_directory)               \
  X(webkit_web_context_set_web_extensions_initialization_user_data)\
  X(webkit_web_resource_get_response)                              \
  X(webkit_web_view_can_go_back)                                   \
  X(webkit_web_view_can_go_forward)                                \
  X(webkit_web_view_evaluate_javascript)                           \
  X(webkit_web_view_evaluate_javascript_finish)                    \
  X(webkit_web_view_get_main_resource)                             \
  X(webkit_web_view_get_type)                                      \
  X(webkit_web_view_get_uri)                                       \
  X(webkit_web_view_is_loading)                                    \
  X(webkit_web_view_load_uri)                                      \
  X(webkit_web_view_reload)                                        \
  X(webkit_website_data_manager_new)                               \
  X(webkit_website_data_manager_set_tls_errors_policy)

namespace nim_comp {

struct WebKitFunctions {
#define KAVO_WEBKIT_POINTER(name) decltype(&::name) name = nullptr;
  KAVO_WEBKIT_FUNCTIONS(KAVO_WEBKIT_POINTER)
#undef KAVO_WEBKIT_POINTER
};

// Opens the engine the first time; false, with the loader's reason in `error`, when it cannot be
// opened here. Any thread.
bool OpenWebKit(std::string* error);
// The engine's functions; only once OpenWebKit succeeded (every view comes after it).
const WebKitFunctions& WebKit();

}  // namespace nim_comp
