/*
 * Attaches handlers that return false to a menu entry's mouse press and release, and ignores a
 * null entry.
 */
#include "main/menu_entries.h"

#include "platform/kit/control.h"
#include "platform/kit/event.h"

void ignoreMenuEntryPresses(ui::Control* entry) {
  if (!entry) return;
  entry->AttachEvent(ui::kEventMouseButtonDown, [](ui::EventArgs*) { return false; });
  entry->AttachEvent(ui::kEventMouseButtonUp, [](ui::EventArgs*) { return false; });
}
