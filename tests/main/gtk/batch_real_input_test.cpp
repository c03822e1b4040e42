// The batch menus on a real display, driven as a person does with real X input (xdotool):
// three devices found and ticked, "btn_batch", the reboot sub-menu opened by hovering, "立即重启" chosen
// and confirmed; their IDs copied to the clipboard; then stop billing from the more menu with
// the backup chosen.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/control_factory.h"
#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "main/main_form.h"
#include "ops/ops_notices.h"
#include "platform/kit/box.h"
#include "platform/kit/label.h"
#include "platform/kit/components/menu_wnd.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/scroll_box.h"
#include "platform/win/clipboard.h"
#include "service/request_log.h"
#include "tests/support/process_data_home.h"
#include "tests/support/real_display.h"

namespace {

using namespace std::chrono_literals;
using namespace real_display;

const std::filesystem::path kBatchHome = test_support::processDataHome("kavo-main-batch-gtk");

std::vector<int> tickedIds() {
  std::vector<int> ticked;
  auto tables = GlobalData::instance().devices();
  for (int id : tables->allPadIds) {
    auto pad = tables->findPad(id);
    if (pad && pad->selected) ticked.push_back(id);
  }
  std::sort(ticked.begin(), ticked.end());
  return ticked;
}

// Finds devices as a user does, by a text of the search box, and ticks every device shown with
// "全选"; true when exactly the expected ids are ticked. Each step waits for what the last one
// did, as a person waits to see it: a click on "全选" before the typed text is in, or while a
// list refresh (an operation's fast poll) is under way, would tick another set of devices.
bool searchAndTickAll(MainForm* main, const std::string& text, std::vector<int> expected) {
  std::sort(expected.begin(), expected.end());
  auto* all = dynamic_cast<ui::CheckBox*>(main->FindControl(L"chk_all"));
  auto* search = dynamic_cast<ui::RichEdit*>(main->FindControl(L"rich_search_name"));
  if (!all || !search) {
    ADD_FAILURE() << "no select-all box or search box";
    return false;
  }
  if (all->IsSelected()) {
    clickControl(main, L"chk_all");
    EXPECT_TRUE(runUntil([&] { return !all->IsSelected() && tickedIds().empty(); })) << "untick all";
  }
  if (ui::Control* clear = main->FindControl(L"btn_clear_search"); clear && clear->IsVisible()) {
    clickControl(main, L"btn_clear_search");
    EXPECT_TRUE(runUntil([&] { return search->GetText().empty(); })) << "clear the search";
  }
  clickControl(main, L"rich_search_name");
  xdo({"type", "--delay", "15", text});
  EXPECT_TRUE(runUntil([&] { return ui::WideToUtf8(search->GetText()) == text && !main->isRefreshing(); }))
      << "typed " << text << ", the box holds " << ui::WideToUtf8(search->GetText());
  settle(100ms);
  clickControl(main, L"chk_all");
  const bool ticked = runUntil([&] { return tickedIds() == expected; }, 3s);
  EXPECT_EQ(tickedIds(), expected);
  return ticked;
}

std::vector<Json::Value> bodies(service::Service& svc, const std::string& path) {
  std::vector<Json::Value> out;
  for (const auto& r : svc.context().store<service::RequestLog>().all()) {
    if (r.path != "/quenvar/api" + path) continue;
    Json::Value value;
    parseJsonString(r.body, value);
    out.push_back(value);
  }
  return out;
}

// The pointer rests on the middle of a menu's element.
void hoverElement(nim_comp::CMenuWnd* menu, const wchar_t* name) {
  ui::Control* element = menu->FindMenuElement(name);
  ASSERT_NE(element, nullptr) << ui::WideToUtf8(name);
  const ui::UiRect r = element->GetPos();
  moveTo(menu, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  settle(120ms);
}

nim_comp::CMenuWnd* openMenu(const wchar_t* text) {
  auto* menu = dynamic_cast<nim_comp::CMenuWnd*>(ui::Window::FindTopWindow(L"MenuWnd", text));
  return menu && viewable(menu) ? menu : nullptr;
}

void answerBox(const std::wstring& text, const wchar_t* button) {
  ui::Window* box = nullptr;
  ASSERT_TRUE(runUntil([&] {
    box = ops_ui::openTipBox(text);
    return box && viewable(box);
  }));
  settle(200ms);
  clickControl(box, button);
  ASSERT_TRUE(runUntil([&] { return ops_ui::openTipBox(text) == nullptr; }));
}

TEST(BatchMenuRealInput, ThreeTickedDevicesAreRebootedThenOneIsStoppedWithItsBackup) {
  if (!displayUsable()) GTEST_SKIP() << "no display";
  World world(kBatchHome, 14, {}, createControl);
  ASSERT_TRUE(world.ready());
  service::Service& svc = world.service();
  // Stored before the first window, so that no first-run guide lies over the controls.
  AppEnvironment::createPrivateFolder(AppEnvironment::instance().dataDir());
  StorageManager::instance().setBool("first_install", false);
  World::signIn();

  LoginContext context{&world.http(), svc.apiBaseUrl(), [] {}, [] {}, {}};
  MainForm* main = MainForm::open(context);
  main->SetPos(ui::UiRect(0, 0, 1540, 900), false, 0);
  ASSERT_TRUE(runUntil([&] { return viewable(main) && main->initialLoadStarted() && !main->isRefreshing(); }, 20s));
  settle(300ms);

  // Three running devices found by their ids and ticked.
  ASSERT_TRUE(searchAndTickAll(main, "0000010", {101, 102, 103}));
  std::vector<std::string> codes;
  {
    auto tables = GlobalData::instance().devices();
    for (int id : GlobalData::instance().shownPadIds()) {
      if (auto pad = tables->findPad(id); pad && pad->selected) codes.push_back(pad->padCode);
    }
  }

  const auto listCount = [&] {
    int n = 0;
    for (const auto& r : svc.context().store<service::RequestLog>().all()) n += r.path == "/quenvar/api/userEquipment/list";
    return n;
  };
  const int listsBefore = listCount();
  clickControl(main, L"btn_batch");
  nim_comp::CMenuWnd* batch = nullptr;
  ASSERT_TRUE(runUntil([&] { return (batch = openMenu(L"BatchMenuWnd")) != nullptr; }));
  settle(150ms);
  hoverElement(batch, L"menu_batch_reboot");
  nim_comp::CMenuWnd* reboot = nullptr;
  ASSERT_TRUE(runUntil([&] { return (reboot = openMenu(L"MenuBatchRebootSubWnd")) != nullptr; }));
  settle(150ms);
  hoverElement(reboot, L"menu_reboot_immediate");
  ASSERT_NE(openMenu(L"MenuBatchRebootSubWnd"), nullptr) << "the sub-menu closed on the way into it";
  xdo({"click", "1"});
  answerBox(L"确定重启设备？", L"btn_yes");

  ASSERT_TRUE(runUntil([&] { return !bodies(svc, "/padManage/padReboot").empty(); }));
  Json::Value expected(Json::arrayValue);
  for (const auto& code : codes) expected.append(code);
  EXPECT_EQ(bodies(svc, "/padManage/padReboot").back()["padCodes"], expected);
  EXPECT_TRUE(runUntil([&] { return listCount() > listsBefore && !main->isRefreshing(); }));
  EXPECT_EQ(openMenu(L"BatchMenuWnd"), nullptr);

  // The same three copied: their ids, eleven digits each, on the clipboard.
  ASSERT_TRUE(searchAndTickAll(main, "0000010", {101, 102, 103}));
  clickControl(main, L"btn_batch");
  ASSERT_TRUE(runUntil([&] { return (batch = openMenu(L"BatchMenuWnd")) != nullptr; }));
  settle(150ms);
  hoverElement(batch, L"menu_batch_capy_id");
  xdo({"click", "1"});
  std::optional<std::wstring> copied;
  ASSERT_TRUE(runUntil([&] {
    copied = win::GetClipboardText();
    return copied && copied->find(L"00000000101") != std::wstring::npos;
  }));
  std::wstring expectedText;  // in the order of the whole list, not the shown one
  for (int id : GlobalData::instance().devices()->allPadIds) {
    if (id >= 101 && id <= 103) expectedText += L"00000000" + std::to_wstring(id) + L"\r\n";
  }
  EXPECT_EQ(*copied, expectedText);

  // Stop billing from the more menu, the backup kept, for an unsigned running device.
  ASSERT_TRUE(searchAndTickAll(main, "00000000213", {213}));
  clickControl(main, L"btn_more_operations");
  nim_comp::CMenuWnd* more = nullptr;
  ASSERT_TRUE(runUntil([&] { return (more = openMenu(L"BatchMoreMenuWnd")) != nullptr; }));
  settle(150ms);
  hoverElement(more, L"menu_more_batch_stop");
  xdo({"click", "1"});
  ui::Window* question = nullptr;
  ASSERT_TRUE(runUntil([&] {
    for (const auto& notice : ops_ui::shownNotices()) {
      if (notice.text.rfind(L"备份会占用", 0) == 0) question = ops_ui::openTipBox(notice.text);
    }
    return question && viewable(question);
  }));
  settle(200ms);
  clickControl(question, L"btn_yes");  // 备份
  ASSERT_TRUE(runUntil([&] { return !bodies(svc, "/kcCloudOper/batchPadTurnOff").empty(); }));
  const Json::Value body = bodies(svc, "/kcCloudOper/batchPadTurnOff").back();
  EXPECT_TRUE(body["backupFlag"].asBool());
  EXPECT_TRUE(body["pcBackupFlag"].asBool());
  ASSERT_EQ(body["equipmentIdList"].size(), 1u);
  EXPECT_EQ(body["equipmentIdList"][0].asInt(), 213);
}

}  // namespace
