#pragma once
// The API manager the window tests use: the in-process local service as its base, short
// time-outs so a test that loses its answer fails quickly, screenshots under the data folder.
// The time-outs stretch with the tests' deadline factor: an answer that was only slow on a busy
// machine or under the race detector must not turn into a network failure.
#include <chrono>
#include <filesystem>
#include <memory>

#include "net/http_manager.h"
#include "service/service.h"
#include "tests/support/deadline.h"

inline std::unique_ptr<HttpManager> makeTestHttpManager(const service::Service& service,
                                                        const std::filesystem::path& screenshotDir) {
  HttpManagerOptions options;
  options.apiBaseUrl = service.apiBaseUrl();
  options.api.connectTimeout = test_support::stretched(std::chrono::seconds(5));
  options.api.totalTimeout = test_support::stretched(std::chrono::seconds(5));
  options.screenshotDir = screenshotDir;
  return std::make_unique<HttpManager>(options);
}
