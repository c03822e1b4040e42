#pragma once
// The phone window of a Volcano-hosted phone (supplier types "2" and "4"): the phone's large
// stream drawn by the window's renderer into the input overlay, with the tool column, navigation
// keys, key-mapping editor, macro bar, sync indicator, save mode and ADB panel. One window per
// device, filed in the registry under ("PadFormVE", equipment id). The window adopts the
// device's session that the main window keeps for its card. UI thread unless a line says
// otherwise.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "keymap/key_map_item.h"
#include "phone/adb_panel.h"
#include "phone/multi_touch_tracker.h"
#include "phone/pad_form_base.h"
#include "phone/toolbar_form.h"
#include "phone/ve_input_geometry.h"
#include "session/volcano_session_window.h"

class D3dRenderer;
class PadControlVe;
class PadView;
struct AutoRecycleStateSnapshot;
class VolcanoEngineSession;
struct VolcanoMoveTouch;
struct VolcanoPackedTouch;

namespace vecommon {
class VeExternalVideoSink;
}

namespace ui {
class Box;
class Control;
class Label;
class VideoBoxEx;
struct EventArgs;
}  // namespace ui

// The profile id of a large-stream quality level 0..3 in the Volcano stream configuration; a
// level outside that range is logged and read as 1.
int GetVolcanoLargeStreamProfileId(int level);

class PadFormVE : public PadFormBase, public VolcanoSessionWindow {
 public:
  static constexpr const wchar_t* kClassName = L"PadFormVE";

  // ---- Structure, life, size, stream, failures, messages (pad_form_ve*.cpp of the window) ----
  static constexpr int kRenderModeExternal = 0;
  static constexpr int kRenderModeShared = 1;
  static constexpr int kIdleTimeoutCode = 30008003;
  static constexpr int kReconnectGraceMs = 5000;
  static constexpr int kSaveModeExitWindowMs = 60000;
  static constexpr int kNoFrameCheckMs = 15000;

  // The opening road passes portrait 1. A window without a record shows and sends nothing.
  explicit PadFormVE(std::shared_ptr<PadInfo> pad = nullptr, int portrait = 1, PhoneWindowServices services = {});
  ~PadFormVE() override;

  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"pad_form.xml"; }
  ui::Control* CreateControl(const std::wstring& pstrClass) override;
  void InitWindow() override;
  LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  void OnFinalMessage(HWND hWnd) override;

  // Registers the window's opener with the cards and its stream-first close with the batch
  // operations (the application's start, and tests).
  static void registerWithPhoneWindows();
  // The card's open action for types "2" and "4": resolution query, then find or create.
  static void SingletonShowWithResolution(const std::shared_ptr<PadInfo>& pad, const PhoneWindowServices& services = {});
  static void openAfterResolution(const std::shared_ptr<PadInfo>& pad, const PhoneWindowServices& services = {});
  // The device's open window brought to the front, or a new one created, centred and shown;
  // none when it cannot be created.
  static PadFormVE* showOrCreate(const std::wstring& windowId, const std::shared_ptr<PadInfo>& pad,
                                 const PhoneWindowServices& services = {});
  // The open window of a device, if any.
  static PadFormVE* findWindow(int equipmentId);
  // Closes the window with its stream stopped on the device's video thread; a non-empty
  // completion runs on the UI thread after the window is destroyed, after those queued before.
  void closeLargeWindowAsync(std::function<void()> completion);

  // Navigation keys: back 4, home 3, recent apps 187.
  bool onBackClick(ui::EventArgs* args);
  bool onHomeClick(ui::EventArgs* args);
  bool onMenuClick(ui::EventArgs* args);

  // Session callbacks.
  void onSuccessCb() override;
  // The engine's error, on its thread: handed to the UI thread as onErrorCb(code).
  void onErrorCb(int code, const std::wstring& message, void* data) override;
  void onErrorCb(int code) override;  // UI thread
  void onScreenShotCb(const std::string& path) override;
  void onClipboardCb(const std::string& text) override;
  void onScreenRotation(int degrees) override;
  void onDelayTimeCb(int milliseconds) override;
  VideoDisplay* getVideoDisplay() override;
  void onFirstFrame() override;  // UI thread
  bool restartLargeStreamConnection() override;

  // Large stream.
  static int resolveRenderMode();
  static const char* renderModeName(int mode);
  void startLargeStream();
  bool startLargeStreamPath();
  vecommon::VeExternalVideoSink* getExternalVideoSink();
  void setLargeStreamActive(bool active);
  void showQualityLevel(int level);
  // Volcano windows whose large stream has shown a frame and not ended; any thread.
  static int activeLargeStreamWindows();

  // Failures and recovery.
  void onErrorOnUi(int code, std::uint64_t errorGeneration);
  void renewCredentialsAndRestart(std::uint64_t errorGeneration);
  void showIdleTimeoutBox(bool saveMode, std::uint64_t generation);
  void onReconnectRequest(int answer);
  void scheduleIdleReconnectCheck(std::uint64_t generation);
  void onIdleReconnectNoFrame(std::uint64_t generation);
  void onSessionRetry(int answer);
  void onAsyncCloseDone(std::int64_t startMs, bool firstFrame);
  void reportStreamClose();
  // The idle text of an error code; empty for the idle time-out.
  static std::wstring errorText(int code);

  // Size, placement and switching.
  void setScreenMode(int portraitFlag) override;
  void layoutVideo();
  void maximizeWindow() override;
  void restoreWindow() override;
  void hideToolBar();
  void showToolBar();
  void updateVideoHeight();
  void refitAfterResolution();
  void saveWindowPosition();
  void below() override;
  void upper() override;
  // Turns the phone to the window's orientation (0, 90 or 270 degrees asked of the session).
  void turnPhoneToWindow();
  // The preset video size of a "window_size" index; an index outside 0..3 is read as 2.
  static std::pair<int, int> presetVideoSize(int index, int customWidth);
  // Side allowance: 300 with a side panel open, 0 with the tool column hidden, else 42.
  int sideAllowance() const;

  // Messages and the loading overlay.
  void layoutLoadingMask(int width, int height);
  // The loading overlay's scale of a client size, between 0.3 and 1.
  static float loadingMaskScale(int width, int height);
  // A Ctrl key is held that the key map does not use.
  bool isCtrlFree() const;

  // What the tests and companions read.
  int portraitFlag() const { return portrait; }
  int extraHeight() const { return m_extraHeight; }
  int renderMode() const { return m_renderMode; }
  std::uint64_t sessionGeneration() const { return m_sessionGeneration.load(); }
  bool firstFrameShown() const { return firstFrameReady; }
  bool asyncCloseRequested() const { return m_asyncCloseRequested; }
  D3dRenderer* renderer() const { return m_renderer.get(); }
  const std::shared_ptr<PadControlVe>& session() const { return m_padControl; }
  // The video thread a close stops the session on: 15 + equipment id mod 4 (15 for id 0 or less).
  int closeThread() const;

  // ---- Input, sync, tools, media, save mode and ADB ----
  // Key messages of the window; true when handled with result set.
  bool handleKeyMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result);
  // The key map holds a single key of that name ("LCTRL", "RCTRL").
  bool isKeyMapped(const std::string& keyName) const;
  // A typed character; handled is cleared when the kit's own handling should follow.
  void onchar(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
  void onTouchEvent(int action, int x, int y, int width, int height, int wheelDelta) override;
  void sendTouchPress(const VolcanoPackedTouch& touch);
  void sendTouchMove(const VolcanoMoveTouch& move);
  // A mapped key's or the joystick's finger: action 0 down, 1 up, 2 move; the slot or -1.
  int sendKeymapTouch(const std::string& key, int action, int x, int y, int width, int height);
  // True when the key is the key map's (a single key).
  bool onKeymapKey(const std::string& name, bool down);
  void onKeymapKeyEvent(const std::string& joystickText);
  void onJoystickRelease(const std::string& joystickText);
  void moveJoystick(const std::string& joystickText);
  // Releases every held touch, mapped key and joystick direction.
  void cancelTouches();
  void loadKeymap() override;
  void sendInputText(const std::string& text, const std::string& podId) override;
  void sendInputText(const std::string& text) override;
  // InitWindow: binds the controls and starts the state of the input, sync and tool side.
  void bindInputAndToolControls();
  // A navigation step while a macro is recorded: 1 home, 2 back, 3 recent apps.
  void recordNavigation(int type) { recordMacroKey(type); }
  // Group sync.
  void bindSyncMaster();
  bool setSyncPaused(bool paused);
  void onPauseSyncChecked();
  void onPauseSyncUnchecked();
  // Tools.
  void initToolItems();
  void refreshToolBar();
  void placeToolbar();
  void onToolAction(const std::wstring& name) override;
  void volumeUp() override;
  void volumeDown() override;
  void showQualityMenu();
  void updateDelayBadge(int milliseconds);
  void clearDelayBadge();
  void onStreamHealthOnUi(int state, std::uint64_t generation);
  void markStreamDown();
  void showStreamInterrupted();
  void showStreamResumed();
  void onScreenShotOnUi(const std::string& address);
  void onKeymapSwitch(bool on);
  // OnClose: closes the tool popup and turns the microphone and camera off.
  void releaseToolsOnClose();
  void toggleToolPopup() override { m_morePopup.toggle(); }
  void closeToolPopup() override { m_morePopup.close(); }
  ToolbarForm* morePopup() const { return m_morePopup.form(); }
  const std::vector<ToolItem>& moreItems() { return m_morePopup.overflow(); }
  // Microphone, camera and audio injection.
  bool setMicrophoneSending(bool sending);
  void toggleMicrophone() override;
  void toggleCamera() override;
  void toggleBlow() override;
  // Virtual: the session tests stand in a recording window.
  virtual void onMicrophoneRecovery(bool active, bool success, const std::string& message);
  virtual void onRemoteAudioStartRequested();
  virtual void onRemoteAudioStopRequested();
  bool microphoneWanted() const { return desired; }
  bool microphoneSending() const { return voiceActive; }
  bool blowOn() const { return blowActive; }
  bool audioSwitchPending() const { return pending; }
  bool cameraOn() const { return m_cameraOn; }
  // Save mode: the chk_save handlers, the answers of their boxes, and the recycle state.
  void confirmSaveMode();
  void confirmSaveModeOff();
  void applySaveMode(int result);
  void restoreRecycleTime(int result);
  // Any thread: the session's recycle state, reconciled on the UI thread while the window lives.
  void onAutoRecycleState(const AutoRecycleStateSnapshot& snapshot);
  void reconcileSaveMode(const AutoRecycleStateSnapshot& snapshot);
  // The ADB page.
  void openAdbPanel() override;
  AdbPanel* adbPanel() const { return m_adbPanel.get(); }

  // Any thread: post the matching handler to the UI thread while the window lives.
  void postMicrophoneRecovery(bool active, bool success, const std::string& message) override;
  // The engine's connection state (its stream-health numbers), from the engine's thread.
  void postStreamHealth(int state) override;
  // Whether the window holds its stream for down (reconnecting or ended by an error).
  bool streamInterrupted() const { return m_streamInterrupted; }
  void postRemoteAudioStartRequested() override;
  void postRemoteAudioStopRequested() override;

 private:
  // ---- Input, sync, tools, media, save mode and ADB: helpers and members ----
  KeymapFrame keymapFrameNow() const;
  void recordUprightTouch(int action, int x, int y, int pointer);
  const KeyMapItem* joystickEntry() const;
  bool onJoystickKey(const std::string& name, bool down);
  bool onHotKey(WPARAM virtualKey);
  bool namedSyncMaster() const;
  bool inGroupSync() const;
  void claimSyncMasterOnOpen();
  // The session's share: the session may be retired on another thread while it is used here.
  std::shared_ptr<VolcanoEngineSession> vendorSession() const;
  void setToolButtonChecked(const std::wstring& name, bool checked);
  void onCloudScreenshotSaved(bool ok, const std::wstring& failure);

  TouchTracker m_touchTracker;
  bool m_keymapTouchMode = false;
  int m_lastTouchX = 0;
  int m_lastTouchY = 0;
  std::set<std::string> m_pressedKeys;
  std::map<std::string, KeyMapItem> m_keys;      // single keys by name
  std::map<std::string, KeyMapItem> m_joystick;  // joysticks by key text; the first is used
  bool m_joystickHeld[4] = {};                   // left, down, right, up
  std::pair<int, int> m_joystickOffset[4] = {};
  bool m_joystickActive = false;
  ToolbarPopup m_morePopup{this, true, 42};
  bool desired = false;
  bool blowActive = false;
  bool pending = false;
  std::uint64_t m_lastRecycleFailureGeneration = 0;
  std::uint64_t m_lastRecycleOverrideGeneration = 0;
  std::unique_ptr<AdbPanel> m_adbPanel;

 protected:
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

  // ---- Structure, life, size, stream, failures, messages ----
 private:
  void readOpeningSize();
  // The base's opening position for this window's column and chrome.
  void decideOpeningPlace(int orientation);
  void createOverlay();
  void bindWindowControls();
  void fillLabels();
  void initSyncControls();
  void subscribeEvents();
  void onCloseButton();
  void sendNavigationKey(int keyCode, int recordType);
  void onLoadingTick() override;
  // The side panel: the editor on page 1; the renderer mirrors the picture into the panel's
  // video box meanwhile.
  void showPictureInPanel(bool inPanel) override;
  void onKeymapEditorOpening() override;
  void onSizing(WPARAM edge, RECT* rect) override;
  bool onCtrlWheel(WPARAM wParam) override;
  void onFirstShowAfterSwitch();
  void detachSession();
  // The stream draws into this window's native area: it must end while that area still exists.
  void stopStream();
  void releaseLargeWindow();
  void sendStreamEnd(const std::string& reason);
  void sendStreamStart();
  void reportPageEvent(const std::string& eventId, std::map<std::string, std::string> params);
  std::map<std::string, std::string> streamRecordBase(std::int64_t eventMs) const;
  bool saveModeChecked();
  // Width and height fixed, or both stretched for a negative width.
  void setVideoBoxFixed(int width, int height);
  // Widens (positive) or narrows the window by the tool column and lays it out again.
  void resizeForToolBar(int delta);
  // Keeps the placement to remember while the native window still exists.
  void noteGeometry();
  // Of the monitor the window is on, unscaled as the Volcano window reckons it (in floats).
  int workAreaHeight() const;
  int dpiPercent() const;

  std::shared_ptr<PadControlVe> m_padControl;
  std::unique_ptr<D3dRenderer> m_renderer;
  ui::VideoBoxEx* m_videoBox = nullptr;
  int m_extraHeight = 40;
  int m_sideNavOffset = 0;
  bool m_toolBarHidden = false;
  bool firstFrameReady = false;
  // The stream went down after its picture showed: the mask covers the stale picture and the
  // delay badge stays empty until the engine is back.
  bool m_streamInterrupted = false;
  bool m_asyncCloseRequested = false;
  bool m_streamStopped = false;
  bool m_wasSyncMaster = false;
  ui::Label* m_loadingLabel = nullptr;
  ui::Box* m_loadMask = nullptr;
  int m_renderMode = kRenderModeExternal;
  std::atomic<std::uint64_t> m_sessionGeneration{0};
  std::atomic<bool> m_largeStreamActive{false};
  std::int64_t m_openTime = 0;  // seconds since the epoch
  std::int64_t m_pathStartTime = 0;
  std::int64_t m_bigStreamStartTime = 0;
  std::int64_t m_lastIdleReconnectTime = 0;
  bool m_boundedReconnectUsed = false;
  std::uint64_t m_idleBoxGeneration = 0;
  std::int64_t m_asyncCloseStart = 0;
  std::vector<std::function<void()>> m_closeCompletions;
  struct RememberedGeometry {
    bool valid = false;
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
  } m_lastRect;

 protected:
  // ---- Shared with the input, sync, tools, media, save mode and ADB side ----
  std::uint64_t m_saveModeExitGeneration = 0;
  std::int64_t m_saveModeExitTime = 0;
  bool m_syncPaused = false;
  bool voiceActive = false;
  bool m_cameraOn = false;
};
