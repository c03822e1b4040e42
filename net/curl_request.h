#pragma once
// One blocking HTTP exchange over libcurl, made afresh on the thread that performs it.
// Returns libcurl's result code: 0 when the exchange completed, whatever the HTTP status.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "net/http_callbacks.h"

struct CurlOptions {
  std::chrono::milliseconds connectTimeout{60000};
  std::chrono::milliseconds totalTimeout{60000};  // 0: no limit on the whole exchange
  // Ends a transfer that moves less than one byte a second for this long; 0: never.
  std::chrono::seconds stallTimeout{0};
  // Ends the transfer (CURLE_ABORTED_BY_CALLBACK) once the process's shutdown has begun.
  bool abortOnShutdown = true;
  // Certificates the peer must chain to; empty: the system store. Peer and host are always verified.
  std::string caFile = defaultCaFile();
  // The largest reply body taken; a longer one ends the transfer (bodyTooLarge()). The largest
  // legitimate JSON reply is the device list: 2.1 MB for 5,000 phones as the local service
  // lists them, 7.1 MB with every member of every phone filled in.
  std::size_t maxBodyBytes = kMaxReplyBytes;
  // The schemes libcurl may use, in its list form ("https", "http,https").
  std::string protocols = "https";

  static constexpr std::size_t kMaxReplyBytes = 16u << 20;

  // The build's setting: the local service's test CA, or empty for the system store.
  static std::string defaultCaFile();
};

class CurlRequest {
 public:
  // Code returned when no libcurl handle can be made (libcurl's failed initialisation).
  static constexpr int kInitFailed = 2;

  explicit CurlRequest(HttpProgressCallback progress = {}, CurlOptions options = {});
  CurlRequest(const CurlRequest&) = delete;
  CurlRequest& operator=(const CurlRequest&) = delete;

  // Receives the reply body piece by piece; false ends the transfer (sinkFailed()).
  using BodySink = std::function<bool(const char* data, std::size_t size)>;

  // Header lines are complete request lines ("Name: value"), sent in the given order.
  // The reply body is appended to response.
  int get(const std::string& url, const std::vector<std::string>& headers, std::string& response);
  // The reply body goes to sink instead, so that a large one never sits in memory whole.
  int get(const std::string& url, const std::vector<std::string>& headers, const BodySink& sink);
  int post(const std::string& url, const std::vector<std::string>& headers, const std::string& body,
           std::string& response);
  int put(const std::string& url, const std::vector<std::string>& headers, const std::string& body,
          std::string& response);

  // The HTTP status of the last completed exchange; 0 when none completed.
  long httpStatus() const { return httpStatus_; }
  // The last exchange ended because its body, announced or received, passed maxBodyBytes.
  bool bodyTooLarge() const { return bodyTooLarge_; }
  // The last exchange ended because its sink refused a piece.
  bool sinkFailed() const { return sinkFailed_; }

 private:
  enum class Method { kGet, kPost, kPut };
  struct ReadCursor {
    const std::string* body;
    std::size_t offset;
  };
  struct WriteTarget {
    CurlRequest* self;
    const BodySink* sink;
    std::size_t received;
  };

  int perform(Method method, const std::string& url, const std::vector<std::string>& headers,
              const std::string* body, const BodySink& sink);
  // False asks libcurl to abort the transfer.
  bool onBody(WriteTarget& target, const char* data, std::size_t size);
  // False asks libcurl to abort the transfer.
  bool onProgress(long long total, long long now);
  friend struct CurlCallbacks;

  HttpProgressCallback progress_;
  CurlOptions options_;
  int lastPercent_ = -1;
  bool reportsProgress_ = false;
  long httpStatus_ = 0;
  bool bodyTooLarge_ = false;
  bool sinkFailed_ = false;
};
