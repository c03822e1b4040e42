#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/kit/global_manager.h"
#include "platform/kit/image.h"
#include "platform/kit/render.h"

namespace ui {
namespace {

// One Pango context for measuring and drawing, with fixed font options so that text looks
// the same on every machine and in every backend.
PangoContext* SharedPangoContext() {
  static PangoContext* context = [] {
    PangoFontMap* map = pango_cairo_font_map_get_default();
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

// height: the box that wrapped, ellipsised text must fit (0: unbounded, for measuring).
PangoLayout* MakeLayout(const std::wstring& text, const std::wstring& font_id, unsigned style, int width,
                        int height = 0) {
  PangoLayout* layout = pango_layout_new(SharedPangoContext());
  std::string utf8 = WideToUtf8(text);
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  const FontInfo& font = GlobalManager::GetFont(font_id);
  PangoFontDescription* desc = pango_font_description_new();
  std::string family = WideToUtf8(font.name);
  family += family.empty() ? "WenQuanYi Micro Hei" : ",WenQuanYi Micro Hei";
  pango_font_description_set_family(desc, family.c_str());
  pango_font_description_set_absolute_size(desc, ScaleByDpi(font.size) * PANGO_SCALE);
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

  cairo_t* GetCairo() override { return cr_; }

  UiPoint OffsetWindowOrg(const UiPoint& offset) override {
    UiPoint old = org_;
    cairo_translate(cr_, offset.x - org_.x, offset.y - org_.y);
    org_ = offset;
    return old;
  }
  UiPoint GetWindowOrg() const override { return org_; }

  void PushClip(const UiRect& rc, const UiSize& round) override {
    cairo_save(cr_);
    RoundRectPath(cr_, rc, round);
    cairo_clip(cr_);
  }
  void PopClip() override { cairo_restore(cr_); }

  void PushAlpha(int alpha) override {
    alphas_.push_back(alpha);
    cairo_push_group(cr_);
  }
  void PopAlpha() override {
    int alpha = alphas_.empty() ? 255 : alphas_.back();
    if (!alphas_.empty()) alphas_.pop_back();
    cairo_pop_group_to_source(cr_);
    cairo_paint_with_alpha(cr_, alpha / 255.0);
  }

  void FillRect(const UiRect& rc, UiColor color) override {
    SetColor(cr_, color);
    cairo_rectangle(cr_, rc.left, rc.top, rc.GetWidth(), rc.GetHeight());
    cairo_fill(cr_);
  }
  void FillRoundRect(const UiRect& rc, const UiSize& round, UiColor color) override {
    SetColor(cr_, color);
    RoundRectPath(cr_, rc, round);
    cairo_fill(cr_);
  }
  void DrawRect(const UiRect& rc, int width, UiColor color) override { DrawRoundRect(rc, {}, width, color); }
  void DrawRoundRect(const UiRect& rc, const UiSize& round, int width, UiColor color) override {
    SetColor(cr_, color);
    double half = width / 2.0;
    RoundRectPath(cr_, rc.left + half, rc.top + half, rc.GetWidth() - width, rc.GetHeight() - width,
                  std::max(0.0, round.cx / 2.0 - half), std::max(0.0, round.cy / 2.0 - half));
    cairo_set_line_width(cr_, width);
    cairo_stroke(cr_);
  }
  void DrawLine(const UiPoint& from, const UiPoint& to, int width, UiColor color) override {
    SetColor(cr_, color);
    cairo_set_line_width(cr_, width);
    cairo_move_to(cr_, from.x + 0.5, from.y + 0.5);
    cairo_line_to(cr_, to.x + 0.5, to.y + 0.5);
    cairo_stroke(cr_);
  }

  void DrawImage(const ImageInfo& image, const UiRect& dest, const UiRect& src, const UiRect& corners,
                 int alpha) override {
    if (dest.IsRectEmpty() || src.IsRectEmpty() || alpha <= 0) return;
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

  void DrawText(const std::wstring& text, const UiRect& rc, UiColor color, const std::wstring& font_id,
                unsigned style, TextLayout* keep) override {
    if (text.empty() || rc.IsRectEmpty()) return;
    PangoLayout* layout = nullptr;
    if (keep) {
      layout = keep->Get(text, font_id, style, rc.GetWidth(), rc.GetHeight());
    } else {
      g_layouts_made.fetch_add(1, std::memory_order_relaxed);
      layout = MakeLayout(text, font_id, style, rc.GetWidth(), rc.GetHeight());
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

  void DrawBoxShadow(const UiRect& rc, const UiSize& round, const BoxShadow& shadow) override {
    if (!shadow.HasShadow()) return;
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

 private:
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
  if (layout_) g_object_unref(layout_);
}

PangoLayout* TextLayout::Get(const std::wstring& text, const std::wstring& font_id, unsigned style, int width,
                             int height) {
  // The font is compared by what it is, not by its id, so a redefined font or a new scale is
  // laid out again.
  const FontInfo& font = GlobalManager::GetFont(font_id);
  TextLayoutKey key{text, font.name, ScaleByDpi(font.size), font.bold, font.italic, font.underline, style, width, height};
  if (layout_ && key == key_) return layout_;
  if (layout_) g_object_unref(layout_);
  layout_ = Shared().Get(key, [&] {
    g_layouts_made.fetch_add(1, std::memory_order_relaxed);
    return MakeLayout(text, font_id, style, width, height);
  });
  key_ = std::move(key);
  return layout_;
}

std::uint64_t TextMeasureCount() { return g_text_measures.load(std::memory_order_relaxed); }

std::uint64_t TextLayoutsMade() { return g_layouts_made.load(std::memory_order_relaxed); }

// Making the font map starts Pango's reading of the font configuration on its own thread.
void BeginTextSetup() { SharedPangoContext(); }

namespace {

// The sizes of texts laid out for measuring, by what decides them: the text, the font as it is
// (not its id, which a skin may define again, nor at another DPI scale), the style bits that
// shape it and the width where it wraps. Forty new cards show the same few dozen texts: the
// first paint of a grid lays each out once, not once per card. UI thread.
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

UiSize LayOutForMeasure(const std::wstring& text, const std::wstring& font_id, unsigned style, int width);

}  // namespace

UiSize MeasureText(const std::wstring& text, const std::wstring& font_id, unsigned style, int width) {
  static std::unordered_map<MeasureKey, UiSize, MeasureKeyHash> measured;
  const FontInfo& font = GlobalManager::GetFont(font_id);
  const bool single = (style & DT_SINGLELINE) || !(style & DT_WORDBREAK);
  // Measuring drops the ellipsis, so a single line's width never shapes it.
  MeasureKey key{text,
                 font.name,
                 ScaleByDpi(font.size),
                 (font.bold ? 1u : 0u) | (font.italic ? 2u : 0u) | (font.underline ? 4u : 0u) | (single ? 0u : 8u),
                 style & ~static_cast<unsigned>(DT_END_ELLIPSIS),
                 single ? 0 : width};
  if (const auto found = measured.find(key); found != measured.end()) return found->second;
  const UiSize size = LayOutForMeasure(text, font_id, style, width);
  if (measured.size() >= kMeasuredKept) measured.clear();
  measured.emplace(std::move(key), size);
  return size;
}

namespace {

UiSize LayOutForMeasure(const std::wstring& text, const std::wstring& font_id, unsigned style, int width) {
  g_text_measures.fetch_add(1, std::memory_order_relaxed);
  if (text.empty()) {
    PangoLayout* layout = MakeLayout(L" ", font_id, style, 0);
    int w = 0;
    int h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    return {0, h};
  }
  PangoLayout* layout = MakeLayout(text, font_id, style & ~DT_END_ELLIPSIS, width);
  int w = 0;
  int h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  return {w, h};
}

}  // namespace

std::unique_ptr<IRenderContext> CreateRenderContext(cairo_t* cr) { return std::make_unique<CairoRenderContext>(cr); }

}  // namespace ui
