/*
 * Paints a simulated phone's screen with cairo from a ScreenState, keeping no state between calls.
 * Drawing works in the phone's own pixels, 720 by 1280 or turned, and drawScreen scales these to
 * the target, so one layout serves streams of different sizes. Later fills cover earlier ones:
 * background, tiles, text, camera picture, audio meter, then the touch traces on top.
 */
#include "service/phones/phone_screen.h"

#include <cairo.h>

#include <chrono>
#include <ctime>

#include "service/cairo_text.h"

namespace service::phones {
namespace {

const Rgb kPalette[] = {{255, 32, 32}, {32, 224, 32}, {32, 64, 255}, {255, 208, 0}, {224, 32, 224}};

void fill(cairo_t* cr, double r, double g, double b, double x, double y, double w, double h) {
  cairo_set_source_rgb(cr, r, g, b);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
}

void text(cairo_t* cr, double x, double y, double size, const std::string& s) {
  cairo_set_source_rgb(cr, 0.92, 0.92, 0.95);
  drawText(cr, x, y, size, s);
}

std::string clock() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[16];
  std::strftime(buf, sizeof(buf), "%H:%M:%S", &local);
  return buf;
}

void drawStill(cairo_t* cr, double w, double h) {
  const double bars[][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                            {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
  // Bars overlap by one pixel so that scaling leaves no seam: at w = 720 the first ends at 91 and
  // the second paints over it from 90.
  for (int i = 0; i < 8; ++i) fill(cr, bars[i][0], bars[i][1], bars[i][2], w * i / 8, 0, w / 8 + 1, h);
}

}  // namespace

Rgb traceColour(int pointerId) {
  int n = static_cast<int>(std::size(kPalette));
  // The second modulo keeps negative ids in range: with five colours, id -1 gives 4 and id 7 gives
  // 2.
  return kPalette[((pointerId % n) + n) % n];
}

int screenWidth(const ScreenState& s) {
  return s.rotation == 90 || s.rotation == 270 ? kScreenHeight : kScreenWidth;
}
int screenHeight(const ScreenState& s) {
  return s.rotation == 90 || s.rotation == 270 ? kScreenWidth : kScreenHeight;
}

void drawScreen(cairo_t* cr, int width, int height, const ScreenState& s, std::int64_t nowMs) {
  const double w = screenWidth(s), h = screenHeight(s);
  cairo_save(cr);
  cairo_scale(cr, width / w, height / h);
  if (s.still) {
    drawStill(cr, w, h);
    cairo_restore(cr);
    return;
  }
  fill(cr, 0.12, 0.13, 0.19, 0, 0, w, h);
  fill(cr, 0.05, 0.05, 0.08, 0, 0, w, 56);
  text(cr, 24, 40, 30, clock());
  text(cr, 24, 110, 36, s.padName);
  text(cr, 24, 156, 28, s.padCode);

  // App tiles: four to a row.
  const double tile = (w - 5 * 24) / 4;
  const double tileColours[][3] = {{0.9, 0.5, 0.2}, {0.2, 0.6, 0.9}, {0.3, 0.8, 0.5}, {0.8, 0.3, 0.6}};
  for (int i = 0; i < 8; ++i) {
    const double* c = tileColours[i % 4];
    fill(cr, c[0], c[1], c[2], 24 + (i % 4) * (tile + 24), 190 + (i / 4) * (tile + 24), tile, tile);
  }
  double y = 190 + 2 * (tile + 24) + 40;
  text(cr, 24, y, 28, "key: " + s.lastKey);
  text(cr, 24, y + 44, 28, "text: " + s.typed);
  text(cr, 24, y + 88, 28, "clipboard: " + s.clipboard);
  text(cr, 24, y + 132, 24, s.notice);

  if (s.cameraWidth > 0 && !s.camera.empty()) {
    // The surface borrows the camera buffer, and cairo only reads it as a source, hence the
    // const_cast. The buffer must hold cameraWidth * cameraHeight * 4 bytes with no row padding.
    cairo_surface_t* pic = cairo_image_surface_create_for_data(
        const_cast<unsigned char*>(s.camera.data()), CAIRO_FORMAT_RGB24, s.cameraWidth,
        s.cameraHeight, s.cameraWidth * 4);
    const double bx = kCameraBox.left * w, by = kCameraBox.top * h;
    const double bw = (kCameraBox.right - kCameraBox.left) * w;
    const double bh = (kCameraBox.bottom - kCameraBox.top) * h;
    cairo_save(cr);
    cairo_translate(cr, bx, by);
    // Width and height scale separately, so the picture fills the box whatever its shape.
    cairo_scale(cr, bw / s.cameraWidth, bh / s.cameraHeight);
    cairo_set_source_surface(cr, pic, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(pic);
  }

  // Audio meter along the bottom.
  fill(cr, 0.2, 0.2, 0.25, 24, h - 60, w - 48, 24);
  // A peak above 1 is clipped so that the bar stays inside its track.
  fill(cr, 0.2, 0.9, 0.4, 24, h - 60, (w - 48) * std::min(1.0f, s.audioPeak), 24);

  for (const auto& t : s.traces) {
    std::int64_t age = nowMs - t.atMs;
    // nowMs may have been read before the state was taken, so a trace can be newer than it; the
    // next picture shows that one. At 1250 ms a trace has alpha 0.5, at 1500 it is gone.
    if (age < 0 || age >= kTraceLifeMs) continue;
    // Solid for a second, so that a late frame still shows it, then fading out.
    double alpha = age < 1000 ? 1.0 : 1.0 - double(age - 1000) / (kTraceLifeMs - 1000);
    Rgb c = traceColour(t.pointerId);
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
    cairo_arc(cr, t.x, t.y, kTraceRadius, 0, 6.2832);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

}  // namespace service::phones
