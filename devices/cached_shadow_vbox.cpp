/*
 * Paints a box shadow from a cached bitmap instead of blurring it at each paint. PaintShadow has
 * buildShadowCache render the shadow once with cairo, then drawCachedShadow stretches that bitmap
 * over the present box in eight pieces around an undrawn centre. When either step returns false,
 * the base class paints the shadow directly. The object owns the surface, and the key fields
 * record the settings it was rendered with.
 */
#include "devices/cached_shadow_vbox.h"

#include <cairo.h>

#include <algorithm>

#include "platform/kit/global_manager.h"

namespace ui {

namespace {

// A scale that is not positive is replaced by 100.
int currentDpi() {
  const int scale = DpiManager::GetInstance()->GetScale();
  return scale > 0 ? scale : 100;
}

}  // namespace

CachedShadowVBox::~CachedShadowVBox() {
  if (surface_) cairo_surface_destroy(surface_);
}

// The box size is left out on purpose: a resized box reuses the bitmap, because only the stretched
// middle parts depend on the size.
bool CachedShadowVBox::cacheValid(const BoxShadow& shadow, UiColor colour, int dpi) const {
  return surface_ && keyRound_ == GetBorderRound() && keyBlurRadius_ == shadow.blur_radius &&
         keyBlurSize_ == shadow.blur_size && keySpreadSize_ == shadow.spread_size && keyColour_ == colour &&
         keyExclude_ == shadow.exclude && keyDpi_ == dpi;
}

void CachedShadowVBox::PaintShadow(IRenderContext* render) {
  const BoxShadow& shadow = GetBoxShadow();
  if (shadow.color == 0) return;
  if (buildShadowCache(shadow.color)) {
    UiRect dest = GetPos();
    dest.Offset(shadow.offset.x, shadow.offset.y);
    // Grows the box by the blur on each side, matching the bitmap, which is wider and higher than
    // the box by two blur sizes.
    dest.Inflate({shadow.blur_size, shadow.blur_size, shadow.blur_size, shadow.blur_size});
    if (drawCachedShadow(render, dest)) return;
  }
  VBox::PaintShadow(render);
}

bool CachedShadowVBox::buildShadowCache(UiColor colour) {
  const BoxShadow& shadow = GetBoxShadow();
  const int dpi = currentDpi();
  if (cacheValid(shadow, colour, dpi)) return true;
  const int w = GetPos().GetWidth();
  const int h = GetPos().GetHeight();
  const int b = shadow.blur_size;
  if (w <= 0 || h <= 0 || b <= 0 || colour == 0) return false;
  const int W = w + 2 * b;
  const int H = h + 2 * b;
  if (W <= 2 || H <= 2) return false;
  const UiSize round = GetBorderRound();
  const int rx = round.cx >= 2 ? round.cx : 1;
  const int ry = round.cy >= 2 ? round.cy : 1;
  const int r = shadow.blur_radius > 0 ? shadow.blur_radius : 0;
  // A corner slice must hold the blur, the rounding and the margin, so that only uniform edge is
  // stretched. The cap leaves at least one middle pixel. With W = 120, r = 8, rx = 4 and b = 10
  // the slice is min(24, 59) = 24, leaving 72 pixels of middle.
  const int sliceWidth = std::min(r + rx + b + 2, (W - 1) / 2);
  const int sliceHeight = std::min(r + b + ry + 2, (H - 1) / 2);
  if (sliceWidth <= 0 || sliceHeight <= 0) return false;

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return false;
  }
  cairo_t* cr = cairo_create(surface);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  {
    // The inner block ends the context's life before cairo_destroy releases the cr it draws on.
    auto context = CreateRenderContext(cr);
    BoxShadow local = shadow;
    local.color = colour;
    // The offset stays out of the bitmap because PaintShadow already applies it to the
    // destination; keeping it here would shift the shadow twice.
    local.offset = {};
    context->DrawBoxShadow({b, b, w + b, h + b}, round, local);
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);

  // The old surface is given up only once the new one is complete, so a failed build leaves the
  // earlier bitmap and its key consistent.
  if (surface_) cairo_surface_destroy(surface_);
  surface_ = surface;
  cachedWidth_ = W;
  cachedHeight_ = H;
  sliceWidth_ = sliceWidth;
  sliceHeight_ = sliceHeight;
  keyRound_ = round;
  keyBlurRadius_ = shadow.blur_radius;
  keyBlurSize_ = shadow.blur_size;
  keySpreadSize_ = shadow.spread_size;
  keyColour_ = colour;
  keyExclude_ = shadow.exclude;
  keyDpi_ = dpi;
  ++renderCount_;
  return true;
}

bool CachedShadowVBox::drawCachedShadow(IRenderContext* render, const UiRect& dest) {
  if (!render || !surface_ || sliceWidth_ < 1 || sliceHeight_ < 1) return false;
  const int s = sliceWidth_;
  const int t = sliceHeight_;
  // Below two slices in either direction the corners would overlap, and the base class paints
  // instead.
  if (dest.GetWidth() < 2 * s || dest.GetHeight() < 2 * t) return false;
  cairo_t* cr = render->GetCairo();
  if (!cr) return false;
  const int W = cachedWidth_;
  const int H = cachedHeight_;
  const int dw = dest.GetWidth();
  const int dh = dest.GetHeight();
  struct Piece {
    // The target rectangle on the screen, then the source rectangle in the bitmap.
    int dx, dy, dw, dh, sx, sy, sw, sh;
  };
  const Piece pieces[] = {
      {dest.left, dest.top, s, t, 0, 0, s, t},
      {dest.left + s, dest.top, dw - 2 * s, t, s, 0, W - 2 * s, t},
      {dest.right - s, dest.top, s, t, W - s, 0, s, t},
      {dest.left, dest.top + t, s, dh - 2 * t, 0, t, s, H - 2 * t},
      {dest.right - s, dest.top + t, s, dh - 2 * t, W - s, t, s, H - 2 * t},
      {dest.left, dest.bottom - t, s, t, 0, H - t, s, t},
      {dest.left + s, dest.bottom - t, dw - 2 * s, t, s, H - t, W - 2 * s, t},
      {dest.right - s, dest.bottom - t, s, t, W - s, H - t, s, t},
  };
  for (const Piece& p : pieces) {
    // A target exactly two slices wide has no middle; skipping it also avoids a zero scale, which
    // would put the cairo context into an error state.
    if (p.dw <= 0 || p.dh <= 0 || p.sw <= 0 || p.sh <= 0) continue;
    cairo_save(cr);
    cairo_rectangle(cr, p.dx, p.dy, p.dw, p.dh);
    cairo_clip(cr);
    cairo_translate(cr, p.dx, p.dy);
    cairo_scale(cr, static_cast<double>(p.dw) / p.sw, static_cast<double>(p.dh) / p.sh);
    // After the translation and scaling, the negative offset puts source pixel (sx, sy) on (dx,
    // dy), and the clip hides the rest of the bitmap. A 72-pixel middle drawn 144 wide is scaled
    // by 2.
    cairo_set_source_surface(cr, surface_, -p.sx, -p.sy);
    // Repeats the border pixels outward, so that scaling does not blend the bitmap's rim with
    // transparency from beyond it.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  return true;
}

}  // namespace ui
