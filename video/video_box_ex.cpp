#include "core/log.h"
#include "core/time_utils.h"
#include "video/preview_diag.h"
#include "video/primary_screen.h"
#include "video/video_box.h"

namespace ui {

// The window's picture starts with room for 720 x 1080 pixels and only grows.
VideoBoxEx::VideoBoxEx() : VideoBox(kFrameIntervalUs) {
  picture_.reserve(720, 1080);
  video::refreshPrimaryScreen();
}

// The queue's tasks use the picture of the base: they end before it goes.
VideoBoxEx::~VideoBoxEx() {
  frameQueue.stop();
  frameQueue.join();
}

void VideoBoxEx::SetPos(UiRect rc) {
  VideoBox::SetPos(rc);
  video::refreshPrimaryScreen();
}

void VideoBoxEx::onFrame(vecommon::VeVideoFrame* frame) {
  if (!frame) return;
  PreviewDiag::instance().addEvents(PreviewDiag::kVolcano, PreviewDiag::kFramesReceived, 1);
  if (!throttle.accept(utils::getTimeInMicroseconds())) return;
  enqueueFrame(frame);
}

void VideoBoxEx::enqueueFrame(vecommon::VeVideoFrame* frame) {
  if (!frame || frame->width() <= 0 || frame->height() <= 0) return;
  frameWidth.store(frame->width());
  frameHeight.store(frame->height());
  // The frame lives only during the engine's call: the task gets a copy, read at the size the
  // box has now, so that the picture is turned to colour once and the task only fits it.
  const UiSize frameSize{frame->width(), frame->height()};
  const int turn = portrait.load();
  // A frame that turned unannounced keeps its aspect: the copy keeps it too, for the task to see.
  UiSize size = turnedUnannounced(frameSize) ? fitInside(frameSize, area.size()) : targetSize(area.size(), turn);
  if (size.cx <= 0 || size.cy <= 0) size = frameSize;
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(size.cx) * size.cy * 4 + 256);
  if (!readerOf(*frame)(bytes->data(), size.cx, size.cy, false)) return;
  const int w = size.cx, h = size.cy;
  frameQueue.post([this, w, h, frameSize, bytes] { convert(w, h, w * 4, frameSize, *bytes); });
}

void VideoBoxEx::convert(int width, int height, int stride, UiSize frame, const std::vector<std::uint8_t>& bytes) {
  const auto held = picture_.hold();
  const UiSize screen = video::primaryScreen();
  const FrameSource source{bytes.data(), width, height, stride};
  const PictureReader read = [&source](std::uint8_t* out, int w, int h, bool bottomUp) {
    return scaleFrame(source, out, w, h, bottomUp);
  };
  const BufferRule rule = [screen](BitmapBuf& buf, UiSize need) { return growingBuffer(buf, need, screen); };
  if (picture_.convert(read, frame, area.size(), portrait.load(), rule, false) != FrameResult::kDone) return;
  Invalidate();
  PreviewDiag::instance().addEvents(PreviewDiag::kVolcano, PreviewDiag::kFramesDispatched, 1);
  if (!firstFrameSeen) {
    firstFrameSeen = true;
    if (onFirstFrame) onFirstFrame();
  }
}

void VideoBoxEx::release() { kavo::debug("VideoBox release: {}", utils::getTimeInMilliseconds()); }

}  // namespace ui
