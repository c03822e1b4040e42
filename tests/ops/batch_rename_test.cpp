// The batch rename window over the main window's shown and selected devices.
#include <gtest/gtest.h>

#include "care_world.h"
#include "core/global_data.h"
#include "core/pad_info.h"
#include "core/text_encoding.h"
#include "ops/batch_rename_form.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/scroll_box.h"

namespace {

class BatchRenameForm : public ops_test::CareWorld {
 protected:
  void SetUp() override {
    CareWorld::SetUp();
    // With 4 set here, phone 1 of type "7" is listed by the last four characters of its code,
    // 1234, while phone 2 has the same code but another type and is listed in full.
    GlobalData::instance().commonConfig()->qiracoreShortNumber = 4;
    addPad(1, "7", 22, "QR00001234");  // X
    addPad(2, "2", 22, "QR00001234");  // Y
    addPad(3, "1");                    // Z
    addPad(4, "1");                    // selected, hidden by the main list's filter
    addPad(5, "1")->selected = false;
    // Phone 4 stays selected but is no longer shown, and phone 5 is shown but not selected, so
    // neither may appear in the preview.
    std::erase(GlobalData::instance().shownPadIds(), 4);
    // The entry for 77 is a marker: cancelling must leave it alone and confirming must replace the
    // whole map.
    GlobalData::instance().pendingRenames() = {{77, "kept"}};
  }
  ::BatchRenameForm* open() {
    return show(new ::BatchRenameForm([this](const std::wstring& text) { answers_.push_back(text); }, L"批量重命名"));
  }
  // Reads one label from each row from top to bottom, so a comparison checks the number of rows
  // and their order as well as the texts.
  std::vector<std::wstring> column(ui::Window* form, const wchar_t* name) {
    std::vector<std::wstring> out;
    auto* list = dynamic_cast<ui::ListBox*>(form->FindControl(L"batch_rename_list"));
    for (int i = 0; i < list->GetCount(); ++i) {
      auto* row = dynamic_cast<ui::Box*>(list->GetItemAt(static_cast<std::size_t>(i)));
      out.push_back(dynamic_cast<ui::Label*>(row->FindSubControl(name))->GetText());
    }
    return out;
  }
  std::vector<std::wstring> answers_;
};

TEST_F(BatchRenameForm, ThePreviewNamesTheShownSelectedDevicesInOrder) {
  auto* form = open();
  EXPECT_EQ(text(form, L"label_title"), L"批量重命名");
  EXPECT_EQ(dynamic_cast<ui::RichEdit*>(form->FindControl(L"edit_serial_number"))->GetText(), L"1");
  EXPECT_EQ(column(form, L"label_name_preview"), (std::vector<std::wstring>{L"1", L"2", L"3"}));
  // An edit refreshes the preview by itself, without a button being pressed.
  setText(form, L"edit_prefix", L"A");
  EXPECT_EQ(column(form, L"label_name_preview"), (std::vector<std::wstring>{L"A1", L"A2", L"A3"}));
  EXPECT_EQ(column(form, L"label_id"), (std::vector<std::wstring>{L"1234", L"QR00001234", L"PC3"}));
  EXPECT_EQ(column(form, L"label_current_name"), (std::vector<std::wstring>{L"Phone 1", L"Phone 2", L"Phone 3"}));
  setText(form, L"edit_suffix", L"号");
  EXPECT_EQ(column(form, L"label_name_preview"), (std::vector<std::wstring>{L"A1号", L"A2号", L"A3号"}));
}

TEST_F(BatchRenameForm, TheStartNumberIsReadFromTheStartOfItsText) {
  auto* form = open();
  setText(form, L"edit_prefix", L"A");
  // Leading digits count and the rest is ignored: "07" gives 7 and "5x" gives 5. Text that does
  // not start with a number gives 0, but an empty field falls back to 1. A minus sign is kept, so
  // -3 shows as A-3.
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"07", L"A7"}, {L"", L"A1"}, {L"5x", L"A5"}, {L"x5", L"A0"}, {L"-3", L"A-3"}};
  for (const auto& [typed, first] : cases) {
    setText(form, L"edit_serial_number", typed);
    EXPECT_EQ(column(form, L"label_name_preview").at(0), first) << utils::wideToUtf8(typed);
  }
  setText(form, L"edit_serial_number", L"0");
  // The buttons have no lower bound at zero: 0 goes down to -1, and two steps up then give 1.
  click(form, L"btn_reduce_sorting");
  EXPECT_EQ(form->serialStart(), -1);
  EXPECT_EQ(column(form, L"label_name_preview").at(0), L"A-1");
  click(form, L"btn_add_sorting");
  click(form, L"btn_add_sorting");
  EXPECT_EQ(column(form, L"label_name_preview"), (std::vector<std::wstring>{L"A1", L"A2", L"A3"}));
}

TEST_F(BatchRenameForm, ConfirmLeavesTheNamesForTheOpenerAndCancelLeavesTheMap) {
  auto* form = open();
  setText(form, L"edit_prefix", L"B");
  click(form, L"btn_cancel");
  EXPECT_TRUE(answers_.empty());
  EXPECT_EQ(GlobalData::instance().pendingRenames(), (std::unordered_map<int, std::string>{{77, "kept"}}));
  // Closing is not finished when the click returns, so the first window must be gone before a
  // second of the same class is opened and looked up.
  ASSERT_TRUE(runUntil([&] { return window(L"BatchRenameForm") == nullptr; }));

  form = open();
  setText(form, L"edit_prefix", L"B");
  click(form, L"btn_yes");
  // The callback only signals the confirmation; the names themselves travel through
  // pendingRenames(), keyed by device id.
  EXPECT_EQ(answers_, std::vector<std::wstring>{L""});
  EXPECT_EQ(GlobalData::instance().pendingRenames(), (std::unordered_map<int, std::string>{{1, "B1"}, {2, "B2"}, {3, "B3"}}));
  EXPECT_TRUE(hasLog("previewStr=B2"));
  EXPECT_TRUE(runUntil([&] { return window(L"BatchRenameForm") == nullptr; }));
}

}  // namespace
