/*
 * Computes card sizes from the monitor width, the scaling percentage and a card scale of 0 to 2,
 * and picks the result page from the number of cards shown.
 */
#include "main/card_grid.h"

#include "core/static_tables.h"

namespace {

struct LevelRow {
  int landscapeColumns;
  int portraitColumns;
  int heightAddend;
};
constexpr LevelRow kLevels[] = {{5, 8, 32}, {6, 11, 28}, {11, 18, 27}};

constexpr float kLandscapeRatio = 0.5625f;
constexpr float kPortraitRatio = 1.7777778f;
constexpr int kReservedWidth = 436;  // side navigation, group area and padding

// Any other scale falls back to row 0, which keeps the table lookups in range.
int levelOf(int cardScale) { return cardScale >= 0 && cardScale <= 2 ? cardScale : 0; }

}  // namespace

CardGridMetrics cardGridMetrics(int monitorWidth, int dpiPercent, int cardDirection, int cardScale) {
  int available = monitorWidth;
  if (dpiPercent > 0 && dpiPercent != 100) {
    // Converts to unscaled pixels: 1920 at 125 percent gives 1536, and 1100 after the reserved
    // width.
    available = static_cast<int>(static_cast<float>(available) / (static_cast<float>(dpiPercent) / 100.0f));
  }
  available -= kReservedWidth;
  const LevelRow& level = kLevels[levelOf(cardScale)];
  const bool portrait = cardDirection == 0;
  const int columns = portrait ? level.portraitColumns : level.landscapeColumns;
  CardGridMetrics metrics;
  // The gap of the card-size tables, the same in both orientations.
  metrics.margin = cardGap(cardDirection, levelOf(cardScale));
  // The gap comes out of each column's share: 1100 over 8 columns is 137, less the margin.
  metrics.width = available / columns - metrics.margin;
  metrics.height = static_cast<int>(static_cast<float>(metrics.width) * (portrait ? kPortraitRatio : kLandscapeRatio)) +
                   level.heightAddend;
  return metrics;
}

CreateCardMetrics createCardMetrics(int cardScale) {
  static const CreateCardMetrics kMetrics[] = {
      {40, 20, 10, 20, L"18,18", 8, L"system_bold_13"},
      {32, 16, 8, 18, L"16,16", 6, L"system_bold_11"},
      {24, 12, 6, 16, L"12,12", 4, L"system_bold_10"},
  };
  return kMetrics[levelOf(cardScale)];
}

int resultPageOf(std::size_t shownCount, int listMode) {
  // Mode 3 is content with one card, the other modes need two. A single card therefore gives page
  // 0 in mode 3 and page 2 elsewhere.
  if (shownCount > 1 || (listMode == 3 && shownCount >= 1)) return 0;
  return listMode == 3 ? 1 : 2;
}
