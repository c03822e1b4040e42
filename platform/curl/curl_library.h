#pragma once
// libcurl, opened on a worker by the first caller (see platform/base/shared_library.h): the
// start-up holds the opening until the login window has shown its first frame. Its TLS, Kerberos, LDAP
// and SSH chain is some thirty shared libraries, GnuTLS and p11-kit setting themselves up among
// them, which every start paid before the login window could show though requests run on
// workers once it is up. The header still describes every type and option;
// only the binding waits. Members drop the "curl_" of their names, which the header's type
// checks claim as macros.
#include <curl/curl.h>

// Every call the program makes, as member and symbol.
#define KAVO_CURL_FUNCTIONS(X)           \
  X(easy_init, curl_easy_init)           \
  X(easy_setopt, curl_easy_setopt)       \
  X(easy_perform, curl_easy_perform)     \
  X(easy_getinfo, curl_easy_getinfo)     \
  X(easy_cleanup, curl_easy_cleanup)     \
  X(easy_strerror, curl_easy_strerror)   \
  X(slist_append, curl_slist_append)     \
  X(slist_free_all, curl_slist_free_all) \
  X(global_init, curl_global_init)       \
  X(global_cleanup, curl_global_cleanup)

namespace kavo_curl {

struct CurlFunctions {
#define KAVO_CURL_POINTER(member, symbol) decltype(&::symbol) member = nullptr;
  KAVO_CURL_FUNCTIONS(KAVO_CURL_POINTER)
#undef KAVO_CURL_POINTER
};

// libcurl's calls, opened and globally initialised the first time; nullptr when it cannot be
// opened here, which is logged once. While the opening is held, the first callers wait for its
// release on their own threads. Any thread.
const CurlFunctions* Curl();

// Loading the chain beside GTK's theme read or the login window's build slowed both by some
// nine milliseconds, on the loader's and the address space's locks, though no request's answer
// can show before the window does. Held, Curl() waits; released, it opens. Any thread.
void HoldOpening();
void ReleaseOpening();

}  // namespace kavo_curl
