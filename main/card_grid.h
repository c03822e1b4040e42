#pragma once
// The geometry of the card grid ("tilebox_main") and of the create-device card, by card
// direction and size level, from the width of the monitor that holds the main window.
#include <cstddef>

struct CardGridMetrics {
  int width = 0;   // item width
  int height = 0;  // item height
  int margin = 0;  // child margin
};

// monitorWidth: the monitor's full width in pixels; dpiPercent: the kit's display scale.
// cardDirection 0 is portrait; cardScale 0 large, 1 medium, 2 small (others read as 0).
CardGridMetrics cardGridMetrics(int monitorWidth, int dpiPercent, int cardDirection, int cardScale);

struct CreateCardMetrics {
  int iconBox = 0;
  int icon = 0;
  int inset = 0;
  int labelHeight = 0;
  const wchar_t* borderRound = L"";
  int contentMargin = 0;
  const wchar_t* font = L"";
};
CreateCardMetrics createCardMetrics(int cardScale);

// The page of "tabbox_result": 0 the grid, 1 no search result, 2 no devices. On tabs 0 to 2 the
// shown list always carries the placeholder, so one entry means no device.
int resultPageOf(std::size_t shownCount, int listMode);
