// The single and batch region windows and the batch region result box, against the local
// service's zone routes, driven in the headless kit.
#include <gtest/gtest.h>

#include "core/event_bus.h"
#include "core/global_data.h"
#include "devices/http_image.h"
#include "ops/batch_change_region_form.h"
#include "ops/change_region_form.h"
#include "ops/ops_notices.h"
#include "ops/result_boxes.h"
#include "ops_world.h"
#include "platform/kit/scroll_box.h"
#include "service/switches.h"

namespace {

using namespace std::chrono_literals;
using ops_test::OpsWorld;

// Stands for a Volcano phone window of a device.
class RegionTestPhoneWindow : public nim_comp::WindowEx {
 public:
  explicit RegionTestPhoneWindow(int id) : id_(std::to_wstring(id)) {}
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"rename_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"PadFormVE"; }
  std::wstring GetWindowId() const override { return id_; }

 private:
  std::wstring id_;
};

class RegionForms : public OpsWorld {
 protected:
  // Creates, centres and shows a window and hands back the same pointer, so a test can build and
  // show in one expression.
  template <class Form>
  Form* show(Form* form) {
    form->Create(nullptr, form->GetWindowClassName(), 0xCA0000, 0);
    form->CenterWindow();
    form->ShowWindow();
    return form;
  }
  static ui::ListBox* list(ui::Window* form, const wchar_t* name) { return dynamic_cast<ui::ListBox*>(form->FindControl(name)); }
  static std::wstring text(ui::Window* form, const wchar_t* name) {
    auto* label = dynamic_cast<ui::Label*>(form->FindControl(name));
    return label ? label->GetText() : L"<none>";
  }
  static std::wstring rowText(ui::ListBox* box, int row, const wchar_t* name) {
    auto* element = dynamic_cast<ui::Box*>(box->GetItemAt(row));
    auto* label = element ? dynamic_cast<ui::Label*>(element->FindSubControl(name)) : nullptr;
    return label ? label->GetText() : L"<none>";
  }
  static ui::Control* rowControl(ui::ListBox* box, int row, const wchar_t* name) {
    auto* element = dynamic_cast<ui::Box*>(box->GetItemAt(row));
    return element ? element->FindSubControl(name) : nullptr;
  }
  static bool open(const wchar_t* className) {
    return nim_comp::WindowsManager::GetInstance()->GetWindow(className, className) != nullptr;
  }
  // Runs the queued UI work after the event. What depends on a reply from the service still has to
  // be awaited with runUntil.
  void click(ui::Window* form, const wchar_t* name) {
    form->FindControl(name)->SendEvent(ui::kEventClick);
    ui_->RunUntilIdle();
  }
  // A single-device window with its zones loaded (province 0 chosen).
  ::ChangeRegionForm* openSingle(int id) {
    auto pad = GlobalData::instance().devices()->findPad(id);
    // Logged requests pile up over a test. Comparing with the count from before ties the wait to
    // this window's own request when a test opens a second one.
    const auto before = requests("/getZoneChangeZoneList").size();
    auto* form = show(new ::ChangeRegionForm(pad, *http_, apiBase()));
    EXPECT_TRUE(runUntil([&] { return requests("/getZoneChangeZoneList").size() > before && list(form, L"listbox_province")->GetCount() > 0; }));
    settleFades();
    return form;
  }
  // Fading controls reach their visibility as the clock moves.
  void settleFades() {
    for (int i = 0; i < 20; ++i) advance(50ms);
  }
  // The province comes first because the node list belongs to the chosen province: node 1 is
  // dc-east-2 under province 0 but dc-north-2 under province 1.
  void choose(ui::Window* form, int province, int node) {
    list(form, L"listbox_province")->SelectItem(province, false, true);
    list(form, L"listbox_zone")->SelectItem(node, false, true);
    settleFades();
  }
  ui::CheckBox* saveData(ui::Window* form) { return dynamic_cast<ui::CheckBox*>(form->FindControl(L"chk_save_data")); }
  // The body of the latest matching request, or a null value if there was none. A flag read from a
  // null value is false, so tests wait for the request, or for a sign that it was answered, before
  // they read it.
  Json::Value lastBody(const std::string& pathEnd) {
    auto found = requests(pathEnd);
    Json::Value body;
    if (!found.empty()) Json::Reader().parse(found.back().body, body);
    return body;
  }
};

// Zones of the service: 0 华东 (dc-east-1 stock 1, dc-east-2 stock 3), 1 华北 (dc-north-1 2,
// dc-north-2 4), 2 华南 (dc-south-1 0, dc-south-2 5), 3 西南. Phones of "华北一区" sit in 华北
// on dc-north-1.
class ChangeRegionForm : public RegionForms {};

// The phone is in 华北, row 1, so that row hides its stock label and the keep-data box appears only
// after moving there. The window opens on province 0, whose node 1 is dc-east-2 with stock 3.
TEST_F(ChangeRegionForm, OffersKeepDataOnlyInTheOwnRegionOfAVolcanoDevice) {
  addServicePhone(501, "2", 22, "PC501");
  auto pad = addPad(501, "2");
  auto* form = openSingle(501);
  ASSERT_EQ(list(form, L"listbox_province")->GetCount(), 4);
  EXPECT_FALSE(rowControl(list(form, L"listbox_province"), 1, L"label_stock")->IsVisible());
  EXPECT_TRUE(rowControl(list(form, L"listbox_province"), 0, L"label_stock")->IsVisible());
  EXPECT_FALSE(saveData(form)->IsVisible());
  EXPECT_EQ(rowText(list(form, L"listbox_zone"), 1, L"label_stock"), L"库存紧张");
  EXPECT_EQ(rowControl(list(form, L"listbox_zone"), 1, L"image_status")->GetBkImage(), L"main/stock_3.png");

  choose(form, 1, 1);
  EXPECT_TRUE(saveData(form)->IsVisible());
  EXPECT_TRUE(saveData(form)->IsSelected());
  EXPECT_EQ(text(form, L"label_zone_name"), L"华北二区");
  saveData(form)->Selected(false, true);
  click(form, L"btn_ok");
  ASSERT_TRUE(runUntil([&] { return !open(L"ChangeRegionForm"); }));
  // Compares the whole body, so an extra or missing field fails too. The box started ticked and
  // was unticked, so false is the user's choice and not the default.
  EXPECT_EQ(lastBody("/addZoneChangeTask"), Json::Value([] {
              Json::Value v(Json::objectValue);
              v["equipmentId"] = 501;
              v["holdDataFlag"] = false;
              v["targetDc"] = "dc-north-2";
              return v;
            }()));
  EXPECT_TRUE(pad->hasOperationPrompt(2, "PC501"));
  EXPECT_EQ(padListRequests(), 1);
}

TEST_F(ChangeRegionForm, RefusesTheSamePlaceAndNeverOffersKeepDataToOtherSuppliers) {
  addServicePhone(502, "2", 22, "PC502");
  auto volcano = addPad(502, "2");
  auto* form = openSingle(502);
  // Province 1, node 0 is dc-north-1, where the phone already sits. The refusal comes before any
  // effect, so there is neither a prompt nor a request.
  choose(form, 1, 0);
  click(form, L"btn_ok");
  EXPECT_TRUE(runUntil([&] { return hasBox(L"目标区域与当前区域相同，无需进行换区操作。"); }));
  EXPECT_EQ(volcano->operationPrompt(), 0);
  EXPECT_TRUE(requests("/addZoneChangeTask").empty());
  nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
  ui_->RunUntilIdle();

  addServicePhone(503, "1", 21, "PC503");
  addPad(503, "1");
  form = openSingle(503);
  // With supplier "1" the own region is not singled out: all four rows show stock, 华北 included,
  // although the phone sits there.
  for (int row = 0; row < 4; ++row) EXPECT_TRUE(rowControl(list(form, L"listbox_province"), row, L"label_stock")->IsVisible());
  choose(form, 1, 1);
  EXPECT_FALSE(saveData(form)->IsVisible());
  saveData(form)->Selected(true, false);  // checked but hidden: not sent
  click(form, L"btn_ok");
  ASSERT_TRUE(runUntil([&] { return !requests("/addZoneChangeTask").empty(); }));
  EXPECT_FALSE(lastBody("/addZoneChangeTask")["holdDataFlag"].asBool());
}

TEST_F(ChangeRegionForm, IgnoresCloseWhileBusyAndItsPromptFollowsTheReplyAfterAnOutsideClose) {
  addServicePhone(504, "2", 22, "PC504");
  auto pad = addPad(504, "2");
  auto* form = openSingle(504);
  choose(form, 0, 0);
  // The delayed refusal keeps the request in flight for 300 ms, long enough to try closing and
  // submitting again before the reply arrives.
  service::Switch refused;
  refused.delay = 300ms;
  refused.body = R"({"code":500,"msg":"目标区域维护中","data":null})";
  service_->context().switches().set("/quenvar/api/userEquipment/addZoneChangeTask", refused);
  click(form, L"btn_ok");
  EXPECT_TRUE(form->isBusy());
  // The prompt is set at the click, ahead of the reply, and has to be taken back when the service
  // refuses.
  EXPECT_TRUE(pad->hasOperationPrompt(2, "PC504"));
  form->Close();
  ui_->RunUntilIdle();
  EXPECT_TRUE(open(L"ChangeRegionForm"));
  click(form, L"btn_ok");
  // Either way of blocking the second submit passes: the click is logged as ignored, or the button
  // is disabled.
  EXPECT_TRUE(hasLog("RegionChange submit ignored mode=single reason=request-in-flight") || !form->FindControl(L"btn_ok")->IsEnabled());
  // Unlike Close, this removes the window even while it is busy. The reply then has to clear the
  // prompt and post the event without its form.
  form->DestroyWindow();
  ui_->RunUntilIdle();
  ASSERT_TRUE(runUntil([&] { return pad->operationPrompt() == 0; }));
  EXPECT_EQ(promptEvents().back(), std::vector<int>{504});
}

TEST_F(ChangeRegionForm, WithoutZonesOrDeviceReplyAndWithARecordingWindow) {
  addServicePhone(505, "2", 22, "PC505");
  {
    // The service works on the same fixture, so it is changed under the state's lock. The braces
    // release the lock before the window asks for the zones.
    auto guard = service_->context().state().lock();
    for (auto& phone : service_->context().state().fixture()["phones"]) {
      if (phone["equipmentId"].asInt() == 505) phone["noTargetZones"] = true;
    }
  }
  addPad(505, "2");
  auto pad = GlobalData::instance().devices()->findPad(505);
  // openSingle would wait for a filled province list, which does not come here, so the form is
  // shown directly and the placeholder text is awaited.
  auto* form = show(new ::ChangeRegionForm(pad, *http_, apiBase()));
  ASSERT_TRUE(runUntil([&] { return text(form, L"label_zone_name") == L"暂无可更换区域"; }));
  EXPECT_FALSE(form->FindControl(L"btn_ok")->IsEnabled());
  click(form, L"btn_ok");
  form->DestroyWindow();
  ui_->RunUntilIdle();

  addServicePhone(506, "2", 22, "PC506");
  {
    auto guard = service_->context().state().lock();
    for (auto& phone : service_->context().state().fixture()["phones"]) {
      if (phone["equipmentId"].asInt() == 506) phone["zoneChangeRefusal"] = "设备暂不支持换区";
    }
  }
  auto refusedPad = addPad(506, "2");
  // The refusal comes with a message, yet the zones still load, so openSingle returns as usual.
  // Without a known current place row 1 shows its stock label, unlike in the first test.
  form = openSingle(506);
  EXPECT_TRUE(runUntil([&] { return hasBox(L"设备暂不支持换区"); }));
  EXPECT_TRUE(rowControl(list(form, L"listbox_province"), 1, L"label_stock")->IsVisible());
  choose(form, 1, 0);  // no current place known: no same-place box
  EXPECT_FALSE(saveData(form)->IsVisible());
  auto* phone = new RegionTestPhoneWindow(506);
  phone->Create(nullptr, L"PadFormVE", 0xCA0000, 0);
  // Recording blocks the submit before a prompt is set or the form turns busy. Once it ends, the
  // same click goes through and closes the phone window at once.
  refusedPad->macroRecording = true;
  click(form, L"btn_ok");
  EXPECT_TRUE(hasBox(L"正在录制中，请先结束录制"));
  EXPECT_EQ(refusedPad->operationPrompt(), 0);
  EXPECT_FALSE(form->isBusy());
  refusedPad->macroRecording = false;
  click(form, L"btn_ok");
  EXPECT_FALSE(nim_comp::WindowsManager::GetInstance()->GetWindow(L"PadFormVE", L"506"));
  ASSERT_TRUE(runUntil([&] { return !open(L"ChangeRegionForm"); }));
  EXPECT_EQ(lastBody("/addZoneChangeTask")["targetDc"].asString(), "dc-north-1");
}

class BatchRegion : public RegionForms {
 protected:
  ::BatchChangeRegionForm* openBatch() { return show(new ::BatchChangeRegionForm(*http_, apiBase())); }
  ui::CheckBox* rowCheck(ui::Window* form, int row) {
    return dynamic_cast<ui::CheckBox*>(rowControl(list(form, L"listbox_current_region"), row, L"chkbox_show"));
  }
  // Ticks a group row and waits for its zones.
  void tick(ui::Window* form, int row) {
    // An earlier tick may have left requests in the log, so the wait needs a count above the old
    // one. A failed ASSERT leaves just this helper, and the calling test carries on.
    const auto before = requests("/getZoneChangeZoneList").size();
    rowCheck(form, row)->Selected(true, true);
    ASSERT_TRUE(runUntil([&] {
      return requests("/getZoneChangeZoneList").size() > before && list(form, L"listbox_province")->GetCount() > 0;
    }));
    settleFades();
  }
};

class BatchRegionRun : public BatchRegion {
 protected:
  // Four "2" phones of config 22 in the service and the session; the form with zone 华东,
  // node dc-east-1 chosen for their group.
  ::BatchChangeRegionForm* ready() {
    // Same supplier and config put the four in one group, so row 0 stands for all of them. They
    // are added before the form opens, since it groups the selected devices.
    for (int id = 701; id <= 704; ++id) {
      addServicePhone(id, "2", 22, "PC" + std::to_string(id));
      addPad(id, "2", 22);
    }
    auto* form = openBatch();
    tick(form, 0);
    return form;
  }
  void setSubmitReply(const std::string& body) {
    service::Switch sw;
    sw.body = body;
    service_->context().switches().set("/quenvar/api/userEquipment/addBatchZoneChangeTask", sw);
  }
  // 0 means no prompt; 2 is the region change prompt.
  int promptOf(int id) { return GlobalData::instance().devices()->findPad(id)->operationPrompt(); }
  bool resultBoxOpen() { return open(L"BatchChangeRegionMsgFrom"); }
};

class BatchChangeRegionForm : public BatchRegionRun {};
class BatchChangeRegionMsgFrom : public BatchRegion {};

// Groups are keyed by supplier and config, and rows sort by supplier first and config second: 603
// ("2", 5) comes before 602 ("2", 7) though it was added later. 606 would share 603's group, but
// it is not selected, so that row still counts 1台.
TEST_F(BatchChangeRegionForm, GroupsTheSelectionAndShowsEachGroup) {
  addPad(601, "1", 7);
  addPad(602, "2", 7);
  addPad(603, "2", 5);
  addPad(604, "4", 9);
  addPad(605, "7", 9);
  addPad(606, "2", 5)->selected = false;
  for (int id = 601; id <= 605; ++id) {
    auto pad = GlobalData::instance().devices()->findPad(id);
    pad->androidVersionAvatar = "https://img.example/android" + std::to_string(id) + ".png";
    pad->goodMonthName = "套餐" + std::to_string(id);
  }
  auto* form = openBatch();
  auto* rows = list(form, L"listbox_current_region");
  ASSERT_EQ(rows->GetCount(), 5);
  // No row is ticked at first: the icon is the representative's picture, not a tick.
  const int representative[] = {601, 603, 602, 604, 605};
  for (int row = 0; row < 5; ++row) {
    SCOPED_TRACE(row);
    EXPECT_FALSE(rowCheck(form, row)->IsSelected());
    auto* icon = dynamic_cast<ui::HttpImage*>(rowControl(rows, row, L"image_current_icon"));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->GetImageUrl(), L"https://img.example/android" + std::to_wstring(representative[row]) + L".png");
    EXPECT_TRUE(icon->GetBkImage().empty());
    EXPECT_EQ(rowText(rows, row, L"label_current_name"), L"套餐" + std::to_wstring(representative[row]));
  }
  // Ids are padded with zeros to eleven digits, so 601 becomes 00000000601. The supplier label
  // does not change with the config: 602 and 603 differ in it and both read 10/H.
  const std::pair<const wchar_t*, const wchar_t*> expected[] = {
      {L"10/B", L"ID：00000000601"}, {L"10/H", L"ID：00000000603"}, {L"10/H", L"ID：00000000602"},
      {L"定制", L"ID：00000000604"}, {L"10/A", L"ID：00000000605"}};
  for (int row = 0; row < 5; ++row) {
    EXPECT_EQ(rowText(rows, row, L"label_supplier_type"), expected[row].first) << row;
    EXPECT_EQ(rowText(rows, row, L"label_current_id"), expected[row].second) << row;
    EXPECT_EQ(rowText(rows, row, L"label_supplier_num"), L"1台") << row;
  }
}

TEST_F(BatchChangeRegionForm, CountsTwelveAndListsThemUnderMore) {
  for (int id = 611; id <= 622; ++id) addPad(id, "2", 22);
  auto* form = openBatch();
  auto* rows = list(form, L"listbox_current_region");
  ASSERT_EQ(rows->GetCount(), 1);
  EXPECT_EQ(rowText(rows, 0, L"label_supplier_num"), L"12台");
  rowControl(rows, 0, L"btn_more")->SendEvent(ui::kEventClick);
  ui_->RunUntilIdle();
  // The expected text is the padded ids in ascending order with a comma after each, the last one
  // included.
  std::wstring all;
  for (int id = 611; id <= 622; ++id) all += L"00000000" + std::to_wstring(id) + L",";
  ASSERT_FALSE(ops_ui::openNotices().empty());
  EXPECT_EQ(ops_ui::openNotices().back().title, L"更多");
  EXPECT_EQ(ops_ui::openNotices().back().text, all);
}

TEST_F(BatchChangeRegionForm, ZonesKeepDataStockAndRefusals) {
  for (int id = 631; id <= 632; ++id) {
    addServicePhone(id, "2", 22, "PC" + std::to_string(id));
    addPad(id, "2", 22);
  }
  addServicePhone(633, "1", 21, "PC633");
  addPad(633, "1", 21);
  auto* form = openBatch();
  tick(form, 1);  // the "2" group
  EXPECT_FALSE(rowControl(list(form, L"listbox_province"), 1, L"label_stock")->IsVisible());
  EXPECT_TRUE(rowControl(list(form, L"listbox_province"), 0, L"label_stock")->IsVisible());
  EXPECT_FALSE(saveData(form)->IsVisible());
  // Province 1 is the group's own region, so the box appears already ticked. Moving on to province
  // 2 both hides and unticks it.
  list(form, L"listbox_province")->SelectItem(1, false, true);
  settleFades();
  EXPECT_TRUE(saveData(form)->IsVisible() && saveData(form)->IsSelected());
  list(form, L"listbox_province")->SelectItem(2, false, true);
  settleFades();
  EXPECT_FALSE(saveData(form)->IsVisible() || saveData(form)->IsSelected());
  EXPECT_EQ(rowText(list(form, L"listbox_zone"), 0, L"label_stock"), L"库存未知");  // inventory 0
  EXPECT_EQ(rowText(list(form, L"listbox_zone"), 1, L"label_stock"), L"库存未知");  // inventory 5
  EXPECT_EQ(rowControl(list(form, L"listbox_zone"), 1, L"image_status")->GetBkImage(), L"main/stock_0.png");

  tick(form, 0);  // the other group unticks this one
  EXPECT_FALSE(rowCheck(form, 1)->IsSelected());
  // No other group is ticked now, so this empties the province list and puts the placeholder back,
  // and a submit finds no target.
  rowCheck(form, 0)->Selected(false, true);
  ui_->RunUntilIdle();
  EXPECT_EQ(text(form, L"label_zone_name"), L"请先选择上方设备分组");
  EXPECT_EQ(list(form, L"listbox_province")->GetCount(), 0);
  click(form, L"btn_ok");
  EXPECT_TRUE(hasBox(L"请选择对应的区域后，再点击换区。"));

  // One device with a pending change is enough to refuse the whole group: 631 has no prompt. The
  // refusal comes before the submit reads the task list, hence no batchList request.
  GlobalData::instance().devices()->findPad(632)->setOperationPrompt(2, "PC632");
  tick(form, 1);
  click(form, L"btn_ok");
  EXPECT_TRUE(hasBox(L"该设备组已有换区任务进行中，请等待设备换区完成后再试。"));
  EXPECT_TRUE(requests("/padBatchOption/batchList").empty());
}

TEST_F(BatchChangeRegionForm, WithAGroupButNoNodeSaysThereIsNoTarget) {
  addServicePhone(641, "2", 22, "PC641");
  addPad(641, "2", 22);
  // The zones take 400 ms, so the click falls between ticking the group and its nodes arriving.
  // tick() would wait for them and miss that moment.
  service::Switch slow;
  slow.delay = 400ms;
  service_->context().switches().set("/quenvar/api/userEquipment/getZoneChangeZoneList", slow);
  auto* form = openBatch();
  rowCheck(form, 0)->Selected(true, true);
  click(form, L"btn_ok");
  EXPECT_TRUE(hasBox(L"暂无可更换的目标区域，请稍后重试。"));
  EXPECT_TRUE(requests("/padBatchOption/batchList").empty());
}

TEST_F(BatchChangeRegionForm, DropsTheZonesOfAGroupNoLongerChosen) {
  addServicePhone(651, "2", 22, "PC651");
  addPad(651, "2", 22);
  {
    auto guard = service_->context().state().lock();
    for (auto& phone : service_->context().state().fixture()["phones"]) {
      if (phone["equipmentId"].asInt() == 651) phone["dcName"] = "西南一区";
    }
  }
  service::Switch slow;
  slow.delay = 300ms;
  service_->context().switches().set("/quenvar/api/userEquipment/getZoneChangeZoneList", slow);
  auto* form = openBatch();
  rowCheck(form, 0)->Selected(true, true);
  // Lets the zone request go out before the group is unticked, so a reply is on its way that
  // belongs to no chosen group.
  ui_->RunUntilIdle();
  rowCheck(form, 0)->Selected(false, true);
  ASSERT_TRUE(runUntil([&] { return service_->context().switches().hits("/quenvar/api/userEquipment/getZoneChangeZoneList") == 1; }));
  // The condition is never met on purpose: this keeps the UI running for 600 ms, twice the reply's
  // delay, so that a late reply has been handled before the list is checked.
  runUntil([] { return false; }, 600ms);
  EXPECT_EQ(list(form, L"listbox_province")->GetCount(), 0);
  click(form, L"btn_ok");
  EXPECT_TRUE(hasBox(L"请选择对应的区域后，再点击换区。"));
}

TEST_F(BatchChangeRegionMsgFrom, DetailsClosesBothAndOpensTabOne) {
  addPad(661, "2", 22);
  auto* form = openBatch();
  std::vector<int> tabs;
  // The handler writes to a local vector, so it has to be unsubscribed before the test ends; the
  // bus is a singleton and outlives it.
  const int subscription = EventBus<int>::instance().subscribe("EVENT_TASK_DETAILS", [&](int tab) { tabs.push_back(tab); });
  auto* box = show(new ::BatchChangeRegionMsgFrom({}, form));
  click(box, L"btn_close");
  EXPECT_FALSE(open(L"BatchChangeRegionMsgFrom"));
  EXPECT_TRUE(open(L"BatchChangeRegionForm"));
  // Closing the first box left the form open, so a second box can take it along through the
  // details button. The single entry in tabs then also shows that btn_close sent no event.
  box = show(new ::BatchChangeRegionMsgFrom({}, form));
  click(box, L"btn_details");
  EXPECT_FALSE(open(L"BatchChangeRegionMsgFrom"));
  EXPECT_FALSE(open(L"BatchChangeRegionForm"));
  EXPECT_EQ(tabs, (std::vector<int>{1}));
  EventBus<int>::instance().unsubscribe("EVENT_TASK_DETAILS", subscription);
}

class ChangeMachineResultFrom : public RegionForms {};

TEST_F(ChangeMachineResultFrom, DetailsOpensTabTwoAndCloseSendsNothing) {
  std::vector<int> tabs;
  const int subscription = EventBus<int>::instance().subscribe("EVENT_TASK_DETAILS", [&](int tab) { tabs.push_back(tab); });
  auto* machine = show(new ::ChangeMachineResultFrom());
  click(machine, L"btn_close");
  EXPECT_FALSE(open(L"ChangeMachineResultFrom"));
  machine = show(new ::ChangeMachineResultFrom());
  click(machine, L"btn_details");
  EXPECT_FALSE(open(L"ChangeMachineResultFrom"));
  EXPECT_EQ(tabs, (std::vector<int>{2}));
  EventBus<int>::instance().unsubscribe("EVENT_TASK_DETAILS", subscription);
}

TEST_F(BatchChangeRegionForm, RunsFromAnEmptyBaselineToTheFailedDevicesCleared) {
  {
    // With no earlier task the list is empty, which the submit accepts as a baseline although no
    // id is known. 703 is set to fail here, before the submit creates the task.
    std::lock_guard<std::mutex> guard(tasks().lock);
    tasks().tasks.clear();
    tasks().failingIds = {703};
  }
  auto* form = ready();
  click(form, L"btn_ok");
  ASSERT_TRUE(runUntil([&] { return resultBoxOpen(); }));
  EXPECT_TRUE(hasLog("result=ready taskListCount=0 validTaskIdCount=0 baselineTaskIdKnown=false"));
  EXPECT_FALSE(form->isBusy());
  Json::Value body = lastBody("/addBatchZoneChangeTask");
  EXPECT_EQ(body["equipmentIdList"].size(), 4u);
  EXPECT_EQ(body["targetDc"].asString(), "dc-east-1");
  EXPECT_FALSE(body["holdDataFlag"].asBool());
  for (int id = 701; id <= 704; ++id) EXPECT_EQ(promptOf(id), 2) << id;
  EXPECT_TRUE(hasLog("RegionChange task monitor started equipmentCount=4 taskIdKnown=true baselineTaskIdKnown=false configId=22"));
  EXPECT_EQ(padListRequests(), 1);
  // The service's task clock goes first, so the task has ended by the time the client's clock
  // reaches the first poll at 1000 ms. In the other order that poll could find it still running.
  tasks().advance(3000ms);
  advance(1000ms);
  ASSERT_TRUE(runUntil([&] { return hasLog("RegionChange task monitor completed status=3 equipmentCount=4 failedCount=1 clearedPromptCount=1"); }));
  // Completion takes the prompt from the failed device alone. 701 keeps its own even though the
  // service already gives it a new pad code.
  EXPECT_EQ(promptOf(703), 0);
  EXPECT_EQ(promptOf(701), 2);
  EXPECT_EQ(servicePadCode(701), "PC701-42");
  // The result box's details close both windows.
  click(nim_comp::WindowsManager::GetInstance()->GetWindow(L"BatchChangeRegionMsgFrom", L"BatchChangeRegionMsgFrom"), L"btn_details");
  EXPECT_FALSE(open(L"BatchChangeRegionForm"));
}

TEST_F(BatchChangeRegionForm, RefusesABaselineWithoutValidIds) {
  // A list with a task but no usable id is refused, while an empty list passes: with no id to
  // compare against, an old task could later be mistaken for the new one.
  tasks().allIdsInvalid = true;
  auto* form = ready();
  click(form, L"btn_ok");
  ASSERT_TRUE(runUntil([&] { return hasBox(L"无法确认现有批量换区任务，请稍后重试。"); }));
  EXPECT_TRUE(hasLog("result=no-valid-task-id taskListCount=1"));
  EXPECT_FALSE(form->isBusy());
  for (int id = 701; id <= 704; ++id) EXPECT_EQ(promptOf(id), 0);
  EXPECT_TRUE(requests("/addBatchZoneChangeTask").empty());
}

TEST_F(BatchChangeRegionForm, AcceptsByTheRepliedCounts) {
  struct Case {
    const char* name;
    std::string reply;
    std::vector<int> prompted;
    const char* log;
  };
  // The first reply has no counts, so all four are accepted. In the second 3 + 1 = 4 adds up and
  // 704 is left out. In the third the list of failures leaves 4 - 1 = 3, which contradicts
  // succeedCount 4, so no device gets a prompt.
  const Case cases[] = {
      {"no counts accept all", R"({"code":200,"msg":"ok","data":{"taskId":"99"}})", {701, 702, 703, 704},
       "result=accepted-all-by-task-ack equipmentCount=4"},
      {"three of four", R"({"code":200,"msg":"ok","data":{"succeedCount":3,"failedCount":1,"failedPads":[{"equipmentId":"704","code":1,"msg":"x"}]}})",
       {701, 702, 703}, "RegionChange task monitor started equipmentCount=3"},
      {"four of four with a failed one", R"({"code":200,"msg":"ok","data":{"succeedCount":4,"failedCount":1,"failedPads":[{"equipmentId":"704","code":"1","msg":"x"}]}})",
       {}, "result=count-mismatch requestedCount=4 succeedCount=4 failedCount=1 resolvedSuccessCount=3"},
  };
  auto* form = ready();
  for (const Case& c : cases) {
    setSubmitReply(c.reply);
    click(form, L"btn_ok");
    ASSERT_TRUE(runUntil([&] { return resultBoxOpen(); })) << c.name;
    EXPECT_TRUE(hasLog(c.log)) << c.name;
    for (int id = 701; id <= 704; ++id) {
      const bool prompted = std::find(c.prompted.begin(), c.prompted.end(), id) != c.prompted.end();
      EXPECT_EQ(promptOf(id), prompted ? 2 : 0) << c.name << " " << id;
      // A prompt left over would make the next submit count as a running change and be refused.
      // The box is closed for a similar reason: the next wait would end at once on the old one.
      GlobalData::instance().devices()->findPad(id)->clearOperationPrompt(2, "PC" + std::to_string(id));
    }
    click(nim_comp::WindowsManager::GetInstance()->GetWindow(L"BatchChangeRegionMsgFrom", L"BatchChangeRegionMsgFrom"), L"btn_close");
  }
  // Two monitors for three replies: the mismatched one accepts no device and so has nothing to
  // watch.
  EXPECT_EQ(logLines("task monitor started").size(), 2u);
}

TEST_F(BatchChangeRegionForm, KeepsThePromptsOfASubmitWhoseReplyWasCut) {
  auto* form = ready();
  // Cut after five bytes, the reply cannot tell whether the service took the task. The prompts
  // therefore stay, and a monitor looks for the task without an id, by its devices and the
  // baseline.
  service::Switch cut;
  cut.cutConnection = true;
  cut.cutAfterBytes = 5;
  service_->context().switches().set("/quenvar/api/userEquipment/addBatchZoneChangeTask", cut);
  click(form, L"btn_ok");
  ASSERT_TRUE(runUntil([&] { return hasLog("mode=batch result=transport-failed"); }));
  ASSERT_TRUE(runUntil([&] { return !form->isBusy(); }));
  EXPECT_FALSE(resultBoxOpen());
  for (int id = 701; id <= 704; ++id) EXPECT_EQ(promptOf(id), 2) << id;
  EXPECT_TRUE(hasLog("RegionChange task monitor started equipmentCount=4 taskIdKnown=false baselineTaskIdKnown=true configId=22"));
  advance(1000ms);
  EXPECT_TRUE(runUntil([&] { return hasLog("RegionChange task monitor matched pollCount=1"); }));
}

TEST_F(BatchChangeRegionForm, ClosesPhoneWindowsAndStopsAtARecordingOne) {
  auto* form = ready();
  // One recording window, that of 702, stops the batch for all four devices, and no prompt stays
  // behind on the others.
  auto* recording = new RegionTestPhoneWindow(702);
  recording->Create(nullptr, L"PadFormVE", 0xCA0000, 0);
  GlobalData::instance().devices()->findPad(702)->macroRecording = true;
  click(form, L"btn_ok");
  ASSERT_TRUE(runUntil([&] { return hasBox(L"正在录制中，请先结束录制"); }));
  for (int id = 701; id <= 704; ++id) EXPECT_EQ(promptOf(id), 0);
  EXPECT_FALSE(form->isBusy());
  EXPECT_TRUE(requests("/addBatchZoneChangeTask").empty());
  GlobalData::instance().devices()->findPad(702)->macroRecording = false;
  click(form, L"btn_ok");
  ASSERT_TRUE(runUntil([&] { return resultBoxOpen(); }));
  EXPECT_FALSE(nim_comp::WindowsManager::GetInstance()->GetWindow(L"PadFormVE", L"702"));
}

}  // namespace
