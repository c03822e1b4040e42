#include "platform/kit/gtk/gtk_native_window.h"

// Child windows: the drawing area of a WS_CHILD window sits in its owner's overlay as a native
// child with an X window of its own. X keeps it inside the owner's window, so it moves, hides and
// stacks with the owner by itself, and other X clients (the video devices) may draw into it.
namespace ui::gtk {

void GtkNativeWindow::CreateChild(const NativeWindowParams& params, GtkNativeWindow* owner) {
  owner_ = owner;
  owner_alive_ = owner->alive_;
  BuildContent();
  // The owner keeps the keyboard: keys typed over the child reach the owner's window.
  gtk_widget_set_can_focus(area_, FALSE);
  // The widgets stay ours until this window goes, even when the owner's are destroyed first.
  g_object_ref_sink(overlay_);
  g_object_ref(area_);
  owner->AddNativeChild(overlay_);
  gtk_widget_realize(area_);
  gdk_window_ensure_native(gtk_widget_get_window(area_));
  StartInputMethod();
  scale_ = owner->scale_;
  const UiRect origin = owner->GetBounds();
  child_rect_ = params.rect;
  child_rect_.Offset(-origin.left, -origin.top);
  PlaceInOwner();
}

GtkNativeWindow* GtkNativeWindow::LiveOwner() const { return owner_alive_.expired() ? nullptr : owner_; }

GtkWindow* GtkNativeWindow::Toplevel() const {
  if (window_) return GTK_WINDOW(window_);
  GtkNativeWindow* owner = LiveOwner();
  return owner ? owner->Toplevel() : nullptr;
}

UiRect GtkNativeWindow::GetBounds() const {
  if (window_) return bounds_;
  UiRect rect = child_rect_;
  if (GtkNativeWindow* owner = LiveOwner()) {
    const UiRect origin = owner->GetBounds();
    rect.Offset(origin.left, origin.top);
  }
  return rect;
}

void GtkNativeWindow::ShowChild(int show_cmd) {
  const bool show = show_cmd != SW_HIDE;
  if (show == child_shown_) return;
  std::weak_ptr<bool> alive = alive_;
  Send(WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  if (alive.expired()) return;
  child_shown_ = show;
  PlaceInOwner();
}

void GtkNativeWindow::PlaceInOwner() {
  if (GtkNativeWindow* owner = LiveOwner()) owner->PlaceNativeChild(overlay_, child_rect_, child_shown_);
}

}  // namespace ui::gtk
