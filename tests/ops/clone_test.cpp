// Backups and clones: the backups window, the clone target selection window and the backup
// dialog, against the local service's clone routes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "care_world.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/pad_info.h"
#include "ops/backup_data_from.h"
#include "ops/clone_cloud_select_from.h"
#include "ops/device_clone_from.h"
#include "ops/ops_notices.h"
#include "platform/kit/headless/driver.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/scroll_box.h"
#include "tests/support/process_data_home.h"

namespace {

using ops_test::CareWorld;
using namespace std::chrono_literals;

// Drives the backups window, the phone picker and the backup dialog against the local service, and
// checks their rows, boxes, request bodies and visible or enabled state. A fixture puts phones in
// the client's data and in the service, opens a window through show, and the tests then act on
// controls by name. Replies arrive while the UI loop runs, so a test waits with runUntil or
// answerBox before it reads what a reply changes. State must be seeded before a window opens,
// because the lists are read as soon as it is shown or has finished loading.
Json::Value parsed(const std::string& text) {
  Json::Value value;
  parseJsonString(text, value);
  return value;
}

// Stands above the fixtures that reuse the names of the windows, so CloneCloudSelectFrom and
// DeviceCloneFrom in these helpers still mean the real window classes. Moving it below them would
// change what those names refer to.
class CloneWorld : public CareWorld {
 protected:
  // A clone-able phone shown in the main window and kept by the service.
  std::shared_ptr<PadInfo> phone(int id, const std::string& type, bool clone = true, int status = 1) {
    // The flag and status are set on the client's own object and passed on to the service as well,
    // so both sides agree about the phone. Call this before a picker is opened, since its rows are
    // read straight after it is shown.
    auto pad = addPad(id, type);
    pad->clone = clone;
    pad->status = status;
    addClonePhone(id, type, clone, status);
    return pad;
  }
  // A finished backup of the service, of that supplier type.
  void backup(std::int64_t backId, const std::string& type) {
    // Held until the function returns, so the service cannot read a half-added list. The mutex is
    // not recursive, so nothing called below may lock it again.
    std::lock_guard<std::mutex> guard(care().lock);
    service::DeviceCareSwitches::Backup b;
    b.backId = backId;
    b.userId = 10001;
    b.equipmentId = 1;
    b.backName = "备份" + std::to_string(backId);
    b.supplierType = type;
    // One hour before the service clock: 60 * 60 * 1000 = 3600000 ms.
    b.createdMs = care().nowMs() - 3600000;
    care().backups.push_back(b);
  }
  // The cast gives null when the named control is not a list box, so the name must match the skin.
  static ui::ListBox* list(ui::Window* form, const wchar_t* name) { return dynamic_cast<ui::ListBox*>(form->FindControl(name)); }
  static ui::Box* rowOf(ui::ListBox* list, int i) { return dynamic_cast<ui::Box*>(list->GetItemAt(static_cast<std::size_t>(i))); }
  // A missing label yields a marker text, so the comparison fails with something readable. The row
  // itself is not checked: i must be below GetCount().
  static std::wstring rowText(ui::ListBox* list, int i, const wchar_t* name) {
    auto* label = dynamic_cast<ui::Label*>(rowOf(list, i)->FindSubControl(name));
    return label ? label->GetText() : L"<missing>";
  }
  static bool rowShows(ui::ListBox* list, int i, const wchar_t* name) { return rowOf(list, i)->FindSubControl(name)->IsVisible(); }
  // Keeps the order of the rows, so comparing the result checks sorting as well as membership.
  static std::vector<std::wstring> rowIds(ui::ListBox* list) {
    std::vector<std::wstring> ids;
    for (int i = 0; i < list->GetCount(); ++i) ids.push_back(rowText(list, i, L"label_pad_id"));
    return ids;
  }
  // The loop is run until idle, so whatever the tick sets off is done before the next tick. Tests
  // on ticking order rely on that.
  void tickRow(ui::ListBox* list, int i, bool ticked) {
    dynamic_cast<ui::CheckBox*>(rowOf(list, i)->FindSubControl(L"chk_selected"))->Selected(ticked, true);
    ui_->RunUntilIdle();
  }
  // Type and backup id are set before the window is shown, because the restore list is already
  // narrowed by type when it first appears.
  CloneCloudSelectFrom* picker(int mode, const std::string& type = "", const std::string& backId = "") {
    auto* form = new CloneCloudSelectFrom(mode, *http_, apiBase());
    form->setSupplierType(type);
    form->setBackId(backId);
    return show(form);
  }
  // Returns only after the first load has ended, so callers may read rows at once. A load that
  // never ends is recorded as a failure, but the form is still returned.
  DeviceCloneFrom* backupsWindow() {
    auto* form = show(new DeviceCloneFrom(*http_, apiBase()));
    EXPECT_TRUE(runUntil([&] { return !form->isLoading(); }));
    return form;
  }
};

// From here on the plain name means this fixture, which hides the window class of the same name.
// Tests below write ::CloneCloudSelectFrom to reach the window and its mode constants.
class CloneCloudSelectFrom : public CloneWorld {};

// Phone 2 is not clone-able and drops out of both modes. Phone 3 has type 1 and drops out only
// when restoring a backup of type 2. Phone 4 has status 2 and stays listed in both.
TEST_F(CloneCloudSelectFrom, ListsOnlyCloneablePhonesAndInRestoreOnlyTheBackupsType) {
  phone(1, "2");
  phone(2, "2", false);
  phone(3, "1");
  phone(4, "2", true, 2);
  auto* backupMode = picker(::CloneCloudSelectFrom::kBackup);
  // Ids are shown padded with zeros to eleven digits, so 1 becomes 00000000001.
  EXPECT_EQ(rowIds(list(backupMode, L"padcode_tree")), (std::vector<std::wstring>{L"00000000001", L"00000000003", L"00000000004"}));
  backupMode->DestroyWindow();
  auto* restoreMode = picker(::CloneCloudSelectFrom::kRestore, "2", "9001");
  EXPECT_EQ(rowIds(list(restoreMode, L"padcode_tree")), (std::vector<std::wstring>{L"00000000001", L"00000000004"}));
}

TEST_F(CloneCloudSelectFrom, SearchShowsItsPageWithTheCountAndNeverABillingStoppedPhone) {
  phone(1, "2");
  phone(2, "2", false);
  phone(3, "1");
  phone(4, "2", true, 2);
  auto* form = picker(::CloneCloudSelectFrom::kBackup);
  auto* tabs = dynamic_cast<ui::TabBox*>(form->FindControl(L"tabbox_cloud_select_list"));
  setText(form, L"rich_cloud_select", L"Phone ");
  // The trailing blank is taken out of the edit itself, not just ignored by the search.
  EXPECT_EQ(dynamic_cast<ui::RichEdit*>(form->FindControl(L"rich_cloud_select"))->GetText(), L"Phone");
  EXPECT_EQ(tabs->GetCurSel(), 1);
  // The caption and the rows differ on purpose of the check: phones 1, 3 and 4 are clone-able,
  // which makes three, while phone 4 with status 2 gets no row on this page.
  EXPECT_EQ(text(form, L"label_cloud_select_search_result_num"), L"搜索结果(3)");
  EXPECT_EQ(rowIds(list(form, L"listbox_cloud_select_search_result")), (std::vector<std::wstring>{L"00000000001", L"00000000003"}));
  // Emptying the edit goes back to the first page, where phone 4 is still listed, so three rows
  // are expected again.
  setText(form, L"rich_cloud_select", L"");
  EXPECT_EQ(tabs->GetCurSel(), 0);
  EXPECT_EQ(list(form, L"padcode_tree")->GetCount(), 3);
}

TEST_F(CloneCloudSelectFrom, BackupModeTakesExactlyOnePhone) {
  phone(1, "2");
  phone(2, "2");
  auto* form = picker(::CloneCloudSelectFrom::kBackup);
  auto* rows = list(form, L"padcode_tree");
  click(form, L"btn_yes");
  EXPECT_TRUE(boxOpen(L"请先选中一台云机"));
  tickRow(rows, 0, true);
  tickRow(rows, 1, true);
  click(form, L"btn_yes");
  EXPECT_TRUE(boxOpen(L"一次只能备份一台云机"));
  // Only row 1 stays ticked, so the dialog must name phone 2. A picker that remembered its first
  // tick would name phone 1.
  tickRow(rows, 0, false);
  click(form, L"btn_yes");
  ui::Window* dialog = window(L"BackupDataFrom");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(text(dialog, L"label_could_id"), L"云机ID：00000000002");
  // The picker is hidden and not destroyed, because closing the dialog has to bring it back with
  // its ticks.
  EXPECT_FALSE(form->IsWindowVisible());
}

TEST_F(CloneCloudSelectFrom, RestoreSendsTheTickedPhonesInTickingOrderAndClosesOnTheAnswer) {
  for (int id : {1, 2, 3, 4}) phone(id, "4");
  backup(9001, "4");
  auto* form = picker(::CloneCloudSelectFrom::kRestore, "4", "9001");
  auto* rows = list(form, L"padcode_tree");
  // A tick taken back must leave nothing selected. If the id stayed behind, the click would send
  // phone 3 instead of asking for a choice.
  tickRow(rows, 2, true);
  tickRow(rows, 2, false);
  click(form, L"btn_yes");
  EXPECT_TRUE(boxOpen(L"请先选中一台云机"));
  EXPECT_TRUE(requests("/padmanage/padClone/createClone").empty());
  // Rows 3, 0 and 2 hold phones 4, 1 and 3, so the body must carry [4,1,3] and not the list order
  // [1,3,4]. Phone 3 was ticked and unticked before, which must not keep it an earlier place.
  tickRow(rows, 3, true);
  tickRow(rows, 0, true);
  tickRow(rows, 2, true);
  click(form, L"btn_yes");
  ASSERT_TRUE(runUntil([&] { return boxOpen(L"云机克隆还原中，请耐心等待~"); }));
  ASSERT_EQ(bodies("/padmanage/padClone/createClone").size(), 1u);
  EXPECT_EQ(bodies("/padmanage/padClone/createClone")[0], parsed(R"({"backId":"9001","equipmentIds":[4,1,3]})"));
  ASSERT_TRUE(answerBox(L"云机克隆还原中，请耐心等待~", nim_comp::kMsgBtnYes));
  // The picker goes away only after the box has been answered, and its closing is waited for so
  // that the next picker is the one window of its class.
  ASSERT_TRUE(runUntil([&] { return window(L"CloneCloudSelectFrom") == nullptr; }));

  // A new picker for the same backup starts empty. Both the id list and the check boxes are looked
  // at, since a leftover in either would carry the last restore's phones into this one.
  auto* again = picker(::CloneCloudSelectFrom::kRestore, "4", "9001");
  EXPECT_TRUE(again->selectedIds().empty());
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(dynamic_cast<ui::CheckBox*>(rowOf(list(again, L"padcode_tree"), i)->FindSubControl(L"chk_selected"))->IsSelected());
  }
}

// Select-all in restore mode stops at the phones the list shows: a phone of another supplier
// type never reaches the request.
TEST_F(CloneCloudSelectFrom, SelectAllInRestoreModeTicksOnlyTheListedPhones) {
  phone(1, "2");
  phone(2, "1");
  phone(3, "2");
  backup(9001, "2");
  auto* form = picker(::CloneCloudSelectFrom::kRestore, "2", "9001");
  tick(form, L"chk_clnoe_all", true);
  // Select-all takes the ids in the order of the rows. Phone 2 has type 1 and no row here, so it
  // is left out.
  EXPECT_EQ(form->selectedIds(), (std::vector<std::int32_t>{1, 3}));
  click(form, L"btn_yes");
  ASSERT_TRUE(runUntil([&] { return boxOpen(L"云机克隆还原中，请耐心等待~"); }));
  EXPECT_EQ(bodies("/padmanage/padClone/createClone")[0], parsed(R"({"backId":"9001","equipmentIds":[1,3]})"));
  // The box has not been answered, so the picker is still alive and form may still be used here.
  tick(form, L"chk_clnoe_all", false);
  EXPECT_TRUE(form->selectedIds().empty());
}

TEST_F(CloneCloudSelectFrom, ARefusedRestoreKeepsTheWindowAndItsTicks) {
  phone(1, "2");
  // No backup with id 404 was added, so the service refuses the request and its message is what
  // the box shows.
  auto* form = picker(::CloneCloudSelectFrom::kRestore, "2", "404");
  tickRow(list(form, L"padcode_tree"), 0, true);
  click(form, L"btn_yes");
  ASSERT_TRUE(runUntil([&] { return boxOpen(L"备份不可用"); }));
  EXPECT_NE(window(L"CloneCloudSelectFrom"), nullptr);
  // The ticks outlive the refusal, so the user can try again without choosing the phones anew.
  EXPECT_EQ(form->selectedIds(), std::vector<std::int32_t>{1});
}

// Hides the dialog class of the same name, so the dialog is written ::BackupDataFrom below.
// DeviceCloneFrom still means the window in these tests, as its fixture is declared further down.
class BackupDataFrom : public CloneWorld {};

TEST_F(BackupDataFrom, TheNameLosesBlanksAndAnEmptyOneIsRefused) {
  auto* form = show(new ::BackupDataFrom(123456, "我的云机", *http_, apiBase()));
  EXPECT_EQ(text(form, L"label_could_name"), L"云机名称：我的云机");
  EXPECT_EQ(text(form, L"label_could_id"), L"云机ID：00000123456");
  auto* input = dynamic_cast<ui::RichEdit*>(form->FindControl(L"rich_input"));
  // Blanks inside the name and line breaks are removed too, not only those at the ends. The
  // all-blank case has to stay last: it leaves the edit empty, which is the state the confirm
  // click below needs.
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {{L"my backup 1", L"mybackup1"}, {L"a\nb", L"ab"}, {L"   ", L""}};
  for (const auto& [typed, kept] : cases) {
    setText(form, L"rich_input", typed);
    EXPECT_EQ(input->GetText(), kept);
  }
  click(form, L"btn_confirm_backup");
  EXPECT_TRUE(runUntil([&] { return boxOpen(L"备份名称，不能为空！"); }));
  EXPECT_TRUE(requests("/padmanage/padClone/createBack").empty());
}

TEST_F(BackupDataFrom, AnAcceptedBackupOpensANewBackupsWindowThatListsIt) {
  phone(123456, "2");
  auto* backups = backupsWindow();
  auto* form = new ::BackupDataFrom(123456, "我的云机", *http_, apiBase());
  show(form, backups);
  // The dialog is given the handle of the backups window apart from being modal over it.
  form->setBackupsOwner(backups->GetHWND());
  setText(form, L"rich_input", L"b1");
  click(form, L"btn_confirm_backup");
  // Leaving the box by its close button keeps the dialog open, but the request has already gone
  // out by then. The first backup therefore exists whatever the answer.
  ASSERT_TRUE(answerBox(L"云机备份中，请耐心等待~", nim_comp::kMsgBtnClose));
  EXPECT_NE(window(L"BackupDataFrom"), nullptr);
  EXPECT_EQ(bodies("/padmanage/padClone/createBack").at(0), parsed(R"({"equipmentId":123456,"backName":"b1","storageSize":0})"));
  // This second confirm creates a second backup. That is why two requests and, later, two rows are
  // expected although only one name was typed.
  click(form, L"btn_confirm_backup");
  ASSERT_TRUE(answerBox(L"云机备份中，请耐心等待~", nim_comp::kMsgBtnYes));
  EXPECT_EQ(requests("/padmanage/padClone/createBack").size(), 2u);
  // The old backups window stays and a new one opens beside it, so two windows of the class are
  // awaited as well as the end of the dialog.
  ASSERT_TRUE(runUntil([&] { return window(L"BackupDataFrom") == nullptr && windows(L"DeviceCloneFrom").size() == 2; }));
  // Takes the one of the two that is not the old window, so the test does not depend on the order
  // in which windows lists them.
  auto* fresh = dynamic_cast<DeviceCloneFrom*>(windows(L"DeviceCloneFrom").back() == backups ? windows(L"DeviceCloneFrom").front()
                                                                                              : windows(L"DeviceCloneFrom").back());
  // The new window fetches its own list, which has to be complete before its rows are counted.
  ASSERT_TRUE(runUntil([&] { return !fresh->isLoading(); }));
  auto* rows = list(fresh, L"listbox_backups");
  ASSERT_EQ(rows->GetCount(), 2);
  EXPECT_EQ(rowText(rows, 0, L"label_backups_name"), L"备份名称：b1");
  EXPECT_EQ(rowText(rows, 0, L"label_backups_progress"), L"备份中");
}

// The whole road from the backups window: valid-back, the picker, the dialog, and back.
TEST_F(BackupDataFrom, ClosingTheDialogShowsTheSelectionWindowWithItsTicks) {
  phone(1, "2");
  phone(2, "2");
  auto* backups = backupsWindow();
  click(backups, L"btn_create_backups_data");
  // The picker appears only once the service has allowed a backup, so it has to be waited for.
  ASSERT_TRUE(runUntil([&] { return window(L"CloneCloudSelectFrom") != nullptr; }));
  EXPECT_FALSE(backups->IsWindowVisible());
  auto* picked = window(L"CloneCloudSelectFrom");
  // The second row is ticked, so a picker that came back with a default first row would not pass
  // the check further down.
  tickRow(list(picked, L"padcode_tree"), 1, true);
  click(picked, L"btn_yes");
  ui::Window* dialog = window(L"BackupDataFrom");
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(picked->IsWindowVisible());
  // Closing goes back one step at a time: the dialog uncovers the picker, and closing the picker
  // uncovers the backups window, which was hidden all along.
  dialog->Close(1);
  ASSERT_TRUE(runUntil([&] { return window(L"BackupDataFrom") == nullptr; }));
  EXPECT_TRUE(picked->IsWindowVisible());
  EXPECT_TRUE(dynamic_cast<ui::CheckBox*>(rowOf(list(picked, L"padcode_tree"), 1)->FindSubControl(L"chk_selected"))->IsSelected());
  picked->Close(1);
  ASSERT_TRUE(runUntil([&] { return window(L"CloneCloudSelectFrom") == nullptr; }));
  EXPECT_TRUE(backups->IsWindowVisible());
}

class DeviceCloneFrom : public CloneWorld {
 protected:
  // Puts data unquoted into the reply, so it must be JSON text itself: "7" gives a data field with
  // the number 7. The fixed reply replaces the service's own until another is set or the switches
  // are cleared.
  void answerList(const char* path, const std::string& data) {
    answerWith(std::string("/quenvar/api/padmanage/padClone/") + path, R"({"code":200,"msg":"ok","data":)" + data + "}");
  }
};

TEST_F(DeviceCloneFrom, EachBackupStateShowsItsLabelAndButtons) {
  answerList("backList", R"([{"backId":"1","backName":"a","backStatus":1},{"backId":"2","backName":"b","backStatus":2},
                             {"backId":"3","backName":"c","backStatus":4},{"backId":"4","backName":"d","backStatus":9}])");
  auto* form = backupsWindow();
  auto* rows = list(form, L"listbox_backups");
  ASSERT_EQ(rows->GetCount(), 4);
  // Expected look of each row, in the order of the reply. State 1 allows neither button, 2 allows
  // both, and 4 can only be deleted. State 9 is not one the window has a label for, so its text is
  // empty while both buttons stay.
  struct Case {
    const wchar_t* label;
    bool clone;
    bool remove;
  };
  const Case cases[] = {{L"备份中", false, false}, {L"成功", true, true}, {L"失败", false, true}, {L"", true, true}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(rowText(rows, i, L"label_backups_progress"), cases[i].label) << i;
    EXPECT_EQ(rowShows(rows, i, L"btn_start_clone"), cases[i].clone) << i;
    EXPECT_EQ(rowShows(rows, i, L"btn_delete_data"), cases[i].remove) << i;
  }
  EXPECT_FALSE(form->FindControl(L"label_no_backup_data")->IsVisible());
}

TEST_F(DeviceCloneFrom, CloneRecordsAreCountedByStateOnEveryPage) {
  // Set before the window builds its rows. Codes of types 2 and 4 then show their last six
  // characters, VE00000005 as 000005, while types 1 and 9 keep the whole code.
  GlobalData::instance().commonConfig()->volcanoShortNumber = 6;
  // The record with equipment id 0 is neither listed nor counted, so the two records in state 2
  // give a success count of 1. State 3 belongs to no caption: phone 5 has a row with an empty
  // state label, and the failure count stays 0.
  answerList("cloneList", R"([{"equipmentId":0,"cloneStatus":2,"padCode":"VE00000000"},
      {"equipmentId":5,"cloneStatus":3,"padCode":"VE00000005","supplierType":"2"},
      {"equipmentId":6,"cloneStatus":1,"padCode":"VE00000006","supplierType":"4"},
      {"equipmentId":7,"cloneStatus":1,"padCode":"BD00000007","supplierType":"1"},
      {"equipmentId":8,"cloneStatus":1,"padCode":"XX00000008","supplierType":"9"},
      {"equipmentId":9,"cloneStatus":2,"padCode":"VE00000009","supplierType":"2","sourceDevice":"源机"}])");
  auto* form = backupsWindow();
  auto captions = [&] {
    return std::vector<std::wstring>{text(form, L"label_cloneing"), text(form, L"label_clone_success"), text(form, L"label_clone_fail")};
  };
  const std::vector<std::wstring> expected{L"克隆中（3）", L"克隆成功（1）", L"克隆失败（0）"};
  EXPECT_EQ(captions(), expected);
  auto* all = list(form, L"listbox_clone_all");
  ASSERT_EQ(all->GetCount(), 5);
  EXPECT_EQ(rowIds(all), (std::vector<std::wstring>{L"000005", L"000006", L"BD00000007", L"XX00000008", L"000009"}));
  EXPECT_EQ(rowText(all, 0, L"label_clone_state"), L"");
  EXPECT_EQ(rowText(all, 4, L"label_name"), L"源机");
  // Changing the page fetches again, and the fixed reply still holds the records of every state.
  // The page must pick out phones 6, 7 and 8 itself, while the captions go on counting the whole
  // reply.
  dynamic_cast<ui::Option*>(form->FindControl(L"label_cloneing"))->Selected(true, true);
  ASSERT_TRUE(runUntil([&] { return !form->isLoading(); }));
  EXPECT_EQ(list(form, L"listbox_cloneing")->GetCount(), 3);
  EXPECT_EQ(captions(), expected);

  // With nothing but the record to be skipped, all three counts must fall to 0 and not keep the
  // numbers of the previous load.
  answerList("cloneList", R"([{"equipmentId":0,"cloneStatus":1}])");
  dynamic_cast<ui::Option*>(form->FindControl(L"label_clone_all"))->Selected(true, true);
  ASSERT_TRUE(runUntil([&] { return !form->isLoading(); }));
  EXPECT_EQ(captions(), (std::vector<std::wstring>{L"克隆中（0）", L"克隆成功（0）", L"克隆失败（0）"}));
}

TEST_F(DeviceCloneFrom, ListDataOfOtherShapes) {
  struct Case {
    const char* data;
    int rows;
  };
  // A single object counts as a list of one. Text, null, a number and an empty array give no rows
  // and bring up the notice that there are no backups.
  const Case cases[] = {{R"({"backId":"1","backName":"one","backStatus":2})", 1}, {R"("text")", 0}, {"null", 0}, {"7", 0}, {"[]", 0}};
  for (const Case& c : cases) {
    answerList("backList", c.data);
    auto* form = backupsWindow();
    EXPECT_EQ(list(form, L"listbox_backups")->GetCount(), c.rows) << c.data;
    EXPECT_EQ(form->FindControl(L"label_no_backup_data")->IsVisible(), c.rows == 0) << c.data;
    // Each round ends its own window, so the next one starts from a fresh load with the next
    // reply.
    form->DestroyWindow();
    ui_->RunUntilIdle();
  }
  // Takes away the fixed backList reply, which would otherwise hide the service's own answer from
  // the last check.
  service_->context().switches().clearAll();
  care().listsAsObject = true;
  phone(3, "2");
  backup(9001, "2");
  auto* form = backupsWindow();
  EXPECT_EQ(list(form, L"listbox_backups")->GetCount(), 1);
}

TEST_F(DeviceCloneFrom, ADeleteIsAskedAndTheListFetchedBeforeItsNotice) {
  backup(9001, "2");
  backup(9002, "2");
  auto* form = backupsWindow();
  auto* rows = list(form, L"listbox_backups");
  ASSERT_EQ(rows->GetCount(), 2);
  const std::wstring question = L"确定删除该备份? \r\n删除后，该备份将永远消失。";
  // Refusing and closing the box must both count as no. The absence of any delete request is
  // checked once both have been tried.
  for (auto answer : {nim_comp::kMsgBtnNo, nim_comp::kMsgBtnClose}) {
    // The event goes to the button found inside the row, since each row has a control of this name
    // and a search from the window could not tell them apart.
    rowOf(rows, 0)->FindSubControl(L"btn_delete_data")->SendEvent(ui::kEventClick);
    ASSERT_TRUE(answerBox(question, answer));
  }
  EXPECT_TRUE(requests("/padmanage/padClone/deleteBack").empty());
  rowOf(rows, 0)->FindSubControl(L"btn_delete_data")->SendEvent(ui::kEventClick);
  ASSERT_TRUE(answerBox(question, nim_comp::kMsgBtnYes));
  ASSERT_TRUE(runUntil([&] { return boxOpen(L"删除成功"); }));
  EXPECT_EQ(bodies("/padmanage/padClone/deleteBack").at(0), parsed(R"({"backId":"9001"})"));
  // One fetch came from opening the window and one from the delete. Both are there when the notice
  // appears, so the rows are read next without another wait.
  EXPECT_EQ(requests("/padmanage/padClone/backList").size(), 2u);
  ASSERT_EQ(rows->GetCount(), 1);
  EXPECT_EQ(rowText(rows, 0, L"label_backups_name"), L"备份名称：备份9002");
}

TEST_F(DeviceCloneFrom, ARefusedValidBackShowsItsMessageAndNoPicker) {
  // With no room left the service turns down the check that comes before the picker, so the
  // backups window must stay in view.
  care().backupRoom = 0;
  auto* form = backupsWindow();
  click(form, L"btn_create_backups_data");
  ASSERT_TRUE(runUntil([&] { return boxOpen(L"备份空间已满，请删除旧备份后再试"); }));
  EXPECT_EQ(window(L"CloneCloudSelectFrom"), nullptr);
  EXPECT_TRUE(form->IsWindowVisible());
}

TEST_F(DeviceCloneFrom, ARestoreFromABackupRowOpensThePickerForItsType) {
  phone(1, "2");
  phone(2, "1");
  backup(9001, "2");
  auto* form = backupsWindow();
  // The picker gets the type from this row's backup. Phone 2 has another type and must not be
  // offered.
  rowOf(list(form, L"listbox_backups"), 0)->FindSubControl(L"btn_start_clone")->SendEvent(ui::kEventClick);
  ASSERT_TRUE(runUntil([&] { return window(L"CloneCloudSelectFrom") != nullptr; }));
  auto* picked = window(L"CloneCloudSelectFrom");
  EXPECT_EQ(rowIds(list(picked, L"padcode_tree")), std::vector<std::wstring>{L"00000000001"});
  EXPECT_FALSE(form->IsWindowVisible());
}

TEST_F(DeviceCloneFrom, TheGuidesAddressReachesTheDesktopsOpener) {
  namespace fs = std::filesystem;
  const fs::path home = test_support::processDataHome("kavo-ops-guide");
  const fs::path bin = home / "bin";
  const fs::path opened = home / "opened.txt";
  fs::create_directories(bin);
  // The script appends, so a file left by an earlier run would satisfy the wait too early and
  // spoil the comparison.
  fs::remove(opened);
  {
    // The stream lives in its own block, so the script is written out and closed before anything
    // tries to run it.
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\necho \"$1\" >> '" << opened.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // The script's directory comes first, so it is found before an opener installed on the machine.
  // The rest of the path is kept because other programs may still be looked up. The change lasts
  // for the remaining tests of the process.
  const std::string path = bin.string() + ":" + std::getenv("PATH");
  setenv("PATH", path.c_str(), 1);
  auto* form = backupsWindow();
  click(form, L"btn_operation_guide");
  auto openedText = [&] {
    std::ifstream in(opened);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // The opener is a separate program that writes at its own pace, so the file is read again until
  // it has text.
  ASSERT_TRUE(runUntil([&] { return !openedText().empty(); }));
  // Comparing the whole file also proves that the address was opened once, because a second call
  // would have appended another line.
  EXPECT_EQ(openedText(), "https://help.razavarireva.local/pad-backup-guide.html\n");
}

// The window the backups window is modal over, as the main window is.
class CloneTestMain : public nim_comp::WindowEx {
 public:
  std::wstring GetSkinFolder() override { return L"kavo"; }
  // Borrows the skin of the rename dialog. The tests use this window just as an owner whose
  // enabled state can be read.
  std::wstring GetSkinFile() override { return L"rename_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"CloneTestMain"; }
  std::wstring GetWindowId() const override { return L"CloneTestMain"; }
};

// Each window of the backup road holds the window under it through the kit's one modal stack: a
// box still open over a window keeps it from input whichever window of the road lets go first.
TEST_F(DeviceCloneFrom, EveryWindowOfTheRoadHoldsItsOwnerThroughTheModalStack) {
  phone(1, "2");
  auto* main = show(new CloneTestMain());
  // Opened before the backups window, so the main window has two holders at once and letting go of
  // one must not enable it.
  ops_ui::showTipBox(main->GetHWND(), L"主窗口上的提示");
  ASSERT_TRUE(runUntil([&] { return boxOpen(L"主窗口上的提示"); }));
  auto* backups = show(new ::DeviceCloneFrom(*http_, apiBase()), main);
  backups->setOwnerWindow(main->GetHWND());
  ASSERT_TRUE(runUntil([&] { return !backups->isLoading(); }));

  click(backups, L"btn_create_backups_data");
  ASSERT_TRUE(runUntil([&] { return window(L"CloneCloudSelectFrom") != nullptr; }));
  auto* picked = window(L"CloneCloudSelectFrom");
  EXPECT_FALSE(main->IsWindowEnabled()) << "the box over the main window is still open";
  ASSERT_TRUE(answerBox(L"主窗口上的提示", nim_comp::kMsgBtnYes));
  // The backups window is hidden by now and must have let go, so the box was the last holder. The
  // text after the check is printed on failure and describes what went wrong.
  EXPECT_TRUE(main->IsWindowEnabled()) << "the hidden backups window still holds the main window";

  // The picker, then its backup dialog, closed while a box stands over the window under each.
  tickRow(list(picked, L"padcode_tree"), 0, true);
  click(picked, L"btn_yes");
  ASSERT_TRUE(runUntil([&] { return window(L"BackupDataFrom") != nullptr; }));
  // Now the picker is held by its dialog and by this box. Closing the dialog shows the picker
  // again but must leave it disabled until the box is answered.
  ops_ui::showTipBox(picked->GetHWND(), L"选择窗口上的提示");
  ASSERT_TRUE(runUntil([&] { return boxOpen(L"选择窗口上的提示"); }));
  window(L"BackupDataFrom")->Close(1);
  ASSERT_TRUE(runUntil([&] { return window(L"BackupDataFrom") == nullptr; }));
  EXPECT_TRUE(picked->IsWindowVisible());
  EXPECT_FALSE(picked->IsWindowEnabled()) << "the box over the selection window is still open";
  ASSERT_TRUE(answerBox(L"选择窗口上的提示", nim_comp::kMsgBtnYes));
  EXPECT_TRUE(picked->IsWindowEnabled());

  ops_ui::showTipBox(backups->GetHWND(), L"备份窗口上的提示");
  ASSERT_TRUE(runUntil([&] { return boxOpen(L"备份窗口上的提示"); }));
  // Closing the picker shows the backups window, which then takes hold of the main window again.
  // The box above it still keeps the backups window itself disabled.
  picked->Close(1);
  ASSERT_TRUE(runUntil([&] { return window(L"CloneCloudSelectFrom") == nullptr; }));
  EXPECT_TRUE(backups->IsWindowVisible());
  EXPECT_FALSE(backups->IsWindowEnabled()) << "the box over the backups window is still open";
  EXPECT_FALSE(main->IsWindowEnabled()) << "the backups window shows again and is modal over the main window again";
  ASSERT_TRUE(answerBox(L"备份窗口上的提示", nim_comp::kMsgBtnYes));
  EXPECT_TRUE(backups->IsWindowEnabled());

  backups->Close(1);
  ASSERT_TRUE(runUntil([&] { return window(L"DeviceCloneFrom") == nullptr; }));
  EXPECT_TRUE(main->IsWindowEnabled());
}

// Each window of the backup road has a way out: its close control and Escape each close it and
// give the window under it its input back.
TEST_F(DeviceCloneFrom, EachWindowOfTheRoadLeavesByItsCloseControlAndByEscape) {
  phone(1, "2");
  auto* main = show(new CloneTestMain());
  struct Way {
    const wchar_t* className;
    // A function and not a window, so each round opens a new one: three windows with two ways out
    // make six rounds.
    std::function<ui::Window*()> open;
  };
  const Way ways[] = {
      {L"DeviceCloneFrom", [&]() -> ui::Window* { return show(new ::DeviceCloneFrom(*http_, apiBase()), main); }},
      {L"CloneCloudSelectFrom",
       [&]() -> ui::Window* {
         return show(new ::CloneCloudSelectFrom(::CloneCloudSelectFrom::kBackup, *http_, apiBase()), main);
       }},
      {L"BackupDataFrom", [&]() -> ui::Window* { return show(new ::BackupDataFrom(1, "云机", *http_, apiBase()), main); }},
  };
  for (const Way& way : ways) {
    for (const bool byEscape : {false, true}) {
      SCOPED_TRACE(ui::WideToUtf8(way.className) + (byEscape ? " by Escape" : " by its close control"));
      ui::Window* form = way.open();
      ASSERT_NE(form->FindControl(L"closebtn"), nullptr) << "no close control";
      // Checked first, since the main window being enabled at the end proves nothing unless the
      // open window had disabled it.
      EXPECT_FALSE(main->IsWindowEnabled());
      if (byEscape) {
        ui::headless::PressKey(form, 0x1B);
      } else {
        click(form, L"closebtn");
      }
      // The window must be gone before the main window is looked at, and before the next round
      // opens another of the same class.
      ASSERT_TRUE(runUntil([&] { return window(way.className) == nullptr; }));
      EXPECT_TRUE(main->IsWindowEnabled());
    }
  }
}

}  // namespace
