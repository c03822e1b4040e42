/*
 * Holds one process-wide listener and passes device turns to it on the reporting thread.
 */
#include "video/device_turns.h"

#include <mutex>

namespace {

std::mutex listenerMutex;  // guards listener; never held while the listener runs
std::shared_ptr<DeviceTurnListener> listener;

}  // namespace

void setDeviceTurnListener(std::shared_ptr<DeviceTurnListener> next) {
  std::lock_guard<std::mutex> hold(listenerMutex);
  listener = std::move(next);
}

void reportDeviceTurn(int equipmentId, int portrait) {
  std::shared_ptr<DeviceTurnListener> current;
  {
    std::lock_guard<std::mutex> hold(listenerMutex);
    // The copy keeps the listener alive through its call, so one just replaced may still hear a
    // turn.
    current = listener;
  }
  if (current) current->onDeviceTurned(equipmentId, portrait);
}
