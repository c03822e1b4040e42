// The input overlay over a phone window's picture: the letterboxed video rectangle, and the
// touches its mouse messages become, on an owner that records them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "phone/pad_form_base.h"
#include "phone/pad_view.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/headless/driver.h"

namespace {

// One recorded onTouchEvent call. The last field is the wheelDelta argument, which is 0 for
// presses and moves and carries x for a wheel. The defaulted comparison lets whole sequences be
// compared as vectors.
struct PadViewTouch {
  int action, x, y, width, height, last;
  bool operator==(const PadViewTouch&) const = default;
};

// Used by the test library to print both sequences when they differ.
std::ostream& operator<<(std::ostream& out, const PadViewTouch& t) {
  return out << "(" << t.action << "," << t.x << "," << t.y << "," << t.width << "," << t.height << "," << t.last
             << ")";
}

// Takes the place of the phone window under the overlay: it lets a test choose the orientation,
// and records touches and keys instead of sending them to a phone.
class PadViewOwner : public PadFormBase {
 public:
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"pad_view.xml"; }
  std::wstring GetWindowClassName() const override { return L"PadViewOwner"; }
  bool isPortrait() override { return portrait; }
  void onTouchEvent(int action, int x, int y, int width, int height, int wheelDelta) override {
    touches.push_back({action, x, y, width, height, wheelDelta});
  }

  bool portrait = true;
  std::vector<PadViewTouch> touches;
  std::vector<UINT> keys;

 protected:
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override {
    // Recorded before the base class sees the message, so a key counts even if the base handles
    // it.
    if (uMsg == WM_KEYDOWN || uMsg == WM_CHAR) keys.push_back(uMsg);
    return PadFormBase::HandleMessage(uMsg, wParam, lParam, bHandled);
  }
};

class PadViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_ = std::make_unique<ui::headless::UiThread>();
    ui::headless::UseHeadlessBackend();
    // The environment variable wins over the directory compiled in, so the test can run from a
    // moved source tree.
    const char* source = std::getenv("KAVO_SOURCE_DIR");
    ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(source ? source : KAVO_SOURCE_DIR) + "/resources/"),
                               nullptr, false);
    owner_ = new PadViewOwner();
    owner_->Create(nullptr, L"owner", WS_POPUP, 0, ui::UiRect(100, 100, 500, 800));
    owner_->ShowWindow();
  }
  void TearDown() override {
    // A test may already have destroyed the owner, so it is looked up first and the pointer is not
    // followed unless the window still exists.
    if (ui::Window::FromHWND(ownerHwnd())) owner_->DestroyWindow();
    ui_->RunUntilIdle();
  }

  // In the headless kit the handle is the window's address. It is made by a cast, without calling
  // into the owner, so it can be used for a lookup even after the owner is gone.
  HWND ownerHwnd() const { return reinterpret_cast<HWND>(owner_); }

  // An overlay of that client size at (100, 140) on the screen, over the owner's video area.
  PadView* overlay(int width, int height) {
    auto* view = new PadView(owner_);
    view->Create(owner_->GetHWND(), L"PadView", WS_CHILD, 0, ui::UiRect(100, 140, 100 + width, 140 + height));
    view->ShowWindow(true, false);
    return view;
  }

  static void send(PadView* view, UINT msg, int x, int y) {
    // The release carries no button flag because the button is already up. Negative coordinates
    // survive the packing into 16 bits: -5 is read back as -5.
    ui::headless::Send(view, msg, msg == WM_LBUTTONUP ? 0 : MK_LBUTTON, MAKELPARAM(x, y));
  }
  // A wheel notch at a client point of the overlay; the message carries screen coordinates.
  static void wheel(PadView* view, int x, int y, int delta) {
    const ui::UiRect pos = view->GetPos();
    ui::headless::Send(view, WM_MOUSEWHEEL, MAKEWPARAM(0, delta), MAKELPARAM(pos.left + x, pos.top + y));
  }

  std::unique_ptr<ui::headless::UiThread> ui_;
  PadViewOwner* owner_ = nullptr;
};

TEST_F(PadViewTest, TheVideoRectangleIsLetterboxedAtTheOwnersAspect) {
  struct Case {
    int width, height;
    bool portrait;
    PadView::Area expected;
  } cases[] = {
      {540, 960, true, {0, 0, 540, 960}},
      {1200, 700, true, {403, 0, 393, 700}},
      {400, 960, true, {0, 124, 400, 711}},
      {1280, 720, false, {0, 0, 1280, 720}},
      {1000, 720, false, {0, 79, 1000, 562}},
  };
  for (const auto& c : cases) {
    owner_->portrait = c.portrait;
    PadView* view = overlay(c.width, c.height);
    EXPECT_EQ(PadView::videoRect(view, owner_), c.expected) << c.width << "x" << c.height;
    // Without an owner portrait is assumed, so the landscape case 1280x720 gives a width of 720 *
    // 0.5625 = 405.
    EXPECT_EQ(PadView::videoRect(view, nullptr).width, c.portrait ? c.expected.width : int(c.height * 0.5625f));
    view->DestroyWindow();
  }
  EXPECT_EQ(PadView::videoRect(nullptr, owner_), PadView::Area{});
}

TEST_F(PadViewTest, PressMoveReleaseAreTouchesInTheOverlaysClientArea) {
  PadView* view = overlay(320, 568);
  send(view, WM_MOUSEMOVE, 5, 5);      // hovering sends nothing
  send(view, WM_LBUTTONUP, 5, 5);      // nor does an up without a down
  send(view, WM_LBUTTONDOWN, 10, 20);
  EXPECT_TRUE(view->IsCaptured());
  send(view, WM_LBUTTONDOWN, 11, 21);  // a second down while pressed is ignored
  send(view, WM_MOUSEMOVE, 30, 40);
  send(view, WM_MOUSEMOVE, -5, 600);   // dragged outside: not clamped
  send(view, WM_LBUTTONUP, -5, 600);
  EXPECT_FALSE(view->IsCaptured());
  send(view, WM_MOUSEMOVE, 50, 50);
  // Action 0 is the press, 1 a move and 2 the release. The sizes are those of the whole overlay,
  // and the move to 50,50 after the release leaves no entry.
  EXPECT_EQ(owner_->touches, (std::vector<PadViewTouch>{{0, 10, 20, 320, 568, 0},
                                                         {1, 30, 40, 320, 568, 0},
                                                         {1, -5, 600, 320, 568, 0},
                                                         {2, -5, 600, 320, 568, 0}}));
}

TEST_F(PadViewTest, AMaximisedOwnerMeasuresTouchesInThePicture) {
  owner_->Maximize();
  PadView* view = overlay(1200, 700);
  // The picture starts at x 403, so this press is at 0 within it, and the size reported is the
  // picture's 393x700. The release at 100 becomes 100 - 403 = -303, which is passed on unclamped.
  send(view, WM_LBUTTONDOWN, 403, 10);
  send(view, WM_LBUTTONUP, 100, 10);  // on the black bar: left of the picture
  EXPECT_EQ(owner_->touches, (std::vector<PadViewTouch>{{0, 0, 10, 393, 700, 0}, {2, -303, 10, 393, 700, 0}}));
}

TEST_F(PadViewTest, APressThatEndsAnyOtherWayLiftsTheFingerAtItsLastPoint) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*end)(PadView*, HWND owner);
  } cases[] = {
      {"capture lost (Alt+Tab)", [](PadView* v, HWND) { ui::headless::Send(v, WM_CAPTURECHANGED); }},
      {"cancel mode", [](PadView* v, HWND) { ui::headless::Send(v, WM_CANCELMODE); }},
      {"hidden", [](PadView* v, HWND) { v->ShowWindow(false, false); }},
      {"destroyed", [](PadView* v, HWND) { v->DestroyWindow(); }},
      {"cancelTouch", [](PadView*, HWND owner) { PadView::cancelTouch(ui::Window::FromHWND(owner)); }},
  };
  for (const auto& c : cases) {
    owner_->touches.clear();
    PadView* view = overlay(320, 568);
    // Taken while the view exists: one case destroys it, and afterwards the handle is the one
    // thing that may be used to ask whether it is still there.
    const HWND hwnd = view->GetHWND();
    send(view, WM_LBUTTONDOWN, 10, 20);
    send(view, WM_MOUSEMOVE, 30, 40);
    c.end(view, ownerHwnd());
    // The finger lifts at 30,40, the point of the last move, since none of these endings brings a
    // position of its own.
    EXPECT_EQ(owner_->touches, (std::vector<PadViewTouch>{{0, 10, 20, 320, 568, 0},
                                                           {1, 30, 40, 320, 568, 0},
                                                           {2, 30, 40, 320, 568, 0}}))
        << c.name;
    if (ui::Window::FromHWND(hwnd)) {
      EXPECT_FALSE(view->IsCaptured()) << c.name;
      // Nothing is pressed any more: a second ending sends nothing.
      PadView::cancelTouch(owner_);
      EXPECT_EQ(owner_->touches.size(), 3u) << c.name;
      view->DestroyWindow();
    }
  }
}

TEST_F(PadViewTest, TheWheelCarriesItsDeltaSecondAndXLastAndLiftsAPressFirst) {
  PadView* view = overlay(320, 568);
  wheel(view, 50, 80, -120);
  wheel(view, 400, -20, 120);  // clamped into the area
  // A wheel is action 3 with the delta in the place of x, then y, and the real x at the end. The
  // second notch at 400,-20 is clamped to x 320 and y 0.
  EXPECT_EQ(owner_->touches,
            (std::vector<PadViewTouch>{{3, -120, 80, 320, 568, 50}, {3, 120, 0, 320, 568, 320}}));
  owner_->touches.clear();
  send(view, WM_LBUTTONDOWN, 10, 20);
  // The pressed finger is lifted at 10,20 before the wheel is sent, so the phone never gets a
  // scroll in the middle of a press.
  wheel(view, 50, 80, -120);
  send(view, WM_LBUTTONUP, 10, 20);  // the press is over: its up is not sent twice
  EXPECT_EQ(owner_->touches, (std::vector<PadViewTouch>{
                                 {0, 10, 20, 320, 568, 0}, {2, 10, 20, 320, 568, 0}, {3, -120, 80, 320, 568, 50}}));
}

TEST_F(PadViewTest, AnEmptyOverlayTouchesNothingAndKeepsNoCapture) {
  PadView* view = overlay(320, 568);
  // With width and height zero a touch has no area to be measured in, so the press must be dropped
  // before the capture is taken.
  view->SetPos(ui::UiRect(100, 140, 100, 140), false, SWP_NOZORDER);  // not sized yet
  send(view, WM_LBUTTONDOWN, 10, 20);
  EXPECT_FALSE(view->IsCaptured());
  send(view, WM_LBUTTONUP, 10, 20);
  EXPECT_TRUE(owner_->touches.empty());
}

TEST_F(PadViewTest, CancelTouchLeavesAWindowWithoutAnOverlayAlone) {
  PadView::cancelTouch(owner_);
  PadView::cancelTouch(nullptr);
  PadView* view = overlay(320, 568);
  view->DestroyWindow();
  // The destroyed overlay must no longer be found through its owner; otherwise this call would
  // reach a window that is gone.
  PadView::cancelTouch(owner_);
  EXPECT_TRUE(owner_->touches.empty());
}

TEST_F(PadViewTest, KeysTypedOverThePictureGoToThePhoneWindow) {
  PadView* view = overlay(320, 568);
  ui::headless::PressKey(view, 'A');
  ui::headless::TypeText(view, L"a");
  // The keys were sent to the overlay, yet the owner records both messages in order, so the
  // overlay passes on the raw key as well as the typed character.
  EXPECT_EQ(owner_->keys, (std::vector<UINT>{WM_KEYDOWN, WM_CHAR}));
}

}  // namespace
