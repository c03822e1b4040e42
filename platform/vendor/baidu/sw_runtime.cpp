#include "platform/vendor/baidu/sw_runtime.h"

#include "core/log.h"

SWRuntime* SWRuntime::getInstance() {
  static SWRuntime runtime;
  return &runtime;
}

void SWRuntime::init(int mode, const std::string& logDir) {
  std::lock_guard<std::mutex> hold(lock_);
  initialized_ = true;
  kavo::debug("SWRuntime::init mode={} logDir={}", mode, logDir);
}

void SWRuntime::deinit() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!initialized_) return;
  initialized_ = false;
  kavo::debug("SWRuntime::deinit");
}

bool SWRuntime::isInitialized() const {
  std::lock_guard<std::mutex> hold(lock_);
  return initialized_;
}
