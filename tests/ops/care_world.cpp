/*
 * Gives the care window tests a common world on top of OpsWorld: phones placed in the local
 * service's state, windows driven by control name, and access to the requests, notices and events
 * that result. SetUp removes the authorisations of user 10001 from the fixture, so a test sees
 * just those it adds through addAuthorisedPhone. Input helpers drain the message loop before they
 * return, but answers from the service arrive later and must be awaited with runUntil. Events are
 * collected through bus subscriptions that last from SetUp to TearDown.
 */
#include "care_world.h"

#include <mutex>

#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/text_encoding.h"
#include "ops/ops_notices.h"
#include "platform/kit/headless/driver.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/windows_manager.h"

namespace ops_test {

// Held by shared pointer, because the bus callbacks keep a copy and may outlive the fixture's own.
// The lock covers the posted names; the subscriptions are touched only by SetUp and TearDown.
struct CareWorld::Events {
  std::mutex lock;
  std::vector<std::string> posted;
  std::vector<std::pair<std::string, int>> subscriptions;
};

void CareWorld::SetUp() {
  OpsWorld::SetUp();
  ops_ui::clearShownNotices();
  GlobalData::instance().commonConfig() = std::make_unique<CommonConfigInfo>();
  // The tests' own authorisations only: the fixture's are taken back.
  auto guard = service_->context().state().lock();
  // User 10001 is also the owner given to phones added below, so leftover authorisations would mix
  // with a test's own rows and counts.
  for (auto& phone : service_->context().state().fixture()["phones"]) {
    if (phone["userId"].asInt64() == 10001) phone.removeMember("authorizedUserId");
  }
  events_ = std::make_shared<Events>();
  for (const char* name : {"EVENT_REQ_PADINFOLIST", "EVENT_REFRESH_AUTHORIZATION_MANAGEMENT"}) {
    // The callback captures this local copy and not the fixture, so it does not depend on the
    // fixture's lifetime. Both events write to one list, which keeps their order relative to each
    // other.
    auto events = events_;
    const std::string event = name;
    events_->subscriptions.emplace_back(event, EventBus<>::instance().subscribe(event, [events, event] {
      std::lock_guard<std::mutex> guard(events->lock);
      events->posted.push_back(event);
    }));
  }
}

void CareWorld::TearDown() {
  GlobalData::instance().commonConfig().reset();
  // The bus is a single instance shared by the tests, so subscriptions left behind would go on
  // receiving later tests' events.
  for (const auto& [name, id] : events_->subscriptions) EventBus<>::instance().unsubscribe(name, id);
  OpsWorld::TearDown();
}

void CareWorld::click(ui::Window* window, const wchar_t* name) {
  ui::Control* control = window->FindControl(name);
  // A failed ASSERT leaves this helper only; the calling test continues with the failure recorded.
  ASSERT_NE(control, nullptr) << utils::wideToUtf8(name);
  control->SendEvent(ui::kEventClick);
  ui_->RunUntilIdle();
}

void CareWorld::setText(ui::Window* window, const wchar_t* name, const std::wstring& value) {
  auto* edit = dynamic_cast<ui::RichEdit*>(window->FindControl(name));
  ASSERT_NE(edit, nullptr) << utils::wideToUtf8(name);
  edit->SetText(value);
  ui_->RunUntilIdle();
}

// A missing label gives a marker text, so it cannot be mistaken for an empty one.
std::wstring CareWorld::text(ui::Window* window, const wchar_t* name) const {
  auto* label = dynamic_cast<ui::Label*>(window->FindControl(name));
  return label ? label->GetText() : L"<missing>";
}

void CareWorld::tick(ui::Window* window, const wchar_t* name, bool ticked) {
  auto* box = dynamic_cast<ui::CheckBox*>(window->FindControl(name));
  ASSERT_NE(box, nullptr) << utils::wideToUtf8(name);
  box->Selected(ticked, true);
  ui_->RunUntilIdle();
}

// The path is the full one, and a later call for the same path takes over from the earlier, which
// lets a test try several bodies in a loop.
void CareWorld::answerWith(const std::string& path, const std::string& body) {
  service::Switch s;
  s.body = body;
  service_->context().switches().set(path, s);
}

bool CareWorld::boxOpen(const std::wstring& value) { return ops_ui::openTipBox(value) != nullptr; }

// Waits for the box before pressing, so callers need no wait of their own. It returns false if the
// box does not appear or lacks the button; an answer other than Yes or No presses the close
// button.
bool CareWorld::answerBox(const std::wstring& value, nim_comp::MsgBoxRet answer) {
  if (!runUntil([&] { return boxOpen(value); })) return false;
  ui::Window* box = ops_ui::openTipBox(value);
  const wchar_t* button = answer == nim_comp::kMsgBtnYes ? L"btn_yes" : answer == nim_comp::kMsgBtnNo ? L"btn_no" : L"closebtn";
  ui::Control* control = box->FindControl(button);
  if (!control) return false;
  control->SendEvent(ui::kEventClick);
  ui_->RunUntilIdle();
  return true;
}

std::vector<std::wstring> CareWorld::notices() const {
  std::vector<std::wstring> out;
  for (const auto& n : ops_ui::shownNotices()) out.push_back(n.text);
  return out;
}

bool CareWorld::noticed(const std::wstring& value) const {
  for (const auto& n : notices()) {
    if (n == value) return true;
  }
  return false;
}

// A body that does not parse still adds an entry, so positions and counts match the recorded
// requests.
std::vector<Json::Value> CareWorld::bodies(const std::string& pathEnd) const {
  std::vector<Json::Value> out;
  for (const auto& r : requests(pathEnd)) {
    Json::Value value;
    parseJsonString(r.body, value);
    out.push_back(value);
  }
  return out;
}

std::vector<ui::Window*> CareWorld::windows(const std::wstring& className) {
  std::vector<ui::Window*> out;
  for (auto* w : nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(className)) out.push_back(w);
  return out;
}

// With several windows of one class open, the last in the manager's list is returned, and null
// when there is none.
ui::Window* CareWorld::window(const std::wstring& className) {
  auto all = windows(className);
  return all.empty() ? nullptr : all.back();
}

void CareWorld::addAuthorisedPhone(int id, const std::string& name, const std::string& holderPhone,
                                   std::int64_t authorisedMinutes, std::int64_t signMinutes) {
  // Half a minute more, so that the whole minutes the service counts hold while the test runs.
  const std::int64_t now = care().nowMs() + 30000;
  auto guard = service_->context().state().lock();
  Json::Value phone(Json::objectValue);
  phone["equipmentId"] = id;
  phone["userId"] = Json::Int64(10001);
  phone["groupId"] = 1;
  phone["padCode"] = "AU" + std::to_string(id);
  phone["padName"] = name;
  phone["supplierType"] = "2";
  phone["status"] = 1;
  phone["cvmStatus"] = 100;
  phone["authorizedUserId"] = "10003";
  phone["authorizedUserPhone"] = holderPhone;
  // For 100 minutes the end lies 6,030,000 ms ahead, so for the next 30 seconds at least 100 whole
  // minutes remain.
  phone["authorizedExpirationTimeTamp"] = Json::Int64(now + authorisedMinutes * 60000);
  phone["signExpirationTimeTamp"] = Json::Int64(now + signMinutes * 60000);
  service_->context().state().fixture()["phones"].append(phone);
}

// Sets no authorisation fields, so the phone belongs to user 10001 without being lent to anybody.
void CareWorld::addClonePhone(int id, const std::string& supplierType, bool clone, int status) {
  auto guard = service_->context().state().lock();
  Json::Value phone(Json::objectValue);
  phone["equipmentId"] = id;
  phone["userId"] = Json::Int64(10001);
  phone["groupId"] = 1;
  phone["padCode"] = "CL00" + std::to_string(id);
  phone["padName"] = "Phone " + std::to_string(id);
  phone["supplierType"] = supplierType;
  phone["status"] = status;
  phone["cvmStatus"] = 100;
  phone["clone"] = clone;
  service_->context().state().fixture()["phones"].append(phone);
}

// Returns a copy made under the lock, so the caller can compare it while further events are still
// being recorded.
std::vector<std::string> CareWorld::events() const {
  std::lock_guard<std::mutex> guard(events_->lock);
  return events_->posted;
}

}  // namespace ops_test
