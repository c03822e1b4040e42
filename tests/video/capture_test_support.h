#pragma once
// Stand-ins for the PC's microphone and camera that keep their libraries' contracts: a tone
// generator in place of PortAudio's input stream (its stop waits for a callback under way),
// and a clip drawn in the process, played as a camera.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "video/audio_input.h"
#include "video/camera_source.h"

namespace video_test {

class ToneInput : public AudioInput {
 public:
  // What the test watches and switches; shared so it outlives the input given away.
  struct State {
    std::atomic<int> initialized{0}, terminated{0};
    std::atomic<int> callbacks{0};
    int failInitialize = 0, failOpen = 0, failStart = 0;  // error codes to answer with
    bool noDevice = false;
    int bufferMs = 2;  // pause between buffers: faster than real time
    std::atomic<int> callbackDelayMs{0};
  };
  explicit ToneInput(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ~ToneInput() override;

  int initialize() override;
  int terminate() override;
  const char* errorText(int code) override;
  int defaultInputDevice() override { return state_->noDevice ? kNoDevice : 0; }
  double defaultLowInputLatency(int) override { return 0.01; }
  int openStream(int device, int channels, double sampleRate, unsigned long framesPerBuffer, double latency,
                 Callback callback) override;
  int startStream() override;
  int stopStream() override;
  int closeStream() override;

 private:
  std::shared_ptr<State> state_;
  Callback callback_;
  int channels_ = 0;
  double rate_ = 0;
  unsigned long frames_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A 640 x 480, 25 fps camera whose B,G,R pictures are colour bars and a square that move from
// one picture to the next, without end.
class ClipCamera : public CameraSource {
 public:
  struct State {
    bool failOpen = false;
    std::atomic<bool> unplugged{false};  // isOpened turns false
    int scaleTo = 0;  // when above 0, frames come at this width (and 3/4 of it high)
    std::atomic<int> reads{0};
  };
  explicit ClipCamera(std::shared_ptr<State> state);
  ~ClipCamera() override;
  bool open(int index) override;
  bool isOpened() const override;
  bool set(int property, double value) override;
  double get(int property) const override;
  bool read(CameraFrame& frame) override;
  void release() override;

 private:
  struct Pictures;
  std::shared_ptr<State> state_;
  std::unique_ptr<Pictures> pictures_;
};

// Runs a command and returns what it printed on standard output.
std::string runCommand(const std::string& command);

}  // namespace video_test
