/*
 * Implements a text edit control on top of Label: it holds the text, a selection and a caret,
 * turns key, character and mouse events into edits, and paints the result. HandleEvent routes
 * characters to InsertTyped and ReplaceSel, and other keys to OnKeyDown, which moves the caret or
 * calls DeleteRange. Edits that alter the text end in TextChanged, which refreshes layout, moves
 * the window's input caret and raises the change event. The selection is the pair sel_start_
 * (anchor) and caret_, both indices into text_ that must stay within its length, because painting
 * and editing cut substrings with them.
 */
#include "platform/kit/rich_edit.h"

#include <algorithm>
#include <cwctype>

#include "platform/kit/attribute_parse.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/window.h"

namespace ui {
namespace {

// VK_SHIFT, VK_LSHIFT and VK_RSHIFT.
bool IsShiftKey(WPARAM vk) { return vk == 0x10 || vk == 0xA0 || vk == 0xA1; }

constexpr WPARAM kVkBack = 0x08;
constexpr WPARAM kVkReturn = 0x0D;
constexpr WPARAM kVkEnd = 0x23;
constexpr WPARAM kVkHome = 0x24;
constexpr WPARAM kVkLeft = 0x25;
constexpr WPARAM kVkRight = 0x27;
constexpr WPARAM kVkDelete = 0x2E;
constexpr wchar_t kCtrlA = 0x01;

// Length in UTF-16 units, which is what limits count.
int Utf16Length(const std::wstring& text) {
  int n = 0;
  // With a 32-bit wchar_t, one element above 0xFFFF stands for a surrogate pair, so "a" followed
  // by U+1F600 counts as 3.
  for (wchar_t c : text) n += static_cast<unsigned>(c) > 0xFFFF ? 2 : 1;
  return n;
}

// The longest prefix of text that fits in `units` UTF-16 units.
std::wstring CutToUnits(const std::wstring& text, int units) {
  int n = 0;
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    int w = static_cast<unsigned>(text[i]) > 0xFFFF ? 2 : 1;
    // Stops before a character that would only half fit: with 2 units, "a" plus U+1F600 gives just
    // "a", since 1 + 2 exceeds 2.
    if (n + w > units) break;
    n += w;
  }
  return text.substr(0, i);
}

}  // namespace

RichEdit::RichEdit() {
  SetCursorType(CursorType::kIBeam);
  text_style_ = DT_LEFT | DT_VCENTER | DT_SINGLELINE;
}

void RichEdit::SetText(const std::wstring& text) {
  std::wstring value = limit_ > 0 ? CutToUnits(text, limit_) : text;
  if (!multi_line_) value.erase(std::remove(value.begin(), value.end(), L'\n'), value.end());
  // Compared after cutting and newline removal, so setting text that ends up identical still moves
  // the caret to the end but raises no change event. A handler that sets the same text again
  // therefore doesn't loop.
  bool changed = value != text_;
  text_ = value;
  text_id_.clear();
  sel_start_ = caret_ = static_cast<long>(text_.size());
  Invalidate();
  if (changed) TextChanged();
}

void RichEdit::SetMultiLine(bool multi) {
  multi_line_ = multi;
  // Replaces the whole style word, so an alignment chosen earlier is lost; set alignment after
  // this call.
  text_style_ = multi ? (DT_LEFT | DT_TOP | DT_WORDBREAK) : (DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  Invalidate();
}

void RichEdit::SetLimitText(int limit) {
  // Zero or a negative value means no limit. Text already over a new limit is passed back through
  // SetText, which cuts it and reports the change.
  limit_ = std::max(0, limit);
  if (limit_ > 0 && Utf16Length(text_) > limit_) SetText(text_);
}

std::wstring RichEdit::GetPromptText() const {
  // The id takes precedence over the literal prompt and is looked up on every call, not cached.
  if (!prompt_id_.empty()) return MutiLanguage::GetInstance()->GetStringViaID(prompt_id_);
  return prompt_;
}

void RichEdit::SetSel(long start, long end) {
  long size = static_cast<long>(text_.size());
  // A negative or too large end means the end of the text, so (0, -1) selects everything. Start
  // may exceed end: on "hello", (4, 2) puts the anchor at 4 and the caret at 2, and GetSel reports
  // 2 to 4.
  if (end < 0 || end > size) end = size;
  start = std::clamp(start, 0L, size);
  sel_start_ = start;
  caret_ = end;
  UpdateInputCaret();
  Invalidate();
}

void RichEdit::GetSel(long& start, long& end) const {
  start = std::min(sel_start_, caret_);
  end = std::max(sel_start_, caret_);
}

std::wstring RichEdit::GetSelText() const {
  long s = 0;
  long e = 0;
  GetSel(s, e);
  return text_.substr(static_cast<std::size_t>(s), static_cast<std::size_t>(e - s));
}

// Doesn't check read_only_ or number_only_; typed input gets those checks in InsertTyped first. An
// empty text simply deletes the selection.
void RichEdit::ReplaceSel(const std::wstring& text, bool can_undo) {
  (void)can_undo;
  long s = 0;
  long e = 0;
  GetSel(s, e);
  std::wstring before = text_;
  text_.erase(static_cast<std::size_t>(s), static_cast<std::size_t>(e - s));
  caret_ = sel_start_ = s;
  std::wstring insert = text;
  if (!multi_line_) insert.erase(std::remove(insert.begin(), insert.end(), L'\n'), insert.end());
  // Room is counted after the selection is erased, so replaced characters free their units. With
  // limit 5, "hello" with "ell" selected and "abcd" inserted: "ho" leaves 3 units, and the result
  // is "habco".
  if (limit_ > 0) insert = CutToUnits(insert, std::max(0, limit_ - Utf16Length(text_)));
  text_.insert(static_cast<std::size_t>(s), insert);
  caret_ = sel_start_ = s + static_cast<long>(insert.size());
  Invalidate();
  if (text_ != before) TextChanged();
}

// Returns true only if the text really changed. In number mode non-digits are dropped one by one,
// so "a1b2" inserts "12"; if nothing survives, the selection is left untouched.
bool RichEdit::InsertTyped(const std::wstring& text) {
  if (read_only_) return false;
  std::wstring accepted;
  for (wchar_t c : text) {
    if (number_only_ && !std::iswdigit(c)) continue;
    accepted.push_back(c);
  }
  if (accepted.empty()) return false;
  std::wstring before = text_;
  ReplaceSel(accepted);
  return text_ != before;
}

// The range is half-open and its bounds aren't clamped here, so callers must pass indices within
// the text. An empty range does nothing and raises no event.
void RichEdit::DeleteRange(long start, long end) {
  if (read_only_ || start >= end) return;
  text_.erase(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
  caret_ = sel_start_ = start;
  Invalidate();
  TextChanged();
}

void RichEdit::OnKeyDown(WPARAM vk) {
  long s = 0;
  long e = 0;
  GetSel(s, e);
  long size = static_cast<long>(text_.size());
  if (shift_down_ && (vk == kVkLeft || vk == kVkRight || vk == kVkHome || vk == kVkEnd)) {
    // With Shift the caret moves and the selection keeps its anchor, as Windows edits do.
    long to = caret_;
    if (vk == kVkLeft) to = std::max(0L, caret_ - 1);
    if (vk == kVkRight) to = std::min(size, caret_ + 1);
    if (vk == kVkHome) to = 0;
    if (vk == kVkEnd) to = size;
    // Passing the unsorted anchor keeps the selection growing or shrinking from one side: anchor 2
    // and caret 4 with Shift+Left becomes 2 to 3.
    SetSel(sel_start_, to);
    return;
  }
  switch (vk) {
    case kVkLeft:
      // An existing selection collapses to its near edge instead of moving a step: with 2 to 5
      // selected, Left goes to 2 and Right to 5.
      SetSel(s == e ? std::max(0L, caret_ - 1) : s, s == e ? std::max(0L, caret_ - 1) : s);
      break;
    case kVkRight:
      SetSel(s == e ? std::min(size, caret_ + 1) : e, s == e ? std::min(size, caret_ + 1) : e);
      break;
    case kVkHome:
      SetSel(0, 0);
      break;
    case kVkEnd:
      SetSel(size, size);
      break;
    case kVkBack:
      if (s != e) DeleteRange(s, e);
      else if (s > 0) DeleteRange(s - 1, s);
      break;
    case kVkDelete:
      if (s != e) DeleteRange(s, e);
      else if (s < size) DeleteRange(s, s + 1);
      break;
    default:
      break;
  }
}

void RichEdit::TextChanged() {
  // Text length affects the control's size only when a dimension is automatic, so fixed-size edits
  // skip the relayout.
  if (GetFixedHeight() == DUI_LENGTH_AUTO || GetFixedWidth() == DUI_LENGTH_AUTO) ArrangeAncestor();
  UpdateInputCaret();
  SendEvent(kEventTextChange);
}

void RichEdit::UpdateInputCaret() {
  if (!window_ || !IsFocused()) return;
  UiRect rc = GetVisualPos();
  rc.Deflate(text_padding_);
  // In password mode the mask is measured instead of the text, with one mask character per real
  // one, so the position matches what is drawn.
  std::wstring shown = password_ ? std::wstring(static_cast<std::size_t>(caret_), password_char_)
                                 : text_.substr(0, static_cast<std::size_t>(caret_));
  int x = rc.left + MeasureText(shown, font_id_, DT_SINGLELINE, 0).cx;
  window_->SetTextInputCaret(true, {x, rc.top, x + 1, rc.bottom});
}

void RichEdit::SetAttribute(const std::wstring& name, const std::wstring& value) {
  int n = 0;
  // Attributes take effect at once, so their order matters: a text containing newlines set before
  // multiline is turned on loses them. A limit that fails to parse leaves the current one in
  // place.
  if (name == L"multiline") SetMultiLine(attr::ParseBool(value));
  else if (name == L"password") SetPassword(attr::ParseBool(value));
  else if (name == L"readonly") SetReadOnly(attr::ParseBool(value));
  else if (name == L"wantreturn") SetWantReturn(attr::ParseBool(value));
  else if (name == L"number") SetNumberOnly(attr::ParseBool(value));
  else if (name == L"limittext" || name == L"maxchar") { if (attr::ParseInt(value, &n)) SetLimitText(n); }
  else if (name == L"prompttext") SetPromptText(value);
  else if (name == L"prompttextid") SetPromptTextId(value);
  else if (name == L"promptcolor") prompt_color_ = value;
  else if (name == L"text") SetText(value);
  else Label::SetAttribute(name, value);
}

void RichEdit::HandleEvent(EventArgs& args) {
  if (!IsEnabled()) return;
  switch (args.Type) {
    case kEventChar: {
      wchar_t ch = args.chKey;
      // Characters beyond the BMP arrive as two UTF-16 units.
      if (ch >= 0xD800 && ch <= 0xDBFF) {
        high_surrogate_ = ch;
        return;
      }
      if (ch >= 0xDC00 && ch <= 0xDFFF) {
        if (!high_surrogate_) return;
        // Joins the stored high half with this low half: 0xD83D and 0xDE00 give 0x10000 + 0xF400 +
        // 0x200 = 0x1F600. The result needs a wchar_t wider than 16 bits.
        ch = static_cast<wchar_t>(0x10000 + ((high_surrogate_ - 0xD800) << 10) + (ch - 0xDC00));
      }
      // Cleared by any other character too, so a stale high half can't pair with a later low half.
      high_surrogate_ = 0;
      if (ch == L'\r') {
        if (multi_line_ && want_return_) InsertTyped(L"\n");
        else SendEvent(kEventReturn);
        return;
      }
      // Ctrl+A arrives as the control character 1, as on Windows: it selects the whole text.
      if (ch == kCtrlA) {
        SetSelAll();
        return;
      }
      // Remaining control characters are dropped; Backspace and Delete do their work as key-down
      // events in OnKeyDown.
      if (ch < 0x20 || ch == 0x7F) return;
      InsertTyped(std::wstring(1, ch));
      return;
    }
    case kEventKeyDown:
      if (IsShiftKey(args.wParam)) {
        shift_down_ = true;
        return;
      }
      OnKeyDown(args.wParam ? args.wParam : static_cast<WPARAM>(args.chKey));
      return;
    case kEventKeyUp:
      if (IsShiftKey(args.wParam)) shift_down_ = false;
      return;
    case kEventSetFocus:
      UpdateInputCaret();
      Invalidate();
      return;
    case kEventKillFocus:
      // The Shift release may go to another control once focus is gone; without this reset, the
      // next arrow key would extend the selection.
      shift_down_ = false;
      if (window_) window_->SetTextInputCaret(false, {});
      Invalidate();
      return;
    case kEventMouseButtonDown: {
      // Caret to the nearest character boundary of the click (single line).
      UiRect rc = GetPos();
      rc.Deflate(text_padding_);
      // Stays at the end of the text when the click lies beyond the last character.
      long best = static_cast<long>(text_.size());
      for (long i = 0; i <= static_cast<long>(text_.size()); ++i) {
        std::wstring part = password_ ? std::wstring(static_cast<std::size_t>(i), password_char_)
                                      : text_.substr(0, static_cast<std::size_t>(i));
        if (rc.left + MeasureText(part, font_id_, DT_SINGLELINE, 0).cx >= args.ptMouse.x) {
          best = i;
          break;
        }
      }
      SetSel(best, best);
      return;
    }
    case kEventMouseEnter:
      // An edit scrolls its text rather than cutting it: no tooltip of its text.
      Control::HandleEvent(args);
      return;
    default:
      Label::HandleEvent(args);
  }
}

void RichEdit::SetSelfDrawText(bool on) {
  if (self_draw_ == on) return;
  self_draw_ = on;
  Invalidate();
}

std::wstring RichEdit::ShownText() const {
  if (!password_) return text_;
  // The mask has as many characters as the text, so caret and selection indices are valid in both.
  return std::wstring(text_.size(), self_draw_ ? L'*' : password_char_);
}

unsigned RichEdit::AlignStyle() const {
  // DT_LEFT is zero and can't be tested as a bit, so it is the fallback.
  if (text_style_ & DT_CENTER) return DT_CENTER;
  if (text_style_ & DT_RIGHT) return DT_RIGHT;
  return DT_LEFT;
}

namespace {

int TextWidth(const std::wstring& text, const std::wstring& font_id, unsigned align) {
  if (text.empty()) return 0;
  return std::max(0, MeasureText(text, font_id, align | DT_SINGLELINE, 0).cx);
}

}  // namespace

int RichEdit::LineStart(const std::wstring& shown, const UiRect& area) const {
  const unsigned align = AlignStyle();
  const int width = TextWidth(shown, font_id_, align);
  // For an area from 10 to 110 and text 40 wide, centred text starts at 40 and right-aligned text
  // at 70. Text wider than the area can start left of it.
  if (align == DT_CENTER) return area.left + (area.GetWidth() - width) / 2;
  if (align == DT_RIGHT) return area.right - width;
  return area.left;
}

void RichEdit::PaintSelfDrawn(IRenderContext* render, const UiRect& area) {
  const std::wstring shown = ShownText();
  if (shown.empty()) return;
  const unsigned align = AlignStyle();
  // Prefix widths give horizontal positions only on a single line, so multi-line text gets no
  // selection band. The band is filled before the text so that the glyphs stay on top.
  if (!multi_line_) {
    long start = 0;
    long end = 0;
    GetSel(start, end);
    const long size = static_cast<long>(shown.size());
    const long lo = std::clamp(std::min(start, end), 0L, size);
    const long hi = std::clamp(std::max(start, end), 0L, size);
    if (lo < hi) {
      const int x0 = LineStart(shown, area);
      const int a = TextWidth(shown.substr(0, static_cast<std::size_t>(lo)), font_id_, align);
      const int b = TextWidth(shown.substr(0, static_cast<std::size_t>(hi)), font_id_, align);
      // A fixed sample gives a line height that doesn't vary with the characters in the edit.
      const int line = MeasureText(L"测试", font_id_, DT_SINGLELINE, 0).cy;
      // The text is drawn with DT_NOCLIP and may overrun, but the band is held inside the area:
      // for 10 to 110 with x0 10, a 20 and b 140, it spans 30 to 110.
      const UiRect band{std::max(area.left, x0 + a), area.top, std::min(area.right, x0 + b),
                        std::min(area.bottom, area.top + line)};
      if (!band.IsRectEmpty()) render->FillRect(band, GetColor(L"qv_main_primary") | 0xFF000000u);
    }
  }
  // Drawn at the top of the area, single line unless the edit is multi-line.
  unsigned style = align | DT_NOCLIP | (multi_line_ ? (text_style_ & DT_WORDBREAK) : DT_SINGLELINE);
  render->DrawText(shown, area, GetColor(CurrentTextColor()) | 0xFF000000u, font_id_, style, &text_layout_);
}

void RichEdit::PaintText(IRenderContext* render) {
  UiRect rc = GetPos();
  rc.Deflate(text_padding_);
  if (self_draw_) {
    if (text_.empty()) {
      std::wstring prompt = GetPromptText();
      if (!prompt.empty()) render->DrawText(prompt, rc, GetColor(prompt_color_), font_id_, text_style_, &prompt_layout_);
    } else {
      PaintSelfDrawn(render, rc);
    }
  } else if (text_.empty()) {
    std::wstring prompt = GetPromptText();
    if (!prompt.empty()) render->DrawText(prompt, rc, GetColor(prompt_color_), font_id_, text_style_, &prompt_layout_);
  } else {
    std::wstring shown = ShownText();
    long s = 0;
    long e = 0;
    GetSel(s, e);
    if (s != e && !multi_line_ && IsFocused()) {
      int x1 = rc.left + MeasureText(shown.substr(0, static_cast<std::size_t>(s)), font_id_, DT_SINGLELINE, 0).cx;
      int x2 = rc.left + MeasureText(shown.substr(0, static_cast<std::size_t>(e)), font_id_, DT_SINGLELINE, 0).cx;
      render->FillRect({x1, rc.top + 2, x2, rc.bottom - 2}, 0x603399FF);
    }
    // The ellipsis flag is removed so that long text isn't shortened with dots.
    render->DrawText(shown, rc, GetColor(CurrentTextColor()), font_id_, text_style_ & ~DT_END_ELLIPSIS, &text_layout_);
  }
  if (IsFocused() && !multi_line_ && !read_only_) {
    const std::wstring shown = ShownText();
    const std::wstring before = shown.substr(0, static_cast<std::size_t>(std::min<long>(caret_, shown.size())));
    // Measuring a fixed character gives the caret a height even when the edit is empty.
    UiSize line = MeasureText(L"|", font_id_, DT_SINGLELINE, 0);
    int x = rc.left + MeasureText(before, font_id_, DT_SINGLELINE, 0).cx;
    long start = 0;
    long end = 0;
    GetSel(start, end);
    if (self_draw_ && start == end && start >= 0) {
      // Follows the alignment and keeps the caret visible when the text overruns. The max keeps
      // the upper bound from falling below the lower one, which std::clamp requires, if padding
      // exceeds the width.
      x = std::clamp(LineStart(shown, rc) + TextWidth(before, font_id_, AlignStyle()), rc.left,
                     std::max(rc.left, rc.right));
    }
    int top = rc.top + (rc.GetHeight() - line.cy) / 2;
    render->FillRect({x, top, x + 1, top + line.cy}, GetColor(CurrentTextColor()));
  }
}

}  // namespace ui
