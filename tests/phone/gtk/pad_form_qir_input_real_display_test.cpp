// The Qiracore phone window's input on a real display, with real X input from xdotool, on the
// service's simulated Qiracore phone: clicks and drags over the picture arrive as touches at the
// phone's pixels, typing as text and Backspace as its key code, Ctrl+V pastes the desktop's
// clipboard, the phone's clipboard comes back to the desktop, and a turned phone turns the window
// about its centre with clicks still landing where they are made.
#include "core/global_data.h"
#include "core/pad_info.h"
#include "phone/pad_form_qir.h"
#include "phone/pad_view.h"
#include "platform/vendor/qiracore/qiracore.h"
#include "platform/win/clipboard.h"
#include "service/phones/phone_link_server.h"
#include "service/phones/phone_screen.h"
#include "service/phones/simulated_phone.h"
#include "session/pad_control_qir.h"
#include "tests/support/own_telemetry_port.h"
#include "tests/support/real_display.h"

namespace {

using namespace std::chrono_literals;
using namespace real_display;

// Every test gets its own service with a simulated phone, opens the phone window against it,
// drives pointer, keyboard or clipboard, and compares the lines the phone recorded. The record
// only ever gets read from a noted position, so a test takes the current count first and looks at
// what comes after it. Input crosses the display and a link before it is recorded, so results are
// polled for instead of read once. Screen and phone coordinates are both worked out from the
// overlay's present rectangle, which keeps them in step when the window turns.
const std::filesystem::path kInputDisplayHome = test_support::processEnvironment("kavo-phone-input-gtk");
constexpr const char* kInputPad = "QR0000104";

class PadFormQirInputOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, but TearDown still runs; world_ is null
    // then and resetting it does nothing.
    if (!displayUsable()) GTEST_SKIP() << "no display";
    world_ = std::make_unique<World>(kInputDisplayHome, 18);
    ASSERT_TRUE(world_->ready());
    World::signIn();
    // link() goes through world_, so this has to follow the world's creation, and it precedes
    // opening the window so that the engine has the local port by the time a session starts.
    qiracore::QiracoreEngine::instance()->setLinkAddress("127.0.0.1", link().port());
    auto pad = std::make_shared<PadInfo>();
    pad->equipmentId = 104;
    pad->padCode = kInputPad;
    pad->padName = "启云机";
    pad->supplierType = "7";
    pad->status = 1;
    pad->cvmStatus = 100;
    GlobalData::instance().devices()->padInfos[104] = pad;
    PhoneWindowServices services;
    services.http = &world_->http();
    services.apiBase = world_->service().apiBaseUrl();
    PadFormQir::SingletonShowWithResolution(pad, services);
    // The window is looked up by class name and equipment id on each poll; the cast gives null
    // until a window of the right type is there.
    ASSERT_TRUE(runUntil([&] {
      window_ = dynamic_cast<PadFormQir*>(nim_comp::WindowsManager::GetInstance()->GetWindow(L"PadFormQir", L"104"));
      return window_ && viewable(window_);
    }));
    // Input is only meaningful once the mask is gone, the session runs and the overlay is on
    // screen, so all three are waited for in turn before a test sends anything.
    ASSERT_TRUE(runUntil([&] { return !window_->FindControl(L"box_load_mask")->IsVisible(); }, 20s));
    ASSERT_TRUE(runUntil([&] { return window_->session() && window_->session()->isRunning(); }));
    ASSERT_TRUE(runUntil([&] { return viewable(window_->getOverlay()); }));
    settle(200ms);
  }
  void TearDown() override {
    // The control table is global and outlives the fixture; it is emptied while the service still
    // exists, so no control is carried into the next test.
    GlobalData::instance().padControls()->clear();
    world_.reset();
  }

  service::phones::PhoneLinkServer& link() { return world_->service().context().store<service::phones::PhoneLinkServer>(); }
  std::vector<std::string> input() { return link().phone(kInputPad)->inputs(); }
  // Input lines of these kinds after the first `from`, once there are `count` of them.
  std::vector<std::string> inputAfter(std::size_t from, std::size_t count, std::vector<std::string> kinds = {"touch", "key", "text"}) {
    std::vector<std::string> lines;
    runUntil([&] {
      // Each poll rebuilds the list from the full record, so a line is not counted twice.
      lines.clear();
      const auto all = input();
      for (std::size_t i = from; i < all.size(); ++i) {
        for (const auto& kind : kinds) {
          // The added space matches the whole kind word: "text a" passes for "text", a longer word
          // beginning with it does not.
          if (all[i].rfind(kind + " ", 0) == 0) {
            lines.push_back(all[i]);
            break;
          }
        }
      }
      // Returns as soon as enough lines are there, so later ones may be missing; after ten seconds
      // it gives whatever was found and the caller's comparison fails.
      return lines.size() >= count;
    }, 10s);
    return lines;
  }
  // Screen point of a client point of the overlay.
  ui::UiPoint onPicture(int x, int y) {
    const ui::UiRect r = window_->getOverlay()->GetPos();
    return {r.left + x, r.top + y};
  }
  void pointerTo(ui::UiPoint p) { xdo({"mousemove", std::to_string(p.x), std::to_string(p.y)}); }
  // The phone's pixels of a client point of the overlay, the phone as it stands now.
  std::string phonePixel(int x, int y) {
    const ui::UiRect r = window_->getOverlay()->GetPos();
    // A turned phone has its long side across, so the two screen measures swap places.
    const bool upright = link().phone(kInputPad)->rotation() == 0;
    const int w = upright ? service::phones::kScreenWidth : service::phones::kScreenHeight;
    const int h = upright ? service::phones::kScreenHeight : service::phones::kScreenWidth;
    // Widened before multiplying and cut to whole pixels: if the overlay were 300 wide and the
    // phone 720, x 100 would give 240.
    return std::to_string(static_cast<long long>(x) * w / r.GetWidth()) + "," +
           std::to_string(static_cast<long long>(y) * h / r.GetHeight());
  }

  std::unique_ptr<World> world_;
  // Borrowed from the windows manager; the fixture does not delete it.
  PadFormQir* window_ = nullptr;
};

TEST_F(PadFormQirInputOnDisplay, AClickIsATouchAtThePhonesPixelsAndADragIsDownMovesUp) {
  std::size_t from = input().size();
  pointerTo(onPicture(100, 200));
  xdo({"click", "1"});
  EXPECT_EQ(inputAfter(from, 2, {"touch"}),
            (std::vector<std::string>{"touch 0 0:" + phonePixel(100, 200), "touch 1 0:" + phonePixel(100, 200)}));

  from = input().size();
  pointerTo(onPicture(50, 300));
  xdo({"mousedown", "1"});
  settle(50ms);
  // Five moves, at y 280, 260, 240, 220 and 200, so the release is expected at 200.
  for (int y = 280; y >= 200; y -= 20) {
    pointerTo(onPicture(50, y));
    settle(20ms);
  }
  xdo({"mouseup", "1"});
  std::vector<std::string> drag;
  // Three touch lines can be a press and two moves, so polling goes on until the last line is a
  // release.
  runUntil([&] {
    drag = inputAfter(from, 3, {"touch"});
    return !drag.empty() && drag.back().rfind("touch 1 ", 0) == 0;
  });
  ASSERT_GE(drag.size(), 3u);
  EXPECT_EQ(drag.front(), "touch 0 0:" + phonePixel(50, 300));
  EXPECT_EQ(drag.back(), "touch 1 0:" + phonePixel(50, 200));
  // The first and last lines are left out; how many moves arrive is not fixed, only that there is
  // at least one.
  for (std::size_t i = 1; i + 1 < drag.size(); ++i) EXPECT_EQ(drag[i].rfind("touch 2 0:", 0), 0u) << drag[i];
}

TEST_F(PadFormQirInputOnDisplay, TypingGoesAsTextAndBackspaceAsItsKeyCode) {
  pointerTo(onPicture(100, 200));
  xdo({"click", "1"});
  settle(100ms);
  // Taken after the click has settled, which leaves that click's touches out of the comparison.
  const std::size_t from = input().size();
  xdo({"type", "--delay", "30", "ab"});
  xdo({"key", "BackSpace"});
  // Each letter is one text line while Backspace is a press and a release, hence four lines in
  // this order.
  EXPECT_EQ(inputAfter(from, 4, {"text", "key"}),
            (std::vector<std::string>{"text a", "text b", "key 0 0 67", "key 1 0 67"}));
}

TEST_F(PadFormQirInputOnDisplay, CtrlVPastesTheDesktopClipboardAndThePhonesClipboardComesBack) {
  pointerTo(onPicture(100, 200));
  xdo({"click", "1"});
  settle(100ms);
  ASSERT_TRUE(win::SetClipboardText(L"桌面的文字"));
  settle(100ms);
  const std::size_t from = input().size();
  xdo({"key", "ctrl+v"});
  const auto pasted = inputAfter(from, 1, {"text"});
  EXPECT_EQ(pasted, (std::vector<std::string>{"text 桌面的文字"}));

  link().setClipboard(kInputPad, "手机上复制的");
  EXPECT_TRUE(runUntil([] {
    auto text = win::GetClipboardText();
    return text && *text == L"手机上复制的";
  }));
}

TEST_F(PadFormQirInputOnDisplay, ATurnedPhoneTurnsTheWindowAboutItsCentreAndClicksFollow) {
  const ui::UiRect before = window_->GetPos();
  link().rotate(kInputPad, 270);
  ASSERT_TRUE(runUntil([&] { return !window_->isPortrait(); }));
  // isPortrait can change before the overlay has its new shape, and the click below is placed from
  // the overlay's rectangle.
  ASSERT_TRUE(runUntil([&] {
    const ui::UiRect r = window_->getOverlay()->GetPos();
    return r.GetWidth() > r.GetHeight() && viewable(window_->getOverlay());
  }));
  settle(300ms);
  const ui::UiRect after = window_->GetPos();
  EXPECT_GT(after.GetWidth(), after.GetHeight());
  // Midpoints are compared because the sides change: 100 to 500 and -100 to 700 both centre on
  // 300. Two pixels are allowed for rounding.
  EXPECT_NEAR((after.left + after.right) / 2, (before.left + before.right) / 2, 2);
  EXPECT_NEAR((after.top + after.bottom) / 2, (before.top + before.bottom) / 2, 2);

  const std::size_t from = input().size();
  pointerTo(onPicture(300, 100));
  xdo({"click", "1"});
  EXPECT_EQ(inputAfter(from, 2, {"touch"}),
            (std::vector<std::string>{"touch 0 0:" + phonePixel(300, 100), "touch 1 0:" + phonePixel(300, 100)}));
  link().rotate(kInputPad, 0);
}

}  // namespace
