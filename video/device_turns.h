#pragma once
// Who hears that a device's phone turned, as a Baidu card's picture box reports it. The sessions
// sit above the boxes, so the session side installs the listener at start-up; without one a turn
// reaches nobody. Install and report from any thread.
#include <memory>

class DeviceTurnListener {
 public:
  virtual ~DeviceTurnListener() = default;
  // The player library's thread: portrait is 1 when the phone stands upright, 0 sideways.
  virtual void onDeviceTurned(int equipmentId, int portrait) = 0;
};

// Replaces the listener; null removes it.
void setDeviceTurnListener(std::shared_ptr<DeviceTurnListener> listener);
void reportDeviceTurn(int equipmentId, int portrait);
