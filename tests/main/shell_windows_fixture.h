#pragma once
// The shell windows over a real main window: the message box they show, page events watched
// at the window, the addresses handed to the desktop, and the service's records.
#include <string>
#include <vector>

#include <json/json.h>

#include "main_fixture.h"
#include "platform/kit/components/skinned_msg_box.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/window.h"
#include "service/main_records.h"

namespace main_test {

class ShellWindowsTest : public MainWindowTest {
 protected:
  // Opens the main window with the desktop's opener replaced: addresses land in opened_, and
  // the opener answers refuseOpen_ negated.
  MainForm* openMainWatched() {
    LoginContext c = context();
    c.openAddress = [this](const std::wstring& address) {
      opened_.push_back(address);
      return !refuseOpen_;
    };
    main_ = MainForm::open(c);
    alive_ = main_->GetWeakFlag();
    main_->setClickReporter([this](const std::string& id) { clicks_.push_back(id); });
    EXPECT_TRUE(runUntil([&] { return main_->initialLoadStarted() && !main_->isRefreshing(); }));
    return main_;
  }
  static nim_comp::MsgBox* systemBox() {
    return dynamic_cast<nim_comp::MsgBox*>(ui::Window::FindTopWindow(L"MsgBox", L"系统提示"));
  }
  static std::wstring boxText(ui::Window* box) {
    auto* content = dynamic_cast<ui::RichEdit*>(box->FindControl(L"content"));
    return content ? content->GetText() : std::wstring();
  }
  int clicksOf(const std::string& id) const {
    int n = 0;
    for (const auto& c : clicks_) n += c == id;
    return n;
  }
  void setVersion(const Json::Value& version) {
    std::lock_guard<std::mutex> guard(records().lock);
    records().version = version;
  }
  void setPopups(const Json::Value& popups) {
    std::lock_guard<std::mutex> guard(records().lock);
    records().popups = popups;
  }
  // A file of the service's static route, by its address.
  std::string serve(const std::string& name, const std::string& bytes) {
    service_->context().files().put(name, bytes);
    return service_->origin() + "/files/" + name;
  }

  std::vector<std::string> clicks_;
  std::vector<std::wstring> opened_;
  bool refuseOpen_ = false;
};

}  // namespace main_test
