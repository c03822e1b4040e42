/*
 * Shows an activity's picture in a popup and turns its buttons into page events and a bus message.
 * ShowOver creates the form; InitWindow then binds the skin's controls and reports the opening.
 * The button handlers report or post first and close last, and the resulting WM_CLOSE is reported
 * by HandleMessage. A control missing from the skin is skipped, so its action is simply not
 * offered.
 */
#include "shell/activity_form.h"

#include "core/event_bus.h"
#include "core/text_encoding.h"
#include "devices/http_image.h"
#include "platform/kit/box.h"
#include "platform/kit/label.h"
#include "telemetry/page_events.h"
#include "telemetry/telemetry_reporter.h"

namespace {
constexpr unsigned long kActivityStyle = 0x00CE0000;
}  // namespace

ActivityForm::ActivityForm(std::string imageUrl, std::string activityCode, PageEvents pageEvents)
    : imageUrl_(std::move(imageUrl)), activityCode_(std::move(activityCode)), pageEvents_(std::move(pageEvents)) {}

ActivityForm* ActivityForm::ShowOver(HWND owner, const std::string& imageUrl, const std::string& activityCode,
                                     PageEvents pageEvents) {
  auto* form = new ActivityForm(imageUrl, activityCode, std::move(pageEvents));
  // Without a window no close can follow that would end the form, so it is deleted here.
  if (!form->Create(owner, kClassName, kActivityStyle, WS_EX_LAYERED)) {
    delete form;
    return nullptr;
  }
  form->CenterWindow();
  form->ShowModalFake(owner);
  return form;
}

void ActivityForm::InitWindow() {
  if (ui::Control* picture = FindControl(L"btnbox_image")) {
    // The picture reports no click of its own; it only hands over the code. The code is posted
    // before Close, while the form and its activityCode_ surely exist.
    picture->AttachEvent(ui::kEventClick, ToWeakCallback([this](ui::EventArgs*) {
      postActivityCode();
      Close(1);
      return true;
    }));
  }
  if (auto* image = dynamic_cast<ui::HttpImage*>(FindControl(L"image_url"))) {
    image->SetImageUrl(utils::utf8ToWide(imageUrl_));
  }
  if (ui::Control* close = FindControl(L"btn_close")) {
    close->AttachEvent(ui::kEventClick, ToWeakCallback([this](ui::EventArgs*) {
      report("PC_CLICK_BULK_OFFER_POPUP_CLOSE");
      Close(1);
      return true;
    }));
  }
  if (ui::Control* detail = FindControl(L"btn_detail")) {
    detail->AttachEvent(ui::kEventClick, ToWeakCallback([this](ui::EventArgs*) {
      report("PC_CLICK_BULK_OFFER_POPUP_VIEW_DETAIL");
      postActivityCode();
      Close(1);
      return true;
    }));
  }
  report("ON_PC_WINDOW_OPEN");
}

// Every close passes through WM_CLOSE; a second one for a window already closing reports nothing.
LRESULT ActivityForm::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  if (uMsg == WM_CLOSE && !closeReported_) {
    // Set before reporting, so that a WM_CLOSE arriving during the report is not counted again.
    closeReported_ = true;
    report("ON_PC_WINDOW_CLOSE");
  }
  return WindowEx::HandleMessage(uMsg, wParam, lParam, bHandled);
}

// A pageEvents_ callback takes every id and bypasses the telemetry reporter. Without one, opening
// and closing have their own reporter calls, and any other id goes out as a click.
void ActivityForm::report(const std::string& eventId) {
  if (pageEvents_) pageEvents_(eventId);
  else if (eventId == "ON_PC_WINDOW_OPEN") reportWindowOpen();
  else if (eventId == "ON_PC_WINDOW_CLOSE") reportWindowClose();
  else reportClickEvent(eventId);
}

// The payload is a std::string, so a receiver must listen on EventBus<std::string>.
void ActivityForm::postActivityCode() { EventBus<std::string>::instance().post("EVENT_BIG_CUSTOMER", activityCode_); }
