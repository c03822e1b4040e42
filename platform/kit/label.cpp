/*
 * Keeps a label's text, font, padding and style bits, and turns them into a size, a painted text
 * and a tooltip for text that does not fit. A setter that changes the text or its shape has it
 * prepared, asks for a new layout if the width or height is automatic, and repaints. The layout
 * then comes back through EstimateSize, which measures by way of a cache of one entry. Skin
 * attributes reach the same setters through a name table. The functions in internal serve the
 * button templates: the check box's drawing, press and click tracking, and option groups, which
 * are kept by the window.
 */
#include "platform/kit/label.h"

#include <algorithm>

#include "platform/kit/attribute_parse.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/name_table.h"
#include "platform/kit/window.h"

namespace ui {

std::wstring Label::GetText() const {
  if (!text_id_.empty()) return MutiLanguage::GetInstance()->GetStringViaID(text_id_);
  return text_;
}

std::string Label::GetUTF8Text() const { return WideToUtf8(GetText()); }

void Label::SetText(const std::wstring& text) {
  // An equal text is not enough to return: while a text id is set it hides text_, so the id must
  // still be cleared for the text to show.
  if (text_ == text && text_id_.empty()) return;
  text_ = text;
  text_id_.clear();
  PrepareOwnText();
  if (GetFixedWidth() == DUI_LENGTH_AUTO || GetFixedHeight() == DUI_LENGTH_AUTO) ArrangeAncestor();
  Invalidate();
}

void Label::SetUTF8Text(const std::string& text) { SetText(Utf8ToWide(text)); }

void Label::SetTextId(const std::wstring& id) {
  text_id_ = id;
  PrepareOwnText();
  if (GetFixedWidth() == DUI_LENGTH_AUTO || GetFixedHeight() == DUI_LENGTH_AUTO) ArrangeAncestor();
  Invalidate();
}

void Label::SetFont(const std::wstring& font_id) {
  font_id_ = font_id;
  PrepareFont(font_id);
  TextShapeChanged();
}

void Label::SetStateTextColor(ControlStateType state, const std::wstring& color) {
  text_colors_[state] = color;
  Invalidate();
}

std::wstring Label::GetStateTextColor(ControlStateType state) const {
  auto it = text_colors_.find(state);
  return it == text_colors_.end() ? std::wstring() : it->second;
}

void Label::SetTextPadding(const UiRect& padding, bool need_dpi_scale) {
  text_padding_ = padding;
  if (need_dpi_scale) DpiManager::GetInstance()->ScaleRect(text_padding_);
  TextShapeChanged();
}

void Label::SetTextStyle(unsigned style) {
  text_style_ = style;
  TextShapeChanged();
}

void Label::SetSingleLine(bool single) {
  // The two bits are kept exclusive, because EstimateSize and IsTextCut choose between one line
  // and wrapping by them.
  if (single) text_style_ = (text_style_ | DT_SINGLELINE) & ~DT_WORDBREAK;
  else text_style_ = (text_style_ & ~DT_SINGLELINE) | DT_WORDBREAK;
  TextShapeChanged();
}

void Label::TextShapeChanged() {
  PrepareOwnText();
  if (GetFixedWidth() == DUI_LENGTH_AUTO || GetFixedHeight() == DUI_LENGTH_AUTO) ArrangeAncestor();
  Invalidate();
}

void Label::SetWindow(Window* window, Box* parent, bool init) {
  Control::SetWindow(window, parent, init);
  if (window && init) PrepareOwnText();
}

void Label::PrepareOwnText() {
  // GetText is virtual, so inside a window it is asked even when both fields here are empty.
  if (!window_ && text_.empty() && text_id_.empty()) return;
  const std::wstring text = GetText();
  PrepareText(text, font_id_);
  // Sized by its text, a label shown is measured by the window's next layout.
  if ((GetFixedWidth() == DUI_LENGTH_AUTO || GetFixedHeight() == DUI_LENGTH_AUTO) && IsShownInWindow()) {
    PrepareMeasure(text, font_id_, text_style_);
  }
}

UiSize Label::EstimateSize(UiSize available) {
  UiSize size = Control::EstimateSize(available);
  if (GetFixedWidth() != DUI_LENGTH_AUTO && GetFixedHeight() != DUI_LENGTH_AUTO) return size;
  // The room for wrapped text, padding taken off: a fixed width of 200 with 10 on both sides
  // leaves 180. Without a fixed width the available width is used, and 0 stands for no known
  // limit.
  int limit = GetFixedWidth() > 0 ? GetFixedWidth() - text_padding_.left - text_padding_.right
                                  : (available.cx > 0 ? available.cx - text_padding_.left - text_padding_.right : 0);
  if (GetFixedWidth() == DUI_LENGTH_AUTO && GetMaxWidth() < 9999999) limit = GetMaxWidth() - text_padding_.left - text_padding_.right;
  // Text that does not wrap is measured with width 0 whatever the room, so a change of the
  // available width alone does not make MeasureOwnText measure again.
  UiSize text = MeasureOwnText(GetText(), (text_style_ & DT_WORDBREAK) ? std::max(limit, 0) : 0);
  // Only the automatic sides are replaced, and the padding comes back on: a text 120 wide with 8
  // on both sides gives 136.
  if (GetFixedWidth() == DUI_LENGTH_AUTO) size.cx = text.cx + text_padding_.left + text_padding_.right;
  if (GetFixedHeight() == DUI_LENGTH_AUTO) size.cy = text.cy + text_padding_.top + text_padding_.bottom;
  return size;
}

UiSize Label::MeasureOwnText(const std::wstring& text, int width) {
  // The font is compared by what it is, not by its id, so a redefined font or a new DPI
  // scale is measured again.
  const FontInfo& font = GlobalManager::GetFont(font_id_);
  // The pixel size stands in for font.size in the comparison below, so the same font at another
  // DPI scale misses the cache.
  const int font_px = ScaleByDpi(font.size);
  if (measured_.valid && measured_.width == width && measured_.style == text_style_ && measured_.font_px == font_px &&
      measured_.font.bold == font.bold && measured_.font.italic == font.italic &&
      measured_.font.underline == font.underline && measured_.font.name == font.name && measured_.text == text) {
    return measured_.size;
  }
  measured_ = {true, text, font, font_px, text_style_, width, MeasureText(text, font_id_, text_style_, width)};
  return measured_.size;
}

namespace {

enum class LabelAttribute {
  kText, kTextId, kFont, kNormalTextColor, kHotTextColor, kPushedTextColor, kDisabledTextColor, kTextPadding,
  kAlign, kVAlign, kEndEllipsis, kSingleLine, kAutoCalcWidth,
};

// Built once, at the first lookup. Two names, normaltextcolor and textcolor, set the same color.
const NameTable<LabelAttribute>& LabelAttributes() {
  using A = LabelAttribute;
  static const NameTable<LabelAttribute> names{
      {L"text", A::kText}, {L"textid", A::kTextId}, {L"font", A::kFont},
      {L"normaltextcolor", A::kNormalTextColor}, {L"textcolor", A::kNormalTextColor},
      {L"hottextcolor", A::kHotTextColor}, {L"pushedtextcolor", A::kPushedTextColor},
      {L"disabledtextcolor", A::kDisabledTextColor}, {L"textpadding", A::kTextPadding}, {L"align", A::kAlign},
      {L"valign", A::kVAlign}, {L"endellipsis", A::kEndEllipsis}, {L"singleline", A::kSingleLine},
      {L"autocalcwidth", A::kAutoCalcWidth},
  };
  return names;
}

}  // namespace

void Label::SetAttribute(const std::wstring& name, const std::wstring& value) {
  using A = LabelAttribute;
  A id;
  if (!LabelAttributes().Find(name, &id)) {
    // Names the label does not know belong to the base control.
    Control::SetAttribute(name, value);
    return;
  }
  UiRect rc;
  switch (id) {
    case A::kText: SetText(value); break;
    case A::kTextId: SetTextId(value); break;
    case A::kFont: SetFont(value); break;
    case A::kNormalTextColor: SetStateTextColor(kControlStateNormal, value); break;
    case A::kHotTextColor: SetStateTextColor(kControlStateHot, value); break;
    case A::kPushedTextColor: SetStateTextColor(kControlStatePushed, value); break;
    case A::kDisabledTextColor: SetStateTextColor(kControlStateDisabled, value); break;
    // A value that does not parse leaves the padding as it was.
    case A::kTextPadding: if (attr::ParseRect(value, &rc)) SetTextPadding(rc); break;
    case A::kAlign:
      // Both bits go first, so left, or an unknown value, ends at left alignment. This also undoes
      // the centring a button starts with; in a CheckBox, DT_CENTER turns off the box it draws
      // itself.
      text_style_ &= ~(DT_CENTER | DT_RIGHT);
      if (value == L"center") text_style_ |= DT_CENTER;
      else if (value == L"right") text_style_ |= DT_RIGHT;
      TextShapeChanged();
      break;
    case A::kVAlign:
      // The text's place in the label, and the label's in its parent.
      text_style_ &= ~(DT_VCENTER | DT_BOTTOM);
      if (value == L"center") text_style_ |= DT_VCENTER;
      else if (value == L"bottom") text_style_ |= DT_BOTTOM;
      Control::SetAttribute(name, value);
      break;
    case A::kEndEllipsis:
      text_style_ = attr::ParseBool(value) ? (text_style_ | DT_END_ELLIPSIS) : (text_style_ & ~DT_END_ELLIPSIS);
      TextShapeChanged();
      break;
    case A::kSingleLine: SetSingleLine(attr::ParseBool(value)); break;
    case A::kAutoCalcWidth: if (attr::ParseBool(value)) SetFixedWidth(DUI_LENGTH_AUTO); break;
  }
}

// The selected color comes first, then that of the current state, then the normal one, then opaque
// black. An empty string counts as not set, so a hot label with an empty hot color takes the
// normal color.
std::wstring Label::CurrentTextColor() const {
  if (paint_selected_ && !selected_text_color_.empty()) return selected_text_color_;
  auto it = text_colors_.find(GetState());
  if (it != text_colors_.end() && !it->second.empty()) return it->second;
  it = text_colors_.find(kControlStateNormal);
  if (it != text_colors_.end() && !it->second.empty()) return it->second;
  return L"#FF000000";
}

void Label::PaintText(IRenderContext* render) {
  std::wstring text = GetText();
  if (text.empty()) return;
  UiRect rc = GetPos();
  rc.Deflate(text_padding_);
  render->DrawText(text, rc, GetColor(CurrentTextColor()), font_id_, text_style_, &text_layout_);
}

void Label::PaintTextAfter(IRenderContext* render, int min_left) {
  std::wstring text = GetText();
  if (text.empty()) return;
  UiRect padding = text_padding_;
  // The larger value wins and the two are not added: with min_left 22, a left padding of 5 becomes
  // 22 and one of 30 stays. CheckBoxTemplate::EstimateSize widens by the same difference, 17 for a
  // padding of 5, so the text still fits.
  padding.left = std::max(padding.left, min_left);
  UiRect rc = GetPos();
  rc.Deflate(padding);
  render->DrawText(text, rc, GetColor(CurrentTextColor()), font_id_, text_style_, &text_layout_);
}

void Label::HandleEvent(EventArgs& args) {
  // The window reads the tooltip of the control the mouse entered after this event.
  if (args.Type == kEventMouseEnter) UpdateCutTextToolTip();
  Control::HandleEvent(args);
}

bool Label::IsTextCut() const {
  const std::wstring text = GetText();
  if (text.empty()) return false;
  UiRect rc = GetPos();
  rc.Deflate(text_padding_);
  if ((text_style_ & DT_SINGLELINE) || !(text_style_ & DT_WORDBREAK)) {
    // One line is cut by width: a label 100 wide with padding 10 on both sides has room for 80, so
    // a text of 90 is cut.
    return MeasureText(text, font_id_, DT_SINGLELINE, 0).cx > rc.GetWidth();
  }
  // Wrapped text is cut by height. Padding can use up the whole width, and the floor of 1 keeps
  // the width from being 0, which means unlimited in the call above, or negative.
  return MeasureText(text, font_id_, text_style_, std::max(rc.GetWidth(), 1)).cy > rc.GetHeight();
}

void Label::UpdateCutTextToolTip() {
  const std::wstring current = GetToolTipText();
  // A tooltip differing from the one stored here was set by someone else and stays. An equal one
  // is the label's own and is renewed, or emptied once the text fits.
  if (!current.empty() && current != cut_text_tooltip_) return;
  cut_text_tooltip_ = IsTextCut() ? GetText() : std::wstring();
  SetToolTipText(cut_text_tooltip_);
}

namespace internal {

bool FindCheckBoxAttribute(const std::wstring& name, CheckBoxAttribute* id) {
  using A = CheckBoxAttribute;
  static const NameTable<CheckBoxAttribute> names{
      {L"selected", A::kSelected}, {L"selectednormalimage", A::kSelectedNormalImage},
      {L"selectedhotimage", A::kSelectedHotImage}, {L"selectedpushedimage", A::kSelectedPushedImage},
      {L"selecteddisabledimage", A::kSelectedDisabledImage}, {L"selectedtextcolor", A::kSelectedTextColor},
      {L"selectedbkcolor", A::kSelectedBkColor}, {L"selectednormalcolor", A::kSelectedBkColor},
      {L"drawbox", A::kDrawBox},
  };
  return names.Find(name, id);
}

// Centres a box of 14 in the height left by the vertical padding. In a label at 0,0 that is 30
// high and has no padding, top is (30 - 14) / 2 = 8 and the box spans 1,8 to 15,22; the tick then
// runs from 4,15 through 7,18 to 12,12. The right edge at 15 leaves 7 of kCheckBoxBoxRoom as the
// gap to the text.
void PaintCheckBoxBox(Label* self, IRenderContext* render, bool selected) {
  constexpr int kSide = 14;
  UiRect area = self->GetPos();
  area.top += self->GetTextPadding().top;
  area.bottom -= self->GetTextPadding().bottom;
  const int top = area.top + (area.GetHeight() - kSide) / 2;
  const UiRect box{area.left + 1, top, area.left + 1 + kSide, top + kSide};
  const UiColor ink = self->GetColor(self->GetStateTextColor(kControlStateNormal).empty()
                                         ? L"#FF000000" : self->GetStateTextColor(kControlStateNormal));
  const UiSize round{2, 2};
  if (!selected) {
    render->DrawRoundRect(box, round, 1, self->IsEnabled() ? ink : UiColor(0xFFC9CDD4));
    return;
  }
  render->FillRoundRect(box, round, UiColor(0xFF1664FF));
  const UiColor tick(0xFFFFFFFF);
  render->DrawLine({box.left + 3, box.top + 7}, {box.left + 6, box.top + 10}, 2, tick);
  render->DrawLine({box.left + 6, box.top + 10}, {box.left + 11, box.top + 4}, 2, tick);
}

// True means the event is used up and ButtonTemplate skips the base handler; a mere press returns
// true too. A disabled button takes nothing here.
bool ButtonHandleEvent(Control* self, EventArgs& args) {
  if (!self->IsEnabled()) return false;
  switch (args.Type) {
    case kEventMouseButtonDown:
    // The second press of a fast pair arrives as a double click; treated as a press, it gives its
    // own click on release.
    case kEventMouseDoubleClick:
      self->SetState(kControlStatePushed);
      return true;
    case kEventMouseButtonUp: {
      // Read before SetState overwrites it: a release counts as a click only if the press began on
      // this button.
      bool was_pushed = self->GetState() == kControlStatePushed;
      bool inside = self->GetPos().IsPointIn(args.ptMouse);
      self->SetState(inside ? kControlStateHot : kControlStateNormal);
      // Sent last, since a click handler may destroy the control; nothing of self is used
      // afterwards.
      if (was_pushed && inside) self->SendEvent(kEventClick, args.wParam, args.lParam, 0, args.ptMouse);
      return true;
    }
    case kEventMouseMove:
      // A pushed button stays pushed while the pointer moves, even outside; the release decides by
      // its position.
      if (self->GetState() == kControlStatePushed || self->GetState() == kControlStateHot) return true;
      return false;
    case kEventKeyDown:
      // Space and Return press a focused button.
      if (args.chKey == 0x20 || args.chKey == 0x0D) {
        self->SendEvent(kEventClick);
        return true;
      }
      return false;
    default:
      return false;
  }
}

void OptionGroupAdd(Control* option, const std::wstring& group) {
  // Without a window nothing is registered; OptionTemplate::SetWindow adds the option once it has
  // one.
  if (option->GetWindow()) option->GetWindow()->AddOptionGroup(group, option);
}

void OptionGroupRemove(Control* option, const std::wstring& group) {
  // The group is found through the option's present window, so this has to run before the option
  // moves to another one.
  if (option->GetWindow()) option->GetWindow()->RemoveOptionGroup(group, option);
}

void OptionGroupUnselectOthers(Control* option, const std::wstring& group, bool trigger) {
  Window* window = option->GetWindow();
  if (!window) return;
  // The loop runs over its own vector, since with trigger set the handlers of kEventUnSelect run
  // inside it and may change the group.
  std::vector<Control*> members = window->GetOptionGroup(group);
  for (Control* other : members) {
    if (other == option) continue;
    // Option and OptionBox share no option base class, so both are tried and one group may mix
    // them. Selected(false) does not come back here, which ends the recursion.
    if (auto* o = dynamic_cast<Option*>(other)) o->Selected(false, trigger);
    else if (auto* ob = dynamic_cast<OptionBox*>(other)) ob->Selected(false, trigger);
  }
}

}  // namespace internal
}  // namespace ui
