/*
 * Loads image files into cairo surfaces and parses the text that says which file to show and how.
 * SVG files are rendered at the requested scale through the rsvg function table, while other files
 * are decoded by gdk-pixbuf at their own size. Either way the surface ends up owned by an
 * ImageInfo, which also keeps a few resized copies for repeated drawing. Setting an image string
 * only parses it and drops the earlier picture; no file is read at that point.
 */
#include "platform/kit/image.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <cwchar>

#include "platform/kit/attribute_parse.h"
#include "platform/kit/global_manager.h"
#include "platform/rsvg/rsvg_library.h"

namespace ui {
namespace {

// Compares without regard to case, so "A.SVG" counts as well; the length check keeps substr from
// starting before the string.
bool EndsWithSvg(const std::string& path) {
  if (path.size() < 4) return false;
  std::string ext = path.substr(path.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
  return ext == ".svg";
}

// The error of a load: given back when the caller asked for it, logged otherwise.
void Fail(std::string* error, const std::string& line) {
  if (error) *error = line;
  else KitLog(LogLevel::kError, line);
}

std::shared_ptr<ImageInfo> LoadSvg(const std::string& path, int scale_percent, std::string* error_out) {
  const kavo_rsvg::RsvgFunctions* rsvg = kavo_rsvg::Rsvg();
  // Without the rsvg library the result is null and error_out is left untouched.
  if (!rsvg) return nullptr;
  GError* error = nullptr;
  RsvgHandle* handle = rsvg->handle_new_from_file(path.c_str(), &error);
  if (!handle) {
    Fail(error_out, "kit: cannot read SVG " + path + ": " + (error ? error->message : "unknown"));
    if (error) g_error_free(error);
    return nullptr;
  }
  gdouble w = 0;
  gdouble h = 0;
  if (!rsvg->handle_get_intrinsic_size_in_pixels(handle, &w, &h) || w <= 0 || h <= 0) {
    // No width and height in the file: the view box gives the size.
    gboolean has_w = FALSE, has_h = FALSE, has_vb = FALSE;
    RsvgLength lw{}, lh{};
    RsvgRectangle vb{};
    rsvg->handle_get_intrinsic_dimensions(handle, &has_w, &lw, &has_h, &lh, &has_vb, &vb);
    // Each side falls back to 16 on its own, so a view box with only a usable width still supplies
    // that width.
    w = has_vb && vb.width > 0 ? vb.width : 16;
    h = has_vb && vb.height > 0 ? vb.height : 16;
  }
  // Rounds to the nearest pixel, with a minimum of 1: 17 at 150 percent is 25.5 and becomes 26.
  int pw = std::max(1, static_cast<int>(std::lround(w * scale_percent / 100.0)));
  int ph = std::max(1, static_cast<int>(std::lround(h * scale_percent / 100.0)));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
  cairo_t* cr = cairo_create(surface);
  // The viewport is the scaled size, so the drawing is rendered at its final resolution instead of
  // being stretched afterwards.
  RsvgRectangle viewport{0, 0, static_cast<double>(pw), static_cast<double>(ph)};
  bool ok = rsvg->handle_render_document(handle, cr, &viewport, &error);
  cairo_destroy(cr);
  // Released before the result is checked, so both outcomes free the context and the handle.
  g_object_unref(handle);
  if (!ok) {
    Fail(error_out, "kit: cannot render SVG " + path + ": " + (error ? error->message : "unknown"));
    if (error) g_error_free(error);
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_surface_flush(surface);
  return std::make_shared<ImageInfo>(surface, pw, ph);
}

// Takes no scale: the surface has the pixel size of the file, and any resizing is left to drawing.
std::shared_ptr<ImageInfo> LoadRaster(const std::string& path, std::string* error_out) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (!pixbuf) {
    Fail(error_out, "kit: cannot decode image " + path + ": " + (error ? error->message : "unknown"));
    if (error) g_error_free(error);
    return nullptr;
  }
  int w = gdk_pixbuf_get_width(pixbuf);
  int h = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  int src_stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_surface_flush(surface);
  unsigned char* dst = cairo_image_surface_get_data(surface);
  int dst_stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < h; ++y) {
    // Rows are found by stride, because either side may pad its rows beyond the width.
    const guchar* s = src + y * src_stride;
    auto* d = reinterpret_cast<uint32_t*>(dst + y * dst_stride);
    for (int x = 0; x < w; ++x) {
      uint32_t r = s[0], g = s[1], b = s[2];
      // Without a fourth channel the pixel is opaque. With alpha 128 a red of 200 is stored as 200
      // * 128 / 255 = 100.
      uint32_t a = channels == 4 ? s[3] : 255;
      // Cairo wants premultiplied alpha.
      r = r * a / 255;
      g = g * a / 255;
      b = b * a / 255;
      // ARGB32 is one 32-bit word in native byte order, so it is built with shifts instead of byte
      // by byte.
      d[x] = (a << 24) | (r << 16) | (g << 8) | b;
      s += channels;
    }
  }
  // Cairo has to be told that the pixels were written behind its back, just as it was flushed
  // before the direct access.
  cairo_surface_mark_dirty(surface);
  g_object_unref(pixbuf);
  return std::make_shared<ImageInfo>(surface, w, h);
}

// Splits "key='value' key2='value2'" into pairs.
template <typename F>
void ForEachPair(const std::wstring& text, F f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eq = text.find(L'=', pos);
    if (eq == std::wstring::npos || eq + 1 >= text.size()) return;
    std::wstring key = text.substr(pos, eq - pos);
    // A key made only of blanks becomes empty, since erase then gets npos as its count.
    key.erase(0, key.find_first_not_of(L" \t"));
    while (!key.empty() && key.back() == L' ') key.pop_back();
    wchar_t quote = text[eq + 1];
    if (quote != L'\'' && quote != L'"') return;
    // The value ends at the next quote of the same kind; there is no escape, but the other kind
    // may appear inside.
    std::size_t end = text.find(quote, eq + 2);
    if (end == std::wstring::npos) return;
    f(key, text.substr(eq + 2, end - eq - 2));
    pos = end + 1;
  }
}

}  // namespace

// Takes over the caller's reference to the surface, which the destructor releases.
ImageInfo::ImageInfo(cairo_surface_t* surface, int width, int height)
    : surface_(surface), width_(width), height_(height) {}

ImageInfo::~ImageInfo() {
  for (const Scaled& scaled : scaled_) cairo_surface_destroy(scaled.surface);
  cairo_surface_destroy(surface_);
}

// Returns a resized copy of part of the picture, made on first request and then reused for the
// same source and size. Null means no copy was made: the size or source is empty, or the area
// exceeds 320 * 320 = 102400 pixels. The surface stays owned by this object and may be destroyed
// by a later call, so a caller that keeps it needs its own reference.
cairo_surface_t* ImageInfo::ScaledCopy(const UiRect& src, const UiSize& size) const {
  constexpr int kMostPixels = 320 * 320;
  constexpr std::size_t kMostSizes = 4;
  if (size.cx <= 0 || size.cy <= 0 || size.cx * size.cy > kMostPixels || src.IsRectEmpty()) return nullptr;
  for (const Scaled& scaled : scaled_) {
    if (scaled.src == src && scaled.size.cx == size.cx && scaled.size.cy == size.cy) return scaled.surface;
  }
  // The oldest copy made is dropped, not the least recently used; a hit does not move an entry
  // back.
  if (scaled_.size() == kMostSizes) {
    cairo_surface_destroy(scaled_.front().surface);
    scaled_.erase(scaled_.begin());
  }
  cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.cx, size.cy);
  cairo_t* cr = cairo_create(copy);
  cairo_scale(cr, double(size.cx) / src.GetWidth(), double(size.cy) / src.GetHeight());
  // The offset is in source pixels because the scale is already set, and it brings the corner of
  // src to the origin.
  cairo_set_source_surface(cr, surface_, -src.left, -src.top);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  // Smoothing at the picture's border would otherwise mix in transparent pixels from outside it
  // and fade the edge.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(copy);
  scaled_.push_back({src, size, copy});
  return copy;
}

std::shared_ptr<ImageInfo> LoadImageFile(const std::string& utf8_path, int scale_percent, std::string* error) {
  // Checked first, so a missing file or a directory gets the same plain message for both kinds of
  // image.
  if (!g_file_test(utf8_path.c_str(), G_FILE_TEST_IS_REGULAR)) {
    Fail(error, "kit: image file not found: " + utf8_path);
    return nullptr;
  }
  return EndsWithSvg(utf8_path) ? LoadSvg(utf8_path, scale_percent, error) : LoadRaster(utf8_path, error);
}

// Accepts either a bare file name or a list of quoted modifiers, and returns whether a file name
// was found. Everything from an earlier parse is reset first, so modifiers that are absent have
// their defaults.
bool ImageAttribute::Parse(const std::wstring& image_text) {
  *this = ImageAttribute();
  text = image_text;
  if (image_text.find(L'=') == std::wstring::npos) {
    file = image_text;
    return !file.empty();
  }
  ForEachPair(image_text, [this](const std::wstring& key, const std::wstring& value) {
    int n = 0;
    // A repeated key overrides the earlier one. A fade of 300 is clamped to 255, and one that does
    // not parse leaves the default.
    if (key == L"file" || key == L"res") file = value;
    else if (key == L"dest") dest_set = attr::ParseRect(value, &dest);
    else if (key == L"destscale") dest_scale = attr::ParseBool(value);
    else if (key == L"source") attr::ParseRect(value, &source);
    else if (key == L"corner") attr::ParseRect(value, &corner);
    else if (key == L"fade") { if (attr::ParseInt(value, &n)) fade = std::clamp(n, 0, 255); }
    else KitLog(LogLevel::kWarning, "kit: unknown image modifier '" + WideToUtf8(key) + "'");
  });
  return !file.empty();
}

void Image::SetImageString(const std::wstring& text) {
  Clear();
  // The result is not passed on; text without a file leaves attr.file empty.
  attr.Parse(text);
}

// Clearing load_failed along with the picture lets a new image string be tried after an earlier
// failure.
void Image::Clear() {
  attr = ImageAttribute();
  info.reset();
  load_failed = false;
}

}  // namespace ui
