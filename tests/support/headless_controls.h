#pragma once
// The program's controls for headless windows that open no page: the skins' browser control is a
// plain control that takes the browser's attributes and does nothing with them; every other tag
// is made as in the program, so cards hold their video boxes.
#include <string>

#include "app/control_factory.h"
#include "platform/kit/control.h"

namespace test_support {

class BrowserStandIn : public ui::Control {
 public:
  void SetAttribute(const std::wstring& name, const std::wstring& value) override {
    if (name != L"lazycreate") ui::Control::SetAttribute(name, value);
  }
};

inline ui::Control* headlessProgramControl(const std::wstring& tag) {
  return tag == L"CefControl" ? new BrowserStandIn : createControl(tag);
}

}  // namespace test_support
