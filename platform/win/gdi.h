#pragma once
// GDI as the video controls use it: 32-bit DIB sections (top-down and bottom-up), memory device
// contexts, and BitBlt/StretchBlt onto the kit's cairo drawing. A BI_RGB pixel is B, G, R and an
// ignored byte in memory, which is cairo's RGB24 on this platform, so a DIB section is a cairo
// image surface over its own bits.
//
// Objects and DCs may be made and deleted on any thread; one object is used by one thread at a
// time (its owner's lock sees to that). A DC made over a cairo context is used on the thread that
// paints with that context.
#include <cstdint>

#include "platform/win/last_error.h"

typedef struct _cairo cairo_t;

namespace win {

struct GdiObject;
struct GdiDc;
using HGDIOBJ = GdiObject*;
using HBITMAP = GdiObject*;
using HDC = GdiDc*;

struct BITMAPINFOHEADER {
  std::uint32_t biSize = 0;
  std::int32_t biWidth = 0;
  std::int32_t biHeight = 0;  // positive: rows bottom-up; negative: top-down
  std::uint16_t biPlanes = 0;
  std::uint16_t biBitCount = 0;
  std::uint32_t biCompression = 0;
  std::uint32_t biSizeImage = 0;
  std::int32_t biXPelsPerMeter = 0;
  std::int32_t biYPelsPerMeter = 0;
  std::uint32_t biClrUsed = 0;
  std::uint32_t biClrImportant = 0;
};

struct RGBQUAD {
  std::uint8_t rgbBlue, rgbGreen, rgbRed, rgbReserved;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1] = {};
};

struct BITMAP {
  std::int32_t bmType = 0;
  std::int32_t bmWidth = 0;
  std::int32_t bmHeight = 0;
  std::int32_t bmWidthBytes = 0;
  std::uint16_t bmPlanes = 0;
  std::uint16_t bmBitsPixel = 0;
  void* bmBits = nullptr;
};

inline constexpr std::uint32_t BI_RGB = 0;
inline constexpr unsigned DIB_RGB_COLORS = 0;
inline constexpr std::uint32_t SRCCOPY = 0x00CC0020;
inline constexpr int COLORONCOLOR = 3;
inline constexpr int HALFTONE = 4;

// A 32-bit BI_RGB DIB section with zeroed bits; bits receives their address. Only 32 bits per
// pixel, one plane and BI_RGB are supported; anything else, or a size without area, fails with
// null and ERROR_INVALID_PARAMETER. The hdc, section and offset arguments are ignored.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, unsigned usage, void** bits, void* section,
                         std::uint32_t offset);
// A top-down 32-bit bitmap holding a copy of width * height pixels (rows of width * 4 bytes, top
// row first, or bottom row first when bottomUp); zeroed when pixels is null. The layer's GDI+
// makes its HBITMAPs this way.
HBITMAP CreateBitmapFromPixels(int width, int height, const std::uint8_t* pixels, bool bottomUp = false);
bool DeleteObject(HGDIOBJ object);
// Fills a BITMAP for a bitmap handle; returns the bytes written (0 for another object).
int GetObject(HGDIOBJ object, int size, void* out);

// A DC that draws onto the cairo context (the kit's render context while it paints); it does
// not own the context. Release it with DeleteDC before the paint ends.
HDC CreateDCFromCairo(cairo_t* cr);
// A memory DC; it draws nothing itself, it lends its selected bitmap to blits.
HDC CreateCompatibleDC(HDC hdc);
bool DeleteDC(HDC hdc);
// The cairo context a DC from CreateDCFromCairo draws onto; null for a memory DC.
cairo_t* CairoOfDC(HDC hdc);
// Selects a bitmap into a memory DC and returns the one it held (null the first time).
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
// HALFTONE filters when stretching, COLORONCOLOR keeps whole pixels; returns the previous mode.
int SetStretchBltMode(HDC hdc, int mode);
bool BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, std::uint32_t rop);
bool StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, int sw, int sh,
                std::uint32_t rop);

// Live objects and DCs of this layer (GetGuiResources counts them).
unsigned LiveGdiObjectCount();

// Draws a DIB-like picture (32-bit rows) onto a cairo context; the layer's GDI+ paints with it.
// alpha true blends the picture's premultiplied alpha, false takes every pixel as opaque.
void PaintPixels(cairo_t* cr, const std::uint8_t* pixels, int width, int height, bool bottomUp, bool alpha,
                 double x, double y, double destWidth, double destHeight, bool smooth);

}  // namespace win
