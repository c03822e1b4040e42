#pragma once
// The phone window of a Qiracore-hosted phone: the phone's screen as a large stream with the
// tool column, navigation keys, key-mapping editor, macro bar, sync indicator, delay badge and
// loading mask. One window per device, filed in the registry under ("PadFormQir", equipment id).
// UI thread unless a line says otherwise.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "keymap/key_map_item.h"
#include "phone/pad_form_base.h"
#include "session/session_error_policy.h"
#include "phone/toolbar_form.h"
#include "session/qiracore_session_window.h"

class PadControlQir;
class PadView;
class VideoRendererQir;

namespace qiracore {
class VideoRenderSink;
}

namespace ui {
class Box;
class Control;
class Label;
struct EventArgs;
}  // namespace ui

class PadFormQir : public PadFormBase, public QiracoreSessionWindow {
 public:
  static constexpr const wchar_t* kClassName = L"PadFormQir";

  // The opening road passes portrait 1. A window without a record sends and shows nothing.
  explicit PadFormQir(std::shared_ptr<PadInfo> pad = nullptr, int portrait = 1, PhoneWindowServices services = {});
  ~PadFormQir() override;

  // Window and session: construction, opening, closing, the stream.
  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"control_form_qir.xml"; }
  void InitWindow() override;
  ui::Control* CreateControl(const std::wstring& pstrClass) override;
  LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  void OnFinalMessage(HWND hWnd) override;

  // The card's open action for type "7": resolution query, then find or create the window.
  static void SingletonShowWithResolution(const std::shared_ptr<PadInfo>& pad, const PhoneWindowServices& services = {});
  static void openAfterResolution(const std::shared_ptr<PadInfo>& pad, const PhoneWindowServices& services = {});
  // The device's open window brought to the front, or a new one created, centred and shown;
  // none when it cannot be created.
  static PadFormQir* showOrCreate(const std::wstring& windowId, const std::shared_ptr<PadInfo>& pad,
                                  const PhoneWindowServices& services = {});
  // Closes the window and runs completion once it is gone, after any completion stored before.
  void closeWithCompletion(std::function<void()> completion);
  // Next and previous device of the card order.
  void below() override;
  void upper() override;
  // The completion a switch stores: the target device's window opens once this one is gone.
  void openTargetPad(const std::shared_ptr<PadInfo>& target) override;

  // Session callbacks (library threads unless stated).
  void onSuccessCb() override;
  void onErrorCb(int code, const std::wstring& message, void* data) override;
  using PadFormBase::onErrorCb;
  void onDelayTimeCb(int milliseconds) override;
  void onFirstFrame() override;  // UI thread
  bool restartLargeStreamConnection() override;
  // The renderer the session hands its client as the video sink; owned by the window.
  qiracore::VideoRenderSink* getRenderer() override;

  void start();
  void stop();
  void handleSessionError(int code, const std::wstring& message);
  // The box of the code, texts and answers as the session's codes have them.
  void showSessionErrorBox(int code, const std::wstring& message);
  void onIdleAction(int result);
  void onSessionLimitRetry(int result);
  void closeOnError(int result);
  void updateDelayBadge(int milliseconds);
  void showQualityMenu();
  void setVideoLevel(int level);
  void updateQualityButton(int level);

  // Geometry: size, orientation, position, maximise and restore, remembered placement.
  void onScreenRotation(int degrees) override;
  void setScreenMode(int portraitFlag) override;
  void maximizeWindow() override;
  void restoreWindow() override;
  void saveWindowPosition();
  void onShownWithResolution();
  // Unscaled widths and heights around the video area.
  int sideColumnWidth() const;
  int chromeHeight() const;
  const std::shared_ptr<PadControlQir>& session() const { return padControl; }

  // Input: overlay touches, characters, text, clipboard, navigation keys, key mapping, sync.
  void onTouchEvent(int action, int x, int y, int width, int height, int wheelDelta) override;
  void onClipboardCb(const std::string& text) override;
  void sendInputText(const std::string& text, const std::string& podId) override;
  void sendInputText(const std::string& text) override;
  // InitWindow steps 4 and 6: the event-sync master claim and the preset master pad code.
  void claimEventSyncMaster(const std::string& reason);
  void presetSyncMaster();
  bool tryClaimEventSyncMaster(const std::string& source);
  // True while this device is the event-sync master of the group control.
  bool isEventSyncMaster();
  // OnFinalMessage: hands the master role to another window when this device held it.
  void handOverEventSyncMaster();
  // InitWindow: "chk_sync", "ctl_sync_status" and their first state; the input controls.
  void initSyncIndicators();
  void bindInputControls();
  void loadKeymap() override;
  // The keyboard and activation branches of the message handler; true when handled.
  bool handleInputMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result);
  // "EVENT_CLOSE_SYNC" for this device.
  void onCloseSync();
  // Maps a point and its view size into the phone's orientation when the phone is turned
  // against the window.
  void toRemoteOrientation(int& x, int& y, int& width, int& height);
  // Lifts a touch that is still down; source names the caller in the log.
  void releaseActiveTouchIfNeeded(const std::string& source);
  // Back (4), Home (3) or Menu (187): a touch still down goes up first, touches are held off for
  // 400 ms, and while this phone holds the PC camera the camera pauses around the key.
  void sendNavKeyWithVideoSuspend(int keyCode, const std::string& source);
  void onBackClick();
  void onHomeClick();
  void onMenuClick();
  // A typed character; handled is set false when the kit's own handling should follow.
  void onchar(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
  void sendLocalInput();
  // Ctrl+V: the PC clipboard's text to the phone, mirrored by the sync master.
  void OnCopyToRemote(const std::string& text);
  void onChkSyncSelected();
  void onChkSyncUnselected();
  bool isSyncRecovering();
  // The key map of the window's orientation stored from the editor's surface.
  void persistCurrentModeKeymapConfig();
  // Keys forwarded to the phone as key codes (Backspace 67...; -1 for a key without one).
  void OnClickKeyDown(int vk);
  void OnClickKeyUp(int vk);
  // Action 0 press, 1 release; source names the caller in the log and the sync-master claim.
  void forwardKey(int vk, int action, const char* source);
  // The joystick's push in video pixels.
  int wsadOffset();
  void joystickStep(const std::string& joystickKey);
  // Fingers of mapped keys: action 0 down, 1 up, 2 move in a width x height video area. At most
  // five are held; a key beyond them is dropped.
  void sendMultiTouch(const std::string& name, int action, int x, int y, int width, int height);
  // Lifts every finger of mapped keys and the joystick (the window lost the keyboard).
  void releaseKeymapFingers();
  void onDeactivated() override { releaseKeymapFingers(); }

  // Tools: tool actions, tool column and popup, screenshots, microphone, camera, ADB, macros.
  void onToolAction(const std::wstring& name) override;
  void volumeUp() override;
  void volumeDown() override;
  void onScreenShotCb(const std::string& path) override;
  // Constructor: microphone-on and camera-on from the process-wide media owner.
  void refreshMediaFlags();
  // InitWindow: the ADB panel switched off.
  void initAdbPanel();
  // After every resize that is not a minimise, and on every move.
  void initToolItems();
  void placeToolbar();
  // OnFinalMessage: closes the tool bar popup.
  void closeToolbar();
  void toggleToolPopup() override { toolbar.toggle(); }
  void closeToolPopup() override { toolbar.close(); }
  const std::vector<ToolItem>& overflowToolItems() { return toolbar.overflow(); }
  ToolbarForm* toolbarForm() const { return toolbar.form(); }
  void toggleMicrophone() override;
  void toggleCamera() override;
  void toggleBlow() override;
  void openAdbPanel() override;
  void reqPadAdb();
  void reqOpenOnlineAdb(bool enabled);
  void updateAdbPanel(bool enable, const std::string& command, const std::string& key, const std::string& adb,
                      const std::string& expireTime);
  void copyAdbField(const std::wstring& field);
  void showRequestFailure(int code, const std::wstring& message);

 protected:
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

 private:
  // Window and session.
  void bindWindowControls();
  void fillLabels();
  void onLoadingTick() override;
  void hideLoadingMask();
  // The overlay is a native window of its own: it follows the video area on every move and size.
  void placeOverlay();
  void subscribeEvents();
  void onCloseButton();
  void createOverlay();
  void reportPageEvent(const std::string& eventId, const std::map<std::string, std::string>& params);

  // Geometry.
  void decideOpeningSize();
  // The base's opening position for this window's column and chrome.
  void decideOpeningPlace(int orientation);
  void onResize(int clientWidth, int clientHeight) override;
  void onMoved() override;
  void onShowing() override;
  void setToolColumnShown(bool shown);
  // The side panel: a box 240 wide around the pages, the editor on page 1 with a surface of its
  // own; the session's picture goes to the panel's video box.
  SidePanelSkin sidePanelSkin() const override { return {L"box_extra", 240, L"box_mask1", 1}; }
  void showPictureInPanel(bool inPanel) override;
  void onKeymapEditorOpening() override;
  void onKeymapSaved() override;
  void onSizing(WPARAM edge, RECT* rect) override;
  bool onCtrlWheel(WPARAM wParam) override;
  void setVideoBoxFixed(bool fixed);

  std::shared_ptr<PadControlQir> padControl;
  std::unique_ptr<VideoRendererQir> renderer;
  std::int64_t openTimeMs = 0;
  struct RestorePreview {
    bool video = false;
    bool restart = false;
  } restorePreviewOnStop;
  bool usable = false;  // InitWindow found the device online and built the window

  ui::Box* boxTool = nullptr;
  ui::Box* boxLocalInput = nullptr;
  ui::Box* vboxMacroRecording = nullptr;
  ui::Control* videoView = nullptr;
  ui::Label* labelPadDelay = nullptr;
  ui::Control* imagePadDelay = nullptr;
  ui::Box* boxLoadMask = nullptr;
  ui::Label* labelLoading = nullptr;

  // Input members.
  struct KeyArea {
    int width = 0;
    int height = 0;
  };
  struct TouchState {
    int x = 0, y = 0, width = 0, height = 0;
  };
  // The one call into the session for touches, which codes them 0 down, 1 move, 2 up; here
  // (and in the recorder) they are 0 down, 1 up, 2 move.
  void sendSessionTouch(int action, int x, int y, int width, int height);
  void sendSessionTouchMulti(int action, int count, const int* xs, const int* ys, const int* ids, int width,
                             int height);
  KeyArea keyArea() const;
  KeyArea joystickCentre() const;
  void sendKeyTouch(const std::string& name, int action, int x, int y);
  void sendMappedKey(const KeyMapItem& item, int action);
  void joystickMove(const std::string& joystickKey);
  void joystickRelease(const std::string& joystickKey);
  bool keymapActive();
  // The direction (up, down, left, right) the key drives on the key map's joystick; -1 for none.
  int joystickDirectionOf(const std::string& keyName) const;
  bool localInputHoldsText();
  // Backspace and Enter while the local input holds text, and the arrow keys, stay on the PC.
  bool keptLocal(int vk);
  // True when the message is done with; false lets the kit's handling follow.
  bool onKeyDownMessage(int vk);
  bool onKeyUpMessage(int vk);

  bool syncMasterChecked = false;
  // The stream ended with an error: no delay badge until the stream is started again.
  bool streamDown = false;
  // Restarts after a refusal of the stream's token, before the box says so.
  RetryBudget tokenRetries;
  bool activeTouch = false;
  TouchState lastTouch;
  std::int64_t suppressUntil = 0;  // ms since the epoch; touches before it are dropped
  ui::Control* chkSync = nullptr;  // a check box
  ui::Control* ctlSyncStatus = nullptr;
  KeymapLayout keymap;
  bool joystickDirections[4] = {};                 // up, down, left, right held
  std::pair<int, int> joystickOffsets[4] = {};     // left, down, right, up
  bool joystickEngaged = false;
  std::map<std::string, std::pair<float, float>> keyPositions;  // fingers down, by key name
  std::map<std::string, int> pointerIds;
  int nextPointerId = 0;
  KeyArea keyTouchArea;  // the area the fingers were last sent in

  // Tool members.
  bool microphoneOn = false;
  bool cameraOn = false;
  bool blowOn = false;
  struct AdbState {
    bool enable = false;
    std::string command;
    std::string key;
    std::string adb;
  } adbState;
  ToolbarPopup toolbar{this, false, 40};
  void toggleMedia(bool camera);
  void setToolChecked(const std::string& name, bool checked);
  void onPadAdbReply(const Json::Value& reply);
  void onOpenOnlineAdbReply();
};
