#include "video/shared_d3d9ex_pool.h"

#include <algorithm>
#include <atomic>

namespace SharedD3d9ExPool {
namespace {
std::atomic<int> configuredLimit{0};
}

void setConfiguredDeviceLimit(int limit) { configuredLimit.store(std::max(limit, 0)); }

int getConfiguredDeviceLimit() { return configuredLimit.load(); }

}  // namespace SharedD3d9ExPool
