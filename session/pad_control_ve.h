#pragma once
// The session of a Volcano phone over the Volcano engine: start, stop, mute and the small
// pass-throughs (pad_control_ve.cpp), the engine's callbacks and stream health
// (pad_control_ve_events.cpp), audio injection (pad_control_ve_injection.cpp), the idle
// auto-recycle time (pad_control_ve_recycle.cpp) and input (pad_control_ve_input.cpp). The
// object is its engine session's listener; while it holds a batch controller, the preview's
// mute, touches and keys go to that controller.
//
// Threads: the UI thread (window), video threads 15 to 18 (mute, preview starts and stops),
// worker thread 1 (injection checks), the macro replay thread (touches) and the engine's
// threads (callbacks). Starts and stops are serialised by startLock_, which makes a start's
// guard and its claim one step; no engine callback takes it. The session is shared with the
// engine and read under sessionLock_: a reader on any thread holds its own share while it calls
// the session, so a session retired and let go by the engine meanwhile stays alive until that
// call ends. Connected, starting, the sink and the health fields are atomic. The injection
// state lives under injectionLock_ and the auto-recycle state under recycleLock_. The touch
// slots belong to macro replay alone. Created only through a shared pointer: delayed work
// holds a weak one.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/config_records.h"
#include "platform/vendor/volcano/ve_engine.h"
#include "session/pad_base.h"

class KAVOBatchControl;
class VolcanoSessionWindow;
struct PadInfo;

// The snapshot of the idle auto-recycle time.
struct AutoRecycleStateSnapshot {
  enum State { kUnknown = 0, kPending = 1, kApplied = 2, kOverridden = 3, kFailed = 4 };
  enum Source { kSourceUnknown = 0, kSelf = 1, kExternal = 2 };
  int desiredSeconds = 0;
  int effectiveSeconds = 0;
  int state = kUnknown;
  int source = kSourceUnknown;
  std::uint64_t generation = 0;
};

// The Volcano stream profiles of the system configuration (four large levels, the preview),
// copied under its lock.
VideoStreamConfig getVolcanoStreamConfig();

// The engine's C strings may be null.
inline std::string engineText(const char* s) { return s ? std::string(s) : std::string(); }

class PadControlVe : public vecommon::ISessionListener,
                     public PadBase,
                     public std::enable_shared_from_this<PadControlVe> {
 public:
  // The token of the set the last start took.
  std::string heldToken() const {
    std::lock_guard<std::mutex> hold(startLock_);
    return token_;
  }
  PadControlVe(std::shared_ptr<PadInfo> device, std::shared_ptr<KAVOBatchControl> batch);
  ~PadControlVe() override;

  // The device's video thread: 15 + equipment id mod 4.
  int videoThread() const;

  // ---- PadBase ----
  void start2() override;
  void stop2() override;
  void pause2() override;
  void resume2() override;
  void enableVideo(bool) override {}
  void muteAudio(bool) override {}
  void setSessionTag(const std::string& tag) override;
  void setMuteState(bool muteVideo, bool muteAudio) override;
  void sendKeyCode(int code) override;
  void sendKeyCode(int, int) override {}
  void sendInputTxt(const std::string&) override {}
  void sendTouchEvent(int, int, int, int, int) override {}
  void shake() override {}
  void sendInputString(const std::string& text, bool alsoCopyToRemote) override;
  void copyToRemote(const std::string&) override {}
  void sendNormalizedTouch(int action, int pointerCount, float normX, float normY, int width, int height,
                           float pressure, int pointerId, const char* padCode) override;
  void sendNavigationKey(int type, const char* padCode) override;
  std::string describe() override { return std::string(); }
  void reconnect() override {}
  void restart() override {}
  void volumeDown() override;
  void volumeUp() override;
  void setQualityLevel(int level) override;
  void setCardPortrait(int portrait) override;
  void rebindDisplay() override {}
  bool resetPreview() override { return false; }

  // ---- own operations ----
  virtual void setExternalVideoSink(vecommon::VeExternalVideoSink* sink);
  void startNativeCanvasSession(std::uint64_t windowHandle);
  // The session now, or null; the caller's share keeps it alive while it uses it.
  std::shared_ptr<VolcanoEngineSession> getSession() const;
  void clearConnectedState();
  void setOrientationFlag(int value, bool forLargeWindow);
  int setVideoQuality(int profileId);
  void setRotation(int degrees);
  int screenshot(int target);
  void shake(int milliseconds);
  void startCamera();
  void stopCamera();
  void clearCardVideo();
  // The batch controller the preview streams through; null for a window's own session.
  KAVOBatchControl* batchControl() const { return batch_.get(); }
  void stopPreviewForCloudOperation(const std::string& padCode, const std::string& operation);

  bool isConnected() const { return connected_.load(); }
  int startingState() const { return starting_.load(); }
  int largeWindowOrientation() const { return largeOrientation_.load(); }
  int cardOrientation() const { return cardOrientation_.load(); }
  int healthState() const { return healthState_.load(); }
  int statsVerdict() const { return statsVerdict_.load(); }
  std::string sessionTag() const;
  // The configuration of the last start, for its layout and values.
  VolcanoSessionConfig sessionConfig() const;

  // ---- audio injection and microphone ----
  bool requestAudioInjection(bool enable);
  int sendAudioInjectionEventToRemote(int command, const char* filePath);
  int setAudioInjectionState(bool enabled);
  bool startVoice();
  bool stopVoice();
  bool audioInjectionActive() const;
  int audioInjectionTransition() const;

  // ---- idle auto-recycle ----
  bool setAutoRecycleTime(int seconds);
  bool queryAutoRecycleTime();
  AutoRecycleStateSnapshot getAutoRecycleState() const;
  void setAutoRecycleObserver(std::function<void(const AutoRecycleStateSnapshot&)> observer);
  int autoRecycleSecondsForStart() const;

  // ---- input ----
  void sendTouch(const VolcanoTouchPoint& point);
  void sendTouchDownUp(const VolcanoPackedTouch& touch);
  void sendTouchMove(const VolcanoMoveTouch& move);
  void sendMouseWheel(const VolcanoEngineSession::WheelRecord& wheel);
  void sendWindowsKey(int virtualKey, const void* unused, bool down);
  void sendInputText(const std::string& text, const std::string& podId);
  void applyInputMethodMode();

  // ---- vecommon::ISessionListener ----
  void onStartSuccess(int) override;
  void onStop() override;
  void onPodExited(int reason, const char* message) override;
  void onFirstAudioFrame(const char*) override;
  void onFirstVideoFrame(const char*) override;
  void onStreamHealthChanged(int state) override;
  void onRemoteAudioStartRequest() override;
  void onRemoteAudioStopRequest() override;
  void onVideoStats(const VolcanoVideoStats& stats) override;
  void onVideoStreamProfileChange(int a, int b, int c) override;
  void onScreenShot(int result, int, const char* url) override;
  void onError(int code, const char* message) override;
  void onWarning(int code, const char* message) override;
  void onRemoteRotation(int degrees) override;
  void onRemoteRotationMode(int mode) override;
  void onPadMessage(const char* text) override;
  void onPodJoined(const char* podId) override;
  void onAudioInjectionResponse(int result, const char* message) override;
  void onAudioInjectionStateChanged(const char* callUserId, bool state, int code, const char* message) override;
  void onGetAudioInjectionState(bool state, int code, const char* message) override;
  void onControlStateChanged(const char* userId, bool enable) override;
  void onEnableControlResult(int code, const ControlRequest& request, const char* message) override;
  void onAutoRecycleChanged(const char* callUserId, int code, int seconds) override;
  void onAutoRecycleQueryResult(int code, int seconds) override;

  // The health verdict of a statistics record: 0 healthy, 1 no-media, 2 decoder-zero,
  // 3 sdk-renderer-zero.
  static int statsVerdictOf(const VolcanoVideoStats& stats);

 private:
  struct TouchSlot {
    bool active = false;
    float x = 0;
    float y = 0;
  };

  const std::string& padCode() const;
  bool startable() const;
  bool hasToken() const;
  // Copies the type's credentials and the account id for a start. Under startLock_.
  void takeCredentials();
  // "pc_<machine id>_<user id>" of the logged-in user now.
  static std::string currentUserIdText();
  void buildUserIdText();
  std::string userIdText() const;
  vecommon::VeExternalVideoSink* defaultSink() const;
  VolcanoSessionWindow* volcanoWindow() const;
  bool createAndStart(std::uint64_t window, vecommon::VeExternalVideoSink* sink, bool external);
  // Stops and drops the engine session, if any: a session that failed is not left running
  // behind its successor. Under startLock_.
  void retireSession();
  void endSession(bool connected);

  // audio injection, under injectionLock_
  void beginAudioInjectionDisableLocked(bool success, const std::string& message);
  void finishAudioInjectionTransitionLocked(bool active, bool success, const std::string& message);
  void sendStartCommandLocked();
  void scheduleInjectionTask(int transition, bool timeout, int delayMs);
  void runInjectionCheck(int transition, std::uint64_t guard);
  void runInjectionTimeout(int transition, std::uint64_t guard);
  void resetAudioInjection();

  // auto-recycle
  void updateRecycle(int state, int source, int seconds, bool secondsCount);
  void restoreAutoRecycleOnJoin();

  std::atomic<int> startSeq_{0};
  TouchSlot slots_[5];
  mutable std::mutex tagLock_;
  std::string sessionTag_;
  std::atomic<int> largeOrientation_{1};
  std::atomic<int> cardOrientation_{1};
  const std::shared_ptr<PadInfo> device_;
  std::atomic<int> rotationResetFlag_{0};

  // Serialises starts and stops and guards the configuration and its texts. Never taken by an
  // engine callback: a stop holds it while it waits for the callbacks under way.
  mutable std::mutex startLock_;
  VolcanoSessionConfig config_;
  std::string accountId_, productId_, token_, ak_, sk_, podId_;
  mutable std::mutex userIdLock_;  // guards userIdText_, written by starts, read by callbacks
  std::string userIdText_;

  mutable std::mutex sessionLock_;  // guards session_ alone; held for no call into it
  std::shared_ptr<VolcanoEngineSession> session_;
  std::atomic<vecommon::VeExternalVideoSink*> externalSink_{nullptr};
  std::atomic<bool> connected_{false};
  std::atomic<int> starting_{0};  // 0 idle, 1 starting, 2 stopping
  std::atomic<int> healthState_{-1};
  std::atomic<int> statsVerdict_{-1};
  std::atomic<std::int64_t> lastStatsLogMs_{0};
  // The main window's batch preview, or null. Shared: a session the window leaves behind (or a
  // switch under way on a video thread) still calls it, stopped, after the window is gone.
  const std::shared_ptr<KAVOBatchControl> batch_;

  mutable std::mutex injectionLock_;
  int injectionTransition_ = 0;
  bool injectionActive_ = false;
  int injectionRetries_ = 0;
  bool pendingSuccess_ = true;
  std::string pendingMessage_;
  std::uint64_t injectionGuard_ = 0;  // raised to drop the delayed tasks made before

  std::atomic<int> desiredRecycleSeconds_{1800};
  mutable std::mutex recycleLock_;
  AutoRecycleStateSnapshot recycle_;
  std::function<void(const AutoRecycleStateSnapshot&)> recycleObserver_;
  bool recycleQueryPending_ = false;
  std::uint64_t recycleQueryGeneration_ = 0;
};
