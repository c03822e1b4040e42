#pragma once
// The verification codes the service has sent, shared by the route files that send codes and
// those that check them. Reached through ServiceContext::store<SmsCodes>(); guarded by its lock.
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <utility>

namespace service {

class SmsCodes {
 public:
  // A new six-digit code for the phone and purpose; replaces the one sent before.
  std::string issue(const std::string& phone, int smsType) {
    std::lock_guard<std::mutex> guard(lock_);
    std::uniform_int_distribution<int> digits(0, 999999);
    std::string code = std::to_string(digits(random_));
    code.insert(0, 6 - code.size(), '0');
    codes_[{phone, smsType}] = code;
    return code;
  }

  // True when the code is the last one sent to the phone for the purpose; a code serves once.
  bool consume(const std::string& phone, int smsType, const std::string& code) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = codes_.find({phone, smsType});
    if (found == codes_.end() || code.empty() || found->second != code) return false;
    codes_.erase(found);
    return true;
  }

 private:
  std::mutex lock_;
  std::mt19937 random_{std::random_device{}()};
  std::map<std::pair<std::string, int>, std::string> codes_;
};

}  // namespace service
