#pragma once
// GDI+ as the video controls use it: a bitmap over the caller's 32-bit pixels (read in place, not
// copied), or loaded from a picture file; turned in quarter turns; handed out as a GDI bitmap;
// drawn stretched onto a DC. One bitmap is used by one thread at a time.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/win/gdi.h"

namespace Gdiplus {

enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  FileNotFound = 10,
  UnknownImageFormat = 13,
};

// Clockwise quarter turns.
enum RotateFlipType {
  RotateNoneFlipNone = 0,
  Rotate90FlipNone = 1,
  Rotate180FlipNone = 2,
  Rotate270FlipNone = 3,
};

class Color {
 public:
  explicit Color(std::uint32_t argb = 0xFF000000) : argb_(argb) {}
  std::uint32_t GetValue() const { return argb_; }

 private:
  std::uint32_t argb_;
};

class Bitmap {
 public:
  // Over bits laid out as the 32-bit BI_RGB header says (rows bottom-up for a positive height);
  // the bits must outlive the bitmap or its next RotateFlip, whichever comes first. Any other
  // header gives a bitmap with the status InvalidParameter.
  Bitmap(const win::BITMAPINFO* info, void* bits);
  // A picture file (PNG, JPEG, BMP, GIF...), with its transparency; useIcm is accepted and
  // ignored. A file that cannot be read gives a bitmap that draws nothing.
  Bitmap(const wchar_t* file, bool useIcm = false);
  ~Bitmap();
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;

  Status GetLastStatus() const { return status_; }
  unsigned GetWidth() const { return static_cast<unsigned>(width_); }
  unsigned GetHeight() const { return static_cast<unsigned>(height_); }
  // Turns the pixels into a buffer of the bitmap's own, rows top-down.
  Status RotateFlip(RotateFlipType type);
  // A new top-down GDI bitmap of the picture over the background colour; the caller deletes it.
  Status GetHBITMAP(const Color& background, win::HBITMAP* out);

  // For drawing: the pixel rows, first row in memory, and how to read them.
  const std::uint8_t* pixels() const { return owned_ ? owned_.get() : external_; }
  bool bottomUp() const { return bottomUp_; }
  bool hasAlpha() const { return alpha_; }

 private:
  Status status_ = Ok;
  int width_ = 0;
  int height_ = 0;
  bool bottomUp_ = false;
  bool alpha_ = false;  // premultiplied B, G, R, A (files); else B, G, R, ignored
  const std::uint8_t* external_ = nullptr;
  std::unique_ptr<std::uint8_t[]> owned_;
};

class Graphics {
 public:
  explicit Graphics(win::HDC hdc) : hdc_(hdc) {}
  // The whole picture stretched onto the rectangle, smoothly, without keeping its aspect.
  Status DrawImage(Bitmap* bitmap, int x, int y, int width, int height);

 private:
  win::HDC hdc_;
};

}  // namespace Gdiplus
