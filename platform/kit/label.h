#pragma once
// Text controls and the button family: Label, Button/ButtonBox, CheckBox/CheckBoxBox,
// Option/OptionBox (options of one group select one another out).
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "platform/kit/box.h"
#include "platform/kit/control.h"
#include "platform/kit/global_manager.h"

namespace ui {

class Label : public Control {
 public:
  std::wstring GetType() const override { return L"Label"; }

  // The text; a text id takes precedence and is looked up in the language's table.
  virtual std::wstring GetText() const;
  std::string GetUTF8Text() const;
  virtual void SetText(const std::wstring& text);
  void SetUTF8Text(const std::string& text);
  void SetTextId(const std::wstring& id);
  std::wstring GetTextId() const { return text_id_; }
  void SetFont(const std::wstring& font_id);
  std::wstring GetFont() const { return font_id_; }
  void SetStateTextColor(ControlStateType state, const std::wstring& color);
  std::wstring GetStateTextColor(ControlStateType state) const;
  void SetTextPadding(const UiRect& padding, bool need_dpi_scale = true);
  UiRect GetTextPadding() const { return text_padding_; }
  unsigned GetTextStyle() const { return text_style_; }
  void SetTextStyle(unsigned style);
  void SetSingleLine(bool single);

  UiSize EstimateSize(UiSize available) override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void SetWindow(Window* window, Box* parent, bool init = true) override;
  void SetWindow(Window* window) override { SetWindow(window, GetParent(), true); }
  void PaintText(IRenderContext* render) override;
  void HandleEvent(EventArgs& args) override;

  // The text does not fit the label's text area and is drawn cut.
  bool IsTextCut() const;

 protected:
  std::wstring CurrentTextColor() const;
  // PaintText with at least `min_left` pixels before the text (room for a check box's box).
  void PaintTextAfter(IRenderContext* render, int min_left);
  // Gives a label whose text is cut the whole text as its tooltip, and takes it back when the
  // text fits again; a tooltip set by the skin or the code is left alone.
  void UpdateCutTextToolTip();
  // The size of `text` as this label lays it out; kept until the text, the font, the style or
  // the width changes, since measuring with Pango is what makes laying out long lists slow.
  UiSize MeasureOwnText(const std::wstring& text, int width);
  // The text will take another size: an automatic label is laid out again.
  void TextShapeChanged();
  // Has the kit's thread prepare the text's characters in the label's font, and its size when
  // the label is sized by it (see PrepareText, PrepareMeasure).
  void PrepareOwnText();

  std::wstring text_;
  std::wstring text_id_;
  std::wstring font_id_;
  std::map<ControlStateType, std::wstring> text_colors_;
  UiRect text_padding_;
  unsigned text_style_ = DT_LEFT | DT_VCENTER | DT_END_ELLIPSIS | DT_SINGLELINE;
  // Set by the check-box family while selected.
  bool paint_selected_ = false;
  std::wstring selected_text_color_;
  // The text as last painted, kept for the next paint.
  TextLayout text_layout_;

 private:
  struct MeasuredText {
    bool valid = false;
    std::wstring text;
    FontInfo font;
    int font_px = 0;
    unsigned style = 0;
    int width = 0;
    UiSize size;
  };
  MeasuredText measured_;
  // The tooltip this label gave itself for its cut text (empty when none).
  std::wstring cut_text_tooltip_;
};

// Shared handling of the button family, kept out of the template.
namespace internal {
// Width a check box keeps for the box it draws itself, the gap to its text included.
inline constexpr int kCheckBoxBoxRoom = 22;
// Draws the box of a check box whose skin gives it no pictures: at the left, centred in height.
void PaintCheckBoxBox(Label* self, IRenderContext* render, bool selected);
// Hot/pushed state tracking and the click on release inside; true when it clicked.
bool ButtonHandleEvent(Control* self, EventArgs& args);
// Options of one group in one window.
void OptionGroupAdd(Control* option, const std::wstring& group);
void OptionGroupRemove(Control* option, const std::wstring& group);
void OptionGroupUnselectOthers(Control* option, const std::wstring& group, bool trigger);
// The attributes the check-box family knows besides its base's, in one table for every class of
// the family.
enum class CheckBoxAttribute {
  kSelected, kSelectedNormalImage, kSelectedHotImage, kSelectedPushedImage, kSelectedDisabledImage,
  kSelectedTextColor, kSelectedBkColor, kDrawBox,
};
bool FindCheckBoxAttribute(const std::wstring& name, CheckBoxAttribute* id);
}  // namespace internal

template <typename Base>
class ButtonTemplate : public Base {
 public:
  using Base::Base;
  // A button's text is centred unless its skin aligns it otherwise.
  ButtonTemplate() {
    if constexpr (std::is_base_of_v<Label, Base>) this->text_style_ = (this->text_style_ & ~DT_RIGHT) | DT_CENTER;
  }
  std::wstring GetType() const override { return L"Button"; }
  void HandleEvent(EventArgs& args) override {
    if (!internal::ButtonHandleEvent(this, args)) Base::HandleEvent(args);
  }
  void AttachClick(const EventCallback& cb) { this->AttachEvent(kEventClick, cb); }
};

template <typename Base>
class CheckBoxTemplate : public ButtonTemplate<Base> {
 public:
  using ButtonTemplate<Base>::ButtonTemplate;
  // A check box's text starts at the left, beside its box.
  CheckBoxTemplate() {
    if constexpr (std::is_base_of_v<Label, Base>) this->text_style_ &= ~(DT_CENTER | DT_RIGHT);
  }
  std::wstring GetType() const override { return L"CheckBox"; }
  bool IsSelected() const { return selected_; }
  // Changes the check state; fires kEventSelect/kEventUnSelect only when trigger is true.
  virtual void Selected(bool selected, bool trigger = false) {
    if (selected_ == selected) return;
    selected_ = selected;
    if constexpr (std::is_base_of_v<Label, Base>) this->paint_selected_ = selected;
    this->Invalidate();
    if (trigger) this->SendEvent(selected ? kEventSelect : kEventUnSelect);
  }
  void AttachSelect(const EventCallback& cb) { this->AttachEvent(kEventSelect, cb); }
  void AttachUnSelect(const EventCallback& cb) { this->AttachEvent(kEventUnSelect, cb); }
  void SetSelectedStateImage(ControlStateType state, const std::wstring& image) {
    selected_images_[state].SetImageString(image);
    this->Invalidate();
  }
  void SetSelectedTextColor(const std::wstring& color) {
    if constexpr (std::is_base_of_v<Label, Base>) this->selected_text_color_ = color;
  }
  void SetSelectedBkColor(const std::wstring& color) { selected_bk_color_ = color; }

  void HandleEvent(EventArgs& args) override {
    if (args.Type == kEventClick && this->IsEnabled()) {
      std::weak_ptr<void> alive = this->GetWeakFlag();
      OnClickToggle();
      if (alive.expired()) return;
    }
    ButtonTemplate<Base>::HandleEvent(args);
  }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override {
    using A = internal::CheckBoxAttribute;
    A id;
    if (!internal::FindCheckBoxAttribute(name, &id)) {
      ButtonTemplate<Base>::SetAttribute(name, value);
      return;
    }
    switch (id) {
      case A::kSelected: Selected(value == L"true", false); break;
      case A::kSelectedNormalImage: SetSelectedStateImage(kControlStateNormal, value); break;
      case A::kSelectedHotImage: SetSelectedStateImage(kControlStateHot, value); break;
      case A::kSelectedPushedImage: SetSelectedStateImage(kControlStatePushed, value); break;
      case A::kSelectedDisabledImage: SetSelectedStateImage(kControlStateDisabled, value); break;
      case A::kSelectedTextColor: SetSelectedTextColor(value); break;
      case A::kSelectedBkColor: SetSelectedBkColor(value); break;
      case A::kDrawBox: draw_box_ = value != L"false"; break;
    }
  }
  // A check box with text whose skin gives it no pictures and no selected look draws a box of
  // its own, so that its state shows; a centred text makes it a toggle button, which draws none.
  virtual bool DrawsOwnBox() const {
    if constexpr (std::is_base_of_v<Label, Base>) {
      if (!draw_box_ || this->GetText().empty() || (this->text_style_ & DT_CENTER)) return false;
      if (!selected_bk_color_.empty() || !this->selected_text_color_.empty()) return false;
      for (const auto& [state, image] : selected_images_) {
        if (!image.Empty()) return false;
      }
      return this->GetStateImage(kControlStateNormal).empty() && this->GetBkImage().empty();
    } else {
      return false;
    }
  }
  UiSize EstimateSize(UiSize available) override {
    UiSize size = ButtonTemplate<Base>::EstimateSize(available);
    if constexpr (std::is_base_of_v<Label, Base>) {
      if (DrawsOwnBox() && this->GetFixedWidth() == DUI_LENGTH_AUTO) {
        size.cx += std::max(0, internal::kCheckBoxBoxRoom - this->text_padding_.left);
      }
    }
    return size;
  }
  void PaintText(IRenderContext* render) override {
    if constexpr (std::is_base_of_v<Label, Base>) {
      if (DrawsOwnBox()) {
        internal::PaintCheckBoxBox(this, render, selected_);
        this->PaintTextAfter(render, internal::kCheckBoxBoxRoom);
        return;
      }
    }
    ButtonTemplate<Base>::PaintText(render);
  }
  void PaintStatusColor(IRenderContext* render) override {
    if (selected_ && !selected_bk_color_.empty()) {
      render->FillRoundRect(this->GetPos(), this->GetBorderRound(), this->GetColor(selected_bk_color_));
      return;
    }
    ButtonTemplate<Base>::PaintStatusColor(render);
  }
  void PaintStatusImage(IRenderContext* render) override {
    if (selected_) {
      auto it = selected_images_.find(this->GetState());
      if (it == selected_images_.end() || it->second.Empty()) it = selected_images_.find(kControlStateNormal);
      if (it != selected_images_.end() && !it->second.Empty()) {
        this->DrawImage(render, it->second);
        return;
      }
    }
    ButtonTemplate<Base>::PaintStatusImage(render);
  }

 protected:
  virtual void OnClickToggle() { Selected(!selected_, true); }
  bool selected_ = false;
  std::map<ControlStateType, Image> selected_images_;
  std::wstring selected_bk_color_;
  bool draw_box_ = true;
};

template <typename Base>
class OptionTemplate : public CheckBoxTemplate<Base> {
 public:
  using CheckBoxTemplate<Base>::CheckBoxTemplate;
  ~OptionTemplate() override {
    if (!group_.empty()) internal::OptionGroupRemove(this, group_);
  }
  std::wstring GetType() const override { return L"Option"; }
  std::wstring GetGroup() const { return group_; }
  void SetGroup(const std::wstring& group) {
    if (!group_.empty()) internal::OptionGroupRemove(this, group_);
    group_ = group;
    if (!group_.empty() && this->GetWindow()) internal::OptionGroupAdd(this, group_);
  }
  void SetWindow(Window* window, Box* parent, bool init = true) override {
    if (!group_.empty()) internal::OptionGroupRemove(this, group_);
    CheckBoxTemplate<Base>::SetWindow(window, parent, init);
    if (!group_.empty() && window) internal::OptionGroupAdd(this, group_);
  }
  void SetWindow(Window* window) override { SetWindow(window, this->GetParent(), true); }
  // An option is drawn by its skin (a tab, a radio picture): the kit gives it no box.
  bool DrawsOwnBox() const override { return false; }
  void Selected(bool selected, bool trigger = false) override {
    if (selected && !group_.empty()) internal::OptionGroupUnselectOthers(this, group_, trigger);
    CheckBoxTemplate<Base>::Selected(selected, trigger);
  }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override {
    if (name == L"group") SetGroup(value);
    else CheckBoxTemplate<Base>::SetAttribute(name, value);
  }

 protected:
  // A click on a grouped option that is already selected leaves it selected.
  void OnClickToggle() override {
    if (!group_.empty() && this->IsSelected()) return;
    Selected(!this->IsSelected(), true);
  }

 private:
  std::wstring group_;
};

using Button = ButtonTemplate<Label>;
using ButtonBox = ButtonTemplate<Box>;
using CheckBox = CheckBoxTemplate<Label>;
using CheckBoxBox = CheckBoxTemplate<Box>;
using Option = OptionTemplate<Label>;
using OptionBox = OptionTemplate<Box>;

}  // namespace ui
