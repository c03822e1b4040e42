// Cards of the local service's devices on a real display, driven with real X input
// (xdotool): a drag flips the cards it overlaps under a blue outline, a click on a tick box
// ticks its card, the right button opens the device menu at the cursor, and a click on a
// billing-stopped card is refused.
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/control_factory.h"
#include "core/global_data.h"
#include "core/storage_manager.h"
#include "devices/card_menu_plan.h"
#include "devices/card_notices.h"
#include "devices/pad_card_item.h"
#include "devices/tile_box_list.h"
#include "main/pad_list.h"
#include "net/http_manager.h"
#include "platform/base/message_loop.h"
#include "platform/kit/components/menu_wnd.h"
#include "service/service.h"
#include "tests/support/own_telemetry_port.h"
#include "tests/support/real_display.h"

namespace {

using namespace real_display;
using namespace std::chrono_literals;

const std::filesystem::path kHome = test_support::processEnvironment("kavo-devices-gtk");

TEST(TileBoxList, RealInputDragMenuAndRefusal) {
  if (!displayUsable()) GTEST_SKIP() << "no display";
  World world(kHome, 18, {}, createControl);
  ASSERT_TRUE(world.ready());
  service::Service& svc = world.service();
  HttpManager& http = world.http();
  World::signIn();
  GlobalData& data = GlobalData::instance();

  // The device list as the service sends it.
  Json::Value reply;
  bool arrived = false;
  http.http_get(svc.apiBaseUrl() + "/userEquipment/list", [&](const Json::Value& value) {
    nbase::PostTask(0, [&, value] {
      reply = value;
      arrived = true;
    });
  }, [](int, const std::wstring&) {});
  ASSERT_TRUE(runUntil([&] { return arrived; }));
  std::vector<int> ids;
  {
    auto tables = data.devices();
    PadListBook book;
    applyPadList(*tables, decodePadList(reply), book, 10001, data.viewState()->serverTimeMs);
    ids = tables->allPadIds;
  }
  ASSERT_GE(ids.size(), 10u);

  auto* host = new Host();
  host->Create(nullptr, L"cards", WS_POPUP, 0, ui::UiRect(40, 40, 1040, 740));
  auto* list = new ui::TileBoxList();
  list->SetAttribute(L"itemsize", L"180,320");
  list->SetAttribute(L"childmargin", L"20");
  list->SetBkColor(L"#FFF2F3F5");
  host->AttachDialog(list);
  std::vector<PadCardItem*> cards;
  int stoppedIndex = -1;
  for (std::size_t i = 0; i < ids.size() && cards.size() < 10; ++i) {
    const auto pad = data.devices()->findPad(ids[i]);
    if (!pad) continue;
    auto* card = new PadCardItem(http, svc.apiBaseUrl());
    ui::GlobalManager::FillBox(card, pad->supplierType == "1" ? L"kavo/pad_card_item_bd.xml" : L"kavo/pad_card_item_ve.xml");
    list->Add(card);
    card->initsubControls(pad, pad->supplierType);
    card->SetDataID(std::to_wstring(pad->equipmentId));
    card->layoutCard(180, 320);
    card->updateControls();
    if (pad->status == 2 && stoppedIndex < 0) stoppedIndex = static_cast<int>(cards.size());
    cards.push_back(card);
  }
  host->ShowWindow();
  ASSERT_TRUE(runUntil([&] { return viewable(host); }));
  settle(300ms);
  ASSERT_EQ(cards[1]->GetPos().left, 210);  // five columns of 200

  // A drag from the gap under the first row, up and right over the second and third cards.
  moveTo(host, 200, 330);
  xdo({"mousedown", "1"});
  moveTo(host, 300, 200);
  moveTo(host, 450, 100);
  ASSERT_TRUE(runUntil([&] { return list->isDragging() && list->dragRect().left == 200 && list->dragRect().top == 100; }));
  settle(200ms);
  bool outline = false;
  for (int y = 98; y <= 102 && !outline; ++y) outline = blueAt(host, 300, y);
  EXPECT_TRUE(outline) << "no blue outline over the cards";
  xdo({"mouseup", "1"});
  ASSERT_TRUE(runUntil([&] { return !list->isDragging(); }));
  for (std::size_t i = 0; i < cards.size(); ++i) {
    EXPECT_EQ(cards[i]->padInfoHolder()->selected, i == 1 || i == 2) << i;
  }

  // A click on a card's tick box ticks that card, a second click unticks it.
  const ui::UiRect tick = cards[4]->FindSubControl(L"chk_select")->GetPos();
  moveTo(host, tick.left + 8, (tick.top + tick.bottom) / 2);
  xdo({"click", "1"});
  ASSERT_TRUE(runUntil([&] { return cards[4]->padInfoHolder()->selected; }));
  xdo({"click", "1"});
  ASSERT_TRUE(runUntil([&] { return !cards[4]->padInfoHolder()->selected; }));

  // The right button on the fourth card opens its menu at the cursor.
  PadCardItem* target = cards[3];
  const ui::UiRect pos = target->GetPos();
  moveTo(host, pos.left + 90, pos.top + 100);
  xdo({"click", "3"});
  nim_comp::CMenuWnd* menu = nullptr;
  ASSERT_TRUE(runUntil([&] {
    const auto menus = nim_comp::CMenuWnd::GetOpenMenus();
    menu = menus.empty() ? nullptr : menus.back();
    return menu != nullptr;
  }));
  const ui::UiRect at = menu->GetPos();
  EXPECT_NEAR(at.left, host->GetPos().left + pos.left + 90, 2);
  EXPECT_NEAR(at.top, host->GetPos().top + pos.top + 100, 2);
  const CardMenuPlan plan =
      planCardMenu(*target->padInfoHolder(), 10001, data.viewState()->serverTimeMs, target->operateInfos);
  for (const auto& [name, shown] : plan.visible) {
    auto* item = menu->FindMenuElement(ui::Utf8ToWide(name));
    ASSERT_NE(item, nullptr) << name;
    EXPECT_EQ(item->IsVisible(), shown) << name;
  }
  xdo({"key", "Escape"});
  ASSERT_TRUE(runUntil([] { return nim_comp::CMenuWnd::GetOpenMenus().empty(); }));

  // A click on a billing-stopped card is refused.
  ASSERT_GE(stoppedIndex, 0);
  const ui::UiRect stopped = cards[stoppedIndex]->GetPos();
  const int scroll = list->GetScrollPos().cy;
  if (stopped.bottom - scroll > 700) list->EnsureVisible(cards[stoppedIndex]);
  settle();
  moveTo(host, stopped.left + 90, stopped.top + 100 - list->GetScrollPos().cy);
  xdo({"click", "1"});
  ASSERT_TRUE(runUntil([] {
    for (const auto& notice : devices_ui::openNotices()) {
      if (notice.text == L"设备已停止计费，无法执行其他操作") return true;
    }
    return false;
  }));

  for (const auto& notice : devices_ui::openNotices()) notice.window->DestroyWindow();
  host->DestroyWindow();
}

}  // namespace
