#include "devices/device_list_host.h"

#include <map>

namespace {

std::map<ui::Window*, DeviceListHost*>& hosts() {
  static std::map<ui::Window*, DeviceListHost*> table;  // UI thread only
  return table;
}

}  // namespace

void setDeviceListHost(ui::Window* window, DeviceListHost* host) {
  if (host) hosts()[window] = host;
  else hosts().erase(window);
}

DeviceListHost* deviceListHostOf(ui::Window* window) {
  const auto found = hosts().find(window);
  return found == hosts().end() ? nullptr : found->second;
}
