#pragma once
// The question of the batch one-click new device when some ticked devices are of the kind the
// caller singles out: how many, which, and whether to go on with all of them
// ("btn_continue", no) or drop them and go on with the rest ("btn_delete_continue", yes). It
// sends nothing; it answers once and closes. Closing it by its frame answers nothing. UI thread.
#include <string>

#include "platform/kit/components/msg_box.h"
#include "platform/kit/windows_manager.h"

class ReNewMsgForm : public nim_comp::WindowEx {
 public:
  static constexpr const wchar_t* kClassName = L"ReNewMsgForm";

  // callback must not be empty; listText goes into "rich_content" unchanged, count into the
  // prompt line.
  ReNewMsgForm(nim_comp::MsgboxCallback callback, std::wstring listText, int count);

  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"re_new_msg_form.xml"; }
  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetWindowId() const override { return kClassName; }
  void InitWindow() override;

  // Creates it owned by owner, centred and modal over it.
  static ReNewMsgForm* ShowOver(HWND owner, nim_comp::MsgboxCallback callback, std::wstring listText, int count);

 private:
  void answer(nim_comp::MsgBoxRet result);

  nim_comp::MsgboxCallback callback_;
  std::wstring listText_;
  int count_;
};
