// The authorisation management window and the two renewal windows against the local service.
#include <gtest/gtest.h>

#include <optional>

#include "care_world.h"
#include "core/event_bus.h"
#include "core/json_utils.h"
#include "core/pad_info.h"
#include "core/text_encoding.h"
#include "ops/ops_notices.h"
#include "ops/authorize_management_form.h"
#include "ops/batch_renewal_form.h"
#include "ops/renewal_form.h"
#include "ops/renewal_input.h"
#include "platform/kit/label.h"
#include "platform/kit/scroll_box.h"

namespace {

using ops_test::CareWorld;
using namespace std::chrono_literals;

// Expected bodies are compared as parsed values, so the order of members in the text does not
// matter while the order of array elements does.
Json::Value json(const std::string& text) {
  Json::Value value;
  parseJsonString(text, value);
  return value;
}

// The fixture has the same name as the window it tests, and inside this namespace the plain name
// means the fixture. The window class is therefore written with a leading :: where it is created
// or returned.
class AuthorizeManagementForm : public CareWorld {
 protected:
  ::AuthorizeManagementForm* open() {
    const int asked = listRequests();
    auto* form = show(new ::AuthorizeManagementForm(*http_, apiBase()));
    // The window asks for its list once it is up: wait for that request's answer, not for a
    // window that has not asked yet.
    EXPECT_TRUE(runUntil([&] { return listRequests() > asked && !form->isLoading(); }));
    // gtest's fatal assertions need a function returning void, so the wait above is an EXPECT: on
    // a timeout the test is marked as failed but still goes on with the form.
    return form;
  }
  static ui::ListBox* rows(ui::Window* form) { return dynamic_cast<ui::ListBox*>(form->FindControl(L"authorize_management_tree")); }
  // The helpers below dereference the result unchecked, so the index must name a row that exists.
  static ui::Box* row(ui::Window* form, int i) { return dynamic_cast<ui::Box*>(rows(form)->GetItemAt(static_cast<std::size_t>(i))); }
  // A label missing from the row gives a marker text, so the comparison fails with a readable
  // value instead of a null dereference.
  static std::wstring rowText(ui::Window* form, int i, const wchar_t* name) {
    auto* label = dynamic_cast<ui::Label*>(row(form, i)->FindSubControl(name));
    return label ? label->GetText() : L"<missing>";
  }
  static bool rowTicked(ui::Window* form, int i) {
    return dynamic_cast<ui::CheckBox*>(row(form, i)->FindSubControl(L"chk_select"))->IsSelected();
  }
  void tickRow(ui::Window* form, int i, bool ticked) {
    dynamic_cast<ui::CheckBox*>(row(form, i)->FindSubControl(L"chk_select"))->Selected(ticked, true);
    ui_->RunUntilIdle();
  }
  void clickRow(ui::Window* form, int i, const wchar_t* name) {
    row(form, i)->FindSubControl(name)->SendEvent(ui::kEventClick);
    ui_->RunUntilIdle();
  }
  // The tests use this count as their progress mark. Opening the window accounts for one request
  // and a reload adds one, so a higher count together with a cleared isLoading() tells a fresh
  // answer from the old state.
  int listRequests() { return static_cast<int>(requests("/padmanage/padAuthorize/list").size()); }
};

// SetUp has taken back the fixture's authorisations and nothing is added here, so the service has
// no phone to list. Both buttons must refuse before a window opens: they leave their notices in
// click order and no batch window exists afterwards.
TEST_F(AuthorizeManagementForm, NoAuthorisedPhonesShowsTheEmptyStateAndTheBatchButtonsRefuse) {
  auto* form = open();
  EXPECT_FALSE(rows(form)->IsVisible());
  EXPECT_TRUE(form->FindControl(L"authorize_empty_state")->IsVisible());
  click(form, L"btn_batch_cancel");
  click(form, L"btn_batch_renewal");
  EXPECT_EQ(notices(), (std::vector<std::wstring>{L"请先选择要取消授权的设备", L"请先选择要续期的设备"}));
  EXPECT_EQ(window(L"BatchRenewalForm"), nullptr);
  ASSERT_EQ(bodies("/padmanage/padAuthorize/list").size(), 1u);
  EXPECT_EQ(bodies("/padmanage/padAuthorize/list")[0], Json::Value([] {
              Json::Value v(Json::objectValue);
              v[""] = "";
              return v;
            }()));
}

TEST_F(AuthorizeManagementForm, SearchFindsByIdAndEveryRowMasksTheAccount) {
  addAuthorisedPhone(123456, "授权一号", "13800000001", 100, 1540);
  addAuthorisedPhone(654321, "授权二号", "13800000001", 100, 1540);
  auto* form = open();
  ASSERT_EQ(rows(form)->GetCount(), 2);
  // The id is padded with zeros to eleven digits: 123456 becomes 00000123456.
  EXPECT_EQ(rowText(form, 0, L"label_authorize_management_id"), L"00000123456");
  EXPECT_EQ(rowText(form, 0, L"label_authorized_account"), L"138****0001");
  // 100 minutes are split into 0 days, 1 hour and 40 minutes.
  EXPECT_EQ(rowText(form, 0, L"label_authorize_remaining_time"), L"0天1小时40分钟");

  // "123" is part of 123456 but not of 654321, so matching on part of the id leaves the first
  // phone alone in the list.
  setText(form, L"edit_search", L"123");
  click(form, L"btn_search");
  ASSERT_EQ(rows(form)->GetCount(), 1);
  EXPECT_EQ(rowText(form, 0, L"label_authorize_management_name"), L"授权一号");
  EXPECT_EQ(rowText(form, 0, L"label_authorized_account"), L"138****0001");

  // Names are not searched: the text equals the first phone's name and still finds nothing. A
  // search without a match gives a notice and leaves the previous result of one row in place.
  setText(form, L"edit_search", L"授权一号");
  click(form, L"btn_search");
  EXPECT_TRUE(noticed(L"未找到匹配的设备"));
  EXPECT_EQ(rows(form)->GetCount(), 1);

  click(form, L"btn_reset");
  ASSERT_EQ(rows(form)->GetCount(), 2);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(rowText(form, i, L"label_authorized_account"), L"138****0001");
  EXPECT_EQ(listRequests(), 1);  // search and reset never ask the service
}

TEST_F(AuthorizeManagementForm, SelectAllTicksEveryRowUntilTheNextReload) {
  for (int id : {1, 2, 3}) addAuthorisedPhone(id, "P" + std::to_string(id), "13800000001", 10, 100);
  auto* form = open();
  tick(form, L"chk_select_all", true);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(rowTicked(form, i));
  // Unticking one row does not untick the select-all box. The box and the rows are cleared by the
  // reload below.
  tickRow(form, 1, false);
  EXPECT_TRUE(dynamic_cast<ui::CheckBox*>(form->FindControl(L"chk_select_all"))->IsSelected());
  form->loadAuthorizeList();
  // The wait watches only isLoading(), so it relies on the load having raised that flag before the
  // call returned.
  ASSERT_TRUE(runUntil([&] { return !form->isLoading(); }));
  EXPECT_FALSE(dynamic_cast<ui::CheckBox*>(form->FindControl(L"chk_select_all"))->IsSelected());
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(rowTicked(form, i));
}

TEST_F(AuthorizeManagementForm, RevokingFiveSendsOneRequestThenTellsAndReloads) {
  for (int id : {11, 12, 13, 14, 15}) addAuthorisedPhone(id, "P" + std::to_string(id), "13800000001", 10, 100);
  auto* form = open();
  tick(form, L"chk_select_all", true);
  click(form, L"btn_batch_cancel");
  ASSERT_TRUE(answerBox(L"确定要取消选中的 5 台设备的授权吗？", nim_comp::kMsgBtnYes));
  // The first list request came from opening the window, so the second is the reload that follows
  // the revocation.
  ASSERT_TRUE(runUntil([&] { return listRequests() == 2 && !form->isLoading(); }));
  const auto sent = bodies("/userEquipment/stopEquipmentAuthorize");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], json(R"({"equipmentIds":[11,12,13,14,15]})"));
  EXPECT_TRUE(noticed(L"批量取消授权成功"));
  EXPECT_EQ(padListRequests(), 1);
  // The five were the only authorised phones, so the reloaded list is empty.
  EXPECT_TRUE(form->FindControl(L"authorize_empty_state")->IsVisible());
}

// The question keeps the phone its row showed, whatever a reload in between put in that row.
TEST_F(AuthorizeManagementForm, ARevokeActsOnThePhoneItsRowShowedWhenAsked) {
  addAuthorisedPhone(21, "甲", "13800000001", 10, 100);
  addAuthorisedPhone(22, "乙", "13800000001", 10, 100);
  auto* form = open();
  ASSERT_EQ(rows(form)->GetCount(), 2);
  // Row 0 shows phone 21 at this moment, and the question opened from it must stay tied to 21.
  clickRow(form, 0, L"btn_revoke_authoriza");
  ASSERT_TRUE(runUntil([&] { return boxOpen(L"确认取消授权？取消授权后，被授权方将无法使用云机"); }));
  {
    // The guard lives only in this block, so the state is unlocked again before the reload is
    // asked for and awaited.
    auto guard = service_->context().state().lock();
    Json::Value& phones = service_->context().state().fixture()["phones"];
    Json::Value kept(Json::arrayValue), moved(Json::arrayValue);
    // Phone 21 moves behind the others, which keep their order: 21, 22 becomes 22, 21. The array
    // is replaced after both loops, so it is not changed while being walked.
    for (const auto& p : phones) (p["equipmentId"].asInt() == 21 ? moved : kept).append(p);
    for (const auto& p : moved) kept.append(p);
    phones = kept;
  }
  EventBus<>::instance().post("EVENT_REFRESH_AUTHORIZATION_MANAGEMENT");
  ASSERT_TRUE(runUntil([&] { return listRequests() == 2 && !form->isLoading(); }));
  // Confirms the setup: the row that showed 21 now holds 22, so a window that looked the row up
  // again on Yes would revoke the wrong phone.
  ASSERT_EQ(form->shownRecords()[0]->equipmentId, 22);
  ASSERT_TRUE(answerBox(L"确认取消授权？取消授权后，被授权方将无法使用云机", nim_comp::kMsgBtnYes));
  ASSERT_TRUE(runUntil([&] { return listRequests() == 3 && !form->isLoading(); }));
  EXPECT_EQ(bodies("/userEquipment/stopEquipmentAuthorize").at(0), json(R"({"equipmentIds":[21]})"));
  // Revoking from a single row does not show the notice of the batch button.
  EXPECT_FALSE(noticed(L"批量取消授权成功"));
  ASSERT_EQ(form->shownRecords().size(), 1u);
  EXPECT_EQ(form->shownRecords()[0]->equipmentId, 22);
}

TEST_F(AuthorizeManagementForm, RefusalsAndMalformedListsKeepTheRecords) {
  addAuthorisedPhone(31, "甲", "13800000001", 10, 100);
  auto* form = open();
  ASSERT_EQ(rows(form)->GetCount(), 1);
  // An answer is replaced by the full path, while recorded requests are looked up by the end of
  // it.
  const std::string path = "/quenvar/api/padmanage/padAuthorize/list";
  // The bodies run from text that is not JSON, through a wrong outer type and a data member that
  // is a string or an object, to a list whose record has members of the wrong types. Only the last
  // gives the window a list to show.
  const char* bodiesOfList[] = {"", "not json", "[]", R"({"code":200,"msg":"ok","data":"x"})",
                                R"({"code":200,"msg":"ok","data":{"equipmentId":1}})",
                                R"({"code":200,"msg":"ok","data":[{"equipmentId":"x","padName":5}]})"};
  for (const char* body : bodiesOfList) {
    answerWith(path, body);
    form->loadAuthorizeList();
    ASSERT_TRUE(runUntil([&] { return !form->isLoading(); })) << body;
  }
  // The last body was a list of one record of the wrong member types: read as absent.
  ASSERT_EQ(rows(form)->GetCount(), 1);
  // The id "x" counts as 0, which the padding turns into eleven zeros.
  EXPECT_EQ(rowText(form, 0, L"label_authorize_management_id"), L"00000000000");
  // A well-formed refusal shows the service's own message in a box, and the row from the previous
  // load stays.
  answerWith(path, R"({"code":500,"msg":"列表读取失败"})");
  form->loadAuthorizeList();
  ASSERT_TRUE(runUntil([&] { return boxOpen(L"列表读取失败"); }));
  EXPECT_EQ(rows(form)->GetCount(), 1);
}

class RenewalForm : public CareWorld {
 protected:
  // The two time texts are fixed and spell out 100 and 1540 minutes, the values the tests pass:
  // 1540 is 1 day, 1 hour and 40 minutes. Other arguments would leave texts and numbers in
  // disagreement.
  std::shared_ptr<PadInfo> record(int id, std::int64_t authorised, std::int64_t sign) {
    auto pad = std::make_shared<PadInfo>();
    pad->equipmentId = id;
    pad->padName = "续期云机";
    pad->authorizedUserPhone = "13800000001";
    pad->authorizedExpirationTime = "0天1小时40分钟";
    pad->signExpirationTime = "1天1小时40分钟";
    pad->authorizedExpirationTimeLong = authorised;
    pad->signExpirationTimeLong = sign;
    return pad;
  }
  // Sets all three inputs on each call, so nothing typed for an earlier case is left over.
  void fill(ui::Window* form, const std::wstring& days, const std::wstring& hours, bool agree) {
    setText(form, L"edit_days", days);
    setText(form, L"edit_hours", hours);
    tick(form, L"checkbox_agree", agree);
  }
  int extendRequests() { return static_cast<int>(requests("/padmanage/padAuthorize/extendAuthorizationTime").size()); }
};

TEST_F(RenewalForm, InputsAreReadAsTheUserMeantThem) {
  struct Case {
    const wchar_t* days;
    const wchar_t* hours;
    std::optional<std::int32_t> minutes;
  };
  // Days and hours are read as leading integers, text without one counts as 0, and the signed sum
  // decides: -1 day and 30 hours is -1440 + 1800 = 360, 2 days and -47 hours is 2880 - 2820 = 60,
  // and "2.5" days is 2 days, 2880. A sum of zero or one too large for the result gives no value.
  const Case cases[] = {
      {L"", L"", std::nullopt},       {L"0", L"0", std::nullopt},  {L"-1", L"30", 360},
      {L"2.5", L"", 2880},            {L"abc", L"2", 120},         {L"1", L"", 1440},
      {L"", L"5", 300},               {L"2", L"-47", 60},          {L" +3", L"x", 4320},
      {L"1491309", L"", std::nullopt},  // one day more than the request's integer holds
      {L"99999999999999999999", L"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(renewal::renewalMinutes(c.days, c.hours), c.minutes) << utils::wideToUtf8(c.days) << "/" << utils::wideToUtf8(c.hours);
  }
  // The largest whole number of days that fits: 1491308 * 1440 = 2147483520, which is 127 below
  // the 32-bit limit. One more day passes it.
  EXPECT_EQ(renewal::renewalMinutes(L"1491308", L""), 2147483520);
}

TEST_F(RenewalForm, RefusalsComeInTheirOrderAndNothingIsSent) {
  auto* form = show(new ::RenewalForm(record(123, 100, 1540), *http_, apiBase()));
  EXPECT_EQ(text(form, L"label_phone_number"), L"138****0001");
  EXPECT_EQ(text(form, L"label_device_name"), L"续期云机");
  struct Case {
    const wchar_t* days;
    const wchar_t* hours;
    bool agree;
    const wchar_t* toast;
  };
  // The first case breaks two rules and gets the agreement notice, which shows that check runs
  // first. In the fourth, 1 day and 1 hour is 1500 minutes, and 100 + 1500 = 1600 exceeds the 1540
  // left on the phone.
  const Case cases[] = {
      {L"", L"", false, L"请先同意昆瓦云手机授权协议"},
      {L"0", L"0", true, L"续期时间必须大于0小时"},
      {L"", L"", true, L"续期时间必须大于0小时"},
      {L"1", L"1", true, L"续期时间与授权剩余时长总时间不能大于云机剩余时长"},
      {L"99999", L"", true, L"续期时间与授权剩余时长总时间不能大于云机剩余时长"},
  };
  for (const Case& c : cases) {
    // The same window serves all cases, so earlier notices are dropped to compare one case at a
    // time.
    ops_ui::clearShownNotices();
    fill(form, c.days, c.hours, c.agree);
    click(form, L"btn_confirm");
    EXPECT_EQ(notices(), std::vector<std::wstring>{c.toast}) << utils::wideToUtf8(c.days);
  }
  EXPECT_EQ(extendRequests(), 0);
}

TEST_F(RenewalForm, AcceptedRenewalPostsBothEventsInOrderAndCloses) {
  // The service must hold the phone as authorised for the renewal to be accepted; the record given
  // to the window is a separate object.
  addAuthorisedPhone(123, "续期云机", "13800000001", 100, 1540);
  auto* form = show(new ::RenewalForm(record(123, 100, 1540), *http_, apiBase()));
  fill(form, L"1", L"", true);  // 100 + 1440 = 1540: allowed
  click(form, L"btn_confirm");
  ASSERT_TRUE(runUntil([&] { return window(L"RenewalForm") == nullptr; }));
  EXPECT_EQ(bodies("/padmanage/padAuthorize/extendAuthorizationTime").at(0), json(R"({"equipmentIds":[123],"minutes":1440})"));
  EXPECT_EQ(events(), (std::vector<std::string>{"EVENT_REQ_PADINFOLIST", "EVENT_REFRESH_AUTHORIZATION_MANAGEMENT"}));
}

TEST_F(RenewalForm, AConfirmWhileTheRequestIsUnderWaySendsNothing) {
  addAuthorisedPhone(123, "续期云机", "13800000001", 100, 1540);
  service::Switch slow;
  // The delay keeps the first request open, so the second click arrives before its answer.
  slow.delay = 400ms;
  service_->context().switches().set("/quenvar/api/padmanage/padAuthorize/extendAuthorizationTime", slow);
  auto* form = show(new ::RenewalForm(record(123, 100, 1540), *http_, apiBase()));
  fill(form, L"", L"2", true);
  click(form, L"btn_confirm");
  click(form, L"btn_confirm");
  ASSERT_TRUE(runUntil([&] { return window(L"RenewalForm") == nullptr; }));
  ASSERT_EQ(extendRequests(), 1);
  EXPECT_EQ(bodies("/padmanage/padAuthorize/extendAuthorizationTime")[0], json(R"({"equipmentIds":[123],"minutes":120})"));
}

TEST_F(RenewalForm, AServerRefusalKeepsTheWindowAndItsInput) {
  // Phone 999 was not added to the service, so the window's own checks pass and the refusal comes
  // from the service. The window stays open and neither recorded event is posted.
  auto* form = show(new ::RenewalForm(record(999, 100, 1540), *http_, apiBase()));
  fill(form, L"", L"2", true);
  click(form, L"btn_confirm");
  ASSERT_TRUE(runUntil([&] { return boxOpen(L"设备未授权"); }));
  EXPECT_NE(window(L"RenewalForm"), nullptr);
  EXPECT_TRUE(events().empty());
}

class BatchRenewalForm : public CareWorld {};

TEST_F(BatchRenewalForm, SendsTheOpenersDevicesInOrderWithTheMinutes) {
  // The ids are deliberately out of numeric order, so a request that sorted them would not match.
  for (int id : {43, 41, 42}) addAuthorisedPhone(id, "P", "13800000001", 10, 100000);
  struct Case {
    const wchar_t* days;
    const wchar_t* hours;
    int minutes;
  };
  const Case cases[] = {{L"1", L"", 1440}, {L"", L"5", 300}, {L"2", L"-47", 60}};
  for (const Case& c : cases) {
    auto* form = show(new ::BatchRenewalForm(*http_, apiBase()));
    EXPECT_EQ(text(form, L"label_device_count"), L"0");
    std::vector<std::shared_ptr<PadInfo>> devices;
    for (int id : {43, 41, 42}) {
      devices.push_back(std::make_shared<PadInfo>());
      devices.back()->equipmentId = id;
    }
    form->setDevices(devices);
    form->setDeviceCount(3);
    EXPECT_EQ(text(form, L"label_device_count"), L"3");
    setText(form, L"edit_days", c.days);
    setText(form, L"edit_hours", c.hours);
    tick(form, L"checkbox_agree", true);
    // Requests of earlier rounds stay recorded, so the count is taken first and exactly one more
    // is expected.
    const std::size_t before = bodies("/extendAuthorizationTime").size();
    click(form, L"btn_confirm");
    ASSERT_TRUE(runUntil([&] { return window(L"BatchRenewalForm") == nullptr; }));
    const auto sent = bodies("/extendAuthorizationTime");
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back(), json(R"({"equipmentIds":[43,41,42],"minutes":)" + std::to_string(c.minutes) + "}"));
  }
}

// The whole road: the management window opens the batch window with its ticked rows, and the
// renewal's success reloads its list with the new minutes.
TEST_F(BatchRenewalForm, ARenewalFromTheManagementWindowReloadsItsList) {
  addAuthorisedPhone(51, "甲", "13800000001", 60, 100000);
  addAuthorisedPhone(52, "乙", "13800000001", 60, 100000);
  auto* manager = show(new ::AuthorizeManagementForm(*http_, apiBase()));
  // isLoading() may also be false before the window has asked for its list, so the wait needs the
  // two records as well.
  ASSERT_TRUE(runUntil([&] { return !manager->isLoading() && manager->shownRecords().size() == 2; }));
  tick(manager, L"chk_select_all", true);
  click(manager, L"btn_batch_renewal");
  ui::Window* form = window(L"BatchRenewalForm");
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(text(form, L"label_device_count"), L"2");
  setText(form, L"edit_days", L"1");
  tick(form, L"checkbox_agree", true);
  click(form, L"btn_confirm");
  ASSERT_TRUE(runUntil([&] {
    return window(L"BatchRenewalForm") == nullptr && !manager->isLoading() &&
           requests("/padmanage/padAuthorize/list").size() == 2;
  }));
  ASSERT_EQ(manager->shownRecords().size(), 2u);
  // Both phones started with 60 minutes and one day adds 1440, so the reloaded records show 1500.
  for (const auto& record : manager->shownRecords()) EXPECT_EQ(record->authorizedExpirationTimeLong, 60 + 1440);
}

}  // namespace
