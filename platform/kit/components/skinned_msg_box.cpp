/*
 * Fills, shows and ends message boxes whose controls are looked up by name, in a plain layout, a
 * two-part layout or a notice style that follows its owner. The Show functions create a box,
 * choose its layout, set its texts and then call showForOwner; the layout comes first because
 * setContent measures with it. Button clicks, Escape and WM_CLOSE meet in finishWithResult, which
 * posts the answer, while dropAnswer ends a box silently. A notice-style box notes its handle on
 * the owner and hangs a message filter there, through which followOwner moves the box and rescale
 * adapts its contents. The globals for the system notice and the self-closing notices belong to
 * the UI thread.
 */
#include "platform/kit/components/skinned_msg_box.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "platform/base/thread_registry.h"
#include "platform/kit/box.h"
#include "platform/kit/components/box_text.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/kit/layout.h"
#include "platform/kit/render.h"
#include "platform/kit/rich_edit.h"

namespace nim_comp {
namespace {

constexpr DWORD kBoxStyle = 0x00CE0000;  // caption, system menu, frame, minimise box
constexpr WPARAM kEscape = 0x1B;
constexpr int kFontSizes[] = {10, 11, 12, 13, 14, 15, 16, 18, 20, 22};

// The open system notice; UI thread only.
HWND g_system_notice = nullptr;
// One number per self-closing notice, so that a late timer never closes another window that
// got the same handle.
std::uint64_t g_auto_close_serial = 0;

std::wstring Resolve(const std::wstring& text, bool is_id) {
  return is_id ? ui::MutiLanguage::GetInstance()->GetStringViaID(text) : text;
}

// The kit's scale is a percentage, so 150 gives 1.5.
double DpiFactor() { return ui::DpiManager::GetInstance()->GetScale() / 100.0; }

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
int Round(double v) { return static_cast<int>(std::lround(v)); }

ui::UiRect ScaledRect(const ui::UiRect& rc, double s) {
  return {Round(rc.left * s), Round(rc.top * s), Round(rc.right * s), Round(rc.bottom * s)};
}

// A missing box, or one without a layout, counts as having no padding, so callers can add or scale
// the result without a check.
ui::UiRect PaddingOf(ui::Box* box) { return box && box->GetLayout() ? box->GetLayout()->GetPadding() : ui::UiRect(); }

void SetPadding(ui::Box* box, const ui::UiRect& padding, bool need_dpi_scale) {
  if (box && box->GetLayout()) box->GetLayout()->SetPadding(padding, need_dpi_scale);
}

// Hides a box window and asks it to close; a box closed this way answers nothing.
void HideAndClose(HWND hwnd) {
  if (ui::Window* w = ui::Window::FromHWND(hwnd)) {
    // The answer must be dropped before WM_CLOSE arrives; with finished_ still false,
    // HandleMessage would take the close for the user's and answer kMsgBtnClose.
    if (auto* box = dynamic_cast<MsgBox*>(w)) box->dropAnswer();
    w->ShowWindow(false, false);
    w->PostMessage(WM_CLOSE);
  }
}

// Removes the idle-timeout box noted on owner and closes it.
void CloseNotedIdleBox(ui::Window* owner) {
  if (!owner) return;
  HWND old = reinterpret_cast<HWND>(owner->RemoveProp(kIdleTimeoutBoxProp));
  if (old) HideAndClose(old);
}

}  // namespace

// Follows the owner's moves and sizes, and lets go when the owner is destroyed.
class MsgBox::OwnerHook : public ui::IUIMessageFilter {
 public:
  OwnerHook(MsgBox* box, ui::Window* owner) : box_(box), owner_(owner) {}
  ui::Window* owner() const { return owner_; }

  // Only watches: handled stays false, so the owner goes on to process its messages itself.
  LRESULT MessageHandler(UINT msg, WPARAM, LPARAM lparam, bool& handled) override {
    handled = false;
    if (msg == WM_NCDESTROY) {
      // The filter leaves the owner's list but stays owned by hook_, because resetting hook_ here
      // would destroy the object whose method is running. With followed_owner_ cleared, a later
      // detachFromOwner has no dead owner to reach for.
      owner_->RemoveMessageFilter(this);
      box_->followed_owner_ = nullptr;
      return 0;
    }
    if (!box_->IsWindow()) return 0;
    // During a drag lparam points to the rectangle the owner is about to take. It is passed along
    // because GetPos would still report the old place.
    if ((msg == WM_SIZING || msg == WM_MOVING) && lparam) {
      const auto* rc = reinterpret_cast<const RECT*>(lparam);
      box_->followOwner(ui::UiRect{static_cast<int>(rc->left), static_cast<int>(rc->top),
                                   static_cast<int>(rc->right), static_cast<int>(rc->bottom)});
    } else if (msg == WM_WINDOWPOSCHANGED) {
      box_->followOwner(std::nullopt);
    }
    return 0;
  }

 private:
  MsgBox* box_;
  ui::Window* owner_;
};

MsgBox::MsgBox() = default;

MsgBox::~MsgBox() {
  if (g_system_notice == self()) g_system_notice = nullptr;
  detachFromOwner();
}

MsgBox* MsgBox::CreateBox(HWND parent) {
  auto* box = new MsgBox();
  if (!box->Create(parent, L"", kBoxStyle, WS_EX_LAYERED)) {
    delete box;
    return nullptr;
  }
  return box;
}

// A control that is absent or of another type leaves its pointer null, which is why the other
// methods test each pointer before use. The title bar has no name of its own here and is taken as
// the parent of the title.
void MsgBox::InitWindow() {
  title_ = dynamic_cast<ui::Label*>(FindControl(L"title"));
  content_ = dynamic_cast<ui::RichEdit*>(FindControl(L"content"));
  main_content_ = dynamic_cast<ui::RichEdit*>(FindControl(L"main_content"));
  sub_content_ = dynamic_cast<ui::RichEdit*>(FindControl(L"sub_content"));
  yes_ = dynamic_cast<ui::Button*>(FindControl(L"btn_yes"));
  no_ = dynamic_cast<ui::Button*>(FindControl(L"btn_no"));
  extra_ = dynamic_cast<ui::Button*>(FindControl(L"btn_extra"));
  close_ = dynamic_cast<ui::Button*>(FindControl(L"closebtn"));
  remind_ = dynamic_cast<ui::CheckBox*>(FindControl(L"chk_not_tips"));
  content_box_ = dynamic_cast<ui::Box*>(FindControl(L"content_box"));
  content_spacer_ = FindControl(L"content_spacer");
  remind_box_ = dynamic_cast<ui::Box*>(FindControl(L"remind_box"));
  button_box_ = dynamic_cast<ui::Box*>(FindControl(L"button_box"));
  title_bar_ = title_ ? title_->GetParent() : nullptr;
  divider_ = FindControl(L"divider");
  if (GetRoot()) {
    GetRoot()->AttachBubbledEvent(ui::kEventClick,
                                  ToWeakCallback([this](ui::EventArgs* args) { return onButtonClicked(args); }));
  }
  // The close control answers on its own, so the kit does not give it its default close.
  if (close_) {
    close_->AttachEvent(ui::kEventClick, ToWeakCallback([this](ui::EventArgs*) {
      finishWithResult(kMsgBtnClose);
      return false;
    }));
  }
}

int MsgBox::dpi(int value) const { return ui::ScaleByDpi(value); }

// Has to run before setRemindVisible, setContent and setButtonTexts, which read two_part_. Passing
// false just records the choice; it does not undo an earlier true.
void MsgBox::setTwoPartLayout(bool on) {
  two_part_ = on;
  if (!on) return;
  if (content_) content_->SetVisible(false);
  for (ui::RichEdit* edit : {main_content_, sub_content_}) {
    if (!edit) continue;
    edit->SetVisible(true);
    edit->SetAttribute(L"align", L"center");
  }
  if (content_spacer_) content_spacer_->SetFixedHeight(8);
  if (button_box_) button_box_->SetFixedHeight(44);
  if (remind_box_) remind_box_->SetVisible(false);
  SetPadding(content_box_, {20, 10, 20, 6}, true);
  if (divider_) divider_->SetBkColor(L"qv_quick_filter_divider");
}

void MsgBox::setRemindVisible(bool show) {
  // The two-part and notice layouts have no room for the check box, so a request to show it is
  // ignored there. Call this before setContent, which adds 32 units of height when the box is
  // visible.
  const bool visible = show && !two_part_ && !notice_style_;
  if (remind_) remind_->SetVisible(visible);
  if (remind_box_) remind_box_->SetVisible(visible);
}

void MsgBox::setContent(const std::wstring& whole) {
  const std::wstring text = BoxText(whole);
  const bool remind_shown = remind_ && remind_->IsVisible();
  int width = 0;
  int height = 0;
  if (two_part_ && main_content_ && sub_content_) {
    // The first blank line parts the main text from the sub text: in "A\r\n\r\nB" at is 1 and sep
    // is 4, so the sub text starts at 5 with "B". The "\n\n" form is tried only when the first is
    // not found, and without a blank line the whole text becomes the main text.
    std::size_t at = text.find(L"\r\n\r\n");
    std::size_t sep = 4;
    if (at == std::wstring::npos) {
      at = text.find(L"\n\n");
      sep = 2;
    }
    const std::wstring main_text = at == std::wstring::npos ? text : text.substr(0, at);
    const std::wstring sub_text = at == std::wstring::npos ? std::wstring() : text.substr(at + sep);
    main_content_->SetText(main_text);
    sub_content_->SetText(sub_text);
    const int w = main_content_->GetFixedWidth();
    int heights[2] = {0, 0};
    ui::RichEdit* edits[2] = {main_content_, sub_content_};
    for (int i = 0; i < 2; ++i) {
      edits[i]->SetFixedWidth(w, true, false);
      // The height goes back to automatic before measuring, so that a height fixed by an earlier
      // call does not stand in for that of the new text. The sub text is measured at the main
      // text's width.
      edits[i]->SetFixedHeight(ui::DUI_LENGTH_AUTO, false);
      heights[i] = edits[i]->EstimateSize({w, 0}).cy;
      edits[i]->SetFixedHeight(heights[i], false);
    }
    // The measured heights are screen pixels already: only the fixed parts scale.
    width = w + dpi(40);
    height = heights[0] + heights[1] + dpi(124 + (remind_shown ? 32 : 0));
  } else {
    if (!content_) return;
    content_->SetText(text);
    const int w = content_->GetFixedWidth();
    content_->SetFixedHeight(ui::DUI_LENGTH_AUTO, false);
    const int h = content_->EstimateSize({w, 0}).cy;
    content_->SetFixedHeight(h, false);
    // A notice is sized from its real parts instead of fixed sums. With the values of
    // applyNoticeStyle at 100 % scaling, the width is 252 + 14 + 14 = 280 and the height is the
    // text plus 12 + 12 + 40 + 52 = 116, plus twice the divider. The maximum with 0 keeps a
    // negative fixed height, such as an automatic one, out of the sum.
    if (notice_style_ && title_bar_ && button_box_ && content_box_ && content_box_->GetLayout()) {
      const ui::UiRect pad = PaddingOf(content_box_);
      const int divider = divider_ ? std::max(0, divider_->GetFixedHeight()) : 0;
      width = w + pad.left + pad.right;
      height = h + pad.top + pad.bottom + std::max(0, title_bar_->GetFixedHeight()) +
               std::max(0, button_box_->GetFixedHeight()) + 2 * divider;
    } else {
      width = w + dpi(48);
      // As above, the measured text height is in pixels and only the allowance for the other parts
      // is scaled: 150 units, or 182 with the check box.
      height = h + dpi((two_part_ ? 124 : 150) + (remind_shown ? 32 : 0));
    }
  }
  Resize(width, height, false);
}

// An empty text hides its button. The yes button takes the focus whenever it shows; the no button
// gets it only when there is no yes.
void MsgBox::setButtonTexts(const std::wstring& yes, const std::wstring& no) {
  auto compact = [](ui::Button* button, int width) {
    button->SetFixedWidth(width);
    button->SetFixedHeight(24);
    button->SetFont(L"system_bold_12");
    button->SetTextPadding({0, 0, 0, 0});
  };
  if (yes_) {
    if (!yes.empty()) {
      yes_->SetText(yes);
      if (two_part_) compact(yes_, 52);
      yes_->SetVisible(true);
      yes_->SetFocus();
    } else {
      yes_->SetVisible(false);
    }
  }
  if (!no_) return;
  if (no.empty()) {
    no_->SetVisible(false);
    return;
  }
  no_->SetText(no);
  if (two_part_) compact(no_, 48);
  no_->SetVisible(true);
  if (yes.empty()) no_->SetFocus();
}

void MsgBox::showForOwner(HWND owner, MsgboxCallback callback, bool modal) {
  callback_ = std::move(callback);
  modal_ = modal;
  ui::Window* owner_window = FromHWND(owner);
  // Centring comes before pinned_known_ is set, because from then on WM_WINDOWPOSCHANGING forces
  // the box back to pinned_rect_. An empty rectangle is not accepted as a place to pin to.
  CenterWindow();
  if (pinned_) {
    pinned_rect_ = GetPos();
    pinned_known_ = !pinned_rect_.IsRectEmpty();
  }
  // A modal box holds its owner through the kit's modal stack, so that boxes and windows
  // stacked over one owner give it back only when the last of them is gone.
  if (modal) ShowModalFake(owner);
  else ShowWindow(true, true);
  if (!notice_style_ || !owner_window) return;
  // rememberSizes and followOwner find the owner through followed_owner_, so it is set first. The
  // start sizes must in turn be known before followOwner can place the box.
  followed_owner_ = owner;
  owner_window->SetProp(kIdleTimeoutBoxProp, reinterpret_cast<std::intptr_t>(GetHWND()));
  rememberSizes();
  if (!hook_) {
    hook_ = std::make_unique<OwnerHook>(this, owner_window);
    owner_window->AddMessageFilter(hook_.get());
  }
  followOwner(std::nullopt);
}

bool MsgBox::onButtonClicked(ui::EventArgs* args) {
  // The conditional yields a temporary string whose life the reference extends to the end of the
  // method, so the name does not depend on the sender once an answer has begun.
  const std::wstring& name = args->pSender ? args->pSender->GetName() : std::wstring();
  if (name == L"btn_yes") finishWithResult(kMsgBtnYes);
  else if (name == L"btn_no") finishWithResult(kMsgBtnNo);
  else if (name == L"btn_extra") finishWithResult(kMsgBtnExtra);
  return true;
}

void MsgBox::finishWithResult(MsgBoxRet result) {
  // A second click before the close lands answers nothing: a callback runs at most once.
  if (finished_) return;
  finished_ = true;
  // The callback moves to a local first, since closeWithCode calls dropAnswer, which clears the
  // member. The tick is also read before the box starts to close, and counts only if the check box
  // was visible.
  MsgboxCallback callback = std::move(callback_);
  callback_ = nullptr;
  const bool dont_remind = remind_ && remind_->IsVisible() && remind_->IsSelected();
  if (!notice_style_) {
    closeWithCode(0);
  } else {
    // A notice is hidden at once and closed through a posted WM_CLOSE. As finished_ is true by
    // then, HandleMessage lets that message through to the base class.
    detachFromOwner();
    if (IsWindow()) {
      ShowWindow(false, false);
      PostMessage(WM_CLOSE);
    }
  }
  // The callback is posted, not called, so it runs after this handler has returned. It holds
  // copies of the result and the tick and does not need the box.
  if (callback) {
    nbase::PostTask(0, [callback = std::move(callback), result, dont_remind] { callback(result, dont_remind); });
  }
}

// Setting finished_ does two things: later clicks find nothing to answer, and the next WM_CLOSE
// passes to the base class instead of becoming a kMsgBtnClose.
void MsgBox::dropAnswer() {
  finished_ = true;
  callback_ = nullptr;
}

// Clears the system notice handle before the window is gone, so that a new notice can open
// straight away. The modal owner is released before Close, so it is enabled again when the box
// goes and can take the activation.
void MsgBox::closeWithCode(UINT code) {
  dropAnswer();
  if (g_system_notice == self()) g_system_notice = nullptr;
  detachFromOwner();
  ReleaseModalOwner(true);
  Close(code);
}

LRESULT MsgBox::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  switch (uMsg) {
    case WM_DESTROY:
      // However the box ends, it stops following its owner (the kit gives a modal owner back).
      detachFromOwner();
      break;
    case WM_KEYDOWN:
      if (wParam == kEscape) {
        bHandled = true;
        finishWithResult(kMsgBtnClose);
        return 0;
      }
      break;
    case WM_CLOSE:
      // The window's close box: the caller gets its answer as from the close button. The close
      // that an answer itself starts passes through.
      if (!finished_) {
        bHandled = true;
        finishWithResult(kMsgBtnClose);
        return 0;
      }
      break;
    case WM_NCHITTEST:
      // A pinned box reports its caption as client area, so pressing the mouse there does not
      // start a window drag. Other hits, such as those on buttons, keep their meaning.
      if (pinned_) {
        bHandled = true;
        LRESULT hit = DefaultProc(uMsg, wParam, lParam);
        return hit == HTCAPTION ? HTCLIENT : hit;
      }
      break;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of wParam for itself, so they are masked off before the
      // comparison. This blocks moves started from the system menu.
      if (pinned_ && (wParam & 0xFFF0) == SC_MOVE) {
        bHandled = true;
        return 0;
      }
      break;
    case WM_WINDOWPOSCHANGING:
      // Last guard of the pinned place: a position change from elsewhere is rewritten to
      // pinned_rect_, while its new size passes. Code that means to move the box must update
      // pinned_rect_ first.
      if (pinned_ && pinned_known_ && lParam) {
        auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
        if (!(pos->flags & SWP_NOMOVE)) {
          pos->x = pinned_rect_.left;
          pos->y = pinned_rect_.top;
        }
      }
      break;
    default:
      break;
  }
  return WindowImplBase::HandleMessage(uMsg, wParam, lParam, bHandled);
}

// Must run before setContent, which measures with the width and paddings set here, and before
// showForOwner, which checks notice_style_ to decide whether the box follows its owner. With the
// close button hidden, Escape and WM_CLOSE still answer kMsgBtnClose.
void MsgBox::applyNoticeStyle() {
  notice_style_ = true;
  if (close_) close_->SetVisible(false);
  if (title_) {
    title_->SetFont(L"system_bold_14");
    // Clears the centre, right and bottom bits, leaving the title at the left, centred vertically;
    // the other style bits stay as they were.
    title_->SetTextStyle((title_->GetTextStyle() & ~(ui::DT_CENTER | ui::DT_RIGHT | ui::DT_BOTTOM)) | ui::DT_VCENTER);
  }
  if (title_bar_) {
    title_bar_->SetFixedHeight(40);
    SetPadding(title_bar_, {14, 0, 14, 0}, true);
  }
  if (content_) {
    content_->SetFixedWidth(252);
    content_->SetAttribute(L"font", L"system_14");
    content_->SetAttribute(L"align", L"center");
  }
  SetPadding(content_box_, {14, 12, 14, 12}, true);
  if (remind_box_) remind_box_->SetVisible(false);
  if (button_box_) {
    button_box_->SetFixedHeight(52);
    SetPadding(button_box_, {14, 0, 14, 0}, true);
    if (button_box_->GetLayout()) button_box_->GetLayout()->SetChildMargin(8);
  }
  for (ui::Button* button : {extra_, no_, yes_}) {
    if (!button) continue;
    button->SetFont(L"system_bold_14");
    button->SetMinWidth(68);
    button->SetAttribute(L"textpadding", L"8,5,8,5");
  }
}

// Can be called repeatedly, as it is on answering, on WM_DESTROY and in the destructor; once
// followed_owner_ and hook_ are cleared there is nothing left to undo.
void MsgBox::detachFromOwner() {
  ui::Window* owner = FromHWND(followed_owner_);
  // The note goes only if it still names this box. When a newer box has replaced it on the same
  // owner, the late end of the old one must not erase the newer note.
  if (owner && owner->GetProp(kIdleTimeoutBoxProp) == reinterpret_cast<std::intptr_t>(self())) {
    owner->RemoveProp(kIdleTimeoutBoxProp);
  }
  // The filter leaves the owner's list before it is destroyed; otherwise the owner would call a
  // deleted object on its next message.
  if (hook_ && owner) owner->RemoveMessageFilter(hook_.get());
  hook_.reset();
  followed_owner_ = nullptr;
}

// Takes the sizes that stand for scale 1.0. rescale computes from these values and not from the
// current ones, so rounding errors do not build up over many resizes.
void MsgBox::rememberSizes() {
  ui::Window* owner = FromHWND(followed_owner_);
  if (!owner || !IsWindow()) return;
  const ui::UiRect owner_rect = owner->GetPos();
  const ui::UiRect box_rect = GetPos();
  owner_start_ = {owner_rect.GetWidth(), owner_rect.GetHeight()};
  box_start_ = {box_rect.GetWidth(), box_rect.GetHeight()};
  content_start_width_ = content_ ? content_->GetFixedWidth() : 0;
  title_bar_start_height_ = title_bar_ ? title_bar_->GetFixedHeight() : 0;
  button_row_start_height_ = button_box_ ? button_box_->GetFixedHeight() : 0;
  yes_start_min_width_ = yes_ ? yes_->GetMinWidth() : 0;
  button_row_start_spacing_ = button_box_ && button_box_->GetLayout() ? button_box_->GetLayout()->GetChildMargin() : 0;
  title_bar_start_padding_ = PaddingOf(title_bar_);
  content_box_start_padding_ = PaddingOf(content_box_);
  button_row_start_padding_ = PaddingOf(button_box_);
  yes_start_margin_ = yes_ ? yes_->GetMargin() : ui::UiRect();
  scale_ = 1.0;
  // Sides of at least 1 keep scaleForArea from dividing by zero. While this is false, followOwner
  // and rescale do nothing.
  start_known_ = owner_start_.cx >= 1 && owner_start_.cy >= 1 && box_start_.cx >= 1 && box_start_.cy >= 1;
}

// The square root turns the ratio of areas into a factor for lengths. An owner going from 1000 x
// 800 to 1500 x 1200 has 2.25 times the area, which gives 1.5, limited to 1.35; a very small owner
// stops at 0.7.
double MsgBox::scaleForArea(double width, double height, double start_width, double start_height) {
  const double s = std::sqrt((width * height) / (start_width * start_height));
  return std::clamp(s, 0.7, 1.35);
}

// Without a rectangle the owner's current one is used. A minimised owner is ignored, so the box
// keeps its last size and place until the owner comes back.
void MsgBox::followOwner(std::optional<ui::UiRect> owner_rect) {
  ui::Window* owner = FromHWND(followed_owner_);
  if (!start_known_ || !IsWindow() || !owner || owner->IsMinimized()) return;
  const ui::UiRect rc = owner_rect ? *owner_rect : owner->GetPos();
  if (rc.GetWidth() <= 0 || rc.GetHeight() <= 0) return;
  const double s = scaleForArea(rc.GetWidth(), rc.GetHeight(), owner_start_.cx, owner_start_.cy);
  rescale(s);
  const int w = std::max(1, Round(box_start_.cx * s));
  const int h = std::max(1, Round(box_start_.cy * s));
  const int d = std::max(1, Round(20 * DpiFactor() * s));
  // The box sits a little left of centre. For an owner from 0 to 1000, a box 280 wide and scale 1
  // at 100 %, d is 20 and x is (1000 - 280) / 2 - 20 = 340.
  int x = (rc.left + rc.right - w) / 2 - d;
  int y = (rc.top + rc.bottom - h) / 2;
  const ui::UiRect work = ui::GetBackend().GetWorkArea(rc);
  if (!work.IsRectEmpty()) {
    // Limits the far edge first and the near edge last, so a box larger than the work area keeps
    // its left and top edges on screen.
    x = std::max(work.left, std::min(x, work.right - w));
    y = std::max(work.top, std::min(y, work.bottom - h));
  }
  // The new place is stored before SetPos, because the WM_WINDOWPOSCHANGING that SetPos causes
  // would otherwise put the box back at the old one.
  pinned_rect_ = {x, y, x + w, y + h};
  pinned_known_ = true;
  if (GetPos() == pinned_rect_) return;
  SetPos(pinned_rect_, false, SWP_NOACTIVATE | SWP_NOZORDER);
}

void MsgBox::rescale(double s) {
  // Changes below 0.01 are skipped to spare a new layout for hardly visible steps. scale_ keeps
  // the last applied value, so small steps add up until they count.
  if (!start_known_ || std::fabs(s - scale_) < 0.01) return;
  scale_ = s;
  // Sizes never drop below 1 pixel. The start values are in pixels already, which is why the
  // setters below get false for DPI scaling.
  auto r = [s](int v) { return std::max(1, Round(v * s)); };
  const int f = r(14);
  if (title_) title_->SetFont(fontIdForSize(f, true));
  if (title_bar_) {
    title_bar_->SetFixedHeight(r(title_bar_start_height_), false);
    SetPadding(title_bar_, ScaledRect(title_bar_start_padding_, s), false);
  }
  if (content_) {
    content_->SetFont(fontIdForSize(f, false));
    const int w = r(content_start_width_);
    content_->SetFixedWidth(w, true, false);
    // The text may wrap differently at the new width and font, so its height is measured afresh
    // instead of scaled.
    content_->SetFixedHeight(ui::DUI_LENGTH_AUTO, false);
    content_->SetFixedHeight(content_->EstimateSize({w, 0}).cy, false);
  }
  SetPadding(content_box_, ScaledRect(content_box_start_padding_, s), false);
  if (button_box_) {
    button_box_->SetFixedHeight(r(button_row_start_height_), false);
    SetPadding(button_box_, ScaledRect(button_row_start_padding_, s), false);
    if (button_box_->GetLayout()) {
      button_box_->GetLayout()->SetChildMargin(std::max(0, Round(button_row_start_spacing_ * s)), false);
    }
  }
  for (ui::Button* button : {extra_, no_, yes_}) {
    if (!button) continue;
    button->SetFont(fontIdForSize(f, true));
    // The three buttons share the minimum width and margin remembered from the yes button, so a
    // difference between them would be lost at the first rescale.
    button->SetMinWidth(r(yes_start_min_width_), false);
    button->SetMargin(ScaledRect(yes_start_margin_, s), false);
    button->Arrange();
  }
  if (GetRoot()) GetRoot()->Arrange();
}

// Picks the nearest size in kFontSizes; on a tie the smaller one stays, because the comparison is
// strict. At scale 1.35 the size is 14 * 1.35 = 18.9, rounded to 19, which lies between 18 and 20
// and gives 18.
std::wstring MsgBox::fontIdForSize(int size, bool bold) {
  int best = kFontSizes[0];
  for (int candidate : kFontSizes) {
    if (std::abs(candidate - size) < std::abs(best - size)) best = candidate;
  }
  return (bold ? L"system_bold_" : L"system_") + std::to_wstring(best);
}

// Returns without waiting for the answer, which reaches the callback later. If the box cannot be
// created, the result is nullptr and the callback is not called.
MsgBox* ShowMsgBox(HWND parent, MsgboxCallback callback, const std::wstring& content, bool contentIsId,
                const std::wstring& title, bool titleIsId, const std::wstring& yes, bool yesIsId,
                const std::wstring& no, bool noIsId, bool showRemindCheckBox, bool twoPartLayout) {
  MsgBox* box = MsgBox::CreateBox(parent);
  if (!box) return nullptr;
  box->setTwoPartLayout(twoPartLayout);
  box->setRemindVisible(showRemindCheckBox);
  const std::wstring title_text = Resolve(title, titleIsId);
  // The title is set twice: on the label inside the box and as the window's own text.
  if (auto* label = dynamic_cast<ui::Label*>(box->FindControl(L"title"))) label->SetText(title_text);
  box->SetText(title_text);
  box->setContent(Resolve(content, contentIsId));
  const std::wstring no_text = Resolve(no, noIsId);
  box->setButtonTexts(Resolve(yes, yesIsId), no_text);
  box->showForOwner(parent, std::move(callback), true);
  return box;
}

namespace {

// A box with one STRING_OK button, no tick, title and content set; nullptr when it cannot open.
MsgBox* CreateNotice(HWND owner, const std::wstring& title, const std::wstring& content) {
  // The owner is used only to create the window here; the caller still has to call showForOwner,
  // where it chooses the callback and whether the box is modal.
  MsgBox* box = MsgBox::CreateBox(owner);
  if (!box) return nullptr;
  box->setTwoPartLayout(false);
  box->setRemindVisible(false);
  if (auto* label = dynamic_cast<ui::Label*>(box->FindControl(L"title"))) label->SetText(title);
  box->SetText(title);
  box->setContent(content);
  box->setButtonTexts(Resolve(L"STRING_OK", true), L"");
  return box;
}

}  // namespace

MsgBox* ShowIdleTimeoutMsgBox(HWND owner, MsgboxCallback callback, bool saveFlowMode) {
  // An owner has one idle box at a time. The old one is closed without an answer, so its callback
  // does not run.
  CloseNotedIdleBox(ui::Window::FromHWND(owner));
  MsgBox* box = MsgBox::CreateBox(owner);
  if (!box) return nullptr;
  box->setRemindVisible(false);
  box->applyNoticeStyle();
  // Pinning comes before showForOwner, which takes the first pinned rectangle from the centred
  // box.
  box->setPinned(true);
  const std::wstring title = Resolve(L"STRID_PAD_IDLE_TIMEOUT_NOTIFICATION_TITLE", true);
  if (auto* label = dynamic_cast<ui::Label*>(box->FindControl(L"title"))) label->SetText(title);
  box->SetText(title);
  box->setContent(Resolve(L"STRID_PAD_IDE_TIMEOUT_LABEL_TEXT", true));
  box->setButtonTexts(Resolve(L"STRID_MAIN_NETWORK_RECONNECT_TEXT", true),
                      Resolve(L"STRID_MAIN_EXIT_APPLICATION_MENU_TEXT", true));
  auto* extra = dynamic_cast<ui::Button*>(box->FindControl(L"btn_extra"));
  if (extra) {
    const std::wstring text = saveFlowMode ? Resolve(L"STRID_PAD_SAVE_FLOW_MODE_TEXT", true) : std::wstring();
    extra->SetText(text);
    // Outside save-flow mode the text is empty and the extra button is hidden, as it also is when
    // the string resolves to nothing.
    extra->SetVisible(!text.empty());
  }
  auto* row = dynamic_cast<ui::Box*>(box->FindControl(L"button_box"));
  ui::Control* yes = box->FindControl(L"btn_yes");
  ui::Control* no = box->FindControl(L"btn_no");
  if (row && extra && yes && no) {
    ui::Control* order[3] = {yes, no, extra};
    if (saveFlowMode) {
      order[0] = extra;
      order[1] = yes;
      order[2] = no;
    }
    // Positions start at 1, leaving index 0 to the item that leads the row. In save-flow mode the
    // order is extra, yes, no; otherwise it is yes, no, extra.
    for (std::size_t i = 0; i < 3; ++i) row->SetItemIndex(order[i], i + 1);
    row->Arrange();
  }
  box->showForOwner(owner, std::move(callback), false);
  return box;
}

void CloseIdleTimeoutMsgBox(HWND owner) { CloseNotedIdleBox(ui::Window::FromHWND(owner)); }

MsgBox* ShowAutoCloseNoticeMsgBox(HWND owner, const std::wstring& content, int ms) {
  MsgBox* box = CreateNotice(owner, L"云机通知", content);
  if (!box) return nullptr;
  box->showForOwner(owner, nullptr, false);
  const std::uint64_t serial = ++g_auto_close_serial;
  // The number ties the timer to this very notice. If the notice with serial 1 is gone and its
  // handle now belongs to one with serial 2, the timer carrying 1 finds 2 and leaves that window
  // alone.
  box->SetProp(kAutoCloseNoticeProp, static_cast<std::intptr_t>(serial));
  const HWND hwnd = box->GetHWND();
  nbase::PostDelayedTask(
      0,
      [hwnd, serial] {
        ui::Window* w = ui::Window::FromHWND(hwnd);
        if (!w || w->GetProp(kAutoCloseNoticeProp) != static_cast<std::intptr_t>(serial)) return;
        w->RemoveProp(kAutoCloseNoticeProp);
        HideAndClose(hwnd);
      },
      std::chrono::milliseconds(std::max(ms, 1)));
  return box;
}

MsgBox* ShowSystemNoticeMsgBox(HWND owner, MsgboxCallback callback, const std::wstring& content) {
  // One system notice at a time: while one is open, a second call returns nullptr and its callback
  // is not run. A handle left from a window that is gone does not count and is cleared.
  if (ui::Window::FromHWND(g_system_notice)) return nullptr;
  g_system_notice = nullptr;
  MsgBox* box = CreateNotice(owner, L"系统提示", content);
  if (!box) return nullptr;
  g_system_notice = box->GetHWND();
  box->showForOwner(owner, std::move(callback), true);
  return box;
}

// The global is cleared first, so a new notice can open without waiting for the posted WM_CLOSE.
// The callback does not run.
void CloseSystemNoticeMsgBox() {
  HWND hwnd = g_system_notice;
  g_system_notice = nullptr;
  ui::Window* box = ui::Window::FromHWND(hwnd);
  if (!box) return;
  if (auto* msg_box = dynamic_cast<MsgBox*>(box)) msg_box->dropAnswer();
  // Nobody answered it: its owner is given its clicks back but not raised over the window in use.
  box->ReleaseModalOwner(false);
  box->ShowWindow(false, false);
  box->PostMessage(WM_CLOSE);
}

// Checks the stored handle against the live windows, so the caller gets nullptr instead of a stale
// handle.
HWND SystemNoticeWindow() { return ui::Window::FromHWND(g_system_notice) ? g_system_notice : nullptr; }

}  // namespace nim_comp
