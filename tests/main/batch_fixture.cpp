/*
 * Drives the main window's batch commands and reads back what they leave behind: ticked devices,
 * recorded clicks, shown notices, open boxes and request bodies. SetUp empties the notice record,
 * so shown and wasShown start from nothing in each test. Clicks reach clicks_ only once
 * openBatchMain has set the reporter. The waiting helpers give up after five seconds and return
 * false, so callers must check the result.
 */
#include "batch_fixture.h"

#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/pad_info.h"
#include "login/notice_box.h"
#include "ops/ops_notices.h"
#include "platform/kit/components/menu_wnd.h"
#include "platform/kit/headless/driver.h"

namespace main_test {

void BatchTest::SetUp() {
  SessionListTest::SetUp();
  ops_ui::clearShownNotices();
}

void BatchTest::TearDown() {
  nim_comp::CMenuWnd::CloseAllMenus();
  SessionListTest::TearDown();
}

void BatchTest::openBatchMain() {
  openMain();
  main_->setClickReporter([this](const std::string& id) { clicks_.push_back(id); });
}

void BatchTest::tick(const std::vector<int>& ids) {
  auto tables = GlobalData::instance().devices();
  for (auto& [id, pad] : tables->padInfos) {
    // The map may hold null entries, which are skipped.
    if (pad) pad->selected = false;
  }
  for (int id : ids) {
    // An id the tables don't know is ignored, so the test then runs with fewer ticks and no
    // failure here.
    if (auto pad = tables->findPad(id)) pad->selected = true;
  }
}

std::vector<std::wstring> BatchTest::shown() const {
  std::vector<std::wstring> out;
  for (const auto& notice : ops_ui::shownNotices()) out.push_back(notice.text);
  return out;
}

bool BatchTest::wasShown(const std::wstring& text) const {
  for (const auto& t : shown()) {
    if (t == text) return true;
  }
  return false;
}

bool BatchTest::boxOpen(const std::wstring& text) { return ops_ui::openTipBox(text) != nullptr; }

bool BatchTest::press(const std::wstring& text, int button) {
  if (!runUntil([&] { return ops_ui::openTipBox(text) != nullptr; }, std::chrono::seconds(5))) return false;
  ui::Window* box = ops_ui::openTipBox(text);
  // 0 is yes, 1 is no, and any other value presses the close button.
  const wchar_t* name = button == 0 ? L"btn_yes" : button == 1 ? L"btn_no" : L"closebtn";
  ui::Control* control = box->FindControl(name);
  if (!control) return false;
  if (!ui::headless::Click(control)) return false;
  ui_->RunUntilIdle();
  return true;
}

std::vector<Json::Value> BatchTest::bodies(const std::string& path) const {
  std::vector<Json::Value> out;
  for (const auto& r : requests(api(path))) {
    Json::Value value;
    // The parse result is not checked: a malformed body still adds an entry, so indexes stay in
    // step with the requests.
    parseJsonString(r.body, value);
    out.push_back(value);
  }
  return out;
}

bool BatchTest::waitFor(const std::string& path, int n) {
  // n is a total, not an increment: earlier requests on the path count too.
  return runUntil([&] { return count(api(path)) >= n; }, std::chrono::seconds(5));
}

nim_comp::CMenuWnd* BatchTest::menu(const std::wstring& text) {
  return dynamic_cast<nim_comp::CMenuWnd*>(ui::Window::FindTopWindow(L"MenuWnd", text));
}

int BatchTest::loginToasts(const std::wstring& text) const {
  int n = 0;
  for (const auto& notice : login_ui::openNotices()) n += notice.text == text ? 1 : 0;
  return n;
}

}  // namespace main_test
