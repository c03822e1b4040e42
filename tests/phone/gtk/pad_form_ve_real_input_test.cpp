// The Volcano phone window on a real display, with real X input from xdotool, on the service's
// simulated Volcano phone: a click arrives at the phone's pixels and a drag as down, moves, up;
// typing goes as text; Ctrl+V pastes the desktop's clipboard and the phone's clipboard comes
// back; "rotation" turns phone and window and clicks follow; "volume_up" reaches the phone,
// "screenshot" leaves a PNG with the brand mark, "more" opens the popup and "clipboard" the board.
#include <filesystem>
#include <fstream>

#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/pad_info.h"
#include "phone/board_form.h"
#include "phone/pad_form_ve.h"
#include "phone/pad_view.h"
#include "phone/toolbar_form.h"
#include "platform/kit/box.h"
#include "platform/win/clipboard.h"
#include "service/phones/credentials.h"
#include "service/phones/phone_link_server.h"
#include "service/phones/phone_screen.h"
#include "service/phones/simulated_phone.h"
#include "session/pad_control_ve.h"
#include "session/ve_sdk.h"
#include "tests/support/own_telemetry_port.h"
#include "tests/support/real_display.h"

namespace {

using namespace std::chrono_literals;
using namespace real_display;

// The fixture signs in, gives the engine the local link address and fresh credentials, fills the
// global device tables with one pad and opens its window, and the tests then act only through real
// X events. What the phone recorded is read back as text lines from a position noted before each
// action. Toolbar buttons are pressed by name through one helper that also looks in the popup, so
// a test need not know where a tool sits. The order in SetUp matters: service, engine,
// configuration, tables, control, window.
const std::filesystem::path kVeDisplayHome = test_support::processEnvironment("kavo-phone-ve-gtk");
constexpr int kVeDisplayId = 102;
constexpr const char* kVeDisplayPad = "VE0000102";

class PadFormVEInputOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!displayUsable()) GTEST_SKIP() << "no display";
    world_ = std::make_unique<World>(kVeDisplayHome, 18,
                                     std::filesystem::path(KAVO_SOURCE_DIR) /
                                         "resources/themes/default/kavo/main/brand_wordmark_qv@200.png");
    ASSERT_TRUE(world_->ready());
    World::signIn();
    AppEnvironment::createPrivateFolder(AppEnvironment::instance().dataDir());
    // The engine is reached through the SDK, so init goes first; the address follows before any
    // window can start a stream.
    VeSDK::instance().init();
    VeSDK::instance().engine()->setLinkAddress("127.0.0.1", link().port());
    GlobalData& data = GlobalData::instance();
    data.systemConfig() = std::make_unique<SystemConfigInfo>();
    data.systemConfig()->volcengineAccountId = "local-volcengine-account";
    const auto set = world_->service().context().store<service::phones::Credentials>().issueVolcanoSet(10001, "2");
    data.commonConfig()->volcanoCredentials2 = {set.productId, set.token, set.ak, set.sk};

    auto pad = std::make_shared<PadInfo>();
    pad->equipmentId = kVeDisplayId;
    pad->padCode = kVeDisplayPad;
    pad->padName = "火山云机";
    pad->supplierType = "2";
    pad->status = 1;
    pad->cvmStatus = 100;
    {
      // The tables are replaced whole, so pads left by an earlier test are gone. The braces end
      // the handle from devices() before the control is added and the window opens.
      auto tables = data.devices();
      *tables = DeviceTables();
      // The three entries describe the same pad and have to agree on its id, since it can be
      // looked up by id or by code.
      tables->padInfos[kVeDisplayId] = pad;
      tables->allPadIds = {kVeDisplayId};
      tables->padCodeToId[kVeDisplayPad] = kVeDisplayId;
    }
    (*data.padControls())[kVeDisplayId] = std::make_shared<PadControlVe>(pad, nullptr);
    PhoneWindowServices services;
    services.http = &world_->http();
    services.apiBase = world_->service().apiBaseUrl();
    PadFormVE::SingletonShowWithResolution(pad, services);
    // The pointer is assigned inside the condition, so window_ is set as soon as the window is
    // found and kept for the tests.
    ASSERT_TRUE(runUntil([&] { return (window_ = PadFormVE::findWindow(kVeDisplayId)) && viewable(window_); }));
    // Waits for a picture and not just a window; the first frame needs a working stream, hence the
    // longer limit.
    ASSERT_TRUE(runUntil([&] { return window_->firstFrameShown(); }, 20s));
    ASSERT_TRUE(runUntil([&] { return window_->getOverlay() && viewable(window_->getOverlay()); }));
    settle(200ms);
  }
  void TearDown() override {
    // The pointer is borrowed, so it is dropped before the controls and the service go.
    window_ = nullptr;
    GlobalData::instance().padControls()->clear();
    world_.reset();
  }

  service::phones::PhoneLinkServer& link() {
    return world_->service().context().store<service::phones::PhoneLinkServer>();
  }
  std::vector<std::string> input() { return link().phone(kVeDisplayPad)->inputs(); }
  std::vector<std::string> inputAfter(std::size_t from, std::size_t count, std::vector<std::string> kinds) {
    std::vector<std::string> lines;
    runUntil([&] {
      // Starts afresh on each poll, because the whole record from the noted position is read
      // again.
      lines.clear();
      const auto all = input();
      for (std::size_t i = from; i < all.size(); ++i) {
        for (const auto& kind : kinds) {
          // A line is taken once, at its first matching kind; the space after the kind keeps
          // longer words from matching.
          if (all[i].rfind(kind + " ", 0) == 0) {
            lines.push_back(all[i]);
            break;
          }
        }
      }
      // Being satisfied by the minimum, this may return before further lines arrive; on a timeout
      // the shorter list is returned.
      return lines.size() >= count;
    });
    return lines;
  }
  ui::UiPoint onPicture(int x, int y) {
    // Read anew on each call, since the overlay moves and changes shape when the phone turns.
    const ui::UiRect r = window_->getOverlay()->GetPos();
    return {r.left + x, r.top + y};
  }
  void pointerTo(ui::UiPoint p) { xdo({"mousemove", std::to_string(p.x), std::to_string(p.y)}); }
  // The phone's pixels of a client point of the overlay: phone units of the picture, then the
  // phone's screen as it stands.
  std::string phonePixel(int x, int y) {
    const ui::UiRect r = window_->getOverlay()->GetPos();
    // Depends on the phone's rotation at the time of the call, so a test that turns the phone has
    // to wait for it before asking for expected pixels.
    const bool upright = link().phone(kVeDisplayPad)->rotation() == 0;
    const int w = upright ? service::phones::kScreenWidth : service::phones::kScreenHeight;
    const int h = upright ? service::phones::kScreenHeight : service::phones::kScreenWidth;
    // Both steps cut off fractions, so the result can be one less than direct scaling. With an
    // overlay 400 wide and a phone 720 wide, x 100 becomes 16383 units and then pixel 179, where
    // scaling in one step would give 180.
    const long long unitsX = static_cast<long long>(x) * 65535 / r.GetWidth();
    const long long unitsY = static_cast<long long>(y) * 65535 / r.GetHeight();
    return std::to_string(unitsX * w / 65535) + "," + std::to_string(unitsY * h / 65535);
  }
  static ui::Control* toolIn(ui::Window* window, const wchar_t* box, const wchar_t* name) {
    auto* tools = ui::findControl<ui::Box>(window, box);
    // Null when either the box or the named tool is not in that window, which clickTool uses to
    // tell where a button is.
    return tools ? tools->FindSubControl(name) : nullptr;
  }
  void clickTool(const wchar_t* name) {
    // The window's own bar is tried first; only a tool not found there is sought in the popup.
    if (ui::Control* button = toolIn(window_, L"box_tool1", name)) {
      clickControl(button);
      return;
    }
    // The "more" button also closes an open popup, so it is pressed only when there is none.
    if (!window_->morePopup()) {
      clickControl(toolIn(window_, L"box_tool1", L"more"));
      // A failed assertion here leaves this helper only; the test that called it goes on with the
      // failure recorded.
      ASSERT_TRUE(runUntil([&] { return window_->morePopup() && viewable(window_->morePopup()); }));
      settle(200ms);
    }
    // The popup's box has a different name from the one in the window's bar.
    ui::Control* button = toolIn(window_->morePopup(), L"box_tool", name);
    ASSERT_NE(button, nullptr);
    clickControl(button);
  }

  std::unique_ptr<World> world_;
  PadFormVE* window_ = nullptr;
};

TEST_F(PadFormVEInputOnDisplay, AClickIsATouchAtThePhonesPixelsAndADragIsDownMovesUp) {
  std::size_t from = input().size();
  pointerTo(onPicture(100, 200));
  xdo({"click", "1"});
  EXPECT_EQ(inputAfter(from, 2, {"touch"}),
            (std::vector<std::string>{"touch 0 0:" + phonePixel(100, 200), "touch 1 0:" + phonePixel(100, 200)}));

  from = input().size();
  pointerTo(onPicture(50, 300));
  xdo({"mousedown", "1"});
  // Five moves, the last at y 200, where the button is then released.
  for (int y = 280; y >= 200; y -= 20) pointerTo(onPicture(50, y));
  xdo({"mouseup", "1"});
  std::vector<std::string> drag;
  // Enough lines may be there before the release is, so the list is fetched again until it ends
  // with one.
  runUntil([&] {
    drag = inputAfter(from, 3, {"touch"});
    return !drag.empty() && drag.back().rfind("touch 1 ", 0) == 0;
  });
  // A press, at least one move and a release; the loop below then checks that everything between
  // the ends is a move.
  ASSERT_GE(drag.size(), 3u);
  EXPECT_EQ(drag.front(), "touch 0 0:" + phonePixel(50, 300));
  EXPECT_EQ(drag.back(), "touch 1 0:" + phonePixel(50, 200));
  for (std::size_t i = 1; i + 1 < drag.size(); ++i) EXPECT_EQ(drag[i].rfind("touch 2 0:", 0), 0u) << drag[i];
}

TEST_F(PadFormVEInputOnDisplay, TypingPastingAndThePhonesClipboard) {
  pointerTo(onPicture(100, 200));
  xdo({"click", "1"});
  settle(100ms);
  // The click that gives the picture the keyboard has been recorded by now and stays out of the
  // count.
  std::size_t from = input().size();
  xdo({"type", "--delay", "30", "ab"});
  xdo({"key", "Return"});
  // Two letters give a text line each and Return gives a press and a release, four lines in all.
  EXPECT_EQ(inputAfter(from, 4, {"text", "key"}),
            (std::vector<std::string>{"text a", "text b", "key 0 0 66", "key 1 0 66"}));
  // The call above returns at the fourth line, so a late fifth would go unseen without this pause
  // and second count.
  settle(200ms);
  EXPECT_EQ(inputAfter(from, 4, {"text", "key"}).size(), 4u);  // Enter once, no carriage return as text

  ASSERT_TRUE(win::SetClipboardText(L"桌面的文字"));
  settle(100ms);
  // Noted again so that the typed letters do not stand in for the pasted text.
  from = input().size();
  xdo({"key", "ctrl+v"});
  EXPECT_EQ(inputAfter(from, 1, {"text"}), (std::vector<std::string>{"text 桌面的文字"}));

  link().setClipboard(kVeDisplayPad, "手机上复制的");
  EXPECT_TRUE(runUntil([] {
    // The desktop's own text is still there until the phone's arrives, so the content is compared
    // and not just its presence.
    auto text = win::GetClipboardText();
    return text && *text == L"手机上复制的";
  }));
}

TEST_F(PadFormVEInputOnDisplay, RotationTurnsPhoneAndWindowAndClicksFollow) {
  clickTool(L"rotation");
  ASSERT_TRUE(runUntil([&] { return !window_->isPortrait(); }));
  // Window and phone turn separately, and phonePixel asks the phone for its rotation, so both have
  // to be done before the click.
  ASSERT_TRUE(runUntil([&] { return link().phone(kVeDisplayPad)->rotation() != 0; }));
  // The overlay must also have its wide shape, because the click's position and the expected pixel
  // are both derived from it.
  ASSERT_TRUE(runUntil([&] {
    const ui::UiRect r = window_->getOverlay()->GetPos();
    return r.GetWidth() > r.GetHeight() && viewable(window_->getOverlay());
  }));
  settle(300ms);
  const std::size_t from = input().size();
  pointerTo(onPicture(300, 100));
  xdo({"click", "1"});
  EXPECT_EQ(inputAfter(from, 2, {"touch"}),
            (std::vector<std::string>{"touch 0 0:" + phonePixel(300, 100), "touch 1 0:" + phonePixel(300, 100)}));
}

TEST_F(PadFormVEInputOnDisplay, VolumeScreenshotMoreAndTheBoard) {
  const std::size_t from = input().size();
  clickTool(L"volume_up");
  EXPECT_TRUE(runUntil([&] {
    const auto all = input();
    // Only the start of the line is matched, and only in lines added since the press.
    return std::any_of(all.begin() + static_cast<long>(from), all.end(),
                       [](const std::string& l) { return l.rfind("command 1 ", 0) == 0; });
  }));

  const std::filesystem::path folder = AppEnvironment::instance().screenshotDir();
  auto pngs = [&] {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    // With the error code given, a folder that does not exist yet yields no entries instead of an
    // exception, so the count is 0.
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
      if (e.path().extension() == ".png") out.push_back(e.path());
    }
    return out;
  };
  // Counting first lets screenshots from earlier runs stay in the folder without passing for the
  // new one.
  const std::size_t before = pngs().size();
  clickTool(L"screenshot");
  ASSERT_TRUE(runUntil([&] { return pngs().size() > before; }, 15s));
  const auto files = pngs();
  std::ifstream png(files.back(), std::ios::binary);
  char magic[8] = {};
  png.read(magic, 8);
  // A PNG file begins with one non-text byte followed by these three letters, hence the offset of
  // 1. A failed read leaves zeros and the comparison fails.
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");
  EXPECT_GE(link().phone(kVeDisplayPad)->albumCount(), 1);

  clickControl(toolIn(window_, L"box_tool1", L"more"));
  ASSERT_TRUE(runUntil([&] { return window_->morePopup() && viewable(window_->morePopup()); }));
  // The same button is pressed a second time to show that it closes the popup as well as opening
  // it.
  clickControl(toolIn(window_, L"box_tool1", L"more"));
  EXPECT_TRUE(runUntil([&] { return window_->morePopup() == nullptr; }));

  // With the popup just closed, the helper opens it again if the tool is not in the window's bar.
  clickTool(L"clipboard");
  EXPECT_TRUE(runUntil([] { return ui::Window::FindTopWindow(L"BoardForm", L"BoardForm") != nullptr; }));
}

}  // namespace
