#pragma once
// The phone client behind qiracore::PhoneClient: one link connection, its decoding, the PC
// capture it publishes, and the callbacks.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <mutex>

#include "platform/vendor/link/callback_slot.h"
#include "platform/vendor/link/connection.h"
#include "platform/vendor/link/picture_relay.h"
#include "platform/vendor/qiracore/qiracore.h"

namespace phonelink {
class CaptureThread;
class H264Decoder;
class StreamRecorder;
}

namespace qiracore {

// A phone's screenshot is decoded only when its PNG header declares a size within these bounds
// (no phone screen comes near them).
inline constexpr std::uint32_t kMaxScreenshotSide = 8192;
inline constexpr std::uint64_t kMaxScreenshotPixels = 4096ull * 4096ull;
// True for a PNG whose header declares a size within the bounds.
bool pngSizeAllowed(const std::string& png);
// A PNG as a frame of B,G,R,A rows; null when it does not decode or is out of bounds.
std::shared_ptr<VideoFrame> framePng(const std::string& png);

class PhoneClientImpl : public PhoneClient {
 public:
  PhoneClientImpl(std::string host, int port);
  ~PhoneClientImpl() override;

  void start(const SessionConfig& config) override;
  void stop() override;
  void leaveGroup() override;
  void setVideoSink(VideoRenderSink* sink) override { sink_.set(sink); }
  void setSessionObserver(SessionObserver* observer) override { observer_.set(observer); }
  void sendMouseWheel(int action, int x, int y, int width, int height, int step) override;
  void sendKey(int code) override;
  void sendKeyAction(int action, int code) override;
  void volumeUp() override;
  void volumeDown() override;
  void sendTouch(int action, int x, int y, int width, int height) override;
  void setVideoLevel(int resolution, int frameRate, int bitRate) override;
  void screenshot(bool target) override;
  void sendInputText(const std::string& text) override;
  void enableAudio(bool enable) override;
  void setBlow(bool on) override;
  void shake() override;
  void startVideoCapture(int level) override;
  void stopVideoCapture() override;
  void publishStream(int kind) override;
  void unpublishStream(int kind) override;
  void startAudioCapture(int level) override;
  void stopAudioCapture() override;
  int getCameraCount() override;
  bool getCameraInfo(int index, std::string& name, std::string& id) override;
  int getMicrophoneCount() override;
  bool getMicrophoneInfo(int index, std::string& name, std::string& id) override;

  const std::string& padCode() const { return padCode_; }
  // Sends when the link is up; dropped otherwise.
  void send(const phonelink::Message& message);

 private:
  void onMessage(phonelink::Message&& message);
  void onClosed(phonelink::ErrorKind kind, const std::string& why);
  void endWith(phonelink::ErrorKind kind, const std::string& message);
  // Converts a picture and hands it to the sink (relay thread).
  void draw(const phonelink::DecodedPicture& decoded);
  template <typename F>
  void observe(F&& f) {
    observer_.call(f);
  }

  const std::string host_;
  const int port_;
  std::string padCode_;
  phonelink::CallbackSlot<SessionObserver> observer_;
  phonelink::CallbackSlot<VideoRenderSink> sink_;

  std::mutex lock_;  // guards connection_
  std::unique_ptr<phonelink::Connection> connection_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> ended_{false};  // the stream ended and said so
  bool firstFrame_ = false;           // reader thread only
  std::unique_ptr<phonelink::H264Decoder> decoder_;  // reader thread only
  phonelink::DecodedPicture decoded_;                  // reader thread only
  std::unique_ptr<phonelink::StreamRecorder> recorder_;  // set by start, then reader thread only
  int screenWidth_ = 0, screenHeight_ = 0;           // reader thread only

  std::mutex captureLock_;  // guards the two captures
  std::unique_ptr<phonelink::CaptureThread> camera_;
  std::unique_ptr<phonelink::CaptureThread> microphone_;
  std::atomic<bool> cameraPublished_{false};
  std::atomic<bool> microphonePublished_{false};

  phonelink::BgraConverter converter_;  // relay thread only
  phonelink::Picture picture_;          // relay thread only
  // Last: it stops drawing before the fields it draws with go.
  phonelink::PictureRelay relay_{[this](const phonelink::DecodedPicture& decoded, std::int64_t) { draw(decoded); }};
};

}  // namespace qiracore
