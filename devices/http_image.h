#pragma once
// A control that shows a picture given as a web address or a local path. A web picture is
// downloaded once into the cache folder, under the MD5 of its address, and shown from there on
// every later use. The picture (the control's background image) is drawn stretched
// ("imagefill"), or fitted with its aspect kept ("aspectfit", "aspectalign", optionally
// re-sampled once per size in high quality with "aspecthighquality"), and the control can take
// its width from the picture ("aspectautowidth", up to the fixed width it had then). Skins make
// it with the tag "HttpImage" and set the picture with "url". UI thread.
#include <memory>
#include <string>

#include "platform/base/callback.h"
#include "platform/kit/control.h"

namespace ui {

class HttpImage : public Control {
 public:
  HttpImage();
  ~HttpImage() override;

  std::wstring GetType() const override { return L"HttpImage"; }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  using Control::SetWindow;
  void SetWindow(Window* window, Box* parent, bool init = true) override;
  void PaintBkImage(IRenderContext* render) override;

  // Sets the picture; a download completes later. An empty source, or the current one, changes
  // nothing.
  void SetImageUrl(const std::wstring& source);
  const std::wstring& GetImageUrl() const { return source_; }
  // Takes the control's width from the picture's aspect and the fixed height.
  void relayout(bool relayout);
  // Drops the high-quality bitmap.
  void reset();

  // A web address: it begins with "http://" or "https://".
  static bool isHttpUrl(const std::wstring& text);
  // Where a web picture is cached: the cache folder and the MD5 of the address's UTF-8 form.
  static std::wstring cacheFileFor(const std::wstring& source);

  // The re-sampled bitmap now kept (nullptr when none), for checking its reuse.
  const ImageInfo* scaledBitmap() const { return scaled_.get(); }

 private:
  void show(const std::wstring& path);
  bool prepareScaledBitmap(int width, int height);
  bool detailedLogging() const { return GetName() == L"image_file_type"; }

  std::wstring source_;
  bool aspectFit_ = false;
  bool imageFill_ = false;
  bool alignLeft_ = false;
  bool autoWidth_ = false;
  bool highQuality_ = false;
  int autoWidthLimit_ = 0;
  int scaledWidth_ = 0;
  int scaledHeight_ = 0;
  std::shared_ptr<ImageInfo> scaledSource_;
  std::unique_ptr<ImageInfo> scaled_;
  // Ends the download callbacks when the control goes.
  nbase::WeakCallbackFlag downloadGuard_;
};

}  // namespace ui
