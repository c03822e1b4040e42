#pragma once
// A vertical box that paints its box shadow from a picture rendered once per shadow setting
// and drawn in nine slices, so a resize costs eight blits instead of a new blur.
#include <string>

#include "platform/kit/box.h"

typedef struct _cairo_surface cairo_surface_t;

namespace ui {

class CachedShadowVBox : public VBox {
 public:
  CachedShadowVBox() = default;
  ~CachedShadowVBox() override;
  std::wstring GetType() const override { return L"CachedShadowVBox"; }

  void PaintShadow(IRenderContext* render) override;
  bool buildShadowCache(UiColor colour);
  bool drawCachedShadow(IRenderContext* render, const UiRect& dest);

  // For tests and diagnostics: the cached surface's size and slices, and how often it was built.
  UiSize cachedSize() const { return {cachedWidth_, cachedHeight_}; }
  UiSize sliceSize() const { return {sliceWidth_, sliceHeight_}; }
  int renderCount() const { return renderCount_; }

 private:
  bool cacheValid(const BoxShadow& shadow, UiColor colour, int dpi) const;

  cairo_surface_t* surface_ = nullptr;
  int cachedWidth_ = 0;
  int cachedHeight_ = 0;
  int sliceWidth_ = 0;
  int sliceHeight_ = 0;
  UiSize keyRound_;
  int keyBlurRadius_ = -1;
  int keyBlurSize_ = -1;
  int keySpreadSize_ = -1;
  UiColor keyColour_ = 0;
  bool keyExclude_ = false;
  int keyDpi_ = 0;
  int renderCount_ = 0;
};

}  // namespace ui
