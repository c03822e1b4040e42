#pragma once
// A worker thread that registers itself under a fixed id, so code that posts to a thread id
// (the UI loop is 0, the workers above it) finds it in tests and benchmarks.
#include <string>

#include "platform/base/framework_thread.h"
#include "platform/base/thread_registry.h"

namespace test_support {

class IdThread : public nbase::FrameworkThread {
 public:
  explicit IdThread(int id) : nbase::FrameworkThread("test thread " + std::to_string(id)), id_(id) {}
  ~IdThread() override { Stop(); }

 protected:
  void Init() override { nbase::RegisterThread(id_); }
  void Cleanup() override { nbase::UnregisterThread(); }

 private:
  int id_;
};

}  // namespace test_support
