#pragma once
// A generated PC camera or microphone running on a thread of its own, encoding what it makes
// (H.264 or AAC) and handing each unit to its sink.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/vendor/qiracore/qiracore.h"

namespace qiracore {

class CaptureThread {
 public:
  // Called on the capture thread for each encoded unit; ptsUs for camera pictures.
  using Sink = std::function<void(std::string unit, std::uint64_t ptsUs)>;
  CaptureThread(GeneratedCamera camera, Sink sink);
  CaptureThread(GeneratedMicrophone microphone, Sink sink);
  ~CaptureThread();

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace qiracore
