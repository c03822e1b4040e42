// The PC's cameras through OpenCV videoio's V4L2 backend: the camera module, which
// makeV4l2Camera loads when a camera first opens.
#include <opencv2/videoio.hpp>

#include "video/camera_source.h"

namespace {

class V4l2Camera : public CameraSource {
 public:
  bool open(int index) override { return capture_.open(index, cv::CAP_V4L2); }
  bool isOpened() const override { return capture_.isOpened(); }
  bool set(int property, double value) override { return capture_.set(property, value); }
  double get(int property) const override { return capture_.get(property); }
  bool read(cv::Mat& frame) override { return capture_.read(frame); }
  void release() override { capture_.release(); }

 private:
  cv::VideoCapture capture_;
};

}  // namespace

// The module's one entry: a new camera that the caller owns.
extern "C" __attribute__((visibility("default"))) CameraSource* kavo_make_v4l2_camera() { return new V4l2Camera(); }
