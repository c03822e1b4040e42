/*
 * Runs API requests as tasks that hold the address, body and callbacks. Asynchronous calls go
 * through post, which ties the task to the manager's lifetime and to the shutdown state; the
 * synchronous ones run at once under runGuarded. Either way the task makes its own CurlRequest,
 * builds the headers, fills an Exchange and hands it to decodeReply with the rules for its kind
 * and the shared network_ state. Telemetry differs after the transfer: it handles its reply
 * itself.
 */
#include "net/http_manager.h"

#include "core/app_environment.h"
#include "core/log.h"
#include "core/time_utils.h"
#include "net/images_in_flight.h"
#include "net/network_error_state.h"
#include "net/request_headers.h"
#include "net/shutdown.h"
#include "net/url_text.h"
#include "net/worker_threads.h"
#include "platform/base/thread_registry.h"

HttpManager& HttpManager::instance() {
  static HttpManager manager;
  return manager;
}

HttpManager::HttpManager(HttpManagerOptions options)
    : options_(std::move(options)),
      network_(std::make_shared<NetworkErrorState>()),
      images_(std::make_shared<ImagesInFlight>()) {
  // Both halves of the exemption are needed: post skips its shutdown check for keepAtShutdown, and
  // this keeps a transfer already running from being aborted. The download and image options are
  // not touched.
  if (options_.keepAtShutdown) options_.api.abortOnShutdown = false;
  // Resolved once here, so a later change in the environment does not reach this manager, and the
  // comparisons with options_.apiBaseUrl below see the real address.
  if (options_.apiBaseUrl.empty()) options_.apiBaseUrl = AppEnvironment::instance().apiBaseUrl();
  if (options_.screenshotDir.empty()) options_.screenshotDir = AppEnvironment::instance().screenshotDir();
  if (options_.logoPath.empty()) {
    options_.logoPath = AppEnvironment::instance().programDir() / "resources" / "themes" / "default" /
                        "kavo" / "main" / "brand_wordmark_qv@200.png";
  }
}

HttpManager::~HttpManager() = default;

// One rotation for the process: API requests and telemetry posts, whichever manager sends them,
// each take the next thread of the pool.
int HttpManager::nextPoolThread() {
  static std::atomic<std::uint64_t> rotation{0};
  // fetch_add hands every caller its own number, even when several threads arrive together; the
  // remainder turns it into an index, so the number kPoolSize leads back to entry 0.
  constexpr std::uint64_t kPoolSize = std::size(net_threads::kGeneralPool);
  return net_threads::kGeneralPool[rotation.fetch_add(1) % kPoolSize];
}

int HttpManager::nextDownloadThread() {
  // Counted per manager, unlike the rotation above: 0, 1, 2 and 3 give entries 0, 1, 0 and 1.
  return net_threads::kDownloads[downloadCounter_.fetch_add(1) % 2];
}

// The first match wins, so the order matters: a /userEquipment/list address goes to kPadList even
// with tokenLane set, and the token lane overrides the login, operate-info and permission threads.
// Apart from the exactly compared /time address, a part may occur anywhere in the URL, so
// /userEquipment/listAll would match as well.
int HttpManager::selectThread(const std::string& url, bool tokenLane) {
  auto has = [&url](const char* part) { return url.find(part) != std::string::npos; };
  if (has("/userEquipment/list") || url == options_.apiBaseUrl + "/time") return net_threads::kPadList;
  if (tokenLane && has("/pcPadManage/getSingleToken")) return net_threads::kSingleToken;
  if (tokenLane) return net_threads::kTokenLane;
  if (has("/user/login")) return net_threads::kLogin;
  if (has("/userEquipment/getEquipmentOperateInfo")) return net_threads::kOperateInfo;
  if (has("/userEquipment/getEquipmentPermissionsStatus")) return net_threads::kPermissions;
  return nextPoolThread();
}

// The last stop for exceptions from the transfer, the decoding and the callbacks: they are logged
// and do not reach the worker's loop or a synchronous caller.
void HttpManager::runGuarded(const std::string& url, const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    kavo::error("HttpManager task failed url={} error={}", maskUrlForLog(url), std::string(e.what()));
  } catch (...) {
    kavo::error("HttpManager task failed url={} error=unknown exception", maskUrlForLog(url));
  }
}

void HttpManager::post(int threadId, const std::string& url, std::function<void()> task) {
  // Bound to the manager: a task still queued when it is destroyed does not run. Nor does one
  // that had not started when shutdown began.
  const bool keep = options_.keepAtShutdown;
  nbase::PostTask(threadId, ToWeakCallback([url, keep, task = std::move(task)] {
    // The test runs on the worker when it takes up the task; on a drop no callback runs, so
    // callers cannot count on an answer during shutdown.
    if (!keep && net_shutdown::underWay()) {
      kavo::debug("HttpManager request dropped at shutdown url={}", maskUrlForLog(url));
      return;
    }
    runGuarded(url, task);
  }));
}

// ---- JSON requests ----

void HttpManager::sendJsonAsync(const std::string& url, const std::string& body,
                                ReplyCallbacks callbacks, bool tokenLane, bool put) {
  int thread = selectThread(url, tokenLane);
  bool tokenTiming = tokenLane && url.find("/pcPadManage/getSingleToken") != std::string::npos;
  // Taken before the task is posted, so that doPost can tell the time in the queue from the time
  // of the transfer; the 0 is not read when timing is off.
  std::int64_t enqueuedMs = tokenTiming ? utils::getTimeInMilliseconds() : 0;
  // A plain text search that feeds only the log: a body with "isPreview": true, written with a
  // space after the colon, counts as control.
  std::string tag = body.find("\"isPreview\":true") != std::string::npos ? "preview" : "control";
  JsonTask task{url, body, std::move(callbacks)};
  // The weak callback in post keeps the task from starting once the manager is destroyed, which is
  // what allows the raw this here and in the other posted tasks.
  post(thread, url, [this, task = std::move(task), put, tokenTiming, enqueuedMs, tag] {
    doPost(task, put, tokenTiming, enqueuedMs, tag);
  });
}

void HttpManager::http_post(const std::string& url, const std::string& body,
                            HttpSuccessCallback success, HttpFailureCallback failure,
                            bool tokenLane, HttpTransportErrorCallback transportError) {
  sendJsonAsync(url, body, {std::move(success), std::move(failure), std::move(transportError)},
                tokenLane, false);
}

void HttpManager::http_put(const std::string& url, const std::string& body,
                           HttpSuccessCallback success, HttpFailureCallback failure, bool tokenLane,
                           HttpTransportErrorCallback transportError) {
  sendJsonAsync(url, body, {std::move(success), std::move(failure), std::move(transportError)},
                tokenLane, true);
}

void HttpManager::http_get(const std::string& url, HttpSuccessCallback success,
                           HttpFailureCallback failure, bool tokenLane,
                           HttpTransportErrorCallback transportError) {
  JsonTask task{url, {}, {std::move(success), std::move(failure), std::move(transportError)}};
  post(selectThread(url, tokenLane), url, [this, task = std::move(task)] { doGet(task, false); });
}

void HttpManager::http_get_public(const std::string& url, HttpSuccessCallback success,
                                  HttpFailureCallback failure, bool tokenLane,
                                  HttpTransportErrorCallback transportError) {
  JsonTask task{url, {}, {std::move(success), std::move(failure), std::move(transportError)}};
  post(selectThread(url, tokenLane), url, [this, task = std::move(task)] { doGet(task, true); });
}

void HttpManager::http_post_public(const std::string& url, const std::string& body,
                                   HttpSuccessCallback success, HttpFailureCallback failure,
                                   bool tokenLane) {
  JsonTask task{url, body, {std::move(success), std::move(failure), {}}};
  post(selectThread(url, tokenLane), url, [this, task = std::move(task)] { doPostPublic(task); });
}

void HttpManager::doPost(const JsonTask& task, bool put, bool tokenTiming, std::int64_t enqueuedMs,
                         const std::string& tag) {
  std::int64_t startMs = 0;
  if (tokenTiming) {
    // With a task queued at 1000 ms, started at 1250 and transferred by 1600, the two log lines
    // give queueWaitMs=250 and transportMs=350.
    startMs = utils::getTimeInMilliseconds();
    kavo::info("Baidu token HTTP task started type={} queueWaitMs={}", tag, startMs - enqueuedMs);
  }
  CurlRequest request({}, options_.api);
  Exchange exchange{task.url, 0, {}};
  // Read on the worker just before sending, so a request that waited in the queue goes out with
  // the values of now, not those of the call.
  auto headers = headerLines(HeaderSet::kAuthorised, HeaderValues::current());
  exchange.curlCode = put ? request.put(task.url, headers, task.body, exchange.body)
                          : request.post(task.url, headers, task.body, exchange.body);
  // Has to be copied after the transfer and before decodeReply, which sees the Exchange but not
  // the request.
  exchange.tooLarge = request.bodyTooLarge();
  if (tokenTiming) {
    kavo::info("Baidu token HTTP task completed type={} transportMs={} nativeError={}", tag,
               utils::getTimeInMilliseconds() - startMs, exchange.curlCode);
  }
  decodeReply(put ? ReplyRules::kAuthorisedPut : ReplyRules::kAuthorisedPost, exchange,
              task.callbacks, *network_);
}

void HttpManager::doGet(const JsonTask& task, bool isPublic) {
  CurlRequest request({}, options_.api);
  Exchange exchange{task.url, 0, {}};
  // One flag picks both the header set and the rules below; they have to change together, or a
  // reply would be judged by the rules for another kind of request.
  auto headers = headerLines(isPublic ? HeaderSet::kBasic : HeaderSet::kAuthorised,
                             HeaderValues::current());
  exchange.curlCode = request.get(task.url, headers, exchange.body);
  exchange.tooLarge = request.bodyTooLarge();
  decodeReply(isPublic ? ReplyRules::kPublic : ReplyRules::kAuthorisedGet, exchange, task.callbacks,
              *network_);
}

void HttpManager::doPostPublic(const JsonTask& task) {
  CurlRequest request({}, options_.api);
  Exchange exchange{task.url, 0, {}};
  auto headers = headerLines(HeaderSet::kPublic, HeaderValues::current(), task.body.size());
  exchange.curlCode = request.post(task.url, headers, task.body, exchange.body);
  exchange.tooLarge = request.bodyTooLarge();
  decodeReply(ReplyRules::kPublic, exchange, task.callbacks, *network_);
}

// ---- synchronous requests ----

void HttpManager::http_post_sync(const std::string& url, const std::string& body,
                                 HttpSuccessCallback success, HttpFailureCallback failure) {
  // Capturing by reference is enough because runGuarded calls the lambda before it returns. The
  // request does not pass through post, so the drop at shutdown does not apply to it.
  runGuarded(url, [&] {
    CurlRequest request({}, options_.api);
    Exchange exchange{url, 0, {}};
    exchange.curlCode = request.post(url, headerLines(HeaderSet::kAuthorised, HeaderValues::current()),
                                     body, exchange.body);
    exchange.tooLarge = request.bodyTooLarge();
    decodeReply(ReplyRules::kSyncPost, exchange, {success, failure, {}}, *network_);
  });
}

void HttpManager::http_get_oss_sts(const std::string& url, const std::string&,
                                   HttpSuccessCallback success, HttpFailureCallback failure) {
  runGuarded(url, [&] {
    CurlRequest request({}, options_.api);
    Exchange exchange{url, 0, {}};
    exchange.curlCode =
        request.get(url, headerLines(HeaderSet::kAuthorised, HeaderValues::current()), exchange.body);
    exchange.tooLarge = request.bodyTooLarge();
    // The closing flag is true only for exactly this address; a query string after it makes the
    // flag false.
    decodeReply(ReplyRules::kSyncGet, exchange, {success, failure, {}}, *network_,
                url == options_.apiBaseUrl + "/oss/getsts");
  });
}

// ---- telemetry ----

void HttpManager::http_post_protobuf(const std::string& url, const std::string& body,
                                     HttpSuccessCallback success, HttpFailureCallback failure,
                                     const std::string& storeName) {
  JsonTask task{url, body, {std::move(success), std::move(failure), {}}};
  post(nextPoolThread(), url, [this, task = std::move(task), storeName] {
    doPostProtobuf(task, storeName, "http_post_protobuf");
  });
}

void HttpManager::http_post_sync_protobuf(const std::string& url, const std::string& body,
                                          HttpSuccessCallback success, HttpFailureCallback failure,
                                          const std::string& storeName) {
  JsonTask task{url, body, {std::move(success), std::move(failure), {}}};
  runGuarded(url, [&] { doPostProtobuf(task, storeName, "http_post_sync_protobuf"); });
}

// The token-expired flag and the network notice are neither read nor changed here.
void HttpManager::doPostProtobuf(const JsonTask& task, const std::string& storeName,
                                 const char* logName) {
  CurlRequest request({}, options_.api);
  std::string reply;
  auto headers = headerLines(HeaderSet::kProtobuf, HeaderValues::current(), task.body.size(), storeName);
  int code = request.post(task.url, headers, task.body, reply);
  // A failed transfer passes its own code on to the failure callback and ends here, so at most one
  // of the two callbacks is called.
  if (code != 0) {
    kavo::error(std::string(logName) + " failed ret={} url={}", code, maskUrlForLog(task.url));
    if (task.callbacks.failure) task.callbacks.failure(code, reply_text::kTransport);
    return;
  }
  if (task.callbacks.success) {
    Json::Value value;
    // A reply that cannot be parsed still counts as success: the callback then gets a null value,
    // reset so that nothing half parsed is left in it.
    if (!parseReply(reply, value)) value = Json::Value();
    task.callbacks.success(value);
  }
}

// ---- network-error state ----

bool HttpManager::isNetworkErrorActive() const { return network_->isActive(); }
void HttpManager::dismissNetworkError() { network_->dismiss(); }
std::uint64_t HttpManager::networkErrorGeneration() const { return network_->generation(); }
