#pragma once
// What the device rows and group rows ask of the window that holds the device list (the main
// window): its list filter, its lock, the group drag it follows and its group operations. The
// window registers itself for its native window; rows in any other window find none. UI thread.
#include <string>

#include "platform/kit/ui_types.h"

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
  virtual void clearGroupDropHighlights() = 0;
  virtual void moveGroupToDropPosition(int groupId, const ui::UiPoint& point) = 0;
  // operateType 0 deletes the group, 2 renames it.
  virtual void reqOperateGroup(const std::string& name, int groupId, int operateType) = 0;
};

void setDeviceListHost(ui::Window* window, DeviceListHost* host);
DeviceListHost* deviceListHostOf(ui::Window* window);
