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

bool EndsWithSvg(const std::string& path) {
  if (path.size() < 4) return false;
  std::string ext = path.substr(path.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
  return ext == ".svg";
}

std::shared_ptr<ImageInfo> LoadSvg(const std::string& path, int scale_percent) {
  const kavo_rsvg::RsvgFunctions* rsvg = kavo_rsvg::Rsvg();
  if (!rsvg) return nullptr;
  GError* error = nullptr;
  RsvgHandle* handle = rsvg->handle_new_from_file(path.c_str(), &error);
  if (!handle) {
    KitLog(LogLevel::kError, "kit: cannot read SVG " + path + ": " + (error ? error->message : "unknown"));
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
    w = has_vb && vb.width > 0 ? vb.width : 16;
    h = has_vb && vb.height > 0 ? vb.height : 16;
  }
  int pw = std::max(1, static_cast<int>(std::lround(w * scale_percent / 100.0)));
  int ph = std::max(1, static_cast<int>(std::lround(h * scale_percent / 100.0)));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
  cairo_t* cr = cairo_create(surface);
  RsvgRectangle viewport{0, 0, static_cast<double>(pw), static_cast<double>(ph)};
  bool ok = rsvg->handle_render_document(handle, cr, &viewport, &error);
  cairo_destroy(cr);
  g_object_unref(handle);
  if (!ok) {
    KitLog(LogLevel::kError, "kit: cannot render SVG " + path + ": " + (error ? error->message : "unknown"));
    if (error) g_error_free(error);
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_surface_flush(surface);
  return std::make_shared<ImageInfo>(surface, pw, ph);
}

std::shared_ptr<ImageInfo> LoadRaster(const std::string& path) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (!pixbuf) {
    KitLog(LogLevel::kError, "kit: cannot decode image " + path + ": " + (error ? error->message : "unknown"));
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
    const guchar* s = src + y * src_stride;
    auto* d = reinterpret_cast<uint32_t*>(dst + y * dst_stride);
    for (int x = 0; x < w; ++x) {
      uint32_t r = s[0], g = s[1], b = s[2];
      uint32_t a = channels == 4 ? s[3] : 255;
      // Cairo wants premultiplied alpha.
      r = r * a / 255;
      g = g * a / 255;
      b = b * a / 255;
      d[x] = (a << 24) | (r << 16) | (g << 8) | b;
      s += channels;
    }
  }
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
    key.erase(0, key.find_first_not_of(L" \t"));
    while (!key.empty() && key.back() == L' ') key.pop_back();
    wchar_t quote = text[eq + 1];
    if (quote != L'\'' && quote != L'"') return;
    std::size_t end = text.find(quote, eq + 2);
    if (end == std::wstring::npos) return;
    f(key, text.substr(eq + 2, end - eq - 2));
    pos = end + 1;
  }
}

}  // namespace

ImageInfo::ImageInfo(cairo_surface_t* surface, int width, int height)
    : surface_(surface), width_(width), height_(height) {}

ImageInfo::~ImageInfo() { cairo_surface_destroy(surface_); }

std::shared_ptr<ImageInfo> LoadImageFile(const std::string& utf8_path, int scale_percent) {
  if (!g_file_test(utf8_path.c_str(), G_FILE_TEST_IS_REGULAR)) {
    KitLog(LogLevel::kError, "kit: image file not found: " + utf8_path);
    return nullptr;
  }
  return EndsWithSvg(utf8_path) ? LoadSvg(utf8_path, scale_percent) : LoadRaster(utf8_path);
}

bool ImageAttribute::Parse(const std::wstring& image_text) {
  *this = ImageAttribute();
  text = image_text;
  if (image_text.find(L'=') == std::wstring::npos) {
    file = image_text;
    return !file.empty();
  }
  ForEachPair(image_text, [this](const std::wstring& key, const std::wstring& value) {
    int n = 0;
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
  attr.Parse(text);
}

void Image::Clear() {
  attr = ImageAttribute();
  info.reset();
  load_failed = false;
}

}  // namespace ui
