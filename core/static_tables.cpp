/*
 * Holds key names, card gaps and video quality labels as fixed tables that are read by position,
 * so the order of entries is part of their meaning.
 */
#include "core/static_tables.h"

#include <algorithm>

// The size is written out, so a line removed without lowering it would still compile and leave an
// empty key at the end.
const std::array<std::wstring, 11> kSystemConfigKeys = {
    L"video_quality",
    L"video_scale",
    L"volcano_group_control_start_total_limit",
    L"baidu_group_control_start_limit",
    L"group_control_device_max_number",
    L"pc_large_stream_window_max_number",
    L"pc_baidu_large_stream_idle_time",
    L"pc_volcano_large_stream_idle_time",
    L"pc_baidu_video_stream_config",
    L"pc_volcano_video_stream_config",
    L"pc_shared_d3d9ex_max_device_count",
};

const std::array<CardSizeEntry, 3> kLandscapeCardSizes = {CardSizeEntry(0, 0, 10), CardSizeEntry(0, 0, 10),
                                                          CardSizeEntry(0, 0, 6)};
const std::array<CardSizeEntry, 3> kPortraitCardSizes = {CardSizeEntry(0, 0, 10), CardSizeEntry(0, 0, 10),
                                                         CardSizeEntry(0, 0, 6)};

std::int32_t cardGap(std::int32_t cardDirection, std::int32_t cardScale) {
  const auto& table = cardDirection != 0 ? kLandscapeCardSizes : kPortraitCardSizes;
  // The clamp keeps a zoom level that is out of range inside the table: -1 reads entry 0 with gap
  // 10, and 7 reads entry 2 with gap 6.
  return table[static_cast<std::size_t>(std::clamp(cardScale, 0, 2))].gap;
}

const std::array<std::wstring, 4> kVideoQualityNames = {L"超清", L"高清", L"普通", L"流畅"};

const std::array<std::wstring, 4> kVideoQualityMenuTextIds = {
    L"STRID_MENU_VIDEO_LEVEL_HIGH_MENU_TEXT",
    L"STRID_MENU_VIDEO_LEVEL_STANDARD_MENU_TEXT",
    L"STRID_MENU_VIDEO_LEVEL_FLOW_MENU_TEXT",
    L"STRID_MENU_VIDEO_LEVEL_SPEED_MENU_TEXT",
};
