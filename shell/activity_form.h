#pragma once
// The activity popup: the activity's picture with a close and a details button, modal over the
// main window. The picture and the details button hand the activity's code to the rest of the
// client ("EVENT_BIG_CUSTOMER"); opening, closing and the two buttons are reported as page
// events. UI thread.
#include <functional>
#include <string>

#include "platform/kit/windows_manager.h"

class ActivityForm : public nim_comp::WindowEx {
 public:
  static constexpr const wchar_t* kClassName = L"ActivityForm";
  // Takes each page event id; empty: the telemetry reporter.
  using PageEvents = std::function<void(const std::string& eventId)>;

  ActivityForm(std::string imageUrl, std::string activityCode, PageEvents pageEvents = {});

  // Creates the window owned by owner, centres it and shows it modally; nullptr when the window
  // cannot be created.
  static ActivityForm* ShowOver(HWND owner, const std::string& imageUrl, const std::string& activityCode,
                                PageEvents pageEvents = {});

  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetWindowId() const override { return kClassName; }
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"activity_form.xml"; }
  void InitWindow() override;

 protected:
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

 private:
  void report(const std::string& eventId);
  void postActivityCode();

  std::string imageUrl_;
  std::string activityCode_;
  PageEvents pageEvents_;
  bool closeReported_ = false;
};
