/*
 * Runs a kit window from creation to destruction: it drives one native window, speaks to the
 * program in Windows-style messages, and owns the control tree that it lays out, paints and feeds
 * with input. Native events enter at OnNativeMessage and pass through the filters, HandleMessage
 * and DefaultProc, which hands what it does not treat itself to RouteInput. Layout is lazy: a size
 * change sets a flag that is settled before the next paint or routed input. Handlers may destroy
 * the window or a control, so code that calls out checks a weak flag before it touches members
 * again. All of it belongs to the UI thread.
 */
#include "platform/kit/window.h"

#include <cairo.h>

#include <algorithm>
#include <ctime>
#include <set>
#include <utility>

#include "platform/base/thread_registry.h"
#include "platform/kit/window_handles.h"
#include "platform/kit/box.h"
#include "platform/kit/control.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/input_observer.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/scroll_box.h"

namespace ui {
namespace {

// Live windows by handle. UI thread only.
std::set<Window*>& LiveWindows() {
  // The set is ordered by address, not by age or stacking, so callers that need an order sort for
  // themselves.
  static std::set<Window*> windows;
  return windows;
}

// CPU time of the calling thread, so waiting or being preempted does not count. 2 s and 500,000 ns
// give 2000.5.
double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Decides whether a point in the caption area works a control or drags the window. Null counts as
// not interactive, so bare caption drags.
bool IsInteractive(Control* c) {
  if (!c) return false;
  if (dynamic_cast<RichEdit*>(c) || dynamic_cast<ScrollableBox*>(c)) return true;
  static const std::set<std::wstring> kTypes = {L"Button", L"CheckBox", L"Option", L"Combo", L"Slider", L"Progress"};
  return kTypes.count(c->GetType()) > 0;
}

}  // namespace

// The value held by alive_ is never read: weak pointers taken from it expire when the window is
// deleted, which is how a method learns that a handler deleted it.
Window::Window() : alive_(std::make_shared<char>(0)) {}

Window::~Window() {
  if (native_) {
    // Deleted while open: no messages can reach a half-destroyed object.
    ReleaseModalOwner(false);
    native_.reset();
  }
  LiveWindows().erase(this);
  RetractWindowHandle(reinterpret_cast<HWND>(this));
  timers_.clear();
  // The member is cleared before the delete, so a lookup or layout asked for while the tree comes
  // down finds no root. Deleting here, and not later, also means a control that calls ReapObjects
  // on its way out still finds the name index and groups intact.
  Box* root = root_;
  root_ = nullptr;
  delete root;
}

// The handle is only compared with the live set and not dereferenced until found there, so a stale
// handle or one of the HWND_ marks gives nullptr.
Window* Window::FromHWND(HWND hwnd) {
  auto* w = reinterpret_cast<Window*>(hwnd);
  return LiveWindows().count(w) ? w : nullptr;
}

Window* Window::FindTopWindow(const std::wstring& class_name, const std::wstring& window_name) {
  for (Window* w : LiveWindows()) {
    if (!(w->style_ & WS_CHILD) && w->GetWindowClassName() == class_name && w->title_ == window_name) return w;
  }
  return nullptr;
}

// The backend supplies the order and the live set only maps native windows back to kit windows;
// native windows without one, and child windows, are left out.
std::vector<Window*> TopLevelWindowsTopFirst() {
  std::vector<Window*> windows;
  for (NativeWindow* native : GetBackend().StackingOrder()) {
    for (Window* w : LiveWindows()) {
      if (w->native() == native && !(w->style_ & WS_CHILD)) windows.push_back(w);
    }
  }
  return windows;
}

// The handle is the object's own address, and null whenever there is no native window.
// DestroyWindow therefore saves it before letting the native window go.
HWND Window::GetHWND() const { return native_ ? reinterpret_cast<HWND>(const_cast<Window*>(this)) : nullptr; }

HWND Window::Create(HWND hwndParent, const std::wstring& windowName, DWORD dwStyle, DWORD dwExStyle,
                    const UiRect& rc) {
  if (native_) return GetHWND();
  NativeWindowParams params;
  params.owner = hwndParent;
  params.title = windowName;
  params.class_name = GetWindowClassName();
  params.style = dwStyle;
  params.ex_style = dwExStyle;
  params.rect = rc;
  owner_ = hwndParent;
  title_ = windowName;
  style_ = dwStyle;
  ex_style_ = dwExStyle;
  topmost_ = (dwExStyle & WS_EX_TOPMOST) != 0;
  // An empty rectangle means the caller chose no size, which leaves the size to the skin. The flag
  // must be set before WM_CREATE, since a skin loaded there reaches SetInitSize.
  size_from_skin_ = rc.IsRectEmpty();
  native_ = GetBackend().CreateNativeWindow(params, this);
  if (!native_) {
    KitLog(LogLevel::kError, "kit: native window creation failed for " + WideToUtf8(params.class_name));
    return nullptr;
  }
  LiveWindows().insert(this);
  PublishHandle();
  SendMessage(WM_CREATE);
  // A WM_CREATE handler may have destroyed the window, and then creation counts as failed.
  if (!native_) return nullptr;
  // Covers a size recorded before the native window existed; one set during WM_CREATE was applied
  // by SetInitSize, which cleared the flag.
  if (size_from_skin_ && init_size_.cx > 0 && init_size_.cy > 0) Resize(init_size_.cx, init_size_.cy, true);
  size_from_skin_ = false;
  // The setters forward to the native window only when there is one, so limits and corners set
  // earlier are applied here.
  native_->SetMinMaxSize(min_info_, max_info_);
  if (round_corner_.cx > 0) native_->SetRoundCorner(round_corner_.cx, round_corner_.cy);
  if (topmost_) native_->SetTopmost(true);
  return GetHWND();
}

// Posted rather than sent, so the caller finishes before the window goes. nRet travels as wParam
// and ends up in close_code_ for the close callbacks.
void Window::Close(UINT nRet) { PostMessage(WM_CLOSE, nRet, 0); }

void Window::DestroyWindow() {
  if (!native_ || closing_) return;
  // Handlers called below may ask to close again; the flag turns such a call into a no-op.
  closing_ = true;
  HWND self = GetHWND();
  // Owned windows go first, as on Windows.
  std::vector<Window*> owned;
  // Collected first, because destroying a window erases it from the set being walked.
  for (Window* w : LiveWindows()) {
    if (w != this && w->owner_ == self) owned.push_back(w);
  }
  for (Window* w : owned) {
    // Destroying one owned window can take others on the list with it, so each is looked up again
    // before use.
    if (FromHWND(reinterpret_cast<HWND>(w))) w->DestroyWindow();
  }
  // Must come before the native window is released, since it asks whether this window is the
  // active one.
  ReleaseModalOwner(true);
  SendMessage(WM_DESTROY);
  timers_.clear();
  if (focus_) SetFocus(nullptr);
  native_children_.clear();
  native_.reset();
  paint_surface_.Reset();
  LiveWindows().erase(this);
  RetractWindowHandle(self);
  // Runs over a copy, so a callback may attach another without upsetting the loop; the new one is
  // not called for this close.
  for (auto& cb : std::vector<EventCallback>(close_callbacks_)) {
    EventArgs args;
    args.Type = kEventWindowClose;
    args.wParam = close_code_;
    cb(&args);
  }
  std::weak_ptr<char> alive = alive_;
  WindowProc(WM_NCDESTROY, 0, 0);
  if (alive.expired()) return;
  // A subclass may delete itself here, so nothing may touch a member afterwards. It gets the saved
  // handle because GetHWND() is null by now.
  OnFinalMessage(self);
}

void Window::ShowWindow(bool bShow, bool bTakeFocus) {
  if (!native_) return;
  native_->Show(bShow ? (bTakeFocus ? SW_SHOW : SW_SHOWNOACTIVATE) : SW_HIDE);
  if (bShow) KeepOwnedAbove(bTakeFocus);
}

void Window::ShowWindowCmd(int nCmdShow) {
  if (!native_) return;
  native_->Show(nCmdShow);
  if (nCmdShow != SW_HIDE) KeepOwnedAbove(nCmdShow != SW_SHOWNOACTIVATE && nCmdShow != SW_SHOWNA);
}

// Raises the visible top-level windows owned by this one, and in turn what they own, so that
// bringing an owner forward does not bury its dialogs. Windows that never held an owner sort
// first: orders 0, 2 and 1 are raised as 0, 1, 2, leaving 2 on top.
void Window::KeepOwnedAbove(bool activated) {
  if (!native_ || (style_ & WS_CHILD)) return;
  HWND self = GetHWND();
  std::vector<Window*> owned;
  for (Window* w : LiveWindows()) {
    if (w != this && w->owner_ == self && w->native_ && !(w->style_ & WS_CHILD) && w->IsWindowVisible()) {
      owned.push_back(w);
    }
  }
  // Boxes go last, the latest on top: the one that holds the owner is the one to answer.
  std::stable_sort(owned.begin(), owned.end(),
                   [](const Window* a, const Window* b) { return a->modal_order_ < b->modal_order_; });
  Window* box = nullptr;
  for (Window* w : owned) {
    std::weak_ptr<char> alive = w->alive_;
    w->native_->Raise();
    // Passing false keeps the keyboard decision with the outermost call.
    w->KeepOwnedAbove(false);
    if (alive.expired()) continue;
    if (!w->modal_owners_.empty() && std::find(w->modal_owners_.begin(), w->modal_owners_.end(), self) !=
                                         w->modal_owners_.end()) {
      box = w;
    }
  }
  // A held owner cannot answer: the keyboard goes to the box that holds it.
  if (activated && box && box->native_) box->native_->Activate();
}

bool Window::IsWindowVisible() const { return native_ && native_->IsVisible(); }

// Gives back the owners this window disabled. The list is swapped out first, so this window no
// longer counts as a holder. An owner still held by another box stays disabled and the latest such
// box is activated instead: with boxes 3 and 5 on one owner, closing 5 activates 3, and closing 3
// enables the owner.
void Window::ReleaseModalOwner(bool activate) {
  // A box that goes while the user works elsewhere hands nothing back: raising its owner then
  // would put the owner over the window in use.
  activate = activate && native_ && native_->IsActive();
  std::vector<HWND> owners;
  owners.swap(modal_owners_);
  for (HWND hwnd : owners) {
    Window* owner = FromHWND(hwnd);
    if (!owner) continue;
    Window* latest = nullptr;
    for (Window* w : LiveWindows()) {
      const bool holds = std::find(w->modal_owners_.begin(), w->modal_owners_.end(), hwnd) != w->modal_owners_.end();
      if (w != this && holds && (!latest || w->modal_order_ > latest->modal_order_)) latest = w;
    }
    if (latest) {
      if (activate && latest->IsWindowVisible()) latest->ActiveWindow();
      continue;
    }
    owner->EnableWindow(true);
    // A hidden owner stays hidden: activating would show it.
    if (activate && owner->IsWindowVisible()) owner->ActiveWindow();
  }
}

// Disables the owner until ReleaseModalOwner. A window may hold several owners, each once, and
// never itself, as it would then disable its own input. The counter is shared by all windows, so a
// larger modal_order_ means a later hold.
void Window::HoldModalOwner(HWND owner) {
  Window* owner_window = FromHWND(owner);
  if (!native_ || !owner_window || owner_window == this) return;
  if (std::find(modal_owners_.begin(), modal_owners_.end(), owner) != modal_owners_.end()) return;
  static std::uint64_t modal_sequence = 0;
  modal_owners_.push_back(owner);
  modal_order_ = ++modal_sequence;
  owner_window->EnableWindow(false);
}

// Runs no message loop of its own: the owner is disabled and the call returns, so the result has
// to come through a close callback.
void Window::ShowModalFake(HWND owner) {
  if (!native_) return;
  HoldModalOwner(owner);
  native_->SetModal(true);
  ShowWindow(true, true);
}

// Centres over the owner if it can be seen, otherwise in the work area. An owner from 100 to 500
// and a window 200 wide give x = 100 + (400 - 200) / 2 = 200.
void Window::CenterWindow() {
  if (!native_) return;
  UiRect rc = native_->GetBounds();
  UiRect area = GetBackend().GetWorkArea(rc);
  if (Window* owner = FromHWND(owner_); owner && owner->IsWindowVisible() && !owner->IsMinimized()) {
    area = owner->GetPos();
  }
  int x = area.left + (area.GetWidth() - rc.GetWidth()) / 2;
  int y = area.top + (area.GetHeight() - rc.GetHeight()) / 2;
  UiRect work = GetBackend().GetWorkArea(area);
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires. A window 2200 wide in a work area from 0 to 1920 would have the bound -280; it
  // becomes 0, so the left edge stays in view.
  x = std::clamp(x, work.left, std::max(work.left, work.right - rc.GetWidth()));
  y = std::clamp(y, work.top, std::max(work.top, work.bottom - rc.GetHeight()));
  native_->SetBounds({x, y, x + rc.GetWidth(), y + rc.GetHeight()});
}

// A minimized window is restored and a hidden one is shown before activation; owned windows are
// then raised above it again.
void Window::ActiveWindow() {
  if (!native_) return;
  if (native_->IsMinimized()) native_->Show(SW_RESTORE);
  else if (!native_->IsVisible()) native_->Show(SW_SHOW);
  native_->Activate();
  KeepOwnedAbove(true);
}

void Window::Minimize() { ShowWindowCmd(SW_MINIMIZE); }
void Window::Maximize() { ShowWindowCmd(SW_MAXIMIZE); }
void Window::Restore() { ShowWindowCmd(SW_RESTORE); }
bool Window::IsMinimized() const { return native_ && native_->IsMinimized(); }
bool Window::IsMaximized() const { return native_ && native_->IsMaximized(); }

void Window::SetTopMost(bool topmost) {
  topmost_ = topmost;
  if (native_) native_->SetTopmost(topmost);
}

void Window::SetText(const std::wstring& text) {
  title_ = text;
  if (native_) native_->SetTitle(text);
}

void Window::EnableWindow(bool enable) {
  enabled_ = enable;
  if (native_) native_->SetEnabled(enable);
  // The release of the button may never reach a disabled window, so the press is dropped here
  // along with the capture.
  if (!enable && pushed_) {
    pushed_ = nullptr;
    ReleaseCapture();
  }
}

UiRect Window::GetPos() const { return native_ ? native_->GetBounds() : UiRect(); }

void Window::SetPos(const UiRect& rc, bool bNeedDpiScale, UINT uFlags, HWND hWndInsertAfter) {
  if (!native_) return;
  UiRect target = rc;
  if (bNeedDpiScale) DpiManager::GetInstance()->ScaleRect(target);
  UiRect cur = native_->GetBounds();
  // With the window at {100,100,300,200} and rc {0,0,400,300}, SWP_NOMOVE gives {100,100,500,400}.
  // Scaling comes first, so the current bounds, already in pixels, are not scaled again.
  if (uFlags & SWP_NOMOVE) target = {cur.left, cur.top, cur.left + target.GetWidth(), cur.top + target.GetHeight()};
  if (uFlags & SWP_NOSIZE) target = {target.left, target.top, target.left + cur.GetWidth(), target.top + cur.GetHeight()};
  if ((uFlags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE)) {
    // The window may still adjust or refuse the move, as on Windows.
    WINDOWPOS pos;
    pos.hwnd = GetHWND();
    pos.hwndInsertAfter = hWndInsertAfter;
    pos.x = target.left;
    pos.y = target.top;
    pos.cx = target.GetWidth();
    pos.cy = target.GetHeight();
    pos.flags = uFlags;
    std::weak_ptr<char> alive = alive_;
    SendMessage(WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
    if (alive.expired() || !native_) return;
    // Read back from the struct, because the handler may have changed it.
    target = {pos.x, pos.y, pos.x + pos.cx, pos.y + pos.cy};
  }
  if ((uFlags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE)) native_->SetBounds(target);
  // Only the two topmost marks have an effect here; HWND_TOP, HWND_BOTTOM or a real window leaves
  // the stacking as it is.
  if (!(uFlags & SWP_NOZORDER)) {
    if (hWndInsertAfter == HWND_TOPMOST) SetTopMost(true);
    else if (hWndInsertAfter == HWND_NOTOPMOST) SetTopMost(false);
  }
  if (!native_) return;
  if (uFlags & SWP_SHOWWINDOW) native_->Show((uFlags & SWP_NOACTIVATE) ? SW_SHOWNOACTIVATE : SW_SHOW);
  if (uFlags & SWP_HIDEWINDOW) native_->Show(SW_HIDE);
}

void Window::Resize(int cx, int cy, bool bNeedDpiScale) {
  if (!native_) return;
  if (bNeedDpiScale) {
    cx = ScaleByDpi(cx);
    cy = ScaleByDpi(cy);
  }
  UiRect cur = native_->GetBounds();
  native_->SetBounds({cur.left, cur.top, cur.left + cx, cur.top + cy});
}

// The client area is the whole native window moved to the origin: captions and sizing edges are
// carved out of it by WM_NCHITTEST.
UiRect Window::GetClientRect() const {
  if (!native_) return {};
  UiRect b = native_->GetBounds();
  return {0, 0, b.GetWidth(), b.GetHeight()};
}

LRESULT Window::SendMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) { return WindowProc(uMsg, wParam, lParam); }

// Handled later on the UI thread, so lParam must not point at data that ends with the caller. A
// message for a window destroyed meanwhile is dropped.
void Window::PostMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // Only the handle travels: the window is looked up again on the UI thread.
  HWND hwnd = reinterpret_cast<HWND>(this);
  nbase::PostTask(0, [hwnd, uMsg, wParam, lParam] {
    if (Window* w = FromHWND(hwnd)) w->SendMessage(uMsg, wParam, lParam);
  });
}

std::intptr_t Window::GetProp(const std::wstring& name) const {
  auto it = props_.find(name);
  return it == props_.end() ? 0 : it->second;
}

std::intptr_t Window::RemoveProp(const std::wstring& name) {
  auto it = props_.find(name);
  if (it == props_.end()) return 0;
  std::intptr_t value = it->second;
  props_.erase(it);
  return value;
}

void Window::AddMessageFilter(IUIMessageFilter* filter) {
  if (std::find(filters_.begin(), filters_.end(), filter) == filters_.end()) filters_.push_back(filter);
}

// Filters are not owned. WindowProc walks a copy of the list, so a filter removed while a message
// is being handled may still get that message and must outlive it.
void Window::RemoveMessageFilter(IUIMessageFilter* filter) {
  filters_.erase(std::remove(filters_.begin(), filters_.end(), filter), filters_.end());
}

// Each timer is a repeated task tied to a flag kept in timers_. Setting an id again replaces the
// flag, which ends the earlier timer; if posting fails, the earlier one runs on. An interval of 0
// becomes 1 ms.
bool Window::SetTimer(UINT_PTR id, UINT elapse_ms) {
  if (!native_) return false;
  auto flag = std::make_unique<nbase::WeakCallbackFlag>();
  bool ok = nbase::PostRepeatedTask(0, flag->ToWeakCallback([this, id] { SendMessage(WM_TIMER, id, 0); }),
                                    std::chrono::milliseconds(std::max<UINT>(elapse_ms, 1)));
  if (ok) timers_[id] = std::move(flag);
  return ok;
}

// Dropping the flag is what stops the task, so clearing timers_ stops them all when the window is
// destroyed.
void Window::KillTimer(UINT_PTR id) { timers_.erase(id); }

void Window::SetInitSize(int cx, int cy) {
  init_size_ = {cx, cy};
  // As on Windows, the skin's size takes effect as the skin loads, so that InitWindow may still
  // size the window its own way and the opener centres it at the size it will have.
  if (size_from_skin_ && native_ && cx > 0 && cy > 0) {
    size_from_skin_ = false;
    Resize(cx, cy, true);
  }
}

// Scaled once on the way in, so the stored limits are pixels and must not be scaled again in
// Create or WM_GETMINMAXINFO.
void Window::SetMinInfo(int cx, int cy) {
  min_info_ = {ScaleByDpi(cx), ScaleByDpi(cy)};
  if (native_) native_->SetMinMaxSize(min_info_, max_info_);
}

void Window::SetMaxInfo(int cx, int cy) {
  max_info_ = {ScaleByDpi(cx), ScaleByDpi(cy)};
  if (native_) native_->SetMinMaxSize(min_info_, max_info_);
}

void Window::SetRoundCorner(int cx, int cy) {
  round_corner_ = {ScaleByDpi(cx), ScaleByDpi(cy)};
  if (native_) native_->SetRoundCorner(round_corner_.cx, round_corner_.cy);
}

std::wstring Window::GetClassAttributes(const std::wstring& name) const {
  auto it = classes_.find(name);
  return it == classes_.end() ? std::wstring() : it->second;
}

bool Window::GetWindowColor(const std::wstring& name, UiColor* color) const {
  auto it = colors_.find(name);
  if (it == colors_.end()) return false;
  *color = it->second;
  return true;
}

// Takes ownership of root and deletes the previous tree first, so root must not be the box already
// attached. Layout waits for the next paint or input.
bool Window::AttachDialog(Box* root) {
  if (!root) return false;
  delete root_;
  root_ = root;
  root_->SetWindow(this, nullptr, true);
  arrange_needed_ = true;
  if (native_) native_->Invalidate(GetClientRect());
  return true;
}

// When several controls share a name, the one indexed first among those still present is returned.
Control* Window::FindControl(const std::wstring& name) const {
  auto it = name_index_.find(name);
  return it == name_index_.end() ? nullptr : it->second.first;
}

Control* Window::FindControl(const UiPoint& pt) const { return root_ ? root_->FindControlAt(pt) : nullptr; }

// focus_ changes before any event goes out, so a handler that asks sees the new state. A control
// that is hidden, disabled or takes no keyboard leaves the focus where it was; nullptr clears it.
void Window::SetFocus(Control* control) {
  if (control == focus_) return;
  if (control && (!control->IsVisible() || !control->IsEnabled() || !control->IsKeyboardEnabled())) return;
  Control* old = focus_;
  focus_ = control;
  if (old) old->SendEvent(kEventKillFocus, 0, 0, 0);
  // A kill-focus handler may have moved the focus elsewhere.
  if (focus_ == control && control) control->SendEvent(kEventSetFocus);
}

void Window::SetCapture() {
  captured_ = true;
  if (native_) native_->SetCapture(true);
}

void Window::ReleaseCapture() {
  captured_ = false;
  if (native_) native_->SetCapture(false);
}

// Files the control at the end of a linked chain of controls with the same name. The links live in
// the controls, so removal needs no search even with thousands of equal names. A repeat call with
// an unchanged name keeps its place; a changed name leaves the old chain first.
void Window::InitControls(Control* control, Box* parent) {
  (void)parent;
  const std::wstring& name = control->GetName();
  if (control->name_chain_) {
    if (*control->name_chain_->name == name) return;
    UnindexName(control);
  }
  if (name.empty()) return;
  auto [entry, added] = name_index_.try_emplace(name);
  NameChain& chain = entry->second;
  // Points at the map's own key, and controls point at the chain, so name_index_ must be a
  // container that keeps its entries in place as it grows.
  if (added) chain.name = &entry->first;
  control->name_prev_ = chain.last;
  control->name_next_ = nullptr;
  (chain.last ? chain.last->name_next_ : chain.first) = control;
  chain.last = control;
  control->name_chain_ = &chain;
}

void Window::UnindexName(Control* control) {
  NameChain* chain = control->name_chain_;
  if (!chain) return;
  (control->name_prev_ ? control->name_prev_->name_next_ : chain->first) = control->name_next_;
  (control->name_next_ ? control->name_next_->name_prev_ : chain->last) = control->name_prev_;
  control->name_chain_ = nullptr;
  control->name_prev_ = control->name_next_ = nullptr;
  // Empty chains are removed, so a name that is found always has a first control. Erasing by
  // iterator matters: the key string lives inside the entry being erased.
  if (!chain->first) name_index_.erase(name_index_.find(*chain->name));
}

// Removes what the window remembers of a control, and has to run before the control is freed, or
// focus, hover, press, name index and option groups would keep a dangling pointer. No leave or
// kill-focus event is sent.
void Window::ReapObjects(Control* control) {
  for (auto it = native_children_.begin(); it != native_children_.end();) {
    if (it->first != control) {
      ++it;
      continue;
    }
    if (native_) native_->RemoveNativeChild(it->second);
    it = native_children_.erase(it);
  }
  if (focus_ == control) focus_ = nullptr;
  if (hover_ == control) hover_ = nullptr;
  if (pushed_ == control) {
    pushed_ = nullptr;
    ReleaseCapture();
  }
  UnindexName(control);
  for (auto& [group, members] : option_groups_) {
    members.erase(std::remove(members.begin(), members.end(), control), members.end());
  }
}

void Window::AddOptionGroup(const std::wstring& group, Control* control) {
  auto& members = option_groups_[group];
  if (std::find(members.begin(), members.end(), control) == members.end()) members.push_back(control);
}

void Window::RemoveOptionGroup(const std::wstring& group, Control* control) {
  auto it = option_groups_.find(group);
  if (it == option_groups_.end()) return;
  it->second.erase(std::remove(it->second.begin(), it->second.end(), control), it->second.end());
}

void Window::ArrangeAll() {
  if (!root_) return;
  // Cleared before the layout runs, so a request made during it survives for the next round.
  arrange_needed_ = false;
  root_->SetPos(GetClientRect());
}

void Window::Invalidate(const UiRect& rc) {
  if (!native_) return;
  // Only what lies in the client area is ever drawn: a rectangle outside it (a card of a long
  // grid far from the view) is dropped here, and one across its edge is cut to it, rather than
  // growing the native window's region of thousands of rectangles. A window with no size yet
  // keeps them all.
  const UiRect client = GetClientRect();
  if (client.IsRectEmpty()) {
    native_->Invalidate(rc);
    return;
  }
  UiRect shown;
  if (!shown.Intersect(rc, client)) return;
  // In a layout run by a paint, a rectangle wholly inside one about to be drawn needs no request:
  // the drawing that follows shows the change.
  if (laying_out_as_painted_ &&
      std::any_of(painting_.begin(), painting_.end(), [&](const UiRect& r) { return r.Contains(shown); })) {
    return;
  }
  // Passed on while the native window draws, a rectangle had it draw again all it was drawing:
  // it is passed on once this paint is over.
  if (!painting_.empty()) {
    invalid_in_paint_.push_back(shown);
    return;
  }
  // A rectangle inside one passed on in this turn of the UI loop, and since the last paint, is
  // invalid there already: thousands of cards shown at once each invalidate their whole grid,
  // and GTK added each one to its region at a cost that grew with the region (a first load of
  // 5,000 devices made some 30,000 such calls). The record goes with the turn, before GTK
  // paints, and with any paint, so that a region GTK dropped (a hidden window's) or painted is
  // never counted on.
  for (const UiRect& passed : passed_invalid_) {
    if (passed.Contains(shown)) return;
  }
  native_->Invalidate(shown);
  // A fixed ring in which the oldest entry is overwritten. Losing one costs at most a repeated
  // call to the native window, never a missing repaint.
  passed_invalid_[passed_next_] = shown;
  passed_next_ = (passed_next_ + 1) % passed_invalid_.size();
  if (!forget_passed_posted_) {
    forget_passed_posted_ = true;
    GetBackend().PostAfterPendingInput(ToWeakCallback([this] {
      forget_passed_posted_ = false;
      ForgetPassedInvalid();
    }));
  }
}

// Empty rectangles contain nothing, so cleared slots never match in Invalidate.
void Window::ForgetPassedInvalid() {
  passed_invalid_.fill({});
  passed_next_ = 0;
}

void Window::SchedulePaintSurface() {
  if (paint_surface_posted_) return;
  paint_surface_posted_ = true;
  // A new surface costs a large window's first paint as much as drawing it (its pages are
  // cleared one by one): it is made once the sizes of this turn are known, in an idle task of
  // its own that runs before GTK's next frame, which then only draws.
  GetBackend().PostAfterPendingInput(ToWeakCallback([this] {
    // Cleared first, so that a later resize can post again. Size and visibility are read when the
    // task runs, which lets several resizes in one turn make a single surface.
    paint_surface_posted_ = false;
    if (!native_ || !native_->IsVisible()) return;
    const UiRect client = GetClientRect();
    const UiSize size{client.GetWidth(), client.GetHeight()};
    if (size.cx <= 0 || size.cy <= 0 || paint_surface_.Holds(size)) return;
    if (cairo_surface_t* made = native_->CreatePaintSurface(size)) paint_surface_.Adopt(made, size);
  }));
}

// Runs a layout in such a way that Invalidate drops what this paint will draw anyway. Outside a
// paint, or nested in another such call, it is a plain call, and the outer call keeps charge of
// the flag.
void Window::LayOutAsPainted(const std::function<void()>& layOut) {
  if (painting_.empty() || laying_out_as_painted_) {
    layOut();
    return;
  }
  laying_out_as_painted_ = true;
  layOut();
  laying_out_as_painted_ = false;
  // A layout asked for meanwhile runs once the paint is over: the controls it places invalidate
  // themselves then, as what they invalidated now may have been dropped.
  if (arrange_needed_) {
    GetBackend().PostAfterPendingInput(ToWeakCallback([this] {
      if (arrange_needed_) ArrangeAll();
    }));
  }
}

void Window::Paint(cairo_t* cr, const UiRect& dirty) { PaintRects(cr, {&dirty, 1}); }

bool Window::PaintOverBudget() const {
  // Some two thirds of a 60 Hz frame: a frame that lays out and paints forty cards it never
  // painted took 25 ms.
  constexpr double kPaintBudgetMs = 10;
  // Outside a paint painting_ is empty and the start time is stale, so the answer is then false.
  // The clock starts before the layout in PaintRects, so layout uses up the budget too.
  return !painting_.empty() && ThreadCpuMs() - paint_began_cpu_ms_ > kPaintBudgetMs;
}

void Window::PaintRects(cairo_t* cr, std::span<const UiRect> rects) {
  // What was invalid is painted now: a change from here on is passed on again.
  ForgetPassedInvalid();
  if (!root_) return;
  paint_began_cpu_ms_ = ThreadCpuMs();
  const UiRect client = GetClientRect();
  painting_.clear();
  for (const UiRect& rect : rects) {
    UiRect r;
    if (r.Intersect(rect, client)) painting_.push_back(r);
  }
  // A layout due runs first, and what it moves inside these rectangles is painted now.
  if (arrange_needed_) LayOutAsPainted([this] { ArrangeAll(); });
  // With a surface, drawing goes there and the dirty parts are copied to cr at the end; without
  // one it goes straight to cr. The surface keeps earlier paints outside the dirty rectangles.
  cairo_surface_t* surface = paint_surface_.Get(cairo_get_target(cr), {client.GetWidth(), client.GetHeight()});
  cairo_t* target = surface ? cairo_create(surface) : cr;
  auto render = CreateRenderContext(target);
  ++paint_serial_;
  for (const UiRect& r : painting_) {
    if (surface && !root_->PaintsOpaquelyOver(r)) {
      // What the last paint left here is not this paint's background.
      cairo_save(target);
      cairo_rectangle(target, r.left, r.top, r.GetWidth(), r.GetHeight());
      cairo_set_operator(target, CAIRO_OPERATOR_CLEAR);
      cairo_fill(target);
      cairo_restore(target);
    }
    render->PushClip(r);
    root_->AlphaPaint(render.get(), r);
    render->PopClip();
  }
  // Marks the paint as over: from here Invalidate passes rectangles on again instead of holding
  // them back.
  painting_.clear();
  if (!invalid_in_paint_.empty()) {
    GetBackend().PostAfterPendingInput(ToWeakCallback([this] {
      for (const UiRect& r : std::exchange(invalid_in_paint_, {})) Invalidate(r);
    }));
  }
  // The render context draws through target, so it is released before target is destroyed.
  render.reset();
  if (surface) {
    cairo_destroy(target);
    cairo_surface_flush(surface);
    cairo_save(cr);
    // painting_ is already empty, so the dirty rectangles are cut to the client area once more.
    // They form one path, filled in a single copy.
    for (const UiRect& rect : rects) {
      UiRect r;
      if (r.Intersect(rect, client)) cairo_rectangle(cr, r.left, r.top, r.GetWidth(), r.GetHeight());
    }
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  // Comes last because the layout above may have moved or hidden the controls that carry native
  // widgets.
  PlaceNativeChildren();
}

bool Window::AttachNativeChild(Control* control, void* widget) {
  if (!native_ || !control || !widget || !native_->AddNativeChild(widget)) return false;
  native_children_.emplace_back(control, widget);
  PlaceNativeChildren();
  return true;
}

void Window::DetachNativeChild(void* widget) {
  auto it = std::find_if(native_children_.begin(), native_children_.end(),
                         [widget](const auto& entry) { return entry.second == widget; });
  if (it == native_children_.end()) return;
  native_children_.erase(it);
  if (native_) native_->RemoveNativeChild(widget);
}

// A native widget knows nothing of the control tree, so it is shown only if its control and every
// box above it are visible, and it is moved to the control's visual position.
void Window::PlaceNativeChildren() {
  if (!native_) return;
  for (const auto& [control, widget] : native_children_) {
    bool shown = control->IsVisible();
    for (Box* p = control->GetParent(); shown && p; p = p->GetParent()) shown = p->IsVisible();
    native_->PlaceNativeChild(widget, control->GetVisualPos(), shown);
  }
}

bool Window::AttachWindowClose(const EventCallback& callback) {
  close_callbacks_.push_back(callback);
  return true;
}

void Window::SetTextInputCaret(bool enabled, const UiRect& caret) {
  if (native_) native_->SetTextInput(enabled, caret);
}

void Window::SetCursor(CursorType cursor) {
  if (native_) native_->SetCursor(cursor);
}

// The published handle state is refreshed before handlers run, so they find the new size and
// visibility. A WM_SHOWWINDOW with wparam 0 is a hide and needs no paint surface.
LRESULT Window::OnNativeMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  std::weak_ptr<char> alive = alive_;
  if ((msg == WM_SIZE || msg == WM_SHOWWINDOW) && native_) {
    PublishHandle();
    if (msg == WM_SIZE || wparam) SchedulePaintSurface();
  }
  LRESULT r = RunObservingInput(GetHWND(), msg, [&] { return WindowProc(msg, wparam, lparam); });
  // Windows code watches moves and sizes through this one message too.
  if ((msg == WM_MOVE || msg == WM_SIZE) && !alive.expired() && native_) WindowProc(WM_WINDOWPOSCHANGED, 0, 0);
  return r;
}

// Uses native_ without a test, so callers must have checked it.
void Window::PublishHandle() {
  WindowHandleState state;
  state.client = GetClientRect();
  state.visible = native_->IsVisible();
  state.nativeId = native_->NativeId();
  PublishWindowHandle(GetHWND(), state);
}

void Window::OnNativePaint(cairo_t* cr, std::span<const UiRect> dirty) {
  PaintRects(cr, dirty);
  if (painted_) return;
  painted_ = true;
  // Posted, so that the frame reaches the display before they run.
  for (auto& task : std::exchange(first_paint_tasks_, {})) nbase::PostTask(0, std::move(task));
}

// Each task runs once, posted to the UI thread, either after the first paint or straight away if
// that has happened. Tasks of a window that is never painted do not run.
void Window::AttachFirstPaint(std::function<void()> task) {
  if (painted_) nbase::PostTask(0, std::move(task));
  else first_paint_tasks_.push_back(std::move(task));
}

// The first handler that sets handled ends the chain and supplies the result. A filter or handler
// may delete the window, so only locals are used until alive has been checked.
LRESULT Window::WindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  std::weak_ptr<char> alive = alive_;
  std::vector<IUIMessageFilter*> filters = filters_;
  for (IUIMessageFilter* filter : filters) {
    bool handled = false;
    LRESULT r = filter->MessageHandler(uMsg, wParam, lParam, handled);
    if (alive.expired() || handled) return r;
  }
  bool handled = false;
  LRESULT r = HandleMessage(uMsg, wParam, lParam, handled);
  if (alive.expired() || handled) return r;
  return DefaultProc(uMsg, wParam, lParam);
}

// The point for subclasses to override; leaving bHandled false lets DefaultProc act on the
// message.
LRESULT Window::HandleMessage(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

void Window::OnFinalMessage(HWND) {}

LRESULT Window::DefaultProc(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_CLOSE:
      close_code_ = static_cast<UINT>(wParam);
      // May end in the deletion of this object, so the case returns without touching a member.
      DestroyWindow();
      return 0;
    case WM_SIZE:
      // Only marked, so a burst of size messages costs one layout at the next paint.
      arrange_needed_ = true;
      if (native_) native_->Invalidate(GetClientRect());
      return 0;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      if (min_info_.cx > 0) info->ptMinTrackSize.x = min_info_.cx;
      if (min_info_.cy > 0) info->ptMinTrackSize.y = min_info_.cy;
      if (max_info_.cx > 0) info->ptMaxTrackSize.x = max_info_.cx;
      if (max_info_.cy > 0) info->ptMaxTrackSize.y = max_info_.cy;
      return 0;
    }
    case WM_NCHITTEST: {
      UiRect pos = GetPos();
      // The message carries screen coordinates, which become window coordinates here.
      UiPoint pt{GET_X_LPARAM(lParam) - pos.left, GET_Y_LPARAM(lParam) - pos.top};
      UiRect client = GetClientRect();
      // size_box_ holds a width for each edge: with 4 on the right and a window 800 wide, x from
      // 796 on is the right edge. A maximized window has no sizing edges.
      if (!IsMaximized() && size_box_ != UiRect()) {
        bool l = pt.x < client.left + size_box_.left, r = pt.x >= client.right - size_box_.right;
        bool t = pt.y < client.top + size_box_.top, b = pt.y >= client.bottom - size_box_.bottom;
        // Corners are tested before sides, because a point in a corner satisfies both side tests.
        if (t && l) return HTTOPLEFT;
        if (t && r) return HTTOPRIGHT;
        if (b && l) return HTBOTTOMLEFT;
        if (b && r) return HTBOTTOMRIGHT;
        if (l) return HTLEFT;
        if (r) return HTRIGHT;
        if (t) return HTTOP;
        if (b) return HTBOTTOM;
      }
      const UiRect& cap = caption_rect_;
      // Left and right of the caption are insets from the window's sides, while top and bottom are
      // distances from its top: {0,0,100,30} in a window 800 wide covers x 0 to 699 and y 0 to 29.
      if (cap != UiRect() && pt.x >= client.left + cap.left && pt.x < client.right - cap.right && pt.y >= cap.top &&
          pt.y < cap.bottom) {
        // Controls must be in their final places before the point is looked up, or a button could
        // be taken for bare caption.
        if (arrange_needed_) ArrangeAll();
        if (!IsInteractive(FindControl(pt))) return HTCAPTION;
      }
      return HTCLIENT;
    }
    case WM_SYSCOMMAND:
      switch (wParam & 0xFFF0) {
        case SC_MINIMIZE: Minimize(); return 0;
        case SC_MAXIMIZE: Maximize(); return 0;
        case SC_RESTORE: Restore(); return 0;
        case SC_CLOSE: SendMessage(WM_CLOSE); return 0;
        default: return 0;
      }
    case WM_NCLBUTTONDBLCLK:
      if (IsMaximized()) Restore();
      else if (style_ & WS_MAXIMIZEBOX) Maximize();
      return 0;
    case WM_KILLFOCUS:
      if (pushed_) {
        pushed_ = nullptr;
        ReleaseCapture();
      }
      return 0;
    case WM_CAPTURECHANGED:
      captured_ = false;
      return 0;
    default:
      break;
  }
  if (RouteInput(uMsg, wParam, lParam)) return 0;
  return 0;
}

// hover_ changes before the events go out. The leave handler may delete the window or move the
// hover again, so enter, cursor and tooltip follow only if hover_ still names the control found
// here. Moves within one control stop at the first test.
void Window::UpdateHover(const UiPoint& pt, WPARAM key_state) {
  Control* now = FindControl(pt);
  if (now == hover_) return;
  Control* old = hover_;
  hover_ = now;
  std::weak_ptr<char> alive = alive_;
  if (old) old->SendEvent(kEventMouseLeave, key_state, 0, 0, old->ClientToLayout(pt));
  if (alive.expired()) return;
  if (hover_ == now && now) {
    now->SendEvent(kEventMouseEnter, key_state, 0, 0, now->ClientToLayout(pt));
  }
  if (hover_ == now && native_) {
    native_->SetCursor(now ? now->GetCursorType() : CursorType::kArrow);
    native_->SetToolTip(now ? now->GetToolTipText() : std::wstring());
  }
}

// Turns a message into an event for one control: mouse input by position, keys by focus. False
// means there is no tree or the message is not input.
bool Window::RouteInput(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (!root_) return false;
  if (arrange_needed_) ArrangeAll();
  UiPoint pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  auto send = [&](Control* c, EventType type) {
    if (c) c->SendEvent(type, wParam, lParam, 0, c->ClientToLayout(pt));
  };
  switch (uMsg) {
    case WM_MOUSEMOVE: {
      std::weak_ptr<char> alive = alive_;
      UpdateHover(pt, wParam);
      // While a button is held the pressed control gets the moves even when the pointer has left
      // it, which is what lets a drag continue outside.
      if (!alive.expired()) send(pushed_ ? pushed_ : hover_, kEventMouseMove);
      return true;
    }
    case WM_MOUSELEAVE:
      if (hover_) {
        Control* old = hover_;
        hover_ = nullptr;
        send(old, kEventMouseLeave);
      }
      return true;
    case WM_LBUTTONDOWN: {
      UpdateHover(pt, wParam);
      Control* c = FindControl(pt);
      if (!c || !c->IsEnabled()) return true;
      pushed_ = c;
      SetCapture();
      // Changing the focus runs handlers that may delete the control, so the button event is sent
      // only if its flag still lives.
      std::weak_ptr<void> alive = c->GetWeakFlag();
      SetFocus(c);
      if (!alive.expired()) send(c, kEventMouseButtonDown);
      return true;
    }
    case WM_LBUTTONUP: {
      Control* c = pushed_;
      // Cleared before the event, so a handler that opens a window or deletes the control finds no
      // press pending. With no earlier press, c is null and send does nothing.
      pushed_ = nullptr;
      ReleaseCapture();
      send(c, kEventMouseButtonUp);
      return true;
    }
    case WM_LBUTTONDBLCLK: {
      Control* c = FindControl(pt);
      if (c && c->IsEnabled()) {
        // Counts as a press too, so the button-up that follows reaches the same control.
        pushed_ = c;
        SetCapture();
        send(c, kEventMouseDoubleClick);
      }
      return true;
    }
    case WM_RBUTTONDOWN: {
      Control* c = FindControl(pt);
      if (c && c->IsEnabled()) {
        SetFocus(c);
        send(c, kEventMouseRightButtonDown);
      }
      return true;
    }
    case WM_RBUTTONUP: {
      Control* c = FindControl(pt);
      if (c && c->IsEnabled()) {
        // The button-up handler may delete the control, in which case no menu event follows.
        std::weak_ptr<void> alive = c->GetWeakFlag();
        send(c, kEventMouseRightButtonUp);
        if (!alive.expired()) send(c, kEventMouseMenu);
      }
      return true;
    }
    case WM_MOUSEWHEEL: {
      UiRect pos = GetPos();
      // Wheel positions come in screen coordinates. The event then climbs from the control under
      // the pointer to the nearest scrollable box, so a label inside a list still scrolls it.
      pt = {pt.x - pos.left, pt.y - pos.top};
      Control* c = FindControl(pt);
      while (c && !dynamic_cast<ScrollableBox*>(c)) c = c->GetParent();
      if (c) c->SendEvent(kEventMouseScrollWheel, wParam, lParam, 0, c->ClientToLayout(pt));
      return true;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      // The last argument is wParam itself, so for key events it is the key code; typed text
      // arrives with WM_CHAR.
      if (focus_) focus_->SendEvent(kEventKeyDown, wParam, lParam, static_cast<wchar_t>(wParam));
      return true;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      if (focus_) focus_->SendEvent(kEventKeyUp, wParam, lParam, static_cast<wchar_t>(wParam));
      return true;
    case WM_CHAR:
      if (focus_) focus_->SendEvent(kEventChar, wParam, lParam, static_cast<wchar_t>(wParam));
      return true;
    default:
      return false;
  }
}

}  // namespace ui
