/*
 * Performs one HTTP exchange on a fresh libcurl handle and routes libcurl's callbacks back to the
 * CurlRequest. get, post and put all end in perform, which resets the results, sets the options,
 * blocks until the transfer ends and then frees the header list and the handle. Meanwhile onBody
 * passes on the reply and onProgress watches for shutdown, and either can end the transfer. The
 * status and the flags describe the latest exchange, so read them before starting another on the
 * same object.
 */
#include "net/curl_request.h"

#include <algorithm>
#include <cstring>

#include "net/shutdown.h"
#include "platform/curl/curl_library.h"

namespace {

constexpr std::size_t kReadChunk = 4096;

}  // namespace

// libcurl takes plain function pointers, so each callback gets its object through the matching
// data option: a WriteTarget, a ReadCursor or the CurlRequest itself. The types must agree with
// what perform sets, as the casts check nothing.
struct CurlCallbacks {
  // Returning less than it was given ends the transfer with CURLE_WRITE_ERROR.
  static std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* target) {
    auto* t = static_cast<CurlRequest::WriteTarget*>(target);
    return t->self->onBody(*t, data, size * count) ? size * count : 0;
  }

  static std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* cursor) {
    auto* c = static_cast<CurlRequest::ReadCursor*>(cursor);
    std::size_t left = c->body->size() - c->offset;
    // With a large enough buffer, a body of 10000 bytes leaves in pieces of 4096, 4096 and 1808; a
    // further call gives 0, which libcurl takes as the end of the body.
    std::size_t n = std::min({left, kReadChunk, size * count});
    if (n == 0) return 0;
    std::memcpy(buffer, c->body->data() + c->offset, n);
    c->offset += n;
    return n;
  }

  // Called at least once a second while a transfer runs, also while it waits for the peer.
  static int onProgress(void* self, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    // libcurl aborts on a non-zero return, hence the inversion.
    return static_cast<CurlRequest*>(self)->onProgress(total, now) ? 0 : 1;
  }
};

std::string CurlOptions::defaultCaFile() { return KAVO_TRUSTED_CA_FILE; }

CurlRequest::CurlRequest(HttpProgressCallback progress, CurlOptions options)
    : progress_(std::move(progress)), options_(std::move(options)) {}

namespace {

// The sink holds only a reference, which is enough because perform returns before response can go
// away. After a failed exchange, response keeps the part that had arrived.
CurlRequest::BodySink appendTo(std::string& response) {
  return [&response](const char* data, std::size_t size) {
    response.append(data, size);
    return true;
  };
}

}  // namespace

int CurlRequest::get(const std::string& url, const std::vector<std::string>& headers,
                     std::string& response) {
  return perform(Method::kGet, url, headers, nullptr, appendTo(response));
}

int CurlRequest::get(const std::string& url, const std::vector<std::string>& headers, const BodySink& sink) {
  return perform(Method::kGet, url, headers, nullptr, sink);
}

int CurlRequest::post(const std::string& url, const std::vector<std::string>& headers,
                      const std::string& body, std::string& response) {
  return perform(Method::kPost, url, headers, &body, appendTo(response));
}

int CurlRequest::put(const std::string& url, const std::vector<std::string>& headers,
                     const std::string& body, std::string& response) {
  return perform(Method::kPut, url, headers, &body, appendTo(response));
}

bool CurlRequest::onBody(WriteTarget& target, const char* data, std::size_t size) {
  // received never passes the cap, so the subtraction cannot wrap, whereas adding size to received
  // could. With a cap of 100 and 90 received, a piece of 10 passes and one of 11 is refused whole,
  // before the sink sees it. This also covers replies that announce no length.
  if (size > options_.maxBodyBytes - target.received) {
    bodyTooLarge_ = true;
    return false;
  }
  target.received += size;
  if (!(*target.sink)(data, size)) {
    sinkFailed_ = true;
    return false;
  }
  return true;
}

int CurlRequest::perform(Method method, const std::string& url,
                         const std::vector<std::string>& headers, const std::string* body,
                         const BodySink& sink) {
  // Reset before anything can fail, so that an exchange that gets no handle does not show the
  // results of the one before.
  httpStatus_ = 0;
  bodyTooLarge_ = false;
  sinkFailed_ = false;
  // Opened by the first worker that asks (at start, once the login window has shown its first
  // frame), never on the UI thread.
  const kavo_curl::CurlFunctions* library = kavo_curl::Curl();
  if (!library) return kInitFailed;
  const kavo_curl::CurlFunctions& c = *library;
  CURL* curl = c.easy_init();
  if (!curl) return kInitFailed;

  // body is null for a GET; the cursor is read only by onRead, which is installed for POST alone.
  ReadCursor cursor{body, 0};
  WriteTarget target{this, &sink, 0};
  c.easy_setopt(curl, CURLOPT_URL, url.c_str());
  c.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, options_.protocols.c_str());
  // Following redirects is not switched on, so a 3xx reply completes the exchange and shows up in
  // httpStatus_.
  c.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, options_.protocols.c_str());
  // A body announced longer than the cap is refused before any of it is read.
  c.easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.maxBodyBytes));
  if (method == Method::kPost) {
    c.easy_setopt(curl, CURLOPT_POST, 1L);
    c.easy_setopt(curl, CURLOPT_READFUNCTION, &CurlCallbacks::onRead);
    c.easy_setopt(curl, CURLOPT_READDATA, &cursor);
    // No POSTFIELDS are set, so libcurl pulls the body through onRead; the size given here lets it
    // announce the length instead of sending chunks.
    c.easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
  } else if (method == Method::kPut) {
    // libcurl keeps this pointer without copying, so body must live until easy_perform returns.
    // The option also selects POST, which is why the verb is replaced by PUT below.
    c.easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    c.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    c.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
  }
  c.easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlCallbacks::onWrite);
  c.easy_setopt(curl, CURLOPT_WRITEDATA, &target);
  c.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // With 2, the certificate must also name the host being contacted.
  c.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.caFile.empty()) c.easy_setopt(curl, CURLOPT_CAINFO, options_.caFile.c_str());
  // Worker threads must not take signals for time-outs.
  c.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connectTimeout.count()));
  c.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.totalTimeout.count()));
  if (options_.stallTimeout.count() > 0) {
    c.easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    c.easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.stallTimeout.count()));
  }
  // Progress calls are off by default in libcurl; without this line the shutdown check in
  // onProgress would never run.
  c.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  c.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CurlCallbacks::onProgress);
  c.easy_setopt(curl, CURLOPT_XFERINFODATA, this);
  // POST and PUT still go through onProgress for the shutdown check but report no percentages.
  reportsProgress_ = method == Method::kGet && progress_;
  // Stays null without headers. libcurl does not copy the list when the option is set, so it may
  // be freed only after easy_perform.
  curl_slist* list = nullptr;
  for (const auto& line : headers) list = c.slist_append(list, line.c_str());
  c.easy_setopt(curl, CURLOPT_HTTPHEADER, list);

  CURLcode code = c.easy_perform(curl);
  // A body refused for its announced length never reaches onBody, so the flag is set here.
  if (code == CURLE_FILESIZE_EXCEEDED) bodyTooLarge_ = true;
  // A transfer that breaks after the status line leaves the status at 0.
  if (code == CURLE_OK) c.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &httpStatus_);
  c.slist_free_all(list);
  c.easy_cleanup(curl);
  return static_cast<int>(code);
}

bool CurlRequest::onProgress(long long total, long long now) {
  // Tested first, because the length may be unknown for the whole transfer and the next line would
  // then return early.
  if (options_.abortOnShutdown && net_shutdown::underWay()) return false;
  if (!reportsProgress_ || total <= 0) return true;
  double exact = static_cast<double>(now) / static_cast<double>(total) * 100.0;
  // The fraction is cut off: 999 of 1000 bytes give 99, and 100 appears only when all have
  // arrived. Repeated values are not reported again.
  int percent = std::clamp(static_cast<int>(exact), 0, 100);
  if (percent != lastPercent_) {
    lastPercent_ = percent;
    progress_(percent);
  }
  return true;
}
