/*
 * Keeps the process's list of generated cameras and microphones, and runs a chosen one on its own
 * thread. Callers copy a device out of the list under the lock and build a CaptureThread from the
 * copy, so installing a new list does not disturb a running capture. The thread loops over
 * generate, encode, sink and sleep until the destructor sets the stop flag.
 */
#include "platform/vendor/link/pc_devices.h"

#include <chrono>
#include <vector>

#include "platform/vendor/link/aac.h"
#include "platform/vendor/link/h264_encoder.h"

namespace phonelink {

PcDevices& PcDevices::instance() {
  static PcDevices devices;
  return devices;
}

void PcDevices::installCameras(std::vector<GeneratedCamera> cameras) {
  std::lock_guard<std::mutex> hold(lock_);
  cameras_ = std::move(cameras);
}

void PcDevices::installMicrophones(std::vector<GeneratedMicrophone> microphones) {
  std::lock_guard<std::mutex> hold(lock_);
  microphones_ = std::move(microphones);
}

std::vector<DeviceName> PcDevices::cameras() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<DeviceName> out;
  for (const auto& c : cameras_) out.push_back(c.info);
  return out;
}

std::vector<DeviceName> PcDevices::microphones() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<DeviceName> out;
  for (const auto& m : microphones_) out.push_back(m.info);
  return out;
}

bool PcDevices::camera(int index, GeneratedCamera& out) const {
  std::lock_guard<std::mutex> hold(lock_);
  if (index < 0 || index >= static_cast<int>(cameras_.size())) return false;
  out = cameras_[static_cast<std::size_t>(index)];
  return true;
}

bool PcDevices::microphone(int index, GeneratedMicrophone& out) const {
  std::lock_guard<std::mutex> hold(lock_);
  if (index < 0 || index >= static_cast<int>(microphones_.size())) return false;
  out = microphones_[static_cast<std::size_t>(index)];
  return true;
}

CaptureThread::CaptureThread(GeneratedCamera camera, Sink sink) {
  thread_ = std::thread([this, camera = std::move(camera), sink = std::move(sink)] {
    // Clearing the low bit makes each side even, as the encoder requires: 321 becomes 320. The
    // buffer and stride below use the encoder's rounded size.
    H264Encoder encoder(camera.width & ~1, camera.height & ~1, camera.fps, 800);
    if (!encoder.ok() || !camera.draw) return;
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(encoder.width()) * encoder.height() * 4);
    const auto started = std::chrono::steady_clock::now();
    // Whole microseconds: 15 fps gives 66666.
    const auto interval = std::chrono::microseconds(1000000 / std::max(1, camera.fps));
    for (std::int64_t i = 0; !stop_; ++i) {
      camera.draw(picture.data(), encoder.width() * 4, i);
      std::string unit;
      bool key = false;
      std::uint64_t pts = static_cast<std::uint64_t>(i) * interval.count();
      if (encoder.encode(picture.data(), encoder.width() * 4, i, false, unit, key)) sink(std::move(unit), pts);
      // The deadline counts from the start, not from now, so time spent drawing and encoding does
      // not add up from picture to picture.
      std::this_thread::sleep_until(started + interval * (i + 1));
    }
  });
}

CaptureThread::CaptureThread(GeneratedMicrophone microphone, Sink sink) {
  thread_ = std::thread([this, microphone = std::move(microphone), sink = std::move(sink)] {
    AacEncoder encoder(microphone.sampleRate, 1);
    if (!encoder.ok() || !microphone.fill) return;
    const std::size_t chunk = 1024;
    std::vector<std::int16_t> samples(chunk);
    const auto started = std::chrono::steady_clock::now();
    for (std::int64_t first = 0; !stop_; first += chunk) {
      microphone.fill(samples.data(), chunk, first);
      std::vector<std::string> frames;
      encoder.encode(samples.data(), chunk, frames);
      for (auto& f : frames) sink(std::move(f), 0);
      // Derived from the total sample count, so rounding does not accumulate: at 44100 Hz the
      // first 1024 samples end at 23219 microseconds.
      std::this_thread::sleep_until(
          started + std::chrono::microseconds((first + chunk) * 1000000 / microphone.sampleRate));
    }
  });
}

// The thread reads stop_ once per round, so joining can take the rest of a round, sleep and sink
// call included. It must not run on the capture thread itself, which cannot join itself.
CaptureThread::~CaptureThread() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

}  // namespace phonelink
