// The Qiracore phone window's tools on a real display with real X input, on a simulated phone of
// the local service: "volume_up" reaches the phone, "screenshot_local" leaves a PNG, "more"
// opens the overflow popup whose items act, "clipboard" opens the board; and the drop shadow of
// a dialog lets a click through to the window below it.
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/pad_info.h"
#include "devices/quick_filter_form.h"
#include "phone/board_form.h"
#include "phone/pad_form_qir.h"
#include "phone/toolbar_form.h"
#include "platform/kit/box.h"
#include "platform/kit/label.h"
#include "platform/vendor/qiracore/qiracore.h"
#include "service/phones/phone_link_server.h"
#include "service/phones/simulated_phone.h"
#include "tests/support/own_telemetry_port.h"
#include "tests/support/real_display.h"

namespace {

using namespace real_display;

// Drives the phone window and its popups with real pointer clicks and judges each tool by what it
// leaves elsewhere: an input line at the simulated phone, a file in the screenshot folder, a
// window in the registry. The fixture starts the service world, points the engine at its link
// port, fills the device tables with one phone and then opens its window, handing over once the
// loading mask has gone. The tests act through clickTool and poll with runUntil, as effects may
// arrive later than the click. The shadow test needs no phone and builds its own windows.
const std::filesystem::path kToolsHome = test_support::processEnvironment("kavo-phone-gtk-tools");
constexpr int kPhone = 104;
constexpr const char* kPad = "QR0000104";

class PhoneToolsRealInput : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here returns before world_ is made, yet GoogleTest still runs TearDown, which
    // therefore has to cope with an empty world_.
    if (!displayUsable()) GTEST_SKIP() << "no display";
    world_ = std::make_unique<World>(kToolsHome, 18);
    ASSERT_TRUE(world_->ready());
    World::signIn();
    AppEnvironment::createPrivateFolder(AppEnvironment::instance().dataDir());
    service::Service& svc = world_->service();
    qiracore::QiracoreEngine::instance()->setLinkAddress(
        "127.0.0.1", svc.context().store<service::phones::PhoneLinkServer>().port());
    auto pad = std::make_shared<PadInfo>();
    pad->equipmentId = kPhone;
    pad->padCode = kPad;
    pad->padName = "启云机";
    pad->supplierType = "7";
    pad->status = 1;
    pad->cvmStatus = 100;
    {
      // The tables are emptied first so that no phone of an earlier test remains; the id map, the
      // id list and the code lookup must then agree on this one phone. The braces drop the handle
      // before the window opens.
      auto tables = GlobalData::instance().devices();
      *tables = DeviceTables();
      tables->padInfos[kPhone] = pad;
      tables->allPadIds = {kPhone};
      tables->padCodeToId[kPad] = kPhone;
    }
    PhoneWindowServices services;
    services.http = &world_->http();
    services.apiBase = svc.apiBaseUrl();
    PadFormQir::SingletonShowWithResolution(pad, services);
    ASSERT_TRUE(runUntil([&] { return (window_ = findWindow()) != nullptr && viewable(window_); }));
    // A missing mask counts as not ready, just like a visible one.
    ASSERT_TRUE(runUntil([&] {
      auto* mask = window_->FindControl(L"box_load_mask");
      return mask && !mask->IsVisible();
    }));
    settle(200ms);
  }
  void TearDown() override {
    window_ = nullptr;
    world_.reset();
  }

  static PadFormQir* findWindow() {
    return dynamic_cast<PadFormQir*>(
        nim_comp::WindowsManager::GetInstance()->GetWindow(PadFormQir::kClassName, std::to_wstring(kPhone)));
  }
  // Scans all the inputs the phone reports, including those from before the click, and matches
  // only at the start of a line. The trailing space the callers pass matters: "command 1 " does
  // not match a line beginning "command 12 ". An unknown phone gives false at once, without
  // waiting.
  bool phoneGot(const std::string& prefix) {
    auto phone = world_->service().context().store<service::phones::PhoneLinkServer>().phone(kPad);
    return phone && runUntil([&] {
             for (const auto& line : phone->inputs()) {
               if (line.rfind(prefix, 0) == 0) return true;
             }
             return false;
           });
  }
  // Looks inside one box only, so a null result tells clickTool that the tool is not in that
  // column.
  static ui::Control* toolIn(ui::Window* window, const wchar_t* box, const wchar_t* name) {
    auto* tools = ui::findControl<ui::Box>(window, box);
    return tools ? tools->FindSubControl(name) : nullptr;
  }

  // Clicks the tool in the window's column, or through the "more" popup when it overflowed.
  void clickTool(const wchar_t* name) {
    if (ui::Control* button = toolIn(window_, L"box_tool1", name)) {
      clickControl(button);
      return;
    }
    // A second click on "more" closes the popup, so it is clicked only while no popup is open.
    if (!window_->toolbarForm()) {
      clickControl(toolIn(window_, L"box_tool1", L"more"));
      ASSERT_TRUE(runUntil([&] { return window_->toolbarForm() && viewable(window_->toolbarForm()); }));
      settle(200ms);
    }
    ui::Control* button = toolIn(window_->toolbarForm(), L"box_tool", name);
    ASSERT_NE(button, nullptr);
    clickControl(button);
  }

  std::unique_ptr<World> world_;
  PadFormQir* window_ = nullptr;
};

TEST_F(PhoneToolsRealInput, VolumeUpReachesThePhone) {
  clickTool(L"volume_up");
  EXPECT_TRUE(phoneGot("command 1 "));
}

TEST_F(PhoneToolsRealInput, LocalScreenshotLeavesAPng) {
  const std::filesystem::path folder = AppEnvironment::instance().screenshotDir();
  // With an error_code, a folder that does not exist yet gives an empty set instead of throwing. A
  // file has to exceed the 8 bytes read below, so one just created and still empty is passed over.
  auto pngs = [&] {
    std::set<std::filesystem::path> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
      if (entry.path().extension() == ".png" && entry.file_size(ignored) > 8) found.insert(entry.path());
    }
    return found;
  };
  const auto before = pngs();
  clickTool(L"screenshot_local");
  ASSERT_TRUE(runUntil([&] { return pngs().size() > before.size(); }));
  for (const auto& path : pngs()) {
    if (before.count(path)) continue;
    std::ifstream in(path, std::ios::binary);
    char magic[8] = {};
    in.read(magic, 8);
    // The PNG signature starts with a non-ASCII byte, so the letters are at offsets 1 to 3.
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
  }
}

TEST_F(PhoneToolsRealInput, MoreOpensThePopupWhoseItemsAct) {
  const ui::UiRect at = window_->GetPos();
  // Only the height changes. The test depends on tools no longer fitting the column at 600 pixels,
  // which the assertion on the overflow list makes sure of.
  window_->SetPos({at.left, at.top, at.right, at.top + 600}, false, SWP_NOZORDER);
  settle(200ms);
  ASSERT_FALSE(window_->overflowToolItems().empty());
  ui::Control* more = toolIn(window_, L"box_tool1", L"more");
  ASSERT_NE(more, nullptr);
  clickControl(more);
  ASSERT_TRUE(runUntil([&] { return window_->toolbarForm() && viewable(window_->toolbarForm()); }));
  ToolbarForm* popup = window_->toolbarForm();
  settle(200ms);
  ui::Control* shake = toolIn(popup, L"box_tool", L"shake");
  ASSERT_NE(shake, nullptr);
  clickControl(shake);
  EXPECT_TRUE(phoneGot("command 3 "));
  EXPECT_EQ(window_->toolbarForm(), popup);
  clickControl(toolIn(window_, L"box_tool1", L"more"));
  EXPECT_TRUE(runUntil([&] { return window_->toolbarForm() == nullptr; }));
}

TEST_F(PhoneToolsRealInput, ClipboardOpensTheBoardOverTheWindow) {
  auto entry = std::make_shared<RecordInfo>();
  entry->text = "hello board";
  // Set before the board opens, since its list is expected to hold exactly this entry. The history
  // is global, hence the clear at the end.
  GlobalData::instance().clipboardHistory() = {entry};
  clickTool(L"clipboard");
  BoardForm* board = nullptr;
  ASSERT_TRUE(runUntil([&] {
    board = dynamic_cast<BoardForm*>(nim_comp::WindowsManager::GetInstance()->GetWindow(L"BoardForm", L"BoardForm"));
    return board && viewable(board);
  }));
  settle(200ms);
  auto* list = ui::findControl<ui::ListBox>(board, L"history_list");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetCount(), 1);
  clickControl(board, L"btn_close");
  EXPECT_TRUE(runUntil([] { return nim_comp::WindowsManager::GetInstance()->GetWindow(L"BoardForm", L"BoardForm") == nullptr; }));
  GlobalData::instance().clipboardHistory().clear();
}

TEST(StreamShadowWindowRealInput, AClickOnTheShadowReachesTheWindowBelow) {
  if (!displayUsable()) GTEST_SKIP() << "no display";
  World world(kToolsHome, 2);
  ASSERT_TRUE(world.ready());
  auto* below = new Host();
  below->Create(nullptr, L"below", WS_POPUP, 0, ui::UiRect(100, 100, 900, 700));
  auto* root = new ui::VBox();
  auto* target = new ui::Button();
  target->SetBkColor(L"#FF0000FF");
  int clicks = 0;
  target->AttachClick([&](ui::EventArgs*) {
    ++clicks;
    return true;
  });
  root->Add(target);
  below->AttachDialog(root);
  below->ShowWindow(true, true);
  ASSERT_TRUE(runUntil([&] { return viewable(below); }));

  auto* dialog = new QuickFilterForm(QuickFilterState{}, [](const QuickFilterState&) {});
  ASSERT_TRUE(dialog->Create(below->GetHWND(), L"QuickFilterForm", WS_POPUP, 0));
  dialog->SetPos({300, 250, 740, 570}, false, SWP_NOZORDER);
  dialog->ShowWindow(true, true);
  ui::Window* shadow = nullptr;
  ASSERT_TRUE(runUntil([&] {
    shadow = ui::Window::FindTopWindow(L"QuenvarStreamShadowWindow", L"");
    return shadow && viewable(shadow) && viewable(dialog);
  }));
  settle(300ms);
  // The shadow reaches 12 pixels beyond the dialog on each side: 300 - 12 = 288, 250 - 12 = 238,
  // 740 + 12 = 752, 570 + 12 = 582.
  EXPECT_EQ(shadow->GetPos(), ui::UiRect(288, 238, 752, 582));
  EXPECT_FALSE(shadow->native()->IsActive());

  // Six pixels left of the dialog: inside the shadow ring, over the window below.
  moveTo(below, 300 - 6 - 100, 400 - 100);
  // The pointer is now at 294, 400 on the screen, between the shadow's edge at 288 and the
  // dialog's at 300; the 100 taken off each coordinate is the origin of the window below.
  xdo({"click", "1"});
  EXPECT_TRUE(runUntil([&] { return clicks == 1; }, 3s));
  EXPECT_FALSE(shadow->native()->IsActive());
  dialog->DestroyWindow();
  below->DestroyWindow();
  settle(50ms);
}

}  // namespace
