#pragma once
// Skin images: decoded pictures shared through the cache, and the image text of a skin
// ("path" or "file='path' dest='l,t,r,b' source='…' corner='…' fade='…' destscale='false'").
#include <memory>
#include <string>
#include <vector>

#include "platform/kit/ui_types.h"

typedef struct _cairo_surface cairo_surface_t;

namespace ui {

// A decoded picture (premultiplied ARGB). Its pixels never change once loaded.
class ImageInfo {
 public:
  ImageInfo(cairo_surface_t* surface, int width, int height);
  ~ImageInfo();
  ImageInfo(const ImageInfo&) = delete;
  ImageInfo& operator=(const ImageInfo&) = delete;
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  cairo_surface_t* surface() const { return surface_; }
  // The src part of the picture scaled to size, as drawing it at that size gives, kept for the
  // paints that follow: cards draw one picture at one size, frame after frame. Small sizes only
  // and a few of them; nullptr otherwise. UI thread.
  cairo_surface_t* ScaledCopy(const UiRect& src, const UiSize& size) const;

 private:
  struct Scaled {
    UiRect src;
    UiSize size;
    cairo_surface_t* surface;
  };
  cairo_surface_t* surface_;
  int width_;
  int height_;
  mutable std::vector<Scaled> scaled_;
};

// Decodes PNG, JPEG, BMP, GIF (first frame) or SVG; SVG is rendered at scale_percent.
// Returns nullptr when the file is missing or cannot be decoded, and logs why, or gives it in
// *error when error is given. Any thread.
std::shared_ptr<ImageInfo> LoadImageFile(const std::string& utf8_path, int scale_percent = 100,
                                         std::string* error = nullptr);

struct ImageAttribute {
  std::wstring text;        // the whole image text, as given
  std::wstring file;
  UiRect dest;              // relative to the control; empty = whole control
  bool dest_set = false;
  bool dest_scale = true;   // dest in 100% units, scaled by the DPI
  UiRect source;            // empty = whole image
  UiRect corner;            // nine-patch widths
  int fade = 255;
  bool Parse(const std::wstring& image_text);
};

// A control's image slot: the attribute and, once painted, the decoded picture.
struct Image {
  ImageAttribute attr;
  std::shared_ptr<ImageInfo> info;
  bool load_failed = false;
  void SetImageString(const std::wstring& text);
  void Clear();
  bool Empty() const { return attr.file.empty(); }
};

}  // namespace ui
