/*
 * Finds the host interface with a runtime cast; null stays null.
 */
#include "devices/device_list_host.h"

#include "platform/kit/window.h"

DeviceListHost* deviceListHostOf(ui::Window* window) { return dynamic_cast<DeviceListHost*>(window); }
