#include "service/cairo_text.h"

#include <cairo.h>

#include <mutex>

namespace service {

void drawText(cairo_t* cr, double x, double y, double size, const std::string& s, bool centre) {
  static std::mutex lock;
  std::lock_guard<std::mutex> held(lock);
  // The restore drops the context's hold on the scaled font while the lock is still held.
  cairo_save(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, size);
  if (centre) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, s.c_str(), &extents);
    x -= extents.width / 2 + extents.x_bearing;
    y -= extents.height / 2 + extents.y_bearing;
  }
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, s.c_str());
  cairo_restore(cr);
}

}  // namespace service
