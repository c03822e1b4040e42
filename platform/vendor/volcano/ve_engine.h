#pragma once
// Our stand-in of the Volcano cloud-phone engine over the phone link: sessions, batch preview
// objects and event sync. Callbacks run on the engine's threads. Once a detaching call returns
// (a listener or sink set to null, unsubscribe, removePods, stop, stopSession, stopEventSync),
// nothing reaches the old listener or sink, unless that call came from the callback itself.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/vendor/volcano/ve_records.h"

// Error codes of onError.
inline constexpr int kVeErrorIdle = 30008003;
inline constexpr int kVeErrorPhoneOff = 30008009;
inline constexpr int kVeErrorToken = 30008001;
inline constexpr int kVeErrorNotUsersPhone = 30008005;
inline constexpr int kVeErrorProtocol = 30008007;
inline constexpr int kVeErrorSessionLimit = 196613;
inline constexpr int kVeErrorConnect = 30008010;
// Batch pods.
inline constexpr int kVePodLeft = 22000001;
inline constexpr int kVeWarningSlow = 56010017;
// A delay report from this many milliseconds on makes a batch pod warn.
inline constexpr int kVeSlowDelayMs = 100;

// Stream profiles: id -> picture; unknown ids stream 720 x 1280 at 20 fps.
struct VeProfile {
  int id, width, height, fps, kbps;
};
VeProfile veProfile(int profileId);

namespace vecommon {

class VeVideoFrame {
 public:
  virtual ~VeVideoFrame() = default;
  virtual std::int64_t timestampUs() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual int rotation() const = 0;
  // Plane 0: B,G,R,A, 4 bytes a pixel.
  virtual const std::uint8_t* data(int plane) const = 0;
  virtual int stride(int plane) const = 0;
  // The picture at width x height into dst (B,G,R,A rows of width * 4 bytes, room for 256
  // bytes more; bottom row first when bottomUp), turned to colour once from the decoded
  // picture. False when the frame cannot give it: read plane 0 instead.
  virtual bool copyScaled(std::uint8_t* /*dst*/, int /*width*/, int /*height*/, bool /*bottomUp*/) const {
    return false;
  }
};

class VeExternalVideoSink {
 public:
  virtual ~VeExternalVideoSink() = default;
  // The frame is valid only during the call.
  virtual void onFrame(VeVideoFrame* frame) = 0;
  // Whether a frame arriving now would be shown; the engine drops a frame the sink would
  // drop before it converts the frame or hands it to another thread.
  virtual bool wantsFrame() { return true; }
};

// The session listener; operations without a use in the program keep these empty bodies.
class ISessionListener {
 public:
  virtual ~ISessionListener() = default;
  virtual void onStartSuccess(int) {}
  virtual void onStop() {}
  virtual void onPodExited(int, const char*) {}
  virtual void onFirstAudioFrame(const char*) {}
  virtual void onFirstVideoFrame(const char*) {}
  virtual void onStreamHealthChanged(int) {}
  virtual void onRemoteAudioStartRequest() {}
  virtual void onRemoteAudioStopRequest() {}
  virtual void onVideoStats(const VolcanoVideoStats&) {}
  virtual void onVideoStreamProfileChange(int, int, int) {}
  virtual void onScreenShot(int, int, const char*) {}
  virtual void onError(int, const char*) {}
  virtual void onWarning(int, const char*) {}
  virtual void onRemoteRotation(int) {}
  virtual void onRemoteRotationMode(int) {}
  virtual void onPadMessage(const char*) {}
  virtual void onPodJoined(const char*) {}
  virtual void onAudioInjectionResponse(int, const char*) {}
  virtual void onAudioInjectionStateChanged(const char*, bool, int, const char*) {}
  virtual void onGetAudioInjectionState(bool, int, const char*) {}
  virtual void onControlStateChanged(const char*, bool) {}
  struct ControlRequest {
    const char* userId;
    bool enable;
  };
  virtual void onEnableControlResult(int, const ControlRequest&, const char*) {}
  virtual void onAutoRecycleChanged(const char*, int, int) {}
  virtual void onAutoRecycleQueryResult(int, int) {}
};

class BatchControlListener {
 public:
  virtual ~BatchControlListener() = default;
  virtual void onBatchPodStartResult(int code, int detail, const std::vector<const char*>& podIds) = 0;
  virtual void onBatchStateChanged(int) {}
  virtual void onPodJoin(const char* podId) = 0;
  virtual void onFirstVideoFrameArrived(const char* podId, int videoStreamProfile) = 0;
  virtual void onStop(const char* podId) = 0;
  virtual void onError(const char* podId, int code, const char* message) = 0;
  virtual void onWarning(const char* podId, int code, const char* message) = 0;
  virtual void onPodStatistics(const char*, int) {}
};

class BatchControl {
 public:
  virtual ~BatchControl() = default;
  virtual int start(int mode) = 0;
  virtual int startPods(const std::vector<std::string>& podIds, int mode) = 0;
  virtual int joinPods(const std::vector<std::string>& podIds) = 0;
  virtual int addPods(const VolcanoPreviewBatchConfig& config) = 0;
  virtual int removePods(const std::vector<std::string>& podIds) = 0;
  virtual bool hasPod(const char* podId) = 0;
  virtual void* findPod(const char* podId) = 0;
  // 1 joined, 3 joined and needing no restart after leaving; 0 not joined.
  virtual int getPodState(const char* podId) = 0;
  virtual int subscribe(const char* podId) = 0;
  virtual int unsubscribe(const char* podId) = 0;
  virtual bool isSubscribed(const char* podId) = 0;
  virtual bool isAutoSubscribe(const char* podId) = 0;
  virtual int setVideoSink(const char* podId, VeExternalVideoSink* sink) = 0;
  virtual void setListener(BatchControlListener* listener) = 0;
  virtual int sendKeyCode(const char* podId, int keyCode, int down) = 0;
  virtual int sendTouchRecord(const char* podId, const VolcanoPackedTouch& touch) = 0;
  virtual int sendTouchMove(const char* podId, const VolcanoMoveTouch& move) = 0;
  // 1: asynchronous; nothing may be called on the object afterwards.
  virtual int stop(int mode) = 0;
};

struct SyncFailure {
  std::string podId;
  int code;
};

class IEventSyncListener {
 public:
  virtual ~IEventSyncListener() = default;
  virtual void onEventSyncError(int code, const char* message, const char* podId) = 0;
  virtual void onEventSyncResult(int code, const std::vector<SyncFailure>& failures) = 0;
  virtual void onMasterJoined() = 0;
  virtual void onTargetJoined(const char* podId) = 0;
  virtual void onTargetDropped(const char* podId) = 0;
  virtual void onEventSyncStatistics(int) {}
};

}  // namespace vecommon

// One engine session, driven through these operations.
class VolcanoEngineSession {
 public:
  virtual ~VolcanoEngineSession() = default;
  virtual int startSession() = 0;
  virtual int stopSession() = 0;
  // 0 not started, then the health states: 1 disconnected, 2 connecting, 3 connected,
  // 4 reconnecting, 5 reconnected, 6 lost, 7 failed.
  virtual int connectionState() = 0;
  virtual void setLevel(int level) = 0;
  virtual void setAudioPaused(bool paused) = 0;
  virtual void setVideoPaused(bool paused) = 0;
  virtual void startAudioCapture() = 0;
  virtual void stopAudioCapture() = 0;
  virtual void startCameraCapture() = 0;
  virtual void stopCameraCapture() = 0;
  virtual int sendAndroidKey(int keyCode, bool down) = 0;
  virtual int sendKeyCodeEvent(int keyCode) = 0;
  virtual int sendPackedTouch(const VolcanoPackedTouch& touch) = 0;
  virtual int sendMoveTouch(const VolcanoMoveTouch& move) = 0;
  virtual int sendTouchPoint(const VolcanoTouchPoint& point) = 0;
  struct WheelRecord {
    std::int32_t x, y, delta;
  };
  virtual int sendWheel(const WheelRecord& wheel) = 0;
  virtual int inputTextRecordForPod(const VolcanoTextRecord& text, const char* podId) = 0;
  virtual int inputTextRecord(const VolcanoTextRecord& text) = 0;
  virtual int copyTextToRemoteForPod(const char* text, const char* podId) = 0;
  virtual int copyTextToRemote(const char* text) = 0;
  virtual void setOptionA(bool on) = 0;
  virtual void setOptionB(bool on) = 0;
  virtual void setOptionC(bool on) = 0;
  virtual void setOptionD(int value) = 0;
  virtual int setAutoRecycleSeconds(int seconds) = 0;
  virtual int queryAutoRecycleSeconds() = 0;
  virtual void raiseVolume() = 0;
  virtual void lowerVolume() = 0;
  virtual void setOptionE(int value) = 0;
  virtual void rotate(int degrees, int reserved) = 0;
  // 0: the picture comes back as a download address; 1: into the phone's album.
  virtual int takeScreenshot(int target) = 0;
  virtual void shakeDevice(int milliseconds) = 0;
  virtual int sendAudioInjectionEvent(int command, const char* filePath) = 0;
  virtual int setAudioInjectionEnabled(bool enabled) = 0;
  virtual int queryAudioInjectionState() = 0;
  virtual int setLocalInputMethod(bool local) = 0;
  virtual int enableControl(const char* userId, bool enable) = 0;
  virtual void setVideoSink(vecommon::VeExternalVideoSink* sink) = 0;
  virtual int switchProfile(int profileId) = 0;
};

class VeCloudRender {
 public:
  virtual ~VeCloudRender() = default;
  virtual int init(const char* accountId, int value) = 0;
  // Writes the engine's log, "verender_<date>.log", into the folder.
  virtual void setLogConfig(int enabled, const char* folder) = 0;
  virtual VolcanoEngineSession* createSession(const VolcanoSessionConfig& config,
                                              vecommon::ISessionListener* listener) = 0;
  // A share in a session the engine still has (null for one it let go): a client that uses its
  // session on several threads keeps it alive through this while a call is under way, even
  // after the engine let it go.
  virtual std::shared_ptr<VolcanoEngineSession> shareSession(VolcanoEngineSession* session) = 0;
  virtual vecommon::BatchControl* createBatchControl(const VolcanoPreviewBatchConfig& config) = 0;
  virtual bool startEventSync(const VolcanoBatchControlParams& params, vecommon::IEventSyncListener* listener) = 0;
  virtual void stopEventSync() = 0;
  virtual int getEventSyncStatus() = 0;  // 2 while event sync runs
  virtual bool setEventSyncMaster(VolcanoEngineSession* session) = 0;
  // The phone link's address; the build sets the default, tests set their own.
  virtual void setLinkAddress(const std::string& host, int port) = 0;
  // Sessions created from now on keep their received video in "<pod>-<n>.h264" there, for
  // another decoder to check (empty: none do).
  virtual void recordStreamsTo(const std::string& folder) = 0;
};

VeCloudRender* CreateVeCloudRenderX();
// The link address that engines created from now on start with; the build's until a program
// that was pointed at another service sets its own at start-up.
void SetVeCloudRenderLinkAddress(const std::string& host, int port);
