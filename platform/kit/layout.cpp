/*
 * Places a box's children and measures the room they need. ArrangeChild gives each visible child
 * its final rectangle through SetPos, while AjustSizeByChild only estimates and moves nothing. The
 * base layout lays children over one another in the same rectangle, the two line layouts share
 * ArrangeLine and MeasureLine with a flag for the axis, and the tile layout fills rows of cells.
 * Floating children stay out of the line and tile flow and go through SetFloatPos. A new padding,
 * child margin or item size makes the owner box, if set, arrange again.
 */
#include "platform/kit/layout.h"

#include <algorithm>

#include "platform/kit/attribute_parse.h"
#include "platform/kit/box.h"
#include "platform/kit/control.h"
#include "platform/kit/global_manager.h"

namespace ui {
namespace {

// A negative limit counts as zero, so the result is never negative. The lower limit must not
// exceed the upper one, as std::clamp requires.
int ClampW(Control* c, int w) { return std::clamp(w, std::max(c->GetMinWidth(), 0), std::max(c->GetMaxWidth(), 0)); }
int ClampH(Control* c, int h) { return std::clamp(h, std::max(c->GetMinHeight(), 0), std::max(c->GetMaxHeight(), 0)); }

// Size of a child in `available`: fixed sides as set, stretch sides take the space, auto
// sides are measured.
UiSize ChildSize(Control* c, UiSize available) {
  UiSize est = c->EstimateSize(available);
  int w = c->GetFixedWidth() == DUI_LENGTH_STRETCH ? available.cx : est.cx;
  int h = c->GetFixedHeight() == DUI_LENGTH_STRETCH ? available.cy : est.cy;
  // The limits come last, so even a stretch side can end up smaller or larger than the space
  // offered.
  return {ClampW(c, w), ClampH(c, h)};
}

// One routine for both line layouts: `horizontal` picks the main axis.
UiSize ArrangeLine(const std::vector<Control*>& items, UiRect rc, int child_margin, bool horizontal) {
  const int main_total = horizontal ? rc.GetWidth() : rc.GetHeight();
  const int cross_total = horizontal ? rc.GetHeight() : rc.GetWidth();
  auto main_of = [&](const UiSize& s) { return horizontal ? s.cx : s.cy; };
  auto fixed_main = [&](Control* c) { return horizontal ? c->GetFixedWidth() : c->GetFixedHeight(); };
  auto margin_main = [&](Control* c) {
    UiRect m = c->GetMargin();
    return horizontal ? m.left + m.right : m.top + m.bottom;
  };

  std::vector<Control*> flow;
  for (Control* c : items) {
    // A hidden child keeps its last position and takes neither room nor a gap.
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      Layout::SetFloatPos(c, rc);
      continue;
    }
    flow.push_back(c);
  }
  // Leaving here also keeps the unsigned size() - 1 below from wrapping round. Floating children
  // have already been placed by now.
  if (flow.empty()) return {0, 0};

  // First pass: fixed and automatic children take their size; stretch ones share the rest.
  std::vector<int> main_sizes(flow.size(), 0);
  int used = child_margin * static_cast<int>(flow.size() - 1);
  int stretch_count = 0;
  for (std::size_t i = 0; i < flow.size(); ++i) {
    Control* c = flow[i];
    // Margins of stretch children count here too, so only the space left for their bodies is
    // shared out.
    used += margin_main(c);
    if (fixed_main(c) == DUI_LENGTH_STRETCH) {
      ++stretch_count;
      continue;
    }
    UiSize avail = horizontal ? UiSize{main_total, cross_total} : UiSize{cross_total, main_total};
    UiSize est = c->EstimateSize(avail);
    int m = horizontal ? ClampW(c, main_of(est)) : ClampH(c, main_of(est));
    main_sizes[i] = m;
    used += m;
  }
  // When the other children already fill the line, stretch ones get just their minimum. Nothing is
  // shrunk to fit, so the line may run past rc.
  int left_over = std::max(0, main_total - used);
  // Stretch children clamped by their limits give the rest back to the others.
  for (std::size_t i = 0; i < flow.size() && stretch_count > 0; ++i) {
    Control* c = flow[i];
    if (fixed_main(c) != DUI_LENGTH_STRETCH) continue;
    // Dividing what remains by the stretch children still to come passes the rounding on to the
    // last: 100 among three gives 33, 33 and 34. With 200 for two and the first limited to 60, the
    // second gets 140.
    int share = left_over / stretch_count;
    int m = horizontal ? ClampW(c, share) : ClampH(c, share);
    main_sizes[i] = m;
    // A minimum above the share can take left_over below zero; the clamp then holds later children
    // at their minimum.
    left_over -= m;
    --stretch_count;
  }

  int cursor = horizontal ? rc.left : rc.top;
  int cross_needed = 0;
  for (std::size_t i = 0; i < flow.size(); ++i) {
    Control* c = flow[i];
    UiRect m = c->GetMargin();
    int main_size = main_sizes[i];
    UiSize avail = horizontal ? UiSize{main_size, cross_total - m.top - m.bottom}
                              : UiSize{cross_total - m.left - m.right, main_size};
    // Measured again now that the main size is settled, because the cross side of an automatic
    // child may depend on it.
    UiSize sz = ChildSize(c, avail);
    UiRect pos;
    if (horizontal) {
      // The placed height is cut to the room between the margins, but cross_needed below takes the
      // uncut sz.cy, so the caller learns of the overflow.
      int h = std::min(sz.cy, std::max(0, cross_total - m.top - m.bottom));
      int top = rc.top + m.top;
      // Centred between the margins, not in rc: with a cross size of 100, margins of 10 above and
      // 20 below and a height of 30, top is 10 + (70 - 30) / 2 = 30 below rc.top.
      if (c->GetVerAlignType() == kVerAlignCenter) top = rc.top + m.top + (cross_total - m.top - m.bottom - h) / 2;
      else if (c->GetVerAlignType() == kVerAlignBottom) top = rc.bottom - m.bottom - h;
      cursor += m.left;
      pos = {cursor, top, cursor + main_size, top + h};
      cursor += main_size + m.right + child_margin;
      cross_needed = std::max(cross_needed, sz.cy + m.top + m.bottom);
    } else {
      int w = std::min(sz.cx, std::max(0, cross_total - m.left - m.right));
      int left = rc.left + m.left;
      if (c->GetHorAlignType() == kHorAlignCenter) left = rc.left + m.left + (cross_total - m.left - m.right - w) / 2;
      else if (c->GetHorAlignType() == kHorAlignRight) left = rc.right - m.right - w;
      cursor += m.top;
      pos = {left, cursor, left + w, cursor + main_size};
      cursor += main_size + m.bottom + child_margin;
      cross_needed = std::max(cross_needed, sz.cx + m.left + m.right);
    }
    c->SetPos(pos);
  }
  // Each child added a gap after itself, so the last one is taken off: widths of 50 and 70 with a
  // gap of 10 move the cursor by 140 and need 130.
  int main_needed = cursor - child_margin - (horizontal ? rc.left : rc.top);
  return horizontal ? UiSize{main_needed, cross_needed} : UiSize{cross_needed, main_needed};
}

UiSize MeasureLine(const std::vector<Control*>& items, UiSize available, int child_margin, bool horizontal) {
  int main = 0;
  int cross = 0;
  int count = 0;
  for (Control* c : items) {
    if (!c->IsVisible() || c->IsFloat()) continue;
    UiRect m = c->GetMargin();
    UiSize est = c->EstimateSize(available);
    // A stretch side has no size of its own and adds only its margins; counting the available
    // space would make an automatic box claim all of it.
    int w = c->GetFixedWidth() == DUI_LENGTH_STRETCH ? 0 : ClampW(c, est.cx);
    int h = c->GetFixedHeight() == DUI_LENGTH_STRETCH ? 0 : ClampH(c, est.cy);
    if (horizontal) {
      main += w + m.left + m.right;
      cross = std::max(cross, h + m.top + m.bottom);
    } else {
      main += h + m.top + m.bottom;
      cross = std::max(cross, w + m.left + m.right);
    }
    ++count;
  }
  // Gaps lie between children only: three children add two gaps, one child adds none.
  if (count > 1) main += child_margin * (count - 1);
  return horizontal ? UiSize{main, cross} : UiSize{cross, main};
}

}  // namespace

// True means the name is known, even if the value did not parse; in that case the old setting
// stays.
bool Layout::SetAttribute(const std::wstring& name, const std::wstring& value) {
  UiRect rc;
  int n = 0;
  if (name == L"padding") {
    if (attr::ParseRect(value, &rc)) SetPadding(rc);
    return true;
  }
  if (name == L"childmargin") {
    if (attr::ParseInt(value, &n)) SetChildMargin(n);
    return true;
  }
  return false;
}

// padding_ holds the scaled values. Pass need_dpi_scale as false for values already scaled, or
// they are scaled twice.
void Layout::SetPadding(const UiRect& padding, bool need_dpi_scale) {
  padding_ = padding;
  if (need_dpi_scale) DpiManager::GetInstance()->ScaleRect(padding_);
  if (owner_) owner_->Arrange();
}

void Layout::SetChildMargin(int margin, bool need_dpi_scale) {
  child_margin_ = need_dpi_scale ? ScaleByDpi(margin) : margin;
  if (owner_) owner_->Arrange();
}

// The returned size leaves out the margins, so a caller that sums up needed room must add them. A
// hidden child is not moved.
UiSize Layout::SetFloatPos(Control* c, UiRect rc) {
  if (!c->IsVisible()) return {};
  UiRect m = c->GetMargin();
  UiSize avail{rc.GetWidth() - m.left - m.right, rc.GetHeight() - m.top - m.bottom};
  UiSize sz = ChildSize(c, avail);
  // An automatic width never overflows the space; the height was measured within it.
  if (c->GetFixedWidth() == DUI_LENGTH_AUTO) sz.cx = std::min(sz.cx, std::max(avail.cx, 0));
  UiRect fp = c->GetFloatPos();
  UiRect pos;
  // A float position equal to a default UiRect counts as unset and alignment decides instead.
  // Otherwise only its left and top are used, as offsets from rc without the margins; the size
  // still comes from ChildSize.
  if (fp != UiRect()) {
    pos = {rc.left + fp.left, rc.top + fp.top, rc.left + fp.left + sz.cx, rc.top + fp.top + sz.cy};
  } else {
    int left = rc.left + m.left;
    if (c->GetHorAlignType() == kHorAlignCenter) left = rc.left + m.left + (avail.cx - sz.cx) / 2;
    else if (c->GetHorAlignType() == kHorAlignRight) left = rc.right - m.right - sz.cx;
    int top = rc.top + m.top;
    if (c->GetVerAlignType() == kVerAlignCenter) top = rc.top + m.top + (avail.cy - sz.cy) / 2;
    else if (c->GetVerAlignType() == kVerAlignBottom) top = rc.bottom - m.bottom - sz.cy;
    pos = {left, top, left + sz.cx, top + sz.cy};
  }
  c->SetPos(pos);
  return sz;
}

// Every visible child gets the whole of rc, floating or not, so the need is the largest child on
// each axis and not a sum.
UiSize Layout::ArrangeChild(const std::vector<Control*>& items, UiRect rc) {
  UiSize needed;
  for (Control* c : items) {
    if (!c->IsVisible()) continue;
    UiSize sz = SetFloatPos(c, rc);
    UiRect m = c->GetMargin();
    needed.cx = std::max(needed.cx, sz.cx + m.left + m.right);
    needed.cy = std::max(needed.cy, sz.cy + m.top + m.bottom);
  }
  return needed;
}

UiSize Layout::AjustSizeByChild(const std::vector<Control*>& items, UiSize available) {
  UiSize needed;
  for (Control* c : items) {
    if (!c->IsVisible()) continue;
    UiSize est = c->EstimateSize(available);
    UiRect m = c->GetMargin();
    // A stretch side follows the box, so it must not help to decide the size of the box.
    if (c->GetFixedWidth() != DUI_LENGTH_STRETCH) needed.cx = std::max(needed.cx, est.cx + m.left + m.right);
    if (c->GetFixedHeight() != DUI_LENGTH_STRETCH) needed.cy = std::max(needed.cy, est.cy + m.top + m.bottom);
  }
  return needed;
}

UiSize HLayout::ArrangeChild(const std::vector<Control*>& items, UiRect rc) {
  return ArrangeLine(items, rc, child_margin_, true);
}

UiSize HLayout::AjustSizeByChild(const std::vector<Control*>& items, UiSize available) {
  return MeasureLine(items, available, child_margin_, true);
}

UiSize VLayout::ArrangeChild(const std::vector<Control*>& items, UiRect rc) {
  return ArrangeLine(items, rc, child_margin_, false);
}

UiSize VLayout::AjustSizeByChild(const std::vector<Control*>& items, UiSize available) {
  return MeasureLine(items, available, child_margin_, false);
}

bool TileLayout::SetAttribute(const std::wstring& name, const std::wstring& value) {
  UiSize sz;
  int n = 0;
  if (name == L"itemsize") {
    if (attr::ParseSize(value, &sz)) SetItemSize(sz);
    return true;
  }
  if (name == L"columns") {
    if (attr::ParseInt(value, &n)) SetColumns(n);
    // SetColumns only stores the number, so the new arrangement is started here; SetItemSize
    // starts its own.
    if (owner_) owner_->Arrange();
    return true;
  }
  return Layout::SetAttribute(name, value);
}

void TileLayout::SetItemSize(UiSize size, bool need_dpi_scale) {
  if (need_dpi_scale) DpiManager::GetInstance()->ScaleSize(size);
  item_size_ = size;
  if (owner_) owner_->Arrange();
}

UiSize TileLayout::ArrangeChild(const std::vector<Control*>& items, UiRect rc) {
  int columns = columns_;
  if (columns <= 0) columns = item_size_.cx > 0 ? rc.GetWidth() / item_size_.cx : 1;
  // A width below one item gives zero columns, which would break the division in the next line.
  columns = std::max(columns, 1);
  // Without an item width the columns share what the gaps leave: 320 wide, three columns and a gap
  // of 10 give (320 - 20) / 3 = 100.
  int cell_w = item_size_.cx > 0 ? item_size_.cx : (rc.GetWidth() - child_margin_ * (columns - 1)) / columns;
  int x = rc.left;
  int y = rc.top;
  int col = 0;
  int row_h = 0;
  int bottom = rc.top;
  for (Control* c : items) {
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      SetFloatPos(c, rc);
      continue;
    }
    UiRect m = c->GetMargin();
    int cell_h = item_size_.cy;
    UiSize avail{cell_w - m.left - m.right, cell_h > 0 ? cell_h - m.top - m.bottom : 9999};
    UiSize sz = ChildSize(c, avail);
    if (cell_h <= 0) {
      cell_h = sz.cy + m.top + m.bottom;
      if (c->GetFixedHeight() == DUI_LENGTH_STRETCH) sz.cy = 0;
    }
    sz.cx = std::min(sz.cx, avail.cx);
    // Children are centred across the cell whatever their alignment, and start at its top margin.
    int left = x + m.left + (avail.cx - sz.cx) / 2;
    int top = y + m.top;
    c->SetPos({left, top, left + sz.cx, top + std::min(sz.cy, cell_h - m.top - m.bottom)});
    // Cells in a row can differ in height when no item height is set, so the next row starts below
    // the tallest.
    row_h = std::max(row_h, cell_h);
    bottom = std::max(bottom, y + cell_h);
    if (++col >= columns) {
      col = 0;
      x = rc.left;
      y += row_h + child_margin_;
      row_h = 0;
    } else {
      x += cell_w + child_margin_;
    }
  }
  // The height comes from bottom and not y, because y has already moved on by a gap once the last
  // row is full.
  return {rc.GetWidth(), bottom - rc.top};
}

UiSize TileLayout::AjustSizeByChild(const std::vector<Control*>& items, UiSize available) {
  int count = 0;
  for (Control* c : items) {
    if (c->IsVisible() && !c->IsFloat()) ++count;
  }
  int columns = columns_ > 0 ? columns_ : (item_size_.cx > 0 ? std::max(1, available.cx / item_size_.cx) : 1);
  // Rounds up so that a part-filled row counts: 7 children in 3 columns make (7 + 2) / 3 = 3 rows.
  // With items 50 high and a gap of 10 that is 150 + 20 = 170. No children make no rows.
  int rows = (count + columns - 1) / columns;
  int h = rows * item_size_.cy + std::max(0, rows - 1) * child_margin_;
  return {columns * item_size_.cx + (columns - 1) * child_margin_, h};
}

}  // namespace ui
