#pragma once
// Text entry: single or multi-line, password, prompt text, length limit, selection and caret.
// Positions and the limit count UTF-16 units, as Windows edit controls do.
#include <string>

#include "platform/kit/label.h"

namespace ui {

class RichEdit : public Label {
 public:
  RichEdit();
  std::wstring GetType() const override { return L"RichEdit"; }

  std::wstring GetText() const override { return text_; }
  // Replaces the text (cut to the limit); fires kEventTextChange when it changed.
  void SetText(const std::wstring& text) override;
  int GetTextLength() const { return static_cast<int>(text_.size()); }
  bool IsMultiLine() const { return multi_line_; }
  void SetMultiLine(bool multi);
  bool IsPassword() const { return password_; }
  void SetPassword(bool password) { password_ = password; Invalidate(); }
  void SetPasswordChar(wchar_t ch) { password_char_ = ch; }
  bool IsReadOnly() const { return read_only_; }
  void SetReadOnly(bool read_only) { read_only_ = read_only; }
  bool IsWantReturn() const { return want_return_; }
  void SetWantReturn(bool want) { want_return_ = want; }
  // Only digits are accepted when on.
  void SetNumberOnly(bool number_only) { number_only_ = number_only; }
  int GetLimitText() const { return limit_; }
  void SetLimitText(int limit);
  void SetPromptText(const std::wstring& text) { prompt_ = text; Invalidate(); }
  void SetPromptTextId(const std::wstring& id) { prompt_id_ = id; Invalidate(); }
  std::wstring GetPromptText() const;

  // Selection [start, end); -1 for end means to the end. The caret sits at end.
  void SetSel(long start, long end);
  void GetSel(long& start, long& end) const;
  void SetSelAll() { SetSel(0, -1); }
  void SetSelNone() { SetSel(caret_, caret_); }
  std::wstring GetSelText() const;
  // Replaces the selection with text, as typing does (limit, number-only and read-only apply
  // only to typing; this obeys the limit).
  void ReplaceSel(const std::wstring& text, bool can_undo = false);
  long GetCaretPos() const { return caret_; }

  void AttachTextChange(const EventCallback& cb) { AttachEvent(kEventTextChange, cb); }
  void AttachReturn(const EventCallback& cb) { AttachEvent(kEventReturn, cb); }

  // Self-drawn text: the edit paints its text in its own alignment, the selection band in the
  // theme colour "qv_main_primary" (single line only) and the caret where that text puts it.
  void SetSelfDrawText(bool on);
  bool IsSelfDrawText() const { return self_draw_; }

  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void HandleEvent(EventArgs& args) override;
  void PaintText(IRenderContext* render) override;

 private:
  // Inserts typed text at the caret, within the limit; true when something changed.
  bool InsertTyped(const std::wstring& text);
  void DeleteRange(long start, long end);
  void OnKeyDown(WPARAM vk);
  void TextChanged();
  void UpdateInputCaret();
  void PaintSelfDrawn(IRenderContext* render, const UiRect& area);
  // The text as shown: password characters masked (by "*" when self-drawn).
  std::wstring ShownText() const;
  // Left edge of the single line of shown text in area, per the alignment.
  int LineStart(const std::wstring& shown, const UiRect& area) const;
  unsigned AlignStyle() const;

  bool multi_line_ = false;
  bool password_ = false;
  wchar_t password_char_ = L'\x25CF';
  bool read_only_ = false;
  bool want_return_ = false;
  bool number_only_ = false;
  int limit_ = 0;  // 0: none
  std::wstring prompt_;
  std::wstring prompt_id_;
  std::wstring prompt_color_ = L"#FF999999";
  TextLayout prompt_layout_;
  wchar_t high_surrogate_ = 0;
  long sel_start_ = 0;
  long caret_ = 0;
  bool self_draw_ = false;
  // Shift is held: caret keys extend the selection.
  bool shift_down_ = false;
};

}  // namespace ui
