#pragma once
// One GTK 3 window per kit window. The window is undecorated: the kit draws the whole client
// area with cairo and answers WM_NCHITTEST for its caption and sizing borders, and this class
// carries out the move or resize itself. Input is turned into Windows messages. UI thread only.
//
// A window made with WS_CHILD and an owner is no top-level window but an X child window inside
// its owner's client area, as on Windows: whatever raises, activates, moves or minimises the
// owner takes the child along, so the owner can never cover it. Its rectangle is still given
// and reported in screen coordinates; it keeps its place relative to the owner's client area.
#include <gtk/gtk.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/kit/backend.h"

namespace ui::gtk {

class GtkNativeWindow : public NativeWindow {
 public:
  GtkNativeWindow(const NativeWindowParams& params, NativeWindowSink* sink);
  ~GtkNativeWindow() override;

  void Show(int show_cmd) override;
  bool IsVisible() const override;
  bool IsMinimized() const override { return minimized_; }
  bool IsMaximized() const override { return maximized_; }
  void Activate() override;
  void Raise() override;
  bool IsActive() const override;
  void SetBounds(const UiRect& screen_rect) override;
  UiRect GetBounds() const override;
  void SetMinMaxSize(const UiSize& min_size, const UiSize& max_size) override;
  void SetTitle(const std::wstring& title) override;
  void SetEnabled(bool enabled) override;
  void SetModal(bool modal) override;
  void SetTopmost(bool topmost) override;
  void SetRoundCorner(int cx, int cy) override;
  void SetShapeCutouts(const std::vector<UiRect>& cutouts) override;
  void Invalidate(const UiRect& client_rect) override;
  void SetCapture(bool capture) override;
  void SetCursor(CursorType cursor) override;
  void SetToolTip(const std::wstring& text) override;
  void SetTextInput(bool enabled, const UiRect& caret) override;
  bool AddNativeChild(void* widget) override;
  void PlaceNativeChild(void* widget, const UiRect& client_rect, bool visible) override;
  void RemoveNativeChild(void* widget) override;
  unsigned long NativeId() const override;
  cairo_surface_t* CreatePaintSurface(const UiSize& size) override;
  bool PeekKeyMessage(QueuedKeyMessage* next) const override;

  // The top-level GTK window; none for a child window.
  GtkWindow* gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }
  // The GDK window that shows this window: the top-level's, or a child's own native one.
  GdkWindow* gdk_window() const;
  bool is_child() const { return owner_ != nullptr; }
  // Every native window of this backend that exists now. UI thread.
  static const std::vector<GtkNativeWindow*>& LiveWindows();
  // The input method context, through which committed text (Chinese included) arrives.
  GtkIMContext* im_context() const { return im_; }

 private:
  // A move or resize the window runs itself, from the press on its caption or border.
  struct Drag {
    WPARAM edge = 0;  // 0 moves the window
    int x0 = 0;
    int y0 = 0;
    UiRect start;
    bool started = false;
  };

  static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer self);
  static gboolean OnButton(GtkWidget*, GdkEventButton* e, gpointer self);
  static gboolean OnMotion(GtkWidget*, GdkEventMotion* e, gpointer self);
  // Pointer input of a top-level window's own GDK window, taken as the area's.
  static gboolean OnWindowPointer(GtkWidget*, GdkEvent* e, gpointer self);
  static gboolean OnScroll(GtkWidget*, GdkEventScroll* e, gpointer self);
  static gboolean OnCrossing(GtkWidget*, GdkEventCrossing* e, gpointer self);
  static gboolean OnKey(GtkWidget*, GdkEventKey* e, gpointer self);
  static gboolean OnFocus(GtkWidget*, GdkEventFocus* e, gpointer self);
  static gboolean OnConfigure(GtkWidget*, GdkEventConfigure* e, gpointer self);
  static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* e, gpointer self);
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean OnGrabBroken(GtkWidget*, GdkEventGrabBroken*, gpointer self);
  static void OnScaleChanged(GObject*, GParamSpec*, gpointer self);
  static void OnImCommit(GtkIMContext*, const gchar* text, gpointer self);
  static gboolean OnChildPosition(GtkOverlay*, GtkWidget* child, GdkRectangle* where, gpointer self);
  static void OnDragData(GtkWidget*, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data,
                         guint info, guint time, gpointer self);

  // The drawing area that takes the input, in the overlay that holds the native children.
  void BuildContent();
  void StartInputMethod();
  void CreateChild(const NativeWindowParams& params, GtkNativeWindow* owner);
  // The owner of a child window while it lives; null for a top-level window or once it is gone.
  GtkNativeWindow* LiveOwner() const;
  // The top-level GTK window that holds the window: its own, or its owner's.
  GtkWindow* Toplevel() const;
  void ShowChild(int show_cmd);
  void PlaceInOwner();
  LRESULT Send(UINT msg, WPARAM wparam = 0, LPARAM lparam = 0);
  WPARAM MouseKeyState(guint state) const;
  // One WM_CHAR per UTF-16 unit with that key data (1: text that came from no key of its own).
  void SendChars(const std::u32string& text, LPARAM lparam = 1);
  // WM_MOVE and WM_SIZE for what changed from `old` to `now`.
  void SendMoveSize(const UiRect& old, const UiRect& now);
  void ApplyShape();
  // Raises the visible windows that are transient for this one (and theirs) above it.
  void RaiseTransients();
  // Resizes the GTK window and notes the size until X reports it.
  void AskSize(const UiRect& r);
  void BeginDrag(LRESULT hit, const GdkEventButton* e);
  void MoveDrag(int x_root, int y_root);

  NativeWindowSink* sink_;
  // A top-level window's GTK window; null for a child window, whose outermost widget is overlay_.
  GtkWidget* window_ = nullptr;
  GtkWidget* area_ = nullptr;
  // Holds the drawing area and, above it, the native children at their client rectangles.
  GtkWidget* overlay_ = nullptr;
  std::vector<std::pair<GtkWidget*, UiRect>> children_;
  // The rectangles of the paint under way; kept so that a paint allocates none.
  std::vector<UiRect> paint_rects_;
  GtkIMContext* im_ = nullptr;
  UiRect bounds_;
  UiRect restore_bounds_;
  // Sizes asked of X and not reported yet, oldest first. X reports each size it applied, well
  // after the kit's own bounds moved on: a report of a size asked before the latest is stale.
  std::deque<UiSize> asked_sizes_;
  UiSize min_size_;
  UiSize max_size_;
  UiSize corner_;
  std::vector<UiRect> cutouts_;
  bool enabled_ = true;
  bool minimized_ = false;
  bool maximized_ = false;
  bool text_input_ = false;
  bool mouse_inside_ = false;
  bool grabbed_ = false;
  bool in_key_filter_ = false;
  bool swallow_release_ = false;  // the release of a caption double click
  std::u32string filtered_text_;
  // A child window's owner, its liveness, its client rectangle in the owner and whether it shows.
  GtkNativeWindow* owner_ = nullptr;
  std::weak_ptr<bool> owner_alive_;
  UiRect child_rect_;
  bool child_shown_ = false;
  std::unique_ptr<Drag> drag_;
  int scale_ = 1;
  // Keeps a queued notice from reaching a destroyed window.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ui::gtk
