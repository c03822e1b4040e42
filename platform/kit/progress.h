#pragma once
// Progress bar and slider.
#include <string>
#include <vector>

#include "platform/kit/label.h"

namespace ui {

class Progress : public Label {
 public:
  std::wstring GetType() const override { return L"Progress"; }
  bool IsHorizontal() const { return horizontal_; }
  void SetHorizontal(bool horizontal) { horizontal_ = horizontal; Invalidate(); }
  int GetMinValue() const { return min_; }
  void SetMinValue(int min);
  int GetMaxValue() const { return max_; }
  void SetMaxValue(int max);
  double GetValue() const { return value_; }
  // Clamped to [min, max].
  virtual void SetValue(double value);
  void SetProgressColor(const std::wstring& color) { progress_color_ = color; Invalidate(); }
  void SetProgressImage(const std::wstring& image) { progress_image_.SetImageString(image); Invalidate(); }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void PaintStatusImage(IRenderContext* render) override;

 protected:
  // The part of the control that shows the value.
  UiRect GetProgressPos() const;

  bool horizontal_ = true;
  int min_ = 0;
  int max_ = 100;
  double value_ = 0;
  std::wstring progress_color_;
  Image progress_image_;
};

// A progress bar with a thumb the user drags; fires kEventValueChange.
class Slider : public Progress {
 public:
  std::wstring GetType() const override { return L"Slider"; }
  void SetThumbSize(UiSize size) { thumb_size_ = size; }
  void SetThumbColor(const std::wstring& color) { thumb_color_ = color; }
  void AttachValueChange(const EventCallback& cb) { AttachEvent(kEventValueChange, cb); }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void HandleEvent(EventArgs& args) override;
  void PaintStatusImage(IRenderContext* render) override;

 private:
  void SetValueFromPoint(const UiPoint& pt);
  UiRect GetThumbRect() const;

  UiSize thumb_size_{12, 12};
  std::wstring thumb_color_ = L"#FFFFFFFF";
  Image thumb_image_;
  bool dragging_ = false;
};

class ComboWnd;

// A choice among text items, shown as the current item's text. A click opens the drop-down
// list below it (ComboWnd), a second click closes it; choosing a row selects that item.
class Combo : public Label {
 public:
  ~Combo() override;
  std::wstring GetType() const override { return L"Combo"; }
  int AddString(const std::wstring& text);
  void RemoveAll();
  int GetCount() const { return static_cast<int>(items_.size()); }
  std::wstring GetItemText(int index) const;
  int GetCurSel() const { return cur_sel_; }
  // Fires kEventSelect when trigger is true and the selection changed.
  bool SelectItem(int index, bool trigger = false);
  std::wstring GetText() const override;
  void AttachSelect(const EventCallback& cb) { AttachEvent(kEventSelect, cb); }
  bool IsDropDownOpen() const { return drop_down_ != nullptr; }
  // Closes the open drop-down list without changing the selection.
  void CloseDropDown();
  // The open list's window, or nullptr.
  Window* GetDropDownWindow() const;
  void HandleEvent(EventArgs& args) override;

 private:
  friend class ComboWnd;
  void OpenDropDown();

  std::vector<std::wstring> items_;
  int cur_sel_ = -1;
  ComboWnd* drop_down_ = nullptr;
  // The press that started this click found the list open: the click closes it.
  bool open_at_press_ = false;
};

}  // namespace ui
