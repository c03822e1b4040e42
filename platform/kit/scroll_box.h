#pragma once
// Scrollable boxes and the lists built on them.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/kit/box.h"

namespace ui {

// A box whose content may be larger than itself; it scrolls vertically (and horizontally
// when "hscrollbar" is on) and draws thin scroll bars.
class ScrollableBox : public Box {
 public:
  explicit ScrollableBox(Layout* layout = new Layout());
  std::wstring GetType() const override { return L"ScrollableBox"; }

  UiSize GetScrollPos() const { return scroll_pos_; }
  UiSize GetScrollOffset() const override { return scroll_pos_; }
  // Range = content size less the visible size (0 when everything fits).
  UiSize GetScrollRange() const;
  void SetScrollPos(UiSize pos);
  void SetScrollPosY(int y) { SetScrollPos({scroll_pos_.cx, y}); }
  void SetScrollPosX(int x) { SetScrollPos({x, scroll_pos_.cy}); }
  int GetLineSize() const { return line_size_; }
  void SetLineSize(int pixels, bool need_dpi_scale = true);
  void LineUp();
  void LineDown();
  void PageUp();
  void PageDown();
  void HomeUp();
  void EndDown();
  void EnableScrollBar(bool vertical, bool horizontal);
  // Keeps the view at the end while content grows (chat-like lists).
  void SetScrollToEnd(bool hold) { hold_end_ = hold; }
  // Scrolls so that the control is visible.
  void EnsureVisible(Control* control);
  // Told after every layout pass and every scroll: the children near the view may have changed.
  // A long list so makes the content of only the rows a person can reach.
  void SetViewChangedHandler(std::function<void()> handler) { view_changed_ = std::move(handler); }
  void NotifyViewChanged() const;
  // The shown children placed in the view or within margin pixels above or below it, in child
  // order. Children without a place yet (added since the last layout pass) are left out.
  std::vector<Control*> ItemsNearView(int margin) const;

  void SetPos(UiRect rc) override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void HandleEvent(EventArgs& args) override;
  void PaintChild(IRenderContext* render, const UiRect& rc_paint) override;
  // The content rectangle in which children are placed (box less padding and scroll bar).
  UiRect GetContentRect() const;

 protected:
  void PaintScrollBars(IRenderContext* render);
  // The shown children and where their paint reaches, gathered once for all the rectangles of
  // one paint of the window: a long list is walked once per frame, not once per rectangle.
  struct PaintEntry {
    UiRect reach;
    Control* control;
  };
  const std::vector<PaintEntry>& PaintIndex();
  std::vector<PaintEntry> paint_index_;
  std::uint64_t paint_index_serial_ = 0;
  std::size_t paint_index_items_ = 0;
  bool DefersLayoutAt(const UiRect& rc) const override;
  // Whether rc (in content coordinates) lies within a view's height of the view.
  bool IsNearView(const UiRect& rc) const;
  // Lays out the child boxes near the view whose layout was left for later.
  void LayOutNearView();

  // A long list lays out only the rows near its view: the others keep their place in the list
  // and are laid out when a scroll or a layout pass brings them near. A list of up to
  // kRowsLaidOutAtOnce rows lays out within a frame and is laid out whole.
  bool lay_out_near_view_only_ = false;
  static constexpr std::size_t kRowsLaidOutAtOnce = 200;
  std::function<void()> view_changed_;
  UiSize scroll_pos_;
  UiSize content_size_;
  int line_size_ = 30;
  int bar_width_ = 6;
  bool vscroll_ = true;
  bool hscroll_ = false;
  bool hold_end_ = false;
};

// Scrollable box with a tile layout.
class TileBox : public ScrollableBox {
 public:
  explicit TileBox(Layout* layout = new TileLayout()) : ScrollableBox(layout) {}
  std::wstring GetType() const override { return L"TileBox"; }
};

class ListContainerElement;

// A vertical list of ListContainerElement rows with one selected row.
class ListBox : public ScrollableBox {
 public:
  explicit ListBox(Layout* layout = new VLayout()) : ScrollableBox(layout) { lay_out_near_view_only_ = true; }
  std::wstring GetType() const override { return L"ListBox"; }
  int GetCurSel() const { return cur_sel_; }
  // Selects a row; fires kEventSelect on the list and the row when trigger is true.
  virtual bool SelectItem(int index, bool take_focus = false, bool trigger = true);
  bool Add(Control* control) override;
  bool AddAt(Control* control, std::size_t index) override;
  bool Remove(Control* control) override;
  bool RemoveAt(std::size_t index) override;
  void RemoveAll() override;
  void HandleEvent(EventArgs& args) override;

 protected:
  int cur_sel_ = -1;
};

// One row of a list: a box that can be selected.
class ListContainerElement : public Box {
 public:
  explicit ListContainerElement(Layout* layout = new HLayout()) : Box(layout) {}
  std::wstring GetType() const override { return L"ListContainerElement"; }
  ListBox* GetOwner() const { return owner_; }
  void SetOwner(ListBox* owner) { owner_ = owner; }
  int GetIndex() const { return index_; }
  void SetIndex(int index) { index_ = index; }
  bool IsSelected() const { return selected_; }
  // Selects through the owner list (which unselects the previous row).
  bool Selected(bool selected, bool trigger = true);
  // Sets the flag and the look only, no event.
  void SetSelectedState(bool selected);
  void HandleEvent(EventArgs& args) override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void PaintStatusColor(IRenderContext* render) override;
  void PaintStatusImage(IRenderContext* render) override;

 private:
  ListBox* owner_ = nullptr;
  int index_ = -1;
  bool selected_ = false;
  std::wstring selected_color_;
  Image selected_image_;
};

class TreeView;

// A row of a tree; child nodes are rows of the same list, indented by depth.
class TreeNode : public ListContainerElement {
 public:
  std::wstring GetType() const override { return L"TreeNode"; }
  TreeNode* GetParentNode() const { return parent_node_; }
  TreeView* GetTreeView() const { return tree_; }
  int GetDepth() const { return depth_; }
  int GetChildNodeCount() const { return static_cast<int>(children_.size()); }
  TreeNode* GetChildNode(std::size_t index) const { return index < children_.size() ? children_[index] : nullptr; }
  bool AddChildNode(TreeNode* node);
  bool AddChildNodeAt(TreeNode* node, std::size_t index);
  bool RemoveChildNode(TreeNode* node);
  void RemoveAllChildNode();
  bool IsExpand() const { return expand_; }
  void SetExpand(bool expand);

 private:
  friend class TreeView;
  void AttachTo(TreeView* tree, TreeNode* parent);
  void SetVisibleByParents();

  TreeView* tree_ = nullptr;
  TreeNode* parent_node_ = nullptr;
  std::vector<TreeNode*> children_;
  int depth_ = -1;
  bool expand_ = true;
};

class TreeView : public ListBox {
 public:
  TreeView();
  ~TreeView() override;
  std::wstring GetType() const override { return L"TreeView"; }
  // The invisible root: top-level nodes are its children.
  TreeNode* GetRootNode() const { return root_.get(); }
  int GetIndent() const { return indent_; }
  void SetIndent(int indent) { indent_ = indent; }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;

 private:
  friend class TreeNode;
  std::unique_ptr<TreeNode> root_;
  int indent_ = 20;
};

}  // namespace ui
