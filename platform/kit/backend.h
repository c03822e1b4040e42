#pragma once
// The one interface through which the kit gets native windows. The headless backend (tests,
// no display) and the GTK 3 backend implement it. The kit draws every client area itself
// with cairo; a backend only hosts the pixels and turns native input into Windows messages.
//
// Contract for backends:
// - Everything runs on the UI thread (nbase id 0).
// - Input reaches the kit through NativeWindowSink::OnNativeMessage with Windows packing:
//   mouse (WM_MOUSEMOVE, WM_[LRM]BUTTON{DOWN,UP,DBLCLK}, WM_MOUSEWHEEL with screen
//   coordinates, WM_MOUSELEAVE), keys (WM_KEYDOWN/UP, WM_SYSKEYDOWN/UP with Windows
//   virtual-key codes, WM_CHAR with one UTF-16 unit per message, also for committed input
//   method text), WM_SETFOCUS/WM_KILLFOCUS, WM_ACTIVATE, WM_SHOWWINDOW, WM_MOVE, WM_SIZE
//   (client size), WM_SIZING (RECT* in screen coordinates, adjustable), WM_ENTERSIZEMOVE/
//   WM_EXITSIZEMOVE, WM_DPICHANGED, WM_DROPFILES (HDROP), WM_CLOSE (the user asked to close;
//   the kit decides), WM_CAPTURECHANGED.
// - On a left-button press the backend first asks WM_NCHITTEST (lParam: screen point). For
//   HTCAPTION it starts a native move, for HTLEFT..HTBOTTOMRIGHT a native resize; otherwise
//   the press goes on as WM_LBUTTONDOWN. A double click on HTCAPTION is WM_NCLBUTTONDBLCLK.
// - The kit follows each WM_MOVE and WM_SIZE with WM_WINDOWPOSCHANGED (lParam 0) itself.
// - A NativeWindow never sends WM_DESTROY or WM_NCDESTROY: the kit sends those itself and then
//   destroys the NativeWindow.
// Window timers and posted messages are the kit's (over nbase tasks), not the backend's.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/kit/ui_types.h"
#include "platform/kit/win_messages.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace ui {

struct QueuedKeyMessage;

struct NativeWindowParams {
  HWND owner = nullptr;      // the owner kit window, or none
  std::wstring title;
  std::wstring class_name;
  DWORD style = 0;           // WS_* (WS_POPUP, WS_CHILD, caption and frame bits)
  DWORD ex_style = 0;        // WS_EX_* (tool window, topmost, no-activate, layered)
  UiRect rect;               // screen rectangle; an empty one lets the backend choose
};

// The kit side of a native window.
class NativeWindowSink {
 public:
  virtual ~NativeWindowSink() = default;
  virtual LRESULT OnNativeMessage(UINT msg, WPARAM wparam, LPARAM lparam) = 0;
  // Paints the rectangles of `dirty` (client coordinates) into cr, whose origin is the client
  // area's origin; only what lies in them is painted.
  virtual void OnNativePaint(cairo_t* cr, std::span<const UiRect> dirty) = 0;
};

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;

  // SW_* commands: hide, show (with or without activation), minimise, maximise, restore.
  virtual void Show(int show_cmd) = 0;
  virtual bool IsVisible() const = 0;
  virtual bool IsMinimized() const = 0;
  virtual bool IsMaximized() const = 0;
  virtual void Activate() = 0;
  // Puts the window at the top of its level without taking the keyboard.
  virtual void Raise() {}
  virtual bool IsActive() const = 0;

  // Outer rectangle in screen coordinates (the kit draws no frame, so it equals the client).
  virtual void SetBounds(const UiRect& screen_rect) = 0;
  virtual UiRect GetBounds() const = 0;
  virtual void SetMinMaxSize(const UiSize& min_size, const UiSize& max_size) = 0;
  virtual void SetTitle(const std::wstring& title) = 0;
  // A disabled window takes no input (modal owners).
  virtual void SetEnabled(bool enabled) = 0;
  virtual void SetModal(bool modal) = 0;
  virtual void SetTopmost(bool topmost) = 0;
  // Rounded outline of a borderless window; 0 for square corners.
  virtual void SetRoundCorner(int cx, int cy) = 0;
  // The window's shape as its rectangle less these rectangles (window coordinates); none for
  // the whole rectangle. Takes the place of the rounded outline while set.
  virtual void SetShapeCutouts(const std::vector<UiRect>& cutouts) { (void)cutouts; }

  // Schedules a paint of the client rectangle. Rectangles asked for separately stay separate:
  // the paint covers them, not the area between them.
  virtual void Invalidate(const UiRect& client_rect) = 0;
  virtual void SetCapture(bool capture) = 0;
  virtual void SetCursor(CursorType cursor) = 0;
  // Tooltip of the control under the mouse; an empty text hides it.
  virtual void SetToolTip(const std::wstring& text) { (void)text; }
  // Input-method text input on or off; caret in client coordinates for the candidate window.
  virtual void SetTextInput(bool enabled, const UiRect& caret) = 0;

  // Native children: widgets of the backend's toolkit (a GtkWidget* under GTK, such as a
  // browser view) shown above what the kit draws, at a client rectangle. A window that is
  // disabled disables them too. AddNativeChild is false when the backend has none.
  virtual bool AddNativeChild(void* widget) {
    (void)widget;
    return false;
  }
  virtual void PlaceNativeChild(void* widget, const UiRect& client_rect, bool visible) {
    (void)widget;
    (void)client_rect;
    (void)visible;
  }
  virtual void RemoveNativeChild(void* widget) { (void)widget; }

  // The next key message queued for this window, left in the queue (key_messages.h); false
  // when none is.
  virtual bool PeekKeyMessage(QueuedKeyMessage* next) const {
    (void)next;
    return false;
  }

  // The id of the native (X) window that other X clients may draw into; 0 without one.
  virtual unsigned long NativeId() const { return 0; }

  // An ARGB32 surface of size (client units) that paints fast onto the window, as KeptSurface
  // makes one from the window's paint target; null when the window cannot make one yet.
  virtual cairo_surface_t* CreatePaintSurface(const UiSize& size) {
    (void)size;
    return nullptr;
  }
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::unique_ptr<NativeWindow> CreateNativeWindow(const NativeWindowParams& params,
                                                           NativeWindowSink* sink) = 0;
  // Work area and full rectangle of the monitor that holds most of `near` (the primary
  // monitor when it meets none).
  virtual UiRect GetWorkArea(const UiRect& near) const = 0;
  virtual UiRect GetMonitorRect(const UiRect& near) const = 0;
  virtual UiPoint GetCursorPos() const = 0;
  // The system scale in percent (100 = 96 DPI).
  virtual int GetDpiPercent() const = 0;
  // Whether windows with per-pixel alpha blend with what lies behind them.
  virtual bool IsCompositing() const { return false; }
  // The backend's native windows from the top of the z-order downwards.
  virtual std::vector<NativeWindow*> StackingOrder() const { return {}; }
  // Runs `task` on the UI thread once the native input that has already arrived is handled, so
  // that a change of focus that passes through several windows has landed when it runs.
  virtual void PostAfterPendingInput(std::function<void()> task);
  // Runs `task` on the UI thread below the drawing: a frame that is due is drawn first, so a
  // long job cut into such tasks lets the frames through between its slices.
  virtual void PostAfterPendingDrawing(std::function<void()> task);
};

// The backend in force; the headless one unless another was installed. UI thread only.
Backend& GetBackend();
void SetBackend(std::unique_ptr<Backend> backend);

}  // namespace ui
