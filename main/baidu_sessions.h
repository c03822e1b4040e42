#pragma once
// What the Baidu token steps of the main window share: the Baidu session of a device and the
// time since a request left.
#include <cstdint>
#include <memory>

#include "core/global_data.h"
#include "core/time_utils.h"
#include "session/pad_control_bd.h"

// Baidu sync work is spread over four buckets by device id.
inline constexpr int kSyncBuckets = 4;

inline std::shared_ptr<PadControlBD> findBaiduSession(int id) {
  auto controls = GlobalData::instance().padControls();
  auto it = controls->find(id);
  return it == controls->end() ? nullptr : std::dynamic_pointer_cast<PadControlBD>(it->second);
}

inline std::int64_t elapsedSince(std::int64_t startMs) { return utils::getTimeInMilliseconds() - startMs; }
