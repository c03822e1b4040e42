// The send-files dialog: ticking files, the 20-file limit, and dispatches of install tasks to
// the selected devices with their progress, against the local service.
#include <gtest/gtest.h>

#include "upload_dialog_fixture.h"

namespace {

using UploadFileForm = UploadDialogTest;

// Collects the progress notices in the order shown. rfind with position 0 matches at the start
// only, and the duration is appended, so "…40%/1000" checks text and milliseconds in one
// comparison.
std::vector<std::wstring> progressToasts() {
  std::vector<std::wstring> out;
  for (const auto& notice : ops_ui::shownNotices()) {
    if (notice.text.rfind(L"已经完成发送任务", 0) == 0) out.push_back(notice.text + L"/" + std::to_wstring(notice.durationMs));
  }
  return out;
}

// Three files for 250 devices make 750 tasks, sent as 100, 100 and 50 devices: 300, 300 and 150
// tasks. Progress follows the order of the replies: 300 of 750 is 40%, 600 is 80%, while a first
// reply of 150 gives 20% and then 450 gives 60%. The closing 100% comes twice, the second time for
// 2000 ms.
TEST_F(UploadFileForm, ThreeFilesToTwoHundredFiftyDevicesGoOutInHundreds) {
  struct Case {
    const char* order;
    std::vector<std::wstring> toasts;
  } cases[] = {
      {R"({"taskCounts":[300,300,150],"gapMs":150})",
       {L"已经完成发送任务 40%/1000", L"已经完成发送任务 80%/1000", L"已经完成发送任务 100%/1000",
        L"已经完成发送任务 100%/2000"}},
      {R"({"taskCounts":[150,300,300],"gapMs":150})",
       {L"已经完成发送任务 20%/1000", L"已经完成发送任务 60%/1000", L"已经完成发送任务 100%/1000",
        L"已经完成发送任务 100%/2000"}},
  };
  seedFiles(3);
  selectDevices(250);
  auto* form = openDialog(3);
  for (auto* tile : tiles(form)) click(tile);
  EXPECT_EQ(text(form, L"label_selected_file_count"), L"已选择 3/20");
  int dispatches = 0;
  // Both rounds use the same dialog without ticking again, so the ticks must outlast a dispatch.
  for (const Case& c : cases) {
    testPut("/_test/pad-tasks/order", c.order);
    ops_ui::clearShownNotices();
    click(form->FindControl(L"btn_ok"));
    ++dispatches;
    ASSERT_TRUE(runUntil([&] { return progressToasts().size() == c.toasts.size(); })) << c.order;
    EXPECT_EQ(progressToasts(), c.toasts) << c.order;
    EXPECT_FALSE(loading(form));
  }
  const Json::Value requests = testGet("/_test/pad-tasks")["requests"];
  // Two dispatches of three batches each. The second click waits for the first round's toasts, so
  // requests 0 to 2 belong to the first dispatch.
  ASSERT_EQ(requests.size(), 6u);
  std::vector<int> sizes;
  for (Json::ArrayIndex i = 0; i < 3; ++i) sizes.push_back(static_cast<int>(requests[i].size()));
  // The batches may reach the service in any order, so their sizes are sorted before the
  // comparison.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<int>{150, 300, 300}));
  // Every device gets every file, its id a number.
  std::set<std::pair<std::int64_t, std::int64_t>> pairs;
  for (Json::ArrayIndex i = 0; i < 3; ++i) {
    for (const auto& task : requests[i]) {
      EXPECT_TRUE(task["equipmentId"].isInt());
      EXPECT_EQ(task["padCode"].asString(), "PC" + std::to_string(task["equipmentId"].asInt()));
      EXPECT_EQ(task["taskType"].asInt(), 10000);
      Json::Value content;
      // taskContent is JSON text inside the JSON task, so it needs a parse of its own.
      ASSERT_TRUE(parseJsonString(task["taskContent"].asString(), content));
      pairs.insert({task["equipmentId"].asInt64(), content["fileId"].asInt64()});
    }
  }
  // The set drops repeats, so 750 different pairs out of 750 tasks mean that none is missing or
  // doubled. The first pair is the lowest device with its lowest file id.
  EXPECT_EQ(pairs.size(), 750u);
  EXPECT_EQ(pairs.begin()->second, 5000000001LL);
  EXPECT_EQ(dispatches, 2);
}

TEST_F(UploadFileForm, TheTwentyFirstTickIsTakenBack) {
  seedFiles(21);
  selectDevices(1);
  auto* form = openDialog(21);
  auto all = tiles(form);
  ASSERT_EQ(all.size(), 21u);
  // The first 20 clicks tick their tiles; the last must leave the tile, its record, its border and
  // the count as they were.
  for (auto* tile : all) click(tile);
  EXPECT_EQ(text(form, L"label_selected_file_count"), L"已选择 20/20");
  EXPECT_FALSE(all.back()->IsSelected());
  EXPECT_FALSE(all.back()->file()->selected);
  EXPECT_EQ(all.back()->GetBorderColor(), L"qv_main_border");
  EXPECT_TRUE(all.front()->IsSelected());
  EXPECT_EQ(shownTexts(), std::vector<std::wstring>{L"已达到单次安装数量限制20"});
  // Unticking one makes room again.
  dismiss(L"已达到单次安装数量限制20");
  // The count goes from 20 to 19 here, and the next click brings it back to 20.
  click(all.front());
  click(all.back());
  EXPECT_TRUE(all.back()->IsSelected());
  EXPECT_EQ(text(form, L"label_selected_file_count"), L"已选择 20/20");
}

// Each case lacks one condition for sending. In the third the device is selected but not in
// shownPadIds, and that counts as no device.
TEST_F(UploadFileForm, NothingIsSentWithoutATickedFileAndASelectedDevice) {
  struct Case {
    const char* name;
    bool tickFile;
    int devices;
    bool shown;
  } cases[] = {
      {"no file ticked", false, 3, true},
      {"no device selected", true, 0, true},
      {"the selected device is hidden by the list filter", true, 1, false},
  };
  seedFiles(2);
  for (const Case& c : cases) {
    selectDevices(c.devices, 1001, c.shown);
    auto* form = openDialog(2);
    if (c.tickFile) click(tiles(form).front());
    ops_ui::clearShownNotices();
    click(form->FindControl(L"btn_ok"));
    EXPECT_TRUE(shown(L"暂无选中的文件或设备，无需发送任务", 2000)) << c.name;
    // Each round closes its dialog, so the next one starts with no tile ticked.
    nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
    ui_->RunUntilIdle();
  }
  // The counter covers the whole test, so one check after the loop speaks for all three cases.
  EXPECT_EQ(count(api("/padTask/addPadTaskByJiGuang")), 0);
}

// One file for 150 devices makes batches of 100 and 50 tasks, and the service refuses the one of
// 50. 100 of 150 is 66.67%, shown cut down to 66%.
TEST_F(UploadFileForm, AFailedBatchShowsItsMessageAndTheNextDispatchStartsFromZero) {
  seedFiles(1);
  selectDevices(150);
  auto* form = openDialog(1);
  click(tiles(form).front());
  testPut("/_test/pad-tasks/order", R"({"taskCounts":[100,50],"gapMs":150,"refuse":[50]})");
  click(form->FindControl(L"btn_ok"));
  ASSERT_TRUE(runUntil([&] { return shown(L"发送失败", 0); }));
  EXPECT_EQ(progressToasts(), std::vector<std::wstring>{L"已经完成发送任务 66%/1000"});
  EXPECT_FALSE(loading(form));
  dismiss(L"发送失败");

  // The devices change under the open dialog, and the next click must use the new 200. Starting
  // from zero, the first reply gives 100 of 200, or 50%; with the earlier 100 still counted it
  // would read 100%.
  selectDevices(200);
  testPut("/_test/pad-tasks/order", R"({"taskCounts":[100,100],"gapMs":150})");
  ops_ui::clearShownNotices();
  click(form->FindControl(L"btn_ok"));
  ASSERT_TRUE(runUntil([&] { return progressToasts().size() == 3u; }));
  EXPECT_EQ(progressToasts(), (std::vector<std::wstring>{L"已经完成发送任务 50%/1000", L"已经完成发送任务 100%/1000",
                                                         L"已经完成发送任务 100%/2000"}));
  EXPECT_FALSE(loading(form));
}

TEST_F(UploadFileForm, AFailedFileListShowsTheServersMessage) {
  // The answer is set before the dialog opens because opening it is what requests the list.
  answer(api("/cloudFile/selectFilesByUserId"), R"({"code":500,"msg":"列表不可用"})");
  openDialog(0);
  EXPECT_TRUE(shown(L"列表不可用", 0));
}

}  // namespace
