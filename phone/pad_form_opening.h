#pragma once
// The opening road's steps that every phone window class takes alike, written once for a window
// class Form: its kClassName, a (record, portrait, services) constructor, and its own static
// openAfterResolution as the road's last step. UI thread.
#include <memory>
#include <string>

#include "core/pad_info.h"
#include "phone/pad_form_base.h"

// The device's open window of the class brought to the front, or a new one created, centred and
// shown; none when it cannot be made.
template <class Form>
Form* showOrCreatePhoneWindow(const std::wstring& windowId, const std::shared_ptr<PadInfo>& pad,
                              const PhoneWindowServices& services) {
  if (auto* found = dynamic_cast<Form*>(PadFormBase::bringToFront(Form::kClassName, windowId))) return found;
  auto* window = new Form(pad, 1, services);
  return PadFormBase::createAndShow(window, Form::kClassName) ? window : nullptr;
}

// The card's open action: the resolution query, then the class's last step; tag names it in the log.
template <class Form>
void showPhoneWindowWithResolution(const std::shared_ptr<PadInfo>& pad, const PhoneWindowServices& services,
                                   const std::string& tag) {
  PadFormBase::queryResolutionAndShow(
      pad, [services](const std::shared_ptr<PadInfo>& shown) { Form::openAfterResolution(shown, services); }, tag,
      services);
}

// The last step of a window that opens for any record: found or made, then fitted to the
// resolution the query stored.
template <class Form>
void openPhoneWindowAfterResolution(const std::shared_ptr<PadInfo>& pad, const PhoneWindowServices& services) {
  if (!pad) return;
  if (Form* window = Form::showOrCreate(std::to_wstring(pad->equipmentId), pad, services)) {
    window->onShownWithResolution();
  }
}
