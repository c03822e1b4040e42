#pragma once
// A menu entry that leads to a sub-menu: presses and releases on it are kept from the kit's own
// handling, so it opens its sub-menu without being chosen. A null entry is ignored.
namespace ui {
class Control;
}

void ignoreMenuEntryPresses(ui::Control* entry);
