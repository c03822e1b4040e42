/*
 * Orders, places and drag-selects the cards of a scrollable grid. Both sortCards overloads work
 * out an order for items_, call placeCards only when the cards are not yet in it, and end in
 * publishCardOrder, which writes the ids to GlobalData. The mouse handlers keep dragging,
 * dragStart and dragEnd; painting draws the rectangle from them, and the button-up hands the same
 * rectangle to the layout as the selection. Grid work goes through gridLayout, which can give
 * null, so its callers test it first.
 */
#include "devices/tile_box_list.h"

#include <algorithm>
#include <unordered_map>

#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/name_order.h"
#include "devices/my_tile_layout.h"

namespace ui {

namespace {

constexpr UiColor kDragColour = 0xFF0000FF;

}  // namespace

namespace {

// A strict order, as std::sort needs. Id 0 goes behind any other id under each sort type, and two
// zeros count as equal: (7, 0) is true, (0, 7) and (0, 0) are false.
bool padListedBefore(int sortType, int idA, const PadInfo& pa, int idB, const PadInfo& pb) {
  if (idA == 0 || idB == 0) return idA != 0 && idB == 0;
  switch (sortType) {
    case 1:
      return idA > idB;
    case 2:
      return idA < idB;
    // Equal times follow the ids the same way, as the device list does: the grid shows the
    // list's order.
    case 3:
      return pa.signExpirationTimeTamp != pb.signExpirationTimeTamp ? pa.signExpirationTimeTamp > pb.signExpirationTimeTamp
                                                                     : idA > idB;
    case 4:
      return pa.signExpirationTimeTamp != pb.signExpirationTimeTamp ? pa.signExpirationTimeTamp < pb.signExpirationTimeTamp
                                                                     : idA < idB;
    default:
      return utils::compareDevicesByName(pa.padName, idA, pb.padName, idB);
  }
}

// Takes the place of a record that was not found, so such a card sorts by default field values and
// no null pointer is read.
const PadInfo kNoPad;

}  // namespace

bool cardListedBefore(int sortType, int idA, int idB) {
  // Declared outside the block so that the records outlive the table access, which ends before the
  // comparison.
  std::shared_ptr<PadInfo> a;
  std::shared_ptr<PadInfo> b;
  {
    auto tables = GlobalData::instance().devices();
    a = tables->findPad(idA);
    b = tables->findPad(idB);
  }
  return padListedBefore(sortType, idA, a ? *a : kNoPad, idB, b ? *b : kNoPad);
}

TileBoxList::TileBoxList() : ScrollableBox(new MyTileLayout()) {
  AttachButtonDown([this](EventArgs* args) { return onDragBegin(args); });
  AttachEvent(kEventMouseMove, [this](EventArgs* args) { return onDragMove(args); });
  AttachButtonUp([this](EventArgs* args) { return onDragEnd(args); });
}

std::vector<Control*> TileBoxList::cardsNearView(int extraRows) const {
  std::vector<Control*> near;
  const MyTileLayout* grid = gridLayout();
  if (!grid) return near;
  UiRect rc = GetPos();
  rc.Deflate(layout_->GetPadding());
  const UiSize item = grid->GetItemSize();
  const int margin = grid->GetChildMargin();
  // Both sizes are used in divisors below, so a grid without a cell size or a view without room
  // gives no cards.
  if (item.cx <= 0 || item.cy <= 0 || rc.GetWidth() <= 0 || rc.GetHeight() <= 0) return near;
  // The layout's own column rule; every card is one cell of the item height.
  const int columns = std::max(1, (rc.GetWidth() - item.cx) / (item.cx + margin) + 1);
  // With cells 100 high, a margin of 10, a view of 300, a scroll of 250 and one extra row, the
  // pitch is 110 and the rows run from 250 / 110 - 1 = 1 to 550 / 110 + 1 = 6.
  const int pitch = item.cy + margin;
  const int firstRow = std::max(0, scroll_pos_.cy / pitch - extraRows);
  const int lastRow = (scroll_pos_.cy + rc.GetHeight()) / pitch + extraRows;
  int k = 0;
  for (Control* card : items_) {
    if (!card->IsVisible() || card->IsFloat()) continue;
    // k counts only the cards that take a cell, so a hidden or floating card shifts nothing. With
    // 3 columns, cards 0 to 2 are row 0 and card 3 starts row 1; rows only grow, so the loop can
    // stop past lastRow.
    const int row = k++ / columns;
    if (row > lastRow) break;
    if (row >= firstRow) near.push_back(card);
  }
  return near;
}

MyTileLayout* TileBoxList::gridLayout() const { return dynamic_cast<MyTileLayout*>(layout_.get()); }

void TileBoxList::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"childmargin" || name == L"itemsize") {
    layout_->SetAttribute(name, value);
    // A wheel step moves a third of a card row, whatever the card size: the kit's default step
    // is a small part of a card.
    if (MyTileLayout* grid = gridLayout(); grid && grid->GetItemSize().cy > 0) {
      // A card height of 100 with a margin of 10 gives a step of 36; the lower bound of 1 keeps
      // tiny cards scrollable.
      SetLineSize(std::max(1, (grid->GetItemSize().cy + grid->GetChildMargin()) / 3), false);
    }
    Arrange();
    return;
  }
  ScrollableBox::SetAttribute(name, value);
}

// Puts the corners in order for drags up or to the left: from (50, 80) to (20, 10) the result is
// {20, 10, 50, 80}.
UiRect TileBoxList::dragRect() const {
  return {std::min(dragStart.x, dragEnd.x), std::min(dragStart.y, dragEnd.y), std::max(dragStart.x, dragEnd.x),
          std::max(dragStart.y, dragEnd.y)};
}

bool TileBoxList::onDragBegin(EventArgs* args) {
  dragging = true;
  dragStart = args->ptMouse;
  dragEnd = args->ptMouse;
  return false;
}

bool TileBoxList::onDragMove(EventArgs* args) {
  if (dragging) {
    dragEnd = args->ptMouse;
    Invalidate();
  }
  return false;
}

bool TileBoxList::onDragEnd(EventArgs* args) {
  // A release without a press, or while syncRunning is 1, drops the drag: the rectangle goes and
  // the selection stays as it was.
  if (!dragging || GlobalData::instance().viewState()->syncRunning == 1) {
    dragging = false;
    Invalidate();
    return true;
  }
  // Cleared before the repaint, which would otherwise draw the rectangle once more.
  dragging = false;
  dragEnd = args->ptMouse;
  Invalidate();
  if (MyTileLayout* grid = gridLayout()) grid->toggleSelectionInRect(dragRect());
  EventBus<>::instance().post("EVENT_SELECT_ITEM");
  return false;
}

void TileBoxList::AlphaPaint(IRenderContext* render, const UiRect& rc_paint) {
  if (!IsVisible() || !rc_paint.Intersects(GetPos())) return;
  PaintChild(render, rc_paint);
  Paint(render, rc_paint);
}

void TileBoxList::Paint(IRenderContext* render, const UiRect& rc_paint) { paintDragRect(render, rc_paint); }

void TileBoxList::paintDragRect(IRenderContext* render, const UiRect& rc_paint) {
  if (!dragging || !rc_paint.Intersects(GetPos())) return;
  render->DrawRect(dragRect(), 2, kDragColour);
}

void TileBoxList::sortCards(int sortType) {
  if (items_.empty()) return;
  // The records are read once under the tables' lock, not once per comparison: an account
  // holds thousands of cards.
  struct Keyed {
    Control* card;
    int id;
    std::shared_ptr<PadInfo> pad;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(items_.size());
  {
    auto tables = GlobalData::instance().devices();
    for (Control* card : items_) {
      const int id = cardEquipmentId(card);
      // The shared pointer keeps the record alive after the tables are let go, so the sort below
      // runs outside the lock.
      keyed.push_back({card, id, id == 0 ? nullptr : tables->findPad(id)});
    }
  }
  const auto before = [sortType](const Keyed& a, const Keyed& b) {
    return padListedBefore(sortType, a.id, a.pad ? *a.pad : kNoPad, b.id, b.pad ? *b.pad : kNoPad);
  };
  // A list already in order (every refresh that changed nothing) keeps its layout.
  if (!std::is_sorted(keyed.begin(), keyed.end(), before)) {
    std::sort(keyed.begin(), keyed.end(), before);
    std::vector<Control*> order;
    order.reserve(keyed.size());
    for (const Keyed& k : keyed) order.push_back(k.card);
    placeCards(std::move(order));
  }
  // Published even when no card moved, because cards may have come or gone without breaking the
  // order.
  publishCardOrder();
}

// For cards with ids 5, 7, 5, 0, 9 and a listOrder of 9, 5 the result is 9, the first 5, 7, the
// second 5, 0: listed cards, unlisted ones, repeats of an id, then placeholders.
void TileBoxList::sortCards(const std::vector<int>& listOrder) {
  if (items_.empty()) return;
  std::unordered_map<int, Control*> byId;
  byId.reserve(items_.size());
  std::vector<Control*> doubles;
  std::vector<Control*> placeholders;
  for (Control* card : items_) {
    const int id = cardEquipmentId(card);
    if (id == 0) placeholders.push_back(card);
    else if (!byId.emplace(id, card).second) doubles.push_back(card);
  }
  std::vector<Control*> order;
  order.reserve(items_.size());
  for (int id : listOrder) {
    const auto found = byId.find(id);
    if (found == byId.end()) continue;
    order.push_back(found->second);
    // What stays in byId is what the list did not name; an id listed twice also places its card
    // only once.
    byId.erase(found);
  }
  // Cards of devices the list no longer holds keep their places among themselves, after the
  // listed ones; the placeholder stays last.
  for (Control* card : items_) {
    const auto found = byId.find(cardEquipmentId(card));
    // The pointer test lets through just the card the map holds, not its double, which is added
    // below.
    if (found != byId.end() && found->second == card) order.push_back(card);
  }
  order.insert(order.end(), doubles.begin(), doubles.end());
  order.insert(order.end(), placeholders.begin(), placeholders.end());
  if (order != items_) placeCards(std::move(order));
  publishCardOrder();
}

// The order must hold each card of items_ exactly once, since it replaces the child list outright.
void TileBoxList::placeCards(std::vector<Control*> order) {
  items_ = std::move(order);
  UiRect rc = GetPos();
  rc.Deflate(layout_->GetPadding());
  layout_->ArrangeChild(items_, rc);
  Invalidate();
  NotifyViewChanged();
}

void TileBoxList::publishCardOrder() const {
  std::vector<int> order;
  order.reserve(items_.size());
  for (Control* card : items_) {
    if (card->GetDataID().empty()) continue;
    order.push_back(cardEquipmentId(card));
  }
  GlobalData::instance().cardOrderIds() = std::move(order);
}

void TileBoxList::visibleItemIndexes(std::vector<int>& indexes) const {
  indexes.clear();
  UiRect band = GetPos();
  band.Deflate(layout_->GetPadding());
  // Card positions do not include the scroll, so the view moves instead: a view from 100 to 700
  // scrolled by 250 becomes 350 to 950. A card that only touches the band counts, and the indexes
  // count hidden cards too.
  band.Offset(0, scroll_pos_.cy);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const Control* card = items_[i];
    if (!card->IsVisible()) continue;
    const UiRect pos = card->GetPos();
    if (pos.bottom >= band.top && pos.top <= band.bottom) indexes.push_back(static_cast<int>(i));
  }
}

void TileBoxList::forgetDevice(int equipmentId) {
  if (MyTileLayout* grid = gridLayout()) grid->forgetDevice(equipmentId);
}

void TileBoxList::scheduleStatusUpdate() {
  if (MyTileLayout* grid = gridLayout()) grid->scheduleStatusUpdate();
}

}  // namespace ui
