#pragma once
// The process-wide gateway of every server request. Each asynchronous entry point copies its
// arguments into a task, posts it to the worker thread its endpoint calls for and returns; the
// task performs the exchange, decodes the reply and calls the callbacks on that worker thread.
// The synchronous variants do the same on the calling thread.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "net/curl_request.h"
#include "net/http_callbacks.h"
#include "net/reply_rules.h"
#include "platform/base/callback.h"

class ImagesInFlight;
class NetworkErrorState;

struct HttpManagerOptions {
  static constexpr std::size_t kMaxDownloadBytes = std::size_t{1} << 30;
  static constexpr std::size_t kMaxImageBytes = std::size_t{64} << 20;

  std::string apiBaseUrl;  // empty: the environment's
  CurlOptions api;         // 60 s to connect, 60 s for the whole exchange
  // Downloads may be large: 60 s to connect, then ended only when they stall for 60 s. They are
  // written to disk as they arrive; the cap bounds the disk they may take (the installer is
  // far below it).
  CurlOptions download{.connectTimeout = std::chrono::seconds(60),
                       .totalTimeout = std::chrono::milliseconds(0),
                       .stallTimeout = std::chrono::seconds(60),
                       .maxBodyBytes = kMaxDownloadBytes};
  // Pictures: remote pictures may be given as http addresses. A screenshot is composed in
  // memory, so no picture may be longer than the composition takes.
  CurlOptions image{.connectTimeout = std::chrono::seconds(60),
                    .totalTimeout = std::chrono::milliseconds(0),
                    .stallTimeout = std::chrono::seconds(60),
                    .maxBodyBytes = kMaxImageBytes,
                    .protocols = "http,https"};
  std::filesystem::path logoPath;       // empty: the skin's word mark
  std::filesystem::path screenshotDir;  // empty: the environment's
  // Requests of this manager are neither dropped nor aborted once shutdown has begun: for the
  // close event, whose own short time-outs bound the wait.
  bool keepAtShutdown = false;
};

class HttpManager : public nbase::SupportWeakCallback {
 public:
  static HttpManager& instance();

  explicit HttpManager(HttpManagerOptions options = {});
  ~HttpManager() override;
  HttpManager(const HttpManager&) = delete;
  HttpManager& operator=(const HttpManager&) = delete;

  // Authorised JSON requests on the worker chosen by URL and lane.
  void http_post(const std::string& url, const std::string& body, HttpSuccessCallback success,
                 HttpFailureCallback failure, bool tokenLane = false,
                 HttpTransportErrorCallback transportError = {});
  void http_put(const std::string& url, const std::string& body, HttpSuccessCallback success,
                HttpFailureCallback failure, bool tokenLane = false,
                HttpTransportErrorCallback transportError = {});
  void http_get(const std::string& url, HttpSuccessCallback success, HttpFailureCallback failure,
                bool tokenLane = false, HttpTransportErrorCallback transportError = {});
  // Requests without the user's token: only code 200 succeeds.
  void http_get_public(const std::string& url, HttpSuccessCallback success,
                       HttpFailureCallback failure, bool tokenLane = false,
                       HttpTransportErrorCallback transportError = {});
  void http_post_public(const std::string& url, const std::string& body,
                        HttpSuccessCallback success, HttpFailureCallback failure,
                        bool tokenLane = false);
  // Telemetry: serialized protobuf to a store; the reply is not judged.
  void http_post_protobuf(const std::string& url, const std::string& body,
                          HttpSuccessCallback success, HttpFailureCallback failure,
                          const std::string& storeName);

  // On the calling thread; every callback has run when they return.
  void http_post_sync(const std::string& url, const std::string& body, HttpSuccessCallback success,
                      HttpFailureCallback failure);
  void http_get_oss_sts(const std::string& url, const std::string& body,
                        HttpSuccessCallback success, HttpFailureCallback failure);
  void http_post_sync_protobuf(const std::string& url, const std::string& body,
                               HttpSuccessCallback success, HttpFailureCallback failure,
                               const std::string& storeName);

  // Downloads on threads 13 and 14 in turn; callbacks run there.
  void http_download(const std::string& url, const std::filesystem::path& target,
                     HttpProgressCallback progress, HttpFileCallback success,
                     HttpFailureCallback failure);
  // The same download on the calling thread; callbacks have run when it returns.
  void http_download_sync(const std::string& url, const std::filesystem::path& target,
                          HttpFileCallback success, HttpFailureCallback failure);
  // orientation: 1 landscape, 0 portrait, other values keep the picture as it is.
  void http_download_image(const std::string& url, const std::filesystem::path& target,
                           HttpFileCallback success, HttpFailureCallback failure,
                           bool screenshot, int orientation);

  // The picture with the word mark drawn into its lower left corner, saved as a new PNG beside
  // target; written names the file (empty on failure).
  static bool composeScreenshotWithLogo(const std::string& body, const std::filesystem::path& logoPath,
                                        const std::filesystem::path& target,
                                        std::filesystem::path& written, int orientation);

  bool isNetworkErrorActive() const;
  void dismissNetworkError();
  std::uint64_t networkErrorGeneration() const;

 private:
  struct JsonTask {
    std::string url;
    std::string body;
    ReplyCallbacks callbacks;
  };

  int selectThread(const std::string& url, bool tokenLane);
  int nextPoolThread();
  void post(int threadId, const std::string& url, std::function<void()> task);
  static void runGuarded(const std::string& url, const std::function<void()>& task);

  void sendJsonAsync(const std::string& url, const std::string& body, ReplyCallbacks callbacks,
                     bool tokenLane, bool put);
  void doPost(const JsonTask& task, bool put, bool tokenTiming, std::int64_t enqueuedMs,
              const std::string& tag);
  void doGet(const JsonTask& task, bool isPublic);
  void doPostPublic(const JsonTask& task);
  void doPostProtobuf(const JsonTask& task, const std::string& storeName, const char* logName);
  void doDownload(const std::string& url, const std::filesystem::path& target,
                  const HttpProgressCallback& progress, const HttpFileCallback& success,
                  const HttpFailureCallback& failure);
  void doDownloadImage(const std::string& url, const std::filesystem::path& target,
                       const HttpFileCallback& success, const HttpFailureCallback& failure);
  void doDownloadScreenshot(const std::string& url, const std::filesystem::path& target,
                            const HttpFileCallback& success, const HttpFailureCallback& failure,
                            const std::filesystem::path& logoPath, int orientation);
  int nextDownloadThread();

  HttpManagerOptions options_;
  std::shared_ptr<NetworkErrorState> network_;
  // Shared with the download tasks, which may be dropped after the manager is gone.
  std::shared_ptr<ImagesInFlight> images_;
  std::atomic<std::uint64_t> downloadCounter_{0};
};
