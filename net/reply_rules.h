#pragma once
// Which of a request's callbacks runs after its exchange, and with what.
#include <string>

#include "net/http_callbacks.h"

class NetworkErrorState;

enum class ReplyRules {
  kAuthorisedPost,  // asynchronous POST: 200, 0 and 1026 succeed
  kAuthorisedPut,   // asynchronous PUT: 200 and 0
  kAuthorisedGet,   // asynchronous GET: 200 and 0
  kSyncPost,        // synchronous POST: 200, 0 and 1026
  kSyncGet,         // synchronous GET: 200 and 0
  kPublic,          // sign-in and public requests: only 200
};

struct ReplyCallbacks {
  HttpSuccessCallback success;
  HttpFailureCallback failure;
  HttpTransportErrorCallback transportError;
};

struct Exchange {
  std::string url;
  int curlCode = 0;
  std::string body;
  bool tooLarge = false;  // the body passed the reply cap and was not read
};

namespace reply_text {
inline const std::wstring kEmpty = L"数据返回为空";
inline const std::wstring kBadFormat = L"数据返回格式错误";
inline const std::wstring kBadCredentials = L"上传凭证响应结构不兼容";
inline const std::wstring kNetwork = L"网络好像出问题了，请重试";
inline const std::wstring kTransport = L"transport error";
}  // namespace reply_text

// A body over the cap fails as a malformed reply (-1, kBadFormat), not as a broken transfer: the
// server answered, and the network notice would be wrong. The message handed to a failure
// callback is the reply's msg cut to a length that can be shown and logged.
// storageCredentials: the reply may be the storage service's credential object itself.
void decodeReply(ReplyRules rules, const Exchange& exchange, const ReplyCallbacks& callbacks,
                 NetworkErrorState& network, bool storageCredentials = false);

// Parses a reply; false for malformed text, also for text the JSON library refuses by throwing.
bool parseReply(const std::string& body, Json::Value& value);
