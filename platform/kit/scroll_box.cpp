/*
 * Scrolls a box whose content is larger than itself, and builds selectable lists and indented
 * trees on top of that. Children are placed in content space, as if nothing were scrolled; the
 * scroll position is applied only when painting or when comparing a child with the view. A layout
 * pass measures the content and fits the old position into the new range, while a scroll moves
 * only the position; both then lay out rows that have come near. Lists keep the selected index and
 * the rows' own indexes in step with the child order. A tree is stored as one flat list, each node
 * followed by its descendants, and collapsing only hides rows.
 */
#include "platform/kit/scroll_box.h"

#include <algorithm>
#include <vector>

#include "platform/kit/attribute_parse.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/window.h"

namespace ui {

ScrollableBox::ScrollableBox(Layout* layout) : Box(layout) {}

// The scroll bars take no room from this rectangle; they are painted over its right and bottom
// edges.
UiRect ScrollableBox::GetContentRect() const {
  UiRect rc = GetPos();
  rc.Deflate(layout_->GetPadding());
  return rc;
}

// Content 1000 high in a view 300 high gives a range of 700. An axis that is switched off has
// range 0, which pins its position to 0.
UiSize ScrollableBox::GetScrollRange() const {
  UiRect rc = GetContentRect();
  return {hscroll_ ? std::max(0, content_size_.cx - rc.GetWidth()) : 0,
          vscroll_ ? std::max(0, content_size_.cy - rc.GetHeight()) : 0};
}

// Positions outside the range are clamped, so callers may overshoot. When the clamped position
// equals the current one there is no repaint and no event.
void ScrollableBox::SetScrollPos(UiSize pos) {
  UiSize range = GetScrollRange();
  pos.cx = std::clamp(pos.cx, 0, range.cx);
  pos.cy = std::clamp(pos.cy, 0, range.cy);
  if (pos == scroll_pos_) return;
  scroll_pos_ = pos;
  // Needs the new scroll_pos_, since nearness is measured from it, and comes before the event and
  // the handler so that both find the rows near the new view laid out.
  LayOutNearView();
  Invalidate();
  SendEvent(kEventScrollChange);
  NotifyViewChanged();
}

void ScrollableBox::NotifyViewChanged() const {
  if (view_changed_) view_changed_();
}

std::vector<Control*> ScrollableBox::ItemsNearView(int margin) const {
  std::vector<Control*> near;
  const UiRect view = GetContentRect();
  // The children's rectangles are in content space, so the view is moved there. With a view of 0
  // to 300, a scroll of 500 and a margin of 100, the span is 400 to 900; a row that ends exactly
  // at 400 is left out.
  const int top = view.top + scroll_pos_.cy - margin;
  const int bottom = view.bottom + scroll_pos_.cy + margin;
  for (Control* c : items_) {
    const UiRect rc = c->GetPos();
    if (!c->IsVisible() || rc.IsRectEmpty()) continue;
    if (rc.bottom > top && rc.top < bottom) near.push_back(c);
  }
  return near;
}

// One view height is added on each side: a view of 0 to 300 scrolled by 600 covers 300 to 1200.
// Unlike ItemsNearView, a rectangle that only touches the edge counts as near.
bool ScrollableBox::IsNearView(const UiRect& rc) const {
  const UiRect view = GetContentRect();
  const int top = view.top + scroll_pos_.cy - view.GetHeight();
  const int bottom = view.bottom + scroll_pos_.cy + view.GetHeight();
  return rc.bottom >= top && rc.top <= bottom;
}

// True only during a layout pass. Nearness is judged by the scroll position from before that pass,
// which is why SetPos calls LayOutNearView once the position is final.
bool ScrollableBox::DefersLayoutAt(const UiRect& rc) const {
  return lay_out_near_view_only_ && vscroll_ && IsLayingOut() && items_.size() > kRowsLaidOutAtOnce &&
         !IsNearView(rc);
}

void ScrollableBox::LayOutNearView() {
  if (!lay_out_near_view_only_) return;
  for (Control* c : items_) {
    if (!c->IsVisible() || c->IsLayoutValid() || !IsNearView(c->GetPos())) continue;
    // Setting the rectangle the row already has runs the layout that was put off. Children that
    // are not boxes are passed over.
    if (auto* box = dynamic_cast<Box*>(c)) box->SetPos(box->GetPos());
  }
}

void ScrollableBox::SetLineSize(int pixels, bool need_dpi_scale) {
  line_size_ = need_dpi_scale ? ScaleByDpi(pixels) : pixels;
}

// These may step past either end; SetScrollPos clamps the result.
void ScrollableBox::LineUp() { SetScrollPosY(scroll_pos_.cy - line_size_); }
void ScrollableBox::LineDown() { SetScrollPosY(scroll_pos_.cy + line_size_); }
void ScrollableBox::PageUp() { SetScrollPosY(scroll_pos_.cy - GetContentRect().GetHeight()); }
void ScrollableBox::PageDown() { SetScrollPosY(scroll_pos_.cy + GetContentRect().GetHeight()); }
void ScrollableBox::HomeUp() { SetScrollPosY(0); }
void ScrollableBox::EndDown() { SetScrollPosY(GetScrollRange().cy); }

void ScrollableBox::EnableScrollBar(bool vertical, bool horizontal) {
  vscroll_ = vertical;
  hscroll_ = horizontal;
  Arrange();
}

// Scrolls vertically by the least amount that works. With the view at 100 to 400 in content space,
// a row at 380 to 420 moves the position from 100 to 120, and a row starting at 60 moves it to 60.
// The horizontal position stays.
void ScrollableBox::EnsureVisible(Control* control) {
  if (!control) return;
  UiRect view = GetContentRect();
  view.Offset(scroll_pos_.cx, scroll_pos_.cy);
  UiRect rc = control->GetPos();
  int y = scroll_pos_.cy;
  if (rc.top < view.top) y -= view.top - rc.top;
  else if (rc.bottom > view.bottom) y += rc.bottom - view.bottom;
  SetScrollPosY(y);
}

void ScrollableBox::SetPos(UiRect rc) {
  // Must be read before the layout changes content_size_, or growth would make a view at the end
  // look as if it were not. An empty box has range 0 and counts as at the end, so a holding list
  // starts there.
  bool at_end = hold_end_ && scroll_pos_.cy >= GetScrollRange().cy;
  // Unchanged children leave the content size, the range and so the scroll position as they are.
  if (!PlaceForLayout(rc)) return;
  UiRect inner = GetContentRect();
  // Children are laid out in content space: an unbounded height when scrolling vertically.
  UiRect layout_rc = inner;
  if (vscroll_) {
    if (dynamic_cast<TileLayout*>(layout_.get())) {
      // Tiles never stretch: no need to measure them twice.
      layout_rc.bottom = inner.top + 9999999;
    } else {
      UiSize needed = layout_->AjustSizeByChild(items_, {inner.GetWidth(), 0});
      // The measured height can only enlarge the rectangle: 200 of content in a view of 300 still
      // gets 300, and 800 gets 800.
      layout_rc.bottom = inner.top + std::max(inner.GetHeight(), needed.cy);
    }
  }
  if (hscroll_) {
    UiSize needed = layout_->AjustSizeByChild(items_, {0, inner.GetHeight()});
    layout_rc.right = inner.left + std::max(inner.GetWidth(), needed.cx);
  }
  const UiSize old_content = content_size_;
  content_size_ = LayOutChildren(layout_rc);
  UiSize range = GetScrollRange();
  // Only the upper bound needs checking, because a stored position is never negative. If content
  // shrinks from 1000 to 500 in a view of 300, a position of 700 becomes 200.
  UiSize pos{std::min(scroll_pos_.cx, range.cx), std::min(scroll_pos_.cy, range.cy)};
  if (at_end) pos.cy = range.cy;
  const bool scrolled = pos != scroll_pos_;
  scroll_pos_ = pos;
  // The scroll bars and the view follow the content's size and the scroll position.
  if (scrolled || content_size_ != old_content) Invalidate();
  // Rows put off by the old position may be near the new one, for example after a jump to the end.
  LayOutNearView();
  if (scrolled) SendEvent(kEventScrollChange);
  NotifyViewChanged();
}

void ScrollableBox::SetAttribute(const std::wstring& name, const std::wstring& value) {
  int n = 0;
  if (name == L"vscrollbar") EnableScrollBar(attr::ParseBool(value), hscroll_);
  else if (name == L"hscrollbar") EnableScrollBar(vscroll_, attr::ParseBool(value));
  else if (name == L"vscrollunit" || name == L"scrollunit") { if (attr::ParseInt(value, &n)) SetLineSize(n); }
  else if (name == L"holdend") SetScrollToEnd(attr::ParseBool(value));
  else Box::SetAttribute(name, value);
}

void ScrollableBox::HandleEvent(EventArgs& args) {
  if (args.Type == kEventMouseScrollWheel) {
    int delta = GET_WHEEL_DELTA_WPARAM(args.wParam);
    if (GetScrollRange().cy > 0) {
      // A fine-grained wheel can send less than one notch: a delta of 40 divides to 0 and is
      // raised to one line, while 240 gives two lines.
      int lines = std::max(1, std::abs(delta) / WHEEL_DELTA);
      SetScrollPosY(scroll_pos_.cy + (delta > 0 ? -lines : lines) * line_size_);
      // The wheel is consumed even when the view is already at its end; it goes on to Box only
      // when there is nothing to scroll vertically.
      return;
    }
  }
  Box::HandleEvent(args);
}

void ScrollableBox::PaintChild(IRenderContext* render, const UiRect& rc_paint) {
  UiRect clip;
  if (!clip.Intersect(rc_paint, GetPos())) return;
  UiRect view = GetPos();
  render->PushClip(view);
  // Shifts the drawing origin so that children paint at their content coordinates. The clip needs
  // the opposite shift below to be compared with them.
  UiPoint old = render->OffsetWindowOrg({-scroll_pos_.cx, -scroll_pos_.cy});
  UiRect content_clip = clip;
  content_clip.Offset(scroll_pos_.cx, scroll_pos_.cy);
  // An item never painted costs its first paint most (its texts laid out, its pictures scaled
  // for the first time), and forty new cards took a frame of 25 ms. Once the window's paint has
  // held the UI thread for its share, the list paints a few more of them and leaves the rest to
  // the next frame; this one shows the list's own background where they go.
  constexpr int kNewItemsEachFrame = 8;
  Window* window = GetWindow();
  int fresh = 0;
  std::vector<Control*> left;
  // Skipping what is out of view keeps painting long lists cheap.
  for (const PaintEntry& entry : PaintIndex()) {
    if (!entry.reach.Intersects(content_clip)) continue;
    // The order of the tests matters: only items never painted raise the count, and the first
    // eight are painted whatever the budget, so every frame makes progress. Items painted before
    // are drawn even after the budget is spent.
    if (!entry.control->WasPainted() && ++fresh > kNewItemsEachFrame && window && window->PaintOverBudget()) {
      left.push_back(entry.control);
      continue;
    }
    entry.control->AlphaPaint(render, content_clip);
    entry.control->NotePainted();
  }
  render->OffsetWindowOrg(old);
  render->PopClip();
  // Drawn after the origin is restored, so the bars stay put while the content moves, and after
  // the children, so they lie on top.
  PaintScrollBars(render);
  // Asks for another paint, in which the items left out get their turn.
  for (Control* c : left) c->Invalidate();
}

const std::vector<ScrollableBox::PaintEntry>& ScrollableBox::PaintIndex() {
  const std::uint64_t serial = GetWindow() ? GetWindow()->PaintSerial() : 0;
  // Serial 0 stands for no window, and then the index is rebuilt on each call. A changed item
  // count also forces a rebuild within one paint, so that removed children do not stay in the
  // index.
  if (serial != 0 && serial == paint_index_serial_ && paint_index_items_ == items_.size()) return paint_index_;
  paint_index_.clear();
  for (Control* c : items_) {
    if (c->IsVisible()) paint_index_.push_back({c->GetPaintReach(), c});
  }
  paint_index_serial_ = serial;
  paint_index_items_ = items_.size();
  return paint_index_;
}

void ScrollableBox::PaintScrollBars(IRenderContext* render) {
  UiSize range = GetScrollRange();
  UiRect rc = GetContentRect();
  if (range.cy > 0 && rc.GetHeight() > 0) {
    int total = rc.GetHeight() + range.cy;
    // A view of 300 over content of 1200 gives a thumb of 300 * 300 / 1200 = 75. At scroll 450 of
    // 900 it starts 225 * 450 / 900 = 112 below the top. The minimum of 20 keeps it visible in
    // very long lists, and the range test above prevents a division by zero.
    int thumb_h = std::max(20, rc.GetHeight() * rc.GetHeight() / total);
    int top = rc.top + (rc.GetHeight() - thumb_h) * scroll_pos_.cy / range.cy;
    int w = ScaleByDpi(bar_width_);
    render->FillRoundRect({rc.right - w, top, rc.right, top + thumb_h}, {w / 2, w / 2}, 0x60000000);
  }
  if (range.cx > 0 && rc.GetWidth() > 0) {
    int total = rc.GetWidth() + range.cx;
    int thumb_w = std::max(20, rc.GetWidth() * rc.GetWidth() / total);
    int left = rc.left + (rc.GetWidth() - thumb_w) * scroll_pos_.cx / range.cx;
    int h = ScaleByDpi(bar_width_);
    render->FillRoundRect({left, rc.bottom - h, left + thumb_w, rc.bottom}, {h / 2, h / 2}, 0x60000000);
  }
}

// ListBox

bool ListBox::SelectItem(int index, bool take_focus, bool trigger) {
  if (index == cur_sel_) return true;
  // Negative indexes pass on purpose: -1 clears the selection.
  if (index >= GetCount()) return false;
  int old = cur_sel_;
  if (old >= 0 && old < GetCount()) {
    if (auto* row = dynamic_cast<ListContainerElement*>(GetItemAt(static_cast<std::size_t>(old)))) {
      row->SetSelectedState(false);
      // cur_sel_ still holds the old index while this event is handled.
      if (trigger) row->SendEvent(kEventUnSelect);
    }
  }
  cur_sel_ = index;
  if (index < 0) return true;
  Control* item = GetItemAt(static_cast<std::size_t>(index));
  if (auto* row = dynamic_cast<ListContainerElement*>(item)) {
    row->SetSelectedState(true);
    if (take_focus) row->SetFocus();
    EnsureVisible(row);
    if (trigger) {
      std::weak_ptr<void> alive = GetWeakFlag();
      row->SendEvent(kEventSelect, static_cast<WPARAM>(index), static_cast<LPARAM>(old));
      // A handler of the row's event may have destroyed the list, so none of its members may be
      // touched before this check.
      if (alive.expired()) return true;
    }
  }
  if (trigger) SendEvent(kEventSelect, static_cast<WPARAM>(index), static_cast<LPARAM>(old));
  return true;
}

namespace {
// Also makes the list the owner of newly added rows. Children of other types are skipped but still
// take up an index, so a row's index matches its place in the list.
void Reindex(ListBox* list, std::size_t from = 0) {
  for (int i = static_cast<int>(from); i < list->GetCount(); ++i) {
    if (auto* row = dynamic_cast<ListContainerElement*>(list->GetItemAt(static_cast<std::size_t>(i)))) {
      row->SetOwner(list);
      row->SetIndex(i);
    }
  }
}
}  // namespace

bool ListBox::Add(Control* control) { return AddAt(control, items_.size()); }

bool ListBox::AddAt(Control* control, std::size_t index) {
  if (!ScrollableBox::AddAt(control, index)) return false;
  // Keeps the same row selected: with row 3 selected, inserting at 3 makes it 4. Without a
  // selection, -1 is below any index and stays.
  if (cur_sel_ >= static_cast<int>(index)) ++cur_sel_;
  Reindex(this, index);
  return true;
}

bool ListBox::Remove(Control* control) {
  int index = GetItemIndex(control);
  return index >= 0 && RemoveAt(static_cast<std::size_t>(index));
}

bool ListBox::RemoveAt(std::size_t index) {
  if (!ScrollableBox::RemoveAt(index)) return false;
  // Removing the selected row clears the selection without an event. With row 5 selected, removing
  // row 2 makes it 4.
  if (cur_sel_ == static_cast<int>(index)) cur_sel_ = -1;
  else if (cur_sel_ > static_cast<int>(index)) --cur_sel_;
  Reindex(this, index);
  return true;
}

void ListBox::RemoveAll() {
  cur_sel_ = -1;
  ScrollableBox::RemoveAll();
}

void ListBox::HandleEvent(EventArgs& args) {
  if (args.Type == kEventKeyDown && GetCount() > 0) {
    constexpr WPARAM kVkUp = 0x26;
    constexpr WPARAM kVkDown = 0x28;
    if (args.chKey == kVkUp || args.wParam == kVkUp) {
      // With nothing selected, both arrows pick row 0. At either end the index does not change, so
      // SelectItem does nothing, yet the key is still consumed.
      SelectItem(std::max(0, cur_sel_ - 1), true, true);
      return;
    }
    if (args.chKey == kVkDown || args.wParam == kVkDown) {
      SelectItem(std::min(GetCount() - 1, cur_sel_ + 1), true, true);
      return;
    }
  }
  ScrollableBox::HandleEvent(args);
}

// ListContainerElement

bool ListContainerElement::Selected(bool selected, bool trigger) {
  if (!owner_) {
    SetSelectedState(selected);
    if (trigger) SendEvent(selected ? kEventSelect : kEventUnSelect);
    return true;
  }
  if (selected) return owner_->SelectItem(index_, false, trigger);
  // Only the row that holds the selection may clear it; unselecting another row leaves the list as
  // it is.
  if (owner_->GetCurSel() == index_) return owner_->SelectItem(-1, false, trigger);
  return true;
}

void ListContainerElement::SetSelectedState(bool selected) {
  selected_ = selected;
  Invalidate();
}

void ListContainerElement::HandleEvent(EventArgs& args) {
  if (IsEnabled()) {
    if (args.Type == kEventMouseButtonDown || args.Type == kEventMouseRightButtonDown) {
      // The left and the right button both select, and a row already selected sends no second
      // event. The press still goes on to Box below.
      if (!selected_) Selected(true, true);
    } else if (args.Type == kEventKeyDown && owner_) {
      // Arrow keys on a focused row move the list's selection.
      owner_->HandleEvent(args);
      return;
    }
  }
  Box::HandleEvent(args);
}

void ListContainerElement::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"selectedcolor" || name == L"selectednormalcolor") selected_color_ = value;
  else if (name == L"selectednormalimage") selected_image_.SetImageString(value);
  else Box::SetAttribute(name, value);
}

void ListContainerElement::PaintStatusColor(IRenderContext* render) {
  if (selected_ && !selected_color_.empty()) {
    render->FillRoundRect(GetPos(), GetBorderRound(), GetColor(selected_color_));
    return;
  }
  Box::PaintStatusColor(render);
}

void ListContainerElement::PaintStatusImage(IRenderContext* render) {
  if (selected_ && !selected_image_.Empty()) {
    DrawImage(render, selected_image_);
    return;
  }
  Box::PaintStatusImage(render);
}

// TreeView and TreeNode

TreeView::TreeView() : root_(std::make_unique<TreeNode>()) {
  // AddChildNodeAt refuses a node without a tree, so the root gets one here. Its depth of -1 puts
  // top-level nodes at 0 and marks the root as the node that is no row of the list.
  root_->tree_ = this;
  root_->depth_ = -1;
}

TreeView::~TreeView() = default;

void TreeView::SetAttribute(const std::wstring& name, const std::wstring& value) {
  int n = 0;
  // The indent is read when a node is added, so nodes already in the tree keep their margin.
  if (name == L"indent") { if (attr::ParseInt(value, &n)) SetIndent(ScaleByDpi(n)); }
  else ListBox::SetAttribute(name, value);
}

namespace {
// The list index after the last descendant of node (or after node itself).
int IndexAfterSubtree(TreeNode* node, ListBox* list) {
  TreeNode* last = node;
  while (last->GetChildNodeCount() > 0) last = last->GetChildNode(static_cast<std::size_t>(last->GetChildNodeCount() - 1));
  // Following last children reaches the subtree's final row. A negative depth means an empty root,
  // which has no list index, so the end of the list is used.
  return last->GetDepth() < 0 ? list->GetCount() : list->GetItemIndex(last) + 1;
}
}  // namespace

// No recursion is needed: a node can take children only once it has a tree, so its depth is known
// before theirs is derived.
void TreeNode::AttachTo(TreeView* tree, TreeNode* parent) {
  tree_ = tree;
  parent_node_ = parent;
  depth_ = parent ? parent->depth_ + 1 : 0;
}

bool TreeNode::AddChildNode(TreeNode* node) { return AddChildNodeAt(node, children_.size()); }

bool TreeNode::AddChildNodeAt(TreeNode* node, std::size_t index) {
  if (!node || index > children_.size() || !tree_) return false;
  // A first child goes right after its parent, at 5 when the parent is at 4; under the root it
  // goes to 0. Later children go after the whole subtree of the sibling before them.
  int list_index = index == 0 ? (depth_ < 0 ? 0 : tree_->GetItemIndex(this) + 1)
                              : IndexAfterSubtree(children_[index - 1], tree_);
  children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), node);
  node->AttachTo(tree_, this);
  UiRect m = node->GetMargin();
  m.left = tree_->GetIndent() * node->depth_;
  node->SetMargin(m, false);
  tree_->AddAt(node, static_cast<std::size_t>(list_index));
  // A node added under a collapsed ancestor has to start hidden.
  node->SetVisibleByParents();
  return true;
}

bool TreeNode::RemoveChildNode(TreeNode* node) {
  auto it = std::find(children_.begin(), children_.end(), node);
  if (it == children_.end()) return false;
  // Each descendant is a row of its own in the list, so the subtree must be taken out before the
  // node itself.
  node->RemoveAllChildNode();
  children_.erase(it);
  if (tree_) tree_->Remove(node);
  return true;
}

void TreeNode::RemoveAllChildNode() {
  while (!children_.empty()) RemoveChildNode(children_.back());
}

void TreeNode::SetExpand(bool expand) {
  expand_ = expand;
  for (TreeNode* child : children_) child->SetVisibleByParents();
}

// A node shows only if all its ancestors below the root are expanded. Expanding a node inside a
// collapsed one therefore keeps its children hidden, but its flag is kept and takes effect once
// the outer node opens.
void TreeNode::SetVisibleByParents() {
  bool visible = true;
  for (TreeNode* p = parent_node_; p && p->depth_ >= 0; p = p->parent_node_) {
    if (!p->expand_) visible = false;
  }
  SetVisible(visible);
  for (TreeNode* child : children_) child->SetVisibleByParents();
}

}  // namespace ui
