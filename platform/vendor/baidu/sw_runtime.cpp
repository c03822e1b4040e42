/*
 * Keeps one started flag for the whole process behind a mutex: init sets it and logs on every
 * call, deinit clears it and logs only when it was set, and isInitialized reads it.
 */
#include "platform/vendor/baidu/sw_runtime.h"

#include "platform/base/log_sink.h"

SWRuntime* SWRuntime::getInstance() {
  static SWRuntime runtime;
  return &runtime;
}

void SWRuntime::init(int mode, const std::string& logDir) {
  std::lock_guard<std::mutex> hold(lock_);
  initialized_ = true;
  nbase::Log(nbase::LogLevel::kDebug, "SWRuntime::init mode=" + std::to_string(mode) + " logDir=" + logDir);
}

void SWRuntime::deinit() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!initialized_) return;
  initialized_ = false;
  nbase::Log(nbase::LogLevel::kDebug, "SWRuntime::deinit");
}

bool SWRuntime::isInitialized() const {
  std::lock_guard<std::mutex> hold(lock_);
  return initialized_;
}
