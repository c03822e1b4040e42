#pragma once
// Cairo 1.16 shares scaled fonts between threads without guarding their glyph caches: two
// threads drawing text with the same face abort in cairo_scaled_font_destroy. The service's
// phones and pictures draw on threads of their own, so all of them draw text through this.
#include <string>

typedef struct _cairo cairo_t;

namespace service {

// Draws s in bold sans-serif of the given size with its baseline starting at (x, y); with
// centre set, (x, y) is the middle of the text's ink instead. The context keeps no font after.
void drawText(cairo_t* cr, double x, double y, double size, const std::string& s, bool centre = false);

}  // namespace service
