#pragma once
// A box that shows one still picture stretched over its rectangle, optionally turned 90 degrees
// counter-clockwise ("rotate" 90). The picture is a file of the skin folder, or an http(s)
// address downloaded into the temporary folder under the MD5 of the address, so that with
// "cache" "true" (the default) a later request for it is served from disk; with any other value
// every request downloads into a new time-stamped file. UI thread, apart from the download.
#include <memory>
#include <filesystem>
#include <string>

#include "platform/kit/box.h"

namespace Gdiplus {
class Bitmap;
}

namespace ui {

class VideoImage : public Box {
 public:
  VideoImage();
  ~VideoImage() override;

  std::wstring GetType() const override { return L"VideoImage"; }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override { applyAttribute(name, value); }
  // "url", "rotate" and "cache"; anything else is the kit box's.
  void applyAttribute(const std::wstring& name, const std::wstring& value);
  void setRotate(int degrees);
  void loadImage(const std::wstring& value);
  void PaintBkImage(IRenderContext* render) override { paintPicture(render); }
  void paintPicture(IRenderContext* render);

  // Only "http://" and "https://" addresses are downloaded.
  static bool isHttpUrl(const std::wstring& value);
  bool downloading() const { return downloading_; }
  // The turn applied to the picture's pixels: 0 or 270.
  int appliedRotation() const { return appliedRotation_; }
  const Gdiplus::Bitmap* picture() const { return picture_.get(); }

 private:
  void startDownload(const std::string& address, const std::filesystem::path& path);
  void onDownloadSuccess(const std::filesystem::path& path);
  void onDownloadFailure();
  void showFile(const std::filesystem::path& path);

  std::wstring url;
  std::wstring localName;
  int rotate = 0;
  bool cache = true;
  std::shared_ptr<Gdiplus::Bitmap> picture_;
  int appliedRotation_ = 0;
  bool downloading_ = false;
};

}  // namespace ui
