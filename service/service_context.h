#pragma once
// What every route handler of one running service shares.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

#include "service/file_store.h"
#include "service/service_state.h"
#include "service/switches.h"

namespace service {

class ServiceContext {
 public:
  explicit ServiceContext(std::filesystem::path filesFolder) : files_(std::move(filesFolder)) {}

  ServiceState& state() { return state_; }
  Switches& switches() { return switches_; }
  FileStore& files() { return files_; }

  // A route file's own record of this service (what it received, what it serves), made on
  // first use. T must be default-constructible and guard itself across threads.
  template <typename T>
  T& store() {
    std::lock_guard<std::mutex> guard(storesLock_);
    auto& slot = stores_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

 private:
  ServiceState state_;
  Switches switches_;
  FileStore files_;
  std::mutex storesLock_;
  std::map<std::type_index, std::shared_ptr<void>> stores_;
};

}  // namespace service
