#pragma once
// A local camera, encoded to H.264 (x264, Constrained Baseline, no B-frames) for a phone: one
// sink receives Annex B NAL units, each with its start code: the sequence (kind 0) and picture
// (kind 1) parameter sets once per start, then IDR (kind 2) and other (kind 3) slices. Failures
// leave a Chinese text in getLastError; nothing is logged.
//
// Threads: the owner calls init, start, stop and the destructor on one thread; the capture
// thread reads, encodes and calls the sink. stop returns at once and the sink is never called
// after it; a read still waiting on the camera finishes on the capture thread, which init, start
// and the destructor wait for.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "video/camera_source.h"

class CameraCapturer {
 public:
  using Sink = std::function<void(int kind, const char* data, int length)>;

  explicit CameraCapturer(std::unique_ptr<CameraSource> device = makeV4l2Camera());
  ~CameraCapturer();
  CameraCapturer(const CameraCapturer&) = delete;
  CameraCapturer& operator=(const CameraCapturer&) = delete;

  bool init(int deviceIndex, int width, int height, int fps, int bitrate);
  bool start(Sink sink);
  void stop();
  std::string getLastError() const;

 private:
  struct Encoder;
  void captureLoop();
  // Fills the encoder's picture from a frame of any size, grey, B,G,R or B,G,R,A; false when the
  // frame cannot be used.
  bool convertFrame(const CameraFrame& frame);
  void sendHeaders(const void* nals, int count);
  void deliver(int kind, const char* data, int length);
  // Owner thread: waits for the capture thread of the last run to end.
  void waitForCapture();
  void closeEncoder();
  void setError(std::string text);

  std::unique_ptr<CameraSource> device_;
  std::unique_ptr<Encoder> encoder_;  // the x264 encoder, its parameters and pictures
  std::mutex sinkLock_;  // held around every delivery
  Sink sink_;           // under sinkLock_
  int deviceIndex_ = 0, width_ = 0, height_ = 0, fps_ = 0, bitrate_ = 0;
  std::atomic<bool> running_{false};
  std::thread captureThread_;
  std::thread finishing_;  // the capture thread of a stopped run, owner thread
  mutable std::mutex errorLock_;  // the capture thread writes the last error while the owner reads it
  std::string lastError_;
  std::mutex mutex_;
  bool headersSent_ = false;  // capture thread while running
};
