#pragma once
// The drawing surface controls paint on (cairo and Pango underneath, kept out of this header).
#include <cstdint>
#include <memory>
#include <string>

#include "platform/kit/ui_types.h"

typedef struct _cairo cairo_t;
typedef struct _PangoLayout PangoLayout;

namespace ui {

class ImageInfo;

// Text layout flags (Windows DrawText values).
constexpr unsigned DT_LEFT = 0x0000;
constexpr unsigned DT_TOP = 0x0000;
constexpr unsigned DT_CENTER = 0x0001;
constexpr unsigned DT_RIGHT = 0x0002;
constexpr unsigned DT_VCENTER = 0x0004;
constexpr unsigned DT_BOTTOM = 0x0008;
constexpr unsigned DT_WORDBREAK = 0x0010;
constexpr unsigned DT_SINGLELINE = 0x0020;
constexpr unsigned DT_NOCLIP = 0x0100;
constexpr unsigned DT_CALCRECT = 0x0400;
constexpr unsigned DT_END_ELLIPSIS = 0x8000;

struct BoxShadow {
  UiColor color = 0;
  UiPoint offset;
  int blur_radius = 0;
  int blur_size = 0;
  int spread_size = 0;
  bool exclude = true;  // nothing drawn under the box itself
  bool HasShadow() const { return color != 0 && (blur_size > 0 || spread_size > 0 || blur_radius > 0); }
};

// A control's text kept laid out between paints: shaping text with Pango is most of what a
// paint costs, and most text is painted again unchanged. The layout is made again only when the
// text, the font (family, size at the current scale, weight, slant, underline), the style or the
// box it is laid out in changed, and then taken from the texts laid out lately when another
// control shows that text the same way. Belongs to one control, on the UI thread.
// What a text is laid out for: the text, the font as it is (not its id, which a skin may define
// again, nor at another scale), the style and the box.
struct TextLayoutKey {
  std::wstring text;
  std::wstring font_name;
  int font_px = 0;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  unsigned style = 0;
  int width = 0;
  int height = 0;
  bool operator==(const TextLayoutKey&) const = default;
};

class TextLayout {
 public:
  TextLayout() = default;
  ~TextLayout();
  TextLayout(const TextLayout&) = delete;
  TextLayout& operator=(const TextLayout&) = delete;

  // The layout for these arguments, made again only when one differs from the last call's;
  // height bounds wrapped text with an ellipsis (0: unbounded). Owned by this object.
  PangoLayout* Get(const std::wstring& text, const std::wstring& font_id, unsigned style, int width, int height);

 private:
  PangoLayout* layout_ = nullptr;
  TextLayoutKey key_;
};

class IRenderContext {
 public:
  virtual ~IRenderContext() = default;

  // The cairo context, for controls that draw frames or pictures of their own.
  virtual cairo_t* GetCairo() = 0;

  // Moves the origin; returns the previous one. Used for scroll offsets.
  virtual UiPoint OffsetWindowOrg(const UiPoint& offset) = 0;
  virtual UiPoint GetWindowOrg() const = 0;
  virtual void PushClip(const UiRect& rc, const UiSize& round = UiSize()) = 0;
  virtual void PopClip() = 0;
  // Multiplies the alpha of what is drawn until PopAlpha (0-255).
  virtual void PushAlpha(int alpha) = 0;
  virtual void PopAlpha() = 0;

  virtual void FillRect(const UiRect& rc, UiColor color) = 0;
  virtual void FillRoundRect(const UiRect& rc, const UiSize& round, UiColor color) = 0;
  virtual void DrawRect(const UiRect& rc, int width, UiColor color) = 0;
  virtual void DrawRoundRect(const UiRect& rc, const UiSize& round, int width, UiColor color) = 0;
  virtual void DrawLine(const UiPoint& from, const UiPoint& to, int width, UiColor color) = 0;
  // Draws src of the image into dest; corners keeps that many source pixels of each edge
  // unscaled (nine-patch).
  virtual void DrawImage(const ImageInfo& image, const UiRect& dest, const UiRect& src,
                         const UiRect& corners, int alpha) = 0;
  // keep: the control's layout of this text, reused while nothing it depends on changed
  // (nullptr: laid out for this call only).
  virtual void DrawText(const std::wstring& text, const UiRect& rc, UiColor color,
                        const std::wstring& font_id, unsigned style, TextLayout* keep = nullptr) = 0;
  virtual void DrawBoxShadow(const UiRect& rc, const UiSize& round, const BoxShadow& shadow) = 0;
};

// Begins the text set-up: Pango reads the font configuration on a thread of its own, which the
// first text measured would otherwise wait for on the UI thread, and the kit's default font is
// prepared (see PrepareFont). Called on the UI thread as early as start-up allows, the reading
// runs beside the rest of the start; called later, or again, it changes nothing.
void BeginTextSetup();
// Ends what BeginTextSetup began: the kit's thread finishes what it was preparing and ends, and
// nothing more is prepared until the set-up begins again. Called by GlobalManager::Shutdown.
void EndTextSetup();
// Once the text set-up has begun, has the fonts of that font id (the default font for an unknown
// id) found, loaded and used once on a thread of the kit's own, unless they were already: the
// first text in a new font then costs the UI thread what a text in a font in use costs. Asked as
// a label is given a font, and for the skins' default font as they are loaded. UI thread.
void PrepareFont(const std::wstring& font_id);
// Once the text set-up has begun, has the characters of text that are new to the font of that id
// shaped and drawn once on the kit's thread (after the font, see PrepareFont): each character new
// to a font costs the first text that shows it more than the rest of its layout. Asked as a
// label is given a text or a font, or joins a window. UI thread.
void PrepareText(const std::wstring& text, const std::wstring& font_id);
// Once the text set-up has begun, has the size MeasureText gives a single line of text in that
// font and style measured on the kit's thread, unless it was asked for lately: a window's first
// layout measures the texts of the labels sized by their text. Other styles are measured where
// they are laid out. UI thread.
void PrepareMeasure(const std::wstring& text, const std::wstring& font_id, unsigned style);
// How many fonts, and how many characters in them, the kit's thread has prepared: for the tests.
std::uint64_t FontsPreparedAhead();
std::uint64_t CharactersPreparedAhead();
// Size of text in a font; width limits wrapping when DT_WORDBREAK is given (0: no limit).
UiSize MeasureText(const std::wstring& text, const std::wstring& font_id, unsigned style, int width);
// How many texts MeasureText has laid out so far (a text measured before in the same font,
// style and wrapping width is not laid out again): shows whether layout work is being reused.
std::uint64_t TextMeasureCount();
// How many layouts drawing text has made so far, kept ones and one-off ones alike.
std::uint64_t TextLayoutsMade();

// A context drawing onto cr (which stays owned by the caller).
std::unique_ptr<IRenderContext> CreateRenderContext(cairo_t* cr);

}  // namespace ui
