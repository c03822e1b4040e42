/*
 * Implements the base of the kit's controls: attributes, layout requests, event routing and
 * painting. Attribute text goes through ApplyCommonAttribute to the setters, which store the value
 * and then either repaint with Invalidate or ask for a new layout with ArrangeAncestor. The
 * layout's answer arrives in SetPos, which stores rc_item_, the unscrolled rectangle that hit
 * testing and painting use. Events pass the attached handlers and the parent boxes before
 * HandleEvent changes state_, which selects the colour and picture of the next paint. A control
 * may exist without a window, so code that needs window_ checks it first.
 */
#include "platform/kit/control.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <typeinfo>

#include "platform/base/thread_registry.h"
#include "platform/kit/attribute_parse.h"
#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/name_table.h"
#include "platform/kit/window.h"

namespace ui {
namespace {

// A fade takes 8 steps of 25 ms, 200 ms in all.
constexpr int kFadeSteps = 8;
constexpr nbase::TimeDelta kFadeStep = std::chrono::milliseconds(25);
// One turn of an animated picture is 12 frames of 80 ms, 960 ms, at 30 degrees a frame.
constexpr nbase::TimeDelta kAnimStep = std::chrono::milliseconds(80);
constexpr int kAnimFrames = 12;

UiRect Scaled(UiRect rc, bool scale) {
  if (scale) DpiManager::GetInstance()->ScaleRect(rc);
  return rc;
}

// Only positive values are scaled, so the negative length markers that SetFixedWidth lets through
// keep their exact value.
int Scaled(int v, bool scale) { return scale && v > 0 ? ScaleByDpi(v) : v; }

}  // namespace

Control::Control() = default;

Control::~Control() {
  if (window_) window_->ReapObjects(this);
}

void Control::SetName(const std::wstring& name) {
  name_ = name;
  // A control renamed while attached goes through InitControls again, the same call SetWindow
  // makes, so that the window meets it under its new name.
  if (window_) window_->InitControls(this, parent_);
}

std::string Control::GetUTF8Name() const { return WideToUtf8(name_); }

void Control::SetWindow(Window* window, Box* parent, bool init) {
  // The old window has to be told before window_ is overwritten; afterwards nothing here would
  // lead back to it. Passing the same window again skips this step.
  if (window_ && window_ != window) window_->ReapObjects(this);
  window_ = window;
  parent_ = parent;
  if (window_ && init) {
    window_->InitControls(this, parent);
    PrefetchImages();
  }
}

// The control's own flag is not enough: a visible control on a hidden page is not shown, so each
// ancestor is checked up to the root.
bool Control::IsShownInWindow() const {
  if (!window_) return false;
  for (const Control* c = this; c; c = c->parent_) {
    if (!c->visible_) return false;
  }
  return true;
}

// Skips pictures already loaded or known to be unreadable. Skipping one that is merely hidden
// costs nothing but time later, since LoadImage fetches it at its first draw.
void Control::PrefetchImage(const Image& image) {
  if (image.Empty() || image.info || image.load_failed || !IsShownInWindow()) return;
  GlobalManager::PrefetchImage(image.attr.file, window_->GetSkinFolderPath());
}

void Control::PrefetchImages() {
  // Only the pictures shown first: those of hidden pages and of states not yet reached wait.
  if (!IsShownInWindow()) return;
  PrefetchImage(bk_image_);
  for (const auto* images : {&state_images_, &fore_images_}) {
    if (auto it = images->find(kControlStateNormal); it != images->end()) PrefetchImage(it->second);
  }
}

void Control::SetWindow(Window* window) { SetWindow(window, parent_, true); }

void Control::SetPos(UiRect rc) {
  // An inverted rectangle collapses to zero size at its left or top edge: left 10, right 5 becomes
  // left 10, right 10.
  if (rc.right < rc.left) rc.right = rc.left;
  if (rc.bottom < rc.top) rc.bottom = rc.top;
  // A place given outside the parent's layout is one the parent's next layout gives back.
  if (parent_ && rc != rc_item_ && !parent_->IsLayingOut()) parent_->InvalidateLayout();
  // Both comparisons and the first Invalidate need the old rc_item_, so they come before the
  // assignment; the Invalidate after it covers the new place.
  bool resized = rc.GetWidth() != rc_item_.GetWidth() || rc.GetHeight() != rc_item_.GetHeight();
  const bool moved = rc != rc_item_;
  // A control placed for the first time showed nothing where it stood (unless its shadow did).
  if (moved && (!rc_item_.IsRectEmpty() || box_shadow_.HasShadow())) Invalidate();
  rc_item_ = rc;
  const bool was_arranged = arranged_;
  arranged_ = true;
  // Placed again where it stood, a control that was not asked to arrange shows nothing new: what
  // changed in it invalidated itself as it changed, and a child that moves invalidates both its
  // places. Each layout of a window otherwise repainted the whole window from its root down.
  if (moved || !was_arranged) Invalidate();
  // A mere move sends no event. It is sent last, with no member touched afterwards, because a
  // handler may destroy the control.
  if (resized) SendEvent(kEventResize);
}

// Turns the layout rectangle into the place seen on screen by taking off the scroll offset of each
// box above. A control laid out at top 500 in a box scrolled by 120 is seen at 380.
UiRect Control::GetVisualPos() const {
  UiRect rc = rc_item_;
  for (Box* p = parent_; p; p = p->GetParent()) {
    UiSize off = p->GetScrollOffset();
    rc.Offset(-off.cx, -off.cy);
  }
  return rc;
}

// The inverse of GetVisualPos for a point: a click at y 380 in a box scrolled by 120 becomes 500,
// which can be compared with rc_item_.
UiPoint Control::ClientToLayout(const UiPoint& pt) const {
  UiPoint out = pt;
  for (Box* p = parent_; p; p = p->GetParent()) {
    UiSize off = p->GetScrollOffset();
    out.x += off.cx;
    out.y += off.cy;
  }
  return out;
}

void Control::SetMargin(const UiRect& margin, bool need_dpi_scale) {
  margin_ = Scaled(margin, need_dpi_scale);
  ArrangeAncestor();
}

void Control::SetFixedWidth(int cx, bool arrange, bool need_dpi_scale) {
  // The two markers are the only negative lengths accepted; others leave the old width in place.
  // With arrange false the caller can change several values, or measure, before a layout is
  // requested.
  if (cx < 0 && cx != DUI_LENGTH_AUTO && cx != DUI_LENGTH_STRETCH) return;
  fixed_width_ = Scaled(cx, need_dpi_scale);
  if (arrange) ArrangeAncestor();
}

void Control::SetFixedHeight(int cy, bool need_dpi_scale) {
  if (cy < 0 && cy != DUI_LENGTH_AUTO && cy != DUI_LENGTH_STRETCH) return;
  fixed_height_ = Scaled(cy, need_dpi_scale);
  ArrangeAncestor();
}

void Control::SetMinWidth(int cx, bool s) { min_width_ = Scaled(cx, s); ArrangeAncestor(); }
void Control::SetMaxWidth(int cx, bool s) { max_width_ = Scaled(cx, s); ArrangeAncestor(); }
void Control::SetMinHeight(int cy, bool s) { min_height_ = Scaled(cy, s); ArrangeAncestor(); }
void Control::SetMaxHeight(int cy, bool s) { max_height_ = Scaled(cy, s); ArrangeAncestor(); }

void Control::SetFloat(bool f) {
  float_ = f;
  ArrangeAncestor();
}

void Control::SetFloatPos(const UiRect& pos, bool need_dpi_scale) {
  float_pos_ = Scaled(pos, need_dpi_scale);
  ArrangeAncestor();
}

// A plain control has no content to measure, so an automatic length counts as 0. A stretch length
// is returned as the marker itself, which the caller must recognise before calculating with it.
UiSize Control::EstimateSize(UiSize available) {
  UiSize size{fixed_width_, fixed_height_};
  (void)available;
  if (size.cx == DUI_LENGTH_AUTO) size.cx = 0;
  if (size.cy == DUI_LENGTH_AUTO) size.cy = 0;
  return size;
}

void Control::SetVisible(bool visible) {
  if (visible_ == visible) return;
  // Read before visible_ changes, so the answer describes the control as it was. A hidden control
  // must not keep the focus, or keystrokes would go to something the user cannot see.
  bool had_focus = IsFocused();
  visible_ = visible;
  if (!visible && had_focus && window_) window_->SetFocus(nullptr);
  // The parent's new layout repaints it, this control's place with it.
  ArrangeAncestor();
  SendEvent(kEventVisibleChange);
}

void Control::SetFadeVisible(bool visible) {
  // Each fade gets its own flag, to which its repeated task is bound; the last step cancels that
  // flag.
  fade_flag_ = std::make_unique<nbase::WeakCallbackFlag>();
  if (visible) {
    // Made transparent before it becomes visible, so that it does not flash at full strength ahead
    // of the first step.
    SetAlpha(0);
    SetVisible(true);
  }
  auto step = std::make_shared<int>(0);
  bool posted = nbase::PostRepeatedTask(
      0,
      fade_flag_->ToWeakCallback([this, step, visible] {
        ++*step;
        // Integer steps that end exactly on the limit: fading in gives 31 at step 1, 127 at step 4
        // and 255 at step 8; fading out gives 224, 128 and 0.
        int alpha = 255 * *step / kFadeSteps;
        SetAlpha(visible ? alpha : 255 - alpha);
        if (*step >= kFadeSteps) {
          if (!visible) {
            SetVisible(false);
            // Back to opaque once hidden; otherwise a later plain SetVisible(true) would show a
            // control with alpha 0, which AlphaPaint skips.
            SetAlpha(255);
          }
          fade_flag_->Cancel();
        }
      }),
      kFadeStep, kFadeSteps);
  // When no task could be posted the fade is left out and its end state is set at once, so callers
  // get the requested visibility either way.
  if (!posted) {
    SetAlpha(255);
    SetVisible(visible);
  }
}

void Control::StartImageAnimation(int loops) {
  anim_flag_ = std::make_unique<nbase::WeakCallbackFlag>();
  anim_frame_ = 0;
  // A negative count runs without end and is passed on as -1. Two loops make 24 ticks, and zero
  // loops start nothing.
  const int times = loops < 0 ? -1 : loops * kAnimFrames;
  if (times == 0) {
    anim_flag_.reset();
    return;
  }
  auto left = std::make_shared<int>(times);
  bool posted = nbase::PostRepeatedTask(
      0,
      anim_flag_->ToWeakCallback([this, left] {
        anim_frame_ = (anim_frame_ + 1) % kAnimFrames;
        Invalidate();
        // An endless run starts at -1, fails the first test and is never counted down. A limited
        // run stops itself at its last tick.
        if (*left > 0 && --*left == 0) StopImageAnimation();
      }),
      kAnimStep, times);
  if (!posted) anim_flag_.reset();
}

void Control::StopImageAnimation() {
  if (anim_flag_) anim_flag_->Cancel();
  anim_flag_.reset();
  // Frame 0 is the unrotated picture, so a control already there needs no repaint.
  if (anim_frame_ != 0) {
    anim_frame_ = 0;
    Invalidate();
  }
}

void Control::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  // Enabling returns to the normal state whatever the state was before. While disabled,
  // HandleEvent returns early, so mouse movement does not replace the disabled look.
  state_ = enabled ? kControlStateNormal : kControlStateDisabled;
  if (!enabled && IsFocused() && window_) window_->SetFocus(nullptr);
  Invalidate();
}

bool Control::IsFocused() const { return window_ && window_->GetFocus() == this; }

void Control::SetFocus() {
  if (window_) window_->SetFocus(this);
}

void Control::SetState(ControlStateType state) {
  if (state_ == state) return;
  state_ = state;
  Invalidate();
}

void Control::SetAlpha(int alpha) {
  alpha_ = std::clamp(alpha, 0, 255);
  Invalidate();
}

void Control::SetBkColor(const std::wstring& color) { bk_color_ = color; Invalidate(); }
void Control::SetStateColor(ControlStateType state, const std::wstring& color) {
  state_colors_[state] = color;
  Invalidate();
}
void Control::SetBkImage(const std::wstring& image) {
  bk_image_.SetImageString(image);
  PrefetchImage(bk_image_);
  Invalidate();
}
void Control::SetStateImage(ControlStateType state, const std::wstring& image) {
  // Indexing creates the slot when the state had no picture yet. Only the normal picture is
  // fetched ahead; those of other states wait until they are drawn.
  Image& slot = state_images_[state];
  slot.SetImageString(image);
  if (state == kControlStateNormal) PrefetchImage(slot);
  Invalidate();
}
std::wstring Control::GetStateImage(ControlStateType state) const {
  auto it = state_images_.find(state);
  return it == state_images_.end() ? std::wstring() : it->second.attr.text;
}
void Control::SetForeStateImage(ControlStateType state, const std::wstring& image) {
  Image& slot = fore_images_[state];
  slot.SetImageString(image);
  if (state == kControlStateNormal) PrefetchImage(slot);
  Invalidate();
}
void Control::SetBorderSize(int size) {
  int s = ScaleByDpi(size);
  border_size_ = {s, s, s, s};
  Invalidate();
}
void Control::SetBorderSize(const UiRect& sizes) {
  border_size_ = Scaled(sizes, true);
  Invalidate();
}
void Control::SetBorderColor(const std::wstring& color) { border_color_ = color; Invalidate(); }
void Control::SetBorderRound(const UiSize& round) {
  border_round_ = {ScaleByDpi(round.cx), ScaleByDpi(round.cy)};
  Invalidate();
}

void Control::SetBoxShadow(const std::wstring& text) {
  // color='name' offset='x,y' blurradius='n' blursize='n' spreadsize='n' exclude='true'. The
  // numbers are screen pixels: the windows that draw shadows recompute them for the DPI.
  BoxShadow shadow;
  // Reads one key and quoted value per round. A missing '=' or closing quote ends the loop, and
  // the pairs read so far still form the new shadow, which replaces the old one completely.
  // Unknown keys are passed over.
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eq = text.find(L'=', pos);
    if (eq == std::wstring::npos) break;
    std::wstring key = text.substr(pos, eq - pos);
    key.erase(0, key.find_first_not_of(L" \t"));
    while (!key.empty() && (key.back() == L' ' || key.back() == L'\t')) key.pop_back();
    if (eq + 1 >= text.size()) break;
    wchar_t quote = text[eq + 1];
    std::size_t end = text.find(quote, eq + 2);
    if (end == std::wstring::npos) break;
    std::wstring value = text.substr(eq + 2, end - eq - 2);
    pos = end + 1;
    UiSize sz;
    int n = 0;
    // A length that is unreadable or negative counts as 0, so these parts cannot shrink the area
    // that Invalidate and GetPaintReach add for the shadow.
    auto length = [&] { return attr::ParseInt(value, &n) ? std::max(0, n) : 0; };
    if (key == L"color") shadow.color = GetColor(value);
    else if (key == L"offset" && attr::ParseSize(value, &sz)) shadow.offset = {sz.cx, sz.cy};
    else if (key == L"blurradius") shadow.blur_radius = length();
    else if (key == L"blursize") shadow.blur_size = length();
    else if (key == L"spreadsize") shadow.spread_size = length();
    else if (key == L"exclude") shadow.exclude = attr::ParseBool(value);
  }
  box_shadow_ = shadow;
  Invalidate();
}

std::wstring Control::GetToolTipText() const {
  // A text id wins over the plain text and is looked up at each call, not stored as text.
  if (!tooltip_id_.empty()) return MutiLanguage::GetInstance()->GetStringViaID(tooltip_id_);
  return tooltip_;
}

void Control::SetClass(const std::wstring& class_name) {
  std::wstring attrs;
  // A class defined by the window hides a global one of the same name. Its attributes are applied
  // at once, like written ones, so the order matters: attributes set before the class can be
  // overwritten by it, those set after it win.
  if (window_) attrs = window_->GetClassAttributes(class_name);
  if (attrs.empty()) attrs = GlobalManager::GetClassAttributes(class_name);
  if (attrs.empty()) {
    KitLog(LogLevel::kWarning, "kit: class not found: " + WideToUtf8(class_name));
    return;
  }
  ApplyAttributeList(attrs);
}

// The window's own colours come before the global table. The setters keep colour names and
// painting resolves them here, so a name can be set before the control has a window.
UiColor Control::GetColor(const std::wstring& name) const {
  UiColor color = 0;
  if (window_ && window_->GetWindowColor(name, &color)) return color;
  return GlobalManager::GetTextColor(name);
}

namespace {

enum class CommonAttribute {
  kName, kDataId, kWidth, kHeight, kMinWidth, kMaxWidth, kMinHeight, kMaxHeight, kMargin, kFloat, kPos,
  kHAlign, kVAlign, kVisible, kFadeVisible, kEnabled, kMouse, kKeyboard, kBkColor, kNormalColor, kHotColor,
  kPushedColor, kDisabledColor, kBkImage, kNormalImage, kHotImage, kPushedImage, kDisabledImage,
  kForeNormalImage, kForeHotImage, kForePushedImage, kForeDisabledImage, kBorderSize, kBorderColor,
  kBorderRound, kBoxShadow, kToolTipText, kToolTipTextId, kCursor, kClass, kAlpha,
};

const NameTable<CommonAttribute>& CommonAttributes() {
  using A = CommonAttribute;
  // Built once, at the first call, and shared by all controls. Both "cursortype" and "cursor" lead
  // to the same entry; a new attribute needs a name here and a case in ApplyCommonAttribute.
  static const NameTable<CommonAttribute> names{
      {L"name", A::kName}, {L"dataid", A::kDataId}, {L"width", A::kWidth}, {L"height", A::kHeight},
      {L"minwidth", A::kMinWidth}, {L"maxwidth", A::kMaxWidth}, {L"minheight", A::kMinHeight},
      {L"maxheight", A::kMaxHeight}, {L"margin", A::kMargin}, {L"float", A::kFloat}, {L"pos", A::kPos},
      {L"halign", A::kHAlign}, {L"valign", A::kVAlign}, {L"visible", A::kVisible},
      {L"fadevisible", A::kFadeVisible}, {L"enabled", A::kEnabled}, {L"mouse", A::kMouse},
      {L"keyboard", A::kKeyboard}, {L"bkcolor", A::kBkColor}, {L"normalcolor", A::kNormalColor},
      {L"hotcolor", A::kHotColor}, {L"pushedcolor", A::kPushedColor}, {L"disabledcolor", A::kDisabledColor},
      {L"bkimage", A::kBkImage}, {L"normalimage", A::kNormalImage}, {L"hotimage", A::kHotImage},
      {L"pushedimage", A::kPushedImage}, {L"disabledimage", A::kDisabledImage},
      {L"forenormalimage", A::kForeNormalImage}, {L"forehotimage", A::kForeHotImage},
      {L"forepushedimage", A::kForePushedImage}, {L"foredisabledimage", A::kForeDisabledImage},
      {L"bordersize", A::kBorderSize}, {L"bordercolor", A::kBorderColor}, {L"borderround", A::kBorderRound},
      {L"boxshadow", A::kBoxShadow}, {L"tooltiptext", A::kToolTipText}, {L"tooltiptextid", A::kToolTipTextId},
      {L"cursortype", A::kCursor}, {L"cursor", A::kCursor}, {L"class", A::kClass}, {L"alpha", A::kAlpha},
  };
  return names;
}

}  // namespace

bool Control::ApplyCommonAttribute(const std::wstring& name, const std::wstring& value) {
  using A = CommonAttribute;
  A id;
  // False means only that the name is unknown, which SetAttribute then logs. A known name with an
  // unreadable value still returns true and, for the numeric attributes, leaves the old value.
  if (!CommonAttributes().Find(name, &id)) return false;
  UiRect rc;
  UiSize sz;
  int n = 0;
  switch (id) {
    case A::kName: SetName(value); break;
    case A::kDataId: SetDataID(value); break;
    case A::kWidth: if (attr::ParseLength(value, &n)) SetFixedWidth(n); break;
    case A::kHeight: if (attr::ParseLength(value, &n)) SetFixedHeight(n); break;
    case A::kMinWidth: if (attr::ParseInt(value, &n)) SetMinWidth(n); break;
    case A::kMaxWidth: if (attr::ParseInt(value, &n)) SetMaxWidth(n); break;
    case A::kMinHeight: if (attr::ParseInt(value, &n)) SetMinHeight(n); break;
    case A::kMaxHeight: if (attr::ParseInt(value, &n)) SetMaxHeight(n); break;
    case A::kMargin: if (attr::ParseRect(value, &rc)) SetMargin(rc); break;
    case A::kFloat: SetFloat(attr::ParseBool(value)); break;
    case A::kPos:
      if (attr::ParseRect(value, &rc)) {
        // One rectangle gives both place and size: from 10,20 to 110,60 the control floats there
        // with width 100 and height 40. The rectangle is passed unscaled because each setter
        // scales for itself.
        SetFloatPos(rc);
        SetFixedWidth(rc.GetWidth());
        SetFixedHeight(rc.GetHeight());
      }
      break;
    case A::kHAlign:
      // A word other than "center" or "right" means left; in the same way the vertical case falls
      // back to top.
      hor_align_ = value == L"center" ? kHorAlignCenter : value == L"right" ? kHorAlignRight : kHorAlignLeft;
      break;
    case A::kVAlign:
      ver_align_ = value == L"center" ? kVerAlignCenter : value == L"bottom" ? kVerAlignBottom : kVerAlignTop;
      break;
    case A::kVisible: SetVisible(attr::ParseBool(value)); break;
    case A::kFadeVisible: SetFadeVisible(attr::ParseBool(value)); break;
    case A::kEnabled: SetEnabled(attr::ParseBool(value)); break;
    case A::kMouse: SetMouseEnabled(attr::ParseBool(value)); break;
    case A::kKeyboard: SetKeyboardEnabled(attr::ParseBool(value)); break;
    case A::kBkColor: SetBkColor(value); break;
    case A::kNormalColor: SetStateColor(kControlStateNormal, value); break;
    case A::kHotColor: SetStateColor(kControlStateHot, value); break;
    case A::kPushedColor: SetStateColor(kControlStatePushed, value); break;
    case A::kDisabledColor: SetStateColor(kControlStateDisabled, value); break;
    case A::kBkImage: SetBkImage(value); break;
    case A::kNormalImage: SetStateImage(kControlStateNormal, value); break;
    case A::kHotImage: SetStateImage(kControlStateHot, value); break;
    case A::kPushedImage: SetStateImage(kControlStatePushed, value); break;
    case A::kDisabledImage: SetStateImage(kControlStateDisabled, value); break;
    case A::kForeNormalImage: SetForeStateImage(kControlStateNormal, value); break;
    case A::kForeHotImage: SetForeStateImage(kControlStateHot, value); break;
    case A::kForePushedImage: SetForeStateImage(kControlStatePushed, value); break;
    case A::kForeDisabledImage: SetForeStateImage(kControlStateDisabled, value); break;
    case A::kBorderSize:
      // A comma selects the form with one width per side; a single number sets all four.
      if (value.find(L',') != std::wstring::npos) {
        if (attr::ParseRect(value, &rc)) SetBorderSize(rc);
      } else if (attr::ParseInt(value, &n)) {
        SetBorderSize(n);
      }
      break;
    case A::kBorderColor: SetBorderColor(value); break;
    case A::kBorderRound: if (attr::ParseSize(value, &sz)) SetBorderRound(sz); break;
    case A::kBoxShadow: SetBoxShadow(value); break;
    case A::kToolTipText: SetToolTipText(value); break;
    case A::kToolTipTextId: SetToolTipTextId(value); break;
    case A::kCursor: SetCursorType(attr::ParseCursor(value)); break;
    case A::kClass: SetClass(value); break;
    case A::kAlpha: if (attr::ParseInt(value, &n)) SetAlpha(n); break;
  }
  return true;
}

void Control::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (!ApplyCommonAttribute(name, value)) {
    KitLog(LogLevel::kWarning, "kit: unknown attribute '" + WideToUtf8(name) + "' on " + WideToUtf8(GetType()) +
                                   (name_.empty() ? "" : " '" + WideToUtf8(name_) + "'"));
  }
}

// Applies the pairs from left to right, so a repeated name takes its last value. A malformed pair
// ends the list, but the attributes before it stay applied.
void Control::ApplyAttributeList(const std::wstring& list) {
  std::size_t pos = 0;
  while (pos < list.size()) {
    while (pos < list.size() && (list[pos] == L' ' || list[pos] == L'\t' || list[pos] == L'\n' || list[pos] == L'\r')) ++pos;
    if (pos >= list.size()) break;
    std::size_t eq = list.find(L'=', pos);
    if (eq == std::wstring::npos || eq + 1 >= list.size()) break;
    std::wstring name = list.substr(pos, eq - pos);
    while (!name.empty() && name.back() == L' ') name.pop_back();
    wchar_t quote = list[eq + 1];
    if (quote != L'"' && quote != L'\'') {
      KitLog(LogLevel::kWarning, "kit: bad attribute list: " + WideToUtf8(list));
      break;
    }
    // The value ends at the same kind of quote that opened it, so it may contain the other kind: a
    // boxshadow value in double quotes can hold color='…' with single ones.
    std::size_t end = list.find(quote, eq + 2);
    if (end == std::wstring::npos) {
      KitLog(LogLevel::kWarning, "kit: bad attribute list: " + WideToUtf8(list));
      break;
    }
    SetAttribute(name, list.substr(eq + 2, end - eq - 2));
    pos = end + 1;
  }
}

Control* Control::FindControlAt(const UiPoint& pt) {
  // The point must be in layout coordinates, as ClientToLayout returns them, because rc_item_
  // knows nothing of scrolling. A control with the mouse switched off is passed over like a hidden
  // one.
  if (!visible_ || !mouse_enabled_) return nullptr;
  return rc_item_.IsPointIn(pt) ? this : nullptr;
}

void Control::SendEvent(EventType type, WPARAM wParam, LPARAM lParam, wchar_t key, const UiPoint& mouse) {
  EventArgs args;
  args.Type = type;
  args.pSender = this;
  args.wParam = wParam;
  args.lParam = lParam;
  args.chKey = key;
  args.ptMouse = mouse;
  SendEvent(args);
}

// Runs the control's own handlers first, those for all events before those for this type, then the
// handlers of each box on the way up, and HandleEvent last. A handler that returns false ends the
// whole chain, including the control's own reaction.
void Control::SendEvent(EventArgs& args) {
  if (!args.pSender) args.pSender = this;
  // With no handler on the way, the event goes straight to the control: a grid's first layout
  // sends each of thousands of cards its first size.
  bool handled_on_the_way = !events_.empty();
  for (Box* p = parent_; p && !handled_on_the_way; p = p->GetParent()) {
    handled_on_the_way = p->bubbled_.count(args.Type) > 0;
  }
  if (!handled_on_the_way) {
    HandleEvent(args);
    return;
  }
  // A handler may destroy the control, so this flag is checked after each one, before any member
  // is used again.
  std::weak_ptr<void> alive = GetWeakFlag();
  auto run = [&](const EventMap& map, EventType type) {
    auto it = map.find(type);
    if (it == map.end()) return true;
    // Copy: a handler may attach or detach handlers.
    std::vector<EventCallback> handlers = it->second;
    for (auto& handler : handlers) {
      if (!handler(&args)) return false;
      if (alive.expired()) return false;
    }
    return true;
  };
  if (!run(events_, kEventAll) || !run(events_, args.Type)) return;
  for (Box* p = parent_; p; p = p->GetParent()) {
    // A box that hears nothing of this type runs no handler, which could have ended it or the
    // sender: most on the way up hear nothing, and a keystroke hides thousands of cards.
    if (!p->bubbled_.contains(args.Type)) continue;
    std::weak_ptr<void> parent_alive = p->GetWeakFlag();
    if (!run(p->bubbled_, args.Type)) return;
    // Both must still exist: the loop reads the box's parent next, and HandleEvent needs the
    // sender.
    if (parent_alive.expired() || alive.expired()) return;
  }
  HandleEvent(args);
}

void Control::HandleEvent(EventArgs& args) {
  if (!IsEnabled()) return;
  switch (args.Type) {
    case kEventMouseEnter:
      // Only a normal control turns hot, so a pressed one stays pressed when the mouse comes back.
      // Leaving resets both states.
      if (state_ == kControlStateNormal) SetState(kControlStateHot);
      break;
    case kEventMouseLeave:
      if (state_ == kControlStateHot || state_ == kControlStatePushed) SetState(kControlStateNormal);
      break;
    case kEventSetFocus:
    case kEventKillFocus:
      Invalidate();
      break;
    default:
      break;
  }
}

void Control::Invalidate() {
  // Off the UI thread the work is posted there; with no UI thread at all (single-threaded
  // tools) it is done here.
  if (nbase::CurrentThreadId() != 0 && nbase::PostTask(0, ToWeakCallback([this] { Invalidate(); }))) return;
  if (!window_ || !visible_) return;
  // The window repaints what is on screen, so the scrolled place is needed here rather than
  // rc_item_.
  UiRect rc = GetVisualPos();
  if (box_shadow_.HasShadow()) {
    int grow = box_shadow_.blur_size + box_shadow_.spread_size + box_shadow_.blur_radius;
    // The shadow's offset moves the extra area with it: a reach of 10 with offset 0,4 adds 10 on
    // the left and right, 6 above and 14 below. Without it, parts of the shadow would stay behind
    // when the control moves.
    rc.Inflate({grow - box_shadow_.offset.x, grow - box_shadow_.offset.y, grow + box_shadow_.offset.x,
                grow + box_shadow_.offset.y});
  }
  window_->Invalidate(rc);
}

void Control::InvalidateLayout() {
  // Every box on the way up lays out again, since its children's sizes may follow.
  for (Control* c = this; c; c = c->parent_) c->layout_valid_ = false;
}

void Control::Arrange() {
  // Clearing this makes the next SetPos repaint even when the control gets the same rectangle
  // again; its content may have changed while its place did not.
  arranged_ = false;
  InvalidateLayout();
  if (window_) window_->NeedUpdate();
  Invalidate();
}

void Control::ArrangeAncestor() {
  // A control's size and margin affect where its siblings go, so the parent lays out again. A root
  // has no parent and arranges itself.
  if (parent_) {
    parent_->Arrange();
  } else {
    Arrange();
  }
}

UiRect Control::GetPaintReach() const {
  UiRect grown = rc_item_;
  if (box_shadow_.HasShadow()) {
    int grow = box_shadow_.blur_size + box_shadow_.spread_size + box_shadow_.blur_radius;
    grown.Inflate({grow, grow, grow, grow});
    grown.Offset(box_shadow_.offset.x, box_shadow_.offset.y);
    // A large offset can move the shadow off one side of the control: with a left edge at 100, a
    // reach of 10 and an x offset of 20 the shadow starts at 110, and the union brings back 100.
    grown.Union(rc_item_);
  }
  return grown;
}

bool Control::PaintsOpaquelyOver(const UiRect& rc) const {
  // Only the kit's plain boxes are known to paint their background before anything else.
  const std::type_info& type = typeid(*this);
  if (type != typeid(Box) && type != typeid(HBox) && type != typeid(VBox)) return false;
  // Translucency, a shadow or round corners would let what lies behind show through, and so would
  // a background colour whose top byte, its alpha, is below 0xFF.
  if (!visible_ || alpha_ != 255 || box_shadow_.HasShadow() || border_round_.cx > 0 || border_round_.cy > 0) return false;
  if (bk_color_.empty() || (GetColor(bk_color_) >> 24) != 0xFF) return false;
  UiRect covered;
  // The overlap equals rc only when rc lies entirely inside the control.
  return covered.Intersect(rc, rc_item_) && covered == rc;
}

void Control::AlphaPaint(IRenderContext* render, const UiRect& rc_paint) {
  if (!visible_ || alpha_ == 0) return;
  // Tested with the shadow included; testing rc_item_ alone would lose the shadow when only its
  // area is repainted.
  if (!GetPaintReach().Intersects(rc_paint)) return;
  if (alpha_ < 255) render->PushAlpha(alpha_);
  // The shadow lies outside rc_item_, so it is drawn before the clip is set but inside the alpha
  // group, and fades with the control. Children are clipped to the rounded shape as well. Each
  // push needs its pop, in reverse order.
  PaintShadow(render);
  render->PushClip(rc_item_, border_round_);
  Paint(render, rc_paint);
  PaintChild(render, rc_paint);
  render->PopClip();
  if (alpha_ < 255) render->PopAlpha();
}

// Later layers cover earlier ones: the state colour and pictures lie over the background, the text
// over them and the border on top of all. Children follow afterwards, from AlphaPaint.
void Control::Paint(IRenderContext* render, const UiRect& rc_paint) {
  (void)rc_paint;
  PaintBkColor(render);
  PaintBkImage(render);
  PaintStatusColor(render);
  PaintStatusImage(render);
  PaintText(render);
  PaintBorder(render);
}

void Control::PaintShadow(IRenderContext* render) {
  if (box_shadow_.HasShadow()) render->DrawBoxShadow(rc_item_, border_round_, box_shadow_);
}

void Control::PaintBkColor(IRenderContext* render) {
  if (bk_color_.empty()) return;
  UiColor color = GetColor(bk_color_);
  if (color) render->FillRoundRect(rc_item_, border_round_, color);
}

void Control::PaintBkImage(IRenderContext* render) {
  if (bk_image_.Empty()) return;
  if (anim_frame_ == 0) {
    DrawImage(render, bk_image_);
    return;
  }
  cairo_t* cr = render->GetCairo();
  const double cx = (rc_item_.left + rc_item_.right) / 2.0;
  const double cy = (rc_item_.top + rc_item_.bottom) / 2.0;
  cairo_save(cr);
  // Moves the origin to the control's centre, turns, and moves back, so the picture spins in
  // place; frame 3 of 12 is turned by 90 degrees. Save and restore keep the turn from the layers
  // and children painted next.
  cairo_translate(cr, cx, cy);
  cairo_rotate(cr, 2 * M_PI * anim_frame_ / kAnimFrames);
  cairo_translate(cr, -cx, -cy);
  DrawImage(render, bk_image_);
  cairo_restore(cr);
}

void Control::PaintStatusColor(IRenderContext* render) {
  // A state without its own colour draws none; unlike the pictures below, it does not fall back to
  // the normal one.
  auto it = state_colors_.find(state_);
  if (it == state_colors_.end() || it->second.empty()) return;
  UiColor color = GetColor(it->second);
  if (color) render->FillRoundRect(rc_item_, border_round_, color);
}

void Control::PaintStatusImage(IRenderContext* render) {
  auto draw = [&](std::map<ControlStateType, Image>& images) {
    auto it = images.find(state_);
    // A state without a picture shows the normal one, so a control with only a normal picture
    // keeps it when hot, pushed or disabled.
    if (it == images.end() || it->second.Empty()) it = images.find(kControlStateNormal);
    if (it != images.end() && !it->second.Empty()) DrawImage(render, it->second);
  };
  draw(state_images_);
  draw(fore_images_);
}

void Control::PaintBorder(IRenderContext* render) {
  if (border_color_.empty()) return;
  UiColor color = GetColor(border_color_);
  if (!color) return;
  const UiRect& b = border_size_;
  // Equal widths are drawn as one outline that follows the round corners. Different widths become
  // up to four straight strips, which do not follow the rounding.
  if (b.left == b.top && b.left == b.right && b.left == b.bottom) {
    if (b.left > 0) render->DrawRoundRect(rc_item_, border_round_, b.left, color);
    return;
  }
  const UiRect& r = rc_item_;
  if (b.left > 0) render->FillRect({r.left, r.top, r.left + b.left, r.bottom}, color);
  if (b.top > 0) render->FillRect({r.left, r.top, r.right, r.top + b.top}, color);
  if (b.right > 0) render->FillRect({r.right - b.right, r.top, r.right, r.bottom}, color);
  if (b.bottom > 0) render->FillRect({r.left, r.bottom - b.bottom, r.right, r.bottom}, color);
}

bool Control::LoadImage(Image& image) {
  if (image.Empty() || image.load_failed) return false;
  if (!image.info) {
    image.info = GlobalManager::FindImage(image.attr.file, window_ ? window_->GetSkinFolderPath() : std::wstring());
    if (!image.info) {
      // Remembered so that a missing picture is searched for and logged once, not at every paint.
      image.load_failed = true;
      KitLog(LogLevel::kError, "kit: image not found or unreadable: " + WideToUtf8(image.attr.file));
      return false;
    }
  }
  return true;
}

bool Control::DrawImage(IRenderContext* render, Image& image, const std::wstring& modify, int fade) {
  if (!LoadImage(image)) return false;
  // The changes in modify go into a copy, so they last for this draw only and the stored picture
  // keeps its attributes.
  ImageAttribute attr = image.attr;
  if (!modify.empty()) {
    ImageAttribute extra;
    extra.Parse(modify);
    if (extra.dest_set) {
      attr.dest = extra.dest;
      attr.dest_set = true;
      attr.dest_scale = extra.dest_scale;
    }
    if (!extra.source.IsRectEmpty()) attr.source = extra.source;
    // A fade of 255 in modify counts as not given and leaves the picture's own value. A fade
    // argument of 0 or more overrides both at the draw call.
    if (extra.fade != 255) attr.fade = extra.fade;
  }
  UiRect dest = rc_item_;
  if (attr.dest_set) {
    UiRect d = attr.dest;
    if (attr.dest_scale) DpiManager::GetInstance()->ScaleRect(d);
    // The target is relative to the control's top left corner: a left of 10 in a control at 100
    // draws from 110.
    dest = {rc_item_.left + d.left, rc_item_.top + d.top, rc_item_.left + d.right, rc_item_.top + d.bottom};
  }
  UiRect src = attr.source;
  if (src.IsRectEmpty()) {
    // Without a source part the whole picture is used, with its size taken as loaded; a given part
    // is scaled to the DPI first.
    src = {0, 0, image.info->GetWidth(), image.info->GetHeight()};
  } else {
    DpiManager::GetInstance()->ScaleRect(src);
  }
  UiRect corner = attr.corner;
  DpiManager::GetInstance()->ScaleRect(corner);
  render->DrawImage(*image.info, dest, src, corner, fade >= 0 ? fade : attr.fade);
  return true;
}

}  // namespace ui
