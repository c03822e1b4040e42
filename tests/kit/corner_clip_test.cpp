// A box's round clip is applied only where a drawing reaches its corners, and a rounded fill
// goes as rectangles and four corners: whatever is drawn, every pixel is the one that clipping
// every drawing to the rounded outline gives.
#include <cairo.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/kit/render.h"

namespace {

using ui::UiRect;
using ui::UiSize;

// Clips and groups come in pairs. Each kClip needs its kUnclip and each kAlpha its kUnalpha,
// nested properly, because both ways of drawing keep them as a stack.
enum class Kind { kClip, kUnclip, kFill, kFillRound, kStroke, kAlpha, kUnalpha, kDirect, kOrigin };

// One drawing step, replayed once through the kit and once plainly. Fields that a kind does not
// use keep their defaults.
struct Op {
  Kind kind;
  UiRect rc{};
  UiSize round{};
  ui::UiColor color = 0;
  int value = 0;  // the stroke's width, the group's alpha, the origin's y
};

// Without a round the clip is a plain rectangle.
Op clip(UiRect rc, UiSize round = {}) { return {Kind::kClip, rc, round}; }
Op unclip() { return {Kind::kUnclip}; }
Op fill(UiRect rc, ui::UiColor color) { return {Kind::kFill, rc, {}, color}; }
Op fillRound(UiRect rc, UiSize round, ui::UiColor color) { return {Kind::kFillRound, rc, round, color}; }
Op stroke(UiRect rc, UiSize round, int width, ui::UiColor color) { return {Kind::kStroke, rc, round, color, width}; }
Op alpha(int value) { return {Kind::kAlpha, {}, {}, 0, value}; }
Op unalpha() { return {Kind::kUnalpha}; }
// Drawn on cairo itself, as a video box draws its frame.
Op direct(UiRect rc, ui::UiColor color) { return {Kind::kDirect, rc, {}, color}; }
// The value is the offset to end up with, not a step from the last one: origin(0) undoes
// origin(-30).
Op origin(int y) { return {Kind::kOrigin, {}, {}, 0, y}; }

// Splits a 0xAARRGGBB colour into cairo's range of 0 to 1. For example, 0x80FF0000 is full red at
// an alpha of 128 / 255.
void source(cairo_t* cr, ui::UiColor c) {
  cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                        ((c >> 24) & 0xFF) / 255.0);
}

// The rounded outline, as a box's corners are drawn: quarter ellipses of half the round's size.
void outline(cairo_t* cr, double x, double y, double w, double h, double rx, double ry) {
  // A radius cannot pass half of the box: a round of 40 asks for 20, but a box of 30 gets 15 and
  // becomes a circle.
  rx = std::min(rx, w / 2);
  ry = std::min(ry, h / 2);
  // Scaling by zero below would give cairo a matrix it cannot invert and put the context into an
  // error state, so a round without width or height is drawn as a rectangle.
  if (rx <= 0 || ry <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  const double centres[4][2] = {{x + w - rx, y + ry}, {x + w - rx, y + h - ry}, {x + rx, y + h - ry}, {x + rx, y + ry}};
  // Keeps the first arc from being joined by a line to an earlier current point.
  cairo_new_sub_path(cr);
  // Goes clockwise from the top right corner. Each arc covers a quarter turn, the first from -90
  // to 0 degrees, and cairo joins each arc to the next with the straight edge.
  for (int i = 0; i < 4; ++i) {
    // The save and restore undo the scaling but keep the path, which is not part of the saved
    // state. A stroke made later therefore has an even width.
    cairo_save(cr);
    cairo_translate(cr, centres[i][0], centres[i][1]);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, -M_PI / 2 + i * M_PI / 2, i * M_PI / 2);
    cairo_restore(cr);
  }
  cairo_close_path(cr);
}

// The round holds the full width and height of the corner ellipse, so the radii are half of it.
void outline(cairo_t* cr, const UiRect& rc, const UiSize& round) {
  outline(cr, rc.left, rc.top, rc.GetWidth(), rc.GetHeight(), round.cx / 2.0, round.cy / 2.0);
}

// Every clip rounded at once and every rounded fill one outline: the plain way.
void drawPlainly(cairo_t* cr, const std::vector<Op>& ops) {
  // cairo needs a group's alpha when the group is painted, not when it is opened, so the values
  // wait here, innermost last.
  std::vector<int> alphas;
  int y = 0;
  for (const Op& op : ops) {
    switch (op.kind) {
      case Kind::kClip:
        // The matching kUnclip restores this state, which removes the clip along with it.
        cairo_save(cr);
        outline(cr, op.rc, op.round);
        cairo_clip(cr);
        break;
      case Kind::kUnclip: cairo_restore(cr); break;
      case Kind::kFill:
      case Kind::kDirect:
        source(cr, op.color);
        cairo_rectangle(cr, op.rc.left, op.rc.top, op.rc.GetWidth(), op.rc.GetHeight());
        cairo_fill(cr);
        break;
      case Kind::kFillRound:
        source(cr, op.color);
        outline(cr, op.rc, op.round);
        cairo_fill(cr);
        break;
      case Kind::kStroke: {
        // cairo centres a line on its path, so the path moves in by half the width to keep the
        // border inside the box. A width of 1 on the 200 by 300 card with a round of 16 gives a
        // path of 199 by 299 with radii of 7.5.
        const double half = op.value / 2.0;
        source(cr, op.color);
        outline(cr, op.rc.left + half, op.rc.top + half, op.rc.GetWidth() - op.value, op.rc.GetHeight() - op.value,
                std::max(0.0, op.round.cx / 2.0 - half), std::max(0.0, op.round.cy / 2.0 - half));
        cairo_set_line_width(cr, op.value);
        cairo_stroke(cr);
        break;
      }
      case Kind::kAlpha:
        alphas.push_back(op.value);
        cairo_push_group(cr);
        break;
      case Kind::kUnalpha:
        // The finished group is painted as one picture, so overlapping drawings inside it fade
        // together and not one by one.
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, alphas.back() / 255.0);
        alphas.pop_back();
        break;
      case Kind::kOrigin:
        // Moves by the difference from the current offset. An unclip restores cairo's matrix but
        // not y, so an origin changed inside a clip has to be set back before that clip ends.
        cairo_translate(cr, 0, op.value - y);
        y = op.value;
        break;
    }
  }
}

// Replays the steps through the render context, on the same kind of cairo context that the plain
// way uses.
void drawWithTheKit(cairo_t* cr, const std::vector<Op>& ops) {
  auto render = ui::CreateRenderContext(cr);
  for (const Op& op : ops) {
    switch (op.kind) {
      case Kind::kClip: render->PushClip(op.rc, op.round); break;
      case Kind::kUnclip: render->PopClip(); break;
      case Kind::kFill: render->FillRect(op.rc, op.color); break;
      case Kind::kFillRound: render->FillRoundRect(op.rc, op.round, op.color); break;
      case Kind::kStroke: render->DrawRoundRect(op.rc, op.round, op.value, op.color); break;
      case Kind::kAlpha: render->PushAlpha(op.value); break;
      case Kind::kUnalpha: render->PopAlpha(); break;
      case Kind::kDirect: {
        // The kit does not see what is drawn on its cairo context, so the round clip must already
        // be in force when the context is handed out.
        cairo_t* own = render->GetCairo();
        source(own, op.color);
        cairo_rectangle(own, op.rc.left, op.rc.top, op.rc.GetWidth(), op.rc.GetHeight());
        cairo_fill(own);
        break;
      }
      case Kind::kOrigin: render->OffsetWindowOrg({0, op.value}); break;
    }
  }
}

// Runs one way of drawing on a fresh surface and returns a copy of its bytes. Both ways start from
// the same background, so any difference comes from the steps.
std::vector<unsigned char> pixels(void (*draw)(cairo_t*, const std::vector<Op>&), const std::vector<Op>& ops) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 260, 340);
  cairo_t* cr = cairo_create(surface);
  // An opaque, tinted background, so wrong coverage at a corner changes the blended colour.
  cairo_set_source_rgb(cr, 0.9, 0.95, 1);
  cairo_paint(cr);
  draw(cr, ops);
  cairo_destroy(cr);
  // Drawing still pending must reach the memory before it is read.
  cairo_surface_flush(surface);
  const int bytes = cairo_image_surface_get_stride(surface) * cairo_image_surface_get_height(surface);
  // The bytes belong to the surface, so they are copied before it is destroyed.
  std::vector<unsigned char> out(cairo_image_surface_get_data(surface), cairo_image_surface_get_data(surface) + bytes);
  cairo_surface_destroy(surface);
  return out;
}

struct Scene {
  const char* name;
  std::vector<Op> ops;
};

TEST(CornerClips, EveryPixelIsTheOneTheRoundedOutlineGives) {
  const UiRect card{10, 10, 210, 310};
  // Rectangles give left, top, right and bottom, and each scene closes the clips and groups it
  // opens. In the scrolled scene the offset of -30 takes the fill from 330 to 350 up to 300 to
  // 320, right onto the lower corners of the round clip.
  const Scene scenes[] = {
      {"a card: its fill, a picture across its top corners, a label inside, its border",
       {clip(card, {16, 16}), fillRound(card, {16, 16}, 0xFF2A2D33), fill({10, 10, 210, 130}, 0xFF5080C0),
        fill({20, 200, 200, 220}, 0xFFFFFFFF), stroke(card, {16, 16}, 1, 0xFF808080), unclip()}},
      {"an odd, uneven round and translucent colours",
       {clip({5, 7, 100, 90}, {9, 13}), fillRound({5, 7, 100, 90}, {9, 13}, 0x80FF0000),
        fill({5, 7, 40, 20}, 0x8000FF00), fill({30, 40, 60, 60}, 0x800000FF), fill({90, 80, 120, 95}, 0xC0102030),
        unclip()}},
      {"a rectangle's clip inside a round one, under a scroll",
       {clip({0, 0, 240, 320}, {20, 20}), origin(-30), clip({0, 20, 240, 60}), fill({0, 20, 240, 60}, 0xFF00A000),
        unclip(), fill({100, 150, 140, 190}, 0xFFA00000), fill({0, 330, 240, 350}, 0xFF0000A0), origin(0), unclip()}},
      {"a translucent group inside a round clip", {clip(card, {24, 24}), alpha(128), fill(card, 0xFF000000),
                                                    fill({50, 50, 70, 70}, 0xFFFFFFFF), unalpha(), unclip()}},
      {"drawing on cairo itself, then beside it",
       {clip(card, {16, 16}), direct({10, 10, 210, 130}, 0xFF336699), fill({10, 140, 210, 160}, 0xFF996633),
        fill({10, 290, 210, 310}, 0xFF669933), unclip(), fill({0, 0, 30, 30}, 0xFF000000)}},
      {"a round wider than its box and a round of no height",
       {fillRound({0, 0, 30, 30}, {40, 40}, 0xFF123456), fillRound({40, 0, 140, 50}, {0, 6}, 0xFF654321),
        fillRound({3, 60, 203, 160}, {8, 8}, 0xFFABCDEF), fillRound({3, 170, 203, 200}, {40, 30}, 0x90ABCDEF)}},
      {"boxes filling their own rounded clips",
       {clip({20, 20, 120, 220}, {20, 20}), fillRound({20, 20, 120, 220}, {20, 20}, 0x90336699), unclip(),
        clip({130, 20, 250, 90}, {7, 7}), fillRound({130, 20, 250, 90}, {7, 7}, 0xFF996633),
        fill({130, 20, 250, 40}, 0x80FFFFFF), unclip(), clip({130, 100, 250, 330}, {31, 17}),
        fillRound({130, 100, 250, 330}, {31, 17}, 0xE0123456), unclip()}},
      {"a round box inside a round box",
       {clip(card, {30, 30}), clip({10, 10, 110, 60}, {10, 10}), fillRound({10, 10, 110, 60}, {10, 10}, 0xFFEE8800),
        unclip(), fillRound({10, 250, 210, 310}, {12, 12}, 0xFF0088EE), unclip()}},
  };
  for (const Scene& scene : scenes) {
    SCOPED_TRACE(scene.name);
    const std::vector<unsigned char> kit = pixels(drawWithTheKit, scene.ops);
    const std::vector<unsigned char> plain = pixels(drawPlainly, scene.ops);
    // Ends at the first differing byte, or at the size when all are equal.
    std::size_t first = 0;
    while (first < kit.size() && kit[first] == plain[first]) ++first;
    // Four bytes make a pixel and 260 pixels a row, with no padding between rows. Byte 2092 is
    // pixel 523, which is x=3, y=2.
    EXPECT_EQ(first, kit.size()) << "first differing pixel at x=" << first / 4 % 260 << " y=" << first / 4 / 260;
  }
}

}  // namespace
