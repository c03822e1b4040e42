/*
 * Turns a picture source, a web address or a local path, into a control's background image and
 * paints it stretched or fitted. A new source is shown at once when it is local or already cached;
 * otherwise a download starts, and its end is posted back and compared with the current source
 * before anything is shown. Showing a picture can also set the control's width from it. Fitted
 * painting in high quality keeps one re-sampled bitmap, rebuilt when the picture or the size
 * differs and dropped by reset().
 */
#include "devices/http_image.h"

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/app_environment.h"
#include "core/crypto_utils.h"
#include "core/log.h"
#include "core/text_encoding.h"
#include "net/http_manager.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"

namespace ui {
namespace {

// Gives -1 when the size cannot be read; the error_code form keeps file_size from throwing. The
// result goes only into log lines.
std::int64_t fileBytes(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? -1 : static_cast<std::int64_t>(size);
}

std::wstring destModifier(int left, int top, int right, int bottom) {
  wchar_t text[96];
  // The fixed text takes 28 characters and four ints at most 11 each, so the longest result is 72
  // plus the terminator, within the 96.
  std::swprintf(text, sizeof text / sizeof text[0], L"destscale='false' dest='%d,%d,%d,%d'", left, top, right, bottom);
  return text;
}

// a × b / c rounded to the nearest whole number.
int mulDiv(int a, int b, int c) {
  // The product is taken in 64 bits so it cannot overflow an int. Adding half of c first makes the
  // division round: 7 × 10 / 4 gives (70 + 2) / 4 = 18. This holds for non-negative values, and c
  // must not be zero; the callers check that.
  return static_cast<int>((static_cast<long long>(a) * b + c / 2) / c);
}

}  // namespace

HttpImage::HttpImage() = default;
HttpImage::~HttpImage() = default;

bool HttpImage::isHttpUrl(const std::wstring& text) {
  // rfind with position 0 tests the start of the text only. The match is case-sensitive, and
  // whatever fails it is handled as a local path.
  return text.rfind(L"http://", 0) == 0 || text.rfind(L"https://", 0) == 0;
}

std::wstring HttpImage::cacheFileFor(const std::wstring& source) {
  const std::filesystem::path file = AppEnvironment::instance().cacheDir() / Md5HexOfString(utils::wideToUtf8(source));
  return utils::utf8ToWide(file.string());
}

void HttpImage::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"url") {
    SetImageUrl(value);
  } else if (name == L"imagefill") {
    imageFill_ = value == L"true";
    Invalidate();
  } else if (name == L"aspectfit") {
    aspectFit_ = value == L"true";
    Invalidate();
  } else if (name == L"aspectautowidth") {
    autoWidth_ = value == L"true";
    // The limit is the fixed width at this moment, so a skin has to set the width before this
    // attribute. relayout() later overwrites the fixed width, which is why the limit is kept
    // apart.
    if (autoWidth_) autoWidthLimit_ = GetFixedWidth();
  } else if (name == L"aspecthighquality") {
    highQuality_ = value == L"true";
    // Frees the bitmap when the option goes off; when it is on, the next paint builds a fresh one.
    reset();
    Invalidate();
  } else if (name == L"aspectalign") {
    alignLeft_ = value == L"left";
    Invalidate();
  } else {
    Control::SetAttribute(name, value);
  }
}

void HttpImage::SetWindow(Window* window, Box* parent, bool init) {
  Control::SetWindow(window, parent, init);
  // relayout() gives up while there is no window, so a picture set before the control was attached
  // gets its width here.
  relayout(false);
}

void HttpImage::reset() {
  scaled_.reset();
  scaledSource_.reset();
  scaledWidth_ = 0;
  scaledHeight_ = 0;
}

void HttpImage::show(const std::wstring& path) {
  SetBkImage(path);
  relayout(true);
}

void HttpImage::SetImageUrl(const std::wstring& source) {
  // An empty source leaves the present picture in place.
  if (source.empty() || source == source_) return;
  reset();
  // Set before the download starts, because the posted task compares against it.
  source_ = source;
  const bool detailed = detailedLogging();
  // The log carries the first 12 digits of the MD5 in place of the address; a cached file's name
  // begins with the same digits.
  const std::string key = Md5HexOfString(utils::wideToUtf8(source)).substr(0, 12);
  const bool remote = isHttpUrl(source);
  kavo::info("APK icon imageKey={} source={}", key, remote ? "remote" : "local/default");
  if (!remote) {
    show(source);
    return;
  }
  const std::wstring cache = cacheFileFor(source);
  const std::filesystem::path cachePath(utils::wideToUtf8(cache));
  std::error_code error;
  // An error during the check counts as a miss and leads to a download.
  if (std::filesystem::exists(cachePath, error)) {
    if (detailed) kavo::info("APK icon imageKey={} cache=hit bytes={}", key, fileBytes(cachePath));
    show(cache);
    return;
  }
  if (detailed) kavo::info("APK icon imageKey={} cache=miss download=start", key);
  AppEnvironment::createPrivateFolder(AppEnvironment::instance().cacheDir());
  // The worker side only logs and posts; the posted task is bound to this control and shows the
  // file only while its source is still the current one, so a late download of an earlier
  // source never replaces a newer picture.
  auto onSaved = downloadGuard_.ToWeakCallback(
      [this, weak = GetWeakFlag(), source, key, detailed](const std::filesystem::path& saved) {
        if (detailed) kavo::info("APK icon imageKey={} download=saved bytes={}", key, fileBytes(saved));
        const std::wstring path = utils::utf8ToWide(saved.string());
        nbase::PostTask(0, nbase::WeakCallback(weak, [this, source, path] {
                          if (source != source_) return;
                          show(path);
                        }));
      });
  // A failure touches no control state, so the earlier picture stays on screen.
  auto onFailed = downloadGuard_.ToWeakCallback([key, detailed](int code, const std::wstring&) {
    if (detailed) kavo::error("APK icon imageKey={} download=failed code={}", key, code);
  });
  HttpManager::instance().http_download_image(utils::wideToUtf8(source), cachePath, onSaved, onFailed, false, -1);
}

void HttpImage::relayout(bool relayout) {
  if (!autoWidth_ || autoWidthLimit_ <= 0) return;
  const int height = GetFixedHeight();
  if (height < 1 || GetWindow() == nullptr) return;
  Image& image = BkImage();
  // The picture has to be loaded before its size can be read.
  if (!LoadImage(image) || !image.info) return;
  const int pictureWidth = image.info->GetWidth();
  const int pictureHeight = image.info->GetHeight();
  if (pictureWidth < 1 || pictureHeight <= 0) return;
  // A 200 × 100 picture at height 40 gives width 80; with a limit of 60 the control becomes 60
  // wide. The lower bound of 1 catches very narrow pictures whose width rounds to 0.
  int width = mulDiv(pictureWidth, height, pictureHeight);
  width = std::max(1, std::min(width, autoWidthLimit_));
  SetFixedWidth(width, relayout, false);
}

bool HttpImage::prepareScaledBitmap(int width, int height) {
  Image& image = BkImage();
  if (!image.info || width <= 0 || height <= 0) return false;
  // Holding scaledSource_ keeps the old picture object alive, so a new one cannot appear at the
  // same address and pass for it.
  if (scaled_ && scaledSource_ == image.info && scaledWidth_ == width && scaledHeight_ == height) return true;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  // SOURCE replaces pixels, alpha included, instead of blending; it stays in force for the
  // picture's own paint below.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_scale(cr, static_cast<double>(width) / image.info->GetWidth(),
              static_cast<double>(height) / image.info->GetHeight());
  cairo_set_source_surface(cr, image.info->surface(), 0, 0);
  // The pattern belongs to the context and is not released here. Filter and extend have to follow
  // cairo_set_source_surface, which installs a new pattern.
  cairo_pattern_t* pattern = cairo_get_source(cr);
  cairo_pattern_set_filter(pattern, CAIRO_FILTER_BEST);
  // Edge pixels repeat outward, so the borders blend with the picture and not with nothing.
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_paint(cr);
  // Cairo keeps the first error of a context, so one check at the end covers the calls above. It
  // must come before cairo_destroy.
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  if (!ok) {
    cairo_surface_destroy(surface);
    reset();
    return false;
  }
  cairo_surface_flush(surface);
  // On success the surface is handed to the ImageInfo and not destroyed here.
  scaled_ = std::make_unique<ImageInfo>(surface, width, height);
  scaledSource_ = image.info;
  scaledWidth_ = width;
  scaledHeight_ = height;
  return true;
}

void HttpImage::PaintBkImage(IRenderContext* render) {
  const UiRect rc = GetPos();
  const int w = rc.GetWidth();
  const int h = rc.GetHeight();
  Image& image = BkImage();
  // Stretching wins when both fill and fit are set.
  if (imageFill_) {
    if (w > 0 && h > 0) DrawImage(render, image, destModifier(0, 0, w, h));
    return;
  }
  if (aspectFit_ && w > 0 && h > 0 && LoadImage(image) && image.info && image.info->GetWidth() > 0 &&
      image.info->GetHeight() > 0) {
    const int pictureWidth = image.info->GetWidth();
    const int pictureHeight = image.info->GetHeight();
    int fitWidth = w;
    // Fits to the width first, then to the height if that is too tall. In a 60 × 60 control a 200
    // × 100 picture becomes 60 × 30 at y 15; a 100 × 200 one would be 120 high, so it becomes 30 ×
    // 60 at x 15.
    int fitHeight = mulDiv(pictureHeight, w, pictureWidth);
    if (fitHeight > h) {
      fitHeight = h;
      fitWidth = mulDiv(pictureWidth, h, pictureHeight);
    }
    fitWidth = std::max(1, std::min(fitWidth, w));
    fitHeight = std::max(1, std::min(fitHeight, h));
    const int x = alignLeft_ ? 0 : (w - fitWidth) / 2;
    const int y = (h - fitHeight) / 2;
    if (highQuality_ && prepareScaledBitmap(fitWidth, fitHeight)) {
      // This call takes the control's own offset added in, while the modifier string below is
      // relative to the control. Source and target sizes are equal, so nothing is scaled twice.
      const UiRect dest{rc.left + x, rc.top + y, rc.left + x + fitWidth, rc.top + y + fitHeight};
      render->DrawImage(*scaled_, dest, UiRect{0, 0, fitWidth, fitHeight}, UiRect(), 255);
      return;
    }
    DrawImage(render, image, destModifier(x, y, x + fitWidth, y + fitHeight));
    return;
  }
  Control::PaintBkImage(render);
}

}  // namespace ui
