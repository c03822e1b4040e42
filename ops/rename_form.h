#pragma once
// The small window in which the user types a name (of a device, a group, a new group). It
// refuses an empty name and otherwise hands the text, exactly as typed, to the caller's
// callback and closes; it sends nothing itself. UI thread.
#include <functional>
#include <string>

#include "platform/kit/windows_manager.h"

namespace ui {
class RichEdit;
}

class RenameForm : public nim_comp::WindowEx {
 public:
  using NameCallback = std::function<void(const std::wstring& name)>;
  RenameForm(NameCallback callback, std::wstring title, std::wstring initialText);

  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"rename_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"RenameForm"; }
  // One at a time: the registry finds the open one.
  std::wstring GetWindowId() const override { return L"RenameForm"; }
  void InitWindow() override;

  void onConfirm();

 private:
  NameCallback callback_;
  std::wstring title_;
  std::wstring initialText_;
  ui::RichEdit* edit_ = nullptr;
};
