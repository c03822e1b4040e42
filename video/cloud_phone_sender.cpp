/*
 * Joins a microphone capturer and a camera capturer to one external sender, so that the two run as
 * a pair. init prepares both, start launches the microphone and then the camera, and their
 * callbacks pass each packet on under the mutex. running_ is the gate for those callbacks: it
 * opens before the capturers start and closes before they are stopped. A capturer's failure is
 * copied into lastError_ behind a prefix that names the step.
 */
#include "video/cloud_phone_sender.h"

#include <iostream>

CloudPhoneSender::CloudPhoneSender() = default;

CloudPhoneSender::CloudPhoneSender(std::unique_ptr<AudioInput> microphone, std::unique_ptr<CameraSource> camera)
    : audio_(std::move(microphone)), camera_(std::move(camera)) {}

CloudPhoneSender::~CloudPhoneSender() { stop(); }

void CloudPhoneSender::setExternalSender(IDataSender* sender) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  external_ = sender;
}

std::string CloudPhoneSender::getLastError() const {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return lastError_;
}

bool CloudPhoneSender::init(int cameraIndex, int width, int height, int sampleRate, int channels) {
  // Initialising stops both capturers, so a running sender stops first: the next start must not
  // find it marked running.
  stop();
  if (!audio_.init(sampleRate, channels, kAudioBitrate)) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    lastError_ = "音频采集器初始化失败: " + audio_.getLastError();
    return false;
  }
  if (!camera_.init(cameraIndex, width, height, kCameraFps, kCameraBitrate)) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    lastError_ = "视频采集器初始化失败: " + camera_.getLastError();
    return false;
  }
  return true;
}

bool CloudPhoneSender::start() {
  {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    if (running_) {
      lastError_ = "发送器已经在运行";
      return false;
    }
    if (!external_) {
      lastError_ = "未设置外部发送器，请先调用setExternalSender";
      return false;
    }
    // Deliveries pass from here on: the microphone's stream header, delivered inside its start,
    // must reach the phone before the first frame, or the phone cannot decode.
    running_ = true;
  }
  if (!audio_.start([this](int kind, const char* data, int length) { onAudioData(kind, data, length); })) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    // running_ was set before the capturer started, so a failed start has to clear it; left set,
    // it would make each later start fail as already running.
    running_ = false;
    lastError_ = "启动音频采集失败: " + audio_.getLastError();
    return false;
  }
  if (!camera_.start([this](int kind, const char* data, int length) { onVideoData(kind, data, length); })) {
    {
      std::lock_guard<std::recursive_mutex> hold(mutex_);
      running_ = false;
      lastError_ = "启动视频采集失败: " + camera_.getLastError();
    }
    // The microphone is already live here, and stop would return early now that running_ is false,
    // so it is stopped directly, once the mutex is free.
    audio_.stop();
    return false;
  }
  return true;
}

void CloudPhoneSender::stop() {
  {
    // A delivery that was waiting for the mutex finds running_ false when it gets in and drops its
    // data.
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    if (!running_) return;
    running_ = false;
  }
  camera_.stop();
  audio_.stop();
}

void CloudPhoneSender::onAudioData(int kind, const char* data, int length) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  if (!running_ || !external_) return;
  // A packet the sender refuses is reported and dropped; capture goes on with the next one.
  if (int result = external_->sendAudioData(kind, data, length); result != 0) {
    std::cerr << "外部发送器音频发送失败，错误码: " << result << std::endl;
  }
}

void CloudPhoneSender::onVideoData(int kind, const char* data, int length) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  if (!running_ || !external_) return;
  if (int result = external_->sendVideoData(kind, data, length); result != 0) {
    std::cerr << "外部发送器视频发送失败，错误码: " << result << std::endl;
  }
}
