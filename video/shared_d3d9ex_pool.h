#pragma once
// The process-wide pool of shared Direct3D 9Ex devices (shards) that the phone-window renderers
// of the Baidu and Volcano backends draw on, up to 8 windows a shard, each through a swap chain
// of its own. The server sets how many shards may exist (0 turns sharing off); a shard whose
// last window left stays cached for a while; a shard that fails fatally or keeps failing to
// present is retired alone.
//
// Locks: a renderer's own lock, then the pool lock, then a shard's lock; never the other way.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gfx/d3d9.h"
#include "video/quads.h"

// Shared with every renderer on the shard; written under the shard lock, `reason` last.
struct SharedD3d9ExShardFaultState {
  std::atomic<int> reason{0};  // 0 healthy, 1 fatal-device-error, 2 present-failure-threshold
  std::atomic<int> hr{0};
  std::atomic<int> stage{0};
  std::atomic<int> affectedClients{0};
};

struct SharedD3d9ExAcquireResult {
  int kind = 3;  // 0 acquired, 1 config-disabled, 2 configured-limit-reached, 3 device-creation-failed
  std::uint64_t shard = 0;
  std::int64_t disableGeneration = 0;
  int configuredDeviceLimit = 0;
  int globalDeviceCount = 0;
  int groupActiveBefore = 0;
  std::shared_ptr<SharedD3d9ExShardFaultState> faultState;
};

// The result of one per-window operation on a shard; all zero means success.
struct SharedD3d9ExFailure {
  HRESULT hr = 0;
  int stage = 0;
  bool retired = false;
  int presentFailureCount = 0;
  int affectedClients = 0;
};

// A window's objects on a shard: its swap chain, the chain's back buffer and its frame texture.
struct SharedD3d9ExWindowSlots {
  gfx::ComPtr<IDirect3DSwapChain9> swapChain;
  gfx::ComPtr<IDirect3DSurface9> backBuffer;
  gfx::ComPtr<IDirect3DTexture9> texture;
};

class SharedD3d9ExDevice {
 public:
  static constexpr int kCapacity = 8;

  SharedD3d9ExDevice(int group, std::uint64_t shard, int capacity);
  ~SharedD3d9ExDevice();
  SharedD3d9ExDevice(const SharedD3d9ExDevice&) = delete;
  SharedD3d9ExDevice& operator=(const SharedD3d9ExDevice&) = delete;

  int group() const { return group_; }
  std::uint64_t shard() const { return shard_; }

  bool attachClient(HWND window, bool* fromIdleCache = nullptr);
  // Clients left, -1 when there was none.
  int releaseClient();
  bool createDevice(HWND window);
  void destroyDeviceObjects();
  // The new generation, 0 when refused.
  std::uint64_t markIdle();
  bool isIdle();
  bool isIdleWithGeneration(std::uint64_t generation);
  bool hasRoom();
  bool isRetired() const { return faultState_->reason.load(std::memory_order_acquire) != 0; }
  int activeClients();
  void releaseDevice(const std::string& reason);
  std::shared_ptr<SharedD3d9ExShardFaultState> faultState() const { return faultState_; }

  SharedD3d9ExFailure createWindowResources(HWND window, int viewWidth, int viewHeight, int frameWidth,
                                            int frameHeight, SharedD3d9ExWindowSlots& slots);
  SharedD3d9ExFailure renderFrame(HWND window, const SharedD3d9ExWindowSlots& slots, const std::uint8_t* pixels,
                                  int width, int height, int stride, const D3DVIEWPORT9& viewport,
                                  const video::QuadVertices& quad);
  void releaseWindowResources(SharedD3d9ExWindowSlots& slots);
  // With the shard lock held.
  SharedD3d9ExFailure recordFailure(int stage, HRESULT hr, bool present);
  void markRetired(int reason, int stage, HRESULT hr);

 private:
  const int group_;
  const std::uint64_t shard_;
  const int capacity_;
  std::recursive_mutex lock_;  // guards everything below and every call on the device
  gfx::ComPtr<IDirect3D9Ex> d3d_;
  gfx::ComPtr<IDirect3DDevice9Ex> device_;
  HWND focusWindow_ = nullptr;
  std::uint32_t focusThread_ = 0;
  D3DFORMAT format_ = D3DFMT_UNKNOWN;
  int activeClients_ = 0;
  bool idle_ = false;
  std::uint64_t generation_ = 0;
  int consecutivePresentFailures_ = 0;
  const std::shared_ptr<SharedD3d9ExShardFaultState> faultState_;
};

class SharedD3d9ExPool {
 public:
  static constexpr int kIdleCacheMs = 60000;
  static constexpr int kPresentFailureThreshold = 3;

  static SharedD3d9ExPool& instance();

  SharedD3d9ExAcquireResult acquire(int group, HWND window);
  void release(int group, std::uint64_t shard);

  // Any thread; a negative limit counts as 0.
  static void setConfiguredDeviceLimit(int limit);
  static int getConfiguredDeviceLimit();
  static std::int64_t disableGeneration();

  static const char* groupName(int group);
  static const char* acquireResultName(int kind);
  static const char* retireReasonName(int reason);
  static const char* failureStageName(int stage);

  SharedD3d9ExFailure createWindowResources(int group, std::uint64_t shard, HWND window, int viewWidth,
                                            int viewHeight, int frameWidth, int frameHeight,
                                            SharedD3d9ExWindowSlots& slots);
  SharedD3d9ExFailure renderFrame(int group, std::uint64_t shard, HWND window, const SharedD3d9ExWindowSlots& slots,
                                  const std::uint8_t* pixels, int width, int height, int stride,
                                  const D3DVIEWPORT9& viewport, const video::QuadVertices& quad);
  void releaseWindowResources(int group, std::uint64_t shard, SharedD3d9ExWindowSlots& slots);
  void retireShard(const std::shared_ptr<SharedD3d9ExDevice>& shard, const SharedD3d9ExFailure& failure);

  // Releases every shard ("pool-shutdown"); run at process exit, and by tests to start afresh.
  void shutdown();

 private:
  SharedD3d9ExPool() = default;
  ~SharedD3d9ExPool();

  std::shared_ptr<SharedD3d9ExDevice> findShard(int group, std::uint64_t shard);
  void eraseShard(int group, std::uint64_t shard);
  int groupActiveClients(int group);
  void scheduleIdleTimeout(int group, std::uint64_t shard, std::uint64_t generation);
  void onIdleTimeout(int group, std::uint64_t shard, std::uint64_t generation);
  void applyConfig(int limit);
  // With the pool lock held; group -1 writes the all-groups line.
  void logState(const char* action, int group, std::uint64_t shard);
  void flushStateLog();

  std::mutex lock_;  // guards shards_ and nextShardId_
  std::vector<std::shared_ptr<SharedD3d9ExDevice>> shards_;
  std::uint64_t nextShardId_ = 1;
};
