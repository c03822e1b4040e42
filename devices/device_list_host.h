#pragma once
// What the device rows and group rows ask of the window that holds the device list (the main
// window): its list filter, its lock, the group drag it follows, its group operations, and that
// the cards and other rows show a tick changed in a row. The window offers it by deriving from
// this interface; rows in any other window find none. UI thread.
#include <string>
#include <vector>

#include "platform/kit/win_messages.h"

namespace ui {
class Window;
}

class DeviceListHost {
 public:
  virtual ~DeviceListHost() = default;
  // Rebuilds the shown-device list, its counters and the card grid; the list rows only when asked.
  virtual void applyPadListFilter(bool rebuildList) = 0;
  virtual bool controlsLocked() const = 0;
  // The dragged group (-1 and false when none).
  virtual void setGroupDrag(bool dragging, int groupId) = 0;
  virtual void clearGroupDropHighlight() = 0;
  virtual void moveGroupToDropPosition(int groupId, POINT clientPoint) = 0;
  // operateType 0 deletes the group, 2 renames it.
  virtual void reqOperateGroup(const std::string& groupName, int groupId, int operateType) = 0;
  // A row wrote the `selected` flag of these devices: their cards and the other rows follow.
  virtual void padTicksChanged(const std::vector<int>& equipmentIds) = 0;
};

// The host of a row that lies in `window`, or null.
DeviceListHost* deviceListHostOf(ui::Window* window);
