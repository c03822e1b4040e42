#pragma once
// Control events: what happened, to whom, and the handlers that listen.
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "platform/kit/ui_types.h"
#include "platform/kit/win_messages.h"

namespace ui {

class Control;

enum EventType {
  kEventNone,
  kEventFirst,
  kEventAll,
  kEventKeyDown,
  kEventKeyUp,
  kEventChar,
  kEventMouseEnter,
  kEventMouseLeave,
  kEventMouseMove,
  kEventMouseHover,
  kEventMouseButtonDown,
  kEventMouseButtonUp,
  kEventMouseDoubleClick,
  kEventMouseRightButtonDown,
  kEventMouseRightButtonUp,
  kEventMouseMenu,
  kEventMouseScrollWheel,
  kEventSetFocus,
  kEventKillFocus,
  kEventWindowSize,
  kEventWindowClose,
  kEventClick,
  kEventSelect,
  kEventUnSelect,
  kEventTextChange,
  kEventReturn,
  kEventTab,
  kEventScrollChange,
  kEventValueChange,
  kEventResize,
  kEventVisibleChange,
  kEventLast,
};

struct EventArgs {
  EventType Type = kEventNone;
  Control* pSender = nullptr;
  std::uint64_t dwTimestamp = 0;
  UiPoint ptMouse;
  wchar_t chKey = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// A handler answers false to stop the kit's own handling of the event (and later handlers).
using EventCallback = std::function<bool(EventArgs*)>;
using EventMap = std::map<EventType, std::vector<EventCallback>>;

}  // namespace ui
