#include "video/video_image.h"

#include <cerrno>
#include <climits>
#include <cwchar>

#include "core/app_environment.h"
#include "core/crypto_utils.h"
#include "core/time_utils.h"
#include "net/http_manager.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/render.h"
#include "platform/win/gdiplus.h"

namespace ui {
namespace {

// The leading decimal integer of a text (white space and a sign allowed before it); false when
// the text does not start with one or it does not fit an int.
bool leadingInt(const std::wstring& text, int& out) {
  const wchar_t* begin = text.c_str();
  wchar_t* end = nullptr;
  errno = 0;
  const long value = std::wcstol(begin, &end, 10);
  if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
  out = static_cast<int>(value);
  return true;
}

}  // namespace

VideoImage::VideoImage() = default;
VideoImage::~VideoImage() = default;

bool VideoImage::isHttpUrl(const std::wstring& value) {
  return value.rfind(L"http://", 0) == 0 || value.rfind(L"https://", 0) == 0;
}

void VideoImage::applyAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"url") {
    loadImage(value);
  } else if (name == L"rotate") {
    int degrees = 0;
    if (leadingInt(value, degrees)) setRotate(degrees);
  } else if (name == L"cache") {
    cache = value == L"true";
  } else {
    Box::SetAttribute(name, value);
  }
}

void VideoImage::setRotate(int degrees) {
  if (degrees == rotate) return;
  rotate = degrees;
  Invalidate();
}

void VideoImage::showFile(const std::filesystem::path& path) {
  picture_ = std::make_shared<Gdiplus::Bitmap>(Utf8ToWide(path.string()).c_str(), false);
  appliedRotation_ = 0;
  Invalidate();
}

void VideoImage::loadImage(const std::wstring& value) {
  if (value.empty()) return;
  if (value == url && cache) return;
  url = value;
  if (isHttpUrl(url)) {
    const std::string address = WideToUtf8(url);
    std::filesystem::path path = AppEnvironment::instance().tmpDir() / Md5HexOfString(address);
    std::error_code ec;
    if (cache && std::filesystem::exists(path, ec)) {
      showFile(path);
      return;
    }
    // Every request without the cache gets a file of its own.
    if (!cache) path += utils::formatTimestampCompact();
    if (!downloading_) {
      downloading_ = true;
      startDownload(address, path);
    }
    return;
  }
  if (url == localName) return;
  localName = url;
  const std::filesystem::path skin = AppEnvironment::instance().programDir() / "resources" / "themes" / "default" / "kavo";
  showFile(skin / WideToUtf8(NormalizePath(localName)));
}

void VideoImage::startDownload(const std::string& address, const std::filesystem::path& path) {
  // The download thread only posts: the picture is loaded on the UI thread, where it is painted,
  // and only while the control lives.
  const std::weak_ptr<void> alive = GetWeakFlag();
  HttpManager::instance().http_download_image(
      address, path,
      [this, alive](const std::filesystem::path& written) {
        nbase::PostTask(0, nbase::WeakCallback(alive, [this, written] { onDownloadSuccess(written); }));
      },
      [this, alive](int, const std::wstring&) {
        nbase::PostTask(0, nbase::WeakCallback(alive, [this] { onDownloadFailure(); }));
      },
      false, -1);
}

void VideoImage::onDownloadSuccess(const std::filesystem::path& path) {
  downloading_ = false;
  showFile(path);
}

void VideoImage::onDownloadFailure() {
  downloading_ = false;
  // Forgotten, so that asking for the same address again tries again.
  url.clear();
}

void VideoImage::paintPicture(IRenderContext* render) {
  Box::PaintBkImage(render);
  if (!picture_) return;
  if (rotate == 90 && appliedRotation_ == 0) {
    picture_->RotateFlip(Gdiplus::Rotate270FlipNone);
    appliedRotation_ = 270;
  } else if (rotate != 90 && appliedRotation_ == 270) {
    picture_->RotateFlip(Gdiplus::Rotate90FlipNone);
    appliedRotation_ = 0;
  }
  win::HDC dc = win::CreateDCFromCairo(render->GetCairo());
  Gdiplus::Graphics(dc).DrawImage(picture_.get(), rc_item_.left, rc_item_.top, rc_item_.GetWidth(), rc_item_.GetHeight());
  win::DeleteDC(dc);
}

}  // namespace ui
