#pragma once
// The macro world with the local service in-process: the first account signed in, the API and
// upload managers aimed at the service, the API manager's worker threads and the download
// threads, and helpers to read the windows, boxes and toasts the macro windows show.
#include <memory>
#include <string>

#include <json/json.h>

#include "macro/forms/macro_server.h"
#include "net/http_manager.h"
#include "net/upload_manager.h"
#include "service/service.h"
#include "tests/macro/macro_fixture.h"

namespace ui {
class Control;
class Window;
}  // namespace ui

namespace macro_test {

class MacroListTest : public MacroTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  MacroServer server() const;
  Json::Value testCall(const std::string& method, const std::string& path, const std::string& body = "");
  // The account's macros at the service.
  Json::Value serviceMacros();
  // Replaces the service's macros: each {name, timeSeconds} gets a copy of the first fixture
  // macro's stored file as its link.
  void seedCloudMacros(const std::vector<std::pair<std::string, int>>& macros);
  std::string fixtureLink();

  // The text of the open message box and its title; empty when none is open.
  static std::wstring boxText();
  static std::wstring boxTitle();
  static void closeBoxes();
  static std::wstring toastText();
  // Clicks a control by name inside a window or row; false when it is not there or not shown.
  static bool click(ui::Window* window, const wchar_t* name);
  static bool clickIn(ui::Control* row, const wchar_t* name);

  std::unique_ptr<service::Service> service_;
  std::unique_ptr<HttpManager> http_;
  std::unique_ptr<UploadManager> uploads_;
};

}  // namespace macro_test
