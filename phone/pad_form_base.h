#pragma once
// The phone window base: one top-level window per device that shows the phone's screen and
// forwards input to it. It holds the callbacks the sessions and renderers call (from the vendor
// libraries' threads unless a line says otherwise), the operations the window's companions call
// (input overlay, tool bar, clipboard board, key-mapping editor), and what every phone window
// shares: the opening road with the phone's resolution, the stream monitor requests, the
// picture's aspect-ratio arithmetic, the side panel with the key-map editor and the macro
// recorder.
#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "devices/stream_shadow_window.h"
#include "phone/macro_recording.h"
#include "phone/phone_window_services.h"
#include "platform/kit/windows_manager.h"
#include "session/session_window.h"

class PadInfo;
class PadView;
class VideoDisplay;
struct ToolItem;
struct ToolLook;

namespace Json {
class Value;
}

namespace ui {
class Control;
class Label;
class MyBox;
struct EventArgs;
}

class PadFormBase : public nim_comp::WindowEx, public SessionWindow {
 public:
  // The timer of the loading mask's dots.
  static constexpr UINT_PTR kLoadingTimerId = 3002;

  PadFormBase() = default;
  explicit PadFormBase(PhoneWindowServices services) : services(std::move(services)) {}
  // portraitFlag: 1 upright, 0 sideways.
  PadFormBase(std::shared_ptr<PadInfo> pad, PhoneWindowServices services, int portraitFlag = 1);
  ~PadFormBase() override;

  // The registry id; a phone window answers with its device's equipment id. A window without a
  // device is filed under its own address, so it never takes another window's place.
  std::wstring GetWindowId() const override;

  // Session and renderer callbacks, in their fixed order. Any thread unless stated.
  void onSuccessCb() override {}
  void onErrorCb(int code, const std::wstring& message, void* data) override {
    (void)code, (void)message, (void)data;
  }
  // The window's stream ended with this code; UI thread when it comes through postErrorCb.
  void onErrorCb(int code) override { onErrorCb(code, std::wstring(), nullptr); }
  // A screenshot was stored at the path (empty when it failed).
  void onScreenShotCb(const std::string& path) override { (void)path; }
  void onClipboardCb(const std::string& text) override { (void)text; }
  void onScreenRotation(int degrees) override { (void)degrees; }
  void onDelayTimeCb(int milliseconds) override { (void)milliseconds; }
  // UI thread: a tool button of the window or of its tool bar popup was clicked.
  virtual void onToolAction(const std::wstring& name) { (void)name; }
  // UI thread: the window shows the phone upright.
  virtual bool isPortrait() { return portrait == 1; }
  // The picture's width over its height as the window shows it. Any thread.
  float getAspectRatio() override { return aspectRatioOf(isPortrait()); }
  // The display of the window's large stream for the Baidu and Volcano sessions; none here.
  VideoDisplay* getVideoDisplay() override { return nullptr; }
  // UI thread: the first picture of the stream is on its way.
  void onFirstFrame() override {}
  std::weak_ptr<void> windowLifeFlag() const override { return GetWeakFlag(); }
  // UI thread, from the input overlay: action 0 down, 1 move, 2 up in a width x height video
  // area; action 3 a wheel with (3, wheelDelta, y, width, height, x).
  virtual void onTouchEvent(int action, int x, int y, int width, int height, int wheelDelta) {
    (void)action, (void)x, (void)y, (void)width, (void)height, (void)wheelDelta;
  }
  // UI thread: types UTF-8 text on the device with that pad code, or on this window's device.
  virtual void sendInputText(const std::string& text, const std::string& podId) { (void)text, (void)podId; }
  virtual void sendInputText(const std::string& text) { (void)text; }
  // A copy of the device's pad code. Any thread.
  std::string getPadCode() override;
  // UI thread: restarts the window's large stream; true when a restart was started.
  virtual bool restartLargeStreamConnection() { return false; }
  // UI thread: lays the window out for the orientation (1 upright, 0 sideways), which it keeps.
  virtual void setScreenMode(int portraitFlag) { (void)portraitFlag; }
  // UI thread: reads the window's key map from the settings.
  virtual void loadKeymap() {}

  // The side panel (pad_form_base_panel.cpp): the key-map editor opened on it and its buttons,
  // and the close that gives the tool column back.
  // Binds the editor's buttons (add a key or the joystick, revert, save, the layout menu) to
  // the handlers below; every phone window's InitWindow calls it.
  void bindKeymapEditor();
  void openKeymapEditor();
  void addKeymapKey();
  void addKeymapJoystick();
  void revertKeymap();
  void saveKeymap();
  void showKeymapMenu();
  void closeSidePanel();

  // Macro recording (pad_form_base_recording.cpp): the recording bar's buttons, and the feed from
  // the window's input; touches 0 down, 1 up, 2 move in a recordWidth x recordHeight area.
  void startMacroRecording();
  void pauseMacroRecording();
  void resumeMacroRecording();
  void stopMacroRecording();
  void recordMacroKey(int type);
  void recordMacroTouch(int action, float x, float y, int recordWidth, int recordHeight, int pointerId = -1);
  int recordingClockSeconds() const { return macroRecording.clockSeconds(); }
  const std::shared_ptr<EvrFileInfo>& recordingRecord() const { return macroRecording.record(); }

  // UI thread: tell the server that a large stream of the device starts or stops; the outcome is
  // only logged. The anti-fraud screenshot request's outcome is not even that.
  void reqMonitorStart(std::string padCode);
  void reqMonitorStop(std::string padCode);
  void reqAntiFraudScreenshot(const std::string& padCode);

  // Keyboard capture for a focused mapped-key button; true when the message was consumed.
  bool captureKeymapKey(UINT message, WPARAM wParam, LPARAM lParam);
  // True for the phantom left Ctrl that comes with AltGr (and its key-up).
  bool isAltGrPhantomCtrl(UINT message, WPARAM wParam, LPARAM lParam);
  // Every window tells each key press, whether its key map turned the press into a touch. The
  // kit sends a key's character right after its press: the character of a press the map took
  // must not reach the phone as text as well. For WM_CHAR, true (once) when it is such a one.
  void noteKeyPress(bool mapped) { mappedKeyChar = mapped; }
  bool charOfMappedKey() { return std::exchange(mappedKeyChar, false); }
  // Tab, Enter and Space.
  static bool isTextControlKey(WPARAM virtualKey);

  // UI thread: moves the window so its centre is the screen point, kept inside the work area of
  // the nearest monitor; the size, z-order and activation stay.
  void moveCenteredOn(int x, int y);
  // UI thread: moves the window's top-left corner to the screen point, or as near to it as keeps
  // the window inside the work area of the monitor it then lies on; the size, z-order and
  // activation stay. A maximised or minimised window is left alone.
  void moveInsideWorkArea(int left, int top);
  // UI thread: pulls a window that grew past its work area's edges back inside, as above.
  void keepInsideWorkArea();
  // The rectangle moved (not resized) into the work area; its left and top edges win when it is
  // larger.
  static ui::UiRect keptInside(const ui::UiRect& rect, const ui::UiRect& work);

  // Where a new window of that outer size goes when phone windows cascade: a step right of and
  // below the topmost other visible phone window not at (0, 0), or a step inside the work area's
  // corner where it would not fit there. The window followed and how many phone windows were
  // looked at and passed over at (0, 0) are kept for the log. UI thread.
  struct CascadeSpot {
    bool found = false;
    int x = 0, y = 0;
    ui::UiRect after;
    int seen = 0, skipped = 0;
  };
  CascadeSpot cascadeSpot(int width, int height);
  // UI thread: the side panels "box_left" and "box_right" (shown beside a maximised video).
  void showSideBoxes(bool show);

  // Screen pixels of an unscaled length and back, at the kit's DPI scale.
  static int scaled(int value);
  static int unscaled(int value);

  // Picture width over height: 0.5625 upright, 1.7777778 sideways (single precision).
  static float aspectRatioOf(bool portrait);
  static float inverseAspectRatioOf(bool portrait);
  // The user drags an edge or corner: moves the other side of the rectangle so the video keeps
  // its ratio (height over width) beside a side column and under the chrome; the video's size.
  static ui::UiSize keepVideoRatioWhileSizing(WPARAM edge, RECT* rect, float ratio, int side, int chrome);
  // Truncated toward zero: heightForWidth(320, true) is 568, widthForHeight(568, true) 319.
  static int heightForWidth(int width, bool portrait);
  static int widthForHeight(int height, bool portrait);

  // The opening road of every phone window: asks the server for the phone's current screen
  // size, stores it in the record on the UI thread, then calls the continuation there. The
  // continuation runs even when the request fails; at once without a request for an empty pad
  // code. UI thread.
  using OpenContinuation = std::function<void(const std::shared_ptr<PadInfo>&)>;
  // Brings the open window of the class and id to the front; null when there is none.
  static PadFormBase* bringToFront(const wchar_t* className, const std::wstring& windowId);
  // Creates, centres and shows a new phone window; false when it could not be made (then it is
  // gone).
  static bool createAndShow(PadFormBase* window, const wchar_t* className);
  static void queryResolutionAndShow(const std::shared_ptr<PadInfo>& pad, const OpenContinuation& continuation,
                                     const std::string& tag, const PhoneWindowServices& services = {});
  // The first screen size found depth-first in a reply (members in name order); false if none.
  static bool parseResolution(const Json::Value& value, int& width, int& height);

  // Tools: the click of an in-window tool button, and the icons of the "qv" tool style.
  bool onToolButtonClick(ui::EventArgs* event);
  static std::wstring toolIconPath(const ToolItem& item, bool checked);
  // The paths of the files dropped on the window (WM_DROPFILES); the drop is finished.
  static std::vector<std::wstring> takeDroppedFiles(WPARAM drop);
  // "%02d:%02d:%02d" of a number of seconds for the recording clock; hours are not capped.
  static std::wstring recordingClockText(int seconds);

  // Shadow: the window is made through the registry; the Baidu and Volcano skins then get their
  // drop shadow, which the message handler keeps around the window.
  HWND Create(HWND hwndParent, const std::wstring& windowName, DWORD dwStyle, DWORD dwExStyle,
              const ui::UiRect& rc = ui::UiRect());
  StreamShadowWindow* streamShadow() const { return shadow.get(); }

  // What the tests and companions read.
  const std::shared_ptr<PadInfo>& padInfo() const { return m_padInfo; }
  PadView* getOverlay() const { return overlay; }
  int videoAreaWidth() const { return videoWidth; }
  int videoAreaHeight() const { return videoHeight; }
  // The position decided when the window opened, and whether one was.
  bool positionDecided() const { return hasLoadedPosition; }
  int decidedLeft() const { return m_posX; }
  int decidedTop() const { return m_posY; }
  // Binds a click of the named control (the window's or one of its companions'); false when the
  // skin has no such control.
  bool bindClick(const std::wstring& name, std::function<void()> action);
  // Binds the named check box's ticking and clearing; false when the skin has no such check box.
  bool bindCheck(const std::wstring& name, std::function<void()> onSelect, std::function<void()> onUnselect);
  // Binds each named control's click to a member of owner (this window or a companion of it).
  template <class Owner>
  void bindClicks(Owner* owner, std::initializer_list<std::pair<const wchar_t*, void (Owner::*)()>> clicks) {
    for (const auto& [name, action] : clicks) bindClick(name, [owner, action = action] { (owner->*action)(); });
  }

 protected:
  // UI thread: whether the device's card says its phone plays in this window. A stream that
  // ended in an error the window shows does not; its start or restart does again.
  void showLargeStreamOnCard(bool playing);
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  void OnFinalMessage(HWND hWnd) override;
  std::unique_ptr<StreamShadowWindow> shadow;

  // The frame every phone window shares; what differs per backend is passed in or overridden.
  // Window (pad_form_base_frame.cpp): the device labels, the toast over the window, the close
  // refused while recording, the completions run at the final message.
  struct DeviceLabelStyle {
    // Before the device code in "label_pad_code", and the toast once a click has copied it.
    const wchar_t* codePrefix;
    const wchar_t* copiedToast;
    // The authorising user's id counts only when it is a number to its end.
    bool wholeUserId;
  };
  void fillDeviceLabels(const DeviceLabelStyle& style);
  // "chk_pad_top" pins the window on top (noted in the device's record for a switch when
  // pinInRecord); "btn_max" and "btn_restore" maximise and restore it.
  void bindTitleBarButtons(bool pinInRecord);
  void showToast(const std::wstring& text, int milliseconds = 2000);
  // (event name, id) on the (int, wide text, int) bus or the int bus; the window drops them.
  using Subscriptions = std::vector<std::pair<std::string, int>>;
  // The device's events every window follows: its notices ("EVENT_UPLOAD_UPDATE") as toasts over
  // the window, its macro starting and ending as the "running" marks, and its group sync closing
  // (onCloseSync). The buses call from any thread; the toast is shown on the UI thread.
  void subscribeDeviceEvents(std::function<void()> onCloseSync);
  // Drops the subscriptions; the window's final message does it at the latest.
  void unsubscribeDeviceEvents();
  void showMacroRunning(bool running);
  // The title bar's close button: false after telling why not (a recording runs, or this
  // window's device leads group sync while other windows of its class are open).
  bool mayCloseFromTitleBar();
  // Group sync as the view state has it: running, and the pad code of the device leading it.
  static bool groupSyncRunning();
  static std::string groupSyncMaster();
  // Completions run once the window is gone, in the order they were added.
  void appendCompletion(std::function<void()> completion);
  void runCompletions();
  // Tools (pad_form_base_tools.cpp): the column of tool buttons from a skin file, the file dialog
  // whose files go to the device's upload queue.
  void fillToolColumn(const std::vector<ToolItem>& items, const std::wstring& skinFile,
                      const ToolLook& look);
  void chooseFilesToUpload();
  virtual void uploadDroppedFile(int ok, const std::wstring& path);
  // A tool action's name; a step to the previous or next device is recorded as the user's
  // function point first.
  static std::string toolActionName(const std::wstring& action);
  // The tools every window answers by name: clipboard, screenshot folder, upload, next and previous
  // device, and those each window runs its own way (the volume keys, key-mapping editor, blow, microphone, camera,
  // ADB page, the overflow popup); false for any other.
  bool runSharedTool(const std::string& name);
  virtual void volumeUp() {}
  virtual void volumeDown() {}
  virtual void toggleBlow() {}
  virtual void toggleMicrophone() {}
  virtual void toggleCamera() {}
  virtual void openAdbPanel() {}
  virtual void toggleToolPopup() {}
  // The "more" popup holds the tool column's overflow: it goes when a side panel takes the
  // column's place and widens the window, rather than lie over the panel.
  virtual void closeToolPopup() {}
  // The next and previous device (each window calls switchTo its way).
  virtual void below() {}
  virtual void upper() {}
  // Side panel (pad_form_base_panel.cpp): the page of "tabbox_extra" opens in the box, which takes
  // that fixed width unless it is 0; the key-map editor's surface; the editor's page.
  struct SidePanelSkin {
    const wchar_t* box;
    int width;
    const wchar_t* surface;
    int keymapPage;
  };
  virtual SidePanelSkin sidePanelSkin() const { return {L"tabbox_extra", 0, L"box_mask", 1}; }
  // Hides the tool column and shows the page; the window is laid out for the panel.
  void openSidePanel(int page);
  ui::MyBox* keymapSurface();
  void showControl(const wchar_t* name, bool shown);
  // The window's own part of the side panel: its picture goes into the panel's video box while
  // the key map is edited, and back; what it does before the editor opens and after a save.
  virtual void showPictureInPanel(bool inPanel) { (void)inPanel; }
  virtual void onKeymapEditorOpening() {}
  virtual void onKeymapSaved() {}
  // Macro recording: the bar as the macro list asked for it and its buttons bound; the final
  // message completes a running recording.
  void initMacroRecording();
  void bindRecordingButtons();
  void finishMacroRecording();
  // Unscaled sizes every phone window's skin shares: the title bar's height, the tool column's
  // width and the shortest side a video area may be sized down to.
  static constexpr int kTitleBarHeight = 40;
  static constexpr int kToolColumnWidth = 42;
  static constexpr int kSmallestVideoSide = 149;
  // Geometry (pad_form_base_geometry.cpp): the opening orientation and position, the size
  // remembered in "config.ini", maximise and restore, turning with the centre kept.
  int openingOrientation(int current) const;
  // The switch hand-over, the remembered position while it lies on a monitor, or a cascade step;
  // the outer size is the video (turned for a sideways window) beside column and under chrome.
  void decideOpeningPosition(int orientation, ui::UiSize video, int column, int chrome);
  // The "w" and "h" remembered in the section, when all four values are there.
  static bool rememberedVideoSize(const std::string& section, int& width, int& height);
  // "window_position" 2 asks for the placement to be saved, unless a hand-over just applied one.
  bool placementToSave();
  static void writePlacement(const std::string& padCode, int x, int y, int width, int height);
  // The system maximise or restore, with the title bar's buttons following.
  void maximizeBySystem();
  void restoreBySystem();
  // The messages every window answers alike: the title bar's double click, a system maximise
  // (undone when the user then starts to size or move the window), edge sizing and the Ctrl +
  // wheel zoom, and the hooks below for a resize, move, show, deactivation and the loading
  // mask's timer, the recording clock and dropped files. True when the message is done with.
  bool handleFrameMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result);
  // A client area of that size in screen pixels (not sent for a minimise).
  virtual void onResize(int clientWidth, int clientHeight) { (void)clientWidth, (void)clientHeight; }
  virtual void onMoved() {}
  virtual void onShowing() {}
  // The window lost activation: touches and mapped keys still held are let go.
  virtual void onDeactivated() {}
  virtual void onLoadingTick() {}
  // The Ctrl + wheel zoom: the video a tenth larger or smaller beside the side column and under
  // the chrome (unscaled), its height following the width at the picture's ratio, or scaled alike
  // when heightFromWidth is false. The window is resized; the video's new size, short side first
  // for an upright picture, lands in videoWidth and videoHeight.
  bool zoomVideoByWheel(WPARAM wParam, int side, int chrome, bool heightFromWidth, bool upright, int& videoWidth,
                        int& videoHeight);
  virtual void maximizeWindow() {}
  virtual void restoreWindow() {}
  // The user drags an edge or corner of rect.
  virtual void onSizing(WPARAM edge, RECT* rect) { (void)edge, (void)rect; }
  // A wheel turn; true when it zoomed the window.
  virtual bool onCtrlWheel(WPARAM wParam) {
    (void)wParam;
    return false;
  }
  // The next or previous device of the card order (pad_form_switch.cpp): hands this window's
  // placement, the orientation and pinning to the target's record and closes; openTargetPad runs
  // once the window is gone. upperClosesRecord: stepping up also marks this device's window shut.
  void switchTo(bool previous, int portraitNow, bool upperClosesRecord);
  // Opens the target's window by its supplier; this window keeps its own record.
  virtual void openTargetPad(const std::shared_ptr<PadInfo>& target);
  // Runs turn, then moves the window so its centre stays where it was.
  void turnAroundCentre(const std::function<void()>& turn);
  // The video box stretched with its parent, or fixed at width x height.
  static void fixVideoBox(ui::Control* box, bool fixed, int width, int height);
  // Work area height of the window's monitor, unscaled.
  int workAreaHeight() const;
  // The loading mask's "正在进入云机中" with one to three dots, a dot more every half second while
  // the mask shows; the dots stop with the first picture or with the window.
  void startLoadingDots(ui::Label* label);
  void stepLoadingDots(ui::Label* label, const ui::Control* mask);
  void stopLoadingDots();

  const PhoneWindowServices services;
  // Read by the renderer's drawing thread (the aspect ratio).
  std::atomic<int> portrait{1};
  int portraitAtMaximize = 1;
  PadView* overlay = nullptr;  // child window; the kit frees it with this window
  // The video area, unscaled.
  int videoWidth = 0;
  int videoHeight = 0;
  // A side panel stands in place of the tool column.
  bool extraPanelOpen = false;
  // The key map took the last key press (noteKeyPress).
  bool mappedKeyChar = false;
  // (event name, id) on the int bus and on the (int, wide text, int) bus.
  Subscriptions intSubscriptions;
  Subscriptions noticeSubscriptions;
  MacroRecording macroRecording{*this, services};
  bool altGrCtrlPending = false;
  // The device's record; a window without one sends and shows nothing.
  std::shared_ptr<PadInfo> m_padInfo;
  // The position decided when the window opens, applied once it shows.
  bool hasLoadedPosition = false;
  int m_posX = 0;
  int m_posY = 0;
  bool maximizePending = false;
  std::function<void()> closeCompletion;
  int loadingDots = 0;
  UINT_PTR loadingTimerId = 0;

 private:
  void sendMonitorRequest(const std::string& path, const std::string& padCode, const std::string& name);
};
