// The batch one-click new device with its confirmations (the flagged devices apart, in their
// own window) and the gate before the batch region change, against the local service.
#include <algorithm>

#include "core/global_data.h"
#include "core/json_utils.h"
#include "main_fixture.h"
#include "ops/ops_notices.h"
#include "ops/re_new_msg_form.h"
#include "platform/kit/components/skinned_msg_box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"

namespace main_test {
namespace {

using namespace std::chrono_literals;

// Opens the main window for every test, then steps through the exchange: tick devices, run the
// command, answer the box or the flagged window, and compare the pad codes the service received.
class BatchNewDevice : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    ops_ui::clearShownNotices();
    openMain();
  }
  static void tick(std::initializer_list<int> ids) {
    auto tables = GlobalData::instance().devices();
    for (auto& [id, pad] : tables->padInfos) {
      // Sets the flag both ways, so ticks left by an earlier step are removed.
      if (pad) pad->selected = std::find(ids.begin(), ids.end(), id) != ids.end();
    }
  }
  // The device must exist; findPad's result is dereferenced unchecked here and in codeOf.
  static bool ticked(int id) { return GlobalData::instance().devices()->findPad(id)->selected; }
  static std::string codeOf(int id) { return GlobalData::instance().devices()->findPad(id)->padCode; }
  // The ids in the order the list shows them.
  static std::vector<int> inShownOrder(std::vector<int> ids) {
    // Sorts by position in the shown list. If the list shows 231 before 221, then {221, 231}
    // becomes {231, 221}. An id that isn't shown gets the end position and sorts last.
    const auto& shown = GlobalData::instance().shownPadIds();
    std::sort(ids.begin(), ids.end(), [&](int a, int b) {
      return std::find(shown.begin(), shown.end(), a) < std::find(shown.begin(), shown.end(), b);
    });
    return ids;
  }
  // The pad-code lists the service received, oldest first.
  std::vector<std::vector<std::string>> sentPadCodes() {
    // Rebuilt from all requests on each call, so the result grows through a test, and back() is
    // the latest request. The order of codes within a request is kept, because the tests compare
    // it too.
    std::vector<std::vector<std::string>> all;
    for (const auto& r : requests(api("/volcano/batchNewEquipment"))) {
      Json::Value body;
      EXPECT_TRUE(parseJsonString(r.body, body));
      std::vector<std::string> codes;
      for (const auto& c : jsonMember(body, "padCodes")) codes.push_back(c.asString());
      all.push_back(codes);
    }
    return all;
  }
  std::vector<std::string> codesOf(const std::vector<int>& ids) {
    std::vector<std::string> codes;
    for (int id : ids) codes.push_back(codeOf(id));
    return codes;
  }
  static std::wstring lastNotice() {
    const auto& shown = ops_ui::shownNotices();
    // Empty when nothing has been shown yet, so it can be polled before the first notice.
    return shown.empty() ? L"" : shown.back().text;
  }
  static ReNewMsgForm* flaggedWindow() {
    // Null when the window isn't open, which is how the tests check that it closed.
    return dynamic_cast<ReNewMsgForm*>(
        nim_comp::WindowsManager::GetInstance()->GetWindow(ReNewMsgForm::kClassName, ReNewMsgForm::kClassName));
  }
  void click(ui::Window* window, const wchar_t* name) {
    ui::Control* control = window->FindControl(name);
    // A failure here returns from the helper only, not from the test.
    ASSERT_NE(control, nullptr);
    control->SendEvent(ui::kEventClick);
    ui_->RunUntilIdle();
  }
  void answerBox(const std::wstring& text, nim_comp::MsgBoxRet result) {
    auto* box = dynamic_cast<nim_comp::MsgBox*>(ops_ui::openTipBox(text));
    ASSERT_NE(box, nullptr);
    // Finishes the box with the given result directly, without going through its buttons.
    box->finishWithResult(result);
    ui_->RunUntilIdle();
  }
  // Waits for exactly n requests since the test began, not for n more.
  bool waitSent(std::size_t n) { return runUntil([&] { return sentPadCodes().size() == n; }); }
};

TEST_F(BatchNewDevice, EntryRefusals) {
  struct Case {
    std::vector<int> ticks;
    std::wstring text;
    int durationMs;  // 0: a box
  };
  // The last case pairs a stopped device with a flagged one: the stopped one must refuse the
  // command before the flagged window can open.
  const Case cases[] = {
      {{}, L"至少选中一个以上的设备", 0},
      {{101, 209}, L"选择的设备包含已封禁的设备，请更改选择设备后重试", 2000},  // 209 banned
      {{241, 221}, L"您选择的设备中包含已关机设备，请重新选择", 0},             // 241 stopped, 221 flagged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ui::WideToUtf8(c.text));
    ops_ui::clearShownNotices();
    {
      auto tables = GlobalData::instance().devices();
      // Repeats what tick does, because tick takes an initializer list and the cases hold vectors.
      for (auto& [id, pad] : tables->padInfos) {
        if (pad) pad->selected = std::find(c.ticks.begin(), c.ticks.end(), id) != c.ticks.end();
      }
    }
    // The handler returns true even when it refuses.
    EXPECT_TRUE(main_->onBatchOneClickNewDeviceClick());
    ui_->RunUntilIdle();
    // Exactly one notice: the command stops at its first refusal.
    ASSERT_EQ(ops_ui::shownNotices().size(), 1u);
    EXPECT_EQ(ops_ui::shownNotices()[0].text, c.text);
    EXPECT_EQ(ops_ui::shownNotices()[0].durationMs, c.durationMs);
    EXPECT_EQ(flaggedWindow(), nullptr);
  }
  EXPECT_TRUE(sentPadCodes().empty());
}

TEST_F(BatchNewDevice, UnflaggedDevicesAreAskedOnceAndOnlyTheFirstButtonSends) {
  tick({101, 201, 226});
  // The number in the question is the count of ticked devices, three here.
  const std::wstring question = L"是否对这3台设备一键新机？";
  main_->onBatchOneClickNewDeviceClick();
  ui_->RunUntilIdle();
  auto* box = dynamic_cast<nim_comp::MsgBox*>(ops_ui::openTipBox(question));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(ui::findControl<ui::Label>(box, L"title")->GetText(), L"系统提示");
  EXPECT_EQ(ui::findControl<ui::Button>(box, L"btn_yes")->GetText(),
            ui::MutiLanguage::GetInstance()->GetStringViaID(L"STRING_OK"));
  answerBox(question, nim_comp::kMsgBtnNo);
  // Gives a wrongly sent request time to arrive before the count is checked.
  advance(100ms);
  EXPECT_TRUE(sentPadCodes().empty());

  main_->onBatchOneClickNewDeviceClick();
  ui_->RunUntilIdle();
  // Taken before the answer, so the single list refresh that follows the accepted request shows as
  // one more.
  const int lists = count(api("/userEquipment/list"));
  answerBox(question, nim_comp::kMsgBtnYes);
  ASSERT_TRUE(waitSent(1));
  // The codes go out in the order of the list, whatever the order of ticking.
  EXPECT_EQ(sentPadCodes()[0], codesOf(inShownOrder({101, 201, 226})));
  EXPECT_TRUE(runUntil([&] { return count(api("/userEquipment/list")) == lists + 1; }));
}

TEST_F(BatchNewDevice, FlaggedDevicesAreListedApartAndCanBeDropped) {
  // The flagged window names the devices in list order, so the expected text is built from the
  // sorted ids.
  const std::vector<int> flagged = inShownOrder({221, 231});
  struct Case {
    const wchar_t* button;
    std::vector<int> sent;
    bool flaggedStayTicked;
  };
  // Dropping sends 101 alone and unticks the flagged pair; continuing sends all three and leaves
  // the ticks alone.
  const Case cases[] = {
      {L"btn_delete_continue", {101}, false},
      {L"btn_continue", inShownOrder({101, 221, 231}), true},
  };
  // The received requests add up over both cases, so the wait is for a total of 1 and then 2.
  std::size_t requestsSoFar = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(ui::WideToUtf8(c.button));
    // Ticked anew in each round, since the first one leaves 221 and 231 unticked.
    tick({101, 221, 231});
    main_->onBatchOneClickNewDeviceClick();
    ui_->RunUntilIdle();
    ReNewMsgForm* form = flaggedWindow();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(ui::findControl<ui::Label>(form, L"label_prompt")->GetText(), L"已选设备中，有2台一键新机后会");
    EXPECT_EQ(ui::findControl<ui::Label>(form, L"rich_content")->GetText(),
              L"设备名称(00000000" + std::to_wstring(flagged[0]) + L")\r\n设备名称(00000000" +
                  std::to_wstring(flagged[1]) + L")");
    // The flagged window is modal: the main window is disabled while it is open and must be
    // enabled again once it has gone.
    EXPECT_FALSE(main_->IsWindowEnabled());
    click(form, c.button);
    ASSERT_TRUE(waitSent(++requestsSoFar));
    EXPECT_EQ(sentPadCodes().back(), codesOf(c.sent));
    EXPECT_EQ(ticked(221), c.flaggedStayTicked);
    EXPECT_EQ(ticked(231), c.flaggedStayTicked);
    EXPECT_TRUE(ticked(101));
    EXPECT_EQ(flaggedWindow(), nullptr);
    EXPECT_TRUE(main_->IsWindowEnabled());
  }
}

TEST_F(BatchNewDevice, DroppingEveryDeviceUnticksThemAndSendsNothing) {
  tick({221, 231});
  main_->onBatchOneClickNewDeviceClick();
  ui_->RunUntilIdle();
  ASSERT_NE(flaggedWindow(), nullptr);
  // With only flagged devices ticked, dropping them leaves nothing to send, and no request with an
  // empty list may go out.
  click(flaggedWindow(), L"btn_delete_continue");
  advance(100ms);
  EXPECT_FALSE(ticked(221));
  EXPECT_FALSE(ticked(231));
  EXPECT_TRUE(sentPadCodes().empty());
}

TEST_F(BatchNewDevice, AServerFailureShowsTheServersMessage) {
  answer(api("/volcano/batchNewEquipment"), R"({"code":500,"msg":"新机资源不足"})");
  tick({101});
  main_->onBatchOneClickNewDeviceClick();
  ui_->RunUntilIdle();
  answerBox(L"是否对这1台设备一键新机？", nim_comp::kMsgBtnYes);
  // The service's own message is shown unchanged, and in a box that stays open.
  ASSERT_TRUE(runUntil([&] { return lastNotice() == L"新机资源不足"; }));
  EXPECT_NE(ops_ui::openTipBox(L"新机资源不足"), nullptr);
}

TEST_F(BatchNewDevice, TheRegionWindowOpensOnlyWhenTheZoneListAnswers) {
  auto regionOpen = [] {
    return nim_comp::WindowsManager::GetInstance()->GetWindow(L"BatchChangeRegionForm", L"BatchChangeRegionForm") !=
           nullptr;
  };
  // With nothing ticked the command ends before asking for zones, so the request count stays at 0.
  tick({});
  EXPECT_TRUE(main_->onBatchChangeRegionClick());
  ui_->RunUntilIdle();
  EXPECT_EQ(lastNotice(), L"至少选中一个以上的设备");
  EXPECT_EQ(count(api("/userEquipment/getBatchZoneChangeZoneList")), 0);

  // A failed zone query shows the service's message and must not open the region window.
  answer(api("/userEquipment/getBatchZoneChangeZoneList"), R"({"code":500,"msg":"区域查询失败"})");
  tick({101, 201});
  main_->onBatchChangeRegionClick();
  ASSERT_TRUE(runUntil([&] { return lastNotice() == L"区域查询失败"; }));
  EXPECT_FALSE(regionOpen());
  Json::Value body;
  // The attempt without ticks sent nothing, so the first request belongs to this attempt.
  ASSERT_TRUE(parseJsonString(requests(api("/userEquipment/getBatchZoneChangeZoneList"))[0].body, body));
  std::vector<int> ids;
  for (const auto& id : body["equipmentIdList"]) ids.push_back(id.asInt());
  EXPECT_EQ(ids, inShownOrder({101, 201}));

  // Puts the ordinary answer back. The two devices are still ticked, so the same command now gets
  // its zones and opens the window.
  clearSwitch(api("/userEquipment/getBatchZoneChangeZoneList"));
  main_->onBatchChangeRegionClick();
  ASSERT_TRUE(runUntil(regionOpen));
}

class ReNewMsgFormTest : public MainWindowTest {
 protected:
  // Shows the window with no owner and no main window, and collects each callback in answers_ as a
  // pair of result and flag.
  ReNewMsgForm* show(const std::wstring& list, int count) {
    return ReNewMsgForm::ShowOver(nullptr,
                                  [this](nim_comp::MsgBoxRet result, bool flag) { answers_.emplace_back(result, flag); },
                                  list, count);
  }
  std::vector<std::pair<nim_comp::MsgBoxRet, bool>> answers_;
};

using ReNewMsgForm = ReNewMsgFormTest;

// From here on the plain name ReNewMsgForm means the test fixture, so the window class has to be
// written with a leading ::.
TEST_F(ReNewMsgForm, EachButtonAnswersOnceAndClosesTheFrameAnswersNothing) {
  struct Case {
    const wchar_t* button;  // nullptr: closed by its frame
    std::vector<std::pair<nim_comp::MsgBoxRet, bool>> answers;
  };
  const Case cases[] = {
      {L"btn_delete_continue", {{nim_comp::kMsgBtnYes, true}}},
      {L"btn_continue", {{nim_comp::kMsgBtnNo, true}}},
      {nullptr, {}},
  };
  for (const Case& c : cases) {
    // The cases share one fixture object, so answers of the previous window are removed first.
    answers_.clear();
    ::ReNewMsgForm* form = show(L"设备名称(00000012345)", 3);
    // Expires when the window is destroyed, which lets the test wait for that without touching the
    // form pointer.
    auto alive = form->GetWeakFlag();
    EXPECT_EQ(ui::findControl<ui::Label>(form, L"label_prompt")->GetText(), L"已选设备中，有3台一键新机后会");
    EXPECT_EQ(ui::findControl<ui::Label>(form, L"rich_content")->GetText(), L"设备名称(00000012345)");
    if (c.button) {
      ui::Control* button = form->FindControl(c.button);
      button->SendEvent(ui::kEventClick);
      // The second click must not call back again: answers_ still has to hold a single pair.
      button->SendEvent(ui::kEventClick);
    } else {
      // Closing by the frame is no choice, so the callback must not run at all.
      form->PostMessage(WM_CLOSE);
    }
    ASSERT_TRUE(runUntil([&] { return alive.expired(); }));
    EXPECT_EQ(answers_, c.answers);
  }
}

TEST_F(ReNewMsgForm, AnEmptyListLeavesTheContentEmpty) {
  ::ReNewMsgForm* form = show(L"", 0);
  // Neither an empty list nor a count of 0 is refused by the window; the prompt simply shows 0.
  EXPECT_TRUE(ui::findControl<ui::Label>(form, L"rich_content")->GetText().empty());
  EXPECT_EQ(ui::findControl<ui::Label>(form, L"label_prompt")->GetText(), L"已选设备中，有0台一键新机后会");
}

}  // namespace
}  // namespace main_test
