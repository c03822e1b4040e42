#pragma once
// The scrollable list of device cards ("tilebox_main"): drag selection with its rectangle, the
// grid attributes, the five card orders published to the session store, and the indexes of the
// cards in view. UI thread.
#include <string>
#include <vector>

#include "platform/kit/scroll_box.h"

namespace ui {

class MyTileLayout;

class TileBoxList : public ScrollableBox {
 public:
  TileBoxList();
  std::wstring GetType() const override { return L"TileBoxList"; }

  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  // Children first, then the drag rectangle above them; no background of its own.
  void AlphaPaint(IRenderContext* render, const UiRect& rc_paint) override;
  void Paint(IRenderContext* render, const UiRect& rc_paint) override;

  // 0 by name, 1 and 2 by id descending and ascending, 3 and 4 by expiry descending and
  // ascending; the placeholder always last. Publishes the order as the session's card order.
  void sortCards(int sortType);
  // The same for a device list already in the order of the sort type: the cards follow its ids
  // without reading a record each (cards of devices it lacks go after the listed ones).
  void sortCards(const std::vector<int>& listOrder);
  void visibleItemIndexes(std::vector<int>& indexes) const;
  void forgetDevice(int equipmentId);
  void scheduleStatusUpdate();

  // The shown cards of the rows in view and of extraRows rows above and below, in child order,
  // worked out from the grid's cell size and the scroll position: it holds before the cards
  // shown since the last layout pass have a place.
  std::vector<Control*> cardsNearView(int extraRows) const;

  bool isDragging() const { return dragging; }
  UiRect dragRect() const;

 private:
  MyTileLayout* gridLayout() const;
  // Takes the cards in that order and lays them out at once.
  void placeCards(std::vector<Control*> order);
  void publishCardOrder() const;
  bool onDragBegin(EventArgs* args);
  bool onDragMove(EventArgs* args);
  bool onDragEnd(EventArgs* args);
  void paintDragRect(IRenderContext* render, const UiRect& rc_paint);

  bool dragging = false;
  UiPoint dragStart;
  UiPoint dragEnd;
};

// Whether card a goes before card b under the sort type (the data ids carry the equipment ids).
bool cardListedBefore(int sortType, int idA, int idB);

}  // namespace ui
