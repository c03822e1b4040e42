// The authorisation, renewal, backup, clone and rename windows on a real display, driven with
// real X input (xdotool) against the local service.
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/control_factory.h"
#include "core/global_data.h"
#include "net/http_manager.h"
#include "ops/authorize_management_form.h"
#include "ops/batch_rename_form.h"
#include "ops/device_clone_from.h"
#include "ops/ops_notices.h"
#include "ops/rename_form.h"
#include "platform/base/framework_thread.h"
#include "platform/base/message_loop.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/gtk/gtk_backend.h"
#include "platform/kit/label.h"
#include "platform/kit/scroll_box.h"
#include "platform/kit/windows_manager.h"
#include "platform/win/process.h"
#include "service/device_care_switches.h"
#include "service/request_log.h"
#include "service/service.h"
#include "tests/support/display_lock.h"
#include "tests/support/id_thread.h"
#include "tests/support/process_data_home.h"
#include "tests/support/real_display.h"

namespace {

using namespace std::chrono_literals;

// Initialised with the other namespace-scope objects, before any test body runs; SetUp puts the
// HTTP manager's screenshot folder below it.
const std::filesystem::path kCareGtkHome = test_support::processDataHome("kavo-ops-gtk");

using test_support::IdThread;

// The pause after the click lets the window react before the next step. The control is not checked
// for null here, so a caller passes one that is already there.
void careClick(ui::Control* control) {
  real_display::clickControl(control);
  real_display::settle(120ms);
}

// The keys go to whatever holds the keyboard focus, so a click on the edit field has to come
// first. The delay between keys is 30 ms.
void careType(const std::string& text) {
  real_display::xdo({"type", "--delay", "30", text});
  real_display::settle(120ms);
}

// Null when no window of the class is open, which lets the tests wait both for a dialog to appear
// and for it to go. With several open it takes the last of the list.
ui::Window* careWindow(const std::wstring& className) {
  auto all = nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(className);
  return all.empty() ? nullptr : all.back();
}

// Rows count from 0, and a negative index would turn into a huge one in the cast. The result is
// null when the list is not a ListBox or the item is not a Box.
ui::Box* careRow(ui::Window* window, const wchar_t* list, int i) {
  auto* box = dynamic_cast<ui::ListBox*>(window->FindControl(list));
  return box ? dynamic_cast<ui::Box*>(box->GetItemAt(static_cast<std::size_t>(i))) : nullptr;
}

// Gives each test its own service, message loop and worker threads, while GlobalData and the
// toolkit are shared by the whole process. That is why TearDown has to empty the global tables as
// well as drop the members.
class CareRealInput : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once, but googletest still calls TearDown, which then sees
    // started_ as false.
    if (!std::getenv("DISPLAY") || !ui::UseGtkBackend()) GTEST_SKIP() << "no display";
    lock_ = std::make_unique<DisplayLock>();
    loop_ = std::make_unique<nbase::UIMessageLoop>();
    // The test thread itself takes id 0 and has to pump the loop; the workers below take ids 1 to
    // 14.
    ASSERT_TRUE(nbase::RegisterThread(0));
    for (int id = 1; id <= 14; ++id) {
      workers_.push_back(std::make_unique<IdThread>(id));
      workers_.back()->Start();
    }
    service_ = std::make_unique<service::Service>();
    ASSERT_TRUE(service_->start());
    HttpManagerOptions options;
    // Taken from the service that has just started, so the manager's requests go to this test's
    // own instance.
    options.apiBaseUrl = service_->apiBaseUrl();
    options.screenshotDir = kCareGtkHome / "screenshot";
    http_ = std::make_unique<HttpManager>(options);
    const char* source = std::getenv("KAVO_SOURCE_DIR");
    // Stops here when the variable is unset, since building a std::string from a null pointer on
    // the next line would be undefined.
    ASSERT_NE(source, nullptr);
    ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(source) + "/resources/"), createControl, false);
    // The same user id that addPhone() writes into the service's phones, so the account signed in
    // here owns them.
    GlobalData::instance().updateUser([](UserInfo& user) {
      user.userId = 10001;
      user.token = "tok-10001-a1b2c3";
    });
    GlobalData::instance().commonConfig() = std::make_unique<CommonConfigInfo>();
    {
      // The test's own authorisations only: the fixture's are taken back.
      auto guard = service_->context().state().lock();
      // The state lock is held over the whole loop because the service's threads share this
      // fixture. Phones of other users keep their authorisations.
      for (auto& phone : service_->context().state().fixture()["phones"]) {
        if (phone["userId"].asInt64() == 10001) phone.removeMember("authorizedUserId");
      }
    }
    // Set last, so TearDown does its work only after a SetUp that ran to its end.
    started_ = true;
  }
  // Windows are destroyed and the loop is given time before the toolkit shuts down. The service
  // stops next, and the worker threads are dropped before the HTTP manager and the service object.
  void TearDown() override {
    if (!started_) return;
    nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
    real_display::settle(200ms);
    ui::GlobalManager::Shutdown();
    service_->stop();
    workers_.clear();
    http_.reset();
    service_.reset();
    *GlobalData::instance().devices() = DeviceTables();
    // These tables belong to the process, so a phone left here would turn up in the next test's
    // lists.
    GlobalData::instance().shownPadIds().clear();
    GlobalData::instance().commonConfig().reset();
    nbase::UnregisterThread();
  }

  // Takes a form made with new and hands the same pointer back. No test deletes it: the window
  // either closes itself or goes with DestroyAllWindows() in TearDown.
  template <class Form>
  Form* open(Form* form) {
    // Created under its own class name, the name careWindow() later searches for.
    form->Create(nullptr, form->GetWindowClassName(), 0xCA0000, 0);
    form->CenterWindow();
    form->ShowWindow();
    real_display::settle(400ms);
    return form;
  }
  // A phone of the user in the service and in the main window's tables, shown and selected.
  void addPhone(int id, const std::string& type, bool clone) {
    {
      // Held only for the service's half of the work; the block ends before the client's tables
      // are touched.
      auto guard = service_->context().state().lock();
      Json::Value phone(Json::objectValue);
      phone["equipmentId"] = id;
      phone["userId"] = Json::Int64(10001);
      phone["groupId"] = 1;
      phone["padCode"] = "CL" + std::to_string(id);
      phone["padName"] = "Phone " + std::to_string(id);
      phone["supplierType"] = type;
      phone["status"] = 1;
      phone["cvmStatus"] = 100;
      phone["clone"] = clone;
      // Expires 100000 minutes ahead on the service's clock. That is 6,000,000,000 ms, more than a
      // 32-bit int holds, hence the LL.
      phone["signExpirationTimeTamp"] = Json::Int64(care().nowMs() + 100000LL * 60000);
      service_->context().state().fixture()["phones"].append(phone);
    }
    auto pad = std::make_shared<PadInfo>();
    pad->equipmentId = id;
    // Code and name are built as on the service's side, so both describe the same phone.
    pad->padCode = "CL" + std::to_string(id);
    pad->padName = "Phone " + std::to_string(id);
    pad->supplierType = type;
    pad->status = 1;
    pad->clone = clone;
    pad->selected = true;
    auto tables = GlobalData::instance().devices();
    tables->padInfos[id] = pad;
    // Appended in call order, which is what tests rely on when they address rows by index.
    tables->allPadIds.push_back(id);
    GlobalData::instance().shownPadIds().push_back(id);
  }
  // Changes the phone in the service only, so a form sees it once it loads the list. An id that is
  // not there changes nothing.
  void authorise(int id, std::int64_t minutes) {
    auto guard = service_->context().state().lock();
    for (auto& phone : service_->context().state().fixture()["phones"]) {
      if (phone["equipmentId"].asInt() != id) continue;
      phone["authorizedUserId"] = "10002";
      // The extra 30 seconds absorb the time the test takes, because authorisedMinutes() drops
      // fractions. With 60 minutes the span is 3,630,000 ms; ten seconds later 3,620,000 / 60000
      // still gives 60.
      phone["authorizedExpirationTimeTamp"] = Json::Int64(care().nowMs() + 30000 + minutes * 60000);
    }
  }
  // Whole minutes left on the service's clock, read from the first phone with this id, or -1 when
  // there is none.
  std::int64_t authorisedMinutes(int id) {
    auto guard = service_->context().state().lock();
    for (const auto& phone : service_->context().state().fixture()["phones"]) {
      if (phone["equipmentId"].asInt() == id) return (phone["authorizedExpirationTimeTamp"].asInt64() - care().nowMs()) / 60000;
    }
    return -1;
  }
  // Compares only the end of each logged path, so callers can leave out the API base.
  int requestCount(const std::string& pathEnd) {
    int n = 0;
    for (const auto& r : service_->context().store<service::RequestLog>().all()) {
      // The length test has to come first: for a shorter path the unsigned subtraction would wrap
      // and compare() would throw.
      n += r.path.size() >= pathEnd.size() && r.path.compare(r.path.size() - pathEnd.size(), pathEnd.size(), pathEnd) == 0;
    }
    return n;
  }
  // The lists in this store have their own mutex, care().lock, separate from the state lock; tests
  // take it around backups and clones.
  service::DeviceCareSwitches& care() { return service_->context().store<service::DeviceCareSwitches>(); }
  // Waits for the box to go as well as to come, so that the next click cannot land on it. A failed
  // ASSERT leaves only this helper, not the calling test.
  void answerBox(const std::wstring& text) {
    ASSERT_TRUE(real_display::runUntil([&] { return ops_ui::openTipBox(text) != nullptr; }));
    real_display::settle(500ms);  // the box lays itself out to its text once shown
    // Looked up again after the pause instead of keeping a pointer from the wait above.
    careClick(ops_ui::openTipBox(text)->FindControl(L"btn_yes"));
    ASSERT_TRUE(real_display::runUntil([&] { return ops_ui::openTipBox(text) == nullptr; }));
  }

  // Members are destroyed in reverse order, so the display lock, declared first, is released last,
  // after the loop and everything that used the display.
  std::unique_ptr<DisplayLock> lock_;
  std::unique_ptr<nbase::UIMessageLoop> loop_;
  std::vector<std::unique_ptr<IdThread>> workers_;
  std::unique_ptr<service::Service> service_;
  std::unique_ptr<HttpManager> http_;
  bool started_ = false;
};

// Two of the three ids begin with 123, so the search narrows the list to those. The third phone
// shows that a renewal leaves unticked authorisations alone.
TEST_F(CareRealInput, SearchTickAndRenewTwoAuthorisations) {
  for (int id : {123456, 123457, 654321}) {
    addPhone(id, "2", false);
    authorise(id, 60);
  }
  auto* form = open(new AuthorizeManagementForm(*http_, service_->apiBaseUrl()));
  // Asks for the three records as well as for the end of loading, because a form that has not
  // begun to load would satisfy the first condition alone.
  ASSERT_TRUE(real_display::runUntil([&] { return !form->isLoading() && form->shownRecords().size() == 3; }, 20s))
      << form->isLoading() << " " << form->shownRecords().size();
  careClick(form->FindControl(L"edit_search"));
  careType("123");
  careClick(form->FindControl(L"btn_search"));
  ASSERT_TRUE(real_display::runUntil([&] { return !form->isLoading() && form->shownRecords().size() == 2; }))
      << form->shownRecords().size();
  careClick(careRow(form, L"authorize_management_tree", 0)->FindSubControl(L"chk_select"));
  careClick(careRow(form, L"authorize_management_tree", 1)->FindSubControl(L"chk_select"));
  careClick(form->FindControl(L"btn_batch_renewal"));
  ui::Window* renewal = nullptr;
  ASSERT_TRUE(real_display::runUntil([&] { return (renewal = careWindow(L"BatchRenewalForm")) != nullptr; }));
  real_display::settle(300ms);
  careClick(renewal->FindControl(L"edit_days"));
  careType("1");
  careClick(renewal->FindControl(L"checkbox_agree"));
  careClick(renewal->FindControl(L"btn_confirm"));
  // The closed dialog does not show that the list was fetched again, so the wait also wants two
  // list requests and no load in progress before the minutes are compared.
  ASSERT_TRUE(real_display::runUntil([&] {
    return careWindow(L"BatchRenewalForm") == nullptr && requestCount("/padmanage/padAuthorize/list") == 2 && !form->isLoading();
  }));
  // One day was typed, 1440 minutes, on top of the 60 that were left: 1500. The unticked phone
  // stays at 60.
  EXPECT_EQ(authorisedMinutes(123456), 60 + 1440);
  EXPECT_EQ(authorisedMinutes(123457), 60 + 1440);
  EXPECT_EQ(authorisedMinutes(654321), 60);
  for (const auto& record : form->shownRecords()) {
    // The reloaded records must carry the new time too; the unticked phone is passed over should
    // the list show it.
    if (record->equipmentId != 654321) EXPECT_EQ(record->authorizedExpirationTimeLong, 60 + 1440);
  }
}

// Follows one backup through the phone picker, the name dialog and the notice box to a second list
// window that shows it.
TEST_F(CareRealInput, ABackupMadeThroughValidBackIsListed) {
  addPhone(31, "2", true);
  auto* backups = open(new DeviceCloneFrom(*http_, service_->apiBaseUrl()));
  ASSERT_TRUE(real_display::runUntil([&] { return !backups->isLoading(); }));
  careClick(backups->FindControl(L"btn_create_backups_data"));
  ui::Window* picker = nullptr;
  ASSERT_TRUE(real_display::runUntil([&] { return (picker = careWindow(L"CloneCloudSelectFrom")) != nullptr; }));
  real_display::settle(300ms);
  careClick(careRow(picker, L"padcode_tree", 0)->FindSubControl(L"chk_selected"));
  careClick(picker->FindControl(L"btn_yes"));
  ui::Window* dialog = nullptr;
  ASSERT_TRUE(real_display::runUntil([&] { return (dialog = careWindow(L"BackupDataFrom")) != nullptr; }));
  real_display::settle(300ms);
  careClick(dialog->FindControl(L"rich_input"));
  // Typed with a space, yet listed below as "b1": the name loses its space on the way.
  careType("b 1");
  careClick(dialog->FindControl(L"btn_confirm_backup"));
  answerBox(L"云机备份中，请耐心等待~");
  // The old list window stays open beside the new one, hence a count of 2; careWindow() then takes
  // the last of them as the new one.
  ASSERT_TRUE(real_display::runUntil([&] {
    return careWindow(L"BackupDataFrom") == nullptr &&
           nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(L"DeviceCloneFrom").size() == 2;
  }));
  auto* fresh = dynamic_cast<DeviceCloneFrom*>(careWindow(L"DeviceCloneFrom"));
  // The null test inside the condition makes a failed cast run into the timeout instead of being
  // dereferenced.
  ASSERT_TRUE(real_display::runUntil([&] { return fresh && !fresh->isLoading(); }));
  ui::Box* row = careRow(fresh, L"listbox_backups", 0);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(dynamic_cast<ui::Label*>(row->FindSubControl(L"label_backups_name"))->GetText(), L"备份名称：b1");
  // The label reads "backing up": the entry is listed while its backup is still running.
  EXPECT_EQ(dynamic_cast<ui::Label*>(row->FindSubControl(L"label_backups_progress"))->GetText(), L"备份中");
}

// Phone 43 is the source of a backup placed straight into the service; the restore goes to phones
// 41 and 42.
TEST_F(CareRealInput, ARestoreOntoTwoPhones) {
  for (int id : {41, 42, 43}) addPhone(id, "4", true);
  {
    // This is a plain, non-recursive mutex, and nowMs() is called below while it is held, so
    // nowMs() must not lock it itself.
    std::lock_guard<std::mutex> guard(care().lock);
    service::DeviceCareSwitches::Backup b;
    b.backId = 9001;
    b.userId = 10001;
    b.equipmentId = 43;
    b.backName = "整机备份";
    b.supplierType = "4";
    b.createdMs = care().nowMs() - 3600000;
    care().backups.push_back(b);
  }
  auto* backups = open(new DeviceCloneFrom(*http_, service_->apiBaseUrl()));
  ASSERT_TRUE(real_display::runUntil([&] { return !backups->isLoading(); }));
  careClick(careRow(backups, L"listbox_backups", 0)->FindSubControl(L"btn_start_clone"));
  ui::Window* picker = nullptr;
  ASSERT_TRUE(real_display::runUntil([&] { return (picker = careWindow(L"CloneCloudSelectFrom")) != nullptr; }));
  real_display::settle(300ms);
  // Row 1 is ticked before row 0 on purpose: the clones are expected in the order of the ticks,
  // phone 42 first and then 41.
  careClick(careRow(picker, L"padcode_tree", 1)->FindSubControl(L"chk_selected"));
  careClick(careRow(picker, L"padcode_tree", 0)->FindSubControl(L"chk_selected"));
  careClick(picker->FindControl(L"btn_yes"));
  answerBox(L"云机克隆还原中，请耐心等待~");
  ASSERT_TRUE(real_display::runUntil([&] { return careWindow(L"CloneCloudSelectFrom") == nullptr; }));
  // Taken only after the last wait, since the service needs this lock free while it works on the
  // request.
  std::lock_guard<std::mutex> guard(care().lock);
  ASSERT_EQ(care().clones.size(), 2u);
  EXPECT_EQ(care().clones[0].equipmentId, 42);
  EXPECT_EQ(care().clones[1].equipmentId, 41);
  EXPECT_TRUE(backups->IsWindowVisible());
}

// The callback is expected once for the whole batch; the names themselves are read from
// pendingRenames().
TEST_F(CareRealInput, ABatchRenameByTypingAndThePlusButton) {
  for (int id : {51, 52, 53}) addPhone(id, "2", false);
  int calls = 0;
  auto* form = open(new BatchRenameForm([&](const std::wstring&) { ++calls; }, L"批量重命名"));
  careClick(form->FindControl(L"edit_prefix"));
  careType("A");
  // Two clicks take the number to 3, so with the prefix A the first row previews "A3" and the next
  // phones follow with A4 and A5.
  careClick(form->FindControl(L"btn_add_sorting"));
  careClick(form->FindControl(L"btn_add_sorting"));
  auto* preview = dynamic_cast<ui::Label*>(careRow(form, L"batch_rename_list", 0)->FindSubControl(L"label_name_preview"));
  EXPECT_TRUE(real_display::runUntil([&] { return preview->GetText() == L"A3"; })) << ui::WideToUtf8(preview->GetText());
  careClick(form->FindControl(L"btn_yes"));
  ASSERT_TRUE(real_display::runUntil([&] { return careWindow(L"BatchRenameForm") == nullptr; }));
  EXPECT_EQ(calls, 1);
  // The outer parentheses keep the preprocessor from splitting the initialiser at its commas into
  // several macro arguments.
  EXPECT_EQ(GlobalData::instance().pendingRenames(),
            (std::unordered_map<int, std::string>{{51, "A3"}, {52, "A4"}, {53, "A5"}}));
}

// Return in the edit field has to confirm and close the form without a click on a button.
TEST_F(CareRealInput, ARenameConfirmedWithEnter) {
  std::vector<std::wstring> names;
  auto* form = open(new RenameForm([&](const std::wstring& name) { names.push_back(name); }, L"重命名", L""));
  careClick(form->FindControl(L"edit_rename"));
  careType("Phone X");
  real_display::xdo({"key", "Return"});
  ASSERT_TRUE(real_display::runUntil([&] { return careWindow(L"RenameForm") == nullptr; }));
  // Comparing the whole vector checks both that the callback ran exactly once and that the inner
  // space was kept.
  EXPECT_EQ(names, std::vector<std::wstring>{L"Phone X"});
}

}  // namespace
