#pragma once
// Containers: a box holds child controls and a layout; the scrollable box and its lists.
#include <memory>
#include <string>
#include <vector>

#include "platform/kit/control.h"
#include "platform/kit/layout.h"

namespace ui {

class Box : public Control {
 public:
  explicit Box(Layout* layout = new Layout());
  ~Box() override;

  std::wstring GetType() const override { return L"Box"; }
  Layout* GetLayout() const { return layout_.get(); }
  // Takes ownership of the new layout.
  void ReSetLayout(Layout* layout);

  // Children. The box owns them (unless auto-destroy is off) and deletes the removed ones.
  virtual bool Add(Control* control);
  virtual bool AddAt(Control* control, std::size_t index);
  virtual bool Remove(Control* control);
  virtual bool RemoveAt(std::size_t index);
  virtual void RemoveAll();
  int GetCount() const { return static_cast<int>(items_.size()); }
  Control* GetItemAt(std::size_t index) const { return index < items_.size() ? items_[index] : nullptr; }
  int GetItemIndex(Control* control) const;
  bool SetItemIndex(Control* control, std::size_t index);
  const std::vector<Control*>& items() const { return items_; }
  void SetAutoDestroyChild(bool destroy) { auto_destroy_ = destroy; }

  // How far the children are scrolled (content coordinates minus client coordinates).
  virtual UiSize GetScrollOffset() const { return {}; }
  // The first descendant of that name, or nullptr.
  Control* FindSubControl(const std::wstring& name) const;
  // Mouse input goes to children only when enabled.
  void SetMouseChildEnabled(bool enabled) { mouse_child_enabled_ = enabled; }
  bool IsMouseChildEnabled() const { return mouse_child_enabled_; }

  void SetWindow(Window* window, Box* parent, bool init = true) override;
  void SetWindow(Window* window) override;
  void SetPos(UiRect rc) override;
  UiSize EstimateSize(UiSize available) override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  Control* FindControlAt(const UiPoint& pt) override;
  void PaintChild(IRenderContext* render, const UiRect& rc_paint) override;
  // True while this box's layout places its children.
  bool IsLayingOut() const { return laying_out_; }

 protected:
  // Gives the box its place; true when its children need laying out, false when they still
  // stand where the last layout put them for that place.
  bool PlaceForLayout(UiRect rc);
  // Runs the layout over the children in rc; places it gives are the layout's own.
  UiSize LayOutChildren(UiRect rc);
  // Whether a child box that this box's layout places at rc may leave its own children
  // unplaced for now (it is far out of view); this box then lays them out once it comes near.
  virtual bool DefersLayoutAt(const UiRect& rc) const {
    (void)rc;
    return false;
  }

  std::unique_ptr<Layout> layout_;
  std::vector<Control*> items_;
  bool auto_destroy_ = true;
  bool mouse_child_enabled_ = true;
  bool laying_out_ = false;
};

class HBox : public Box {
 public:
  HBox() : Box(new HLayout()) {}
  std::wstring GetType() const override { return L"HBox"; }
};

class VBox : public Box {
 public:
  VBox() : Box(new VLayout()) {}
  std::wstring GetType() const override { return L"VBox"; }
};

// Shows one child at a time.
class TabBox : public Box {
 public:
  explicit TabBox(Layout* layout = new Layout()) : Box(layout) {}
  std::wstring GetType() const override { return L"TabBox"; }
  int GetCurSel() const { return cur_sel_; }
  bool SelectItem(int index);
  bool SelectItem(Control* control);
  bool SelectItem(const std::wstring& name);
  bool Add(Control* control) override;
  bool AddAt(Control* control, std::size_t index) override;
  bool Remove(Control* control) override;
  void RemoveAll() override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;

 private:
  int cur_sel_ = -1;
  int init_sel_ = -1;
};

// The sub-control of root named name as a T; nullptr when there is none or it is of another kind.
template <typename T>
T* findSubControl(const Box* root, const std::wstring& name) {
  return dynamic_cast<T*>(root->FindSubControl(name));
}

}  // namespace ui
