#pragma once
// Our stand-in of the Qiracore cloud-phone library: one phone client per stream, speaking the
// phone link to the phones of the local service. Callbacks arrive on the client's own threads.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vendor/link/pc_devices.h"

namespace qiracore {

// Error codes of onError.
inline constexpr int kErrorToken = 196609;          // token expired or unknown
inline constexpr int kErrorConnect = 196610;        // the phone link cannot be reached
inline constexpr int kErrorSessionLimit = 196613;
inline constexpr int kErrorNotUsersPhone = 196615;
inline constexpr int kErrorProtocol = 196617;

// One picture: rows of width * 4 bytes, B,G,R,A, top row first.
struct VideoFrame {
  VideoFrame(int width, int height);
  int width;
  int height;
  std::unique_ptr<std::uint8_t[]> data;
  int size;
  int rotation;  // 0 when width < height (portrait), else 270
};

class VideoRenderSink {
 public:
  virtual ~VideoRenderSink() = default;
  virtual void onFrame(std::shared_ptr<VideoFrame> frame) = 0;
};

struct DeviceInfo {
  std::string name;
  std::string id;
};

class SessionObserver {
 public:
  virtual ~SessionObserver() = default;
  virtual void onWSStatus(const std::string& status) = 0;
  virtual void onConnected() = 0;
  virtual void onDisconnected() = 0;
  virtual void onClose() = 0;
  virtual void onRemoteRotation(int width, int height, int rotation) = 0;
  virtual void onClipboardMessage(const std::string& text) = 0;
  virtual void onFirstVideoFrame() = 0;
  virtual void onScreenshot(std::shared_ptr<VideoFrame> frame) = 0;
  virtual void onNetworkDelay(int ms) = 0;
  virtual void onIdleTimeout() = 0;
  virtual void onError(int code, const std::string& message) = 0;
  virtual void onCameraChanged(bool isFront, bool isOpen) = 0;
  virtual void onMicrophoneChanged(bool isOpen) = 0;
  virtual void onInjectVideoStreamResult(int action, int result, int code, const std::string& msg) = 0;
  virtual void onInjectVideoStats(const std::string& path) = 0;
  virtual void onVideoCaptureResult(int code, const std::string& msg) = 0;
  virtual void onAudioCaptureResult(int code, const std::string& msg) = 0;
  virtual void onImeInputState(bool isOpen, int option) = 0;
  virtual void onCommandResult(int result, const std::string& content) = 0;
};

// The start configuration, in the order the session fills it. resolution, frameRate and
// bitRate are the profile codes below.
struct SessionConfig {
  std::string padCode;
  std::string userId;  // the client id "pc_<machine>_<user>_<seq>"
  std::string token;
  std::string deviceId;
  int resolution = 15;
  int frameRate = 1;
  int bitRate = 3;
  int sessionSeconds = 259200;  // longest session
  int idleSeconds = 3600;       // the phone ends a session without input after this long
};

// Profile codes, those of the stream profiles: resolution 7 to 19 (15 720x1280, 12 540x960,
// 10 360x640, 9 288x512, ...), frame rate 1 to 9 (1 20 fps, 8 15 fps, 5 1 fps, ...), bit rate 1 to
// 15 (3 2000, 1 1000, 15 600, 13 200 kbps, ...). An unknown code reads as 720x1280, 20 fps or
// 2000 kbps.
struct VideoProfile {
  int width, height, fps, kbps;
};
VideoProfile profileOf(int resolution, int frameRate, int bitRate);

class PhoneClient {
 public:
  virtual ~PhoneClient() = default;
  virtual void start(const SessionConfig& config) = 0;
  virtual void stop() = 0;
  // Out of the sync group at once, for a caller that ends the client later on another thread:
  // the group's master changes made meanwhile all go over one link that stays, in the order made.
  virtual void leaveGroup() = 0;
  // Once these return, the old sink or observer is not called again (a call under way on
  // another thread has ended), unless they are called from that very callback.
  virtual void setVideoSink(VideoRenderSink* sink) = 0;
  virtual void setSessionObserver(SessionObserver* observer) = 0;
  virtual void sendMouseWheel(int action, int x, int y, int width, int height, int step) = 0;
  virtual void sendKey(int code) = 0;
  virtual void sendKeyAction(int action, int code) = 0;  // action 0 down, 1 up
  virtual void volumeUp() = 0;
  virtual void volumeDown() = 0;
  // action 0 down, 1 move, 2 up; x and y pixels in a touch area of width by height.
  virtual void sendTouch(int action, int x, int y, int width, int height) = 0;
  virtual void setVideoLevel(int resolution, int frameRate, int bitRate) = 0;
  // target false: into the phone's album; true: back to the PC through onScreenshot.
  virtual void screenshot(bool target) = 0;
  virtual void sendInputText(const std::string& text) = 0;
  virtual void enableAudio(bool enable) = 0;
  virtual void setBlow(bool on) = 0;
  virtual void shake() = 0;
  virtual void startVideoCapture(int level) = 0;
  virtual void stopVideoCapture() = 0;
  virtual void publishStream(int kind) = 0;  // 0 camera, 1 microphone
  virtual void unpublishStream(int kind) = 0;
  virtual void startAudioCapture(int level) = 0;
  virtual void stopAudioCapture() = 0;
  virtual int getCameraCount() = 0;
  virtual bool getCameraInfo(int index, std::string& name, std::string& id) = 0;
  virtual int getMicrophoneCount() = 0;
  virtual bool getMicrophoneInfo(int index, std::string& name, std::string& id) = 0;
};

// A PC camera or microphone that produces its own pictures or sound.
using GeneratedCamera = phonelink::GeneratedCamera;
using GeneratedMicrophone = phonelink::GeneratedMicrophone;

class QiracoreEngine {
 public:
  static QiracoreEngine* instance();
  // A new client, owned by the caller; null while the engine has no link address.
  PhoneClient* createPhoneClient();
  std::vector<DeviceInfo> getVideoDeviceList();
  std::vector<DeviceInfo> getAudioDeviceList();

  // The phone link's address; the build sets the default, an empty host or port 0 leaves the
  // engine without one.
  void setLinkAddress(const std::string& host, int port);
  // The PC's cameras and microphones (shared with the other libraries); the levels of the
  // capture calls index these lists.
  void installCameras(std::vector<GeneratedCamera> cameras);
  void installMicrophones(std::vector<GeneratedMicrophone> microphones);

  // Every client started from now on keeps its received video in "<padCode>-<n>.h264" there
  // (empty: none do).
  void recordStreamsTo(const std::string& folder);
  std::string recordFolder() const;

  struct Address {
    std::string host;
    int port = 0;
  };
  Address linkAddress() const;

 private:
  QiracoreEngine();
  mutable std::mutex lock_;
  Address address_;
  std::string recordFolder_;
};

class PhoneClientImpl;

// Group control of the phones in the service's event sync; called from the UI thread.
class GroupControl {
 public:
  static GroupControl* instance();
  bool isEventSync();
  bool isEventSyncMaster(const std::string& padCode);
  bool isEventSyncMasterEmpty();
  void setEventSyncMaster(const std::string& padCode);  // empty: no master
  void sendInputText(const std::string& podId, const std::string& text);
  void startVideoCapture(int level);
  void stopVideoCapture();

  // What the clients report of the sync their pads are in.
  void clientStarted(PhoneClientImpl* client);
  void clientEnded(PhoneClientImpl* client);
  void syncChanged(const std::string& padCode, bool on);
  void masterChanged(PhoneClientImpl* from, const std::string& master);

 private:
  PhoneClientImpl* clientOf(const std::string& padCode);
  PhoneClientImpl* anySyncClient();

  std::mutex lock_;
  std::vector<PhoneClientImpl*> clients_;
  std::vector<std::string> syncPods_;
  std::string master_;
};

}  // namespace qiracore
