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
  bool read(CameraFrame& frame) override {
    if (!capture_.read(picture_)) return false;
    frame = {};
    if (picture_.empty() || picture_.depth() != CV_8U) return true;
    frame.data = picture_.data;
    frame.width = picture_.cols;
    frame.height = picture_.rows;
    frame.channels = picture_.channels();
    frame.stride = picture_.step;
    return true;
  }
  void release() override { capture_.release(); }

 private:
  cv::VideoCapture capture_;
  cv::Mat picture_;  // the last read's, which the capture reads until the next
};

}  // namespace

// The module's one entry: a new camera that the caller owns.
extern "C" __attribute__((visibility("default"))) CameraSource* kavo_make_v4l2_camera() { return new V4l2Camera(); }
