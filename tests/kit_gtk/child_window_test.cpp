// A child window (WS_CHILD with an owner) on a real display: it lies inside its owner's window,
// so nothing the owner or a person does with the owner can cover it, and it takes its clicks.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "gtk_fixture.h"

namespace kit_gtk_test {
namespace {

constexpr std::uint32_t kChildGreen = 0x00C000;

// A child painted all green, which the owner's skin never is.
class ChildForm : public TestForm {
 public:
  std::wstring GetSkinFile() override { return L"child.xml"; }
};

std::uint32_t screenPixel(int x, int y) {
  GdkPixbuf* p = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
  if (!p) return 0xFFFFFFFF;
  const guchar* px = gdk_pixbuf_get_pixels(p);
  const std::uint32_t rgb = (px[0] << 16) | (px[1] << 8) | px[2];
  g_object_unref(p);
  return rgb;
}

ui::UiPoint centreOf(const ui::UiRect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

bool insideOf(unsigned long window, unsigned long ancestor) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  for (::Window w = window; w;) {
    if (w == ancestor) return true;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, w, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    if (parent == root) return false;
    w = parent;
  }
  return false;
}

class ChildWindowTest : public GtkKitTest {
 protected:
  // A child of `owner` shown at a screen rectangle inside it.
  ChildForm* OpenChild(TestForm* owner, const ui::UiRect& rect) {
    auto* child = new ChildForm();
    EXPECT_NE(child->Create(owner->GetHWND(), L"ChildForm", WS_CHILD, 0, rect), nullptr);
    forms_.push_back(child);
    alive_[child] = child->GetWeakFlag();
    child->ShowWindow(true, false);
    WaitMapped(child);
    return child;
  }
  // The child's colour shows at the middle of where the kit says the child is.
  bool ChildShows(ui::Window* child) {
    return RunUntil([&] {
      const ui::UiPoint at = centreOf(child->GetPos());
      return screenPixel(at.x, at.y) == kChildGreen;
    });
  }
};

TEST_F(ChildWindowTest, OwnerRaisedClickedMovedMinimisedAndRestoredNeverCoversItsChild) {
  TestForm* owner = OpenForm({100, 100, 500, 400});
  ChildForm* child = OpenChild(owner, {160, 180, 360, 330});
  EXPECT_TRUE(insideOf(child->native()->NativeId(), owner->native()->NativeId()));
  EXPECT_EQ(child->GetPos(), ui::UiRect(160, 180, 360, 330));
  ASSERT_TRUE(ChildShows(child));

  owner->ActiveWindow();
  DrainX();
  EXPECT_TRUE(ChildShows(child)) << "raising the owner covered its child";

  ClickAt(300, 115);  // the owner's title bar
  DrainX();
  EXPECT_TRUE(ChildShows(child)) << "a click on the owner's title covered its child";

  // A person drags the owner by its title (away from the click, so no double click): the child
  // goes along.
  Xdo({"mousemove", "200", "110"});
  Xdo({"mousedown", "1"});
  for (int step = 1; step <= 8; ++step) {
    Xdo({"mousemove", std::to_string(200 + step * 20), std::to_string(110 + step * 10)});
    Pump(15ms);
  }
  Xdo({"mouseup", "1"});
  ASSERT_TRUE(RunUntil([&] { return owner->GetPos().left == 260; })) << owner->GetPos().left;
  EXPECT_EQ(child->GetPos(), ui::UiRect(320, 260, 520, 410));
  EXPECT_TRUE(ChildShows(child)) << "the child stayed behind when its owner moved";

  owner->SetPos({400, 300, 800, 600}, false, SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(child->GetPos(), ui::UiRect(460, 380, 660, 530));
  EXPECT_TRUE(ChildShows(child));

  owner->Minimize();
  Pump(50ms);
  owner->Restore();
  owner->ActiveWindow();
  EXPECT_TRUE(ChildShows(child)) << "the child was lost when its owner came back";

  child->ShowWindow(false, false);
  const ui::UiPoint middle = centreOf(child->GetPos());
  EXPECT_TRUE(RunUntil([&] { return screenPixel(middle.x, middle.y) != kChildGreen; }));
  EXPECT_FALSE(child->IsWindowVisible());
}

TEST_F(ChildWindowTest, ClicksOnTheChildArriveInItsOwnCoordinatesAndActivateTheOwner) {
  TestForm* owner = OpenForm({100, 100, 500, 400});
  ChildForm* child = OpenChild(owner, {160, 180, 360, 330});
  TestForm* other = OpenForm({600, 100, 900, 300});
  ASSERT_TRUE(RunUntil([&] { return other->native()->IsActive(); }));
  child->messages.clear();
  ClickAt(170, 200);
  ASSERT_TRUE(RunUntil([&] { return child->Received(WM_LBUTTONUP); }));
  for (const Message& m : child->messages) {
    if (m.msg != WM_LBUTTONDOWN) continue;
    EXPECT_EQ(GET_X_LPARAM(m.lparam), 10);
    EXPECT_EQ(GET_Y_LPARAM(m.lparam), 20);
  }
  EXPECT_TRUE(child->Received(WM_LBUTTONDOWN));
  EXPECT_FALSE(owner->Received(WM_LBUTTONDOWN));
  EXPECT_TRUE(RunUntil([&] { return owner->native()->IsActive(); })) << "the owner stayed inactive";
}

TEST_F(ChildWindowTest, ClosingTheOwnerTakesTheChildFirst) {
  auto ownerGone = std::make_shared<bool>(false);
  auto childGone = std::make_shared<bool>(false);
  TestForm* owner = OpenForm({100, 100, 500, 400}, ownerGone);
  auto* child = new TestForm(childGone);
  ASSERT_NE(child->Create(owner->GetHWND(), L"TestForm", WS_CHILD, 0, {150, 150, 250, 250}), nullptr);
  child->ShowWindow(true, false);
  owner->Close();
  ASSERT_TRUE(RunUntil([&] { return *ownerGone; }));
  EXPECT_TRUE(*childGone);
}

}  // namespace
}  // namespace kit_gtk_test
