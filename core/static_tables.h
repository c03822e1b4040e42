#pragma once
// Constant vocabulary shared by several windows.
#include <array>
#include <cstdint>
#include <string>

// The system-configuration keys the main window asks for, in order, after "volcengine_account_id".
extern const std::array<std::wstring, 11> kSystemConfigKeys;

// One card size; the preview grid reads only the gap between cards.
struct CardSizeEntry {
  std::int32_t width;
  std::int32_t height;
  std::int32_t gap;
  CardSizeEntry(std::int32_t width, std::int32_t height, std::int32_t gap) : width(width), height(height), gap(gap) {}
};

// Indexed by the card zoom level 0 to 2.
extern const std::array<CardSizeEntry, 3> kLandscapeCardSizes;
extern const std::array<CardSizeEntry, 3> kPortraitCardSizes;
// The gap for a zoom level: landscape table when cardDirection is non-zero, portrait otherwise.
std::int32_t cardGap(std::int32_t cardDirection, std::int32_t cardScale);

// Indexed by the quality level 0 to 3.
extern const std::array<std::wstring, 4> kVideoQualityNames;
extern const std::array<std::wstring, 4> kVideoQualityMenuTextIds;
