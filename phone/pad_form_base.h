#pragma once
// The phone window base: one top-level window per device that shows the phone's screen and
// forwards input to it. It holds the callbacks the sessions and renderers call (from the vendor
// libraries' threads unless a line says otherwise), the operations the window's companions call
// (input overlay, tool bar, clipboard board, key-mapping editor), and what every phone window
// shares: the opening road with the phone's resolution, the stream monitor requests and the
// picture's aspect-ratio arithmetic.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "phone/stream_shadow_window.h"
#include "platform/kit/windows_manager.h"

class HttpManager;
class PadInfo;
class QualitySession;
class TelemetryReporter;
class UploadManager;
class VideoDisplay;
struct ToolItem;

namespace Json {
class Value;
}

namespace ui {
struct EventArgs;
}

// Where a phone window sends its requests and page events; the process-wide ones by default.
struct PhoneWindowServices {
  HttpManager* http = nullptr;
  std::string apiBase;
  TelemetryReporter* telemetry = nullptr;
  UploadManager* uploads = nullptr;
  QualitySession* quality = nullptr;

  HttpManager& httpManager() const;
  std::string apiBaseUrl() const;
  TelemetryReporter& reporter() const;
  QualitySession& qualitySession() const;
  UploadManager& uploadManager() const;
};

class PadFormBase : public nim_comp::WindowEx {
 public:
  PadFormBase() = default;
  explicit PadFormBase(PhoneWindowServices services) : services(std::move(services)) {}
  ~PadFormBase() override = default;

  // The registry id; a phone window answers with its device's equipment id. A window without a
  // device is filed under its own address, so it never takes another window's place.
  std::wstring GetWindowId() const override;

  // Session and renderer callbacks, in their fixed order. Any thread unless stated.
  virtual void onSuccessCb() {}
  virtual void onErrorCb(int code, const std::wstring& message, void* data) {
    (void)code, (void)message, (void)data;
  }
  // The window's stream ended with this code; UI thread when it comes through postErrorCb.
  virtual void onErrorCb(int code) { onErrorCb(code, std::wstring(), nullptr); }
  // A screenshot was stored at the path (empty when it failed).
  virtual void onScreenShotCb(const std::string& path) { (void)path; }
  virtual void onClipboardCb(const std::string& text) { (void)text; }
  virtual void onScreenRotation(int degrees) { (void)degrees; }
  virtual void onDelayTimeCb(int milliseconds) { (void)milliseconds; }
  // UI thread: a tool button of the window or of its tool bar popup was clicked.
  virtual void onToolAction(const std::wstring& name) { (void)name; }
  // UI thread: the window shows the phone upright.
  virtual bool isPortrait() { return true; }
  // The picture's width over its height as the window shows it. Any thread.
  virtual float getAspectRatio() { return aspectRatioOf(isPortrait()); }
  // The display of the window's large stream for the Baidu and Volcano sessions; none here.
  virtual VideoDisplay* getVideoDisplay() { return nullptr; }
  // UI thread: the first picture of the stream is on its way.
  virtual void onFirstFrame() {}
  // UI thread, from the input overlay: action 0 down, 1 move, 2 up in a width x height video
  // area; action 3 a wheel with (3, wheelDelta, y, width, height, x).
  virtual void onTouchEvent(int action, int x, int y, int width, int height, int wheelDelta) {
    (void)action, (void)x, (void)y, (void)width, (void)height, (void)wheelDelta;
  }
  // UI thread: types UTF-8 text on the device with that pad code, or on this window's device.
  virtual void sendInputText(const std::string& text, const std::string& podId) { (void)text, (void)podId; }
  virtual void sendInputText(const std::string& text) { (void)text; }
  // A copy of the device's pad code. Any thread.
  virtual std::string getPadCode() { return std::string(); }
  // UI thread: restarts the window's large stream; true when a restart was started.
  virtual bool restartLargeStreamConnection() { return false; }

  // Any thread: calls onErrorCb(code) or onFirstFrame on the UI thread while the window lives.
  static void postErrorCb(PadFormBase* window, int code);
  static void postFirstFrame(PadFormBase* window);

  // UI thread: tell the server that a large stream of the device starts or stops; the outcome is
  // only logged. The anti-fraud screenshot request's outcome is not even that.
  void reqMonitorStart(std::string padCode);
  void reqMonitorStop(std::string padCode);
  void reqAntiFraudScreenshot(const std::string& padCode);

  // Keyboard capture for a focused mapped-key button; true when the message was consumed.
  bool captureKeymapKey(UINT message, WPARAM wParam, LPARAM lParam);
  // True for the phantom left Ctrl that comes with AltGr (and its key-up).
  bool isAltGrPhantomCtrl(UINT message, WPARAM wParam, LPARAM lParam);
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

 protected:
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  // Binds a click of the named control; false when the skin has no such control.
  bool bindClick(const std::wstring& name, std::function<void()> action);
  std::unique_ptr<StreamShadowWindow> shadow;

  const PhoneWindowServices services;
  bool altGrCtrlPending = false;

 private:
  void sendMonitorRequest(const std::string& path, const std::string& padCode, const std::string& name);
};
