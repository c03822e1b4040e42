/*
 * Shows Baidu frames in a card box and in a phone-window box. onFrameReady reports the source,
 * counts the frame and, when its interval has passed, calls updateBitmap. The card box converts
 * right there, while the window box posts the work to its queue; both go through
 * convertFrameBuffer into picture_ and then ask for a repaint. Turns of the phone go either to the
 * owning window or to the device's session.
 */
#include "video/video_box_bd.h"

#include <charconv>

#include "core/global_data.h"
#include "core/log.h"
#include "core/time_utils.h"
#include "platform/kit/window.h"
#include "platform/win/wide_text.h"
#include "video/device_turns.h"
#include "video/preview_diag.h"
#include "video/primary_screen.h"
#include "video/video_window.h"

namespace ui {
namespace {

// The card box's pixel buffer, and the size the library is asked to keep its pictures at.
constexpr int kCardBufferWidth = 288;
constexpr int kCardBufferHeight = 512;

// The exact size asked for, replacing the buffer only when it is too small.
bool exactWhenSmaller(VideoBitmapBuf& buf, UiSize dst) { return growingBuffer(buf, dst, UiSize{}); }

}  // namespace

VideoBoxBD::VideoBoxBD() {
  picture_.reserve(kCardBufferWidth, kCardBufferHeight);
  setDstFormat(-1, kCardBufferWidth, kCardBufferHeight, 1);
}

VideoBoxBD::~VideoBoxBD() = default;

void VideoBoxBD::SetPos(UiRect rc) {
  Box::SetPos(rc);
  area.set(GetPos());
}

// Reads the box's data ID as a decimal device number and demands that the whole text is used: "42"
// gives 42, but "42a" stops at the "a" and returns false with 42 already written, so equipmentId
// counts only on true.
bool VideoBoxBD::deviceOf(int& equipmentId) const {
  const std::string name = win::WideToUtf8(GetDataID());
  if (name.empty()) return false;
  const char* end = name.data() + name.size();
  auto [stop, error] = std::from_chars(name.data(), end, equipmentId);
  return error == std::errc() && stop == end;
}

void VideoBoxBD::onFrameReady() {
  int equipmentId = 0;
  std::string padCode;
  if (deviceOf(equipmentId)) {
    auto devices = GlobalData::instance().devices();
    if (auto info = devices->findPad(equipmentId)) padCode = info->padCode;
  }
  // The callback is copied under sourceMutex and run after it is released, so it may call
  // setSource without deadlocking. While the pad code is unknown or differs from sourceName the
  // flag stays clear, and a later frame tries again.
  SourceCallback notify;
  {
    std::lock_guard<std::mutex> hold(sourceMutex);
    if (!sourceNotified && sourceCallback && !padCode.empty() && padCode == sourceName) {
      sourceNotified = true;
      notify = sourceCallback;
    }
  }
  if (notify) notify(equipmentId, padCode);

  PreviewDiag& diag = PreviewDiag::instance();
  diag.addEvents(PreviewDiag::kBaidu, PreviewDiag::kFramesReceived, 1);
  if (!firstFrameSeen.exchange(true)) diag.addEvents(PreviewDiag::kBaidu, PreviewDiag::kFirstFrames, 1);

  const std::int64_t now = utils::getTimeInMicroseconds();
  if (now - lastFrameUs < kFrameIntervalUs) return;
  // Stored before the conversion, so a frame that fails to convert still uses up the interval.
  // Frames turned away above have already been counted as received.
  lastFrameUs = now;
  updateBitmap();
}

// Read once at the box's size; the caller has checked that there is a picture.
bool VideoBoxBD::convertFrameBuffer(const BufferRule& rule) {
  const PictureReader read = [this](std::uint8_t* dst, int width, int height, bool bottomUp) {
    return readFrame(dst, width, height, bottomUp);
  };
  const auto result = picture_.convert(read, {getFrameWidth(), getFrameHeight()}, area.size(), portrait.load(), rule, true);
  // An empty result ends the attempt without a log line, unlike the failures below.
  if (!result) return false;
  switch (*result) {
    case FrameResult::kDone:
      return true;
    case FrameResult::kScaleFailed:
      kavo::debug("DuiVideoView::sws_scale error");
      return false;
    case FrameResult::kNoBuffer:
    case FrameResult::kNoBitmap:
      kavo::error("create bitmap error");
      return false;
  }
  return false;
}

void VideoBoxBD::updateBitmap() {
  if (!havePic()) return;
  if (!convertFrameBuffer(exactWhenSmaller)) return;
  Invalidate();
  PreviewDiag::instance().addEvents(PreviewDiag::kBaidu, PreviewDiag::kFramesDispatched, 1);
}

void VideoBoxBD::tellSession(int orientation) const {
  int equipmentId = 0;
  if (!deviceOf(equipmentId)) return;
  // Every orientation other than kSWLandscape is reported as 1, upright.
  reportDeviceTurn(equipmentId, orientation == kSWLandscape ? 0 : 1);
}

void VideoBoxBD::onOrientationChanged(int orientation) { tellSession(orientation); }

void VideoBoxBD::setSource(const std::string& name, SourceCallback callback) {
  std::lock_guard<std::mutex> hold(sourceMutex);
  sourceName = name;
  sourceCallback = std::move(callback);
  // Cleared under the same lock, so each setSource call allows one new notification, even for an
  // unchanged name.
  sourceNotified = false;
}

void VideoBoxBD::PaintBkColor(IRenderContext* render) {
  if (!picture_.shows()) Box::PaintBkColor(render);
}

void VideoBoxBD::paintFrame(IRenderContext* render, const UiRect& rcPaint) {
  if (!GetPos().Intersects(rcPaint)) return;
  Box::Paint(render, rcPaint);
  picture_.paint(render, GetPos());
}

// The window box: 720 x 1280 from the library into a buffer that starts at 720 x 1080 and grows
// with headroom.
VideoBoxBDEx::VideoBoxBDEx() {
  picture_.reserve(720, 1080);
  video::refreshPrimaryScreen();
  setDstFormat(-1, 720, 1280, 1);
}

// The queue's tasks use the picture of the base: they end before it goes.
VideoBoxBDEx::~VideoBoxBDEx() {
  frameQueue.stop();
  frameQueue.join();
}

void VideoBoxBDEx::SetPos(UiRect rc) {
  VideoBoxBD::SetPos(rc);
  video::refreshPrimaryScreen();
}

void VideoBoxBDEx::SetWindow(Window* window, Box* parent, bool init) {
  VideoBoxBD::SetWindow(window, parent, init);
  // Both SetWindow overloads must record the window, because onOrientationChanged picks its
  // receiver from holder.
  holder.store(window);
}

void VideoBoxBDEx::SetWindow(Window* window) {
  VideoBoxBD::SetWindow(window);
  holder.store(window);
}

void VideoBoxBDEx::updateBitmap() {
  if (!havePic()) return;
  // The task carries no pixels: it reads the picture when it runs, which may be a newer one than
  // the frame that posted it.
  frameQueue.post([this] { convertFrame(); });
}

void VideoBoxBDEx::convertFrame() {
  // Held to the end of the function, so an onFirstFrame call also runs under it and must not wait
  // for a thread that needs the picture.
  const auto held = picture_.hold();
  const UiSize screen = video::primaryScreen();
  const BufferRule rule = [screen](BitmapBuf& buf, UiSize need) { return growingBuffer(buf, need, screen); };
  if (!convertFrameBuffer(rule)) return;
  Invalidate();
  if (!firstFrameSeen.exchange(true) && onFirstFrame) onFirstFrame();
}

void VideoBoxBDEx::onOrientationChanged(int orientation) {
  // In the Baidu phone window the window turns itself; elsewhere the session is told.
  Window* window = holder.load();
  auto* owner = dynamic_cast<VideoWindow*>(window);
  // A null window makes the cast give null, so testing owner first also protects the call on
  // window.
  if (owner && window->GetWindowClassName() == L"PadFormBD") {
    owner->onScreenRotation(orientation);
    return;
  }
  tellSession(orientation);
}

}  // namespace ui
