#pragma once
// The program's own frame sink: an owner hands pictures to a control that shows them.
#include <cstdint>
#include <memory>

// One picture: raw frames carry rows of width * 4 bytes, B, G, R, A, top row first; a frame for
// a compressed-picture sink carries the compressed bytes in its first size bytes instead.
class VideoFrame {
 public:
  // A buffer of width * height * 4 bytes, not cleared; none when that does not fit 32 bits.
  VideoFrame(std::uint32_t width, std::uint32_t height);
  virtual ~VideoFrame();
  VideoFrame(const VideoFrame&) = delete;
  VideoFrame& operator=(const VideoFrame&) = delete;

  std::uint32_t width;
  std::uint32_t height;
  std::uint8_t* data;
  std::uint32_t size;
  int rotation;  // 0 for a portrait picture (taller than wide), else 270
};

class VideoRenderSink {
 public:
  virtual ~VideoRenderSink() = default;
  // The frame is handed over synchronously.
  virtual void onFrame(const std::shared_ptr<VideoFrame>& frame) = 0;
  // A frame for the caller to fill; none by default.
  virtual std::shared_ptr<VideoFrame> acquireFrame(int width, int height);
  // Hands a frame over for handling later; dropped by default.
  virtual void queueFrame(std::shared_ptr<VideoFrame> frame);
};
