/*
 * Settles a finished exchange by a fixed order of checks: expired session, oversized body,
 * transport error, empty body, credential reply, malformed reply, and last the reply's own code.
 * The first check that applies ends the work, so the later ones can rely on the earlier.
 * NetworkErrorState is told of transport failures and of replies with an integer code. Callbacks
 * are tested before they are called, so a request may leave them empty.
 */
#include "net/reply_rules.h"

#include "core/event_bus.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/text_encoding.h"
#include "net/network_error_state.h"
#include "net/server_text.h"
#include "net/session_access.h"
#include "net/url_text.h"

namespace {

constexpr int kCodeOk = 200;
constexpr int kCodeTokenOk = 0;
constexpr int kCodeTokenExpired = 2017;
constexpr int kCodePostOk = 1026;

bool acceptsTokenCodes(ReplyRules rules) { return rules != ReplyRules::kPublic; }

bool accepts1026(ReplyRules rules) {
  return rules == ReplyRules::kAuthorisedPost || rules == ReplyRules::kSyncPost;
}

void fail(const ReplyCallbacks& cb, int code, const std::wstring& message) {
  if (cb.failure) cb.failure(code, message);
}

// The storage-credential check: true when it settled the reply.
bool settleCredentialReply(const Json::Value& reply, bool parsed, const Exchange& exchange,
                           const ReplyCallbacks& cb) {
  bool object = parsed && reply.isObject();
  auto typeOf = [&](const char* key) {
    // -1 stands apart from the JSON library's own type numbers, which begin at 0 for null; a key
    // missing from an object logs 0.
    return object ? static_cast<int>(reply[key].type()) : -1;
  };
  kavo::info("OSS STS response bytes={} parsed={} object={} codeType={} dataType={} credentialsType={}",
             exchange.body.size(), parsed, object, typeOf("code"), typeOf("data"), typeOf("Credentials"));
  // A code of another type than int is refused here, while an int code falls through to the
  // general rules below.
  if (!object || (reply.isMember("code") && !reply["code"].isInt())) {
    fail(cb, -1, reply_text::kBadCredentials);
    return true;
  }
  if (!reply.isMember("code")) {
    if (cb.success) cb.success(reply);
    return true;
  }
  return false;
}

}  // namespace

bool parseReply(const std::string& body, Json::Value& value) {
  try {
    return parseJsonString(body, value);
  } catch (const std::exception&) {
    return false;  // nesting beyond the reader's limit
  }
}

void decodeReply(ReplyRules rules, const Exchange& exchange, const ReplyCallbacks& cb,
                 NetworkErrorState& network, bool storageCredentials) {
  // No callback runs in this case, not even for a synchronous request.
  if (net_session::tokenExpired()) return;

  if (exchange.tooLarge) {
    kavo::error("reply refused: body over the reply cap url={}", maskUrlForLog(exchange.url));
    fail(cb, -1, reply_text::kBadFormat);
    return;
  }
  if (exchange.curlCode != 0) {
    if (cb.transportError) cb.transportError(exchange.curlCode);
    network.onTransportFailure(exchange.url, exchange.curlCode);
    // A synchronous caller waits for an answer: tell it the request failed.
    if (rules == ReplyRules::kSyncPost || rules == ReplyRules::kSyncGet) {
      fail(cb, exchange.curlCode, reply_text::kNetwork);
    }
    return;
  }
  if (exchange.body.empty()) {
    kavo::debug("url fail {} ", maskUrlForLog(exchange.url));
    fail(cb, -1, reply_text::kEmpty);
    return;
  }

  Json::Value parsedValue;
  bool parsed = parseReply(exchange.body, parsedValue);
  // The const reference selects the operator[] that yields null for a missing key; the non-const
  // one would insert the key.
  const Json::Value& reply = parsedValue;
  if (storageCredentials && settleCredentialReply(reply, parsed, exchange, cb)) return;
  if (!parsed || !reply.isObject() || !reply["code"].isInt()) {
    fail(cb, -1, reply_text::kBadFormat);
    return;
  }

  // An integer code proves that the server answered, even when that code is an error.
  network.onGoodReply(exchange.url);
  const int code = reply["code"].asInt();
  const std::string wholeMessage = reply["msg"].isString() ? reply["msg"].asString() : std::string();
  const std::string shownMessage = server_text::cut(wholeMessage);
  const std::wstring message = utils::utf8ToWide(shownMessage);

  if (code == kCodeOk || (acceptsTokenCodes(rules) && code == kCodeTokenOk) ||
      (accepts1026(rules) && code == kCodePostOk)) {
    if (cb.success) cb.success(reply);
    return;
  }
  if (acceptsTokenCodes(rules) && code == kCodeTokenExpired) {
    // Of several replies carrying 2017 only the one that sets the flag posts the event. Under
    // kPublic the same code is an ordinary failure.
    if (net_session::markTokenExpired()) {
      EventBus<std::wstring>::instance().post("EVENT_TOKEN_EXPIRE", message);
    }
    return;
  }
  if (cb.failure) {
    kavo::debug("url fail {} msg={} msgBytes={}", maskUrlForLog(exchange.url), shownMessage, wholeMessage.size());
    cb.failure(code, message);
  }
}
