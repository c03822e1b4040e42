#pragma once
// Sends the PC's microphone (AAC) and camera (H.264) to a cloud phone: both capturers start and
// stop together and every delivery of either goes unchanged to the external sender its owner
// installs (the Baidu phone window, which hands it to its session).
//
// Threads: the owner calls everything on its UI thread; deliveries come from the microphone's
// and the camera's threads (the microphone's stream header from the owner's thread inside
// start). The external sender is called by one thread at a time and never after stop returned.
#include <memory>
#include <mutex>
#include <string>

#include "video/audio_capturer.h"
#include "video/camera_capturer.h"

class IDataSender {
 public:
  virtual ~IDataSender() = default;
  // 0 when the data was taken, else an error code.
  virtual int sendAudioData(int kind, const char* data, int length) = 0;
  virtual int sendVideoData(int kind, const char* data, int length) = 0;
};

class CloudPhoneSender {
 public:
  static constexpr int kAudioBitrate = 128000;
  static constexpr int kCameraFps = 30;
  static constexpr int kCameraBitrate = 2000000;

  CloudPhoneSender();
  // The given microphone and camera in place of the PC's.
  CloudPhoneSender(std::unique_ptr<AudioInput> microphone, std::unique_ptr<CameraSource> camera);
  ~CloudPhoneSender();
  CloudPhoneSender(const CloudPhoneSender&) = delete;
  CloudPhoneSender& operator=(const CloudPhoneSender&) = delete;

  void setExternalSender(IDataSender* sender);
  bool init(int cameraIndex, int width, int height, int sampleRate, int channels);
  bool start();
  void stop();
  std::string getLastError() const;

 private:
  void onAudioData(int kind, const char* data, int length);
  void onVideoData(int kind, const char* data, int length);

  AudioCapturer audio_;
  CameraCapturer camera_;
  IDataSender* external_ = nullptr;
  bool running_ = false;
  std::string lastError_;
  // Guards running_, the external sender and the last error; held around every delivery. The
  // capturers are never stopped under it: their stops wait for deliveries that wait for it.
  mutable std::recursive_mutex mutex_;
};
