// The main window's start fills the shared macro list from the service and marks every listed
// macro idle; a refused list shows its box.
#include <gtest/gtest.h>

#include "core/file_helpers.h"
#include "core/global_data.h"
#include "core/text_encoding.h"
#include "macrofile/evr_file_info.h"
#include "macrofile/macro_files.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/window.h"
#include "tests/main/main_fixture.h"

namespace main_test {
namespace {

// Opens the main window against the in-process service and checks what its start does to the macro
// list held in GlobalData. Each test empties that list before openMain(), so entries found later
// were put there after that point. The message box text tells a refused list from an accepted one.
class MacroList : public MainWindowTest {
 protected:
  // An empty string comes back both when no such box is open and when its content control is not
  // found.
  static std::wstring mainMacroBoxText() {
    ui::Window* box = ui::Window::FindTopWindow(L"MsgBox", L"系统提示");
    auto* content = box ? dynamic_cast<ui::RichEdit*>(box->FindControl(L"content")) : nullptr;
    return content ? content->GetText() : L"";
  }
};

TEST_F(MacroList, TheMainWindowStartFillsTheListThenMarksEachMacroIdle) {
  GlobalData::instance().macroRecords().clear();
  // Marks one macro as running beforehand, so that the "0" expected below has to replace an
  // earlier state.
  writeMacroRunState(L"三次点击", true);
  openMain();
  ASSERT_TRUE(runUntil([] { return GlobalData::instance().macroRecords().size() == 4; }));
  EXPECT_EQ(count(api("/macro/list")), 1);
  // Compared byte for byte, so key order and the trailing newline count too.
  EXPECT_EQ(requests(api("/macro/list"))[0].body, "{\"pageNo\":1,\"pageSize\":999}\n");
  for (const auto& entry : GlobalData::instance().macroRecords()) {
    EXPECT_EQ(utils::readIni(utils::utf8ToWide(macroStatePath().string()), entry->name, L"name"), L"0");
  }
  EXPECT_EQ(mainMacroBoxText(), L"");
}

TEST_F(MacroList, TheMainWindowShowsARefusedList) {
  GlobalData::instance().macroRecords().clear();
  answer(api("/macro/list"), R"({"code":500,"msg":"坏了","data":null})");
  openMain();
  ASSERT_TRUE(runUntil([] { return mainMacroBoxText() == L"获取宏列表失败"; }));
  EXPECT_TRUE(GlobalData::instance().macroRecords().empty());
}

}  // namespace
}  // namespace main_test
