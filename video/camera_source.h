#pragma once
// A camera as the camera capture reads it: OpenCV videoio's calls, so that a stand-in (a clip
// played as a camera, say) can take its place. Properties are OpenCV's CAP_PROP_* values.
// Pictures cross as plain bytes: OpenCV is the camera module's alone, as its core library would
// otherwise bring the GL libraries into every program at start.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

// One picture: 8-bit samples, 1 (grey), 3 (B,G,R) or 4 (B,G,R,A) to a pixel, rows `stride` bytes
// apart. The bytes are the camera's and stay valid until its next read or release. No data: a
// picture of a layout the capture cannot use.
struct CameraFrame {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int channels = 0;
  std::size_t stride = 0;
};

class CameraSource {
 public:
  virtual ~CameraSource() = default;
  virtual bool open(int index) = 0;
  virtual bool isOpened() const = 0;
  virtual bool set(int property, double value) = 0;
  virtual double get(int property) const = 0;
  // Fills frame with the next picture; false when none could be read.
  virtual bool read(CameraFrame& frame) = 0;
  virtual void release() = 0;
};

// The PC's cameras through OpenCV videoio's V4L2 backend. videoio and the some 240 libraries it
// brings live in the camera module (video/camera_io), loaded on the first open, so that no
// program pays for them at start. A module that is missing or cannot be loaded fails every open,
// as a camera that cannot be opened does.
std::unique_ptr<CameraSource> makeV4l2Camera();
// The same over the module at the given path, which must be absolute.
std::unique_ptr<CameraSource> makeV4l2Camera(std::filesystem::path module);
// The camera module beside the running program.
std::filesystem::path cameraModulePath();
