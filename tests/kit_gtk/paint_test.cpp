// The GTK draw handler paints the region GTK gathered rectangle by rectangle: two changes far
// apart repaint only themselves, and frame after frame no paint surface is made. A job cut into
// tasks posted below the drawing lets the frames through.
#include <cairo.h>

#include <thread>

#include "gtk_fixture.h"
#include "platform/kit/backend.h"
#include "platform/kit/box.h"
#include "platform/kit/paint_surface.h"

namespace kit_gtk_test {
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

using GtkPaintTest = GtkKitTest;

// A popup window at place with a white root box, not yet shown; null when it cannot be made.
ui::Box* whiteRoot(ui::Window& window, const wchar_t* className, const ui::UiRect& place) {
  if (window.Create(nullptr, className, WS_POPUP, 0, place) == nullptr) return nullptr;
  auto* root = new ui::Box;
  root->SetBkColor(L"#FFFFFFFF");
  window.AttachDialog(root);
  return root;
}

TEST_F(GtkPaintTest, FarApartChangesRepaintAloneFrameAfterFrameWithoutNewSurfaces) {
  ui::Window window;
  ui::Box* root = whiteRoot(window, L"PaintRow", {100, 100, 1100, 300});
  ASSERT_NE(root, nullptr);
  NotedControl* controls[3];
  const ui::UiRect places[] = {{0, 50, 100, 150}, {450, 50, 550, 150}, {900, 50, 1000, 150}};
  for (int i = 0; i < 3; ++i) {
    controls[i] = new NotedControl;
    controls[i]->SetFloat(true);
    controls[i]->SetFloatPos(places[i], false);
    controls[i]->SetFixedWidth(places[i].GetWidth(), true, false);
    controls[i]->SetFixedHeight(places[i].GetHeight(), false);
    controls[i]->SetBkColor(L"#FF336699");
    root->Add(controls[i]);
  }
  auto& [left, middle, right] = controls;
  window.ShowWindow();
  WaitMapped(&window);
  ASSERT_TRUE(RunUntil([&] { return !middle->painted.empty(); }));
  DrainX();
  for (NotedControl* c : controls) c->painted.clear();

  const std::uint64_t before = ui::PaintSurfacesCreated();
  constexpr std::size_t kFrames = 10;
  for (std::size_t frame = 1; frame <= kFrames; ++frame) {
    left->SetBkColor(frame % 2 ? L"#FF112233" : L"#FF445566");
    right->Invalidate();
    ASSERT_TRUE(RunUntil([&] { return left->painted.size() >= frame && right->painted.size() >= frame; }));
  }
  DrainX();
  EXPECT_TRUE(middle->painted.empty()) << "the control between the two changes was painted";
  for (const ui::UiRect& r : left->painted) EXPECT_EQ(r, left->GetPos());
  for (const ui::UiRect& r : right->painted) EXPECT_EQ(r, right->GetPos());
  EXPECT_EQ(ui::PaintSurfacesCreated(), before);
  window.DestroyWindow();
}

TEST_F(GtkPaintTest, SlicesPostedAfterPendingDrawingLetTheFramesThrough) {
  ui::Window window;
  ui::Box* root = whiteRoot(window, L"PaintSlices", {100, 100, 400, 300});
  ASSERT_NE(root, nullptr);
  auto* control = new NotedControl;
  control->SetBkColor(L"#FF336699");
  root->Add(control);
  window.ShowWindow();
  WaitMapped(&window);
  ASSERT_TRUE(RunUntil([&] { return !control->painted.empty(); }));
  DrainX();
  control->painted.clear();

  // Sixty slices of 5 ms, each changing the control: the job holds the thread for 300 ms, in
  // which about twenty frames fall due.
  int left = 60;
  std::size_t paintedBeforeLast = 0;
  std::function<void()> slice = [&] {
    std::this_thread::sleep_for(5ms);
    if (--left == 0) {
      paintedBeforeLast = control->painted.size();
      return;
    }
    control->SetBkColor(left % 2 ? L"#FF112233" : L"#FF445566");
    ui::GetBackend().PostAfterPendingDrawing(slice);
  };
  ui::GetBackend().PostAfterPendingDrawing(slice);
  ASSERT_TRUE(RunUntil([&] { return left == 0; }));
  EXPECT_GE(paintedBeforeLast, 3u) << "the frames waited for the whole job";
  window.DestroyWindow();
}

// The surface the controls paint into is made before the frame that first needs it, at the
// window's first showing and after a change of size, so that such a frame only draws: nothing
// is made between the frame's start and the controls' painting.
TEST_F(GtkPaintTest, PaintSurfaceIsMadeAheadOfTheFrameThatNeedsIt) {
  ui::Window window;
  ui::Box* root = whiteRoot(window, L"PaintAhead", {100, 100, 500, 400});
  ASSERT_NE(root, nullptr);
  struct Counted : NotedControl {
    void Paint(ui::IRenderContext* render, const ui::UiRect& rc_paint) override {
      madeAtPaint.push_back(ui::PaintSurfacesCreated());
      NotedControl::Paint(render, rc_paint);
    }
    std::vector<std::uint64_t> madeAtPaint;
  };
  auto* control = new Counted;
  control->SetBkColor(L"#FF336699");
  root->Add(control);
  window.ShowWindow();
  auto* native = dynamic_cast<ui::gtk::GtkNativeWindow*>(window.native());
  ASSERT_NE(native, nullptr);
  GdkFrameClock* clock = native->gdk_window() ? gdk_window_get_frame_clock(native->gdk_window()) : nullptr;
  ASSERT_NE(clock, nullptr);
  std::uint64_t madeAtFrameStart = 0;
  const gulong handler = g_signal_connect(clock, "before-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer at) {
                                            *static_cast<std::uint64_t*>(at) = ui::PaintSurfacesCreated();
                                          }),
                                          &madeAtFrameStart);
  const std::uint64_t before = ui::PaintSurfacesCreated();
  ASSERT_TRUE(RunUntil([&] { return !control->madeAtPaint.empty(); }));
  EXPECT_EQ(control->madeAtPaint.front(), madeAtFrameStart) << "the first frame made its surface";
  EXPECT_EQ(control->madeAtPaint.front(), before + 1);
  DrainX();

  control->madeAtPaint.clear();
  window.SetPos({100, 100, 700, 600}, false, 0);
  ASSERT_TRUE(RunUntil([&] { return !control->madeAtPaint.empty() && control->GetPos().right == 600; }));
  EXPECT_EQ(control->madeAtPaint.back(), madeAtFrameStart) << "the frame after the resize made its surface";
  g_signal_handler_disconnect(clock, handler);
  window.DestroyWindow();
}

}  // namespace
}  // namespace kit_gtk_test
