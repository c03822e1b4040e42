#pragma once
// A numbered worker: a framework thread that registers under its id while it runs.
#include <cstdint>
#include <string>

#include "platform/base/framework_thread.h"

class MiscThread : public nbase::FrameworkThread {
 public:
  MiscThread(std::int32_t id, std::string name) : nbase::FrameworkThread(std::move(name)), id_(id) {}
  ~MiscThread() override = default;

  std::int32_t id() const { return id_; }

 protected:
  void Init() override;
  void Cleanup() override;

 private:
  std::int32_t id_;
};
