/*
 * Shares a limited number of Direct3D devices, called shards, among windows that are sorted into
 * groups. acquire looks for a shard in use with room, then an idle one, then makes a new one; the
 * caller keeps the shard id and passes it to the window calls and to release. A shard whose last
 * client leaves is either cached as idle until a timeout or dropped, and a changed limit or a
 * fault can remove it too. The pool's lock guards the shard list and is taken before a shard's own
 * lock.
 */
#include "video/shared_d3d9ex_pool.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <iterator>

#include "core/debug_output.h"
#include "core/log.h"
#include "platform/base/thread_registry.h"

namespace {

// Sharing is off at 0, so acquire refuses everyone until a positive limit has been set. It is
// atomic because getConfiguredDeviceLimit reads it without the pool's lock.
std::atomic<int> configuredDeviceLimit{0};
std::atomic<std::int64_t> disableGenerationCounter{0};

}  // namespace

SharedD3d9ExPool& SharedD3d9ExPool::instance() {
  static SharedD3d9ExPool pool;
  return pool;
}

SharedD3d9ExPool::~SharedD3d9ExPool() { shutdown(); }

void SharedD3d9ExPool::setConfiguredDeviceLimit(int limit) { instance().applyConfig(limit); }

int SharedD3d9ExPool::getConfiguredDeviceLimit() { return configuredDeviceLimit.load(std::memory_order_acquire); }

std::int64_t SharedD3d9ExPool::disableGeneration() {
  return disableGenerationCounter.load(std::memory_order_acquire);
}

const char* SharedD3d9ExPool::groupName(int group) {
  switch (group) {
    case 0:
      return "volcano";
    case 1:
      return "baidu";
    default:
      return "unknown";
  }
}

const char* SharedD3d9ExPool::acquireResultName(int kind) {
  switch (kind) {
    case 0:
      return "acquired";
    case 1:
      return "config-disabled";
    case 2:
      return "configured-limit-reached";
    default:
      return "device-creation-failed";
  }
}

// The numbers are those the shard passes to markRetired: 1 for a fatal code, 2 for too many failed
// Presents.
const char* SharedD3d9ExPool::retireReasonName(int reason) {
  switch (reason) {
    case 1:
      return "fatal-device-error";
    case 2:
      return "present-failure-threshold";
    default:
      return "none";
  }
}

// Indexed by the stage numbers passed to recordFailure, so the order of the names must follow
// them: 7 is the texture lock, 14 is Present. A number outside the table gives "none".
const char* SharedD3d9ExPool::failureStageName(int stage) {
  static const char* const kNames[] = {"none",          "shard-lookup",      "create-swap-chain",  "get-back-buffer",
                                       "create-texture", "check-device-state", "validate-frame",    "lock-texture",
                                       "set-render-target", "set-viewport",  "clear",              "begin-scene",
                                       "draw-primitive", "end-scene",          "present"};
  return stage >= 0 && stage < static_cast<int>(std::size(kNames)) ? kNames[stage] : "none";
}

// The lock is held throughout, device creation included, so two callers cannot both pass the limit
// check and exceed it. The result's kind tells the outcome: 0 granted, 1 sharing off, 2 limit
// reached, 3 no device.
SharedD3d9ExAcquireResult SharedD3d9ExPool::acquire(int group, HWND window) {
  std::lock_guard<std::mutex> hold(lock_);
  SharedD3d9ExAcquireResult result;
  result.configuredDeviceLimit = getConfiguredDeviceLimit();
  result.disableGeneration = disableGeneration();
  result.globalDeviceCount = static_cast<int>(shards_.size());
  result.groupActiveBefore = groupActiveClients(group);
  if (result.configuredDeviceLimit <= 0) {
    result.kind = 1;
    return result;
  }
  // Fills in the shared result by reference as well as returning it, which is why the last use
  // below can ignore the return value and then correct the device count.
  auto granted = [&](const std::shared_ptr<SharedD3d9ExDevice>& shard) {
    result.kind = 0;
    result.shard = shard->shard();
    result.faultState = shard->faultState();
    return result;
  };
  // Shards in use come first, so clients gather on few devices and idle ones are left to time out
  // or be reclaimed. attachClient checks the room again under the shard's lock and may still
  // refuse.
  for (const auto& shard : shards_) {
    if (!shard->isRetired() && shard->group() == group && shard->activeClients() > 0 && shard->hasRoom() &&
        shard->attachClient(window)) {
      logState("reuse", group, shard->shard());
      return granted(shard);
    }
  }
  // Attaching to an idle shard also voids its pending timeout, because the generation moves on.
  for (const auto& shard : shards_) {
    bool fromCache = false;
    if (!shard->isRetired() && shard->group() == group && shard->isIdle() && shard->attachClient(window, &fromCache)) {
      if (fromCache) {
        kavo::info("Shared D3D9Ex idle device reused group={} shard={} cacheMs={}", groupName(group), shard->shard(),
                   kIdleCacheMs);
      }
      logState("idle-reuse", group, shard->shard());
      return granted(shard);
    }
  }
  // At the limit, room can only come from another group's idle device. With a limit of 2 and two
  // shards of group 0, one of them idle, a client of group 1 has the idle one released and gets a
  // new shard, so the count stays at 2.
  if (static_cast<int>(shards_.size()) >= result.configuredDeviceLimit) {
    auto victim = std::find_if(shards_.begin(), shards_.end(),
                               [&](const auto& shard) { return shard->group() != group && shard->isIdle(); });
    if (victim == shards_.end()) {
      result.kind = 2;
      result.globalDeviceCount = static_cast<int>(shards_.size());
      return result;
    }
    // A reference of its own, since erasing drops the list's one and the shard is still needed for
    // the log and the release.
    std::shared_ptr<SharedD3d9ExDevice> reclaimed = *victim;
    shards_.erase(victim);
    logState("global-idle-reclaim", reclaimed->group(), reclaimed->shard());
    reclaimed->releaseDevice("global-device-limit-reclaim");
  }
  // The counter only goes up, and a failed creation uses up its id too. A late release or timeout
  // with an old id therefore cannot hit a newer shard.
  const std::uint64_t id = nextShardId_++;
  auto shard = std::make_shared<SharedD3d9ExDevice>(group, id, SharedD3d9ExDevice::kCapacity);
  if (!shard->attachClient(window)) {
    kavo::error("Shared D3D9Ex pool failed to create shard group={} shard={}", groupName(group), id);
    result.kind = 3;
    return result;
  }
  // Listed only once the client is attached, so a shard whose device could not be made never
  // enters the list.
  shards_.push_back(shard);
  logState("create", group, id);
  granted(shard);
  result.globalDeviceCount = static_cast<int>(shards_.size());
  return result;
}

// Gives back one client. When it was the last one, the shard is dropped if sharing is off, if
// there are more shards than the limit, or if its group already has an idle one; otherwise it is
// cached. The device is released and the timeout posted after the lock is gone, so other callers
// need not wait for that.
void SharedD3d9ExPool::release(int group, std::uint64_t shardId) {
  std::shared_ptr<SharedD3d9ExDevice> victim;
  const char* reason = nullptr;
  std::uint64_t idleGeneration = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    std::shared_ptr<SharedD3d9ExDevice> shard = findShard(group, shardId);
    if (!shard) {
      kavo::error("Shared D3D9Ex pool release missing shard group={} shard={}", groupName(group), shardId);
      return;
    }
    int left = shard->releaseClient();
    if (left < 0) {
      kavo::error("Shared D3D9Ex pool duplicate release group={} shard={}", groupName(group), shardId);
      return;
    }
    if (left > 0) {
      logState("release", group, shardId);
      return;
    }
    const int limit = getConfiguredDeviceLimit();
    const char* action = nullptr;
    const bool otherIdle = std::any_of(shards_.begin(), shards_.end(), [&](const auto& s) {
      return s != shard && s->group() == group && s->isIdle();
    });
    if (limit <= 0) {
      reason = "config-disabled";
      // With a limit of 2 and three shards, 2 < 3, so the emptied shard goes instead of being
      // cached. This is how shards still busy when the limit was lowered get drained.
      action = "config-disabled-release";
    } else if (limit < static_cast<int>(shards_.size())) {
      reason = "configured-device-limit-drain";
      action = "configured-limit-drain";
    } else if (otherIdle) {
      reason = "idle-cache-overflow";
      // Stores the generation for the timeout posted at the end. It is 0 when the shard was
      // retired meanwhile or has no device, and the shard is then dropped.
      action = "idle-overflow-release";
    } else if ((idleGeneration = shard->markIdle()) != 0) {
      kavo::info("Shared D3D9Ex idle device cached group={} shard={} cacheMs={} generation={}", groupName(group),
                 shardId, kIdleCacheMs, idleGeneration);
      logState("idle-cache", group, shardId);
    } else {
      reason = "idle-cache-start-failed";
      action = "idle-cache-failed";
    }
    if (reason) {
      victim = shard;
      eraseShard(group, shardId);
      logState(action, group, shardId);
    }
  }
  if (victim) {
    victim->releaseDevice(reason);
    flushStateLog();
  } else {
    flushStateLog();
    scheduleIdleTimeout(group, shardId, idleGeneration);
  }
}

// The task carries the ids, not a pointer, so it does not keep the shard alive; the shard is
// looked up again when the time is up.
void SharedD3d9ExPool::scheduleIdleTimeout(int group, std::uint64_t shard, std::uint64_t generation) {
  nbase::PostDelayedTask(
      0, [group, shard, generation] { SharedD3d9ExPool::instance().onIdleTimeout(group, shard, generation); },
      std::chrono::milliseconds(kIdleCacheMs));
}

void SharedD3d9ExPool::onIdleTimeout(int group, std::uint64_t shardId, std::uint64_t generation) {
  std::shared_ptr<SharedD3d9ExDevice> shard;
  {
    std::lock_guard<std::mutex> hold(lock_);
    shard = findShard(group, shardId);
    // A shard reused in the meantime has moved on: cached at generation 5, attached at 6 and idle
    // again at 7, it ignores the timeout carrying 5 and waits for the one carrying 7.
    if (!shard || !shard->isIdleWithGeneration(generation)) return;
    eraseShard(group, shardId);
    logState("idle-timeout-release", group, shardId);
  }
  shard->releaseDevice("idle-timeout");
  flushStateLog();
}

// Sets the limit, with negative values counting as 0, and drops idle shards to match. Shards with
// clients stay even when they exceed the limit; release drops them when their last client leaves.
void SharedD3d9ExPool::applyConfig(int limit) {
  const int newLimit = std::max(limit, 0);
  std::vector<std::shared_ptr<SharedD3d9ExDevice>> released;
  int previous = 0;
  std::int64_t generation = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    previous = configuredDeviceLimit.exchange(newLimit, std::memory_order_acq_rel);
    if (newLimit == 0) {
      // fetch_add returns the old value, hence the + 1. The number grows with each call that sets
      // 0, even if sharing was already off, and acquire hands it to clients.
      generation = disableGenerationCounter.fetch_add(1, std::memory_order_acq_rel) + 1;
      for (auto it = shards_.begin(); it != shards_.end();) {
        if ((*it)->isIdle()) {
          released.push_back(*it);
          it = shards_.erase(it);
        } else {
          ++it;
        }
      }
    } else {
      generation = disableGeneration();
      // Goes from the newest shard to the oldest and stops once the limit is met. Going backwards
      // keeps the remaining indexes valid after an erase. With a limit of 1 and shards idle, busy,
      // idle, the third and then the first are released, leaving the busy one.
      for (std::size_t i = shards_.size(); i > 0 && newLimit < static_cast<int>(shards_.size()); --i) {
        if (shards_[i - 1]->isIdle()) {
          released.push_back(shards_[i - 1]);
          shards_.erase(shards_.begin() + static_cast<std::ptrdiff_t>(i - 1));
        }
      }
    }
    logState("config-update", -1, 0);
  }
  // Released after the lock is dropped; the vector keeps the shards alive until then.
  for (const auto& shard : released) {
    shard->releaseDevice(newLimit == 0 ? "config-disabled" : "configured-device-limit-reduced");
  }
  kavo::info(
      "[SharedD3D9Ex][CORE] global device limit updated previousLimit={} newLimit={} disableGeneration={} "
      "releasedIdleDevices={}",
      previous, newLimit, generation, released.size());
  if (!released.empty()) flushStateLog();
}

void SharedD3d9ExPool::shutdown() {
  std::vector<std::shared_ptr<SharedD3d9ExDevice>> all;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Empties the list in one step, so later lookups find nothing while the devices are being
    // released outside the lock.
    all.swap(shards_);
  }
  for (const auto& shard : all) shard->releaseDevice("pool-shutdown");
}

// The caller holds lock_. Both the group and the id must match.
std::shared_ptr<SharedD3d9ExDevice> SharedD3d9ExPool::findShard(int group, std::uint64_t shard) {
  for (const auto& s : shards_) {
    if (s->group() == group && s->shard() == shard) return s;
  }
  return nullptr;
}

void SharedD3d9ExPool::eraseShard(int group, std::uint64_t shard) {
  std::erase_if(shards_, [&](const auto& s) { return s->group() == group && s->shard() == shard; });
}

int SharedD3d9ExPool::groupActiveClients(int group) {
  int sum = 0;
  for (const auto& s : shards_) {
    if (s->group() == group) sum += s->activeClients();
  }
  return sum;
}

// The caller holds lock_, and each shard's own lock is taken in turn here. A shard must therefore
// not call a pool method that takes lock_ while it holds its own, or the two could deadlock. A
// negative group logs the totals only.
void SharedD3d9ExPool::logState(const char* action, int group, std::uint64_t shard) {
  int globalActive = 0, globalIdle = 0, groupCount = 0, groupActive = 0, groupIdle = 0;
  for (const auto& s : shards_) {
    const int active = s->activeClients();
    const bool idle = s->isIdle();
    globalActive += active;
    // An idle shard adds 1, any other 0.
    globalIdle += idle;
    if (s->group() == group) {
      ++groupCount;
      groupActive += active;
      groupIdle += idle;
    }
  }
  const char* name = action ? action : "unknown";
  if (group < 0) {
    kavo::info(
        "Shared D3D9Ex pool state action={} group=all shard=0 globalDeviceCount={} globalActiveClients={} "
        "globalIdleDevices={} capacityPerDevice={} configuredDeviceLimit={}",
        name, shards_.size(), globalActive, globalIdle, SharedD3d9ExDevice::kCapacity, getConfiguredDeviceLimit());
    return;
  }
  kavo::info(
      "Shared D3D9Ex pool state action={} group={} shard={} globalDeviceCount={} globalActiveClients={} "
      "globalIdleDevices={} groupDeviceCount={} groupActiveClients={} groupIdleDevices={} capacityPerDevice={} "
      "configuredDeviceLimit={}",
      name, groupName(group), shard, shards_.size(), globalActive, globalIdle, groupCount, groupActive, groupIdle,
      SharedD3d9ExDevice::kCapacity, getConfiguredDeviceLimit());
}

void SharedD3d9ExPool::flushStateLog() {
  try {
    if (auto logger = spdlog::default_logger()) logger->flush();
  } catch (...) {
    kavo::debugOutput("Shared D3D9Ex state log flush failed");
  }
}

// Per-window operations: the pool only finds the shard; the shard does the work under its lock.

SharedD3d9ExFailure SharedD3d9ExPool::createWindowResources(int group, std::uint64_t shardId, HWND window,
                                                            int viewWidth, int viewHeight, int frameWidth,
                                                            int frameHeight, SharedD3d9ExWindowSlots& slots) {
  std::shared_ptr<SharedD3d9ExDevice> shard;
  {
    // Locked for the lookup only, so windows on different shards can work at the same time. The
    // pointer keeps the shard alive if another thread removes it meanwhile; its own checks then
    // report that the device is not available.
    std::lock_guard<std::mutex> hold(lock_);
    shard = findShard(group, shardId);
  }
  // Stage 1 is the shard lookup. Nothing is marked as retired, as there is no shard to retire.
  if (!shard) return SharedD3d9ExFailure{D3DERR_NOTAVAILABLE, 1, false, 0, 0};
  SharedD3d9ExFailure failure =
      shard->createWindowResources(window, viewWidth, viewHeight, frameWidth, frameHeight, slots);
  retireShard(shard, failure);
  return failure;
}

SharedD3d9ExFailure SharedD3d9ExPool::renderFrame(int group, std::uint64_t shardId, HWND window,
                                                  const SharedD3d9ExWindowSlots& slots, const std::uint8_t* pixels,
                                                  int width, int height, int stride, const D3DVIEWPORT9& viewport,
                                                  const video::QuadVertices& quad) {
  std::shared_ptr<SharedD3d9ExDevice> shard;
  {
    std::lock_guard<std::mutex> hold(lock_);
    shard = findShard(group, shardId);
  }
  if (!shard) return SharedD3d9ExFailure{D3DERR_NOTAVAILABLE, 1, false, 0, 0};
  SharedD3d9ExFailure failure = shard->renderFrame(window, slots, pixels, width, height, stride, viewport, quad);
  // Has to run without lock_ held, because retireShard takes it again and this mutex is not
  // recursive. It does nothing unless the failure retired the shard.
  retireShard(shard, failure);
  return failure;
}

void SharedD3d9ExPool::releaseWindowResources(int group, std::uint64_t shardId, SharedD3d9ExWindowSlots& slots) {
  std::shared_ptr<SharedD3d9ExDevice> shard;
  {
    std::lock_guard<std::mutex> hold(lock_);
    shard = findShard(group, shardId);
  }
  if (shard) {
    shard->releaseWindowResources(slots);
    return;
  }
  // The slots hold their own references, so they are emptied here when the shard has already left
  // the pool.
  slots.texture.Reset();
  slots.backBuffer.Reset();
  slots.swapChain.Reset();
}

// Takes a faulted shard out of the pool. Several windows may report the same retired shard; only
// the caller that still finds it in the list erases, logs and releases it.
void SharedD3d9ExPool::retireShard(const std::shared_ptr<SharedD3d9ExDevice>& shard,
                                   const SharedD3d9ExFailure& failure) {
  if (!shard || !failure.retired) return;
  bool erased = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (findShard(shard->group(), shard->shard()) == shard) {
      eraseShard(shard->group(), shard->shard());
      logState("fault-retire", shard->group(), shard->shard());
      erased = true;
    }
  }
  if (!erased) return;
  auto fault = shard->faultState();
  // Pairs with the release store in markRetired, so the stage, code and client count read below
  // belong to this fault.
  const int reason = fault->reason.load(std::memory_order_acquire);
  kavo::error(
      "[SharedD3D9Ex][CORE] shard faulted and retired group={} shard={} reason={} stage={} hr=0x{:08x} "
      "affectedClients={} presentFailureCount={} otherShardsUnaffected=true",
      groupName(shard->group()), shard->shard(), retireReasonName(reason), failureStageName(fault->stage.load()),
      static_cast<std::uint32_t>(fault->hr.load()), fault->affectedClients.load(), failure.presentFailureCount);
  shard->releaseDevice(retireReasonName(reason));
  flushStateLog();
}
