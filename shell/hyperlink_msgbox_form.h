#pragma once
// The login window's message dialog whose content button opens a link in the desktop's
// browser (http and https only); its yes button closes it.
#include <string>

#include "platform/kit/window_impl_base.h"

class HyperlinkMsgBoxForm : public ui::WindowImplBase {
 public:
  explicit HyperlinkMsgBoxForm(std::wstring link) : link_(std::move(link)) {}

  std::wstring GetWindowClassName() const override { return L"HyperlinkMsgBoxForm"; }
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"hyperlink_msgbox_form.xml"; }
  void InitWindow() override;

 private:
  std::wstring link_;
};
