#include "video/camera_capturer.h"

#include "platform/media/x264_library.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <iostream>
#include <vector>

#include <libyuv.h>
#include <opencv2/videoio.hpp>  // the CAP_PROP_* numbers only: OpenCV itself is the camera module's

struct CameraCapturer::Encoder {
  const media::X264Functions* x264 = nullptr;  // from the first init that reached the encoder
  x264_t* handle = nullptr;
  x264_param_t parameters{};
  x264_picture_t input{};
  x264_picture_t output{};
  bool pictureAllocated = false;
  std::vector<std::uint8_t> unscaled;  // capture thread: a picture of another size, as 4:2:0
};

CameraCapturer::CameraCapturer(std::unique_ptr<CameraSource> device)
    : device_(std::move(device)), encoder_(std::make_unique<Encoder>()) {}

CameraCapturer::~CameraCapturer() {
  stop();
  waitForCapture();
  closeEncoder();
  device_->release();
}

std::string CameraCapturer::getLastError() const {
  std::lock_guard<std::mutex> hold(errorLock_);
  return lastError_;
}

void CameraCapturer::setError(std::string text) {
  std::lock_guard<std::mutex> hold(errorLock_);
  lastError_ = std::move(text);
}

void CameraCapturer::closeEncoder() {
  const media::X264Functions* x264 = encoder_->x264;
  if (!x264) return;  // no encoder was ever made
  if (encoder_->handle) x264->x264_encoder_close(encoder_->handle);
  encoder_->handle = nullptr;
  if (encoder_->pictureAllocated) x264->x264_picture_clean(&encoder_->input);
  encoder_->pictureAllocated = false;
  x264->x264_picture_init(&encoder_->input);
}

bool CameraCapturer::init(int deviceIndex, int width, int height, int fps, int bitrate) {
  // Switching sending on again starts from a stopped capture, the earlier encoder and picture
  // freed and the device closed.
  stop();
  waitForCapture();
  closeEncoder();
  device_->release();
  deviceIndex_ = deviceIndex;
  width_ = width;
  height_ = height;
  fps_ = fps;
  bitrate_ = bitrate;
  try {
    if (!device_->open(deviceIndex) || !device_->isOpened()) {
      setError("无法打开摄像头设备");
      return false;
    }
    device_->set(cv::CAP_PROP_FRAME_WIDTH, width);
    device_->set(cv::CAP_PROP_FRAME_HEIGHT, height);
    device_->set(cv::CAP_PROP_FPS, fps);
    const int actualWidth = static_cast<int>(device_->get(cv::CAP_PROP_FRAME_WIDTH));
    const int actualHeight = static_cast<int>(device_->get(cv::CAP_PROP_FRAME_HEIGHT));
    const int actualFps = static_cast<int>(device_->get(cv::CAP_PROP_FPS));
    if ((actualWidth != width || actualHeight != height) && actualWidth > 0 && actualHeight > 0) {
      width_ = actualWidth;
      height_ = actualHeight;
      std::cout << "调整视频分辨率为: " << width_ << "x" << height_ << std::endl;
    }
    // 4:2:0 pictures have even sides: an odd camera size is encoded one pixel smaller and its
    // frames scaled to it.
    width_ &= ~1;
    height_ &= ~1;
    if (width_ < 2 || height_ < 2) {
      setError("无法打开摄像头设备");
      device_->release();
      return false;
    }
    if (actualFps != fps && actualFps > 0) {
      fps_ = actualFps;
      std::cout << "调整帧率为: " << fps_ << std::endl;
    }
    const media::X264Functions* x264 = media::X264();
    if (!x264) {
      setError("打开x264编码器失败");
      device_->release();
      return false;
    }
    encoder_->x264 = x264;
    x264->x264_picture_init(&encoder_->output);
    x264_param_t& p = encoder_->parameters;
    if (x264->x264_param_default_preset(&p, "ultrafast", "zerolatency") < 0) {
      setError("设置x264预设失败");
      device_->release();
      return false;
    }
    // The capture's only output of its own is its two lines on standard output.
    p.i_log_level = X264_LOG_NONE;
    p.i_csp = X264_CSP_I420;
    p.i_width = width_;
    p.i_height = height_;
    p.i_fps_num = static_cast<std::uint32_t>(fps_);
    p.i_fps_den = 1;
    p.i_timebase_num = 1;
    p.i_timebase_den = static_cast<std::uint32_t>(fps_);
    const int kbps = bitrate_ / 1000;
    p.rc.i_bitrate = kbps;
    p.rc.i_rc_method = X264_RC_ABR;
    p.rc.i_vbv_max_bitrate = static_cast<int>(kbps * 1.2);
    p.rc.i_vbv_buffer_size = kbps;
    p.i_keyint_max = 2 * fps_;
    p.b_repeat_headers = 1;
    p.b_annexb = 1;
    if (x264->x264_param_apply_profile(&p, "baseline") < 0) {
      setError("应用x264配置文件失败");
      device_->release();
      return false;
    }
    encoder_->handle = x264->x264_encoder_open(&p);
    if (!encoder_->handle) {
      setError("打开x264编码器失败");
      device_->release();
      return false;
    }
    if (x264->x264_picture_alloc(&encoder_->input, p.i_csp, p.i_width, p.i_height) < 0) {
      setError("分配x264图像缓冲区失败");
      x264->x264_encoder_close(encoder_->handle);
      encoder_->handle = nullptr;
      device_->release();
      return false;
    }
    encoder_->pictureAllocated = true;
    encoder_->input.i_type = X264_TYPE_AUTO;
    encoder_->input.i_qpplus1 = 0;
    return true;
  } catch (const std::exception& e) {
    setError(std::string("初始化视频采集器失败: ") + e.what());
    return false;
  }
}

bool CameraCapturer::start(Sink sink) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (running_) {
    setError("视频采集器已经在运行");
    return false;
  }
  waitForCapture();
  if (!device_->isOpened() || !encoder_->handle) {
    setError("视频采集器未初始化");
    return false;
  }
  {
    std::lock_guard<std::mutex> sinkHold(sinkLock_);
    sink_ = std::move(sink);
  }
  running_ = true;
  headersSent_ = false;
  captureThread_ = std::thread([this] { captureLoop(); });
  return true;
}

void CameraCapturer::stop() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!running_) return;
  running_ = false;
  {
    // Waits for a delivery under way; none follows.
    std::lock_guard<std::mutex> sinkHold(sinkLock_);
    sink_ = nullptr;
  }
  // A read that waits on a stalled camera is not waited for here (the owner's thread would
  // wait out the camera's time-out): the capture thread ends by itself once the read returns,
  // and whatever touches the camera or the encoder again waits for it first.
  finishing_ = std::move(captureThread_);
}

void CameraCapturer::waitForCapture() {
  if (finishing_.joinable()) finishing_.join();
}

void CameraCapturer::deliver(int kind, const char* data, int length) {
  std::lock_guard<std::mutex> hold(sinkLock_);
  if (sink_) sink_(kind, data, length);
}

void CameraCapturer::captureLoop() {
  using Clock = std::chrono::steady_clock;
  const auto interval = std::chrono::milliseconds(1000 / std::max(fps_, 1));
  auto last = Clock::now();
  CameraFrame frame;
  while (running_) {
    const auto now = Clock::now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last);
    if (elapsed < interval) {
      std::this_thread::sleep_for(interval - elapsed);
      continue;
    }
    // From the start of one capture to the start of the next.
    last = now;
    // A camera may hand over anything (odd sizes, other layouts): what cannot be read costs that
    // frame, never the process.
    try {
      if (!device_->read(frame)) {
        setError("读取摄像头帧失败");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      if (!running_ || !convertFrame(frame)) continue;
    } catch (const std::exception& e) {
      setError(std::string("读取摄像头帧失败: ") + e.what());
      continue;
    }
    ++encoder_->input.i_pts;
    x264_nal_t* nals = nullptr;
    int count = 0;
    const int size =
        encoder_->x264->x264_encoder_encode(encoder_->handle, &nals, &count, &encoder_->input, &encoder_->output);
    if (size < 0) {
      setError("H264编码失败");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (size == 0 || count <= 0) continue;
    if (!headersSent_) {
      sendHeaders(nals, count);
      headersSent_ = true;
    }
    for (int i = 0; i < count; ++i) {
      int kind = -1;
      if (nals[i].i_type == NAL_SLICE_IDR) kind = 2;
      if (nals[i].i_type == NAL_SLICE) kind = 3;
      if (kind >= 0) deliver(kind, reinterpret_cast<const char*>(nals[i].p_payload), nals[i].i_payload);
    }
  }
}

bool CameraCapturer::convertFrame(const CameraFrame& frame) {
  if (frame.data == nullptr || frame.width < 1 || frame.height < 1 || !encoder_->pictureAllocated) return false;
  const int channels = frame.channels;
  if (channels != 1 && channels != 3 && channels != 4) return false;
  if (frame.stride < static_cast<std::size_t>(frame.width) * channels) return false;
  x264_image_t& picture = encoder_->input.img;
  // A picture of another size than the encoder's is converted at its own size, then scaled to
  // the encoder's rather than read past.
  const bool scaled = frame.width != width_ || frame.height != height_;
  const int halfWidth = (frame.width + 1) / 2;
  const int halfHeight = (frame.height + 1) / 2;
  std::uint8_t* y = picture.plane[0];
  std::uint8_t* u = picture.plane[1];
  std::uint8_t* v = picture.plane[2];
  int yStride = picture.i_stride[0], uStride = picture.i_stride[1], vStride = picture.i_stride[2];
  if (scaled) {
    const std::size_t lumaBytes = static_cast<std::size_t>(frame.width) * frame.height;
    const std::size_t chromaBytes = static_cast<std::size_t>(halfWidth) * halfHeight;
    encoder_->unscaled.resize(lumaBytes + 2 * chromaBytes);
    y = encoder_->unscaled.data();
    u = y + lumaBytes;
    v = u + chromaBytes;
    yStride = frame.width;
    uStride = vStride = halfWidth;
  }
  const int stride = static_cast<int>(frame.stride);
  int failed = 0;
  if (channels == 3) {
    failed = libyuv::RGB24ToI420(frame.data, stride, y, yStride, u, uStride, v, vStride, frame.width, frame.height);
  } else if (channels == 4) {
    failed = libyuv::ARGBToI420(frame.data, stride, y, yStride, u, uStride, v, vStride, frame.width, frame.height);
  } else {
    failed = libyuv::I400ToI420(frame.data, stride, y, yStride, u, uStride, v, vStride, frame.width, frame.height);
  }
  if (failed != 0) return false;
  if (!scaled) return true;
  return libyuv::I420Scale(y, yStride, u, uStride, v, vStride, frame.width, frame.height, picture.plane[0],
                           picture.i_stride[0], picture.plane[1], picture.i_stride[1], picture.plane[2],
                           picture.i_stride[2], width_, height_, libyuv::kFilterBilinear) == 0;
}

void CameraCapturer::sendHeaders(const void* nals, int count) {
  if (!nals || count <= 0) return;
  const auto* list = static_cast<const x264_nal_t*>(nals);
  for (int i = 0; i < count; ++i) {
    if (list[i].i_type == NAL_SPS) deliver(0, reinterpret_cast<const char*>(list[i].p_payload), list[i].i_payload);
    if (list[i].i_type == NAL_PPS) deliver(1, reinterpret_cast<const char*>(list[i].p_payload), list[i].i_payload);
  }
}
