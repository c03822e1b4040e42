#pragma once
// A modal notice with a title and a text, opened over its owner (the main window shows an
// activity that carries only text this way). The owner stays disabled until it closes.
#include <string>

#include "platform/kit/windows_manager.h"

class NoticeForm : public nim_comp::WindowEx {
 public:
  static constexpr const wchar_t* kClassName = L"NoticeForm";

  NoticeForm(std::string title, std::string content) : title_(std::move(title)), content_(std::move(content)) {}

  // Opens a notice over owner; nullptr when the window cannot be created.
  static NoticeForm* ShowOver(HWND owner, const std::string& title, const std::string& content);

  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetWindowId() const override { return kClassName; }
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"notice_form.xml"; }
  void InitWindow() override;

 protected:
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

 private:
  std::string title_;
  std::string content_;
};
