#pragma once
// The phone window of a Baidu-hosted phone: the phone's screen as the large stream of its
// Baidu session, drawn by a Direct3D renderer into the input overlay, with the tool column,
// navigation keys, key-mapping editor, macro bar, group-sync controls and the loading mask.
// One window per device, filed in the registry under ("PadFormBD", equipment id). UI thread
// unless a line says otherwise.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "keymap/key_map_item.h"
#include "phone/multi_touch_tracker.h"
#include "phone/pad_form_base.h"
#include "session/session_error_policy.h"
#include "phone/toolbar_form.h"
#include "video/cloud_phone_sender.h"

class D3dRenderer;
class PadBase;
class PadControlBD;
class PadView;

namespace ui {
class Box;
class Control;
class Label;
class VideoBoxBDEx;
}  // namespace ui

class PadFormBD : public PadFormBase, public IDataSender {
 public:
  static constexpr const wchar_t* kClassName = L"PadFormBD";

  // The opening road passes portrait 1. A window without a record shows and sends nothing.
  explicit PadFormBD(std::shared_ptr<PadInfo> pad = nullptr, int portrait = 1, PhoneWindowServices services = {});
  ~PadFormBD() override;

  // Window: construction, opening, the loading mask, the first frame, closing.
  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"control_form.xml"; }
  void InitWindow() override;
  ui::Control* CreateControl(const std::wstring& pstrClass) override;
  LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  void OnFinalMessage(HWND hWnd) override;

  // The card's open action for type "1": resolution query, then find or create the window.
  static void SingletonShowWithResolution(const std::shared_ptr<PadInfo>& pad, const PhoneWindowServices& services = {});
  static void openAfterResolution(const std::shared_ptr<PadInfo>& pad, const PhoneWindowServices& services = {});
  static PadFormBD* showOrCreate(const std::wstring& windowId, const std::shared_ptr<PadInfo>& pad,
                                 const PhoneWindowServices& services = {});
  // Closes the window; completion runs once the window is gone, after any stored before it. A
  // refused close keeps the completions for the eventual final message.
  void closeWithCompletion(std::function<void()> completion);
  // Closes the Baidu window through closeWithCompletion (for closers that only know the kit's
  // window); false when the window is not a Baidu window.
  static bool closeWindowWithCompletion(nim_comp::WindowEx* window, std::function<void()> completion);
  // The title bar's close button: refused while recording or while this sync master has
  // company.
  void confirmCloseOpenedWindow();
  // The loading mask scaled to a client area of that size.
  void layoutLoadingMask(int width, int height);
  static float loadingMaskScale(int width, int height);
  void onFirstFrame() override;
  const std::shared_ptr<PadControlBD>& session() const { return padControl; }
  bool isFirstFrameShown() const { return firstFrameShown; }
  bool isAbnormalMode() const { return abnormalMode; }

  // Session: starting, restarting and refreshing the large stream, the render mode, the
  // session-limit retry and the reconnect answers.
  void start();
  VideoDisplay* getVideoDisplay() override;
  bool restartLargeStreamConnection() override;
  void refreshBaiduToken();
  void freeSessionAndRetry();
  static bool closeOtherSwitchedWindow(int equipmentId);
  void onIdleReconnect(int result, bool dontRemind);
  void onSessionReconnect(int result, bool dontRemind);
  static int chooseRenderMode();
  // Whether the device's prewarmed control token may start the stream at nowMs; its age in ms.
  static bool prewarmedTokenUsable(const PadInfo& pad, std::int64_t nowMs, std::int64_t* ageMs);
  static std::wstring resolveRenderMode(std::string& source);
  static std::string renderModeName(int mode);
  // A prewarmed control token of this age in ms may be reused.
  static constexpr std::int64_t kPrewarmMaxAgeMs = 300000;
  D3dRenderer* getRenderer() const { return renderer.get(); }
  std::int64_t bigStreamStartTime() const { return m_bigStreamStartTime; }

  // Errors and stream reporting.
  void onSuccessCb() override;
  void onErrorCb(int code, const std::wstring& message, void* data) override;
  void onErrorCb(int code) override;
  void showErrorBox(int code);
  // The box of the code, texts and answers as the library's codes have them.
  void showCodeBox(int code);
  void reportStreamClose();
  static bool isSessionLimitCode(int code);
  // "EVENT_CLOSE_SYNC" for this device: hides the sync box; the master tick keeps its value.
  void updateSyncStatus();

  // Geometry: sizes, orientation, rotation, the tool column.
  void onScreenRotation(int degrees) override;
  void setScreenMode(int portraitFlag) override;
  void layoutVideo();
  void setToolColumnShown(bool shown);
  void saveWindowPosition();
  void maximizeWindow() override;
  void restoreWindow() override;
  void onShownWithResolution();
  // Unscaled width of the column right of the video.
  int sideColumnWidth() const;
  int chromeHeightValue() const { return chromeHeight; }

  // Input: keys, touches, text, clipboard, key mapping, sync replication.
  void onTouchEvent(int action, int x, int y, int width, int height, int wheelDelta) override;
  void onClipboardCb(const std::string& text) override;
  void sendInputText(const std::string& text, const std::string& podId) override;
  void sendInputText(const std::string& text) override;
  // Lifts the overlay's touch and every pressed key-mapping pointer.
  void cancelTouches();
  void onDeactivated() override { cancelTouches(); }
  void loadKeymap() override;
  // Ctrl counts as held for the window's hotkeys and Ctrl + wheel (a mapped Ctrl does not).
  bool isCtrlFree();
  void onBackClicked();
  void onHomeClicked();
  void onMenuClicked();
  // True when the message is done with.
  bool handleInputMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result);

  // Tools: tool actions, delay badge, quality, screenshots, local media, recording.
  void onToolAction(const std::wstring& name) override;
  // The volume keys go to the phone and, while this window leads group sync, to the ticked ones.
  void volumeUp() override;
  void volumeDown() override;
  void onDelayTimeCb(int milliseconds) override;
  void showQualityMenu();
  void updateQualityButton(int level);
  int sendAudioData(int kind, const char* data, int length) override;
  int sendVideoData(int kind, const char* data, int length) override;
  // Calls after a resize or move: the tool items and the overflow tool bar follow the window.
  void onLaidOut();
  void closeToolbar();
  void toggleToolPopup() override { toolbar.toggle(); }
  void closeToolPopup() override { toolbar.close(); }

  // Input and tools in detail: keys, characters, paste, touches, key mapping, sync replication,
  // the next and previous device, tool column, blow, cloud screenshot, quality and delay badge.
  // InitWindow: the key-mapping switch and editor buttons, the recording buttons and icons.
  void initInputAndTools();
  void below() override;
  void upper() override;
  // The completion a switch stores: the target device's window opens once this one is gone.
  void openTargetPad(const std::shared_ptr<PadInfo>& target) override;
  // One key to the phone through the player's key table; action 1 press, 2 release.
  void keyToAndroid(int virtualKey, int action);
  void sendImeString(const std::string& text);
  void onchar(WPARAM character, LPARAM lParam);
  void sendKeyToSyncPads(int action, int code);
  void sendClipboardToSyncPads(const std::string& text);
  void volumeUpSyncPads();
  void volumeDownSyncPads();
  void sendTouchToSyncPads(int action, int count, float nx, float ny, int width, int height, float extra);
  void pasteToRemote(const std::string& text);
  void sendCtrlVDown();
  void sendCtrlVUp();
  // One pointer action (0 down, 1 up, 2 move) at a point of 0..1 through the tracker; false when
  // nothing was sent.
  bool sendTouch(const std::string& pointerKey, int action, float nx, float ny);
  // Key mapping: the editor's switch, mapped keys and Ctrl for the hotkeys.
  void onKeymapSwitch(bool on);
  bool onKeymapKey(const std::string& name, bool down);
  // Tools.
  void onScreenShotCb(const std::string& path) override { (void)path; }
  void updateDelayBadge(int milliseconds);
  void clearDelayBadge();
  void initToolItems();
  void placeToolbar();
  const std::vector<ToolItem>& overflowToolItems() { return toolbar.overflow(); }
  ToolbarForm* toolbarForm() const { return toolbar.form(); }
  void toggleBlow() override;
  bool isBlowOn() const { return blowOn; }
  // The sender's microphone and camera replaced (tests); an old sender is stopped first.
  void setMediaSenderForTesting(std::unique_ptr<CloudPhoneSender> sender);
  // The session the capture threads hand their data to follows the window's.
  void syncMediaSession();
  void requestScreenshot();
  void onScreenshotTask(const Json::Value& reply);
  void pollScreenshot();
  void onScreenshotResult(const Json::Value& reply);
  void finishScreenshot(const std::wstring& message);
  bool isScreenshotInProgress() const { return screenshotInProgress; }
  std::int64_t screenshotTask() const { return screenshotTaskId; }

 private:
  struct SyncTarget {
    int equipmentId = 0;
    std::shared_ptr<PadBase> session;
  };
  struct KeyArea {
    int width = 0;
    int height = 0;
  };
  struct TouchPoint {
    int x = 0;
    int y = 0;
  };
  // True while this window is the group-sync master and its input goes to the ticked phones.
  bool replicatesInput();
  std::vector<SyncTarget> syncTargets();
  bool onKeyMessage(UINT message, WPARAM wParam, LPARAM lParam);
  bool forwardKeyMessage(int vk, bool press);
  void sendNavigationButton(int code, int macroKind);
  // The video area in portrait terms: short side wide, long side high.
  KeyArea keyArea() const;
  TouchPoint joystickCentre(const KeyMapItem& joystick) const;
  void joystickPress(const std::string& joystickKey);
  void joystickMove(const std::string& joystickKey);
  void joystickRelease(const std::string& joystickKey);
  void bindRecordingIcons();
  bool startMediaSender();
  std::shared_ptr<PadControlBD> currentMediaSession() const;
  int sendMediaData(bool video, int kind, const char* data, int length);
  void downloadScreenshot(const std::string& url);
  // Posts the body; the reply or the failure text (the server's, else failure) comes back on the
  // UI thread while the screenshot's callbacks live.
  void postScreenshotRequest(const std::string& path, const Json::Value& body,
                             void (PadFormBD::*onReply)(const Json::Value&), const wchar_t* failure);

  bool ctrlVPending = false;
  std::uint32_t pendingHighSurrogate = 0;
  TouchTracker touchTracker;
  std::set<std::string> pressedKeys;
  KeymapLayout keymap;
  bool joystickDirections[4] = {};              // up, down, left, right held
  std::pair<int, int> joystickOffsets[4] = {};  // left, down, right, up
  bool joystickEngaged = false;
  bool sideNavigation = true;  // read when the window opens
  bool blowOn = false;
  ToolbarPopup toolbar{this, true, 42};
  mutable std::mutex mediaSessionLock;
  std::shared_ptr<PadControlBD> mediaSession;  // under mediaSessionLock; read by capture threads
  bool screenshotInProgress = false;
  std::int64_t screenshotTaskId = 0;
  nbase::WeakCallbackFlag screenshotCallbacks;

 protected:
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

 private:
  // Window.
  void bindWindowControls();
  void fillLabels();
  void subscribeEvents();
  void showAbnormalDevice();
  void onLoadingTick() override;
  void onFirstFrameUi();
  void createOverlay();
  void initSyncBox();
  bool firstFrameDone() const;

  // Session and stream records.
  enum class StreamRecord { Start, Closed, Failed };
  void reportStreamRecord(StreamRecord kind, int code);
  void handBackStream();
  void clearControlToken();

  // Geometry.
  void decideOpeningGeometry();
  void onResize(int clientWidth, int clientHeight) override;
  void onMoved() override;
  // A window opened by a switch takes the hand-over's position and pinning.
  void onShowing() override;
  void onSizing(WPARAM edge, RECT* rect) override;
  bool onCtrlWheel(WPARAM wParam) override;
  // The side panel: the key-map editor's page 0; the picture goes to the panel's video box.
  SidePanelSkin sidePanelSkin() const override { return {L"tabbox_extra", 0, L"box_mask", 0}; }
  void showPictureInPanel(bool inPanel) override;
  void onKeymapEditorOpening() override;

  // The phone's screen is turned sideways, as the session last reported it; UI thread.
  bool phoneLandscape = false;
  std::shared_ptr<PadControlBD> padControl;
  std::unique_ptr<D3dRenderer> renderer;
  std::int64_t m_bigStreamStartTime = 0;
  int chromeHeight = 40;
  bool toolColumnHidden = false;
  bool syncMasterChecked = false;
  bool abnormalMode = false;
  bool firstFrameShown = false;
  // The stream ended with an error: no delay badge until the stream is started again.
  bool streamDown = false;
  // Restarts after a refusal of the stream's token, before the box says so.
  RetryBudget tokenRetries;
  ui::VideoBoxBDEx* videoBox = nullptr;
  ui::Box* loadingMask = nullptr;
  ui::Label* loadingLabel = nullptr;
  ui::Label* labelPadDelay = nullptr;
  ui::Control* imagePadDelay = nullptr;
  ui::Control* chkSync = nullptr;
  ui::Control* ctlSyncStatus = nullptr;

  // Tools.
  std::unique_ptr<CloudPhoneSender> mediaSender;
};

// The process-wide order in which Baidu windows took their devices' large streams; the first
// value handed out is 1.
std::int64_t nextPhoneWindowStamp();
