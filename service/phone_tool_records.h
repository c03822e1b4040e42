#pragma once
// What the phone windows' tool routes keep: each phone's online-ADB state, and the bodies of
// the ADB and anti-fraud screenshot requests received, in order. One lock guards it all.
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace service {

struct PhoneToolRecords {
  std::mutex lock;
  std::map<std::string, bool> adbEnabled;  // pad code -> online ADB on
  std::vector<std::string> padAdbBodies;
  std::vector<std::string> openOnlineAdbBodies;
  std::vector<std::string> antiFraudScreenshotBodies;
};

}  // namespace service
