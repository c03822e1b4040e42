/*
 * Translates between widget rectangles in window pixels and stored entries in surface fractions.
 * rebuildKeys turns the list in GlobalData::keymapConfig into widgets through widgetRectOf, and
 * saveKeyConfig goes the other way through storedEntryOf into storage. Between the two, SetPos
 * carries the widgets along when the surface changes its rectangle. The loops over items_ skip
 * children that are not a KeyBase.
 */
#include "keymap/my_box.h"

#include <memory>
#include <vector>

#include "core/global_data.h"
#include "core/storage_manager.h"
#include "keymap/key_button.h"
#include "keymap/key_joystic.h"
#include "keymap/key_map_item.h"
#include "platform/kit/components/toast.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/window.h"

namespace ui {
namespace {

constexpr int kMaxKeys = 4;
constexpr int kMaxJoysticks = 1;

SurfaceRect surfaceOf(const UiRect& rc) { return {rc.left, rc.top, rc.GetWidth(), rc.GetHeight()}; }

}  // namespace

MyBox::MyBox(Layout* layout) : Box(layout) {}

void MyBox::SetPos(UiRect n) {
  const UiRect o = GetPos();
  struct Placement {
    KeyBase* widget;
    float fx, fy;
    int w, h;
  };
  std::vector<Placement> placements;
  // Fractions need an old rectangle with a size and a new one to land in. On the first layout, or
  // when nothing changed, the widgets stay where Box::SetPos leaves them.
  const bool replace = o.GetWidth() >= 1 && o.GetHeight() >= 1 && n.GetWidth() >= 1 && n.GetHeight() >= 1 && n != o;
  if (replace) {
    for (Control* c : items_) {
      auto* key = dynamic_cast<KeyBase*>(c);
      if (!key) continue;
      const UiRect r = key->GetPos();
      const int w = r.GetWidth(), h = r.GetHeight();
      if (w <= 0 || h <= 0) continue;
      // The centre is kept, not the corner, and the size stays fixed. A 100x100 widget at left 100
      // on a 400 wide surface has fx = (100 + 50) / 400 = 0.375; at width 800 its left becomes
      // 0.375 * 800 - 50 = 250.
      const float fx = (static_cast<float>(r.left - o.left) + static_cast<float>(w) / 2) / static_cast<float>(o.GetWidth());
      const float fy = (static_cast<float>(r.top - o.top) + static_cast<float>(h) / 2) / static_cast<float>(o.GetHeight());
      placements.push_back({key, fx, fy, w, h});
    }
  }
  // The fractions are taken before this call because it replaces the old rectangle they are
  // measured against.
  Box::SetPos(n);
  for (const Placement& p : placements) {
    int x = static_cast<int>(p.fx * static_cast<float>(n.GetWidth()) - static_cast<float>(p.w) / 2) + n.left;
    int y = static_cast<int>(p.fy * static_cast<float>(n.GetHeight()) - static_cast<float>(p.h) / 2) + n.top;
    // Keeps the widget inside the surface; one wider than the surface is pinned to the left edge
    // and overhangs on the right.
    if (n.GetWidth() < p.w || x < n.left) x = n.left;
    else if (x + p.w > n.right) x = n.right - p.w;
    if (n.GetHeight() < p.h) y = n.top;
    else if (y < n.top) y = n.top;
    else if (y + p.h > n.bottom) y = n.bottom - p.h;
    p.widget->SetPos({x, y, x + p.w, y + p.h});
  }
}

int MyBox::countKeysOfType(int type) {
  int count = 0;
  for (Control* c : items_) {
    auto* key = dynamic_cast<KeyBase*>(c);
    if (!key) continue;
    // Counting also hands the current topBand_ to each key widget it passes, whatever its type.
    key->setTopBand(topBand_);
    if (key->getType() == type) ++count;
  }
  return count;
}

void MyBox::rebuildKeys() {
  UiRect r = GetPos();
  // Before its own first layout the surface has no size, so the parent's rectangle stands in.
  if ((r.GetWidth() < 1 || r.GetHeight() < 1) && GetParent()) r = GetParent()->GetPos();
  if (r.GetWidth() <= 0 || r.GetHeight() <= 0) return;
  // Comes after the size check, so a call made too early leaves the present widgets alone. From
  // here on, placements that were not saved are lost.
  RemoveAll();
  const int dpi = DpiManager::GetInstance()->GetScale();
  // A copy: the shared list belongs to whichever window loads a layout next.
  const std::vector<std::shared_ptr<KeyMapItem>> items = GlobalData::instance().keymapConfig();
  for (const auto& item : items) {
    if (!item) continue;
    const auto [x, y, w, h] = widgetRectOf(*item, surfaceOf(r), dpi);
    KeyBase* widget = item->type == 1 ? static_cast<KeyBase*>(new KeyJoystic()) : new KeyButton();
    widget->setTopBand(topBand_);
    widget->SetFloat(true);
    // Marks the widget as already placed, where addKeyWidget passes 0 for a new one.
    widget->setMoved(1);
    widget->setKey(item->key);
    Add(widget);
    widget->SetPos({x, y, x + w, y + h});
  }
}

void MyBox::saveKeyConfig() {
  const UiRect r = GetPos();
  if (r.GetWidth() <= 0 || r.GetHeight() <= 0) return;
  const int dpi = DpiManager::GetInstance()->GetScale();
  std::vector<KeyMapItem> entries;
  for (Control* c : items_) {
    auto* key = dynamic_cast<KeyBase*>(c);
    if (!key) continue;
    KeyMapItem entry = key->toKeyMapItem();
    key->setTopBand(topBand_);
    entries.push_back(storedEntryOf(entry, surfaceOf(r), dpi));
  }
  StorageManager::instance().setString("key_config", keymapLayoutToJson(entries));
}

KeyBase* addKeyWidget(MyBox* surface, int type) {
  const bool joystick = type == 1;
  // The count is taken before the new widget exists: with three keys a fourth is accepted, with
  // four the call is refused.
  if (surface->countKeysOfType(type) >= (joystick ? kMaxJoysticks : kMaxKeys)) {
    Window* window = surface->GetWindow();
    nim_comp::Toast::ShowToast(joystick ? L"只能添加1个方向摇杆" : L"最多只能添加4个按键", 2000,
                               window ? window->GetHWND() : nullptr);
    return nullptr;
  }
  KeyBase* widget = joystick ? static_cast<KeyBase*>(new KeyJoystic()) : new KeyButton();
  widget->SetFloat(true);
  widget->setMoved(0);
  surface->Add(widget);
  return widget;
}

}  // namespace ui
