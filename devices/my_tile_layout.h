#pragma once
// The layout of the device cards in card mode. Besides placing the cards it decides which
// previews pull video: every layout pass schedules, 300 ms later, a status pass that finds the
// cards in the visible band, compares them with what it recorded and last dispatched, and hands
// each change to the device's video thread (15 + id mod 4), where its session stops or resumes.
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/base/callback.h"
#include "platform/kit/layout.h"

namespace ui {

struct VideoStreamSwitch {
  std::int32_t equipmentId = 0;
  bool enable = false;  // true: pull video
};

struct VideoSwitchTask {
  std::vector<VideoStreamSwitch> items;
  int bucket = 0;
  int count = 0;
};

class MyTileLayout : public TileLayout {
 public:
  static constexpr int kFirstVideoThread = 15;

  UiSize ArrangeChild(const std::vector<Control*>& items, UiRect rc) override;
  // Replaces the pending status pass with one 300 ms from now.
  void scheduleStatusUpdate();
  void updateStatusImmediate();
  void forgetDevice(int equipmentId);
  // Flips the selection of every card the drag rectangle (list client coordinates, before the
  // list's scrolling) overlaps; touching edges do not count.
  void toggleSelectionInRect(const UiRect& dragRect);

  // Hands the changes to the video threads, bound to this layout: a switch still queued when
  // the grid goes is dropped.
  void dispatchToVideoThreads(const std::vector<VideoStreamSwitch>& changes);
  static void runVideoSwitchTask(const VideoSwitchTask& task);

 private:
  std::mutex mutex_;  // guards the three maps below
  std::unordered_map<std::int32_t, bool> recordedVisibility;
  std::unordered_map<std::int32_t, bool> dispatchedState;
  std::unordered_map<std::int32_t, bool> baiduReadiness;
  nbase::WeakCallbackFlag statusFlag_;
  nbase::WeakCallbackFlag switchFlag_;  // the switches handed to the video threads
};

// The equipment id a card carries as its data id; 0 for the placeholder or a text that is no id.
std::int32_t cardEquipmentId(const Control* card);

}  // namespace ui
