#pragma once
// The PC's cameras and microphones as the vendor libraries see them: devices that make their
// own pictures or sound (installed by whoever runs the program, tests among them), and a
// capture running one of them on a thread of its own, encoding what it makes (H.264 or AAC).
// The list is the process's, as the PC's devices are.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace phonelink {

struct DeviceName {
  std::string name;
  std::string id;
};

struct GeneratedCamera {
  DeviceName info;
  int width = 320, height = 240, fps = 15;
  std::function<void(std::uint8_t* bgra, int stride, std::int64_t frameIndex)> draw;
};

struct GeneratedMicrophone {
  DeviceName info;
  int sampleRate = 44100;
  std::function<void(std::int16_t* samples, std::size_t count, std::int64_t firstSample)> fill;
};

class PcDevices {
 public:
  static PcDevices& instance();
  void installCameras(std::vector<GeneratedCamera> cameras);
  void installMicrophones(std::vector<GeneratedMicrophone> microphones);
  std::vector<DeviceName> cameras() const;
  std::vector<DeviceName> microphones() const;
  // The device at the index; false when there is none.
  bool camera(int index, GeneratedCamera& out) const;
  bool microphone(int index, GeneratedMicrophone& out) const;

 private:
  mutable std::mutex lock_;
  std::vector<GeneratedCamera> cameras_;
  std::vector<GeneratedMicrophone> microphones_;
};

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

}  // namespace phonelink
