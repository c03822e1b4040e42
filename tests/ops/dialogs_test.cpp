// The rename and replacement dialogs from their real skins, driven in the headless kit.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/global_data.h"
#include "core/pad_info.h"
#include "ops/rename_form.h"
#include "ops/replacement_form.h"
#include "platform/kit/components/msg_box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/headless/driver.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"
#include "tests/support/process_data_home.h"

namespace {

// Checks what the rename and replacement dialogs report to their callbacks and show on screen when
// buttons or Enter are used. The fixture starts the UI thread, then the headless backend, then the
// kit with the real resources, and takes them down after each test. A test shows a dialog, lets
// the callback write into a local variable, and compares that and the open windows. Device tables
// and shown ids belong to the whole process, so they are emptied between tests, while the data
// home is set once before any test runs.
const std::filesystem::path kHome = test_support::processDataHome("kavo-ops-test");

class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_ = std::make_unique<ui::headless::UiThread>();
    ui::headless::UseHeadlessBackend();
    const char* source = std::getenv("KAVO_SOURCE_DIR");
    // Without the source directory no skin can be found. A fatal failure in SetUp also keeps the
    // test body from running.
    ASSERT_NE(source, nullptr);
    ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(source) + "/resources/"), nullptr, false);
  }
  void TearDown() override {
    nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
    // Runs what destroying the windows has queued while the kit is still up, so nothing of it is
    // left for after Shutdown.
    ui_->RunUntilIdle();
    ui::GlobalManager::Shutdown();
    *GlobalData::instance().devices() = DeviceTables();
    GlobalData::instance().shownPadIds().clear();
    ui_.reset();
  }
  template <class Form>
  Form* show(Form* form) {
    form->Create(nullptr, form->GetWindowClassName(), 0xCA0000, 0);
    form->CenterWindow();
    form->ShowWindow();
    form->ArrangeAll();
    return form;
  }
  // A failed click ends only this helper, not the test that called it, so the checks after it
  // still run.
  void click(ui::Window* form, const wchar_t* name) {
    ASSERT_TRUE(ui::headless::Click(form->FindControl(name))) << ui::WideToUtf8(name);
    ui_->RunUntilIdle();
  }
  // The class name doubles as the window id in the lookup, so this works for windows that use the
  // same text for both.
  static bool open(const wchar_t* className) {
    return nim_comp::WindowsManager::GetInstance()->GetWindow(className, className) != nullptr;
  }
  std::unique_ptr<ui::headless::UiThread> ui_;
};

class RenameForm : public Dialogs {};

TEST_F(RenameForm, EmptyNameIsRefusedAndATextGoesOutAsTyped) {
  std::vector<std::wstring> names;
  auto* form = show(new ::RenameForm([&](const std::wstring& name) { names.push_back(name); }, L"重命名", L"旧名"));
  auto* edit = dynamic_cast<ui::RichEdit*>(form->FindControl(L"edit_rename"));
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->GetText(), L"旧名");
  EXPECT_EQ(dynamic_cast<ui::Label*>(form->FindControl(L"label_title"))->GetText(), L"重命名");
  edit->SetText(L"");
  click(form, L"btn_ok");
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(open(L"RenameForm"));
  EXPECT_FALSE(form->IsWindowEnabled());  // under the refusal box "请输入设备名称"
  // Clears away both the refused form and its box, so the lookup by class name below can only find
  // the second form.
  nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
  ui_->RunUntilIdle();

  form = show(new ::RenameForm([&](const std::wstring& name) { names.push_back(name); }, L"重命名", L""));
  // Two blanks are not an empty name: they are accepted and handed on untrimmed.
  dynamic_cast<ui::RichEdit*>(form->FindControl(L"edit_rename"))->SetText(L"  ");
  click(form, L"btn_ok");
  EXPECT_EQ(names, std::vector<std::wstring>{L"  "});
  EXPECT_FALSE(open(L"RenameForm"));
}

TEST_F(RenameForm, CancelAndAMissingCallbackCallNothing) {
  int calls = 0;
  auto* form = show(new ::RenameForm([&](const std::wstring&) { ++calls; }, L"重命名", L"a"));
  // The text is changed first, so cancelling really has something to discard.
  dynamic_cast<ui::RichEdit*>(form->FindControl(L"edit_rename"))->SetText(L"b");
  click(form, L"btn_cancel");
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(open(L"RenameForm"));
  // Calling an empty std::function throws, so confirming must skip the call and still close the
  // form.
  auto* bare = show(new ::RenameForm({}, L"新建分组", L""));
  dynamic_cast<ui::RichEdit*>(bare->FindControl(L"edit_rename"))->SetText(L"组");
  click(bare, L"btn_ok");
  EXPECT_FALSE(open(L"RenameForm"));
}

TEST_F(RenameForm, EnterConfirmsAndAnEmptyNameIsRefused) {
  std::vector<std::wstring> names;
  auto* form = show(new ::RenameForm([&](const std::wstring& name) { names.push_back(name); }, L"重命名", L""));
  ui::headless::TypeText(form, L"\r");  // Enter, as the edit receives it
  ui_->RunUntilIdle();
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(open(L"RenameForm"));
  EXPECT_FALSE(form->IsWindowEnabled());  // under the refusal box "请输入设备名称"
  // The refusal box has not been answered and still holds the form, so the form is enabled by hand
  // before Enter is typed again.
  form->EnableWindow(true);
  dynamic_cast<ui::RichEdit*>(form->FindControl(L"edit_rename"))->SetText(L"新名字");
  ui::headless::TypeText(form, L"\r");  // Enter, as the edit receives it
  ui_->RunUntilIdle();
  EXPECT_EQ(names, std::vector<std::wstring>{L"新名字"});
  EXPECT_FALSE(open(L"RenameForm"));
}

class ReplacementForm : public Dialogs {};

TEST_F(ReplacementForm, AnswersFollowTheButtonsAndTheChoice) {
  struct Case {
    bool showChoice;
    bool pickYes;
    const wchar_t* button;
    std::pair<bool, bool> answer;
  };
  // The answer is confirmed, then keep. A hidden choice gives keep = false, and refusing gives
  // false for both even though yes was picked.
  const Case cases[] = {
      {true, false, L"btn_yes", {true, false}},
      {true, true, L"btn_yes", {true, true}},
      {false, false, L"btn_yes", {true, false}},
      {true, true, L"btn_no", {false, false}},
  };
  for (const Case& c : cases) {
    // Starts empty, so a callback that never came is told apart from an answer of false and false.
    std::optional<std::pair<bool, bool>> answer;
    auto* form = show(new ::ReplacementForm(c.showChoice));
    form->setResultCallback([&](bool confirmed, bool keep) { answer = {confirmed, keep}; });
    form->setContentText(L"确定进行换机？");
    EXPECT_EQ(form->FindControl(L"vbox_is")->IsVisible(), c.showChoice);
    if (c.pickYes) dynamic_cast<ui::Option*>(form->FindControl(L"option_yes"))->Selected(true, true);
    click(form, c.button);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, c.answer);
    EXPECT_FALSE(open(L"ReplacementForm"));
  }
}

TEST_F(ReplacementForm, CountsAndIdsOfTheSelectedDevices) {
  {
    // Kept in its own block, so the access to the tables has ended before the dialog reads them.
    auto tables = GlobalData::instance().devices();
    const std::pair<int, const char*> pads[] = {{1001, "1"}, {1002, "1"}, {1003, "1"}, {2001, "2"}, {2002, "2"}, {2003, "2"}};
    for (const auto& [id, type] : pads) {
      auto pad = std::make_shared<PadInfo>();
      pad->equipmentId = id;
      pad->supplierType = type;
      // All but 2003 are selected, which leaves three phones of type 1 as recoverable and two of
      // type 2 as not.
      pad->selected = id != 2003;
      tables->padInfos[id] = pad;
      GlobalData::instance().shownPadIds().push_back(id);
    }
  }
  auto* form = show(new ::ReplacementForm(true, true));
  EXPECT_EQ(dynamic_cast<ui::Label*>(form->FindControl(L"content_recoverable"))->GetText(), L"可恢复数据云机：   (3台)");
  EXPECT_EQ(dynamic_cast<ui::Label*>(form->FindControl(L"content_unrecoverable"))->GetText(), L"不可恢复数据云机：(2台)");
  ui::Control* unrecoverable = form->FindControl(L"btn_unrecoverable");
  // The tooltip is filled when the mouse enters, with one selected id to a line, padded to eleven
  // digits. 2003 must not appear.
  unrecoverable->SendEvent(ui::kEventMouseEnter);
  EXPECT_EQ(unrecoverable->GetToolTipText(), L"00000002001\n00000002002\n");

  form->setContentText(L"一段很长的说明文字，一段很长的说明文字，一段很长的说明文字，一段很长的说明文字，一段很长的说明文字，一段很长的说明文字。");
  // Taken while the long text is in place. The window must shrink again for the short one, not
  // just grow.
  const int after = form->GetPos().GetHeight();
  form->setContentText(L"短");
  EXPECT_GT(after, form->GetPos().GetHeight());
}

TEST_F(ReplacementForm, ANoneSelectedKindLeavesItsTooltip) {
  auto* form = show(new ::ReplacementForm(true, true));
  ui::Control* recoverable = form->FindControl(L"btn_recoverable");
  // No device is set up here, so entering the button has no ids to show and must leave the earlier
  // text alone.
  recoverable->SetToolTipText(L"before");
  recoverable->SendEvent(ui::kEventMouseEnter);
  EXPECT_EQ(recoverable->GetToolTipText(), L"before");
}

}  // namespace
