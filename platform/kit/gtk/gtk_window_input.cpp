/*
 * Takes GTK's signals for a window, updates the state they share (drag, capture, hover, key
 * filter) and hands the kit messages through Send. Send runs the kit's handler before it returns,
 * and that may destroy the window, so code that needs the window afterwards first tests a weak_ptr
 * to alive_. A left press is hit-tested first: on a caption or border it begins a drag that motion
 * feeds and the release ends; elsewhere it becomes a client message. With text input on, a key
 * passes through the input method, and text committed meanwhile follows the key's own message.
 */
#include "platform/kit/gtk/gtk_native_window.h"

#include "platform/kit/gtk/drop_uris.h"
#include "platform/kit/gtk/key_message.h"
#include "platform/kit/gtk/move_size.h"
#include "platform/kit/key_messages.h"
#include "platform/win/key_state.h"
#include "platform/win/virtual_keys.h"

// Native input of a kit window: mouse, keys, input method text, focus and drops, turned into
// the window messages the kit expects.
namespace ui::gtk {

namespace {

// Fractions are dropped and each half keeps 16 bits: x = -5 is stored as 0xFFFB, so a reader must
// take the halves as signed.
LPARAM PointParam(double x, double y) {
  return MAKELPARAM(static_cast<int>(x), static_cast<int>(y));
}

constexpr guint kButtonMasks = GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK;

}  // namespace


// Only records the press; nothing is sent or moved until MoveDrag sees the pointer pass the
// threshold. Root coordinates are kept because the window itself moves under the pointer.
void GtkNativeWindow::BeginDrag(LRESULT hit, const GdkEventButton* e) {
  drag_ = std::make_unique<Drag>();
  drag_->edge = SizingEdgeOfHitTest(hit);
  drag_->x0 = static_cast<int>(e->x_root);
  drag_->y0 = static_cast<int>(e->y_root);
  drag_->start = bounds_;
}

// Each step is worked out from the start rectangle, not from the previous step, so clamped sizes
// leave no drift: with the press at x 500 and the left edge at 100, a pointer at 530 puts the edge
// at 130.
void GtkNativeWindow::MoveDrag(int x_root, int y_root) {
  if (!drag_->started) {
    if (!gtk_drag_check_threshold(area_, drag_->x0, drag_->y0, x_root, y_root)) return;
    drag_->started = true;
    std::weak_ptr<bool> alive = alive_;
    Send(WM_ENTERSIZEMOVE);
    if (alive.expired() || !drag_) return;
    drag_->start = bounds_;  // the window may have restored itself from maximised
  }
  const int dx = x_root - drag_->x0;
  const int dy = y_root - drag_->y0;
  UiRect target;
  if (drag_->edge == 0) {
    target = drag_->start;
    target.Offset(dx, dy);
  } else {
    RECT r = ResizedRect(ToRECT(drag_->start), drag_->edge, dx, dy, min_size_, max_size_);
    std::weak_ptr<bool> alive = alive_;
    // The handler gets a pointer to r and may change it; the rectangle is read back only after the
    // call.
    Send(WM_SIZING, drag_->edge, reinterpret_cast<LPARAM>(&r));
    if (alive.expired() || !drag_) return;
    target = FromRECT(r);
  }
  SetBounds(target);
}

gboolean GtkNativeWindow::OnButton(GtkWidget*, GdkEventButton* e, gpointer self) {
  auto* me = static_cast<GtkNativeWindow*>(self);
  std::weak_ptr<bool> alive = me->alive_;
  const LPARAM client = PointParam(e->x, e->y);
  const LPARAM screen = PointParam(e->x_root, e->y_root);
  const bool left = e->button == 1;
  // Releases come before the enabled_ test, so a drag still ends if the window was disabled while
  // it ran.
  if (e->type == GDK_BUTTON_RELEASE) {
    if (left && me->drag_) {
      const bool started = me->drag_->started;
      me->drag_.reset();
      // Sent only for a drag that passed the threshold, which pairs it with the WM_ENTERSIZEMOVE
      // of MoveDrag.
      if (started) me->Send(WM_EXITSIZEMOVE);
      return TRUE;
    }
    if (left && me->swallow_release_) {
      me->swallow_release_ = false;
      return TRUE;
    }
  }
  if (!me->enabled_) return TRUE;
  // GDK delivers a plain press before this event, so the third click has already been handled.
  if (e->type == GDK_3BUTTON_PRESS) return TRUE;

  const int vk = left ? win::VK_LBUTTON : (e->button == 3 ? win::VK_RBUTTON : win::VK_MBUTTON);
  if (e->type == GDK_BUTTON_PRESS || e->type == GDK_2BUTTON_PRESS) {
    // A press in a child window activates the top-level window that holds it, as in its own.
    GtkWindow* top = me->Toplevel();
    if (GdkWindow* gw = top ? gtk_widget_get_window(GTK_WIDGET(top)) : nullptr;
        gw && gtk_window_get_accept_focus(top) && !gtk_window_is_active(top)) {
      gdk_window_focus(gw, e->time);
    }
    if (left) {
      LRESULT hit = me->Send(WM_NCHITTEST, 0, screen);
      if (alive.expired()) return TRUE;
      if (e->type == GDK_2BUTTON_PRESS && hit == HTCAPTION) {
        // GDK reports the second press as a plain press before the double click, so a drag has
        // already begun here and must be dropped. Its release is swallowed, or the kit would get a
        // WM_LBUTTONUP with no button down before it.
        me->drag_.reset();
        me->swallow_release_ = true;
        me->Send(WM_NCLBUTTONDBLCLK, HTCAPTION, screen);
        return TRUE;
      }
      if (e->type == GDK_BUTTON_PRESS && (hit == HTCAPTION || SizingEdgeOfHitTest(hit) != 0)) {
        me->BeginDrag(hit, e);
        return TRUE;
      }
    }
  }

  UINT msg;
  // GDK gives the state from before the event: a press does not yet hold its own button and a
  // release still does. The branches below correct that bit, so a lone left press yields
  // MK_LBUTTON and its release 0.
  WPARAM mk = me->MouseKeyState(e->state);
  const WPARAM button_mk = left ? MK_LBUTTON : (e->button == 3 ? MK_RBUTTON : MK_MBUTTON);
  if (e->type == GDK_BUTTON_RELEASE) {
    msg = left ? WM_LBUTTONUP : (e->button == 3 ? WM_RBUTTONUP : WM_MBUTTONUP);
    mk &= ~button_mk;
    win::RecordKeyTransition(vk, false);
  } else {
    const bool dbl = e->type == GDK_2BUTTON_PRESS;
    msg = left ? (dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN)
               : (e->button == 3 ? (dbl ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN) : WM_MBUTTONDOWN);
    mk |= button_mk;
    // Recorded before the send so that a handler asking for the key state already sees the button
    // down.
    win::RecordKeyTransition(vk, true);
  }
  me->Send(msg, mk, client);
  return TRUE;
}

gboolean GtkNativeWindow::OnWindowPointer(GtkWidget*, GdkEvent* e, gpointer self) {
  auto* me = static_cast<GtkNativeWindow*>(self);
  // Only what came to the window's own GDK window, where the area does not lie yet: a native
  // child's input that its widget left to its parents is not the kit's, nor in its coordinates.
  if (e->any.window != gtk_widget_get_window(me->window_)) return FALSE;
  switch (e->type) {
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
      return OnButton(me->area_, &e->button, self);
    case GDK_MOTION_NOTIFY:
      return OnMotion(me->area_, &e->motion, self);
    case GDK_SCROLL:
      return OnScroll(me->area_, &e->scroll, self);
    default:
      return FALSE;
  }
}

gboolean GtkNativeWindow::OnMotion(GtkWidget*, GdkEventMotion* e, gpointer self) {
  auto* me = static_cast<GtkNativeWindow*>(self);
  // A drag takes all motion, even in a disabled window, and the kit gets no WM_MOUSEMOVE
  // meanwhile.
  if (me->drag_) {
    me->MoveDrag(static_cast<int>(e->x_root), static_cast<int>(e->y_root));
    return TRUE;
  }
  if (!me->enabled_) return TRUE;
  // Arms the single WM_MOUSELEAVE that OnCrossing sends.
  me->mouse_inside_ = true;
  me->Send(WM_MOUSEMOVE, me->MouseKeyState(e->state), PointParam(e->x, e->y));
  return TRUE;
}

gboolean GtkNativeWindow::OnScroll(GtkWidget*, GdkEventScroll* e, gpointer self) {
  auto* me = static_cast<GtkNativeWindow*>(self);
  if (!me->enabled_) return TRUE;
  int delta = 0;
  if (e->direction == GDK_SCROLL_UP) delta = WHEEL_DELTA;
  if (e->direction == GDK_SCROLL_DOWN) delta = -WHEEL_DELTA;
  // Horizontal and smooth scroll events leave delta at 0 and are consumed without a message.
  if (delta == 0) return TRUE;
  me->Send(WM_MOUSEWHEEL, MAKEWPARAM(static_cast<int>(me->MouseKeyState(e->state)), delta),
           PointParam(e->x_root, e->y_root));
  return TRUE;
}

// A crossing caused by a grab starting is no real leave, and a window holding the capture still
// gets the mouse. The held-button test covers only normal crossings, because the leave that
// follows a release comes as an ungrab and may still carry the button in its state.
gboolean GtkNativeWindow::OnCrossing(GtkWidget*, GdkEventCrossing* e, gpointer self) {
  auto* me = static_cast<GtkNativeWindow*>(self);
  if (e->type != GDK_LEAVE_NOTIFY || e->mode == GDK_CROSSING_GRAB || me->grabbed_) return FALSE;
  // While a button is held the window keeps the mouse; the leave comes with the release.
  if (e->mode == GDK_CROSSING_NORMAL && (e->state & kButtonMasks)) return FALSE;
  if (me->mouse_inside_) {
    me->mouse_inside_ = false;
    me->Send(WM_MOUSELEAVE);
  }
  return FALSE;
}

gboolean GtkNativeWindow::OnGrabBroken(GtkWidget*, GdkEventGrabBroken*, gpointer self) {
  auto* me = static_cast<GtkNativeWindow*>(self);
  if (me->grabbed_) {
    me->grabbed_ = false;
    me->Send(WM_CAPTURECHANGED);
  }
  return FALSE;
}

// Characters above 0xFFFF go out as a surrogate pair: U+1F600 gives v = 0xF600, hence 0xD83D and
// then 0xDE00. Liveness is tested after each unit, since any one may close the window.
void GtkNativeWindow::SendChars(const std::u32string& text, LPARAM lparam) {
  std::weak_ptr<bool> alive = alive_;
  for (char32_t c : text) {
    if (c > 0xFFFF) {
      char32_t v = c - 0x10000;
      Send(WM_CHAR, 0xD800 + (v >> 10), lparam);
      if (alive.expired()) return;
      Send(WM_CHAR, 0xDC00 + (v & 0x3FF), lparam);
    } else {
      Send(WM_CHAR, c, lparam);
    }
    if (alive.expired()) return;
  }
}

void GtkNativeWindow::OnImCommit(GtkIMContext*, const gchar* text, gpointer self) {
  auto* me = static_cast<GtkNativeWindow*>(self);
  std::u32string chars;
  for (const gchar* p = text; p && *p; p = g_utf8_next_char(p)) chars.push_back(g_utf8_get_char(p));
  // Text committed while OnKey runs the filter is held back so that the key message can go first.
  // Text arriving at another time has no key to wait for and is sent at once.
  if (me->in_key_filter_) {
    me->filtered_text_ += chars;
  } else {
    me->SendChars(chars);
  }
}

gboolean GtkNativeWindow::OnKey(GtkWidget*, GdkEventKey* e, gpointer self) {
  auto* me = static_cast<GtkNativeWindow*>(self);
  if (!me->enabled_) return TRUE;
  // A native child with the focus (a browser view) takes its own keys.
  if (GtkWidget* focus = gtk_window_get_focus(me->gtk_window()); focus && focus != me->area_) return FALSE;
  std::weak_ptr<bool> alive = me->alive_;
  const bool press = e->type == GDK_KEY_PRESS;
  const bool ctrl = e->state & GDK_CONTROL_MASK;
  const bool alt = (e->state & GDK_MOD1_MASK) && !ctrl;
  // The first message is built only to learn side_vk, whose recorded state tells a repeat from a
  // first press. That state must be read before this press is recorded, or every press would look
  // like a repeat.
  KeyMessage probe = MakeKeyMessage(e->keyval, e->hardware_keycode, press, alt, false);
  const bool was_down = press && win::GetKeyState(probe.side_vk) < 0;
  KeyMessage km = MakeKeyMessage(e->keyval, e->hardware_keycode, press, alt, was_down);
  SetMessageTime(e->time);

  if (me->text_input_) {
    me->in_key_filter_ = true;
    me->filtered_text_.clear();
    const bool filtered = gtk_im_context_filter_keypress(me->im_, e);
    me->in_key_filter_ = false;
    // A filtered release falls through to the ordinary path, so the key does not stay recorded as
    // down.
    if (filtered && press) {
      win::RecordKeyTransition(km.side_vk, true);
      // Moved to a local because the send below may destroy the window along with its member.
      std::u32string text = std::move(me->filtered_text_);
      // Keys the input method keeps for a composition arrive as VK_PROCESSKEY.
      me->Send(km.message, text.empty() ? win::VK_PROCESSKEY : km.vk, km.lparam);
      // The character of a plain key keeps that key's data, scan code included, as it does
      // without an input method; the text of a composition comes from no key of its own.
      const unsigned plain = CharOfKey(e->keyval, ctrl);
      // Typing a that commits "a" keeps the key's data; a commit of two characters gets 1.
      const bool ownChar = text.size() == 1 && plain != 0 && text[0] == plain;
      if (!alive.expired()) me->SendChars(text, ownChar ? km.lparam : 1);
      return TRUE;
    }
  }
  win::RecordKeyTransition(km.side_vk, press);
  me->Send(km.message, km.vk, km.lparam);
  // Releases and Alt combinations produce no WM_CHAR.
  if (alive.expired() || !press || alt) return TRUE;
  if (unsigned c = CharOfKey(e->keyval, ctrl)) me->Send(WM_CHAR, c, km.lparam);
  return TRUE;
}

// Looks only at the front of GDK's queue: a key behind another event is not found. The event is a
// copy, so the queue keeps the original and the copy must be freed. The message is built as a
// first press, without looking up repeats.
bool GtkNativeWindow::PeekKeyMessage(QueuedKeyMessage* next) const {
  if (!window_) return false;
  GdkEvent* event = gdk_event_peek();
  if (!event) return false;
  bool found = false;
  if ((event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE) &&
      event->key.window == gtk_widget_get_window(window_)) {
    const GdkEventKey& e = event->key;
    const bool press = e.type == GDK_KEY_PRESS;
    const bool alt = (e.state & GDK_MOD1_MASK) && !(e.state & GDK_CONTROL_MASK);
    KeyMessage km = MakeKeyMessage(e.keyval, e.hardware_keycode, press, alt, false);
    *next = {km.message, km.vk, km.lparam, e.time};
    found = true;
  }
  gdk_event_free(event);
  return found;
}

gboolean GtkNativeWindow::OnFocus(GtkWidget*, GdkEventFocus* e, gpointer self) {
  auto* me = static_cast<GtkNativeWindow*>(self);
  std::weak_ptr<bool> alive = me->alive_;
  if (e->in) {
    // Taking the focus without a window manager raised the window: its own go back above it.
    me->RaiseTransients();
    if (me->text_input_) gtk_im_context_focus_in(me->im_);
    me->Send(WM_ACTIVATE, WA_ACTIVE, 0);
    if (!alive.expired()) me->Send(WM_SETFOCUS);
  } else {
    if (me->text_input_) gtk_im_context_focus_out(me->im_);
    // Releases made while another window has the focus do not arrive here, so held keys are
    // forgotten now, before the handlers run; otherwise a modifier could seem stuck.
    win::ResetKeyState();
    me->Send(WM_ACTIVATE, WA_INACTIVE, 0);
    if (!alive.expired()) me->Send(WM_KILLFOCUS);
  }
  return FALSE;
}

void GtkNativeWindow::OnDragData(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* data,
                                 guint, guint, gpointer self) {
  auto* me = static_cast<GtkNativeWindow*>(self);
  if (!me->enabled_) return;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  // The drop lives on this stack frame and the message carries its address, so it is valid only
  // during the send. Without any local path no message goes out.
  HDROP__ drop;
  drop.pt = {x, y};
  drop.files = LocalPathsOfUris(uris);
  g_strfreev(uris);
  if (!drop.files.empty()) me->Send(WM_DROPFILES, reinterpret_cast<WPARAM>(&drop), 0);
}

}  // namespace ui::gtk
