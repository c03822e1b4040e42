#pragma once
// The world of the authorisation, renewal, backup, clone and batch-rename tests: the
// device-operation world with windows opened as their openers open them, their boxes answered,
// their toasts read, and phones of the service authorised to other accounts or clone-able.
#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>

#include "ops_world.h"
#include "platform/kit/components/msg_box.h"
#include "platform/kit/window.h"
#include "service/device_care_switches.h"

namespace ops_test {

class CareWorld : public OpsWorld {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates, centres and shows the window modally over owner (none: a plain window).
  template <class Form>
  Form* show(Form* form, ui::Window* owner = nullptr) {
    form->Create(owner ? owner->GetHWND() : nullptr, form->GetWindowClassName(), 0xCA0000, 0);
    form->CenterWindow();
    if (owner) form->ShowModalFake(owner->GetHWND());
    else form->ShowWindow();
    form->ArrangeAll();
    ui_->RunUntilIdle();
    return form;
  }
  // The named control's click event, as a click on it raises it.
  void click(ui::Window* window, const wchar_t* name);
  void setText(ui::Window* window, const wchar_t* name, const std::wstring& text);
  std::wstring text(ui::Window* window, const wchar_t* name) const;
  void tick(ui::Window* window, const wchar_t* name, bool ticked);
  // Answers every request of the path (API base included) with this body.
  void answerWith(const std::string& path, const std::string& body);
  // Waits for the open box with this text and answers it; false when none came.
  bool answerBox(const std::wstring& text, nim_comp::MsgBoxRet answer);
  bool boxOpen(const std::wstring& text);
  // Toasts and boxes shown since the test began, oldest first.
  std::vector<std::wstring> notices() const;
  bool noticed(const std::wstring& text) const;
  // The JSON bodies the service received on a path ending so.
  std::vector<Json::Value> bodies(const std::string& pathEnd) const;
  // Every window of a class that lives now.
  static std::vector<ui::Window*> windows(const std::wstring& className);
  static ui::Window* window(const std::wstring& className);

  // A phone of the user authorised to another account, with minutes left of the authorisation
  // and of its own time, counted on the service clock.
  void addAuthorisedPhone(int id, const std::string& name, const std::string& holderPhone, std::int64_t authorisedMinutes,
                          std::int64_t signMinutes);
  // A phone of the user in the service, clone-able or not.
  void addClonePhone(int id, const std::string& supplierType, bool clone, int status = 1);
  service::DeviceCareSwitches& care() { return service_->context().store<service::DeviceCareSwitches>(); }
  // Posts of the event, in order, since the test began.
  std::vector<std::string> events() const;

 private:
  struct Events;
  std::shared_ptr<Events> events_;
};

}  // namespace ops_test
