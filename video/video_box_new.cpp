/*
 * Turns frames into a DIB section that the paint step blits. A box hands 4-byte pixels to show,
 * which scales them, turns them if needed and copies them into the DIB; Invalidate then leads to
 * paintFrame, where paint blits it. Raw frames go straight to show, while compressed ones are
 * first decoded to B, G, R, 255, on the caller's thread or on the worker that empties the queue.
 * The box lock guards picture and DIB between the converting and painting threads; the queue has
 * its own lock, released before decoding starts.
 */
#include "video/video_box_new.h"

#include <libyuv/rotate_argb.h>
#include <libyuv/scale_argb.h>
#include <stb/stb_image.h>

#include <climits>
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "video/frame_bitmap.h"

namespace ui {

namespace {

// A phone's preview picture is decoded at the size its header declares, whatever the data
// holds; beyond these bounds (those of a phone's screenshot) nothing is allocated for it.
constexpr int kMaxPictureSide = 8192;
// 16,777,216 pixels. Both bounds apply: 8192 x 2048 just passes, 8192 x 4096 has an allowed side
// but too many pixels.
constexpr std::int64_t kMaxPicturePixels = 4096LL * 4096;

}  // namespace

SinkPicture::~SinkPicture() {
  std::lock_guard<std::recursive_mutex> hold(boxMutex);
  if (dib) win::DeleteObject(dib);
}

// The frame is scaled in its own orientation and turned afterwards. In a 300 x 200 box, an upright
// frame (r 0) scales to 200 x 300; with portrait 0 it is then turned by 270 degrees into 300 x
// 200, with portrait 1 it stays as it is. A rotation other than 270 is fitted like 0, but only 0
// and 270 are ever turned.
SinkPicture::Result SinkPicture::show(const std::uint8_t* pixels, int w, int h, int r, int portrait, UiSize box) {
  if (!pixels || w <= 0 || h <= 0 || box.cx <= 0 || box.cy <= 0) return Result::kDropped;
  const int shortSide = std::min(box.cx, box.cy), longSide = std::max(box.cx, box.cy);
  const int sw = r == 270 ? longSide : shortSide, sh = r == 270 ? shortSide : longSide;
  const libyuv::RotationMode mode = r == 0 && portrait == 0     ? libyuv::kRotate270
                                    : r == 270 && portrait == 1 ? libyuv::kRotate90
                                                                : libyuv::kRotate0;
  // A quarter turn swaps the sides, so the final picture is sh x sw.
  const std::uint32_t pw = mode == libyuv::kRotate0 ? sw : sh, ph = mode == libyuv::kRotate0 ? sh : sw;

  std::lock_guard<std::recursive_mutex> hold(boxMutex);
  // The kept frame and DIB section are refilled in place: new ones only for a new size, or a new
  // frame while someone still holds the last one.
  if (!frame || frame.use_count() > 1 || frame->width != pw || frame->height != ph) {
    // Made aside first: if its pixels are missing, the previous frame and DIB stay paintable.
    auto made = std::make_shared<VideoFrame>(pw, ph);
    if (!made->data) return Result::kDropped;
    frame = std::move(made);
  }
  if (mode == libyuv::kRotate0) {
    libyuv::ARGBScale(pixels, w * 4, w, h, frame->data, sw * 4, sw, sh, libyuv::kFilterLinear);
  } else {
    scaled.resize(static_cast<std::size_t>(sw) * sh * 4);
    libyuv::ARGBScale(pixels, w * 4, w, h, scaled.data(), sw * 4, sw, sh, libyuv::kFilterLinear);
    // The target stride is sh * 4 because a turned row is as long as the scaled picture is high.
    libyuv::ARGBRotate(scaled.data(), sw * 4, frame->data, sh * 4, sw, sh, mode);
  }
  // A missing DIB also leads here, so a failed creation is tried again with the next picture, even
  // at the same size.
  if (!dib || dibWidth != pw || dibHeight != ph) {
    if (dib) win::DeleteObject(dib);
    dibBits = nullptr;
    dibWidth = pw;
    dibHeight = ph;
    win::BITMAPINFO info;
    info.bmiHeader.biSize = sizeof(win::BITMAPINFOHEADER);
    info.bmiHeader.biWidth = static_cast<std::int32_t>(pw);
    // A negative height makes the DIB top-down, the row order of the frame. With 32 bits a pixel
    // its rows have no padding, so one memcpy fills it.
    info.bmiHeader.biHeight = -static_cast<std::int32_t>(ph);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = win::BI_RGB;
    dib = win::CreateDIBSection(nullptr, &info, win::DIB_RGB_COLORS, &dibBits, nullptr, 0);
    if (!dib) return Result::kNoDib;
  }
  std::memcpy(dibBits, frame->data, static_cast<std::size_t>(pw) * ph * 4);
  return Result::kShown;
}

// The lock is held through the blit, so that a converting thread can't delete or refill the DIB
// meanwhile.
void SinkPicture::paint(IRenderContext* render, const UiRect& item, Box& owner) {
  std::lock_guard<std::recursive_mutex> hold(boxMutex);
  if (!dib || !frame) return;
  // Once: the placeholder stays visible while it fades, and a second call would start over.
  auto* placeholder = dynamic_cast<Box*>(owner.FindSubControl(L"box_default"));
  if (!placeholderHidden && placeholder) {
    placeholderHidden = true;
    placeholder->SetFadeVisible(false);
  }
  paintBitmap(render, item, dib, {static_cast<int>(frame->width), static_cast<int>(frame->height)}, win::HALFTONE);
}

// Shares the frame without copying it. While the caller keeps it, show sees a use count above 1
// and makes a new frame, so the caller's pixels don't change.
std::shared_ptr<VideoFrame> SinkPicture::current() const {
  std::lock_guard<std::recursive_mutex> hold(boxMutex);
  return dib ? frame : nullptr;
}

void VideoBoxNew::SetPos(UiRect rc) {
  Box::SetPos(rc);
  // Taken after the base call, so that the converting threads get the position the base settled
  // on.
  area.set(GetPos());
}

void VideoBoxNew::onFrame(const std::shared_ptr<VideoFrame>& frame) {
  if (!frame) return;
  // The buffer must hold every pixel that the scaler will read: 1280 x 720 needs 3,686,400 bytes.
  // The cast makes the product 64-bit.
  if (frame->size < static_cast<std::uint64_t>(frame->width) * frame->height * 4) return;
  if (picture_.show(frame->data, static_cast<int>(frame->width), static_cast<int>(frame->height), frame->rotation,
                    portrait.load(), area.size()) == SinkPicture::Result::kDropped) {
    return;
  }
  try {
    Invalidate();
  } catch (...) {
    // The exception ends here instead of reaching the delivering thread; the new picture is
    // already stored.
    kavo::debug("VideoBoxNew::onFrame Invalidate abnormal");
  }
}

void VideoBoxNew::paintFrame(IRenderContext* render, const UiRect& rcPaint) {
  if (!GetPos().Intersects(rcPaint)) return;
  Box::Paint(render, rcPaint);
  picture_.paint(render, GetPos(), *this);
}

VideoBoxTX::VideoBoxTX() : worker([this] { decodeLoop(); }) {}

// The flag changes under the queue lock so that the worker can't miss it between its check and its
// wait. The join must come before the members it uses are destroyed.
VideoBoxTX::~VideoBoxTX() {
  {
    std::lock_guard<std::mutex> hold(queueMutex);
    running = false;
  }
  queueReady.notify_all();
  if (worker.joinable()) worker.join();
}

void VideoBoxTX::SetPos(UiRect rc) {
  Box::SetPos(rc);
  area.set(GetPos());
}

void VideoBoxTX::onFrame(const std::shared_ptr<VideoFrame>& frame) { decodeJpegFrame(frame); }

std::shared_ptr<VideoFrame> VideoBoxTX::acquireFrame(int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  return std::make_shared<VideoFrame>(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
}

// Doesn't wait for a decode: with three frames waiting, a fourth pushes out the oldest.
void VideoBoxTX::queueFrame(std::shared_ptr<VideoFrame> frame) {
  {
    std::lock_guard<std::mutex> hold(queueMutex);
    queue.push_back(std::move(frame));
    if (queue.size() > kMaxQueued) queue.pop_front();
  }
  queueReady.notify_one();
}

std::size_t VideoBoxTX::queuedFrames() {
  std::lock_guard<std::mutex> hold(queueMutex);
  return queue.size();
}

void VideoBoxTX::decodeLoop() {
  for (;;) {
    std::shared_ptr<VideoFrame> frame;
    {
      std::unique_lock<std::mutex> hold(queueMutex);
      queueReady.wait(hold, [this] { return !running || !queue.empty(); });
      // A stop alone doesn't end the loop: if frames still wait, the newest is decoded first.
      if (!running && queue.empty()) return;
      // Only the newest picture is worth decoding.
      while (queue.size() > 1) queue.pop_front();
      frame = std::move(queue.front());
      queue.pop_front();
    }
    if (frame) decodeJpegFrame(frame);
  }
}

// Can run on the delivering thread and the worker at once; the pixel buffers are local, and the
// shared picture is changed only under the box lock.
void VideoBoxTX::decodeJpegFrame(std::shared_ptr<VideoFrame> frame) {
  if (!frame) return;
  // stb_image takes the length as an int, hence the upper bound.
  if (!frame->data || frame->size == 0 || frame->size > static_cast<std::uint32_t>(INT_MAX)) {
    kavo::error("JPG data is invalid");
    return;
  }
  int w = 0, h = 0, channels = 0;
  // Reads only the header, before anything is allocated for the pixels. If that fails, the full
  // decode below reports the reason.
  if (stbi_info_from_memory(frame->data, static_cast<int>(frame->size), &w, &h, &channels) &&
      (w > kMaxPictureSide || h > kMaxPictureSide || std::int64_t{w} * h > kMaxPicturePixels)) {
    kavo::error("JPG size is too large: {}x{}", w, h);
    return;
  }
  // Three components whatever the file holds (grey, grey with alpha, colour with alpha).
  stbi_uc* rgb = stbi_load_from_memory(frame->data, static_cast<int>(frame->size), &w, &h, &channels, 3);
  if (!rgb) {
    kavo::error("Failed to decode JPG: {}", stbi_failure_reason() ? stbi_failure_reason() : "");
    return;
  }
  if (w <= 0 || h <= 0) {
    stbi_image_free(rgb);
    return;
  }
  // R, G, B into B, G, R, 255.
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(w) * h * 4);
  const std::size_t count = static_cast<std::size_t>(w) * h;
  for (std::size_t i = 0; i < count; ++i) {
    bgra[i * 4] = rgb[i * 3 + 2];
    bgra[i * 4 + 1] = rgb[i * 3 + 1];
    bgra[i * 4 + 2] = rgb[i * 3];
    bgra[i * 4 + 3] = 255;
  }
  stbi_image_free(rgb);
  // The orientation comes from the decoded shape, not from the frame's rotation: 720 x 1280 counts
  // as 0, 1280 x 720 and a square as 270.
  const SinkPicture::Result shown = picture_.show(bgra.data(), w, h, h > w ? 0 : 270, portrait.load(), area.size());
  if (shown == SinkPicture::Result::kNoDib) {
    kavo::debug("CreateDIBSection fail error ={}", win::GetLastError());
    return;
  }
  if (shown != SinkPicture::Result::kShown) return;
  Invalidate();
  // Test and set happen under one lock, so that of two decoding threads only one sees the first
  // picture.
  const bool first = picture_.locked([this] {
    const bool was = firstFrameSeen;
    firstFrameSeen = true;
    return !was;
  });
  // Runs after the box lock is released. The flag is already set, so a callback assigned later
  // isn't called.
  if (first && onFirstFrame) onFirstFrame();
}

void VideoBoxTX::paintFrame(IRenderContext* render, const UiRect& rcPaint) {
  // Outside the dirty area nothing is drawn; otherwise the skin goes first and the picture over
  // it.
  if (!GetPos().Intersects(rcPaint)) return;
  Box::Paint(render, rcPaint);
  picture_.paint(render, GetPos(), *this);
}

}  // namespace ui
