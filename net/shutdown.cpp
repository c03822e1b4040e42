/*
 * Holds one process-wide atomic flag, so threads set and read it without a lock.
 */
#include "net/shutdown.h"

#include <atomic>

namespace net_shutdown {
namespace {
std::atomic<bool> g_underWay{false};
}

void begin() { g_underWay.store(true); }
bool underWay() { return g_underWay.load(); }
void resetForTesting() { g_underWay.store(false); }

}  // namespace net_shutdown
