/*
 * A Bitmap keeps its pixels either as a borrowed pointer or in its own buffer, and the own buffer
 * wins when both could apply. Constructors report failure through a status that later operations
 * test before reading pixels. RotateFlip writes a turned copy and moves the bitmap onto it,
 * GetHBITMAP copies the pixels into a GDI bitmap and blends transparency away, and Graphics passes
 * them to win::PaintPixels with their row order and alpha flag. File pixels are stored
 * premultiplied, which both ways out rely on.
 */
#include "platform/win/gdiplus.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libyuv/rotate_argb.h>

#include <cstring>
#include <filesystem>
#include <limits>

#include "platform/win/wide_text.h"

namespace Gdiplus {
namespace {

// Gives null instead of throwing when memory is short, so callers can report OutOfMemory. The
// contents start uninitialised.
std::unique_ptr<std::uint8_t[]> allocate(int width, int height) {
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(width) * height * 4]);
}

}  // namespace

Bitmap::Bitmap(const win::BITMAPINFO* info, void* bits) {
  if (!info || !bits || info->bmiHeader.biBitCount != 32 || info->bmiHeader.biCompression != win::BI_RGB ||
      info->bmiHeader.biWidth <= 0 || info->bmiHeader.biHeight == 0 ||
      info->bmiHeader.biHeight == std::numeric_limits<std::int32_t>::min()) {
    status_ = InvalidParameter;
    return;
  }
  width_ = info->bmiHeader.biWidth;
  height_ = info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
  bottomUp_ = info->bmiHeader.biHeight > 0;
  external_ = static_cast<const std::uint8_t*>(bits);
}

Bitmap::Bitmap(const wchar_t* file, bool) {
  if (!file) {
    status_ = InvalidParameter;
    return;
  }
  const std::string path = win::WideToUtf8(file);
  std::error_code ec;
  // Checked first so that a missing file and an undecodable one get different statuses; the
  // error_code form keeps the check from throwing.
  if (!std::filesystem::is_regular_file(path, ec)) {
    status_ = FileNotFound;
    return;
  }
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (!loaded) {
    status_ = UnknownImageFormat;
    return;
  }
  const int w = gdk_pixbuf_get_width(loaded), h = gdk_pixbuf_get_height(loaded);
  const int channels = gdk_pixbuf_get_n_channels(loaded), stride = gdk_pixbuf_get_rowstride(loaded);
  const bool hasAlpha = gdk_pixbuf_get_has_alpha(loaded);
  owned_ = allocate(w, h);
  if (!owned_ || w <= 0 || h <= 0 || channels < 3 || gdk_pixbuf_get_bits_per_sample(loaded) != 8) {
    // Width and height are still 0 here, so a failed bitmap also reports no area.
    status_ = owned_ ? UnknownImageFormat : OutOfMemory;
    owned_.reset();
    g_object_unref(loaded);
    return;
  }
  // R, G, B(, A) rows into premultiplied B, G, R, A.
  const guchar* src = gdk_pixbuf_read_pixels(loaded);
  for (int y = 0; y < h; ++y) {
    // Pixbuf rows can be padded beyond w * channels, so each row is found by the stride.
    const guchar* s = src + static_cast<std::size_t>(y) * stride;
    std::uint8_t* d = owned_.get() + static_cast<std::size_t>(y) * w * 4;
    for (int x = 0; x < w; ++x, s += channels, d += 4) {
      const unsigned a = hasAlpha ? s[3] : 255;
      // Red and blue swap places. At alpha 128 a channel of 200 becomes 200 * 128 / 255 = 100; at
      // 255 it stays as it was.
      d[0] = static_cast<std::uint8_t>(s[2] * a / 255);
      d[1] = static_cast<std::uint8_t>(s[1] * a / 255);
      d[2] = static_cast<std::uint8_t>(s[0] * a / 255);
      d[3] = static_cast<std::uint8_t>(a);
    }
  }
  g_object_unref(loaded);
  width_ = w;
  height_ = h;
  alpha_ = true;
}

Bitmap::~Bitmap() = default;

Status Bitmap::RotateFlip(RotateFlipType type) {
  if (status_ != Ok) return status_;
  // Borrowed or bottom-up pixels go on to a copy even without a turn, so success always leaves an
  // owned, top-down buffer.
  if (type == RotateNoneFlipNone && !bottomUp_ && owned_) return Ok;
  const bool turnsSideways = type == Rotate90FlipNone || type == Rotate270FlipNone;
  // A sideways turn swaps the sides: 640 x 480 becomes 480 x 640, with rows of 480 * 4 = 1920
  // bytes.
  const int w = turnsSideways ? height_ : width_, h = turnsSideways ? width_ : height_;
  auto turned = allocate(w, h);
  if (!turned) return OutOfMemory;
  const std::uint8_t* src = pixels();
  // libyuv reads a negative height as rows bottom-up.
  const int srcHeight = bottomUp_ ? -height_ : height_;
  libyuv::RotationMode mode = libyuv::kRotate0;
  if (type == Rotate90FlipNone) mode = libyuv::kRotate90;
  if (type == Rotate180FlipNone) mode = libyuv::kRotate180;
  if (type == Rotate270FlipNone) mode = libyuv::kRotate270;
  // A failure returns before any member changes, so the old picture stays in use.
  if (libyuv::ARGBRotate(src, width_ * 4, turned.get(), w * 4, width_, srcHeight, mode) != 0) return GenericError;
  owned_ = std::move(turned);
  external_ = nullptr;
  width_ = w;
  height_ = h;
  bottomUp_ = false;
  return Ok;
}

Status Bitmap::GetHBITMAP(const Color& background, win::HBITMAP* out) {
  if (!out) return InvalidParameter;
  *out = nullptr;
  if (status_ != Ok) return status_;
  // The copy comes out top-down whatever the source order, so the blend below can run straight
  // through memory.
  win::HBITMAP bitmap = win::CreateBitmapFromPixels(width_, height_, pixels(), bottomUp_);
  if (!bitmap) return OutOfMemory;
  if (alpha_) {
    win::BITMAP info;
    win::GetObject(bitmap, sizeof(info), &info);
    auto* dst = static_cast<std::uint8_t*>(info.bmBits);
    const std::uint32_t bg = background.GetValue();
    // Blue, green, red, matching the byte order in memory; the background's own alpha is not used.
    const unsigned channel[3] = {bg & 0xFF, (bg >> 8) & 0xFF, (bg >> 16) & 0xFF};
    const std::size_t count = static_cast<std::size_t>(width_) * height_;
    for (std::size_t i = 0; i < count; ++i, dst += 4) {
      const unsigned rest = 255 - dst[3];
      // The colour already carries its alpha, so only the background is scaled: 100 at alpha 128
      // over white gives 100 + 255 * 127 / 255 = 227. A premultiplied channel is at most its
      // alpha, so the sum stays within 255.
      for (int c = 0; c < 3; ++c) dst[c] = static_cast<std::uint8_t>(dst[c] + channel[c] * rest / 255);
      dst[3] = 255;
    }
  }
  *out = bitmap;
  return Ok;
}

Status Graphics::DrawImage(Bitmap* bitmap, int x, int y, int width, int height) {
  if (!bitmap) return InvalidParameter;
  if (bitmap->GetLastStatus() != Ok) return bitmap->GetLastStatus();
  cairo_t* cr = win::CairoOfDC(hdc_);
  // A memory DC has no cairo context, so drawing onto one is refused.
  if (!cr) return InvalidParameter;
  win::PaintPixels(cr, bitmap->pixels(), static_cast<int>(bitmap->GetWidth()), static_cast<int>(bitmap->GetHeight()),
                   bitmap->bottomUp(), bitmap->hasAlpha(), x, y, width, height, true);
  return Ok;
}

}  // namespace Gdiplus
