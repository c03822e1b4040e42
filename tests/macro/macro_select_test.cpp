// The device selection dialog of a new recording: which devices it offers, the search, and how
// a chosen device's phone window is closed and opened again with its recording bar.
#include <gtest/gtest.h>

#include "core/global_data.h"
#include "core/text_encoding.h"
#include "devices/phone_windows.h"
#include "macro/forms/macro_recording_select_from.h"
#include "platform/kit/headless/driver.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/scroll_box.h"
#include "platform/kit/windows_manager.h"
#include "tests/macro/macro_list_fixture.h"

namespace macro_test {
namespace {

// Stands for a phone window: filed in the registry by class and device id; when it is
// initialised with the device's recording mark set it shows its recording bar and clears the mark.
class SelectTestPhoneWindow : public nim_comp::WindowEx {
 public:
  SelectTestPhoneWindow(std::wstring className, std::shared_ptr<PadInfo> pad)
      : className_(std::move(className)), pad_(std::move(pad)) {}
  std::wstring GetSkinFolder() override { return L"kavo"; }
  // Borrows the layout of another form; the tests look at the window's registration and its flag,
  // not at its content.
  std::wstring GetSkinFile() override { return L"rename_form.xml"; }
  std::wstring GetWindowClassName() const override { return className_; }
  std::wstring GetWindowId() const override { return std::to_wstring(pad_->equipmentId); }
  void InitWindow() override {
    // The order matters: the mark must be copied before it is cleared, or the bar would never
    // show.
    recordingBar = pad_->macroRecording;
    pad_->macroRecording = false;
  }
  bool recordingBar = false;

 private:
  std::wstring className_;
  std::shared_ptr<PadInfo> pad_;
};

// The caller gets a plain pointer that is of no use once the window has closed. After a close,
// look the window up again with findTestPhoneWindow.
SelectTestPhoneWindow* openTestPhoneWindow(const std::wstring& className, const std::shared_ptr<PadInfo>& pad) {
  auto* window = new SelectTestPhoneWindow(className, pad);
  window->Create(nullptr, className, WS_POPUP, 0);
  window->ShowWindow(true, false);
  return window;
}

// Gives null when no window is filed under this class and id, which is how the tests see that one
// has closed.
SelectTestPhoneWindow* findTestPhoneWindow(const std::wstring& className, int id) {
  return dynamic_cast<SelectTestPhoneWindow*>(
      nim_comp::WindowsManager::GetInstance()->GetWindow(className, std::to_wstring(id)));
}

// The fixture hides the dialog's class name, so the dialog is written ::MacroRecordingSelectFrom
// here.
class MacroRecordingSelectFrom : public MacroListTest {
 protected:
  void SetUp() override {
    MacroListTest::SetUp();
    for (const wchar_t* name : {L"PadFormBD", L"PadFormVE", L"PadFormQir"}) {
      // Puts a test window in place of the real one for each kind and notes the call as class and
      // id, such as PadFormQir:21. The dialog's own path to the opener stays in use.
      setPhoneWindowOpener(name, [this, name = std::wstring(name)](const std::shared_ptr<PadInfo>& pad) {
        opened.push_back(name + L":" + std::to_wstring(pad->equipmentId));
        openTestPhoneWindow(name, pad);
      });
    }
  }
  void TearDown() override {
    // The openers hold this fixture's address and are registered outside it, so they must be taken
    // out before the fixture goes.
    for (const wchar_t* name : {L"PadFormBD", L"PadFormVE", L"PadFormQir"}) setPhoneWindowOpener(name, nullptr);
    MacroListTest::TearDown();
  }
  // The defaults describe a device that is offered; a test changes the values it is about. The
  // returned pointer is the table's own entry, so a later change to it is seen by the dialog.
  std::shared_ptr<PadInfo> device(int id, const std::string& name, const std::string& supplier, int status = 1,
                                  int cvm = 100, std::int64_t expires = 0) {
    addDevice(id, supplier, false, true);
    auto tables = GlobalData::instance().devices();
    auto pad = tables->findPad(id);
    pad->padName = name;
    pad->status = status;
    pad->cvmStatus = cvm;
    pad->signExpirationTimeTamp = expires;
    return pad;
  }
  ::MacroRecordingSelectFrom* open() {
    auto* dialog = new ::MacroRecordingSelectFrom();
    dialog->Create(nullptr, L"MacroRecordingSelectFrom", WS_POPUP, 0);
    dialog->ShowWindow(true, true);
    return dialog;
  }
  // Reads the names from the row controls, top to bottom, so the order of the rows is checked
  // along with the choice.
  std::vector<std::wstring> listed(::MacroRecordingSelectFrom* dialog) {
    std::vector<std::wstring> names;
    for (int i = 0; i < dialog->rows()->GetCount(); ++i) {
      auto* row = dynamic_cast<ui::Box*>(dialog->rows()->GetItemAt(i));
      names.push_back(dynamic_cast<ui::Label*>(row->FindSubControl(L"label_macro_recording_name"))->GetText());
    }
    return names;
  }
  // Empties the field, clicks it to give it the focus and then types through the window. Typing
  // sends the text through the dialog's input handling, where spaces are dropped.
  void search(::MacroRecordingSelectFrom* dialog, const std::wstring& text) {
    auto* edit = dynamic_cast<ui::RichEdit*>(dialog->FindControl(L"rich_macro_recording_select"));
    edit->SetText(L"");
    ui::headless::Click(edit);
    ui::headless::TypeText(dialog, text);
  }
  ui::Control* tickOf(::MacroRecordingSelectFrom* dialog, int row) {
    return dynamic_cast<ui::Box*>(dialog->rows()->GetItemAt(row))->FindSubControl(L"chkbox_show");
  }
  // Searches by class and title instead of using the dialog's pointer, which may no longer be
  // valid once a click has closed it.
  bool dialogOpen() {
    return ui::Window::FindTopWindow(L"MacroRecordingSelectFrom", L"MacroRecordingSelectFrom") != nullptr;
  }
  std::vector<std::wstring> opened;
};

TEST_F(MacroRecordingSelectFrom, OnlyRunningUnexpiredDevicesAreOfferedAndFound) {
  // The expiry times are measured against this server time: device 5 at 1.7 trillion has run out,
  // device 6 at 1.9 trillion has not. Devices 1 and 2 keep an expiry of 0 and are still offered.
  GlobalData::instance().viewState()->serverTimeMs = 1'800'000'000'000;
  device(12345, "甲", "7");
  device(2, "乙12", "1");
  device(3, "丙", "2", 2);
  device(4, "丁", "4", 1, 103);
  device(5, "戊", "7", 1, 101, 1'700'000'000'000);
  device(6, "己", "7", 1, 101, 1'900'000'000'000);
  // Its name contains 12, but its status is 2. The search for 12 below must not bring back a
  // device that the list leaves out.
  device(7, "庚112", "1", 2);
  auto* dialog = open();
  EXPECT_EQ(listed(dialog), (std::vector<std::wstring>{L"甲", L"乙12", L"己"}));
  auto* label = dynamic_cast<ui::Label*>(
      dynamic_cast<ui::Box*>(dialog->rows()->GetItemAt(0))->FindSubControl(L"label_macro_recording_id"));
  // The id is shown with leading zeros, padded to eleven digits.
  EXPECT_EQ(label->GetText(), L"设备 ID：00000012345");
  // The search covers the name and the padded id: 12 finds 甲 through its id 12345 and 乙12 through
  // its name, while 0001 matches 甲 through the zeros in front. A lone space counts as no search,
  // and 1 2 is taken as 12.
  struct Case {
    std::wstring typed;
    std::vector<std::wstring> rows;
  } cases[] = {
      {L"12", {L"甲", L"乙12"}},
      {L"0001", {L"甲"}},
      {L" ", {L"甲", L"乙12", L"己"}},
      {L"1 2", {L"甲", L"乙12"}},
      {L"己", {L"己"}},
      {L"无", {}},
  };
  for (const auto& c : cases) {
    search(dialog, c.typed);
    EXPECT_EQ(listed(dialog), c.rows) << utils::wideToUtf8(c.typed);
  }
  search(dialog, L"1 2");
  // The space is gone from the field itself, not just from the text that is searched for.
  EXPECT_EQ(dynamic_cast<ui::RichEdit*>(dialog->FindControl(L"rich_macro_recording_select"))->GetText(), L"12");
}

TEST_F(MacroRecordingSelectFrom, ADevicePlayingAMacroIsRefusedUntilTheThirdClick) {
  auto pad = device(21, "甲", "7");
  pad->macroRunning = true;
  auto* dialog = open();
  ASSERT_TRUE(ui::headless::Click(tickOf(dialog, 0)));
  ui_->RunUntilIdle();
  EXPECT_EQ(boxText(), L"宏功能正在运行，无法进行录制");
  EXPECT_EQ(boxTitle(), L"系统提示");
  closeBoxes();
  auto* tick = dynamic_cast<ui::CheckBox*>(tickOf(dialog, 0));
  // The refused click still leaves the box ticked. The next click therefore just takes the tick
  // away, without a message, and it needs a third to choose the device.
  EXPECT_TRUE(tick->IsSelected());
  ASSERT_TRUE(ui::headless::Click(tick));
  EXPECT_FALSE(tick->IsSelected());
  EXPECT_EQ(boxText(), L"");
  EXPECT_TRUE(dialogOpen());
  // The macro has ended by the third click, so the same row is accepted now and the dialog closes.
  pad->macroRunning = false;
  ASSERT_TRUE(ui::headless::Click(tick));
  ui_->RunUntilIdle();
  EXPECT_FALSE(dialogOpen());
  // The phone window opens 400 ms after the choice, not with the click.
  advance(std::chrono::milliseconds(400));
  ui_->RunUntilIdle();
  EXPECT_EQ(opened, (std::vector<std::wstring>{L"PadFormQir:21"}));
}

// Suppliers 2 and 4 share one window class, so closing and finding the right window depends on the
// device id as well as on the class.
TEST_F(MacroRecordingSelectFrom, AnOpenPhoneWindowOfEveryKindIsReopenedWithItsRecordingBar) {
  struct Case {
    int id;
    const char* supplier;
    const wchar_t* className;
  } cases[] = {{31, "7", L"PadFormQir"}, {32, "1", L"PadFormBD"}, {33, "2", L"PadFormVE"}, {34, "4", L"PadFormVE"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto pad = device(c.id, "机" + std::to_string(c.id), c.supplier);
    // These windows are opened before any recording mark is set, so they come up without the bar.
    auto* old = openTestPhoneWindow(c.className, pad);
    ASSERT_EQ(findTestPhoneWindow(c.className, c.id), old);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The list grows with each opening, and the comparison below expects the one of this case
    // alone.
    opened.clear();
    auto* dialog = open();
    // Narrows the list to one row, so that the click on row 0 is sure to hit this device.
    search(dialog, utils::utf8ToWide("机" + std::to_string(c.id)));
    ASSERT_EQ(dialog->rows()->GetCount(), 1);
    ASSERT_TRUE(ui::headless::Click(tickOf(dialog, 0)));
    ui_->RunUntilIdle();
    // The old window is gone as soon as the click has been handled, well before the new one opens.
    // The two would otherwise be filed under the same class and id.
    EXPECT_EQ(findTestPhoneWindow(c.className, c.id), nullptr);
    EXPECT_FALSE(dialogOpen());
    // At 399 ms nothing may have opened; the millisecond after it completes the 400.
    advance(std::chrono::milliseconds(399));
    ui_->RunUntilIdle();
    EXPECT_TRUE(opened.empty());
    advance(std::chrono::milliseconds(1));
    ui_->RunUntilIdle();
    EXPECT_EQ(opened, (std::vector<std::wstring>{std::wstring(c.className) + L":" + std::to_wstring(c.id)}));
    auto* reopened = findTestPhoneWindow(c.className, c.id);
    ASSERT_NE(reopened, nullptr);
    EXPECT_TRUE(reopened->recordingBar);
    // The new window has used up the mark. Left set, it would bring the recording bar back the
    // next time the window is opened.
    EXPECT_FALSE(GlobalData::instance().devices()->findPad(c.id)->macroRecording);
  }
}

TEST_F(MacroRecordingSelectFrom, AnUnknownKindOpensNothingAndBlocksNothing) {
  // No window class belongs to supplier 5, so there is nothing to close or open for this device.
  device(41, "甲", "5");
  auto* dialog = open();
  ASSERT_TRUE(ui::headless::Click(tickOf(dialog, 0)));
  ui_->RunUntilIdle();
  // Longer than the 400 ms delay, so an opening that was merely late would be noticed.
  advance(std::chrono::milliseconds(500));
  ui_->RunUntilIdle();
  EXPECT_TRUE(opened.empty());
  // No window comes up to clear the mark, so it must not be left set on the device.
  EXPECT_FALSE(GlobalData::instance().devices()->findPad(41)->macroRecording);
}

}  // namespace
}  // namespace macro_test
