#pragma once
// The session of a Qiracore phone over the Qiracore library: start, stop and the vendor's
// connection events (pad_control_qir.cpp), input (pad_control_qir_input.cpp), and the PC's
// camera and microphone, device lists and screenshots (pad_control_qir_media.cpp).
//
// Threads: start, stop2, setVideoLevel and the window's tool actions run on the UI thread;
// vendor events on the client's threads; input also on the macro replay thread. What may wait
// on the phone (input, levels, a client's end, which may wait for a connect) goes through the
// session's client queue in order, so neither the UI thread nor the macro replay waits for a
// phone that stops reading. `running` and `status` are atomic. The client pointer is swapped
// only by start and read under clientLock_; the local media state is behind mediaLock_. The claim on the PC's devices is GlobalData's
// CaptureClaim, tested and taken in one step.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vendor/qiracore/qiracore.h"
#include "session/pad_base.h"
#include "session/send_queue.h"

struct PadInfo;
class TelemetryReporter;

class PadControlQir : public qiracore::SessionObserver, public PadBase {
 public:
  // Stream quality: the vendor's profile codes of a level and its name in telemetry.
  struct Quality {
    int res;
    int fps;
    int bitrate;
    const char* name;
  };
  // Levels 0 to 4; any other level is taken as 1.
  static Quality qualityOf(int level);

  explicit PadControlQir(std::shared_ptr<PadInfo> padInfo);
  // The play events go to the given reporter instead of the process-wide one.
  PadControlQir(std::shared_ptr<PadInfo> padInfo, TelemetryReporter& telemetry);
  ~PadControlQir() override;

  // PadBase
  void start2() override;
  void stop2() override;
  void pause2() override;
  void resume2() override;
  void enableVideo(bool enable) override;
  void muteAudio(bool mute) override;
  void setMuteState(bool muteVideo, bool muteAudio) override;
  void sendKeyCode(int code) override;
  void sendKeyCode(int action, int code) override;
  void sendInputTxt(const std::string& text) override;
  void sendTouchEvent(int action, int x, int y, int width, int height) override;
  void shake() override;
  void sendNormalizedTouch(int action, int pointerCount, float normX, float normY, int width, int height,
                           float pressure, int pointerId, const char* padCode) override;
  void sendNavigationKey(int type, const char* padCode) override;
  void volumeDown() override;
  void volumeUp() override;
  void setCardPortrait(int portrait) override;
  void rebindDisplay() override;
  bool resetPreview() override;

  // Own operations.
  void start();
  bool isRunning() const { return running.load(); }
  int state() const { return status.load(); }  // 0 idle, 1 starting, 2 stopping
  std::uint64_t startSeq() const { return seq.load(); }
  int cardOrientation() const { return cardPortrait.load(); }
  qiracore::VideoRenderSink* getDisplay();
  void setVideoSink(qiracore::VideoRenderSink* sink);
  void setVideoLevel(int level);
  void stopBatchPreview() {}

  bool canSendInteractiveInput(const std::string& source);
  // Only the first pointer is sent; ids may be null.
  bool sendTouchEventMulti(int action, int pointerCount, const int* xs, const int* ys, const int* ids, int width,
                           int height);
  void sendMouseWheel(int action, int x, int y, int width, int height, int step);

  void startVideoCapture(int level);
  void stopVideoCapture();
  bool startAudioCapture(int level);
  void stopAudioCapture();
  void publishStream(int kind);
  void unPublishStream(int kind);
  std::vector<qiracore::DeviceInfo> getVideoDevices();
  std::vector<qiracore::DeviceInfo> getAudioDevices();
  void refreshVideoDeviceCache();
  void refreshAudioDeviceCache();
  void screenshot(bool target);
  void setBlow(bool on);

  // qiracore::SessionObserver
  void onWSStatus(const std::string& status) override;
  void onConnected() override;
  void onDisconnected() override;
  void onClose() override;
  void onRemoteRotation(int width, int height, int rotation) override;
  void onClipboardMessage(const std::string& text) override;
  void onFirstVideoFrame() override;
  void onScreenshot(std::shared_ptr<qiracore::VideoFrame> frame) override;
  void onNetworkDelay(int ms) override;
  void onIdleTimeout() override;
  void onError(int code, const std::string& message) override;
  void onCameraChanged(bool isFront, bool isOpen) override;
  void onMicrophoneChanged(bool isOpen) override;
  void onInjectVideoStreamResult(int action, int result, int code, const std::string& msg) override;
  void onInjectVideoStats(const std::string& path) override;
  void onVideoCaptureResult(int code, const std::string& msg) override;
  void onAudioCaptureResult(int code, const std::string& msg) override;
  void onImeInputState(bool isOpen, int option) override;
  void onCommandResult(int result, const std::string& content) override;

  // Writes a frame of B,G,R,A rows as "<folder><compact local time>.png" (red and blue in
  // their PNG places); a name already taken gets "_1", "_2"... Returns the path, empty on failure.
  static std::string saveScreenshot(const qiracore::VideoFrame& frame, const std::string& folder);

 private:
  // A camera or microphone request last applied, for the 2000 ms duplicate rule.
  struct RequestFilter {
    bool seen = false;
    bool open = false;
    std::int64_t timeMs = 0;
  };

  std::shared_ptr<qiracore::PhoneClient> currentClient() const;
  // Runs the call with the current client (none: nothing) on the client queue; any thread.
  void toClient(std::function<void(qiracore::PhoneClient&)> call);
  // Detaches the client's observer and sink here, and ends it (its PC capture too when
  // captured) on the client queue.
  void endClient(std::shared_ptr<qiracore::PhoneClient> c, bool captured);
  const std::string& padCode() const;
  bool startable() const;
  void endSession();  // running false, status 0, the claim given back, capture state reset
  void resetCaptureState();
  void resetRequestFilters();
  // The duplicate rule; remembers an applied request. False: ignore it (delta filled in).
  bool acceptRequest(RequestFilter& filter, bool isOpen, std::int64_t now, std::int64_t& delta);
  void releaseClaimedDevices();
  void fadeCard(bool visible);
  void refreshDeviceCache(bool video);
  std::int64_t elapsedMs() const;
  void* displayForLog();

  TelemetryReporter& telemetry;
  std::atomic<int> cardPortrait{1};
  const std::shared_ptr<PadInfo> padInfo;
  std::atomic<bool> running{false};
  std::atomic<int> status{0};
  std::atomic<std::int64_t> startTimeMs{0};
  std::atomic<std::uint64_t> seq{0};
  std::atomic<std::int64_t> connectTimeMs{0};

  std::mutex mediaLock_;  // everything below to the client
  RequestFilter cameraRequest;
  RequestFilter microphoneRequest;
  bool videoCapturing = false;
  bool audioCapturing = false;
  bool videoPublished = false;
  bool audioPublished = false;
  std::vector<qiracore::DeviceInfo> cameraList;
  std::vector<qiracore::DeviceInfo> microphoneList;

  mutable std::mutex clientLock_;
  std::shared_ptr<qiracore::PhoneClient> client;

  SendQueue clientQueue_;  // the calls to the client, in order
};
