// Cloud screenshots saved as PNG with the product's word mark in the lower left corner, in a
// tone that contrasts with the picture beneath it.
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <random>
#include <unistd.h>

#include "net/http_manager.h"

namespace {

constexpr std::size_t kMaxBody = 64u * 1024 * 1024;
constexpr int kMaxSide = 16384;
// Both limits are needed: 16384 x 16384 passes the side limit but has over 268 million pixels. At
// 4 bytes a pixel this cap keeps one surface to 256 MB.
constexpr long long kMaxPixels = 64000000;
constexpr int kSampleColumns = 64;
constexpr int kSampleRows = 32;
// About the luminance at which black and white contrast equally by the WCAG formula: sqrt(1.05 *
// 0.05) - 0.05 = 0.179.
constexpr double kLightThreshold = 0.179;
constexpr double kLayerOpacity = 0.5;

struct PixbufDeleter {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufDeleter>;

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

struct CairoDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Cairo = std::unique_ptr<cairo_t, CairoDeleter>;

// The parameters are long long so that the product cannot overflow for int sizes. 10000 x 6400 is
// exactly the pixel cap and passes.
bool withinLimits(long long w, long long h) {
  return w >= 1 && h >= 1 && w <= kMaxSide && h <= kMaxSide && w * h <= kMaxPixels;
}

// Decodes in memory; a picture announced larger than the limits is refused before it is built.
Pixbuf decodePicture(const std::string& body) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool tooLarge = false;
  // The signal comes once the header has given the size and before the pixel buffer is allocated,
  // so this is the moment to refuse.
  g_signal_connect(loader, "size-prepared",
                   G_CALLBACK(+[](GdkPixbufLoader* l, int w, int h, gpointer flag) {
                     if (!withinLimits(w, h)) {
                       *static_cast<bool*>(flag) = true;
                       // Shrinks the output to one pixel, since the handler cannot stop the loader
                       // itself; the flag makes the result empty afterwards.
                       gdk_pixbuf_loader_set_size(l, 1, 1);
                     }
                   }),
                   &tooLarge);
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(body.data()), body.size(),
                                    nullptr);
  // A loader must be closed before its last reference goes, so the close stands first in the &&
  // and runs after a failed write too.
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  Pixbuf result;
  if (ok && !tooLarge) {
    // The pixbuf belongs to the loader; the extra reference keeps it alive past the unref below.
    if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader)) result.reset(GDK_PIXBUF(g_object_ref(p)));
  }
  g_object_unref(loader);
  return result;
}

struct Rgba {
  double r, g, b, a;
};

Rgba pixelAt(GdkPixbuf* p, int x, int y) {
  // Rows are stepped by rowstride, as they may be padded beyond width times channels.
  const guchar* row = gdk_pixbuf_read_pixels(p) + static_cast<std::size_t>(y) * gdk_pixbuf_get_rowstride(p);
  const guchar* px = row + static_cast<std::size_t>(x) * gdk_pixbuf_get_n_channels(p);
  // Without an alpha channel there is no fourth byte to read, and the pixel counts as opaque.
  double a = gdk_pixbuf_get_has_alpha(p) ? px[3] : 255;
  return {px[0] / 255.0, px[1] / 255.0, px[2] / 255.0, a / 255.0};
}

// Cairo wants premultiplied native-endian ARGB.
Surface toSurface(GdkPixbuf* p) {
  int w = gdk_pixbuf_get_width(p);
  int h = gdk_pixbuf_get_height(p);
  Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  cairo_surface_flush(s.get());
  unsigned char* data = cairo_image_surface_get_data(s.get());
  int stride = cairo_image_surface_get_stride(s.get());
  for (int y = 0; y < h; ++y) {
    auto* out = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      Rgba c = pixelAt(p, x, y);
      // Example: pure red with alpha byte 128 gives 128 for both alpha and red, so the pixel is
      // 0x80800000.
      auto channel = [&](double v) { return static_cast<std::uint32_t>(std::lround(v * c.a * 255)); };
      out[x] = (static_cast<std::uint32_t>(std::lround(c.a * 255)) << 24) | (channel(c.r) << 16) |
               (channel(c.g) << 8) | channel(c.b);
    }
  }
  // Pixels written directly must be announced to cairo, just as the flush above had to come before
  // touching them.
  cairo_surface_mark_dirty(s.get());
  return s;
}

// Undoes the sRGB curve, since luminance is a sum of linear light: 0.5 becomes about 0.214.
double linear(double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); }

// Mean relative luminance of the picture under the word mark, weighted by the mark's alpha.
bool isLightBackground(GdkPixbuf* picture, GdkPixbuf* logo, double m, double top, double w, double h) {
  int pw = gdk_pixbuf_get_width(picture), ph = gdk_pixbuf_get_height(picture);
  int lw = gdk_pixbuf_get_width(logo), lh = gdk_pixbuf_get_height(logo);
  double weightSum = 0, luminanceSum = 0;
  for (int i = 0; i < kSampleRows; ++i) {
    for (int j = 0; j < kSampleColumns; ++j) {
      // Samples lie at the cell centres of a 64 x 32 grid stretched over the mark, so the cost
      // does not grow with the picture.
      double u = (j + 0.5) / kSampleColumns;
      double v = (i + 0.5) / kSampleRows;
      int lx = std::min(lw - 1, static_cast<int>(std::floor(u * lw)));
      int ly = std::min(lh - 1, static_cast<int>(std::floor(v * lh)));
      // A tall logo can reach above the picture, where top is negative; the clamp keeps the reads
      // inside.
      int px = std::clamp(static_cast<int>(std::floor(m + u * w)), 0, pw - 1);
      int py = std::clamp(static_cast<int>(std::floor(top + v * h)), 0, ph - 1);
      double a = pixelAt(logo, lx, ly).a;
      if (a == 0) continue;
      Rgba c = pixelAt(picture, px, py);
      double l = 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
      weightSum += a;
      luminanceSum += a * l;
    }
  }
  // A fully transparent logo has no weight and counts as a dark background, which also avoids
  // dividing by zero.
  return weightSum > 0 && luminanceSum / weightSum > kLightThreshold;
}

// The logo's shape in one flat tone, scaled into (x, y, w, h).
void drawTinted(cairo_t* cr, cairo_surface_t* logo, int logoW, int logoH, double x, double y,
                double w, double h, double tone) {
  // The save and restore pair keeps the shift and scale of one call from adding to the next on the
  // same context.
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, w / logoW, h / logoH);
  cairo_set_source_rgb(cr, tone, tone, tone);
  cairo_pattern_t* mask = cairo_pattern_create_for_surface(logo);
  cairo_pattern_set_filter(mask, CAIRO_FILTER_BEST);
  cairo_mask(cr, mask);
  cairo_pattern_destroy(mask);
  cairo_restore(cr);
}

// A new empty "qvsXXXX.tmp" in folder, as the platform's unique temporary file name call makes.
std::filesystem::path createTempFile(const std::filesystem::path& folder) {
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 256; ++attempt) {
    char name[16];
    std::snprintf(name, sizeof name, "qvs%04X.tmp", static_cast<unsigned>(random() & 0xFFFF));
    std::filesystem::path path = folder / name;
    // O_EXCL makes the test and the creation one step, so a name already taken gives EEXIST and
    // another is tried. Other errors would repeat for every name and end the loop.
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) break;
  }
  return {};
}

// Moves without replacing an existing file, and only after the bytes are on disk.
bool moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  int fd = ::open(from.c_str(), O_RDONLY);
  if (fd < 0) return false;
  bool synced = ::fsync(fd) == 0;
  ::close(fd);
  // link fails when the target exists, where rename would replace it. The source name remains and
  // is left to the caller to remove.
  return synced && ::link(from.c_str(), to.c_str()) == 0;
}

}  // namespace

// Orientation 1 asks for landscape and 0 for portrait; other values, and square pictures, are left
// unturned. The path in written is set only when the result is true, and is otherwise empty.
bool HttpManager::composeScreenshotWithLogo(const std::string& body,
                                            const std::filesystem::path& logoPath,
                                            const std::filesystem::path& target,
                                            std::filesystem::path& written, int orientation) {
  written.clear();
  const std::string targetText = target.string();
  // The last four characters of the target are later cut off as its extension, so it must have
  // that many.
  if (body.empty() || body.size() > kMaxBody || targetText.size() < 4) return false;

  Pixbuf picture = decodePicture(body);
  Pixbuf logo(gdk_pixbuf_new_from_file(logoPath.c_str(), nullptr));
  if (!picture || !logo || gdk_pixbuf_get_width(logo.get()) < 1 || gdk_pixbuf_get_height(logo.get()) < 1) {
    return false;
  }
  bool ok = true;
  int W = gdk_pixbuf_get_width(picture.get());
  int H = gdk_pixbuf_get_height(picture.get());
  GdkPixbufRotation rotation = GDK_PIXBUF_ROTATE_NONE;
  if (orientation == 1 && W < H) rotation = GDK_PIXBUF_ROTATE_COUNTERCLOCKWISE;  // 270 clockwise
  if (orientation == 0 && H < W) rotation = GDK_PIXBUF_ROTATE_CLOCKWISE;         // 90 clockwise
  if (rotation != GDK_PIXBUF_ROTATE_NONE) {
    if (GdkPixbuf* turned = gdk_pixbuf_rotate_simple(picture.get(), rotation)) {
      picture.reset(turned);
    } else {
      ok = false;
    }
    W = gdk_pixbuf_get_width(picture.get());
    H = gdk_pixbuf_get_height(picture.get());
  }

  Surface pictureSurface = toSurface(picture.get());
  const int logoW = gdk_pixbuf_get_width(logo.get());
  const int logoH = gdk_pixbuf_get_height(logo.get());
  Surface logoSurface = toSurface(logo.get());
  Surface canvas(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H));
  if (!pictureSurface || !logoSurface || cairo_surface_status(canvas.get()) != CAIRO_STATUS_SUCCESS) {
    return false;
  }
  Cairo cr(cairo_create(canvas.get()));
  // SOURCE copies the picture with its alpha as it is; OVER is set again below so that the mark
  // blends onto it.
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr.get(), pictureSurface.get(), 0, 0);
  cairo_paint(cr.get());
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);

  // Sizes follow the shorter side. For 1920 x 1080 and a 400 x 100 logo, m is 21.6, w 172.8, h
  // 43.2 and top 1015.2.
  const double s = std::min(W, H);
  const double m = 0.02 * s;
  const double w = 0.16 * s;
  const double h = w * logoH / logoW;
  const double top = H - m - h;
  const double tone = isLightBackground(picture.get(), logo.get(), m, top, w, h) ? 0.0 : 1.0;
  const double outlineTone = 1.0 - tone;

  // The outline grows with the mark within bounds: w = 172.8 gives t = 1.08, and w = 80 would give
  // 0.5 but is raised to 0.75. The extra 2 pixels in p leave a margin around the outline.
  const double t = std::clamp(w / 160.0, 0.75, 2.0);
  const double p = t + 2.0;
  // The mark is built opaque on a layer of its own and faded once as a whole; overlapping copies
  // drawn half transparent would show through each other.
  Surface layer(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil(w + 2 * p)),
                                           static_cast<int>(std::ceil(h + 2 * p))));
  Cairo lcr(cairo_create(layer.get()));
  // Eight shifted copies in the opposite tone form the outline; the centre is skipped because the
  // mark itself is drawn there last.
  for (double dy : {-t, 0.0, t}) {
    for (double dx : {-t, 0.0, t}) {
      if (dx == 0 && dy == 0) continue;
      drawTinted(lcr.get(), logoSurface.get(), logoW, logoH, p + dx, p + dy, w, h, outlineTone);
    }
  }
  drawTinted(lcr.get(), logoSurface.get(), logoW, logoH, p, p, w, h, tone);
  cairo_surface_flush(layer.get());
  ok = ok && cairo_status(lcr.get()) == CAIRO_STATUS_SUCCESS;

  // The layer starts p before the mark on both axes, so the mark itself lands at (m, top).
  cairo_set_source_surface(cr.get(), layer.get(), m - p, top - p);
  cairo_paint_with_alpha(cr.get(), kLayerOpacity);
  cairo_surface_flush(canvas.get());
  ok = ok && cairo_status(cr.get()) == CAIRO_STATUS_SUCCESS;

  if (!ok || targetText.find_first_of("/\\") == std::string::npos) return false;
  std::filesystem::path temp = createTempFile(target.parent_path());
  if (temp.empty()) return false;
  std::string tempName = temp.filename().string();
  // "/a/shot.png" with the temporary file "qvs1A2B.tmp" becomes "/a/shot_qvs1A2B.png".
  std::filesystem::path destination = targetText.substr(0, targetText.size() - 4) + "_" +
                                      tempName.substr(0, tempName.size() - 4) + ".png";
  // The temporary name is removed whether or not the move succeeded; after a success the
  // destination's own link keeps the data.
  bool moved = cairo_surface_write_to_png(canvas.get(), temp.c_str()) == CAIRO_STATUS_SUCCESS &&
               moveNoReplace(temp, destination);
  ::unlink(temp.c_str());
  if (moved) written = destination;
  return moved;
}
