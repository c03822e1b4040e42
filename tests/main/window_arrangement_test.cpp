// The arrangement of the open windows from the window-sort sub-menu: sizes, rows, the window
// that does not fit, landscape turns, order, close-all and where the layout starts.
#include "core/global_data.h"
#include "core/storage_manager.h"
#include "main_fixture.h"
#include "ops/pad_window_layout.h"
#include "platform/kit/windows_manager.h"

namespace main_test {
namespace {

// A registered window under a class and id of the test's choosing; keeps the sizing rectangles
// it was sent.
class ArrangeTestWindow : public nim_comp::WindowEx {
 public:
  ArrangeTestWindow(std::wstring cls, std::wstring id) : cls_(std::move(cls)), id_(std::move(id)) {}
  std::wstring GetSkinFolder() override { return L"kavo"; }
  // Borrows the skin of an existing form, since only the window's size, place and identity matter
  // here.
  std::wstring GetSkinFile() override { return L"rename_form.xml"; }
  std::wstring GetWindowClassName() const override { return cls_; }
  std::wstring GetWindowId() const override { return id_; }
  std::vector<RECT> sizing;

 protected:
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) override {
    // The rectangle belongs to the sender and is copied, because the pointer is good only during
    // the message. The message still goes on to the base class.
    if (msg == WM_SIZING && wparam == WMSZ_BOTTOMRIGHT) sizing.push_back(*reinterpret_cast<RECT*>(lparam));
    return nim_comp::WindowEx::HandleMessage(msg, wparam, lparam, handled);
  }

 private:
  std::wstring cls_;
  std::wstring id_;
};

class WindowArrangement : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    // Removed before the main window opens, so that each test starts with the setting not stored.
    StorageManager::instance().deleteKey("setting_guide_pos");
    openMain();
    // The source reads screen_ at each call, so a test may change the screen after SetUp.
    main_->setArrangeScreenSource([this] { return screen_; });
    GlobalData::instance().cardOrderIds().clear();
  }
  void TearDown() override {
    // Settings outlive the window, so a stored value would otherwise reach later tests.
    StorageManager::instance().deleteKey("setting_guide_pos");
    MainWindowTest::TearDown();
  }
  // A phone window of a device (registered under its id) or any other window.
  ArrangeTestWindow* open(const std::wstring& id, int width, int height, const std::wstring& cls = L"PadFormQir") {
    auto* w = new ArrangeTestWindow(cls, id);
    w->Create(nullptr, cls, 0x00CA0000, 0);
    // All windows start at (10, 10), a place no test expects, so a window that was not moved shows
    // up.
    w->SetPos(ui::UiRect(10, 10, 10 + width, 10 + height), false, SWP_NOZORDER);
    w->ShowWindow(true, false);
    return w;
  }
  // A device record of that id and name, not listed by the service.
  static void addDevice(int id, const std::string& name) {
    // The record goes into padInfos only, not into allPadIds. That is enough for the arrangement
    // to find the device's name.
    auto pad = std::make_shared<PadInfo>();
    pad->equipmentId = id;
    pad->padName = name;
    GlobalData::instance().devices()->padInfos[id] = pad;
  }
  // UiRect takes edges, while the tests think in position and size.
  static ui::UiRect at(int x, int y, int w, int h) { return ui::UiRect(x, y, x + w, y + h); }

  window_layout::Screen screen_{0, 0, 1920, 1080};
};

TEST_F(WindowArrangement, LargeFillsARowAndCentresAndHidesTheWindowThatDoesNotFit) {
  std::vector<ArrangeTestWindow*> windows;
  // Five windows of 384 fill the 1920 exactly. The sixth needs a second row, and 688 + 688 is more
  // than 1080, so it finds no place.
  for (int i = 0; i < 6; ++i) {
    const int id = 9101 + i;
    addDevice(id, "p");
    GlobalData::instance().cardOrderIds().push_back(id);
    windows.push_back(open(std::to_wstring(id), 300, 600));
  }
  const ui::UiRect mainBefore = main_->GetPos();
  main_->arrangePadWindows(window_layout::kLarge);
  ui_->RunUntilIdle();
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(windows[i]->GetPos(), at(384 * i, 0, 384, 688));
    EXPECT_TRUE(windows[i]->IsWindowVisible());
    // A placed window gets exactly one sizing message with its final rectangle, so that its
    // content can follow. The window left over gets none.
    ASSERT_EQ(windows[i]->sizing.size(), 1u);
    EXPECT_EQ(windows[i]->sizing[0].left, 384 * i);
    EXPECT_EQ(windows[i]->sizing[0].bottom, 688);
  }
  // Centred on the screen: (1920 - 384) / 2 = 768 and (1080 - 688) / 2 = 196.
  EXPECT_EQ(windows[5]->GetPos(), at(768, 196, 384, 688));
  EXPECT_FALSE(windows[5]->IsWindowVisible());
  EXPECT_TRUE(windows[5]->sizing.empty());
  EXPECT_EQ(main_->GetPos(), mainBefore);

  // With room again, a later arrangement places and shows it.
  windows[0]->DestroyWindow();
  ui_->RunUntilIdle();
  main_->arrangePadWindows(window_layout::kLarge);
  // The sixth window has moved up to fifth place, and 4 * 384 = 1536.
  EXPECT_EQ(windows[5]->GetPos(), at(1536, 0, 384, 688));
  EXPECT_TRUE(windows[5]->IsWindowVisible());
}

TEST_F(WindowArrangement, ALandscapeWindowTurnsAroundItsToolbarAndNavigationBar) {
  struct Case {
    int guidePos;  // -1: not stored (reads 1)
    int mode;
    int width;
    int height;
  };
  // A portrait medium window is 274 by 491. Turning it takes the chrome off each side, swaps the
  // sides and adds the chrome back. With setting 1 that gives 491 - 40 + 42 = 493 and 274 - 42 +
  // 40 = 272. With setting 0 the 40 becomes 80, giving 453 and 312. The kept size is not turned.
  const Case cases[] = {
      {-1, window_layout::kMedium, 493, 272},
      {1, window_layout::kMedium, 493, 272},
      {0, window_layout::kMedium, 453, 312},
      {1, window_layout::kSmall, 344 - 40 + 42, 191 - 42 + 40},
      {1, window_layout::kKeepSize, 700, 400},
  };
  addDevice(9201, "l");
  ArrangeTestWindow* w = open(L"9201", 700, 400);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.guidePos * 10 + c.mode);
    // A stored value stays for the cases after it, so the case without one has to come first.
    if (c.guidePos >= 0) StorageManager::instance().setInt("setting_guide_pos", c.guidePos);
    // Back to landscape before each case, because the arrangement decides by the window's present
    // shape and the last case keeps that size.
    w->SetPos(at(10, 10, 700, 400), false, SWP_NOZORDER);
    main_->arrangePadWindows(c.mode);
    EXPECT_EQ(w->GetPos(), at(0, 0, c.width, c.height));
  }
}

TEST_F(WindowArrangement, KeepSizeGoesRowByRowAtEachWindowsOwnSize) {
  screen_ = {0, 0, 1000, 1000};
  const int ids[] = {9301, 9302, 9303, 9304};
  // 600 + 300 fits in 1000, but a further 500 does not. The second row starts at 500, the height
  // of the tallest window in the first.
  const ui::UiSize sizes[] = {{600, 300}, {300, 500}, {500, 200}, {400, 800}};
  std::vector<ArrangeTestWindow*> windows;
  for (int i = 0; i < 4; ++i) {
    addDevice(ids[i], "k");
    GlobalData::instance().cardOrderIds().push_back(ids[i]);
    windows.push_back(open(std::to_wstring(ids[i]), sizes[i].cx, sizes[i].cy));
  }
  main_->arrangePadWindows(window_layout::kKeepSize);
  EXPECT_EQ(windows[0]->GetPos(), at(0, 0, 600, 300));
  EXPECT_EQ(windows[1]->GetPos(), at(600, 0, 300, 500));
  EXPECT_EQ(windows[2]->GetPos(), at(0, 500, 500, 200));
  // 500 + 200 is taken; 700 + 800 does not fit: centred and hidden.
  EXPECT_EQ(windows[3]->GetPos(), at(300, 100, 400, 800));
  EXPECT_FALSE(windows[3]->IsWindowVisible());
}

TEST_F(WindowArrangement, CardOrderThenNamesWithTiesToTheLargerIdThenWindowsNamingNoDevice) {
  // In the card order: 9405 before 9401. Not in it: "b" 9402, "a" 9403, "a" 9404 (tie: larger first).
  addDevice(9401, "z");
  addDevice(9402, "b");
  addDevice(9403, "a");
  addDevice(9404, "a");
  addDevice(9405, "y");
  // Listed against the id order, so that sorting by id would be noticed.
  GlobalData::instance().cardOrderIds() = {9405, 9401};
  // Eight windows of 100 fit into one row of 1000, so the left edge alone gives the order.
  screen_ = {0, 0, 1000, 1000};
  std::vector<std::pair<std::wstring, ArrangeTestWindow*>> windows;
  windows.emplace_back(L"board", open(L"BoardForm", 100, 100, L"BoardForm"));
  for (int id : {9401, 9402, 9403, 9404, 9405}) windows.emplace_back(std::to_wstring(id), open(std::to_wstring(id), 100, 100));
  windows.emplace_back(L"notice", open(L"NoticeForm", 100, 100, L"NoticeForm"));
  // Has the class of a phone window, but no device record exists for 9999, so it goes with the
  // windows naming no device.
  windows.emplace_back(L"unknown id", open(L"9999", 100, 100));
  main_->arrangePadWindows(window_layout::kKeepSize);
  std::vector<std::pair<int, std::wstring>> byX;
  for (const auto& [name, w] : windows) byX.emplace_back(w->GetPos().left, name);
  std::sort(byX.begin(), byX.end());
  std::vector<std::wstring> order;
  for (const auto& [x, name] : byX) order.push_back(name);
  // The windows naming no device keep the registry's order (by class, then id).
  EXPECT_EQ(order, (std::vector<std::wstring>{L"9405", L"9401", L"9404", L"9403", L"9402", L"board", L"notice",
                                              L"unknown id"}));
}

TEST_F(WindowArrangement, CloseAllClosesEveryRegisteredWindowButTheMainWindow) {
  addDevice(9501, "c");
  auto* phone = open(L"9501", 300, 600);
  auto* board = open(L"BoardForm", 200, 200, L"BoardForm");
  // The weak flags are taken before the closing, since the window pointers may not be used after
  // it.
  auto phoneAlive = phone->GetWeakFlag();
  auto boardAlive = board->GetWeakFlag();
  main_->arrangePadWindows(window_layout::kCloseAll);
  // The windows need not be gone when the call returns, so the loop runs until both flags have
  // expired.
  ASSERT_TRUE(runUntil([&] { return phoneAlive.expired() && boardAlive.expired(); }));
  EXPECT_FALSE(alive_.expired());
  EXPECT_TRUE(main_->IsWindow());
}

TEST_F(WindowArrangement, StartsAtTheCornerOfTheMainWindowsScreen) {
  // The screen starts at x 1920, as a second monitor does. The positions must begin there and not
  // at 0.
  screen_ = {1920, 0, 1280, 1024};
  addDevice(9601, "s");
  addDevice(9602, "s");
  GlobalData::instance().cardOrderIds() = {9601, 9602};
  auto* first = open(L"9601", 300, 600);
  auto* second = open(L"9602", 300, 600);
  main_->arrangePadWindows(window_layout::kMedium);
  EXPECT_EQ(first->GetPos(), at(1920, 0, 274, 491));
  EXPECT_EQ(second->GetPos(), at(1920 + 274, 0, 274, 491));
}

TEST(WindowLayout, ScalesTheFixedSizeAndTheChromeButNotKeptSizes) {
  const window_layout::Screen screen{0, 0, 4000, 4000};
  // 150 is the scale in percent: 384 and 688 become 576 and 1032. The last argument is the toolbar
  // setting; 0 is the one with the chrome of 80, which scales to 120.
  const auto large = window_layout::layoutWindows({{100, 200}, {300, 100}}, window_layout::kLarge, screen, 150, 0);
  ASSERT_EQ(large.size(), 2u);
  EXPECT_EQ(large[0].width, 576);
  EXPECT_EQ(large[0].height, 1032);
  // Turned with chrome 63 and 120: 1032 - 120 + 63, 576 - 63 + 120.
  EXPECT_EQ(large[1].width, 975);
  EXPECT_EQ(large[1].height, 633);
  // A kept size is neither scaled nor turned, though this window is landscape.
  const auto kept = window_layout::layoutWindows({{300, 100}}, window_layout::kKeepSize, screen, 150, 0);
  EXPECT_EQ(kept[0].width, 300);
  EXPECT_EQ(kept[0].height, 100);
}

}  // namespace
}  // namespace main_test
