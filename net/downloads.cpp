// File and picture downloads of the API manager.
#include <cstring>
#include <system_error>

#include "core/log.h"
#include "net/http_manager.h"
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

bool looksLikeImage(const std::string& body) {
  static const unsigned char kPng[] = {0x89, 0x50, 0x4E, 0x47};
  static const unsigned char kJpegE0[] = {0xFF, 0xD8, 0xFF, 0xE0};
  static const unsigned char kJpegE1[] = {0xFF, 0xD8, 0xFF, 0xE1};
  if (body.size() < 4) return false;
  return std::memcmp(body.data(), kPng, 4) == 0 || std::memcmp(body.data(), kJpegE0, 4) == 0 ||
         std::memcmp(body.data(), kJpegE1, 4) == 0;
}

void fail(const HttpFailureCallback& failure, int code, const std::wstring& message) {
  if (failure) failure(code, message);
}

}  // namespace

void HttpManager::http_download(const std::string& url, const std::filesystem::path& target,
                                HttpProgressCallback progress, HttpFileCallback success,
                                HttpFailureCallback failure) {
  post(nextDownloadThread(), url, [this, url, target, progress = std::move(progress),
                                   success = std::move(success), failure = std::move(failure)] {
    doDownload(url, target, progress, success, failure);
  });
}

void HttpManager::http_download_image(const std::string& url, const std::filesystem::path& target,
                                      HttpFileCallback success, HttpFailureCallback failure,
                                      bool screenshot, int orientation) {
  post(nextDownloadThread(), url, [this, url, target, success = std::move(success),
                                   failure = std::move(failure), screenshot,
                                   logo = options_.logoPath, orientation] {
    doDownloadImage(url, target, success, failure, screenshot, logo, orientation);
  });
}

// A non-2xx status, a broken transfer or an incomplete write is a failure; the target is
// replaced only by a complete body.
void HttpManager::http_download_sync(const std::string& url, const std::filesystem::path& target,
                                     HttpFileCallback success, HttpFailureCallback failure) {
  doDownload(url, target, {}, success, failure);
}

void HttpManager::doDownload(const std::string& url, const std::filesystem::path& target,
                             const HttpProgressCallback& progress, const HttpFileCallback& success,
                             const HttpFailureCallback& failure) {
  CurlRequest request(progress, options_.download);
  std::string body;
  int code = request.get(url, headerLines(HeaderSet::kDownload, HeaderValues::current()), body);
  if (net_session::tokenExpired()) return;
  if (code != 0) {
    kavo::error("HttpManager::doDownload failed ret={} url={}", code, maskUrlForLog(url));
    fail(failure, code, kDownloadFailed);
    return;
  }
  if (!isSuccessStatus(request.httpStatus())) {
    kavo::error("HttpManager::doDownload failed status={} url={}", request.httpStatus(), maskUrlForLog(url));
    fail(failure, static_cast<int>(request.httpStatus()), kDownloadFailed);
    return;
  }
  if (writeFileAtomically(target, body) != FileWriteResult::kOk) {
    fail(failure, -1, kWriteFailed);
    return;
  }
  if (success) success(target);
}

void HttpManager::doDownloadImage(const std::string& url, const std::filesystem::path& target,
                                  const HttpFileCallback& success, const HttpFailureCallback& failure,
                                  bool screenshot, const std::filesystem::path& logoPath,
                                  int orientation) {
  CurlRequest request({}, options_.download);
  std::string body;
  int code = request.get(url, headerLines(HeaderSet::kBasic, HeaderValues::current()), body);
  if (net_session::tokenExpired()) return;
  if (code != 0) {
    fail(failure, code, kImageRequestFailed);
    return;
  }
  if (!isSuccessStatus(request.httpStatus())) {
    fail(failure, static_cast<int>(request.httpStatus()), kImageRequestFailed);
    return;
  }
  if (screenshot) {
    std::error_code ignored;
    std::filesystem::create_directories(options_.screenshotDir, ignored);
    std::filesystem::path written;
    if (composeScreenshotWithLogo(body, logoPath, target, written, orientation)) {
      if (success) success(written);
    } else {
      fail(failure, -5, kScreenshotFailed);
    }
    return;
  }
  if (!looksLikeImage(body)) {
    fail(failure, -4, kImageInvalid);
    return;
  }
  switch (writeFileAtomically(target, body)) {
    case FileWriteResult::kOpenFailed:
      fail(failure, -2, kImageOpenFailed);
      return;
    case FileWriteResult::kWriteFailed:
      fail(failure, -3, kImageWriteFailed);
      return;
    case FileWriteResult::kOk:
      if (success) success(target);
      return;
  }
}
