/*
 * Paints decoded pictures into an X11 window through cairo, stretching each one to the window's
 * current size. The display connection and the surface are opened by the first draw and kept for
 * later ones; a failed opening skips that picture and is tried again at the next.
 */
#include "platform/vendor/volcano/native_canvas.h"

#include "platform/vendor/link/h264_decoder.h"

#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <cairo.h>

namespace volcano {

struct NativeCanvas::State {
  Window window = 0;
  Display* display = nullptr;
  cairo_surface_t* surface = nullptr;
  ~State() {
    // The surface draws through the display connection, so it goes first.
    if (surface) cairo_surface_destroy(surface);
    if (display) XCloseDisplay(display);
  }
  bool open() {
    if (surface) return true;
    if (!display) display = XOpenDisplay(nullptr);
    if (!display) return false;
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, window, &a)) return false;
    surface = cairo_xlib_surface_create(display, window, a.visual, a.width, a.height);
    return surface != nullptr;
  }
};

NativeCanvas::NativeCanvas(std::uint64_t window) : state_(std::make_unique<State>()) {
  state_->window = static_cast<Window>(window);
}

NativeCanvas::~NativeCanvas() = default;

void NativeCanvas::draw(const phonelink::Picture& p) {
  if (!state_->open()) return;
  XWindowAttributes a;
  if (!XGetWindowAttributes(state_->display, state_->window, &a)) return;
  cairo_xlib_surface_set_size(state_->surface, a.width, a.height);
  cairo_surface_t* pic = cairo_image_surface_create_for_data(const_cast<unsigned char*>(p.bgra.data()),
                                                             CAIRO_FORMAT_RGB24, p.width, p.height, p.stride);
  cairo_t* cr = cairo_create(state_->surface);
  // The axes scale separately: a 720x1280 picture in a 360x1280 window gets 0.5 and 1.0, so its
  // shape is not kept.
  cairo_scale(cr, double(a.width) / p.width, double(a.height) / p.height);
  cairo_set_source_surface(cr, pic, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(pic);
  cairo_surface_flush(state_->surface);
  XFlush(state_->display);
}

}  // namespace volcano
