#include "video/camera_source.h"

#include <opencv2/videoio.hpp>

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

std::unique_ptr<CameraSource> makeV4l2Camera() { return std::make_unique<V4l2Camera>(); }
