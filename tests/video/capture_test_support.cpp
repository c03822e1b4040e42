#include "capture_test_support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace video_test {

ToneInput::~ToneInput() {
  stopStream();
}

int ToneInput::initialize() {
  if (state_->failInitialize) return state_->failInitialize;
  ++state_->initialized;
  return 0;
}

int ToneInput::terminate() {
  ++state_->terminated;
  return 0;
}

const char* ToneInput::errorText(int code) { return code ? "Test input failure" : "Success"; }

int ToneInput::openStream(int, int channels, double sampleRate, unsigned long framesPerBuffer, double,
                          Callback callback) {
  if (state_->failOpen) return state_->failOpen;
  callback_ = std::move(callback);
  channels_ = channels;
  rate_ = sampleRate;
  frames_ = framesPerBuffer;
  return 0;
}

int ToneInput::startStream() {
  if (state_->failStart) return state_->failStart;
  stop_ = false;
  thread_ = std::thread([this] {
    std::vector<std::int16_t> buffer(frames_ * static_cast<unsigned long>(channels_));
    std::int64_t sample = 0;
    while (!stop_) {
      for (unsigned long i = 0; i < frames_; ++i, ++sample) {
        const double t = static_cast<double>(sample) / rate_;
        const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * t));
        for (int c = 0; c < channels_; ++c) buffer[i * channels_ + c] = v;
      }
      callback_(buffer.data(), frames_);
      ++state_->callbacks;
      if (int delay = state_->callbackDelayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      std::this_thread::sleep_for(std::chrono::milliseconds(state_->bufferMs));
    }
  });
  return 0;
}

int ToneInput::stopStream() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  return 0;
}

int ToneInput::closeStream() { return 0; }

std::string runCommand(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

std::filesystem::path testClip() {
  static const std::filesystem::path clip = [] {
    auto path = std::filesystem::temp_directory_path() /
                ("kavo-camera-clip-" + std::to_string(::getpid()) + ".avi");
    runCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=25 -t 2 -c:v mjpeg -q:v 4 '" +
               path.string() + "'");
    return path;
  }();
  return clip;
}

struct ClipCamera::Capture {
  cv::VideoCapture capture;
  cv::Mat scaled;
};

ClipCamera::ClipCamera(std::shared_ptr<State> state) : state_(std::move(state)), capture_(std::make_unique<Capture>()) {}

ClipCamera::~ClipCamera() = default;

bool ClipCamera::open(int) {
  if (state_->failOpen) return false;
  return capture_->capture.open(testClip().string(), cv::CAP_FFMPEG);
}

bool ClipCamera::isOpened() const { return !state_->unplugged && capture_->capture.isOpened(); }

// A clip takes no format: the camera keeps its own, as a camera refusing the request does.
bool ClipCamera::set(int, double) { return false; }

double ClipCamera::get(int property) const { return capture_->capture.get(property); }

bool ClipCamera::read(cv::Mat& frame) {
  ++state_->reads;
  if (!capture_->capture.read(frame)) {
    // Played in a loop, as a camera never ends.
    capture_->capture.set(cv::CAP_PROP_POS_FRAMES, 0);
    if (!capture_->capture.read(frame)) return false;
  }
  if (state_->scaleTo > 0) {
    cv::resize(frame, capture_->scaled, cv::Size(state_->scaleTo, state_->scaleTo * 3 / 4));
    frame = capture_->scaled;
  }
  return true;
}

void ClipCamera::release() { capture_->capture.release(); }

}  // namespace video_test
