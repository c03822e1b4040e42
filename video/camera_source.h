#pragma once
// A camera as the camera capture reads it: OpenCV videoio's calls, so that a stand-in (a clip
// played as a camera, say) can take its place. Properties are OpenCV's CAP_PROP_* values.
#include <filesystem>
#include <memory>

namespace cv {
class Mat;
}

class CameraSource {
 public:
  virtual ~CameraSource() = default;
  virtual bool open(int index) = 0;
  virtual bool isOpened() const = 0;
  virtual bool set(int property, double value) = 0;
  virtual double get(int property) const = 0;
  // Fills frame with a BGR picture; false when none could be read.
  virtual bool read(cv::Mat& frame) = 0;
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
