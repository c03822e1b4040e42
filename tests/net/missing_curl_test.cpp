// Where libcurl cannot be used, every request fails the way a transfer that cannot start fails,
// the process goes on, and the reason is logged once. The check runs in a child process that
// finds a libcurl.so.4 without libcurl's calls before the real one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "net/curl_request.h"
#include "platform/base/log_sink.h"
#include "platform/curl/curl_library.h"
#include "platform/oss/oss_client.h"

namespace {

// The child's exit codes, one per fault, so that a failure names what went wrong.
enum ChildOutcome { kFine = 0, kOpened = 2, kRequested = 3, kUploaded = 4, kLogged = 5 };

int requestsWithoutTheLibrary() {
  std::mutex lock;
  std::vector<std::string> errors;
  nbase::SetLogSink([&](nbase::LogLevel level, const std::string& line) {
    std::lock_guard<std::mutex> hold(lock);
    if (level == nbase::LogLevel::kError) errors.push_back(line);
  });
  if (kavo_curl::Curl()) return kOpened;
  for (int i = 0; i < 2; ++i) {
    CurlRequest request;
    std::string reply;
    if (request.get("https://127.0.0.1:1/", {}, reply) != CurlRequest::kInitFailed ||
        request.post("https://127.0.0.1:1/", {}, "{}", reply) != CurlRequest::kInitFailed) {
      return kRequested;
    }
  }
  oss::OssClient client("oss.example.com", {"id", "secret", ""}, {});
  oss::PutObjectRequest put("bucket", "userFile/a.bin", std::make_shared<std::istringstream>("bytes"));
  const oss::PutObjectOutcome outcome = client.PutObject(put);
  if (outcome.isSuccess() || outcome.errorMessage() != "libcurl cannot be opened") return kUploaded;
  nbase::SetLogSink(nullptr);
  if (errors.size() != 1 || errors[0].find("libcurl.so.4 has no") == std::string::npos) return kLogged;
  return kFine;
}

TEST(MissingCurlLibrary, RequestsFailWithoutACrashAndTheReasonIsLoggedOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child is this program started again, with the stand-in first on the library path.
  const char* before = std::getenv("LD_LIBRARY_PATH");
  const std::string kept = before ? before : "";
  setenv("LD_LIBRARY_PATH", (std::string(KAVO_MISSING_CURL_DIR) + (before ? ":" + kept : "")).c_str(), 1);
  EXPECT_EXIT(std::exit(requestsWithoutTheLibrary()), testing::ExitedWithCode(kFine), "");
  if (before) {
    setenv("LD_LIBRARY_PATH", kept.c_str(), 1);
  } else {
    unsetenv("LD_LIBRARY_PATH");
  }
}

}  // namespace
