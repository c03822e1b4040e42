/*
 * Generates a 440 Hz tone as sound input and draws a moving clip as camera pictures, so capture
 * code can run without hardware. The tone is pushed: openStream stores the format and the
 * callback, startStream launches a thread that calls it, and stopStream joins that thread. The
 * clip is pulled: a read on an opened camera draws the next picture. Tests set failures and watch
 * counters through the State they share with either object.
 */
#include "capture_test_support.h"

#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace video_test {
namespace {

constexpr int kClipWidth = 640, kClipHeight = 480, kClipFps = 25;

}  // namespace

// The thread uses this object's members, so it has to be joined before they go; destroying a
// std::thread that is still joinable would end the process.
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
  // bufferMs is a plain int read on this thread, so set it before the start; callbackDelayMs is
  // atomic and may change while the tone runs.
  thread_ = std::thread([this] {
    std::vector<std::int16_t> buffer(frames_ * static_cast<unsigned long>(channels_));
    // Counts on across buffers, so the sine has no jump where one buffer ends and the next begins.
    std::int64_t sample = 0;
    while (!stop_) {
      for (unsigned long i = 0; i < frames_; ++i, ++sample) {
        const double t = static_cast<double>(sample) / rate_;
        // A peak of 8000 out of 32767 is about 0.24 of full scale.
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
  // The flag is looked at between buffers, so the join waits for a callback under way. The
  // callback must not call this itself: a thread cannot join itself.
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

struct ClipCamera::Pictures {
  bool opened = false;
  int next = 0;  // the picture the next read draws
  cv::Mat drawn;
  cv::Mat scaled;
};

ClipCamera::ClipCamera(std::shared_ptr<State> state)
    : state_(std::move(state)), pictures_(std::make_unique<Pictures>()) {}

// Defined here because unique_ptr needs the complete Pictures type to delete it, and the header
// only declares it.
ClipCamera::~ClipCamera() = default;

bool ClipCamera::open(int) {
  pictures_->opened = !state_->failOpen;
  pictures_->next = 0;
  return pictures_->opened;
}

bool ClipCamera::isOpened() const { return !state_->unplugged && pictures_->opened; }

// A clip takes no format: the camera keeps its own, as a camera refusing the request does.
bool ClipCamera::set(int, double) { return false; }

double ClipCamera::get(int property) const {
  if (property == cv::CAP_PROP_FRAME_WIDTH) return kClipWidth;
  if (property == cv::CAP_PROP_FRAME_HEIGHT) return kClipHeight;
  if (property == cv::CAP_PROP_FPS) return kClipFps;
  return 0;
}

bool ClipCamera::read(CameraFrame& frame) {
  ++state_->reads;
  if (!pictures_->opened) return false;
  const int n = pictures_->next++;
  cv::Mat& drawn = pictures_->drawn;
  drawn.create(kClipHeight, kClipWidth, CV_8UC3);
  // Eight bars that step one place every picture, and a white square that crosses them.
  static const cv::Scalar bars[] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                    {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
  const int barWidth = kClipWidth / 8;
  // Bars are 80 pixels wide. Picture 0 starts with bars[0] at the left and picture 1 with bars[1],
  // so the colours move one place left.
  for (int i = 0; i < 8; ++i) drawn.colRange(i * barWidth, (i + 1) * barWidth).setTo(bars[(i + n) % 8]);
  const int side = kClipHeight / 8;
  // The square is 60 pixels wide and x wraps at 580, which keeps it inside the picture: picture 72
  // puts it at 576, picture 73 at 584 % 580 = 4.
  drawn(cv::Rect((n * 8) % (kClipWidth - side), (kClipHeight - side) / 2, side, side)).setTo(cv::Scalar::all(255));
  const cv::Mat* shown = &drawn;
  if (state_->scaleTo > 0) {
    cv::resize(drawn, pictures_->scaled, cv::Size(state_->scaleTo, state_->scaleTo * 3 / 4));
    shown = &pictures_->scaled;
  }
  // The data pointer leads into a Mat kept in pictures_, which the next read draws over.
  frame = {shown->data, shown->cols, shown->rows, shown->channels(), shown->step};
  return true;
}

void ClipCamera::release() { pictures_->opened = false; }

}  // namespace video_test
