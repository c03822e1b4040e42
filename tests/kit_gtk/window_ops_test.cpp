#include <algorithm>

#include "gtk_fixture.h"

namespace kit_gtk_test {
namespace {

using WindowOpsTest = GtkKitTest;

TEST_F(WindowOpsTest, MaximiseFillsTheWorkAreaAndRestoreComesBack) {
  TestForm* form = OpenForm({100, 100, 420, 300});
  const ui::UiRect work = ui::GetBackend().GetWorkArea(form->GetPos());
  form->Maximize();
  EXPECT_TRUE(form->IsMaximized());
  EXPECT_EQ(form->GetPos(), work);
  auto size = std::find_if(form->messages.rbegin(), form->messages.rend(),
                           [](const Message& m) { return m.msg == WM_SIZE; });
  ASSERT_NE(size, form->messages.rend());
  EXPECT_EQ(size->wparam, SIZE_MAXIMIZED);
  EXPECT_EQ(LOWORD(size->lparam), work.GetWidth());
  EXPECT_TRUE(RunUntil([&] { return form->gtk() && gtk_widget_get_allocated_width(GTK_WIDGET(form->gtk()->gtk_window())) == work.GetWidth(); }));

  form->Restore();
  EXPECT_FALSE(form->IsMaximized());
  EXPECT_EQ(form->GetPos(), ui::UiRect(100, 100, 420, 300));

  form->messages.clear();
  form->Minimize();
  EXPECT_TRUE(form->IsMinimized());
  EXPECT_TRUE(form->Received(WM_SIZE));
  form->Restore();
  EXPECT_FALSE(form->IsMinimized());
}

// X reports each size it applied long after the kit moved on; a late report of an earlier size
// must not size the window back, not even for a moment.
TEST_F(WindowOpsTest, SizesAskedInARowEndAtTheLastWithoutGoingBack) {
  TestForm* form = OpenForm({100, 100, 420, 300});
  form->messages.clear();
  const ui::UiSize last{300, 500};
  GtkWidget* widget = GTK_WIDGET(form->gtk()->gtk_window());
  for (const ui::UiSize size : {ui::UiSize{360, 240}, ui::UiSize{500, 400}, last}) {
    form->Resize(size.cx, size.cy, false);
    // Hands the size to X and waits for it, leaving X's report queued behind the next request.
    gtk_container_check_resize(GTK_CONTAINER(widget));
    gdk_display_sync(gtk_widget_get_display(widget));
  }
  // Once the display is synced every report X will send is on its way; all of them handled, the
  // sizes the window went through are complete.
  gdk_display_sync(gtk_widget_get_display(widget));
  EXPECT_TRUE(RunUntil([&] { return !gdk_events_pending() && gtk_widget_get_allocated_height(widget) == last.cy; }));
  EXPECT_EQ(form->GetPos(), ui::UiRect(100, 100, 100 + last.cx, 100 + last.cy));
  std::vector<std::pair<int, int>> sizes;
  for (const Message& m : form->messages) {
    if (m.msg == WM_SIZE) sizes.emplace_back(LOWORD(m.lparam), HIWORD(m.lparam));
  }
  const std::pair<int, int> lastPair{last.cx, last.cy};
  const auto lastAsked = std::find(sizes.begin(), sizes.end(), lastPair);
  ASSERT_NE(lastAsked, sizes.end());
  EXPECT_TRUE(std::all_of(lastAsked, sizes.end(), [&](const auto& s) { return s == lastPair; }))
      << "the window went back to an earlier size after the last one was asked";
  EXPECT_TRUE(RunUntil([&] { return gtk_widget_get_allocated_height(widget) == last.cy; }));
}

TEST_F(WindowOpsTest, AWindowMovedWhileHiddenShowsWhereItWasLastPut) {
  TestForm* owner = OpenForm({100, 100, 420, 300});
  auto* form = new TestForm();
  ASSERT_NE(form->Create(owner->GetHWND(), L"TestForm", WS_POPUP, 0, {40, 40, 340, 240}), nullptr);
  forms_.push_back(form);
  alive_[form] = form->GetWeakFlag();
  form->ShowWindow(true, false);
  form->ShowWindow(false, false);
  form->SetPos({40, 40, 300, 200}, false, SWP_NOZORDER | SWP_NOACTIVATE);
  Pump(100ms);
  form->SetPos({500, 300, 800, 500}, false, SWP_NOZORDER | SWP_NOACTIVATE);
  Pump(100ms);
  form->ShowWindow(true, false);
  WaitMapped(form);
  int x = 0, y = 0;
  EXPECT_TRUE(RunUntil([&] {
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(form->gtk()->gtk_window())), &x, &y);
    return x == 500 && y == 300;
  })) << x << "," << y;
}

TEST_F(WindowOpsTest, OwnedWindowsStayWithTheirOwner) {
  TestForm* owner = OpenForm({60, 60, 380, 260});
  auto* owned = new TestForm();
  ASSERT_NE(owned->Create(owner->GetHWND(), L"TestForm", WS_POPUP, WS_EX_TOOLWINDOW, {90, 90, 300, 250}), nullptr);
  forms_.push_back(owned);
  alive_[owned] = owned->GetWeakFlag();
  EXPECT_EQ(gtk_window_get_transient_for(owned->gtk()->gtk_window()), owner->gtk()->gtk_window());
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(owned->gtk()->gtk_window()));
}

// Two boxes over one owner: closing the newer leaves the owner disabled and the older box on
// top, taking the person's clicks.
TEST_F(WindowOpsTest, ClosingTheNewerOfTwoModalBoxesLeavesTheOlderInCharge) {
  TestForm* owner = OpenForm({60, 60, 760, 560});
  auto openBox = [&](const ui::UiRect& rect) {
    auto* box = new TestForm();
    EXPECT_NE(box->Create(owner->GetHWND(), L"TestForm", WS_POPUP, 0, rect), nullptr);
    box->SetPos(rect, false, 0);
    forms_.push_back(box);
    alive_[box] = box->GetWeakFlag();
    box->ShowModalFake(owner->GetHWND());
    WaitMapped(box);
    return box;
  };
  TestForm* older = openBox({200, 200, 520, 400});
  TestForm* newer = openBox({240, 240, 560, 440});
  EXPECT_FALSE(owner->IsWindowEnabled());

  newer->DestroyWindow();
  // The click below must find the newer box gone from the screen.
  gdk_display_sync(gdk_display_get_default());
  Pump(150ms);
  EXPECT_FALSE(owner->IsWindowEnabled());
  const ui::UiPoint ok = CentreOf(older, older->FindControl(L"btn_ok"));
  ClickAt(ok.x, ok.y);
  ASSERT_TRUE(RunUntil([&] { return older->clicks == 1; }));

  older->DestroyWindow();
  EXPECT_TRUE(RunUntil([&] { return owner->IsWindowEnabled(); }));
}

TEST_F(WindowOpsTest, CloseFromTheDesktopAsksTheWindow) {
  auto destroyed = std::make_shared<bool>(false);
  TestForm* form = OpenForm({60, 60, 380, 260}, destroyed);
  gtk_window_close(form->gtk()->gtk_window());
  ASSERT_TRUE(RunUntil([&] { return *destroyed; }));
}

TEST_F(WindowOpsTest, FilesDraggedFromAnotherProgramArriveAsDropFiles) {
  TestForm* form = OpenForm({300, 100, 620, 300});
  std::vector<std::string> dropped;
  POINT at{};
  struct Filter : ui::IUIMessageFilter {
    std::vector<std::string>* files;
    POINT* pt;
    LRESULT MessageHandler(UINT msg, WPARAM wparam, LPARAM, bool&) override {
      if (msg == WM_DROPFILES) {
        *files = reinterpret_cast<HDROP>(wparam)->files;
        *pt = reinterpret_cast<HDROP>(wparam)->pt;
      }
      return 0;
    }
  } filter;
  filter.files = &dropped;
  filter.pt = &at;
  form->AddMessageFilter(&filter);

  GPid pid = 0;
  const gchar* argv[] = {KAVO_DRAG_HELPER, "40", "100", "file:///tmp/a%20b.apk", "file:///tmp/%E6%96%87.txt",
                         nullptr};
  ASSERT_TRUE(g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                            nullptr, &pid, nullptr));
  bool helper_done = false;
  g_child_watch_add(pid, [](GPid p, gint, gpointer done) { *static_cast<bool*>(done) = true; g_spawn_close_pid(p); },
                    &helper_done);
  // The drag starts on the helper's window, so that window must be on the screen first.
  EXPECT_TRUE(RunUntil([] {
    return win::RunProcess({"xdotool", "search", "--onlyvisible", "--name", "^kavo drag helper$"}, 5s).exit_code == 0;
  }, 20s));
  Xdo({"mousemove", "100", "160"});
  Xdo({"mousedown", "1"});
  for (int x = 120; x <= 400; x += 20) {
    Xdo({"mousemove", std::to_string(x), "180"});
    Pump(15ms);
  }
  Xdo({"mouseup", "1"});
  EXPECT_TRUE(RunUntil([&] { return dropped.size() == 2; }));
  EXPECT_EQ(dropped, (std::vector<std::string>{"/tmp/a b.apk", "/tmp/文.txt"}));
  EXPECT_EQ(at.x, 100);
  EXPECT_EQ(at.y, 80);
  form->RemoveMessageFilter(&filter);
  EXPECT_TRUE(RunUntil([&] { return helper_done; }));
}

TEST_F(WindowOpsTest, PointerLeavingTheWindowIsReported) {
  TestForm* form = OpenForm({60, 60, 380, 260});
  Xdo({"mousemove", "200", "200"});
  ASSERT_TRUE(RunUntil([&] { return form->Received(WM_MOUSEMOVE); }));
  Xdo({"mousemove", "700", "700"});
  EXPECT_TRUE(RunUntil([&] { return form->Received(WM_MOUSELEAVE); }));
}

TEST_F(WindowOpsTest, RoundCornersCutTheWindowShape) {
  TestForm* form = OpenForm({60, 60, 380, 260});
  form->SetRoundCorner(24, 24);

  // What the screen shows there: the corner belongs to the desktop, the edge to the title bar.
  auto screen_pixel = [](int x, int y) {
    GdkPixbuf* p = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
    const guchar* px = gdk_pixbuf_get_pixels(p);
    const uint32_t rgb = (px[0] << 16) | (px[1] << 8) | px[2];
    g_object_unref(p);
    return rgb;
  };
  // The shape reaches the screen when X has applied it and the window has drawn.
  RunUntil([&] { return screen_pixel(60 + 160, 60 + 2) == 0xDDE6F5u && screen_pixel(60, 60) != 0xDDE6F5u; });
  // Window points, with the colour the window has there (its title bar down to row 36, its
  // grey below): the edges, the first and last rows clear of the corners (the corners' radius
  // is 12), and the corners themselves, which show the desktop.
  constexpr uint32_t kTitle = 0xDDE6F5u;
  constexpr uint32_t kGrey = 0xF4F4F4u;
  const struct {
    int x, y;
    uint32_t colour;
    bool shown;
  } points[] = {
      {160, 2, kTitle, true},  {160, 199, kGrey, true},  {0, 100, kGrey, true},  {319, 100, kGrey, true},
      {0, 13, kTitle, true},   {319, 13, kTitle, true},  {0, 186, kGrey, true},  {319, 186, kGrey, true},
      {0, 0, kTitle, false},   {1, 1, kTitle, false},    {319, 0, kTitle, false}, {318, 1, kTitle, false},
      {0, 199, kGrey, false},  {1, 198, kGrey, false},   {319, 199, kGrey, false}, {318, 198, kGrey, false},
  };
  for (const auto& p : points) {
    if (p.shown) EXPECT_EQ(screen_pixel(60 + p.x, 60 + p.y), p.colour) << p.x << "," << p.y;
    else EXPECT_NE(screen_pixel(60 + p.x, 60 + p.y), p.colour) << p.x << "," << p.y;
  }
}

}  // namespace
}  // namespace kit_gtk_test
