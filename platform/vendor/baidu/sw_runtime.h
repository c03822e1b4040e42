#pragma once
// The Baidu player runtime. Started once per process with the folder its log goes to; the
// players of the Baidu phones need it running.
#include <mutex>
#include <string>

class SWRuntime {
 public:
  static SWRuntime* getInstance();

  // mode is the program's fixed 1; logDir the folder of the program's logs.
  void init(int mode, const std::string& logDir);
  // Ends the runtime; a second call does nothing.
  void deinit();
  bool isInitialized() const;

 private:
  SWRuntime() = default;

  mutable std::mutex lock_;
  bool initialized_ = false;
};
