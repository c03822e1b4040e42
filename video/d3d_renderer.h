#pragma once
// The renderer of one Baidu or Volcano phone window: the Baidu player's display and the Volcano
// engine's external sink. It draws each frame inside the vendor's callback, on a shard of the
// shared device pool ("shared-d3d9ex") or on a device of its own ("per-window-d3d9"), moving
// to its own device for good when the shared one fails it.
//
// Threads: the windows call the public operations on the UI thread; the vendors call the frame
// operations on their own threads. The render lock guards the devices, the sizes and the shard.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/gfx/d3d9.h"
#include "platform/vendor/baidu/sw_player.h"
#include "platform/vendor/volcano/ve_engine.h"
#include "video/shared_d3d9ex_pool.h"

class VideoWindow;

// What one frame on the shared device came to.
struct SharedRenderOutcome {
  HRESULT hr = 0;
  int outcome = 0;  // 0 presented, 1 closing, 2 dropped, 3 window failed, 4 shard retired
  std::string reason;
  std::string stage;
  int affectedClients = 0;
};

class D3dRenderer : public VideoDisplayWinBase, public vecommon::VeExternalVideoSink {
 public:
  static constexpr int kModeShared = 1;
  static constexpr int kModePerWindow = 0;
  static constexpr int kGroupVolcano = 0;
  static constexpr int kGroupBaidu = 1;
  static constexpr std::int64_t kFailureLogIntervalMs = 5000;
  static constexpr std::int64_t kHealthLogIntervalMs = 10000;

  D3dRenderer(HWND hwnd, VideoWindow* owner, int renderMode, int group);
  ~D3dRenderer() override;
  D3dRenderer(const D3dRenderer&) = delete;
  D3dRenderer& operator=(const D3dRenderer&) = delete;

  int renderMode() const { return renderMode_.load(std::memory_order_acquire); }
  bool isBackendAvailable() const;
  void setCloseBarrier();
  void setViewSize(int width, int height);
  // The window's layout: 0 upright, any other value sideways (landscape).
  void setRotation(int rotation);
  void onWindowResized();
  // Once it returns, a frame call into the old sink under way has ended and none follows.
  void setFrameMirrorSink(vecommon::VeExternalVideoSink* sink);

  // The Baidu player's display. Its pictures have the shape of the phone's screen; a window laid
  // out the other way (setRotation) shows them turned a quarter turn.
  void onOrientationChanged(int orientation) override;
  void render(const phonelink::DecodedPicture& picture) override;
  void render(const phonelink::Picture& picture);
  void onFrameReady() override { renderBaiduFrame(); }
  bool presentsEachPicture() const override { return true; }
  void renderBaiduFrame();
  // The Volcano engine's sink.
  void onFrame(vecommon::VeVideoFrame* frame) override { renderVolcanoFrame(frame); }
  void renderVolcanoFrame(vecommon::VeVideoFrame* frame);

  std::int64_t receivedFrames() const { return receivedFrames_.load(); }
  std::int64_t presentedFrames() const { return presentedFrames_.load(); }

  static std::uint64_t sampleContent(vecommon::VeVideoFrame* frame);

 private:
  SharedRenderOutcome renderShared(const std::uint8_t* pixels, int width, int height, int stride);
  bool checkShardFault();
  bool refreshSharedConfig();
  bool downgradeToIndependent(const std::string& reason, const char* scope, const std::string& stage, HRESULT hr,
                              bool giveBack, int affectedClients);
  void releaseResources();
  void releaseSharedWindowResources();
  bool createDevice();
  void createTexture();
  void ResizeDevice();
  // Creates the Direct3D object and the own device on the first frame; false with the failed
  // stage when it cannot.
  bool setUpOwnDevice(int frameWidth, int frameHeight, const char** stage, HRESULT* hr);
  bool ownObjectsReady() const { return device_ && texture_ && vertexBuffer_; }
  bool sizesChanged(int frameWidth, int frameHeight) const;
  void drawOwn();
  void reportBaiduRenderFailure(const std::string& stage, HRESULT hr);
  void reportVolcanoRenderFailure(const std::string& stage, HRESULT hr);
  bool claimLogSlot(std::atomic<std::int64_t>& last, std::int64_t intervalMs);
  // Frame threads: sizes the display's pictures as the phone's screen stands.
  void followPhoneShape(bool landscapePicture);
  void reportStreamHealth(vecommon::VeVideoFrame* frame, HRESULT presentHr);
  std::string padCode() const;

  const HWND hwnd_;
  VideoWindow* const owner_;
  std::atomic<int> renderMode_;
  const int group_;
  bool dstFormatSet_ = false;  // set at construction, then on frame threads only
  bool dstLandscape_ = false;  // frame threads only: the display's pictures are landscape
  std::atomic<bool> phoneLandscape_{false};  // the phone's screen as the player last reported it
  bool deviceReady_ = false;
  int frameWidth_ = 0, frameHeight_ = 0, viewWidth_ = 0, viewHeight_ = 0, rotation_ = 0;
  int requestedViewWidth_ = 0, requestedViewHeight_ = 0, requestedRotation_ = 0;
  DWORD behaviorFlags_ = 0;
  D3DFORMAT backBufferFormat_ = D3DFMT_UNKNOWN;
  gfx::ComPtr<IDirect3D9> d3d_;
  gfx::ComPtr<IDirect3DDevice9> device_;
  gfx::ComPtr<IDirect3DTexture9> texture_;
  gfx::ComPtr<IDirect3DVertexBuffer9> vertexBuffer_;
  SharedD3d9ExWindowSlots shared_;
  int resourceViewWidth_ = 0, resourceViewHeight_ = 0, resourceFrameWidth_ = 0, resourceFrameHeight_ = 0;
  std::uint64_t shard_ = 0;
  std::int64_t disableGeneration_ = 0;
  std::shared_ptr<SharedD3d9ExShardFaultState> faultState_;
  std::atomic<bool> sharedActive_{false};
  std::atomic<bool> closeBarrier_{false};
  std::recursive_mutex mirrorLock_;  // held around every call into the mirror sink
  vecommon::VeExternalVideoSink* mirrorSink_ = nullptr;
  std::atomic<std::int64_t> receivedFrames_{0};
  std::atomic<std::int64_t> presentedFrames_{0};
  std::atomic<std::int64_t> lastFailureLogMs_{0};
  std::atomic<std::int64_t> lastHealthLogMs_{0};
  std::uint64_t lastContentHash_ = 0;  // under the render lock
  bool contentHashValid_ = false;
  mutable std::recursive_mutex renderLock_;
};
