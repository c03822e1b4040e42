// Power off of running hourly phones on a real display with real X input, from a card and from
// a row of the flat list: the right button opens the device menu, "关机" asks about the backup,
// "不备份" and "确定" turn the phone off at the local service, and the refreshed list shows the
// card and the row stopped. The menu's copy reaches the system clipboard.
#include <memory>
#include <string>

#include "app/control_factory.h"
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/pad_info.h"
#include "devices/card_notices.h"
#include "devices/pad_card_item.h"
#include "devices/pad_list_item.h"
#include "devices/tile_box_list.h"
#include "main/pad_list.h"
#include "net/http_manager.h"
#include "platform/base/message_loop.h"
#include "platform/kit/components/menu_wnd.h"
#include "platform/kit/label.h"
#include "platform/win/clipboard.h"
#include "service/request_log.h"
#include "service/service.h"
#include "tests/support/own_telemetry_port.h"
#include "tests/support/real_display.h"

namespace {

using namespace real_display;

const std::filesystem::path kPowerOffHome = test_support::processEnvironment("kavo-devices-gtk-power");
constexpr int kPhone = 221;     // running hourly Baidu phones of the fixture
constexpr int kRowPhone = 261;

// The device list of the service into the session store, as the main window's refresh does.
void loadDeviceList(HttpManager& http, const std::string& apiBase, std::function<void()> done) {
  http.http_get(
      apiBase + "/userEquipment/list",
      [done](const Json::Value& value) {
        nbase::PostTask(0, [done, value] {
          GlobalData& data = GlobalData::instance();
          PadListBook book;
          applyPadList(*data.devices(), decodePadList(value), book, 10001, data.viewState()->serverTimeMs);
          done();
        });
      },
      [](int, const std::wstring&) {});
}

nim_comp::BasicMsgBox* openBox(const std::wstring& text) {
  for (const auto& notice : devices_ui::openNotices()) {
    if (notice.text == text) return dynamic_cast<nim_comp::BasicMsgBox*>(notice.window);
  }
  return nullptr;
}

TEST(MenuBaseOperations, PowerOffFromTheRealMenuStopsTheCard) {
  if (!displayUsable()) GTEST_SKIP() << "no display";
  World world(kPowerOffHome, 18, {}, createControl);
  ASSERT_TRUE(world.ready());
  service::Service& svc = world.service();
  HttpManager& http = world.http();
  World::signIn();
  GlobalData& data = GlobalData::instance();
  int loads = 0;
  loadDeviceList(http, svc.apiBaseUrl(), [&] { ++loads; });
  ASSERT_TRUE(runUntil([&] { return loads == 1; }));

  auto* host = new Host();
  host->Create(nullptr, L"cards", WS_POPUP, 0, ui::UiRect(40, 40, 640, 440));
  auto* root = new ui::VBox();
  auto* list = new ui::TileBoxList();
  list->SetFixedHeight(340);
  list->SetAttribute(L"itemsize", L"180,320");
  list->SetAttribute(L"childmargin", L"20");
  list->SetBkColor(L"#FFF2F3F5");
  root->Add(list);
  auto* rows = new ui::ListBox();
  root->Add(rows);
  host->AttachDialog(root);
  const std::shared_ptr<PadInfo> pad = data.devices()->findPad(kPhone);
  ASSERT_NE(pad, nullptr);
  ASSERT_EQ(pad->status, 1);
  auto* card = new PadCardItem(http, svc.apiBaseUrl());
  ui::GlobalManager::FillBox(card, L"kavo/pad_card_item_bd.xml");
  list->Add(card);
  card->initsubControls(pad, pad->supplierType);
  card->SetDataID(std::to_wstring(kPhone));
  card->layoutCard(180, 320);
  card->updateControls();
  const std::shared_ptr<PadInfo> rowPad = data.devices()->findPad(kRowPhone);
  ASSERT_NE(rowPad, nullptr);
  auto* row = new PadListItemNew(http, svc.apiBaseUrl());
  ui::GlobalManager::FillBox(row, L"kavo/pad_list_item_new2.xml");
  rows->Add(row);
  row->initControls(rowPad);
  row->setControlsLocked(false);

  // The kit window stands for the main window: it refreshes the list on the event, from any thread.
  const int refresh = EventBus<>::instance().subscribe("EVENT_REQ_PADINFOLIST", [&] {
    nbase::PostTask(0, [&] { loadDeviceList(http, svc.apiBaseUrl(), [&] {
      ++loads;
      card->updateControls();
      row->updateControls();
    }); });
  });

  host->ShowWindow();
  ASSERT_TRUE(runUntil([&] { return viewable(host); }));
  settle(300ms);
  // The right button at a point of the window, then "关机", "不备份" and "确定".
  const auto powerOffAt = [&](int x, int y) {
    moveTo(host, x, y);
    xdo({"click", "3"});
    nim_comp::CMenuWnd* menu = nullptr;
    ASSERT_TRUE(runUntil([&] {
      const auto menus = nim_comp::CMenuWnd::GetOpenMenus();
      menu = menus.empty() ? nullptr : menus.back();
      return menu != nullptr && viewable(menu);
    }));
    settle();
    clickControl(menu->FindMenuElement(L"menu_stop"));
    const std::wstring backupQuestion =
        L"备份会占用（2.00GB）云空间,下次开机系统配置和应用不会丢。关机超过7天，备份数据会被清除";
    ASSERT_TRUE(runUntil([&] { return openBox(backupQuestion) && viewable(openBox(backupQuestion)); }));
    settle();
    clickControl(openBox(backupQuestion)->FindControl(L"btn_no"));
    const std::wstring sure = L"您选择了不备份数据，数据将会丢失无法找回，是否继续？";
    ASSERT_TRUE(runUntil([&] { return openBox(sure) && viewable(openBox(sure)); }));
    settle();
    clickControl(openBox(sure)->FindControl(L"btn_yes"));
  };
  const ui::UiRect pos = card->GetPos();
  powerOffAt(pos.left + 90, pos.top + 100);
  ASSERT_TRUE(runUntil([&] { return loads >= 2 && pad->status == 2; }));
  Json::Value sent;
  for (const auto& r : svc.context().store<service::RequestLog>().all()) {
    if (r.path == "/quenvar/api/kcCloudOper/batchPadTurnOff") parseJsonString(r.body, sent);
  }
  Json::Value expected;
  parseJsonString(R"({"equipmentIdList":[221],"backupFlag":false,"pcBackupFlag":false})", expected);
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(svc.context().state().phone(kPhone).value()["status"].asInt(), 2);
  settle(300ms);
  EXPECT_EQ(dynamic_cast<ui::Label*>(card->FindSubControl(L"label_status"))->GetText(), L"关机");
  EXPECT_TRUE(card->FindSubControl(L"box_default")->IsVisible());
  EXPECT_FALSE(card->FindSubControl(L"display_box")->IsVisible());
  EXPECT_EQ(card->FindSubControl(L"box_default")->GetBkImage(), L"pad2/android10img.png");
  // Kept beside the test program for a person to look at.
  EXPECT_TRUE(screenshot(host, (std::filesystem::current_path() / "power_off_card.png").string()));

  const ui::UiRect rowAt = row->GetVisualPos();
  powerOffAt(rowAt.left + 200, (rowAt.top + rowAt.bottom) / 2);
  ASSERT_TRUE(runUntil([&] { return rowPad->status == 2; }));
  settle(300ms);
  EXPECT_EQ(svc.context().state().phone(kRowPhone).value()["status"].asInt(), 2);
  EXPECT_EQ(dynamic_cast<ui::Label*>(row->FindSubControl(L"label_online"))->GetText(), L"未开机");
  EXPECT_EQ(row->FindSubControl(L"ctrl_status")->GetBkImage(), L"pad2/gray.png");

  card->copyEquipmentId(L"00012345678");
  EXPECT_EQ(win::GetClipboardText().value_or(L""), L"00012345678");

  EventBus<>::instance().unsubscribe("EVENT_REQ_PADINFOLIST", refresh);
  for (const auto& notice : devices_ui::openNotices()) notice.window->DestroyWindow();
  host->DestroyWindow();
}

}  // namespace
