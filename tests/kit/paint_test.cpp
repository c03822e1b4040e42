// What a window repaints when controls change: each changed control's rectangle alone, into a
// surface the window keeps, so that a steady stream of changes makes no surface at all.
#include <cairo.h>

#include <algorithm>

#include "kit_fixture.h"
#include "platform/kit/box.h"
#include "platform/kit/paint_surface.h"
#include "platform/kit/window.h"

namespace {

// A control that notes each rectangle it is asked to paint.
class NotedControl : public ui::Control {
 public:
  void Paint(ui::IRenderContext* render, const ui::UiRect& rc_paint) override {
    painted.push_back(rc_paint);
    Control::Paint(render, rc_paint);
  }
  std::vector<ui::UiRect> painted;
};

// Floats a control at each place in a white window 1000 wide and 200 high, shows the window and
// paints it once, so that each control has painted nothing yet.
template <std::size_t N>
void placeControls(ui::Window& window, const wchar_t* className, const ui::UiRect (&places)[N],
                   NotedControl* (&controls)[N]) {
  window.Create(nullptr, className, WS_POPUP, 0, {0, 0, 1000, 200});
  auto* root = new ui::Box;
  root->SetBkColor(L"#FFFFFFFF");
  window.AttachDialog(root);
  for (std::size_t i = 0; i < N; ++i) {
    controls[i] = new NotedControl;
    controls[i]->SetFloat(true);
    controls[i]->SetFloatPos(places[i], false);
    controls[i]->SetFixedWidth(places[i].GetWidth(), true, false);
    controls[i]->SetFixedHeight(places[i].GetHeight(), false);
    controls[i]->SetBkColor(L"#FF336699");
    root->Add(controls[i]);
  }
  window.ShowWindow();
  ui::headless::Native(&window)->PaintDirty();
  for (NotedControl* c : controls) c->painted.clear();
}

// Three controls in a row across a wide window: two at its ends and one between them.
struct Row {
  Row() {
    const ui::UiRect places[] = {{0, 50, 100, 150}, {450, 50, 550, 150}, {900, 50, 1000, 150}};
    placeControls(window, L"PaintRow", places, controls);
  }
  ~Row() { window.DestroyWindow(); }

  ui::Window window;
  NotedControl* controls[3] = {};
};

using PaintTest = KitTest;

TEST_F(PaintTest, FarApartChangesRepaintOnlyTheirOwnRectangles) {
  Row row;
  auto& [left, middle, right] = row.controls;
  left->Invalidate();
  right->Invalidate();
  std::vector<ui::UiRect> painted = ui::headless::Native(&row.window)->PaintDirty();
  std::sort(painted.begin(), painted.end(), [](const ui::UiRect& a, const ui::UiRect& b) { return a.left < b.left; });
  EXPECT_EQ(painted, (std::vector<ui::UiRect>{left->GetPos(), right->GetPos()}));
  EXPECT_EQ(left->painted, std::vector<ui::UiRect>{left->GetPos()});
  EXPECT_EQ(right->painted, std::vector<ui::UiRect>{right->GetPos()});
  EXPECT_TRUE(middle->painted.empty()) << "the control between the two changes was painted";

  // Changes that overlap are painted once, as one rectangle.
  left->Invalidate();
  left->Invalidate();
  EXPECT_EQ(ui::headless::Native(&row.window)->PaintDirty(), std::vector<ui::UiRect>{left->GetPos()});
}

// A change inside a rectangle passed on in the same turn of the UI loop reaches the native
// window no more; after a paint, or once the turn is over, the same change is passed on again,
// and what is painted is what changed.
TEST_F(PaintTest, ARectangleInvalidAlreadyIsPassedOnOncePerTurn) {
  Row row;
  auto& [left, middle, right] = row.controls;
  ui::HeadlessNativeWindow* native = ui::headless::Native(&row.window);
  const std::size_t before = native->InvalidationsReceived();
  for (int i = 0; i < 100; ++i) left->Invalidate();
  middle->Invalidate();
  left->Invalidate();
  EXPECT_EQ(native->InvalidationsReceived(), before + 2);
  std::vector<ui::UiRect> painted = native->PaintDirty();
  std::sort(painted.begin(), painted.end(), [](const ui::UiRect& a, const ui::UiRect& b) { return a.left < b.left; });
  EXPECT_EQ(painted, (std::vector<ui::UiRect>{left->GetPos(), middle->GetPos()}));

  left->Invalidate();
  EXPECT_EQ(native->InvalidationsReceived(), before + 3);
  ui_.RunUntilIdle();
  left->Invalidate();
  EXPECT_EQ(native->InvalidationsReceived(), before + 4);
  EXPECT_EQ(native->PaintDirty(), std::vector<ui::UiRect>{left->GetPos()});
  EXPECT_TRUE(right->painted.empty());
}

TEST_F(PaintTest, ChangesOutsideTheWindowAreDroppedAndThoseAcrossItsEdgeCut) {
  ui::Window window;
  // One far below the window, as a card of a long grid is, and one across its bottom edge.
  const ui::UiRect places[] = {{450, 5000, 550, 5100}, {100, 150, 200, 250}};
  NotedControl* controls[2] = {};
  placeControls(window, L"PaintEdges", places, controls);
  ASSERT_EQ(controls[0]->GetPos(), places[0]);
  // What reaches the native window, not only what gets painted.
  controls[0]->Invalidate();
  EXPECT_TRUE(ui::headless::Native(&window)->GetDirty().empty());
  EXPECT_TRUE(ui::headless::Native(&window)->PaintDirty().empty());
  EXPECT_TRUE(controls[0]->painted.empty());
  controls[1]->Invalidate();
  EXPECT_EQ(ui::headless::Native(&window)->GetDirty(), std::vector<ui::UiRect>{ui::UiRect(100, 150, 200, 200)});
  EXPECT_EQ(ui::headless::Native(&window)->PaintDirty(), std::vector<ui::UiRect>{ui::UiRect(100, 150, 200, 200)});
  window.DestroyWindow();
}

TEST_F(PaintTest, SteadyRepaintsMakeNoSurfaces) {
  Row row;
  auto& [left, middle, right] = row.controls;
  const std::uint64_t before = ui::PaintSurfacesCreated();
  for (int frame = 0; frame < 20; ++frame) {
    left->SetBkColor(frame % 2 ? L"#FF112233" : L"#FF445566");
    right->Invalidate();
    ASSERT_EQ(ui::headless::Native(&row.window)->PaintDirty().size(), 2u);
  }
  EXPECT_EQ(ui::PaintSurfacesCreated(), before);
  EXPECT_EQ(left->painted.size(), 20u);

  // A new size is a new surface, once: the window's, and the stand-in display's picture of it.
  row.window.Resize(800, 200, false);
  ui::headless::Native(&row.window)->PaintDirty();
  right->Invalidate();
  ui::headless::Native(&row.window)->PaintDirty();
  EXPECT_EQ(ui::PaintSurfacesCreated(), before + 2);
}

TEST_F(PaintTest, AreaOutsideThePaintedRectanglesKeepsWhatWasThere) {
  // The window paints its rectangles over what the display holds, and nothing else.
  Row row;
  cairo_surface_t* screen = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1000, 200);
  cairo_t* cr = cairo_create(screen);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  const ui::UiRect only = row.controls[1]->GetPos();
  row.window.PaintRects(cr, {&only, 1});
  cairo_destroy(cr);
  cairo_surface_flush(screen);
  auto pixel = [&](int x, int y) {
    const auto* data = cairo_image_surface_get_data(screen);
    return *reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(screen) + x * 4);
  };
  EXPECT_EQ(pixel(500, 100), 0xFF336699u);
  EXPECT_EQ(pixel(50, 100), 0xFFFF0000u);
  EXPECT_EQ(pixel(500, 10), 0xFFFF0000u);
  cairo_surface_destroy(screen);
}

}  // namespace

// What waits for a window's first frame runs once, after that paint and not before it, and what
// is attached once the window has painted runs at once.
TEST_F(PaintTest, FirstPaintTasksRunOnceAfterTheFirstPaint) {
  ui::Window window;
  window.Create(nullptr, L"PaintFirst", WS_POPUP, 0, {0, 0, 200, 100});
  window.AttachDialog(new ui::Box);
  int before = 0;
  window.AttachFirstPaint([&before] { ++before; });
  window.ShowWindow();
  ui_.RunUntilIdle();
  EXPECT_EQ(before, 0) << "ran before the window painted";

  ui::headless::Native(&window)->PaintDirty();
  ui_.RunUntilIdle();
  EXPECT_EQ(before, 1);
  window.Invalidate({0, 0, 200, 100});
  ui::headless::Native(&window)->PaintDirty();
  ui_.RunUntilIdle();
  EXPECT_EQ(before, 1) << "ran again at a later paint";

  int after = 0;
  window.AttachFirstPaint([&after] { ++after; });
  ui_.RunUntilIdle();
  EXPECT_EQ(after, 1);
  window.DestroyWindow();
}
