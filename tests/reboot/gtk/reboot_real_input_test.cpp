// Every scheduled-reboot window on a real display with real X input: three owned phones and one
// authorised to the user are ticked; a task is created from the list (the notice leaves the
// fourth out), its time is wheeled on the pickers and its days ticked in the popup, which closes
// on a click outside it; the task is switched off, one device is copied and removed, and after
// the refresh the cards show their reboot badges.
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/control_factory.h"
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/text_encoding.h"
#include "devices/pad_card_item.h"
#include "devices/tile_box_list.h"
#include "main/pad_list.h"
#include "net/http_manager.h"
#include "platform/base/framework_thread.h"
#include "platform/base/message_loop.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/gtk/gtk_backend.h"
#include "platform/kit/gtk/gtk_native_window.h"
#include "platform/kit/label.h"
#include "platform/kit/scroll_box.h"
#include "platform/win/process.h"
#include "reboot/reboot_notices.h"
#include "reboot/repeat_selector_popup.h"
#include "reboot/scheduled_reboot_detail_form.h"
#include "reboot/scheduled_reboot_device_form.h"
#include "reboot/scheduled_reboot_form.h"
#include "service/reply.h"
#include "service/service.h"
#include "service/timed_task_records.h"
#include "tests/support/display_lock.h"
#include "tests/support/id_thread.h"
#include "tests/support/process_data_home.h"
#include "tests/support/real_display.h"
#include "tests/support/deadline.h"

namespace {

using namespace std::chrono_literals;

const std::filesystem::path kRebootGtkHome = test_support::processDataHome("kavo-reboot-gtk");
constexpr int kOwnedPhones[] = {213, 217, 221};  // hourly Baidu phones of the first account
constexpr int kAuthorisedPhone = 265;              // another account's, authorised to the first

using test_support::IdThread;

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = test_support::deadlineIn(timeout);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

void pump(std::chrono::milliseconds time) { pumpUntil([] { return false; }, time); }

void xdotool(std::vector<std::string> args) { real_display::xdo(std::move(args)); }

bool onScreen(ui::Window* window) { return window && real_display::viewable(window); }

// Where the X server has the window now: a window just moved or shown may not be there yet.
bool placedAt(ui::Window* window, const ui::UiRect& pos) {
  auto* native = dynamic_cast<ui::gtk::GtkNativeWindow*>(window->native());
  GdkWindow* gw = native ? gtk_widget_get_window(GTK_WIDGET(native->gtk_window())) : nullptr;
  if (!gw) return false;
  int x = 0, y = 0;
  gdk_window_get_origin(gw, &x, &y);
  return x == pos.left && y == pos.top;
}

void pointAt(ui::Control* control) {
  ASSERT_NE(control, nullptr);
  const ui::UiRect w = control->GetWindow()->GetPos();
  ASSERT_TRUE(pumpUntil([&] { return placedAt(control->GetWindow(), w); }));
  // A layout still pending would move the control after its place was read; a window shown a
  // moment ago has not laid out its controls at all, and a click at their empty places is lost.
  ASSERT_TRUE(pumpUntil([&] { return real_display::clickable(control); }));
  ASSERT_TRUE(pumpUntil([&] {
    for (const ui::Control* c = control; c; c = c->GetParent()) {
      if (!c->IsArranged()) return false;
    }
    return true;
  }));
  const ui::UiRect r = control->GetVisualPos();
  xdotool({"mousemove", std::to_string(w.left + (r.left + r.right) / 2), std::to_string(w.top + (r.top + r.bottom) / 2)});
}

void press(ui::Control* control) {
  pointAt(control);
  xdotool({"click", "1"});
  pump(120ms);
}

// Wheel notches over the control (button 5 turns down).
void wheelDown(ui::Control* control, int notches) {
  pointAt(control);
  for (int i = 0; i < notches; ++i) {
    xdotool({"click", "5"});
    pump(20ms);
  }
}

ui::Window* shownWindow(const std::wstring& className, const std::wstring& name) {
  ui::Window* window = nullptr;
  pumpUntil([&] {
    window = ui::Window::FindTopWindow(className, name);
    return onScreen(window);
  });
  pump(100ms);
  return window;
}

ui::Window* shownBox(const std::wstring& text) {
  ui::Window* box = nullptr;
  pumpUntil([&] {
    box = nullptr;
    for (const auto& notice : reboot_ui::openNotices()) {
      if (!notice.toast && notice.text == text) box = notice.window;
    }
    return onScreen(box);
  });
  pump(100ms);
  return box;
}

bool toastShown(const std::wstring& text) {
  for (const auto& notice : reboot_ui::openNotices()) {
    if (notice.toast && notice.text == text) return true;
  }
  return false;
}

void loadDevices(HttpManager& http, const std::string& apiBase, std::function<void()> done) {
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

class CardHost : public ui::Window {
 protected:
  void OnFinalMessage(HWND) override { delete this; }
};

TEST(ScheduledRebootRealInput, CreateSwitchCopyAndRemoveWithRealInput) {
  if (!std::getenv("DISPLAY") || !ui::UseGtkBackend()) GTEST_SKIP() << "no display";
  DisplayLock lock;
  auto loop = std::make_unique<nbase::UIMessageLoop>();
  ASSERT_TRUE(nbase::RegisterThread(0));
  std::vector<std::unique_ptr<IdThread>> workers;
  for (int id = 1; id <= 18; ++id) {
    workers.push_back(std::make_unique<IdThread>(id));
    workers.back()->Start();
  }
  service::Service svc;
  ASSERT_TRUE(svc.start());
  HttpManagerOptions options;
  options.apiBaseUrl = svc.apiBaseUrl();
  options.screenshotDir = kRebootGtkHome / "screenshot";
  HttpManager http(options);
  RebootContext context{&http, svc.apiBaseUrl()};
  const char* source = std::getenv("KAVO_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(source) + "/resources/"), createControl, false);
  GlobalData& data = GlobalData::instance();
  *data.user() = UserInfo();
  data.user()->userId = 10001;
  data.user()->token = "tok-10001-a1b2c3";
  data.viewState()->serverTimeMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  int loads = 0;
  loadDevices(http, svc.apiBaseUrl(), [&] { ++loads; });
  ASSERT_TRUE(pumpUntil([&] { return loads == 1; }));
  data.shownPadIds().clear();
  for (int id : kOwnedPhones) data.shownPadIds().push_back(id);
  data.shownPadIds().push_back(kAuthorisedPhone);
  for (int id : data.shownPadIds()) {
    auto pad = data.devices()->findPad(id);
    ASSERT_NE(pad, nullptr) << id;
    pad->selected = true;
  }

  // The main window's cards, refreshed from the service on the event.
  auto* host = new CardHost();
  host->Create(nullptr, L"cards", WS_POPUP, 0, ui::UiRect(20, 20, 660, 380));
  auto* list = new ui::TileBoxList();
  list->SetAttribute(L"itemsize", L"180,320");
  list->SetAttribute(L"childmargin", L"20");
  host->AttachDialog(list);
  std::vector<PadCardItem*> cards;
  for (int id : kOwnedPhones) {
    auto pad = data.devices()->findPad(id);
    auto* card = new PadCardItem(http, svc.apiBaseUrl());
    ui::GlobalManager::FillBox(card, L"kavo/pad_card_item_bd.xml");
    list->Add(card);
    card->initsubControls(pad, pad->supplierType);
    card->SetDataID(std::to_wstring(id));
    card->layoutCard(180, 320);
    card->updateControls();
    cards.push_back(card);
  }
  const auto badge = [&](std::size_t i) { return cards[i]->FindSubControl(L"image_scheduled_reboot")->IsVisible(); };
  for (std::size_t i = 0; i < cards.size(); ++i) EXPECT_FALSE(badge(i));
  const int refresh = EventBus<>::instance().subscribe("EVENT_REQ_PADINFOLIST", [&] {
    nbase::PostTask(0, [&] {
      loadDevices(http, svc.apiBaseUrl(), [&] {
        ++loads;
        for (PadCardItem* card : cards) card->updateControls();
      });
    });
  });
  host->ShowWindow();
  ASSERT_TRUE(pumpUntil([&] { return onScreen(host); }));

  auto* detail = new ScheduledRebootDetailForm(context);
  ASSERT_NE(detail->Create(host->GetHWND(), L"ScheduledRebootDetailForm", 0x00CA0000, 0), nullptr);
  detail->CenterWindow();
  detail->ShowWindow();
  ASSERT_TRUE(pumpUntil([&] { return onScreen(detail) && !detail->isLoading(); }));
  auto* selectedCount = dynamic_cast<ui::Label*>(detail->FindControl(L"label_selected_count"));
  EXPECT_TRUE(pumpUntil([&] { return selectedCount->GetText() == L"4 台"; })) << utils::wideToUtf8(selectedCount->GetText());

  // Create: the notice names the authorised phone; go on without it.
  press(detail->FindControl(L"btn_scheduled_reboot"));
  ui::Window* notice = shownWindow(L"ScheduledRebootUnsupportedForm", L"");
  ASSERT_NE(notice, nullptr);
  auto* ids = dynamic_cast<ui::ListBox*>(notice->FindControl(L"unsupported_ids"));
  ASSERT_EQ(ids->GetCount(), 1);
  press(notice->FindControl(L"btn_exclude"));
  auto* editor = dynamic_cast<ScheduledRebootForm*>(shownWindow(L"ScheduledRebootForm", L"ScheduledRebootForm"));
  ASSERT_NE(editor, nullptr);
  auto* selectedDevices = dynamic_cast<ui::Label*>(editor->FindControl(L"label_selected_devices"));
  EXPECT_TRUE(pumpUntil([&] { return selectedDevices->GetText() == L"已选择 3 台设备"; }))
      << utils::wideToUtf8(selectedDevices->GetText());

  // The pickers: seven notches to 07, five to 05; the snap selects them.
  wheelDown(editor->FindControl(L"listbox_hour"), 7);
  ASSERT_TRUE(pumpUntil([&] { return editor->hour() == 7; })) << editor->hour();
  wheelDown(editor->FindControl(L"listbox_minute"), 5);
  ASSERT_TRUE(pumpUntil([&] { return editor->minute() == 5; })) << editor->minute();
  auto* hours = dynamic_cast<ui::ListBox*>(editor->FindControl(L"listbox_hour"));
  EXPECT_TRUE(pumpUntil([&] { return hours->GetCurSel() == 9; })) << hours->GetCurSel();
  EXPECT_EQ(editor->hour(), 7);

  // The repeat popup: Monday and Wednesday, then a click outside closes it.
  press(editor->FindControl(L"repeat_selector_box"));
  ui::Window* popup = shownWindow(L"RepeatSelectorPopup", L"");
  ASSERT_NE(popup, nullptr);
  std::weak_ptr<void> popupAlive = popup->GetWeakFlag();
  press(popup->FindControl(L"checkbox_monday"));
  press(popup->FindControl(L"checkbox_wednesday"));
  ASSERT_TRUE(pumpUntil([&] { return editor->repeatDays() == std::set<int>{1, 3}; }));
  press(editor->FindControl(L"label_selected_devices"));
  ASSERT_TRUE(pumpUntil([&] { return popupAlive.expired(); }));
  EXPECT_EQ(dynamic_cast<ui::Label*>(editor->FindControl(L"label_repeat_value"))->GetText(), L"每周一、每周三");

  std::weak_ptr<void> editorAlive = editor->GetWeakFlag();
  press(editor->FindControl(L"btn_ok"));
  service::TimedTask created;
  ASSERT_TRUE(pumpUntil([&] {
    auto& records = svc.context().store<service::TimedTaskRecords>();
    std::lock_guard<std::mutex> guard(records.lock);
    if (records.tasks.empty()) return false;
    created = records.tasks.begin()->second;
    return true;
  }));
  EXPECT_EQ(service::toJson(created.scheduleRule), R"({"time":"07:05:00","weekDays":[1,3]})");
  EXPECT_EQ(created.targets, (std::set<std::int32_t>{213, 217, 221}));
  ui::Window* success = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    for (const auto& n : reboot_ui::openNotices()) {
      if (!n.toast && n.title == L"成功") success = n.window;
    }
    return onScreen(success);
  }));
  pump(100ms);
  press(success->FindControl(L"btn_yes"));
  ASSERT_TRUE(pumpUntil([&] { return editorAlive.expired(); }));

  // The list shows the new task.
  ASSERT_TRUE(pumpUntil([&] { return detail->shownTasks().size() == 1 && !detail->isLoading(); }));
  auto* taskList = dynamic_cast<ui::ListBox*>(detail->FindControl(L"scheduled_reboot_list"));
  ASSERT_TRUE(pumpUntil([&] { return taskList->GetCount() == 1; }));
  auto* row = dynamic_cast<ui::Box*>(taskList->GetItemAt(0));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(dynamic_cast<ui::Label*>(row->FindSubControl(L"label_reboot_time"))->GetText(), L"07:05:00");
  EXPECT_EQ(dynamic_cast<ui::Label*>(row->FindSubControl(L"label_repeat_type"))->GetText(), L"每周一、每周三");

  // Switched off with a click.
  press(row->FindSubControl(L"chk_status"));
  ASSERT_TRUE(pumpUntil([&] {
    auto& records = svc.context().store<service::TimedTaskRecords>();
    std::lock_guard<std::mutex> guard(records.lock);
    return records.tasks.begin()->second.enabled == 0;
  }));

  // Its devices: copy one id, then remove that device.
  press(row->FindSubControl(L"btn_view"));
  auto* devicesForm =
      dynamic_cast<ScheduledRebootDeviceForm*>(shownWindow(L"ScheduledRebootDeviceForm", L"ScheduledRebootDeviceForm"));
  ASSERT_NE(devicesForm, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return devicesForm->shownTargets().size() == 3 && !devicesForm->isLoading(); }));
  pump(200ms);
  auto* deviceRows = dynamic_cast<ui::ListBox*>(devicesForm->FindControl(L"device_list"));
  auto* first = dynamic_cast<ui::Box*>(deviceRows->GetItemAt(0));
  press(first->FindSubControl(L"btn_copy_id"));
  EXPECT_TRUE(pumpUntil([] { return toastShown(L"设备ID已复制"); }));
  press(first->FindSubControl(L"btn_remove_device"));
  ui::Window* question = shownBox(L"确定将设备 213 从当前定时重启任务中删除吗？\n仅移除任务关联，不会删除云机。");
  ASSERT_NE(question, nullptr);
  const int loadsBefore = loads;
  press(question->FindControl(L"btn_yes"));
  ASSERT_TRUE(pumpUntil([] { return toastShown(L"已从当前任务中删除设备"); }));
  {
    auto& records = svc.context().store<service::TimedTaskRecords>();
    std::lock_guard<std::mutex> guard(records.lock);
    EXPECT_EQ(records.tasks.begin()->second.targets, (std::set<std::int32_t>{217, 221}));
  }

  // After the refresh the cards show the badges of the devices that keep a task.
  ASSERT_TRUE(pumpUntil([&] { return loads > loadsBefore; }));
  pumpUntil([&] { return !badge(0) && badge(1) && badge(2); });
  EXPECT_FALSE(badge(0));
  EXPECT_TRUE(badge(1));
  EXPECT_TRUE(badge(2));

  EventBus<>::instance().unsubscribe("EVENT_REQ_PADINFOLIST", refresh);
  host->DestroyWindow();
  pump(50ms);
  ui::GlobalManager::Shutdown();
  svc.stop();
  workers.clear();
  nbase::UnregisterThread();
}

}  // namespace
