#pragma once
// Layouts place a box's children inside the box. A box owns its layout.
#include <string>
#include <vector>

#include "platform/kit/ui_types.h"

namespace ui {

class Box;
class Control;

class Layout {
 public:
  Layout() = default;
  virtual ~Layout() = default;
  void SetOwner(Box* owner) { owner_ = owner; }
  Box* GetOwner() const { return owner_; }

  // Layout attributes ("padding", "childmargin", and the layout's own); false if unknown.
  virtual bool SetAttribute(const std::wstring& name, const std::wstring& value);
  // Places the children in rc (the box less its padding is the caller's); returns the size
  // the children need, which a scroll box uses as its scroll range.
  virtual UiSize ArrangeChild(const std::vector<Control*>& items, UiRect rc);
  // Size the children need, for a box whose width or height is automatic.
  virtual UiSize AjustSizeByChild(const std::vector<Control*>& items, UiSize available);
  virtual UiRect GetPadding() const { return padding_; }
  virtual void SetPadding(const UiRect& padding, bool need_dpi_scale = true);
  virtual int GetChildMargin() const { return child_margin_; }
  virtual void SetChildMargin(int margin, bool need_dpi_scale = true);

  // Places a floating child in rc by its float position or alignment; returns its size.
  static UiSize SetFloatPos(Control* control, UiRect rc);

 protected:
  Box* owner_ = nullptr;
  UiRect padding_;
  int child_margin_ = 0;
};

class HLayout : public Layout {
 public:
  UiSize ArrangeChild(const std::vector<Control*>& items, UiRect rc) override;
  UiSize AjustSizeByChild(const std::vector<Control*>& items, UiSize available) override;
};

class VLayout : public Layout {
 public:
  UiSize ArrangeChild(const std::vector<Control*>& items, UiRect rc) override;
  UiSize AjustSizeByChild(const std::vector<Control*>& items, UiSize available) override;
};

// Children in rows of equal cells: "itemsize" ("w,h"), "columns", "childmargin".
class TileLayout : public Layout {
 public:
  bool SetAttribute(const std::wstring& name, const std::wstring& value) override;
  UiSize ArrangeChild(const std::vector<Control*>& items, UiRect rc) override;
  UiSize AjustSizeByChild(const std::vector<Control*>& items, UiSize available) override;
  UiSize GetItemSize() const { return item_size_; }
  void SetItemSize(UiSize size, bool need_dpi_scale = true);
  int GetColumns() const { return columns_; }
  void SetColumns(int columns) { columns_ = columns; }

 protected:
  UiSize item_size_;
  int columns_ = 0;  // 0: as many as fit
};

}  // namespace ui
