/*
 * Runs a generated camera or microphone on its own thread: each pass has the source fill a buffer,
 * encodes it, hands what the encoder yields to the sink and sleeps until the next due time. Both
 * loops run until the destructor sets stop_ and joins, so whatever the sink uses must live until
 * then.
 */
#include "platform/vendor/qiracore/capture_thread.h"

#include <chrono>
#include <vector>

#include "platform/vendor/link/aac.h"
#include "platform/vendor/link/h264_encoder.h"

namespace qiracore {

CaptureThread::CaptureThread(GeneratedCamera camera, Sink sink) {
  thread_ = std::thread([this, camera = std::move(camera), sink = std::move(sink)] {
    // Clearing the lowest bit makes both sides even: 721 becomes 720.
    phonelink::H264Encoder encoder(camera.width & ~1, camera.height & ~1, camera.fps, 800);
    if (!encoder.ok() || !camera.draw) return;
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(encoder.width()) * encoder.height() * 4);
    const auto started = std::chrono::steady_clock::now();
    const auto interval = std::chrono::microseconds(1000000 / std::max(1, camera.fps));
    for (std::int64_t i = 0; !stop_; ++i) {
      camera.draw(picture.data(), encoder.width() * 4, i);
      std::string unit;
      bool key = false;
      std::uint64_t pts = static_cast<std::uint64_t>(i) * interval.count();
      if (encoder.encode(picture.data(), encoder.width() * 4, i, false, unit, key)) sink(std::move(unit), pts);
      // Due times count from the start, so the time spent drawing and encoding does not add up: at
      // 30 fps the interval is 33333 us and the third picture's wait ends at 99999 us.
      std::this_thread::sleep_until(started + interval * (i + 1));
    }
  });
}

CaptureThread::CaptureThread(GeneratedMicrophone microphone, Sink sink) {
  thread_ = std::thread([this, microphone = std::move(microphone), sink = std::move(sink)] {
    phonelink::AacEncoder encoder(microphone.sampleRate, 1);
    if (!encoder.ok() || !microphone.fill) return;
    const std::size_t chunk = 1024;
    std::vector<std::int16_t> samples(chunk);
    const auto started = std::chrono::steady_clock::now();
    for (std::int64_t first = 0; !stop_; first += chunk) {
      microphone.fill(samples.data(), chunk, first);
      std::vector<std::string> frames;
      encoder.encode(samples.data(), chunk, frames);
      for (auto& f : frames) sink(std::move(f), 0);
      std::this_thread::sleep_until(
          started + std::chrono::microseconds((first + chunk) * 1000000 / microphone.sampleRate));
    }
  });
}

CaptureThread::~CaptureThread() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

}  // namespace qiracore
