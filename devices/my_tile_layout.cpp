/*
 * Places the visible cards in rows, then decides by visibility which devices should stream video.
 * The status pass gathers cards and records, compares each card's place in the visible band with
 * what was recorded and what was last sent, and builds a list of switches. Those are grouped by
 * device id and posted to four threads, which call the sessions. The layout's maps share one
 * mutex; the session map's own lock is released before a session is called.
 */
#include "devices/my_tile_layout.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <string>

#include "core/global_data.h"
#include "core/log.h"
#include "core/text_encoding.h"
#include "devices/tile_box_list.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/control.h"
#include "session/pad_base.h"

namespace ui {

namespace {

int clampWidth(const Control* c, int w) { return std::clamp(w, std::max(c->GetMinWidth(), 0), std::max(c->GetMaxWidth(), 0)); }
int clampHeight(const Control* c, int h) {
  return std::clamp(h, std::max(c->GetMinHeight(), 0), std::max(c->GetMaxHeight(), 0));
}

bool readyForPreview(const PadInfo& pad) { return pad.status != 2 && (pad.cvmStatus == 100 || pad.cvmStatus == 101); }

std::shared_ptr<PadBase> sessionOf(std::int32_t id) {
  auto sessions = GlobalData::instance().padControls();
  const auto found = sessions->find(id);
  return found == sessions->end() ? nullptr : found->second;
}

}  // namespace

std::int32_t cardEquipmentId(const Control* card) {
  // Read in place, without making a narrow copy: the grid's passes read it for thousands of
  // cards. Decimal digits only, within 32 bits and above 0; anything else is 0.
  const std::wstring& text = card->GetDataID();
  if (text.empty()) return 0;
  std::int64_t id = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') return 0;
    id = id * 10 + (c - L'0');
    // Checked after each digit, so the 64-bit sum cannot overflow however long the text is.
    // "2147483647" is accepted and "2147483648" gives 0.
    if (id > std::numeric_limits<std::int32_t>::max()) return 0;
  }
  return static_cast<std::int32_t>(id);
}

UiSize MyTileLayout::ArrangeChild(const std::vector<Control*>& items, UiRect rc) {
  const int width = rc.GetWidth();
  const int w = item_size_.cx;
  // The first card needs no gap and each further one needs its width plus the margin: 1000 wide
  // with cards of 200 and a margin of 10 gives 800 / 210 + 1 = 4. Without a card width the last
  // column count is kept, or 1.
  int columns = w > 0 ? (width - w) / (w + child_margin_) + 1 : (columns_ > 0 ? columns_ : 1);
  if (columns <= 0) columns = 1;
  columns_ = columns;
  const int cellWidth = width / columns;
  // The division's remainder goes to the leftmost columns, one pixel each: 1003 over 4 columns
  // makes cells of 251, 251, 251 and 250, so a full row fills the width exactly.
  const int leftover = width - cellWidth * columns;
  const int half = child_margin_ / 2;

  std::vector<Control*> flow;
  for (Control* c : items) {
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) SetFloatPos(c, rc);
    else flow.push_back(c);
  }
  int y = rc.top;
  int bottom = rc.top;
  for (std::size_t rowStart = 0; rowStart < flow.size(); rowStart += columns) {
    const std::size_t rowEnd = std::min(flow.size(), rowStart + columns);
    int rowHeight = 0;
    for (std::size_t i = rowStart; i < rowEnd; ++i) {
      Control* c = flow[i];
      const UiRect m = c->GetMargin();
      // The second test is true only in the last column, so a short last row has just its first
      // card as an edge. With a margin of 10 an edge cell gives up 5 and the others 10.
      const bool edge = i == rowStart || i + 1 == rowStart + columns;
      const int availWidth = clampWidth(c, cellWidth - m.left - m.right - (edge ? half : child_margin_));
      const UiSize est = c->EstimateSize({availWidth, 9999});
      rowHeight = std::max(rowHeight, est.cy + m.top + m.bottom);
    }
    int x = rc.left;
    for (std::size_t i = rowStart; i < rowEnd; ++i) {
      Control* c = flow[i];
      const int column = static_cast<int>(i - rowStart);
      const int cell = cellWidth + (column < leftover ? 1 : 0);
      const UiRect m = c->GetMargin();
      UiRect box{x + m.left + half, y + m.top, x + cell - m.right - half, y + rowHeight};
      const UiSize est = c->EstimateSize({box.GetWidth(), box.GetHeight()});
      // A stretched side takes the whole box and any other its estimate. After clamping the card
      // is centred, so a width of 200 in a box of 240 starts 20 in.
      int cw = c->GetFixedWidth() == DUI_LENGTH_STRETCH ? box.GetWidth() : est.cx;
      int ch = c->GetFixedHeight() == DUI_LENGTH_STRETCH ? box.GetHeight() : est.cy;
      cw = clampWidth(c, cw);
      ch = clampHeight(c, ch);
      const int left = box.left + (box.GetWidth() - cw) / 2;
      const int top = box.top + (box.GetHeight() - ch) / 2;
      c->SetPos({left, top, left + cw, top + ch});
      bottom = std::max(bottom, box.bottom);
      x += cell;
    }
    y += rowHeight + child_margin_;
  }
  scheduleStatusUpdate();
  // The margin after the last row is not counted: two rows of 100 with a margin of 10 come to 210.
  // Without flowing cards the height is 0.
  return {width, bottom - rc.top};
}

void MyTileLayout::scheduleStatusUpdate() {
  // Cancelling first folds a burst of layouts into one pass: with layouts at 0, 100 and 200 ms it
  // runs at about 500 ms.
  statusFlag_.Cancel();
  nbase::PostDelayedTask(0, statusFlag_.ToWeakCallback([this] { updateStatusImmediate(); }),
                         std::chrono::milliseconds(300));
}

void MyTileLayout::updateStatusImmediate() {
  auto* list = dynamic_cast<TileBoxList*>(owner_);
  if (!list) return;
  // Cards shown since the last layout have no place yet; the layout pass that places them
  // schedules the next status pass.
  if (!list->IsArranged()) return;
  UiRect band = list->GetPos();
  band.Deflate(GetPadding());
  const int scroll = list->GetScrollPos().cy;
  // Card positions do not include the scrolling, so the band is moved instead. A band of 0 to 600
  // scrolled by 1000 becomes 1000 to 1600, and a card at 1580 to 1700 counts as visible.
  const int bandTop = band.top + scroll;
  const int bandBottom = band.bottom + scroll;

  int total = 0;
  int visible = 0;
  int firstInits = 0;
  int recordChanges = 0;
  int dispatchChanges = 0;
  int delayedReady = 0;
  std::vector<VideoStreamSwitch> changes;
  // The shown cards and their records, read under the tables' lock once for the whole pass
  // rather than once per card: the grid holds thousands of cards.
  struct Seen {
    std::int32_t id;
    bool inBand;
    std::shared_ptr<PadInfo> pad;
  };
  std::vector<Seen> seen;
  seen.reserve(list->items().size());
  {
    auto tables = GlobalData::instance().devices();
    for (Control* card : list->items()) {
      if (!card->IsVisible()) continue;
      const std::int32_t id = cardEquipmentId(card);
      if (id == 0) continue;
      const UiRect pos = card->GetPos();
      // A card without a record is kept with a null pad: it still gets its visibility switch, and
      // only the readiness check needs the record. Touching the band's edge counts as inside.
      seen.push_back({id, pos.bottom >= bandTop && pos.top <= bandBottom, tables->findPad(id)});
    }
  }
  std::unique_lock<std::mutex> lock(mutex_);
  for (const Seen& card : seen) {
    const std::int32_t id = card.id;
    ++total;
    const bool inBand = card.inBand;
    if (inBand) ++visible;
    const std::shared_ptr<PadInfo>& pad = card.pad;
    const bool baidu = pad && pad->supplierType == "1";
    const bool ready = pad && readyForPreview(*pad);
    bool becameReady = false;
    bool change = false;
    {
      if (baidu) {
        const auto found = baiduReadiness.find(id);
        if (found == baiduReadiness.end()) {
          baiduReadiness.emplace(id, ready);
        } else {
          // Only a change from not ready to ready counts; the first sighting just stores the
          // value. Another supplier type erases the entry, so a device that changes type starts
          // afresh.
          becameReady = !found->second && ready;
          found->second = ready;
        }
      } else {
        baiduReadiness.erase(id);
      }
      const auto recorded = recordedVisibility.find(id);
      if (recorded == recordedVisibility.end()) {
        // A card seen for the first time is told either way: out of view it stops a preview its
        // backend may have started unasked (a Volcano pod is subscribed when it joins).
        ++firstInits;
        recordedVisibility.emplace(id, inBand);
        change = true;
        ++recordChanges;
      } else {
        const bool old = recorded->second;
        recorded->second = inBand;
        if (old != inBand) {
          change = true;
          ++recordChanges;
        }
      }
      if (!change) {
        const auto dispatched = dispatchedState.find(id);
        // Compares with what was last sent when the view itself did not change. A card never sent
        // anything is switched on if in view and otherwise left alone.
        if ((dispatched == dispatchedState.end() && inBand) ||
            (dispatched != dispatchedState.end() && dispatched->second != inBand)) {
          change = true;
          ++dispatchChanges;
        }
      }
      // Sends an enable even if one was sent before, because that one came while the device was
      // not ready.
      if (becameReady && inBand) change = true;
    }
    if (becameReady && inBand) {
      ++delayedReady;
      kavo::info("Baidu preview delayed-ready rescheduled equipmentId={} status={} cvmStatus={}", id, pad->status,
                 pad->cvmStatus);
    }
    if (change) changes.push_back({id, inBand});
  }
  lock.unlock();
  kavo::debug("updateStatusImmediate: 总设备数={}, 可视设备数={}, 首次初始化={}, 状态变化设备数={} (记录变化={}, 执行状态变化={})",
              total, visible, firstInits, changes.size(), recordChanges, dispatchChanges);
  if (delayedReady > 0) kavo::debug("updateStatusImmediate: baiduDelayedReadyDevices={}", delayedReady);

  if (changes.empty() && visible > 0 && firstInits == 0) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (Control* card : list->items()) {
        if (!card->IsVisible()) continue;
        const std::int32_t id = cardEquipmentId(card);
        if (id == 0) continue;
        const UiRect pos = card->GetPos();
        if (pos.bottom < bandTop || pos.top > bandBottom) continue;
        const auto dispatched = dispatchedState.find(id);
        if (dispatched == dispatchedState.end() || !dispatched->second) changes.push_back({id, true});
      }
    }
    if (!changes.empty()) {
      kavo::debug("updateStatusImmediate: 强制刷新 {} 个可视设备（状态变化数为0但需要拉流）", changes.size());
    }
  }
  if (changes.empty()) return;

  int refreshed = 0;
  for (const VideoStreamSwitch& change : changes) {
    if (!change.enable) continue;
    if (auto session = sessionOf(change.equipmentId)) {
      session->updateCardItem();
      ++refreshed;
    }
  }
  if (refreshed > 0) kavo::debug("updateStatusImmediate: refreshedVisibleCardCount={}", refreshed);
  {
    // Stored for every change, with or without a session, and before the tasks are posted. The map
    // thus holds what was asked for, not what a session has done.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const VideoStreamSwitch& change : changes) dispatchedState[change.equipmentId] = change.enable;
  }
  dispatchToVideoThreads(changes);
}

void MyTileLayout::dispatchToVideoThreads(const std::vector<VideoStreamSwitch>& changes) {
  const auto enabled = std::count_if(changes.begin(), changes.end(), [](const VideoStreamSwitch& c) { return c.enable; });
  kavo::debug("dispatchToVideoThreads: prepare {} Update of stream pulling status for cloud machines", changes.size());
  kavo::debug("dispatchToVideoThreads: enable={}, disabled={}", enabled, changes.size() - enabled);
  VideoSwitchTask buckets[4];
  for (const VideoStreamSwitch& change : changes) {
    if (change.equipmentId <= 0) continue;
    // One device lands on the same thread each time: id 10 gives 10 % 4 = 2, thread 17. The check
    // above also keeps a negative remainder from indexing the array.
    buckets[change.equipmentId % 4].items.push_back(change);
  }
  for (int bucket = 0; bucket < 4; ++bucket) {
    VideoSwitchTask& task = buckets[bucket];
    if (task.items.empty()) continue;
    task.bucket = bucket;
    task.count = static_cast<int>(task.items.size());
    kavo::debug("dispatchToVideoThreads: thread{} allocate {} task ", bucket + 1, task.count);
    nbase::PostTask(kFirstVideoThread + bucket,
                    switchFlag_.ToWeakCallback([task = std::move(task)] { runVideoSwitchTask(task); }));
  }
}

void MyTileLayout::runVideoSwitchTask(const VideoSwitchTask& task) {
  int done = 0;
  for (const VideoStreamSwitch& item : task.items) {
    // The session is copied out under the map's lock and called after it is released: the UI
    // thread changes the map while the video threads run.
    if (auto session = sessionOf(item.equipmentId)) {
      // The flag is inverted: enable true means mute false.
      session->setMuteState(!item.enable, true);
      ++done;
    }
  }
  kavo::debug("dispatchToVideoThreads: thread{} complete {} task", task.bucket + 1, done);
}

void MyTileLayout::forgetDevice(int equipmentId) {
  std::lock_guard<std::mutex> lock(mutex_);
  // After this the device counts as never seen, so the next status pass that finds its card shown
  // sends a switch whether or not it is in view.
  recordedVisibility.erase(equipmentId);
  dispatchedState.erase(equipmentId);
  baiduReadiness.erase(equipmentId);
}

void MyTileLayout::toggleSelectionInRect(const UiRect& dragRect) {
  auto* list = dynamic_cast<TileBoxList*>(owner_);
  if (!list) return;
  // Only the vertical scrolling is added: a drag from 100 to 300 with 500 scrolled tests cards
  // against 600 to 800.
  const int scroll = list->GetScrollPos().cy;
  for (Control* card : list->items()) {
    if (!card->IsVisible()) continue;
    const std::int32_t id = cardEquipmentId(card);
    if (id == 0) continue;
    const UiRect pos = card->GetPos();
    if (!(pos.bottom > dragRect.top + scroll && pos.right > dragRect.left && pos.left < dragRect.right &&
          pos.top < dragRect.bottom + scroll)) {
      continue;
    }
    {
      // The inner scope ends the hold on the tables before the session map is locked and the
      // session called. Without a session the flip is still stored.
      auto tables = GlobalData::instance().devices();
      if (auto pad = tables->findPad(id)) pad->selected = !pad->selected;
    }
    if (auto session = sessionOf(id)) session->updateCardItem();
  }
}

}  // namespace ui
