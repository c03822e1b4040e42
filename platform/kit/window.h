#pragma once
// A kit window: one native window of the backend, a tree of controls drawn into it, message
// dispatch in Windows terms, focus, capture, hover, timers and the owner/modal relation.
// UI thread only, except PostMessage, Close and the control Invalidate, which may be called
// from any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/callback.h"
#include "platform/kit/backend.h"
#include "platform/kit/event.h"
#include "platform/kit/paint_surface.h"
#include "platform/kit/ui_types.h"
#include "platform/kit/win_messages.h"

namespace ui {

class Box;
class Control;

// The controls of a window that bear one name, oldest first (see Window::FindControl), chained
// through the controls themselves.
struct NameChain {
  const std::wstring* name = nullptr;  // the index's key
  Control* first = nullptr;
  Control* last = nullptr;
};

// Sees a window's messages before the window handles them.
class IUIMessageFilter {
 public:
  virtual ~IUIMessageFilter() = default;
  virtual LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) = 0;
};

class Window : public virtual nbase::SupportWeakCallback, private NativeWindowSink {
 public:
  Window();
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // The live window of a handle, or nullptr once it is destroyed.
  static Window* FromHWND(HWND hwnd);
  // A live top-level (ownerless or owned, not child) window with that class and window name.
  static Window* FindTopWindow(const std::wstring& class_name, const std::wstring& window_name);
  HWND GetHWND() const;
  // True while the native window exists (between Create and WM_DESTROY).
  bool IsWindow() const { return native_ != nullptr; }

  virtual std::wstring GetWindowClassName() const { return L"UIWindow"; }

  // Creates the native window (hidden) and sends WM_CREATE. Returns nullptr on failure.
  HWND Create(HWND hwndParent, const std::wstring& windowName, DWORD dwStyle, DWORD dwExStyle,
              const UiRect& rc = UiRect());
  // Asks the window to close: WM_CLOSE is posted, and unless a handler keeps the window
  // open, it is destroyed and ends in OnFinalMessage. nRet is what GetCloseCode reports.
  void Close(UINT nRet = 1);
  // Destroys the native window now (WM_DESTROY, owned windows first, WM_NCDESTROY).
  void DestroyWindow();
  UINT GetCloseCode() const { return close_code_; }

  void ShowWindow(bool bShow = true, bool bTakeFocus = true);
  void ShowWindowCmd(int nCmdShow);
  bool IsWindowVisible() const;
  // Pointer input passes through the window to what lies below (WS_EX_TRANSPARENT).
  bool IsClickThrough() const { return (ex_style_ & WS_EX_TRANSPARENT) != 0; }
  // Shows the window over `owner`, which stays disabled until this window is destroyed.
  void ShowModalFake(HWND owner);
  bool IsFakeModal() const { return !modal_owners_.empty(); }
  // Disables `owner` until this window lets go, as ShowModalFake does with its owner; for a
  // modal window that also keeps a window further up its chain from input.
  void HoldModalOwner(HWND owner);
  // Ends this window's hold on its modal owners (closing does it too; a window that hides or
  // answers before it is gone may do it earlier). Every modal window of an owner holds it through
  // this one stack: the owner takes input again only when the last of them lets go; until then the
  // latest remaining one stays in charge and, with activate, comes to the front.
  void ReleaseModalOwner(bool activate);
  // Puts this window's visible owned windows (and theirs) back above it, the latest box on top,
  // which takes the keyboard when `activated`. Showing and activating do it by themselves.
  void KeepOwnedAbove(bool activated);
  void CenterWindow();
  void ActiveWindow();
  void Minimize();
  void Maximize();
  void Restore();
  bool IsMinimized() const;
  bool IsMaximized() const;
  void SetTopMost(bool topmost);
  bool IsTopMost() const { return topmost_; }
  void SetText(const std::wstring& text);
  const std::wstring& GetText() const { return title_; }
  void EnableWindow(bool enable);
  bool IsWindowEnabled() const { return enabled_; }
  HWND GetOwner() const { return owner_; }
  DWORD GetStyle() const { return style_; }

  // Screen rectangle of the window. need_dpi_scale scales a rectangle given in 100% units.
  UiRect GetPos() const;
  void SetPos(const UiRect& rc, bool bNeedDpiScale, UINT uFlags, HWND hWndInsertAfter = nullptr);
  void Resize(int cx, int cy, bool bNeedDpiScale = true);
  UiRect GetClientRect() const;

  // Window messages. SendMessage runs the handlers now; PostMessage queues on the UI thread
  // and may be called from any thread (a message for a destroyed window is dropped).
  LRESULT SendMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
  void PostMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
  void AddMessageFilter(IUIMessageFilter* filter);
  void RemoveMessageFilter(IUIMessageFilter* filter);

  // WM_TIMER with wParam = id every elapse milliseconds until KillTimer or destruction.
  bool SetTimer(UINT_PTR id, UINT elapse_ms);
  void KillTimer(UINT_PTR id);

  // Sizes from the skin's Window element (in 100% units; the kit scales them).
  void SetInitSize(int cx, int cy);
  UiSize GetMinInfo() const { return min_info_; }
  void SetMinInfo(int cx, int cy);
  UiSize GetMaxInfo() const { return max_info_; }
  void SetMaxInfo(int cx, int cy);
  const UiRect& GetCaptionRect() const { return caption_rect_; }
  void SetCaptionRect(const UiRect& rc) { caption_rect_ = rc; }
  const UiRect& GetSizeBox() const { return size_box_; }
  void SetSizeBox(const UiRect& rc) { size_box_ = rc; }
  UiSize GetRoundCorner() const { return round_corner_; }
  void SetRoundCorner(int cx, int cy);
  // Skin folder below the theme folder: relative image paths are looked up there first.
  void SetSkinFolder(const std::wstring& folder) { skin_folder_ = folder; }
  const std::wstring& GetSkinFolderPath() const { return skin_folder_; }
  // Classes of this window's skin, looked up before the global ones.
  void AddClass(const std::wstring& name, const std::wstring& attributes) { classes_[name] = attributes; }
  std::wstring GetClassAttributes(const std::wstring& name) const;
  // Named colours of this window's skin, looked up before the global ones.
  void AddWindowColor(const std::wstring& name, UiColor color) { colors_[name] = color; }
  bool GetWindowColor(const std::wstring& name, UiColor* color) const;

  // The control tree.
  bool AttachDialog(Box* root);
  Box* GetRoot() const { return root_; }
  Control* FindControl(const std::wstring& name) const;
  Control* FindControl(const UiPoint& pt) const;
  Control* GetFocus() const { return focus_; }
  void SetFocus(Control* control);
  Control* GetHoverControl() const { return hover_; }
  void SetCapture();
  void ReleaseCapture();
  bool IsCaptured() const { return captured_; }
  // Called by controls: names are re-indexed, and a removed control stops being focus/hover.
  void InitControls(Control* control, Box* parent);
  void ReapObjects(Control* control);
  void ArrangeAll();
  void NeedUpdate() { arrange_needed_ = true; }
  // A layout is due: the next paint or input runs it.
  bool IsArrangeNeeded() const { return arrange_needed_; }
  // Repaints part of the client area (client coordinates). UI thread.
  void Invalidate(const UiRect& rc);
  // Runs a layout while the window paints, before any control it places paints: the window's
  // own layout due, or a control's deferred one from its AlphaPaint. What it invalidates inside
  // a rectangle of this paint is painted by this same paint where the controls move to, and
  // holds none of their old pixels where they leave (each rectangle is cleared as it begins): it
  // asks for no frame of its own.
  void LayOutAsPainted(const std::function<void()>& layOut);
  // Lays out if needed and paints that rectangle of the client area into cr.
  void Paint(cairo_t* cr, const UiRect& dirty);
  // Paints each rectangle alone: the controls between two far-apart changes are not painted.
  // The controls paint into the window's kept surface, which then covers the rectangles in cr.
  void PaintRects(cairo_t* cr, std::span<const UiRect> rects);
  // Tells one paint of the window from the next while it paints, 0 otherwise: what a box works
  // out for one paint's rectangles holds until the next.
  std::uint64_t PaintSerial() const { return painting_.empty() ? 0 : paint_serial_; }
  // While it paints: whether this paint has held the UI thread for a frame's share of its time
  // already, layout included. A long list then leaves what it has never painted to the next
  // frame (see ScrollableBox::PaintChild).
  bool PaintOverBudget() const;

  // Options of one group in this window.
  const std::vector<Control*>& GetOptionGroup(const std::wstring& group) { return option_groups_[group]; }
  void AddOptionGroup(const std::wstring& group, Control* control);
  void RemoveOptionGroup(const std::wstring& group, Control* control);

  bool AttachWindowClose(const EventCallback& callback);
  // Runs `task` once, in a task of its own on the UI thread, after the window's first paint (at
  // once when it has painted already): for work the window need not wait for before it shows.
  // A window that never paints never runs it.
  void AttachFirstPaint(std::function<void()> task);
  // Named values attached to the window, as other windows leave notes on it; a missing name
  // reads as 0. They go with the window.
  void SetProp(const std::wstring& name, std::intptr_t value) { props_[name] = value; }
  std::intptr_t GetProp(const std::wstring& name) const;
  // Removes the value; returns what it was (0 when there was none).
  std::intptr_t RemoveProp(const std::wstring& name);
  // Text-input caret of the focused edit, for the input method.
  void SetTextInputCaret(bool enabled, const UiRect& caret);
  void SetCursor(CursorType cursor);
  NativeWindow* native() const { return native_.get(); }
  // A native child (see NativeWindow) that stands for `control`: after every paint it takes the
  // control's visual rectangle and shows only while the control and all its ancestors are
  // visible. False when the backend has no native children. The widget goes with the window.
  bool AttachNativeChild(Control* control, void* widget);
  void DetachNativeChild(void* widget);

 protected:
  // The full message handler: filters first, then HandleMessage, then the default handling.
  virtual LRESULT WindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam);
  // Window subclasses react here; bHandled = true stops the default handling.
  virtual LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  // After WM_NCDESTROY; the window may delete itself here.
  virtual void OnFinalMessage(HWND hWnd);
  // The kit's own answer to a message, for handlers that adjust it (a hit test, say).
  LRESULT DefaultProc(UINT uMsg, WPARAM wParam, LPARAM lParam);

 private:
  friend std::vector<Window*> TopLevelWindowsTopFirst();
  LRESULT OnNativeMessage(UINT msg, WPARAM wparam, LPARAM lparam) override;
  void OnNativePaint(cairo_t* cr, std::span<const UiRect> dirty) override;
  bool RouteInput(UINT uMsg, WPARAM wParam, LPARAM lParam);
  void UnindexName(Control* control);
  void ForgetPassedInvalid();
  // Makes the kept surface for the client size in a task of its own, ahead of the paint.
  void SchedulePaintSurface();
  void UpdateHover(const UiPoint& pt, WPARAM key_state);
  void PlaceNativeChildren();
  // Tells other threads the window's client size and visibility (window_handles.h).
  void PublishHandle();

  std::unique_ptr<NativeWindow> native_;
  HWND owner_ = nullptr;
  // The windows this one holds disabled while it is modal.
  std::vector<HWND> modal_owners_;
  // When this window became modal; the latest of an owner's modal windows takes over when
  // another of them closes.
  std::uint64_t modal_order_ = 0;
  std::wstring title_;
  DWORD style_ = 0;
  DWORD ex_style_ = 0;
  bool topmost_ = false;
  bool enabled_ = true;
  UINT close_code_ = 0;
  bool closing_ = false;
  // Created without a rectangle, and the skin's size not applied yet.
  bool size_from_skin_ = false;

  Box* root_ = nullptr;
  // Names of the controls in the tree, each to the chain of its controls: a control keeps its own
  // links (Control::name_chain_), so that unindexing it does not walk every control of the same
  // name (a list of rows repeats its row's names).
  std::unordered_map<std::wstring, NameChain> name_index_;
  Control* focus_ = nullptr;
  Control* hover_ = nullptr;
  Control* pushed_ = nullptr;
  bool captured_ = false;
  bool arrange_needed_ = true;

  UiSize init_size_;
  UiSize min_info_;
  UiSize max_info_;
  UiRect caption_rect_;
  UiRect size_box_;
  UiSize round_corner_;
  std::map<std::wstring, UiColor> colors_;
  std::map<std::wstring, std::wstring> classes_;
  std::map<std::wstring, std::intptr_t> props_;
  std::wstring skin_folder_;
  std::map<std::wstring, std::vector<Control*>> option_groups_;
  std::vector<IUIMessageFilter*> filters_;
  std::vector<std::pair<Control*, void*>> native_children_;
  // What the controls paint into, kept from paint to paint.
  KeptSurface paint_surface_;
  // The last rectangles passed to the native window in this turn of the UI loop and since its
  // last paint (see Invalidate), the oldest next to go.
  std::array<UiRect, 4> passed_invalid_{};
  std::vector<UiRect> painting_;  // the rectangles of the paint under way, if any
  std::uint64_t paint_serial_ = 0;
  double paint_began_cpu_ms_ = 0;  // the UI thread's time as the paint under way began
  bool laying_out_as_painted_ = false;
  std::vector<UiRect> invalid_in_paint_;  // what was invalidated while it painted
  std::size_t passed_next_ = 0;
  bool forget_passed_posted_ = false;
  bool paint_surface_posted_ = false;
  std::vector<EventCallback> close_callbacks_;
  std::vector<std::function<void()>> first_paint_tasks_;
  bool painted_ = false;
  std::map<UINT_PTR, std::unique_ptr<nbase::WeakCallbackFlag>> timers_;
  std::shared_ptr<char> alive_;
};

// The live top-level (not child) windows from the top of the z-order downwards.
std::vector<Window*> TopLevelWindowsTopFirst();

// The window's control named name as a T; nullptr when there is none or it is of another kind.
template <typename T>
T* findControl(const Window* window, const std::wstring& name) {
  return dynamic_cast<T*>(window->FindControl(name));
}

}  // namespace ui
