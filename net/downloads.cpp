// File and picture downloads of the API manager.
#include <cstring>
#include <system_error>

#include "core/log.h"
#include "net/http_manager.h"
#include "net/images_in_flight.h"
#include "net/part_file.h"
#include "net/request_headers.h"
#include "net/session_access.h"
#include "net/url_text.h"
#include "platform/win/atomic_file.h"

namespace {

const std::wstring kWriteFailed = L"写入文件失败";
const std::wstring kDownloadFailed = L"文件下载失败";
const std::wstring kImageRequestFailed = L"图片网络请求失败";
const std::wstring kImageOpenFailed = L"图片缓存打开失败";
const std::wstring kImageWriteFailed = L"图片缓存写入失败";
const std::wstring kImageInvalid = L"图片响应格式不支持或内容无效";
const std::wstring kScreenshotFailed = L"截图保存失败，请检查图片、Logo资源及截图目录权限";

bool isSuccessStatus(long status) { return status >= 200 && status <= 299; }

bool looksLikeImage(const std::string& body) {  // the first four bytes suffice
  static const unsigned char kPng[] = {0x89, 0x50, 0x4E, 0x47};
  static const unsigned char kJpegE0[] = {0xFF, 0xD8, 0xFF, 0xE0};
  static const unsigned char kJpegE1[] = {0xFF, 0xD8, 0xFF, 0xE1};
  // memcmp reads four bytes, so a shorter body has to be refused first.
  if (body.size() < 4) return false;
  return std::memcmp(body.data(), kPng, 4) == 0 || std::memcmp(body.data(), kJpegE0, 4) == 0 ||
         std::memcmp(body.data(), kJpegE1, 4) == 0;
}

// Calling an empty std::function throws, so an absent callback is skipped.
void fail(const HttpFailureCallback& failure, int code, const std::wstring& message) {
  if (failure) failure(code, message);
}

}  // namespace

void HttpManager::http_download(const std::string& url, const std::filesystem::path& target,
                                HttpProgressCallback progress, HttpFileCallback success,
                                HttpFailureCallback failure) {
  // The task runs after this call has returned, so it takes copies of url and target and owns the
  // callbacks.
  post(nextDownloadThread(), url, [this, url, target, progress = std::move(progress),
                                   success = std::move(success), failure = std::move(failure)] {
    doDownload(url, target, progress, success, failure);
  });
}

void HttpManager::http_download_image(const std::string& url, const std::filesystem::path& target,
                                      HttpFileCallback success, HttpFailureCallback failure,
                                      bool screenshot, int orientation) {
  // Screenshots are not shared: two requests for the same url and target are two downloads. Both
  // the logo path and the orientation are fixed when the task is posted.
  if (screenshot) {
    post(nextDownloadThread(), url, [this, url, target, success = std::move(success),
                                     failure = std::move(failure), logo = options_.logoPath, orientation] {
      doDownloadScreenshot(url, target, success, failure, logo, orientation);
    });
    return;
  }
  // The target is part of the key, so one picture wanted in two places is downloaded twice.
  const std::string key = url + '\n' + target.string();
  auto entry = images_->join(key, std::move(success), std::move(failure));
  // Without an entry this call posts no task; its callbacks have already been handed to join and
  // are left to the download that holds the key.
  if (!entry) return;
  // Whether the task runs or is dropped unrun (shutdown, the manager gone), the key is free
  // again once the task is gone; a dropped one answers none of its waiters.
  auto release = std::shared_ptr<void>(nullptr, [images = images_, key, entry](void*) { images->finish(key, entry); });
  // release looks unused but must stay captured: destroying its last copy is what calls finish.
  // After a normal run finish is thus called a second time with the same key and entry, and it has
  // to tolerate that. When the token has expired, doDownloadImage calls neither callback and
  // release alone frees the key.
  post(nextDownloadThread(), url, [this, url, target, key, entry, release] {
    doDownloadImage(
        url, target,
        [&](const std::filesystem::path& written) {
          // finish is evaluated once, before the first callback runs, so the loop works on a list
          // already taken out.
          for (const auto& [success, failure] : images_->finish(key, entry)) {
            if (success) success(written);
          }
        },
        [&](int code, const std::wstring& message) {
          for (const auto& [success, failure] : images_->finish(key, entry)) fail(failure, code, message);
        });
  });
}

// A non-2xx status, a broken transfer or an incomplete write is a failure; the target is
// replaced only by a complete body.
void HttpManager::http_download_sync(const std::string& url, const std::filesystem::path& target,
                                     HttpFileCallback success, HttpFailureCallback failure) {
  // Runs on the caller's thread, so whichever callback is due has run by the time this returns.
  doDownload(url, target, {}, success, failure);
}

// Streams the body into a part file and commits it only after every check has passed. The failure
// code tells the stage: -1 for local file trouble, libcurl's own code for a broken transfer (28
// for a time-out), or the HTTP status, such as 404.
void HttpManager::doDownload(const std::string& url, const std::filesystem::path& target,
                             const HttpProgressCallback& progress, const HttpFileCallback& success,
                             const HttpFailureCallback& failure) {
  PartFile part(target);
  if (!part.open()) {
    kavo::error("HttpManager::doDownload cannot write beside the target url={}", maskUrlForLog(url));
    fail(failure, -1, kWriteFailed);
    return;
  }
  // No part file outlives a failed download: the caller may look for it at once.
  const auto failed = [&part, &failure](int code, const std::wstring& message) {
    part.discard();
    fail(failure, code, message);
  };
  CurlRequest request(progress, options_.download);
  int code = request.get(url, headerLines(HeaderSet::kDownload, HeaderValues::current()),
                         [&part](const char* data, std::size_t size) { return part.write(data, size); });
  // Once the session's token has expired neither callback runs, even if the whole body arrived,
  // and the target stays as it was. Callers must not count on an answer.
  if (net_session::tokenExpired()) return;
  // A refused piece also makes libcurl return CURLE_WRITE_ERROR, so this test has to precede the
  // one on code, or a full disk would be reported as a failed transfer.
  if (request.sinkFailed()) {
    kavo::error("HttpManager::doDownload write failed url={}", maskUrlForLog(url));
    failed(-1, kWriteFailed);
    return;
  }
  // Only the log tells this apart from other broken transfers. The code is CURLE_FILESIZE_EXCEEDED
  // when the length was announced, and CURLE_WRITE_ERROR when the cap was passed on the way.
  if (request.bodyTooLarge()) {
    kavo::error("HttpManager::doDownload refused: body over {} bytes url={}", options_.download.maxBodyBytes,
                maskUrlForLog(url));
    failed(code, kDownloadFailed);
    return;
  }
  if (code != 0) {
    kavo::error("HttpManager::doDownload failed ret={} url={}", code, maskUrlForLog(url));
    failed(code, kDownloadFailed);
    return;
  }
  // libcurl returns 0 for a 404 too, and the part file then holds the error page; this check keeps
  // it from replacing the target.
  if (!isSuccessStatus(request.httpStatus())) {
    kavo::error("HttpManager::doDownload failed status={} url={}", request.httpStatus(), maskUrlForLog(url));
    failed(static_cast<int>(request.httpStatus()), kDownloadFailed);
    return;
  }
  if (!part.commit()) {
    kavo::error("HttpManager::doDownload could not put the file in place url={}", maskUrlForLog(url));
    failed(-1, kWriteFailed);
    return;
  }
  if (success) success(target);
}

// Follows the steps of doDownload with the image options and the basic headers, and adds a look at
// the content. Its local failures have codes of their own: -2 when the part file cannot be opened,
// -3 when writing or committing fails, -4 when the content is no accepted picture.
void HttpManager::doDownloadImage(const std::string& url, const std::filesystem::path& target,
                                  const HttpFileCallback& success, const HttpFailureCallback& failure) {
  PartFile part(target);
  if (!part.open()) {
    fail(failure, -2, kImageOpenFailed);
    return;
  }
  const auto failed = [&part, &failure](int code, const std::wstring& message) {
    part.discard();
    fail(failure, code, message);
  };
  CurlRequest request({}, options_.image);
  int code = request.get(url, headerLines(HeaderSet::kBasic, HeaderValues::current()),
                         [&part](const char* data, std::size_t size) { return part.write(data, size); });
  if (net_session::tokenExpired()) return;
  // Comes before the test on code for the same reason as in doDownload.
  if (request.sinkFailed()) {
    failed(-3, kImageWriteFailed);
    return;
  }
  if (code != 0) {
    if (request.bodyTooLarge()) {
      kavo::error("HttpManager::doDownloadImage refused: body over {} bytes url={}", options_.image.maxBodyBytes,
                  maskUrlForLog(url));
    }
    failed(code, kImageRequestFailed);
    return;
  }
  if (!isSuccessStatus(request.httpStatus())) {
    failed(static_cast<int>(request.httpStatus()), kImageRequestFailed);
    return;
  }
  // A reply with status 200 can still carry text instead of a picture. Checking before the commit
  // keeps an earlier picture at the target.
  if (!looksLikeImage(part.head(4))) {
    failed(-4, kImageInvalid);
    return;
  }
  if (!part.commit()) {
    failed(-3, kImageWriteFailed);
    return;
  }
  if (success) success(target);
}

// The picture is composed in memory: its body is bounded by the image cap, which the
// composition's own limit matches.
void HttpManager::doDownloadScreenshot(const std::string& url, const std::filesystem::path& target,
                                       const HttpFileCallback& success, const HttpFailureCallback& failure,
                                       const std::filesystem::path& logoPath, int orientation) {
  CurlRequest request({}, options_.image);
  std::string body;
  int code = request.get(url, headerLines(HeaderSet::kBasic, HeaderValues::current()), body);
  if (net_session::tokenExpired()) return;
  // A body over the cap ends here as well, so a truncated picture never reaches the composition.
  if (code != 0) {
    fail(failure, code, kImageRequestFailed);
    return;
  }
  if (!isSuccessStatus(request.httpStatus())) {
    fail(failure, static_cast<int>(request.httpStatus()), kImageRequestFailed);
    return;
  }
  std::error_code ignored;
  // An error here is not reported by itself; the result of the composition below decides between
  // success and failure.
  std::filesystem::create_directories(options_.screenshotDir, ignored);
  std::filesystem::path written;
  if (composeScreenshotWithLogo(body, logoPath, target, written, orientation)) {
    // The caller gets the path the composition filled in, which need not be target.
    if (success) success(written);
  } else {
    fail(failure, -5, kScreenshotFailed);
  }
}
