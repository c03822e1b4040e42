/*
 * Puts a real dialog on top of the service test base, so a test can seed cloud files, select
 * devices, open the window and click through it headless. Files are seeded before openDialog,
 * which waits for the list reply; devices may be replaced while the dialog is open. Notices gather
 * in one shared list that shown and shownTexts read, so a test clears it before an action whose
 * notices it compares exactly. The click helper runs the UI loop until idle, so checks after it
 * see the settled state.
 */
#pragma once
// The send-files dialog from its real skin in the headless kit, with the program's control
// factory, its files in the local service's cloud space and devices selected in the list.
#include <string>
#include <vector>

#include "app/control_factory.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "ops/ops_notices.h"
#include "ops/upload_file_form.h"
#include "ops/upload_file_item.h"
#include "ops_fixture.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/headless/driver.h"
#include "platform/kit/label.h"
#include "platform/kit/windows_manager.h"

class UploadDialogTest : public ops_test::OpsServiceTest {
 protected:
  void SetUp() override {
    OpsServiceTest::SetUp();
    ui::headless::UseHeadlessBackend();
    const char* source = std::getenv("KAVO_SOURCE_DIR");
    // The skins come from the source tree's resources folder. This check stands before the
    // std::string below, which must not be built from a null pointer.
    ASSERT_NE(source, nullptr);
    ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(source) + "/resources/"), createControl, false);
    ops_ui::clearShownNotices();
  }
  // Windows go first, and the loop then runs what their closing posted while the kit is still up.
  // The service base ends last because the form was given its http_ pointer.
  void TearDown() override {
    nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
    ui_->RunUntilIdle();
    ui::GlobalManager::Shutdown();
    OpsServiceTest::TearDown();
  }

  // Rows of the cloud space: {fileId, fileName, fileSize, fileType, iconUrl}.
  void seedFiles(const Json::Value& rows) { testPut("/_test/cloud-files", jsonToString(rows)); }
  void seedFiles(int count, int fileType = 2) {
    Json::Value rows(Json::arrayValue);
    for (int i = 1; i <= count; ++i) {
      Json::Value row(Json::objectValue);
      // Ids start at 5000000001, past 32 bits, so an id narrowed on its way becomes visible.
      row["fileId"] = Json::Int64(5000000000LL + i);
      row["fileName"] = "file" + std::to_string(i) + ".apk";
      row["fileSize"] = 1024 * i;
      row["fileType"] = fileType;
      row["downloadUrl"] = "https://kavo-local.oss.localhost/userFile/" + std::to_string(i) + ".apk";
      rows.append(row);
    }
    seedFiles(rows);
  }
  // Devices first .. first + count - 1 in the list, shown and ticked as given.
  void selectDevices(int count, int first = 1001, bool shown = true) {
    GlobalData& data = GlobalData::instance();
    auto tables = data.devices();
    *tables = DeviceTables();
    data.shownPadIds().clear();
    for (int id = first; id < first + count; ++id) {
      auto pad = std::make_shared<PadInfo>();
      pad->equipmentId = id;
      pad->padCode = "PC" + std::to_string(id);
      // The remainder keeps the last part within 0 to 249: device 1001 gets 1 and device 1250 gets
      // 0, so 250 devices in a row differ.
      pad->padIp = "10.1.0." + std::to_string(id % 250);
      pad->selected = true;
      tables->padInfos[id] = pad;
      tables->allPadIds.push_back(id);
      // A device left out here is still selected in padInfos, which is the state of one hidden by
      // the list filter.
      if (shown) data.shownPadIds().push_back(id);
    }
  }
  UploadFileForm* openDialog(std::size_t expectedFiles) {
    auto* form = new UploadFileForm(http_.get(), service_->apiBaseUrl());
    form->Create(nullptr, form->GetWindowClassName(), 0xCA0000, 0);
    form->CenterWindow();
    form->ShowWindow();
    // When no files are expected the size matches at once, so the request count is what holds the
    // wait.
    EXPECT_TRUE(runUntil([&] {
      return form->fileList().size() == expectedFiles && count(api("/cloudFile/selectFilesByUserId")) >= 1;
    }));
    // An empty list arrives as a reply too: let it land.
    runUntil([] { return false; }, std::chrono::milliseconds(100));
    form->ArrangeAll();
    ui_->RunUntilIdle();
    return form;
  }
  static std::vector<ui::UploadFileItem*> tiles(UploadFileForm* form) {
    std::vector<ui::UploadFileItem*> out;
    if (auto* box = dynamic_cast<ui::Box*>(form->FindControl(L"tilebox_file_list"))) {
      for (auto* item : box->items()) {
        if (auto* tile = dynamic_cast<ui::UploadFileItem*>(item)) out.push_back(tile);
      }
    }
    return out;
  }
  void click(ui::Control* control) {
    // A failed assertion leaves this helper, not the calling test, which runs on marked as failed.
    ASSERT_TRUE(ui::headless::Click(control));
    ui_->RunUntilIdle();
  }
  static std::wstring text(UploadFileForm* form, const wchar_t* name) {
    auto* label = dynamic_cast<ui::Label*>(form->FindControl(name));
    return label ? label->GetText() : L"<missing>";
  }
  static std::vector<std::wstring> shownTexts() {
    std::vector<std::wstring> texts;
    for (const auto& notice : ops_ui::shownNotices()) texts.push_back(notice.text);
    return texts;
  }
  static bool shown(const std::wstring& text, int durationMs) {
    for (const auto& notice : ops_ui::shownNotices()) {
      if (notice.text == text && notice.durationMs == durationMs) return true;
    }
    return false;
  }
  // Answers the open "系统提示" box of that text with its button, as the user does.
  void dismiss(const std::wstring& text) {
    ui::Window* box = ops_ui::openTipBox(text);
    ASSERT_NE(box, nullptr) << ui::WideToUtf8(text);
    click(box->FindControl(L"btn_yes"));
    ASSERT_TRUE(runUntil([&] { return ops_ui::openTipBox(text) == nullptr; }));
  }
  static bool loading(UploadFileForm* form) { return form->FindControl(L"LoadingTips") != nullptr; }
};
