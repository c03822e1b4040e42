/*
 * Runs the macro tests against a service inside the test process and lets them read and click the
 * windows that open. Setup adds worker threads to the base world, starts the service and aims the
 * HTTP and upload managers at it. Test calls bypass those managers and talk to the service
 * directly, to seed its cloud list or read it back. Teardown closes the windows, ends the base
 * world with its threads, and then drops the managers and the service those threads could still be
 * using.
 */
#include "tests/macro/macro_list_fixture.h"

#include <httplib.h>

#include "core/global_data.h"
#include "core/json_utils.h"
#include "macrofile/macro_files.h"
#include "net/http_manager.h"
#include "net/upload_manager.h"
#include "platform/kit/box.h"
#include "platform/kit/headless/driver.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/window.h"
#include "tests/support/test_http_manager.h"

namespace macro_test {
namespace {

// Boxes carry their title as their window name.
ui::Window* openBox() {
  // With several boxes open the order of the titles decides: one titled 系统提示 is found before one
  // titled 导入提示.
  for (const wchar_t* title : {L"系统提示", L"错误", L"导入提示", L""}) {
    if (ui::Window* box = ui::Window::FindTopWindow(L"MsgBox", title)) return box;
  }
  return nullptr;
}

}  // namespace

void MacroListTest::SetUp() {
  MacroTest::SetUp();
  for (int id : {2, 3, 4, 5, 6, 7, 13, 14}) {
    // Joining the base fixture's list means its teardown ends these threads along with 1 and 20.
    workers_.push_back(std::make_unique<IdThread>(id));
    workers_.back()->Start();
  }
  service_ = std::make_unique<service::Service>();
  // A failure here leaves SetUp at once with http_ and uploads_ still null. The test body is
  // skipped, but TearDown still runs and has to cope with that.
  ASSERT_TRUE(service_->start());
  http_ = makeTestHttpManager(*service_, dir_ / "screenshots");
  UploadManagerOptions options;
  options.http = http_.get();
  options.apiBase = service_->apiBaseUrl();
  uploads_ = std::make_unique<UploadManager>(options);
  GlobalData::instance().updateUser([](UserInfo& u) {
    u.userId = 10001;
    u.token = "tok-10001-a1b2c3";
    u.mobilePhone = "13800000001";
  });
  GlobalData::instance().setTokenExpired(false);
  // Every test starts without macro files and run states of an earlier one.
  std::error_code ignored;
  std::filesystem::remove_all(macroRecordFolder(), ignored);
  std::filesystem::remove(macroStatePath(), ignored);
  GlobalData::instance().macroRecords().clear();
}

void MacroListTest::TearDown() {
  closeBoxes();
  // The macro windows are not in the registry, so the world's teardown does not see them.
  for (const wchar_t* name : {L"MacroRecordingLoopFrom", L"MacroRecordingRenameFrom", L"MacroRecordingSelectFrom",
                              L"MacroRecordingFrom"}) {
    while (ui::Window* window = ui::Window::FindTopWindow(name, name)) window->DestroyWindow();
  }
  while (ui::Window* toast = ui::Window::FindTopWindow(L"Toast", L"Toast")) toast->DestroyWindow();
  if (ui_) ui_->RunUntilIdle();
  MacroTest::TearDown();
  // The upload manager holds a bare pointer to the HTTP manager, so it goes first.
  uploads_.reset();
  if (service_) service_->stop();
  http_.reset();
  service_.reset();
  GlobalData::instance().macroRecords().clear();
}

// Hands out bare pointers that the fixture owns; they end with the test's TearDown.
MacroServer MacroListTest::server() const {
  MacroServer server;
  server.http = http_.get();
  server.apiBase = service_->apiBaseUrl();
  server.uploads = uploads_.get();
  return server;
}

// Any method other than GET and PUT is sent as POST. When no reply comes, the result is a null
// value rather than a failure, so a caller sees an empty list.
Json::Value MacroListTest::testCall(const std::string& method, const std::string& path, const std::string& body) {
  httplib::SSLClient client("127.0.0.1", service_->port());
  client.set_ca_cert_path((service::certDir() / "ca.pem").c_str());
  client.enable_server_certificate_verification(true);
  httplib::Result res = method == "GET"   ? client.Get(path)
                        : method == "PUT" ? client.Put(path, body, "application/json")
                                          : client.Post(path, body, "application/json");
  Json::Value reply;
  if (res) parseJsonString(res->body, reply);
  return reply;
}

Json::Value MacroListTest::serviceMacros() {
  Json::Value mine(Json::arrayValue);
  const Json::Value all = testCall("GET", "/_test/macros");
  for (const auto& row : all["data"]) {
    if (row["userId"].asInt64() == 10001) mine.append(row);
  }
  return mine;
}

// Needs a macro at the service: once the list is emptied, the link comes back empty.
std::string MacroListTest::fixtureLink() { return serviceMacros()[0]["link"].asString(); }

void MacroListTest::seedCloudMacros(const std::vector<std::pair<std::string, int>>& macros) {
  // Read before the PUT below, which replaces the list the link comes from.
  const std::string link = fixtureLink();
  Json::Value rows(Json::arrayValue);
  int id = 100;
  for (const auto& [name, seconds] : macros) {
    Json::Value row;
    // Ids count up from 101 in the order given, so tests can tell a cloud macro by its place.
    row["id"] = ++id;
    row["name"] = name;
    row["link"] = link;
    row["timeSeconds"] = seconds;
    rows.append(row);
  }
  testCall("PUT", "/_test/macros", jsonToString(rows));
}

std::wstring MacroListTest::boxText() {
  ui::Window* box = openBox();
  auto* content = box ? dynamic_cast<ui::RichEdit*>(box->FindControl(L"content")) : nullptr;
  return content ? content->GetText() : L"";
}

std::wstring MacroListTest::boxTitle() {
  ui::Window* box = openBox();
  auto* title = box ? dynamic_cast<ui::Label*>(box->FindControl(L"title")) : nullptr;
  return title ? title->GetText() : L"";
}

// Searches again after each box, as several can be open at once.
void MacroListTest::closeBoxes() {
  while (ui::Window* box = openBox()) box->DestroyWindow();
}

std::wstring MacroListTest::toastText() {
  ui::Window* toast = ui::Window::FindTopWindow(L"Toast", L"Toast");
  auto* label = toast ? dynamic_cast<ui::Label*>(toast->FindControl(L"toast_text")) : nullptr;
  return label ? label->GetText() : L"";
}

bool MacroListTest::click(ui::Window* window, const wchar_t* name) {
  ui::Control* control = window ? window->FindControl(name) : nullptr;
  return control && ui::headless::Click(control);
}

// False as well when the row is not a box and so has no sub-controls to search.
bool MacroListTest::clickIn(ui::Control* row, const wchar_t* name) {
  auto* box = dynamic_cast<ui::Box*>(row);
  ui::Control* control = box ? box->FindSubControl(name) : nullptr;
  return control && ui::headless::Click(control);
}

}  // namespace macro_test
