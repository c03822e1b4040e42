#pragma once
// How the replacement routes name the new pad code of an oversold phone, as tests switch it:
// "object" {"newPadCode": code}, "nested" {"newInstanceCode": "", "result": {"padCode": code}},
// "array" [{"taskId": 1}, {"newPadCode": code}], "absent" (no data), "string" (data is the code).
// A ServiceContext store; thread-safe.
#include <mutex>
#include <string>

namespace service {

class ReplacementSwitches {
 public:
  void setShape(std::string shape) {
    std::lock_guard<std::mutex> guard(lock_);
    shape_ = std::move(shape);
  }
  std::string shape() const {
    std::lock_guard<std::mutex> guard(lock_);
    return shape_;
  }

 private:
  mutable std::mutex lock_;
  std::string shape_ = "object";
};

}  // namespace service
