// The GTK draw handler paints the region GTK gathered rectangle by rectangle: two changes far
// apart repaint only themselves, and frame after frame no paint surface is made. A long list's
// rows never painted wait for the next frame once a frame has taken its share of the time. A job
// cut into tasks posted below the drawing lets the frames through. A layout run as the window paints
// asks for no frame of its own, and a change deep in a box repaints that box, not the window.
#include <cairo.h>
#include <gdk/gdk.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "gtk_fixture.h"
#include "platform/kit/backend.h"
#include "platform/kit/box.h"
#include "platform/kit/layout.h"
#include "platform/kit/paint_surface.h"
#include "platform/kit/scroll_box.h"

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

// A long list works out its shown rows once per frame for all the frame's rectangles: each row
// is painted in the rectangle it lies in, and a row hidden or brought into view between two
// frames is painted, or not, as it now stands.
TEST_F(GtkPaintTest, AListPaintsTheRowsOfEachRectangleAsTheyStandInThatFrame) {
  ui::Window window;
  ui::Box* root = whiteRoot(window, L"PaintList", {100, 100, 400, 500});
  ASSERT_NE(root, nullptr);
  auto* list = new ui::ScrollableBox(new ui::VLayout);
  root->Add(list);
  std::vector<NotedControl*> rows;
  for (int i = 0; i < 100; ++i) {
    auto* row = new NotedControl;
    row->SetFixedHeight(20, false);
    row->SetBkColor(i % 2 ? L"#FF336699" : L"#FF993366");
    list->Add(row);
    rows.push_back(row);
  }
  const auto row = [&rows](int i) { return rows[static_cast<std::size_t>(i)]; };
  const auto clearAll = [&rows] {
    for (NotedControl* r : rows) r->painted.clear();
  };
  window.ShowWindow();
  WaitMapped(&window);
  ASSERT_TRUE(RunUntil([&] { return !row(19)->painted.empty(); }));
  DrainX();
  EXPECT_TRUE(row(20)->painted.empty()) << "a row below the view was painted";

  clearAll();
  row(1)->Invalidate();
  row(15)->Invalidate();
  ASSERT_TRUE(RunUntil([&] { return !row(1)->painted.empty() && !row(15)->painted.empty(); }));
  DrainX();
  for (int i : {1, 15}) {
    for (const ui::UiRect& r : row(i)->painted) EXPECT_EQ(r, row(i)->GetPos()) << "row " << i;
  }
  for (int i = 2; i < 15; ++i) EXPECT_TRUE(row(i)->painted.empty()) << "row " << i << " lies between the changes";

  // Hiding a row moves the rest up: the first row below the view comes into it.
  clearAll();
  row(1)->SetVisible(false);
  ASSERT_TRUE(RunUntil([&] { return !row(20)->painted.empty(); }));
  DrainX();
  EXPECT_TRUE(row(1)->painted.empty()) << "the hidden row was painted";
  EXPECT_FALSE(row(2)->painted.empty()) << "the row moved into the hidden one's place was not painted";
  EXPECT_TRUE(row(21)->painted.empty()) << "a row still below the view was painted";
  window.DestroyWindow();
}

// A row that takes 1.5 ms of the thread's time each time it paints, as a card shown for the first
// time takes with its texts and pictures new, and notes the window's paints it fell in.
class SlowRow : public ui::Control {
 public:
  void Paint(ui::IRenderContext* render, const ui::UiRect& rc_paint) override {
    const auto cpu = [] {
      timespec now{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
      return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
    };
    for (const double begin = cpu(); cpu() - begin < 1.5;) {
    }
    serials.push_back(GetWindow()->PaintSerial());
    Control::Paint(render, rc_paint);
  }
  std::vector<std::uint64_t> serials;
};

// A list's rows never painted that a frame cannot paint within its share of the thread's time
// are painted by the frames after it, each row once and whole; rows it has painted before are
// painted in the frame that repaints them, however long it takes.
TEST_F(GtkPaintTest, RowsNeverPaintedBeyondAFramesShareArePaintedByTheFramesAfterIt) {
  ui::Window window;
  ui::Box* root = whiteRoot(window, L"PaintSlowRows", {100, 100, 400, 500});
  ASSERT_NE(root, nullptr);
  auto* list = new ui::ScrollableBox(new ui::VLayout);
  root->Add(list);
  std::vector<SlowRow*> rows;
  for (int i = 0; i < 60; ++i) {
    auto* row = new SlowRow;
    row->SetFixedHeight(20, false);
    row->SetBkColor(i % 2 ? L"#FF336699" : L"#FF993366");
    list->Add(row);
    rows.push_back(row);
  }
  constexpr std::size_t kInView = 20;
  const auto allPainted = [&] {
    return std::all_of(rows.begin(), rows.begin() + kInView, [](SlowRow* r) { return !r->serials.empty(); });
  };
  window.ShowWindow();
  WaitMapped(&window);
  ASSERT_TRUE(RunUntil(allPainted));
  DrainX();
  std::set<std::uint64_t> frames;
  for (std::size_t i = 0; i < kInView; ++i) {
    EXPECT_EQ(rows[i]->serials.size(), 1u) << "row " << i << " painted more than once";
    frames.insert(rows[i]->serials.front());
  }
  EXPECT_GE(frames.size(), 3u) << "thirty milliseconds of new rows were painted in " << frames.size() << " frames";
  EXPECT_TRUE(rows[kInView]->serials.empty()) << "a row below the view was painted";

  for (SlowRow* r : rows) r->serials.clear();
  list->Invalidate();
  ASSERT_TRUE(RunUntil(allPainted));
  DrainX();
  for (std::size_t i = 0; i < kInView; ++i) {
    ASSERT_EQ(rows[i]->serials.size(), 1u) << "row " << i;
    EXPECT_EQ(rows[i]->serials.front(), rows[0]->serials.front()) << "row " << i << " painted before waited for a later frame";
  }
  window.DestroyWindow();
}

// A control that moves away leaves no trace where it stood, over a root whose white covers the
// window and over one that paints nothing of its own alike: the window keeps what it painted
// from frame to frame, and only a root that covers it is not cleared first.
TEST_F(GtkPaintTest, AControlMovedAwayLeavesNoTraceOverAnOpaqueRootOrAClearOne) {
  const auto screenPixel = [](int x, int y) {
    GdkPixbuf* p = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
    const guchar* px = gdk_pixbuf_get_pixels(p);
    const std::uint32_t rgb = (px[0] << 16) | (px[1] << 8) | px[2];
    g_object_unref(p);
    return rgb;
  };
  constexpr std::uint32_t kBlue = 0x336699;
  for (const bool white : {true, false}) {
    SCOPED_TRACE(white ? "white root" : "clear root");
    ui::Window window;
    ASSERT_NE(window.Create(nullptr, white ? L"PaintTraceWhite" : L"PaintTraceClear", WS_POPUP, 0, {100, 100, 400, 300}), nullptr);
    auto* root = new ui::Box;
    if (white) root->SetBkColor(L"#FFFFFFFF");
    window.AttachDialog(root);
    auto* moving = new NotedControl;
    moving->SetFloat(true);
    moving->SetFloatPos({20, 20, 80, 80}, false);
    moving->SetFixedWidth(60, true, false);
    moving->SetFixedHeight(60, false);
    moving->SetBkColor(L"#FF336699");
    root->Add(moving);
    window.ShowWindow();
    WaitMapped(&window);
    ASSERT_TRUE(RunUntil([&] { return screenPixel(150, 150) == kBlue; }));
    const std::uint32_t around = screenPixel(350, 250);
    moving->SetFloatPos({200, 100, 260, 160}, false);
    ASSERT_TRUE(RunUntil([&] { return screenPixel(330, 230) == kBlue; }));
    DrainX();
    EXPECT_EQ(screenPixel(150, 150), around) << "the control's old place kept its pixels";
    if (white) EXPECT_EQ(around, 0xFFFFFFu);
    window.DestroyWindow();
  }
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

// A box that places its child only as it paints, as a card of a long grid settles its own
// layout when it is drawn.
class SettlingBox : public ui::Box {
 public:
  void AlphaPaint(ui::IRenderContext* render, const ui::UiRect& rc_paint) override {
    if (rc_paint.Intersects(GetPos())) ++paints;
    if (pending && GetWindow()) {
      GetWindow()->LayOutAsPainted([this] {
        child->SetPos(pending.value());
        pending.reset();
      });
    }
    Box::AlphaPaint(render, rc_paint);
  }
  NotedControl* child = nullptr;
  std::optional<ui::UiRect> pending;
  int paints = 0;
};

// A window of three floating controls in a row, shown and painted: the first is a settling
// box holding a noted child, the last a plain noted control, the one between a box holding
// another.
struct Row {
  ui::Window window;
  SettlingBox* settling = nullptr;
  ui::Box* middle = nullptr;
  NotedControl* inMiddle = nullptr;
  NotedControl* right = nullptr;
};

void place(ui::Control* c, const ui::UiRect& r) {
  c->SetFloat(true);
  c->SetFloatPos(r, false);
  c->SetFixedWidth(r.GetWidth(), true, false);
  c->SetFixedHeight(r.GetHeight(), false);
}

class GtkLayoutPaintTest : public GtkKitTest {
 protected:
  static bool showRow(Row& row, const wchar_t* className);
  // Waits for a frame that surely comes after any asked for so far: the one that repaints the
  // sentinel.
  static bool laterFrame(NotedControl* sentinel) {
    DrainX();
    sentinel->painted.clear();
    sentinel->Invalidate();
    return RunUntil([&] { return !sentinel->painted.empty(); });
  }
};

bool GtkLayoutPaintTest::showRow(Row& row, const wchar_t* className) {
  ui::Box* root = whiteRoot(row.window, className, {100, 100, 1100, 300});
  if (!root) return false;
  row.settling = new SettlingBox;
  place(row.settling, {0, 50, 200, 150});
  row.settling->child = new NotedControl;
  row.settling->child->SetFixedWidth(50, true, false);
  row.settling->child->SetFixedHeight(50, false);
  row.settling->child->SetBkColor(L"#FF336699");
  row.settling->Add(row.settling->child);
  row.middle = new ui::Box;
  place(row.middle, {450, 50, 650, 150});
  row.inMiddle = new NotedControl;
  row.inMiddle->SetFixedWidth(50, true, false);
  row.inMiddle->SetFixedHeight(50, false);
  row.middle->Add(row.inMiddle);
  row.right = new NotedControl;
  place(row.right, {900, 50, 1000, 150});
  root->Add(row.settling);
  root->Add(row.middle);
  root->Add(row.right);
  row.window.ShowWindow();
  WaitMapped(&row.window);
  if (!RunUntil([&] { return !row.right->painted.empty() && !row.settling->child->painted.empty(); })) return false;
  // What the first frames painted is forgotten.
  DrainX();
  row.settling->paints = 0;
  for (NotedControl* c : {row.settling->child, row.inMiddle, row.right}) c->painted.clear();
  return true;
}

TEST_F(GtkLayoutPaintTest, ALayoutRunAsTheWindowPaintsAsksForNoFrameOfItsOwn) {
  Row row;
  ASSERT_TRUE(showRow(row, L"PaintSettling"));

  // The child moves as its box paints; the box's whole place is being painted.
  row.settling->pending = ui::UiRect{120, 70, 170, 120};
  row.settling->Invalidate();
  ASSERT_TRUE(RunUntil([&] { return !row.settling->child->painted.empty(); }));
  EXPECT_EQ(row.settling->child->GetPos(), (ui::UiRect{120, 70, 170, 120}));
  ASSERT_TRUE(laterFrame(row.right));
  EXPECT_EQ(row.settling->paints, 1) << "the move inside the paint asked for a second frame";
  EXPECT_EQ(row.settling->child->painted.size(), 1u);
  row.window.DestroyWindow();
}

TEST_F(GtkLayoutPaintTest, WhatAPaintInvalidatesBeyondItsRectanglesIsPaintedByALaterFrame) {
  Row row;
  ASSERT_TRUE(showRow(row, L"PaintBeyond"));

  // The child is moved out to the right control's place as only its box is painted: both the
  // right control and the child's new place are outside the rectangle of that paint.
  row.settling->pending = ui::UiRect{900, 50, 950, 100};
  ui::UiRect boxOnly = row.settling->GetPos();
  row.window.Invalidate(boxOnly);
  ASSERT_TRUE(RunUntil([&] { return !row.right->painted.empty(); }))
      << "what the paint invalidated outside its own rectangles was never painted";
  row.window.DestroyWindow();
}

TEST_F(GtkLayoutPaintTest, AChangeDeepInABoxRepaintsThatBoxNotTheWholeWindow) {
  Row row;
  ASSERT_TRUE(showRow(row, L"PaintDeep"));

  // A size change inside the middle box: the box lays out again, and so does every box above it
  // up to the root, each at the place it had.
  row.inMiddle->SetFixedWidth(80, true, false);
  ASSERT_TRUE(RunUntil([&] { return !row.inMiddle->painted.empty() && row.inMiddle->GetPos().GetWidth() == 80; }));
  ASSERT_TRUE(laterFrame(row.settling->child));
  EXPECT_TRUE(row.right->painted.empty()) << "the layout above the change repainted the whole window";
  row.window.DestroyWindow();
}

}  // namespace
}  // namespace kit_gtk_test
