#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <initializer_list>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/kit/corner_clips.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/image.h"
#include "platform/kit/render.h"

namespace ui {
namespace {

// The kit's Pango objects (its font map, its context and every layout made from them) are used
// by one thread at a time: the UI thread as it measures and draws, or the kit's text thread as
// it prepares a font ahead. Whoever uses them holds the text lock. The UI thread comes first:
// while it waits, the text thread takes the lock no more.
std::mutex g_text_mutex;
std::atomic<int> g_ui_waiting{0};
thread_local int t_text_held = 0;

// The text lock, as the UI thread takes it; taken again by its holder it changes nothing.
class UiTextHold {
 public:
  UiTextHold() {
    if (t_text_held++ > 0) return;
    g_ui_waiting.fetch_add(1);
    g_text_mutex.lock();
    g_ui_waiting.fetch_sub(1);
    g_ui_waiting.notify_all();
  }
  ~UiTextHold() {
    if (--t_text_held == 0) g_text_mutex.unlock();
  }
  UiTextHold(const UiTextHold&) = delete;
  UiTextHold& operator=(const UiTextHold&) = delete;
};

// The text lock, as the text thread takes it: once the UI thread no longer waits for it.
std::unique_lock<std::mutex> TextThreadHold() {
  for (int waiting = g_ui_waiting.load(); waiting > 0; waiting = g_ui_waiting.load()) g_ui_waiting.wait(waiting);
  return std::unique_lock<std::mutex>(g_text_mutex);
}

// One Pango context for measuring and drawing, with fixed font options so that text looks
// the same on every machine and in every backend. Its font map is the kit's own, apart from
// the one GTK draws its own texts with on the UI thread, so that the text lock covers every use
// of it. With the text lock held.
PangoContext* SharedPangoContext() {
  static PangoContext* context = [] {
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* ctx = pango_font_map_create_context(map);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(ctx, options);
    cairo_font_options_destroy(options);
    return ctx;
  }();
  return context;
}

void SetColor(cairo_t* cr, UiColor c) {
  cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                        ((c >> 24) & 0xFF) / 255.0);
}

void RoundRectPath(cairo_t* cr, double x, double y, double w, double h, double rx, double ry) {
  rx = std::min(rx, w / 2);
  ry = std::min(ry, h / 2);
  if (rx <= 0 || ry <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  cairo_new_sub_path(cr);
  cairo_save(cr);
  cairo_translate(cr, x + w - rx, y + ry);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, -M_PI / 2, 0);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_translate(cr, x + w - rx, y + h - ry);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, 0, M_PI / 2);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_translate(cr, x + rx, y + h - ry);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, M_PI / 2, M_PI);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_translate(cr, x + rx, y + ry);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, M_PI, 3 * M_PI / 2);
  cairo_restore(cr);
  cairo_close_path(cr);
}

// The round corners of a rectangle given as a size (Windows takes the ellipse diameter).
void RoundRectPath(cairo_t* cr, const UiRect& rc, const UiSize& round) {
  RoundRectPath(cr, rc.left, rc.top, rc.GetWidth(), rc.GetHeight(), round.cx / 2.0, round.cy / 2.0);
}

std::atomic<std::uint64_t> g_text_measures{0};
std::atomic<std::uint64_t> g_layouts_made{0};

// font_px: the font's size at the current scale; height: the box that wrapped, ellipsised text
// must fit (0: unbounded, for measuring). With the text lock held.
PangoLayout* MakeLayout(const std::wstring& text, const FontInfo& font, int font_px, unsigned style, int width,
                        int height = 0) {
  PangoLayout* layout = pango_layout_new(SharedPangoContext());
  std::string utf8 = WideToUtf8(text);
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  PangoFontDescription* desc = pango_font_description_new();
  std::string family = WideToUtf8(font.name);
  family += family.empty() ? "WenQuanYi Micro Hei" : ",WenQuanYi Micro Hei";
  pango_font_description_set_family(desc, family.c_str());
  pango_font_description_set_absolute_size(desc, font_px * PANGO_SCALE);
  if (font.bold) pango_font_description_set_weight(desc, PANGO_WEIGHT_BOLD);
  if (font.italic) pango_font_description_set_style(desc, PANGO_STYLE_ITALIC);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  if (font.underline) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  bool single = (style & DT_SINGLELINE) || !(style & DT_WORDBREAK);
  // Pango wraps whenever it has a width, so a single line without ellipsis gets none and is
  // aligned by the caller.
  if (width > 0 && (!single || (style & DT_END_ELLIPSIS))) {
    pango_layout_set_width(layout, width * PANGO_SCALE);
    if (!single) pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    if (style & DT_END_ELLIPSIS) pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    if (single) pango_layout_set_height(layout, 0);
    // Pango's default height ellipsises every paragraph after its first line; wrapped text
    // keeps its lines and only the last one that fits the box gets the ellipsis.
    else if (style & DT_END_ELLIPSIS) pango_layout_set_height(layout, height > 0 ? height * PANGO_SCALE : G_MAXINT);
    if (style & DT_CENTER) pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    else if (style & DT_RIGHT) pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
  }
  if (style & DT_SINGLELINE) pango_layout_set_single_paragraph_mode(layout, TRUE);
  return layout;
}

class CairoRenderContext : public IRenderContext {
 public:
  explicit CairoRenderContext(cairo_t* cr) : cr_(cr) {}

  // Whoever draws on cairo directly may draw anywhere within the clip: the round clips that
  // reach into it stand until their level is undone.
  cairo_t* GetCairo() override {
    for (const CornerClips::Round* r : HeldFor(corners_.Bounds(), true)) {
      ClipRound(*r);
      corners_.Applied(r);
    }
    return cr_;
  }

  UiPoint OffsetWindowOrg(const UiPoint& offset) override {
    UiPoint old = org_;
    cairo_translate(cr_, offset.x - org_.x, offset.y - org_.y);
    org_ = offset;
    return old;
  }
  UiPoint GetWindowOrg() const override { return org_; }

  void PushClip(const UiRect& rc, const UiSize& round) override {
    cairo_save(cr_);
    cairo_rectangle(cr_, rc.left, rc.top, rc.GetWidth(), rc.GetHeight());
    cairo_clip(cr_);
    UiRect painted = rc;
    painted.Offset(org_.x, org_.y);
    corners_.PushClip(painted, round);
    // Under a turned or scaled drawing the rectangle is not the pixels' own: rounded at once.
    if (!PixelAligned()) GetCairo();
  }
  void PopClip() override {
    corners_.Pop();
    cairo_restore(cr_);
  }

  void PushAlpha(int alpha) override {
    alphas_.push_back(alpha);
    corners_.PushGroup();
    cairo_push_group(cr_);
  }
  void PopAlpha() override {
    int alpha = alphas_.empty() ? 255 : alphas_.back();
    if (!alphas_.empty()) alphas_.pop_back();
    corners_.Pop();
    cairo_pop_group_to_source(cr_);
    Clipped(Unbounded(), [&] { cairo_paint_with_alpha(cr_, alpha / 255.0); });
  }

  void FillRect(const UiRect& rc, UiColor color) override {
    Clipped(rc, [&] {
      SetColor(cr_, color);
      cairo_rectangle(cr_, rc.left, rc.top, rc.GetWidth(), rc.GetHeight());
      cairo_fill(cr_);
    });
  }
  // Only the corners of a rounded rectangle need the rasteriser's edge walk: the rest goes as
  // three pixel-aligned rectangles, which cairo fills directly, and the corners are the rounded
  // outline clipped to their squares, so that every pixel is what the outline's fill gives it.
  void FillRoundRect(const UiRect& rc, const UiSize& round, UiColor color) override {
    const UiSize corner = CornerClips::CornerSquare(rc, round);
    const int w = corner.cx;
    const int h = corner.cy;
    if (w == 0 || !PixelAligned() || 2 * w >= rc.GetWidth() || 2 * h >= rc.GetHeight() ||
        CornersMeetOtherRounds(rc, round)) {
      Clipped(rc, [&] {
        SetColor(cr_, color);
        RoundRectPath(cr_, rc, round);
        cairo_fill(cr_);
      });
      return;
    }
    SetColor(cr_, color);
    cairo_rectangle(cr_, rc.left, rc.top + h, rc.GetWidth(), rc.GetHeight() - 2 * h);
    cairo_rectangle(cr_, rc.left + w, rc.top, rc.GetWidth() - 2 * w, h);
    cairo_rectangle(cr_, rc.left + w, rc.bottom - h, rc.GetWidth() - 2 * w, h);
    cairo_fill(cr_);
    // The only round clips reaching the corners are the fill's own outline, which clips nothing
    // of it.
    cairo_save(cr_);
    cairo_rectangle(cr_, rc.left, rc.top, w, h);
    cairo_rectangle(cr_, rc.right - w, rc.top, w, h);
    cairo_rectangle(cr_, rc.left, rc.bottom - h, w, h);
    cairo_rectangle(cr_, rc.right - w, rc.bottom - h, w, h);
    cairo_clip(cr_);
    RoundRectPath(cr_, rc, round);
    cairo_fill(cr_);
    cairo_restore(cr_);
  }
  void DrawRect(const UiRect& rc, int width, UiColor color) override { DrawRoundRect(rc, {}, width, color); }
  void DrawRoundRect(const UiRect& rc, const UiSize& round, int width, UiColor color) override {
    Clipped(rc, [&] {
      SetColor(cr_, color);
      double half = width / 2.0;
      RoundRectPath(cr_, rc.left + half, rc.top + half, rc.GetWidth() - width, rc.GetHeight() - width,
                    std::max(0.0, round.cx / 2.0 - half), std::max(0.0, round.cy / 2.0 - half));
      cairo_set_line_width(cr_, width);
      cairo_stroke(cr_);
    });
  }
  void DrawLine(const UiPoint& from, const UiPoint& to, int width, UiColor color) override {
    const int reach = width + 1;
    const UiRect bounds(std::min(from.x, to.x) - reach, std::min(from.y, to.y) - reach, std::max(from.x, to.x) + reach,
                        std::max(from.y, to.y) + reach);
    Clipped(bounds, [&] {
      SetColor(cr_, color);
      cairo_set_line_width(cr_, width);
      cairo_move_to(cr_, from.x + 0.5, from.y + 0.5);
      cairo_line_to(cr_, to.x + 0.5, to.y + 0.5);
      cairo_stroke(cr_);
    });
  }

  void DrawImage(const ImageInfo& image, const UiRect& dest, const UiRect& src, const UiRect& corners,
                 int alpha) override {
    if (dest.IsRectEmpty() || src.IsRectEmpty() || alpha <= 0) return;
    Clipped(dest, [&] { DrawImageWithin(image, dest, src, corners, alpha); });
  }

  void DrawText(const std::wstring& text, const UiRect& rc, UiColor color, const std::wstring& font_id,
                unsigned style, TextLayout* keep) override {
    if (text.empty() || rc.IsRectEmpty()) return;
    Clipped(rc, [&] { DrawTextWithin(text, rc, color, font_id, style, keep); });
  }

  void DrawBoxShadow(const UiRect& rc, const UiSize& round, const BoxShadow& shadow) override {
    if (!shadow.HasShadow()) return;
    Clipped(Unbounded(), [&] { DrawBoxShadowWithin(rc, round, shadow); });
  }

 private:
  static UiRect Unbounded() {
    constexpr int kFar = 1 << 28;
    return {-kFar, -kFar, kFar, kFar};
  }

  // The held round clips are the pixels' own only while drawing maps whole pixels to whole
  // pixels.
  bool PixelAligned() const {
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    return m.xx == 1 && m.yy == 1 && m.xy == 0 && m.yx == 0 && m.x0 == std::floor(m.x0) && m.y0 == std::floor(m.y0);
  }

  // The held round clips drawing within bounds (in the current coordinates, or the painting's
  // when painted) reaches; all of them when the drawing is turned or scaled.
  std::vector<const CornerClips::Round*> HeldFor(const UiRect& bounds, bool painted) const {
    if (!PixelAligned()) return corners_.Held();
    UiRect reach = bounds;
    if (!painted) reach.Offset(org_.x, org_.y);
    return corners_.Reaching(reach);
  }

  // Where another rounded outline clips a corner of this fill, cairo gives the corner's pixels
  // differently when it is also clipped to its square: the fill then goes whole. Its own outline
  // as the clip (a box filling its background) gives the same pixels either way.
  bool CornersMeetOtherRounds(const UiRect& rc, const UiSize& round) const {
    UiRect painted = rc;
    painted.Offset(org_.x, org_.y);
    for (const CornerClips::Round* r : corners_.Reaching(painted)) {
      if (r->rc != painted || r->round != round) return true;
    }
    return false;
  }

  void ClipRound(const CornerClips::Round& r) {
    UiRect rc = r.rc;
    rc.Offset(-org_.x, -org_.y);
    RoundRectPath(cr_, rc, r.round);
    cairo_clip(cr_);
  }

  // Draws under the held round clips that drawing within bounds reaches.
  template <class Draw>
  void Clipped(const UiRect& bounds, Draw&& draw) {
    const std::vector<const CornerClips::Round*> reached = HeldFor(bounds, false);
    if (reached.empty()) {
      draw();
      return;
    }
    cairo_save(cr_);
    for (const CornerClips::Round* r : reached) ClipRound(*r);
    draw();
    cairo_restore(cr_);
  }

  void DrawImageWithin(const ImageInfo& image, const UiRect& dest, const UiRect& src, const UiRect& corners,
                       int alpha) {
    if (corners == UiRect()) {
      const bool scaled = dest.GetWidth() != src.GetWidth() || dest.GetHeight() != src.GetHeight();
      if (cairo_surface_t* copy = scaled ? image.ScaledCopy(src, {dest.GetWidth(), dest.GetHeight()}) : nullptr) {
        cairo_save(cr_);
        cairo_rectangle(cr_, dest.left, dest.top, dest.GetWidth(), dest.GetHeight());
        cairo_clip(cr_);
        cairo_set_source_surface(cr_, copy, dest.left, dest.top);
        cairo_paint_with_alpha(cr_, alpha / 255.0);
        cairo_restore(cr_);
        return;
      }
      DrawPiece(image, dest, src, alpha);
      return;
    }
    // Nine pieces: corners unscaled, edges stretched along one axis, the middle along both.
    const int sx[4] = {src.left, src.left + corners.left, src.right - corners.right, src.right};
    const int sy[4] = {src.top, src.top + corners.top, src.bottom - corners.bottom, src.bottom};
    const int dx[4] = {dest.left, dest.left + corners.left, dest.right - corners.right, dest.right};
    const int dy[4] = {dest.top, dest.top + corners.top, dest.bottom - corners.bottom, dest.bottom};
    for (int j = 0; j < 3; ++j) {
      for (int i = 0; i < 3; ++i) {
        DrawPiece(image, {dx[i], dy[j], dx[i + 1], dy[j + 1]}, {sx[i], sy[j], sx[i + 1], sy[j + 1]}, alpha);
      }
    }
  }

  void DrawTextWithin(const std::wstring& text, const UiRect& rc, UiColor color, const std::wstring& font_id,
                      unsigned style, TextLayout* keep) {
    UiTextHold hold;
    PangoLayout* layout = nullptr;
    if (keep) {
      layout = keep->Get(text, font_id, style, rc.GetWidth(), rc.GetHeight());
    } else {
      g_layouts_made.fetch_add(1, std::memory_order_relaxed);
      const FontInfo& font = GlobalManager::GetFont(font_id);
      layout = MakeLayout(text, font, ScaleByDpi(font.size), style, rc.GetWidth(), rc.GetHeight());
    }
    int w = 0;
    int h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    double y = rc.top;
    if (style & DT_VCENTER) y = rc.top + (rc.GetHeight() - h) / 2.0;
    else if (style & DT_BOTTOM) y = rc.bottom - h;
    double x = rc.left;
    if (pango_layout_get_width(layout) < 0) {
      if (style & DT_CENTER) x = rc.left + (rc.GetWidth() - w) / 2.0;
      else if (style & DT_RIGHT) x = rc.right - w;
    }
    cairo_save(cr_);
    cairo_rectangle(cr_, rc.left, rc.top, rc.GetWidth(), rc.GetHeight());
    cairo_clip(cr_);
    SetColor(cr_, color);
    cairo_move_to(cr_, std::round(x), std::round(y));
    pango_cairo_show_layout(cr_, layout);
    cairo_restore(cr_);
    if (!keep) g_object_unref(layout);
  }

  void DrawBoxShadowWithin(const UiRect& rc, const UiSize& round, const BoxShadow& shadow) {
    UiRect box = rc;
    box.Offset(shadow.offset.x, shadow.offset.y);
    int blur = std::max(shadow.blur_size, shadow.blur_radius);
    UiColor base = shadow.color;
    int layers = std::max(1, blur);
    double layer_alpha = ((base >> 24) & 0xFF) / 255.0 / layers;
    cairo_save(cr_);
    if (shadow.exclude) {
      // Only outside the box itself.
      cairo_rectangle(cr_, rc.left - 10000, rc.top - 10000, rc.GetWidth() + 20000, rc.GetHeight() + 20000);
      RoundRectPath(cr_, rc, round);
      cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
      cairo_clip(cr_);
      cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    }
    for (int i = 0; i < layers; ++i) {
      int grow = shadow.spread_size + blur - i;
      UiRect r = box;
      r.Inflate({grow, grow, grow, grow});
      cairo_set_source_rgba(cr_, ((base >> 16) & 0xFF) / 255.0, ((base >> 8) & 0xFF) / 255.0, (base & 0xFF) / 255.0,
                            layer_alpha);
      RoundRectPath(cr_, r, {round.cx + grow * 2, round.cy + grow * 2});
      cairo_fill(cr_);
    }
    cairo_restore(cr_);
  }

  void DrawPiece(const ImageInfo& image, const UiRect& dest, const UiRect& src, int alpha) {
    if (dest.IsRectEmpty() || src.IsRectEmpty()) return;
    cairo_save(cr_);
    cairo_rectangle(cr_, dest.left, dest.top, dest.GetWidth(), dest.GetHeight());
    cairo_clip(cr_);
    cairo_translate(cr_, dest.left, dest.top);
    cairo_scale(cr_, double(dest.GetWidth()) / src.GetWidth(), double(dest.GetHeight()) / src.GetHeight());
    cairo_set_source_surface(cr_, image.surface(), -src.left, -src.top);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
    cairo_paint_with_alpha(cr_, alpha / 255.0);
    cairo_restore(cr_);
  }

  cairo_t* cr_;
  UiPoint org_;
  std::vector<int> alphas_;
  CornerClips corners_;
};

std::size_t CombinedHash(std::initializer_list<std::size_t> parts) {
  std::size_t h = 0;
  for (std::size_t part : parts) h ^= part + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

using LayoutKey = TextLayoutKey;

struct LayoutKeyHash {
  std::size_t operator()(const LayoutKey& k) const {
    return CombinedHash({std::hash<std::wstring>()(k.text), std::hash<std::wstring>()(k.font_name),
                         std::size_t(k.font_px), std::size_t(k.style), std::size_t(k.width), std::size_t(k.height),
                         std::size_t(k.bold) | std::size_t(k.italic) << 1 | std::size_t(k.underline) << 2});
  }
};

// The texts laid out lately, shared by every label that shows one of them the same way: a grid
// of cards shows each status, caption and button text dozens of times, and laying a text out
// is most of drawing it the first time. Nobody changes a layout once it is made.
class SharedLayouts {
 public:
  // A reference of the caller's own to the layout of key.
  PangoLayout* Get(const LayoutKey& key, const std::function<PangoLayout*()>& make) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (auto it = index_.find(key); it != index_.end()) {
      recent_.splice(recent_.begin(), recent_, it->second);
      return static_cast<PangoLayout*>(g_object_ref(it->second->second));
    }
    PangoLayout* layout = make();
    recent_.emplace_front(key, layout);
    index_.emplace(key, recent_.begin());
    if (recent_.size() > kKept) {
      index_.erase(recent_.back().first);
      g_object_unref(recent_.back().second);
      recent_.pop_back();
    }
    return static_cast<PangoLayout*>(g_object_ref(layout));
  }

 private:
  static constexpr std::size_t kKept = 1024;
  std::mutex mutex_;
  std::list<std::pair<LayoutKey, PangoLayout*>> recent_;
  std::unordered_map<LayoutKey, std::list<std::pair<LayoutKey, PangoLayout*>>::iterator, LayoutKeyHash> index_;
};

SharedLayouts& Shared() {
  // Never destroyed: labels of static windows may outlive any order of static destruction.
  static auto* layouts = new SharedLayouts();
  return *layouts;
}

}  // namespace

TextLayout::~TextLayout() {
  if (!layout_) return;
  UiTextHold hold;
  g_object_unref(layout_);
}

PangoLayout* TextLayout::Get(const std::wstring& text, const std::wstring& font_id, unsigned style, int width,
                             int height) {
  // The font is compared by what it is, not by its id, so a redefined font or a new scale is
  // laid out again.
  const FontInfo& font = GlobalManager::GetFont(font_id);
  TextLayoutKey key{text, font.name, ScaleByDpi(font.size), font.bold, font.italic, font.underline, style, width, height};
  if (layout_ && key == key_) return layout_;
  UiTextHold hold;
  if (layout_) g_object_unref(layout_);
  layout_ = Shared().Get(key, [&] {
    g_layouts_made.fetch_add(1, std::memory_order_relaxed);
    return MakeLayout(text, font, key.font_px, style, width, height);
  });
  key_ = std::move(key);
  return layout_;
}

std::uint64_t TextMeasureCount() { return g_text_measures.load(std::memory_order_relaxed); }

std::uint64_t TextLayoutsMade() { return g_layouts_made.load(std::memory_order_relaxed); }

namespace {

// The sizes of texts laid out for measuring, by what decides them: the text, the font as it is
// (not its id, which a skin may define again, nor at another DPI scale), the style bits that
// shape it and the width where it wraps. Forty new cards show the same few dozen texts: the
// first paint of a grid lays each out once, not once per card. With the text lock held.
struct MeasureKey {
  std::wstring text;
  std::wstring family;
  int font_px;
  unsigned flags;  // bold, italic, underline, wraps
  unsigned style;
  int width;
  bool operator==(const MeasureKey&) const = default;
};

struct MeasureKeyHash {
  std::size_t operator()(const MeasureKey& k) const {
    return CombinedHash({std::hash<std::wstring>()(k.text), std::hash<std::wstring>()(k.family),
                         static_cast<std::size_t>(k.font_px), static_cast<std::size_t>(k.flags),
                         static_cast<std::size_t>(k.style), static_cast<std::size_t>(k.width)});
  }
};

// Beyond this many texts (names of thousands of devices scrolled past) the sizes start over.
constexpr std::size_t kMeasuredKept = 4096;

std::unordered_map<MeasureKey, UiSize, MeasureKeyHash>& Measured() {
  static auto* measured = new std::unordered_map<MeasureKey, UiSize, MeasureKeyHash>();
  return *measured;
}

bool IsSingleLine(unsigned style) { return (style & DT_SINGLELINE) || !(style & DT_WORDBREAK); }

MeasureKey MeasureKeyOf(const std::wstring& text, const FontInfo& font, int px, unsigned style, int width) {
  const bool single = IsSingleLine(style);
  // Measuring drops the ellipsis, so neither a single line's width nor its alignment shapes it;
  // whether line breaks in it break the line does.
  return {text,
          font.name,
          px,
          (font.bold ? 1u : 0u) | (font.italic ? 2u : 0u) | (font.underline ? 4u : 0u) | (single ? 0u : 8u),
          single ? style & DT_SINGLELINE : style & ~static_cast<unsigned>(DT_END_ELLIPSIS),
          single ? 0 : width};
}

UiSize LaidOutSize(const std::wstring& text, const FontInfo& font, int px, unsigned style, int width) {
  PangoLayout* layout = MakeLayout(text.empty() ? L" " : text, font, px, style & ~DT_END_ELLIPSIS, text.empty() ? 0 : width);
  int w = 0;
  int h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  return {text.empty() ? 0 : w, h};
}

// What decides the fonts Pango finds for a font (family, size at its scale, bold, italic): a
// font with another id or underline uses the same ones.
using FontKey = std::tuple<std::wstring, int, bool, bool>;

// Latin letters, digits and signs, and some Chinese: finding the fonts for them and shaping them
// in a font is most of what its first text on the UI thread would pay for.
constexpr wchar_t kPreparedText[] =
    L" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"
    L"全部设备云手机";

// Fonts, characters and sizes of texts prepared ahead on a thread of the kit's own, as labels are
// given fonts and texts and join a window. Finding a font's files, loading them and shaping with
// them cost the first text in each new font 1-4 ms of the UI thread, and a window's first layout
// measures texts in several; after that, each character new to a font cost its first text some
// 35 microseconds to measure and draw, and forty new cards show some hundred of them. The thread
// touches only the kit's Pango objects and the sizes MeasureText keeps, under the text lock, and
// fonts and texts given by value. What the UI thread needed before the thread reached it is
// prepared again, at the cost of finding it in Pango's and cairo's tables.
class FontPreparer {
 public:
  // UI thread.
  void Begin() { begun_ = true; }
  bool Begun() const { return begun_; }

  // Drops what was asked and not begun, and waits for the thread to end: the libraries it draws
  // with free their tables as the process ends. UI thread.
  void End() {
    begun_ = false;
    seen_.clear();
    last_seen_ = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      fonts_.clear();
      measures_.clear();
      chars_.clear();
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
  }

  // UI thread.
  void Ask(const FontInfo& font) {
    if (!begun_) return;
    Seen& seen = SeenFor(font);
    if (seen.font_asked) return;
    seen.font_asked = true;
    Post({font, last_px_, {}});
  }

  // The characters of text not yet asked for in font. UI thread.
  void AskText(const FontInfo& font, const std::wstring& text) {
    if (!begun_ || text.empty()) return;
    Seen& seen = SeenFor(font);
    std::wstring fresh;
    for (const wchar_t c : text) {
      if (c > L' ' && seen.chars.insert(c).second) fresh.push_back(c);
    }
    if (fresh.empty()) return;
    if (!seen.font_asked) {
      seen.font_asked = true;
      Post({font, last_px_, {}});
    }
    // A few dozen at a time, so that the UI thread never waits long for the text lock.
    constexpr std::size_t kCharsAtOnce = 24;
    for (std::size_t at = 0; at < fresh.size(); at += kCharsAtOnce) {
      Post({font, last_px_, fresh.substr(at, kCharsAtOnce)});
    }
  }

  // The size of a single line of text in font and style, unless it was asked for lately. UI
  // thread.
  void AskMeasure(const FontInfo& font, const std::wstring& text, unsigned style) {
    if (!begun_ || !IsSingleLine(style)) return;
    Seen& seen = SeenFor(font);
    if (!seen.measures.emplace(text, style & DT_SINGLELINE).second) return;
    // Names of thousands of devices go by: what was asked lately is remembered, not all of it.
    if (seen.measures.size() > kMeasuredKept) seen.measures.clear();
    if (!seen.font_asked) {
      seen.font_asked = true;
      Post({font, last_px_, {}});
    }
    Post({font, last_px_, {}, text, style, true});
  }

  std::uint64_t FontsPrepared() const { return fonts_prepared_.load(std::memory_order_relaxed); }
  std::uint64_t CharactersPrepared() const { return chars_prepared_.load(std::memory_order_relaxed); }

 private:
  // A font, characters in it, or a text to measure in it.
  struct Asked {
    FontInfo font;
    int px = 0;
    std::wstring chars;
    std::wstring text;
    unsigned style = 0;
    bool measure = false;
  };
  // What was asked for in one font (see FontKey).
  struct Seen {
    bool font_asked = false;
    std::set<wchar_t> chars;
    std::set<std::pair<std::wstring, unsigned>> measures;
  };

  // Consecutive controls mostly share a font: the one asked last is not looked up again.
  Seen& SeenFor(const FontInfo& font) {
    const int px = ScaleByDpi(font.size);
    if (last_seen_ && px == last_px_ && font.bold == last_.bold && font.italic == last_.italic &&
        font.name == last_.name) {
      return *last_seen_;
    }
    last_ = font;
    last_px_ = px;
    last_seen_ = &seen_[FontKey{font.name, px, font.bold, font.italic}];
    return *last_seen_;
  }

  void Post(Asked asked) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Fonts go first, then the texts a layout will measure: a font's first text waits for the
      // font, and a window's first layout for its texts, not for characters of texts that may
      // never show.
      (asked.measure ? measures_ : asked.chars.empty() ? fonts_ : chars_).push_back(std::move(asked));
      if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    wake_.notify_one();
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return stopping_ || !fonts_.empty() || !measures_.empty() || !chars_.empty(); });
      if (stopping_) return;
      std::deque<Asked>& queue = !fonts_.empty() ? fonts_ : !measures_.empty() ? measures_ : chars_;
      Asked asked = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      if (asked.measure) {
        Measure(asked.font, asked.px, asked.text, asked.style);
      } else if (asked.chars.empty()) {
        LoadFont(asked.font, asked.px);
        fonts_prepared_.fetch_add(1, std::memory_order_relaxed);
      } else {
        DrawChars(asked.font, asked.px, asked.chars);
        chars_prepared_.fetch_add(asked.chars.size(), std::memory_order_relaxed);
      }
      lock.lock();
    }
  }

  // px: the font's size at the scale it was asked at. A few milliseconds under the text lock: the
  // UI thread waits for no more than that. Once as plain text and once cut with an ellipsis,
  // whose first use in a font costs as much again.
  static void LoadFont(const FontInfo& font, int px) {
    auto hold = TextThreadHold();
    for (const unsigned style : {0u, DT_SINGLELINE | DT_END_ELLIPSIS}) {
      PangoLayout* layout = MakeLayout(kPreparedText, font, px, style, style ? 64 : 0);
      int w = 0;
      int h = 0;
      pango_layout_get_pixel_size(layout, &w, &h);
      g_object_unref(layout);
    }
  }

  // Into the sizes MeasureText keeps, as it would measure it.
  static void Measure(const FontInfo& font, int px, const std::wstring& text, unsigned style) {
    auto hold = TextThreadHold();
    MeasureKey key = MeasureKeyOf(text, font, px, style, 0);
    auto& measured = Measured();
    if (measured.count(key)) return;
    const UiSize size = LaidOutSize(text, font, px, style, 0);
    if (measured.size() >= kMeasuredKept) measured.clear();
    measured.emplace(std::move(key), size);
  }

  // Shaped and drawn, in lines as wide as the surface so that every glyph lands on it.
  static void DrawChars(const FontInfo& font, int px, const std::wstring& chars) {
    constexpr int kWidth = 512;
    auto hold = TextThreadHold();
    PangoLayout* layout = MakeLayout(chars, font, px, DT_WORDBREAK, kWidth);
    int w = 0;
    int h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, std::clamp(h, 1, 1024));
    cairo_t* cr = cairo_create(surface);
    pango_cairo_show_layout(cr, layout);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    g_object_unref(layout);
  }

  // UI thread only.
  bool begun_ = false;
  std::map<FontKey, Seen> seen_;
  FontInfo last_;
  int last_px_ = 0;
  Seen* last_seen_ = nullptr;

  std::mutex mutex_;  // guards the four below
  std::condition_variable wake_;
  std::deque<Asked> fonts_;
  std::deque<Asked> measures_;
  std::deque<Asked> chars_;
  bool stopping_ = false;
  std::thread thread_;  // UI thread only
  std::atomic<std::uint64_t> fonts_prepared_{0};
  std::atomic<std::uint64_t> chars_prepared_{0};
};

FontPreparer& Preparer() {
  // Never destroyed: its thread may be preparing a font while the process ends.
  static auto* preparer = new FontPreparer();
  return *preparer;
}

}  // namespace

// Making the font map starts Pango's reading of the font configuration on its own thread; the
// kit's own default font is prepared meanwhile, as the skins' fonts will be once they are known.
void BeginTextSetup() {
  {
    UiTextHold hold;
    SharedPangoContext();
  }
  Preparer().Begin();
  PrepareFont(L"");
}

void EndTextSetup() { Preparer().End(); }

void PrepareFont(const std::wstring& font_id) {
  if (Preparer().Begun()) Preparer().Ask(GlobalManager::GetFont(font_id));
}

void PrepareText(const std::wstring& text, const std::wstring& font_id) {
  if (Preparer().Begun()) Preparer().AskText(GlobalManager::GetFont(font_id), text);
}

void PrepareMeasure(const std::wstring& text, const std::wstring& font_id, unsigned style) {
  if (Preparer().Begun()) Preparer().AskMeasure(GlobalManager::GetFont(font_id), text, style);
}

std::uint64_t FontsPreparedAhead() { return Preparer().FontsPrepared(); }

std::uint64_t CharactersPreparedAhead() { return Preparer().CharactersPrepared(); }

UiSize MeasureText(const std::wstring& text, const std::wstring& font_id, unsigned style, int width) {
  UiTextHold hold;
  const FontInfo& font = GlobalManager::GetFont(font_id);
  const int px = ScaleByDpi(font.size);
  MeasureKey key = MeasureKeyOf(text, font, px, style, width);
  auto& measured = Measured();
  if (const auto found = measured.find(key); found != measured.end()) return found->second;
  g_text_measures.fetch_add(1, std::memory_order_relaxed);
  const UiSize size = LaidOutSize(text, font, px, style, width);
  if (measured.size() >= kMeasuredKept) measured.clear();
  measured.emplace(std::move(key), size);
  return size;
}

std::unique_ptr<IRenderContext> CreateRenderContext(cairo_t* cr) { return std::make_unique<CairoRenderContext>(cr); }

}  // namespace ui
